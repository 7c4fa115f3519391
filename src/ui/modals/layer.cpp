/*
 * Draws the dialog held in app.modal each frame and decides whether it stays, closes or gives way
 * to another. claim_keyboard names the layer that owns the keyboard, and show then draws the
 * window under the same id. show takes the dialog out of the slot, runs the body for its variant
 * and passes it a shared open flag. A body ends its dialog by clearing that flag, or replaces it
 * by writing a new one into app.modal. The dialog goes back into the slot only when neither
 * happened. The other functions are the sizes, rows and key checks that bodies share.
 */
#include "src/ui/modals/modals.hpp"

#include "src/app/app.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/modals/dialogs.hpp"
#include "src/ui/modals/request_dialogs.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/settings/settings.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/grid.hpp"
#include "gui/modal.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <fmt/format.h>
#include <unordered_set>
#include <utility>

namespace corvane::ui::modals {

namespace {

// Merges several lambdas into one callable for std::visit: it inherits from each of them, and the
// using line puts their call operators into one overload set, so the variant's type picks the
// lambda.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{...} work out its template arguments from the lambdas, whose types cannot be
// written by hand.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One name per variant, in the variant's order.
constexpr std::array<std::string_view, std::variant_size_v<app::Modal::Kind>> WINDOW_NAMES = {
    "modal_none",          "modal_settings",       "modal_archived_chats", "modal_rename_chat",
    "modal_delete_chat",   "modal_new_folder",     "modal_edit_folder",    "modal_delete_folder",
    "modal_share_chat",    "modal_delete_all",     "modal_search_chats",   "modal_shortcuts",
    "rename_code_session", "delete_code_session", "modal_preview_engine", "modal_folder_path",
};

// Bounds the climb in parent_path, so folders that name each other as parents cannot keep it
// running for ever.
constexpr size_t PATH_NAME_LIMIT = 33;

}  // namespace

// The variant's index picks the name, so the order of WINDOW_NAMES must follow the order of the
// variant. The id depends on the kind of dialog alone, not on its data, and so stays the same from
// frame to frame.
gui::Id window_id(const app::Modal& modal) { return gui::Id::make(WINDOW_NAMES[modal.index()]); }

// Settings is the one window that follows the screen: 752 on a screen 800 wide, 1000 from 1048 up.
// The others have fixed widths, which body_width cuts down on a narrow screen. The generic lambda
// at the end serves the kinds not listed, since an exact overload wins over a template; a new
// variant therefore gets 420 without any compile error.
float window_width(const app::Modal& modal, float screen_width) {
    return std::visit(Overloaded{
                          [](const app::Modal::None&) { return 0.0f; },
                          [&](const app::Modal::Settings&) { return std::min(screen_width - 48.0f, 1000.0f); },
                          [](const app::Modal::ArchivedChats&) { return 600.0f; },
                          [](const app::Modal::ShareChat&) { return 480.0f; },
                          [](const app::Modal::SearchChats&) { return 640.0f; },
                          [](const app::Modal::Shortcuts&) { return 560.0f; },
                          [](const app::Modal::PreviewEngine&) { return 440.0f; },
                          [](const app::Modal::FolderPath&) { return 520.0f; },
                          [](const auto&) { return 420.0f; },
                      },
                      modal.kind);
}

// A 420 window on a screen 400 wide gets 352, since 400 - 48 is smaller. The outer max keeps the
// width from going negative on a screen narrower than 48.
float body_width(float window_width, float screen_width) {
    return std::max(std::min(window_width, screen_width - 48.0f), 0.0f);
}

// Climbs from the parent to the root and then turns the list round. With folder C inside B inside
// A, and C as the parent, the names are gathered as C, B, A and come out as "A / B / C". The views
// point into `folders`, which must stay unchanged until the join has copied them.
std::optional<std::string> parent_path(const std::vector<api::Folder>& folders,
                                       const std::optional<std::string>& parent_id) {
    if (!parent_id) return std::nullopt;
    std::vector<std::string_view> names;
    std::optional<std::string> id = parent_id;
    while (id && names.size() < PATH_NAME_LIMIT) {
        auto folder = std::find_if(folders.begin(), folders.end(), [&](const api::Folder& f) { return f.id == *id; });
        // An ancestor missing from the list ends the climb, and the names found so far are kept.
        if (folder == folders.end()) break;
        names.push_back(folder->name);
        id = folder->parent_id;
    }
    std::reverse(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, " / "));
}

