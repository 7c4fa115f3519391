/*
 * Runs one frame of the signed-in window in a fixed order: shortcuts change the App first, then
 * the sidebar and the central page are drawn from the result, and the dialogs come last. The
 * sidebar's open state is passed through a local copy and written back, since both the panel and
 * the sidebar's own content can change it.
 */
#include "src/ui/frame/main_frame.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/shortcuts.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/code_mode/code_mode.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/modals/request_dialogs.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui {

std::optional<std::string> next_effort(const std::optional<std::string>& level) {
    // Tested first because the comparisons below dereference the level.
    if (!level) return "none";
    if (*level == "none") return "low";
    if (*level == "low") return "high";
    if (*level == "high") return "max";
    if (*level == "max") return std::nullopt;
    return "none";
}

// A window of 600 gives 310, one of 1000 is capped at 440, and one of 400 still gives 230, so
// below 520 the page gets less than its minimum.
float sidebar_max_width(float window_width) {
    // A narrow window keeps room for the page beside the sidebar; the width the user
    // dragged to stays remembered for when the window is wide again.
    return std::clamp(window_width - CENTRAL_MIN_WIDTH, SIDEBAR_MIN_WIDTH, SIDEBAR_MAX_WIDTH);
}

void main_frame(app::App& app, gui::Context& ctx) {
    const Palette pal = palette(ctx);
    auto& input = ctx.input_mut();
    const MainShortcuts keys = main_shortcuts(input);
    if (ctrl_t_pressed(input)) {
        app.config.reasoning_effort = next_effort(app.config.reasoning_effort);
        app.save_config();
    }
    // Read after the shortcuts and before the panels, so a mode change made while the sidebar
    // draws reaches the central content on the next frame.
    const bool code_mode = app.config.app_mode == app::AppMode::Code;
    if (keys.new_chat) {
        if (code_mode) {
            app.code.current_session_id.reset();
            app.code.focus_composer = true;
        } else {
            app.new_chat();
        }
    }
    if (keys.toggle_sidebar) app.config.sidebar_open = !app.config.sidebar_open;
    // Both composers are flagged, whichever mode is showing.
    if (keys.focus_input) {
        app.focus_composer = true;
        app.code.focus_composer = true;
    }
    // If several of these are pressed in one frame, the last assignment wins.
    if (ctrl_slash_pressed(input)) app.modal = app::Modal::Shortcuts{};
    if (ctrl_k_pressed(input)) app.modal = app::Modal::SearchChats{};
    if (ctrl_comma_pressed(input)) app.modal = app::Modal::Settings{};
    modals::claim_keyboard(app, ctx);

    // Read after the shortcut's toggle, so a later difference from it means that the sidebar's
    // content changed the setting. In that case the panel's value in expanded is dropped.
    const bool before = app.config.sidebar_open;
    bool expanded = before;
    gui::Frame side = gui::Frame::none().set_inner_margin(gui::Margin::same(7)).set_fill(pal[SidePanel]);
    gui::SidePanel::left(gui::Id::make(SIDE_PANEL_ID))
        .resizable(true)
        .default_width(290)
        .width_range(SIDEBAR_MIN_WIDTH, sidebar_max_width(ctx.available_rect().width()))
        .frame(side)
        .show_separator_line(false)
        .show_collapsible(ctx, expanded, [&](gui::Ui& ui) { sidebar::show(ui, app); });
    // The edge gestures reach the setting unless the sidebar changed it itself.
    if (app.config.sidebar_open == before) app.config.sidebar_open = expanded;

    gui::CentralPanel()
        .frame(gui::Frame::none().set_fill(pal[PageBackground]))
        .show(ctx, [&](gui::Ui& ui) { central_content(ui, app, code_mode); });
    modals::show(app, ctx);
    modals::request_dialog_host(app, ctx);
}

void central_content(gui::Ui& ui, app::App& app, bool code_mode) {
    // Code mode takes precedence over app.view, which keeps its value meanwhile.
    if (code_mode) return code_mode::code_mode_screen(app, ui);
    switch (app.view) {
    case app::View::Workspace: return workspace::show(app, ui);
    case app::View::Notes: return workspace::notes_page(app, ui);
    case app::View::Admin: return workspace::admin_page(app, ui);
    case app::View::Chat: break;
    }
    chat_view::show(app, ui);
}

}  // namespace corvane::ui