// Both tests are needed: a click elsewhere also takes the focus away, and Enter may be pressed
// while another widget has it.
bool entered(const gui::Response& field, const gui::Ui& ui) {
    return field.lost_focus() && ui.ctx().input().key_pressed(gui::Key::Enter);
}

gui::Response focused_field(gui::Ui& ui, std::string& text, const std::string& hint, gui::Id id) {
    // Asked for before the field is drawn, so the field already holds the focus when it handles
    // this frame's keys.
    ui.ctx().memory().request_focus(id);
    gui::Response field = text_field(ui, text, hint, false, id);
    // Enter gave the focus up for this frame; it comes back at once.
    ui.ctx().memory().request_focus(id);
    return field;
}

void one_line_label(gui::Ui& ui, std::string_view text, gui::Color colour, float max_width, float font_size) {
    ui.add(gui::Label(elided_text_job(sidebar::display_text(text), colour, max_width, font_size)).wrap(false));
}

void dialog_header(gui::Ui& ui, std::string_view title, bool& open) {
    const Palette pal = palette(ui.ctx());
    ui.horizontal([&](gui::Ui& row) {
        row.add(gui::Label(gui::RichText(std::string(title)).size(17).color(pal[Text])).wrap(false));
        // The nested right-to-left layout takes up the rest of the row, which puts the button at
        // its right edge whatever the length of the title.
        row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
            if (icons::icon_button(right, IconKind::Close, "Close", std::nullopt, 28).clicked()) open = false;
        });
    });
    ui.add_space(10);
}

// Recognises the first frame by remembering the number of the last frame that asked. Asked in
// frames 10 and 11, it finds nothing stored in 10 and refuses, then finds 10 in 11 and goes on to
// look at the key. If the dialog comes back in frame 50, 11 + 1 is not 50, so that counts as a
// first frame again. It must therefore be called once in every frame of the dialog: a skipped
// frame or a second call in the same frame gives false.
bool enter_confirms(gui::Ui& ui) {
    gui::Context ctx = ui.ctx();
    const gui::Id seen_id = ui.id().with(std::string_view("enter_confirms_frame"));
    const uint64_t frame = ctx.frame_number();
    const std::optional<uint64_t> last = ui.data().get_temp<uint64_t>(seen_id);
    // Stored before the early return below; otherwise the first frame would leave no trace and no
    // later frame could follow on from it.
    ui.data().insert_temp(seen_id, frame);
    if (!last || *last + 1 != frame || ctx.focus_visible()) return false;
    // The exact match with no modifiers leaves combinations such as Ctrl+Enter alone.
    return ctx.input_mut().consume_key_exact(gui::Modifiers::none(), gui::Key::Enter) > 0;
}

bool dialog_buttons(gui::Ui& ui, std::string_view confirm, bool danger, bool& open) {
    return dialog_buttons(ui, confirm, danger, open, true);
}

bool dialog_buttons(gui::Ui& ui, std::string_view confirm, bool danger, bool& open, bool enabled) {
    ui.add_space(14);
    bool clicked = false;
    // Laid out from the right, so the button added first, the confirm button, ends up rightmost
    // with Cancel to its left.
    ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& row) {
        clicked = row.add_enabled(enabled, Drawn{[&](gui::Ui& button) {
                                       return danger ? styled_button(button, fmt::format("  {}  ", confirm),
                                                                     gui::rgb(0xdc, 0x26, 0x26), gui::Color::WHITE)
                                                     : primary_button(button, std::string(confirm));
                                   }})
                      .clicked();
        if (secondary_button(row, "Cancel").clicked()) open = false;
    });
    return clicked && enabled;
}

// The result only describes the window, so show can build it a second time from the same id to ask
// about the focus after the dialog was drawn.
gui::Modal modal_window(const gui::Context& ctx, gui::Id id) {
    return gui::Modal(id).backdrop_color(gui::black_alpha(ctx.dark_mode() ? 150 : 110)).frame(dialog_frame(ctx));
}

// At most one layer is claimed. The server request is tested first because its window lies above
// the dialogs, so it gets the keys even while a dialog is open. Both ids must match those used for
// drawing, or the keyboard would go to a layer that nobody draws.
void claim_keyboard(const app::App& app, gui::Context& ctx) {
    if (app.server_request) {
        ctx.set_modal_layer(gui::Modal(request_window_id()).layer());
    } else if (!app.modal.empty()) {
        ctx.set_modal_layer(gui::Modal(window_id(app.modal)).layer());
    }
}

void show(app::App& app, gui::Context& ctx) {
    // The slot is emptied before the body runs. The body holds references into `taken`, so it can
    // write a new dialog to app.modal without destroying the data it is working on, and a filled
    // slot afterwards means that the body asked for a replacement.
    app::Modal taken = std::exchange(app.modal, app::Modal{});
    if (taken.empty()) return;
    // A waiting preview shows its dialog only while the engine downloads.
    std::optional<float> download;
    if (const auto* waiting = taken.get<app::Modal::PreviewEngine>()) {
        // While the download runs this gives its progress. Otherwise the call has already dealt
        // with the preview, and returning with the slot empty keeps that from happening again in
        // the next frame.
        download = preview_download_progress(app, waiting->request);
        if (!download) return;
        // Asks for another frame within a tenth of a second, so the bar moves even when there is
        // no input.
        ctx.request_repaint_after(0.1);
    }
    bool open = true;
    const float screen_width = ctx.screen_rect().width();
    const float width = window_width(taken, screen_width);
    std::optional<std::string> path;
    if (auto* folder = taken.get<app::Modal::NewFolder>()) path = parent_path(app.folders, folder->parent_id);

    const gui::ModalResponse closing =
        modal_window(ctx, window_id(taken))
            .show(ctx, [&](gui::Ui& ui) {
                // There is no generic case here, unlike in window_width, so a new variant does not
                // compile until it is given a body.
                std::visit(Overloaded{
                               [](app::Modal::None&) {},
                               [&](app::Modal::Settings& m) { settings_body(ui, app, width, open, m); },
                               [&](app::Modal::ArchivedChats&) { archived_chats_dialog(ui, app, width, open); },
                               [&](app::Modal::RenameChat& m) { rename_chat_dialog(ui, app, width, open, m); },
                               [&](app::Modal::DeleteChat& m) { delete_chat_dialog(ui, app, width, open, m); },
                               [&](app::Modal::NewFolder& m) { new_folder_dialog(ui, app, width, open, m, path); },
                               [&](app::Modal::EditFolder& m) { edit_folder_dialog(ui, app, width, open, m); },
                               [&](app::Modal::DeleteFolder& m) { delete_folder_dialog(ui, app, width, open, m); },
                               [&](app::Modal::ShareChat& m) { share_chat_dialog(ui, app, width, open, m); },
                               [&](app::Modal::DeleteAllChats&) { delete_all_chats_dialog(ui, app, width, open); },
                               [&](app::Modal::SearchChats&) { search_chats_dialog(ui, app, width, open); },
                               [&](app::Modal::Shortcuts&) { shortcuts_dialog(ui, app, width, open); },
                               [&](app::Modal::RenameSession& m) { rename_session_dialog(ui, app, width, open, m); },
                               [&](app::Modal::DeleteSession& m) { delete_session_dialog(ui, app, width, open, m); },
                               [&](app::Modal::FolderPath& m) { folder_path_dialog(ui, app, width, open, m); },
                               [&](app::Modal::PreviewEngine&) {
                                   // The early return above means that `download` holds a value
                                   // whenever this case runs.
                                   preview_engine_dialog(ui, width, open, download.value_or(0));
                               },
                           },
                           taken.kind);
            });
    // Escape and backdrop clicks are reported by the window rather than the body, so they are
    // merged into the same flag before the steps below read it.
    if (closing.should_close) open = false;
    // Not waiting for the engine: the browser shows the file now.
    if (const auto* waiting = taken.get<app::Modal::PreviewEngine>(); waiting && !open && app.gui)
        app.gui->open_url(waiting->request.url);
    // The settings window sends and writes what changed whichever way it closes.
    if (taken.is<app::Modal::Settings>() && !open) {
        app.save_user_settings();
        app.save_config();
    }
    // A dialog the body wrote replaces this one from the next frame on.
    if (open && app.modal.empty()) app.modal = std::move(taken);
    // Closed for good, it leaves the keyboard where it was when it opened (the toolkit
    // gives it back), or, when a click had taken it away, with the composer.
    if (!open && app.modal.empty() && !modal_window(ctx, window_id(taken)).focus_before(ctx)) {
        // Both flags are set, as nothing here looks at which of the two composers is on screen.
        app.focus_composer = true;
        app.code.focus_composer = true;
    }
}

// For example, a width of 700.51 becomes 22416.32 steps, is rounded to 22416 and is set as 700.5.
void settings_body(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::Settings& window) {
    // On a 1/32-point grid, so a window width with a fraction lays the settings out the same each frame.
    ui.set_width(std::round(body_width(width, ui.ctx().screen_rect().width()) * 32.0f) / 32.0f);
    settings::show(app, window, ui, open);
}

void shortcuts_dialog(gui::Ui& ui, app::App&, float width, bool& open) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> ROWS = {{
        {"New Chat", "Ctrl+Shift+O"},
        {"Search", "Ctrl+K"},
        {"Toggle Sidebar", "Ctrl+Shift+S"},
        {"Focus Chat Input", "Shift+Esc"},
        {"Send Message", "Enter"},
        {"New Line", "Shift+Enter"},
        {"Insert a Saved Prompt", "/"},
        {"Open Settings", "Ctrl+,"},
        {"Show Shortcuts", "Ctrl+/"},
    }};
    const Palette pal = palette(ui.ctx());
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Keyboard shortcuts", open);
    const gui::FontSelection mono{12.5f, gui::FontFamily::monospace()};
    gui::Grid(gui::Id::make("shortcuts_grid")).num_columns(2).spacing({40, 10}).show(ui, [&](gui::Ui& grid) {
        for (const auto& [action, keys] : ROWS) {
            grid.add(gui::Label(gui::RichText(std::string(action)).size(14).color(pal[Text])).wrap(false));
            // The key cap: margins 8 and 2 around the key text.
            auto text = grid.painter().layout_no_wrap(std::string(keys), mono, pal[Text]);
            // The text is measured first because the cap is sized from it: text of 60 by 15 gives
            // a cap of 76 by 19. The text is then painted 8 and 2 in from the corner, half of what
            // was added, which centres it.
            auto [cap, response] = grid.allocate_exact_size(text->size + gui::Vec2{16, 4}, gui::Sense::none());
            grid.painter().rect_filled(cap, kestrine::CornerRadius::same(6), pal[InputFill]);
            grid.painter().galley(cap.min + gui::Vec2{8, 2}, text, pal[Text]);
            grid.end_row();
        }
    });
}

}  // namespace corvane::ui::modals
