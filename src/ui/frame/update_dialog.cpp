/*
 * Shows a pending update and carries it from offer to relaunch. show_update_dialog copies the
 * update's state into a DialogInput, lets the body draw it and set flags, and acts on those flags
 * once drawing is done. The stage decides what is shown: buttons to start, a progress bar, or a
 * failure with its own buttons. An installed update skips the dialog and starts the new program
 * with this process's arguments.
 */
#include "src/ui/frame/update_dialog.hpp"
#include "src/core/version.hpp"

#include "src/update/check.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/system/child_process.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/modal.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace corvane::ui::update {

using Stage = app::PendingUpdate::Stage;

// 0.42 gives 42%. Rounding means that 0.996 already reads 100% while the text still says
// downloading.
std::string progress_status(float progress) {
    if (progress >= 1.0f) return "Installing\u2026";
    return fmt::format("Downloading\u2026 {:.0f}%", std::clamp(progress, 0.0f, 1.0f) * 100.0f);
}

void upgrade_buttons(gui::Ui& ui, DialogFlags& flags) {
    ui.horizontal([&](gui::Ui& row) {
        if (primary_button(row, "Upgrade + relaunch").clicked()) flags.upgrade = true;
        if (secondary_button(row, "Not now").clicked()) flags.dismiss = true;
    });
}

void failure_buttons(gui::Ui& ui, const std::string& page_url, DialogFlags& flags) {
    ui.horizontal([&](gui::Ui& row) {
        if (primary_button(row, "Download it myself").clicked()) {
            // The address is opened only if it passes the release page check, but the dialog is
            // dismissed either way.
            if (::corvane::update::is_release_page(page_url)) row.ctx().open_url({page_url, true});
            flags.dismiss = true;
        }
        if (secondary_button(row, "Close").clicked()) flags.dismiss = true;
    });
}

void update_dialog_body(gui::Ui& ui, const DialogInput& input, DialogFlags& flags) {
    // 400 available gives 352 and 600 gives the cap of 420.
    const float width = std::min(ui.available_size().x - 48.0f, 420.0f);
    ui.set_width(std::max(width, 0.0f));
    const Palette& p = input.palette;
    ui.add(gui::Label(gui::RichText("Update available").size(17).color(p[Text]).strong()));
    ui.add_space(8);
    ui.add(gui::Label(gui::RichText(fmt::format("Corvane {} is out. You have {}.", input.version, core::VERSION)).size(14.5f).color(p[Text]))
               .wrap(true));
    ui.add_space(2);
    if (ui.add(gui::Label(gui::RichText("What's new (release notes)").size(13.5f).color(ui.visuals().hyperlink_color).underline())
                   .sense(gui::Sense::click_only()))
            .on_hover_cursor(gui::CursorIcon::PointingHand)
            .clicked()) {
        // The address comes from the release server: only a web page is opened.
        if (::corvane::update::is_release_page(input.page_url)) ui.ctx().open_url({input.page_url, true});
    }
    ui.add_space(14);
    switch (input.stage) {
        case Stage::Installing:
            ui.add(gui::ProgressBar(std::clamp(input.progress, 0.0f, 1.0f)).desired_width(width));
            ui.add_space(6);
            ui.add(gui::Label(gui::RichText(progress_status(input.progress)).size(13).color(p[Muted])));
            // The bar moves without input.
            ui.ctx().request_repaint_after(0.1);
            break;
        case Stage::Failed:
            ui.add(gui::Label(gui::RichText("The update didn't work: " + input.failure).size(13.5f).color(p[Danger]))
                       .wrap(true));
            ui.add_space(12);
            failure_buttons(ui, input.page_url, flags);
            break;
        // Reached for Available; show_update_dialog never passes Installed on, as it either
        // returns or turns it into Failed.
        default:
            upgrade_buttons(ui, flags);
            break;
    }
}

// The kernel ends each argument with a zero byte, so "a", "" and "b" arrive as a\0\0b\0 and the
// empty one is kept. If the file can't be read, the list handed to collect_relaunch_args is empty.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\0', pos);
        // Covers a last argument without its closing zero byte.
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all.substr(pos, end - pos));
        pos = end + 1;
    }
    return app::collect_relaunch_args(args);
}

void show_update_dialog(app::App& app, gui::Context& ctx) {
    if (!app.pending_update) return;
    app::PendingUpdate& update = *app.pending_update;
    // In this stage update.text is the program to start; in the Failed stage the same field holds
    // the message to show.
    if (update.stage == Stage::Installed) {
        auto started = app::Child::spawn(update.text, own_arguments(),
                                         {.in = app::Stdio::Inherit, .out = app::Stdio::Inherit, .err = app::Stdio::Inherit});
        if (started) {
            // This destroys what update refers to, so nothing may use it before the return.
            app.pending_update.reset();
            ctx.send_viewport_cmd(gui::ViewportCommand::Close);
            return;
        }
        // Falls through to the dialog below, which shows the failure in this same frame.
        update.stage = Stage::Failed;
        update.text = "The new version is installed, but it couldn't be started (" + started.error().to_string() +
                      "). Start Corvane again.";
    }
    // The progress pointer is read in every stage that gets here, so it must be set even before an
    // install starts.
    DialogInput input{update.release.version, update.release.page_url, update.stage,
                      update.stage == Stage::Failed ? update.text : std::string(), update.progress->get(), palette(ctx)};
    DialogFlags flags;
    // With Escape and backdrop clicks off, the dialog goes away through its buttons.
    modals::modal_window(ctx, gui::Id::make("update_dialog"))
        .close_on_escape(false)
        .close_on_backdrop_click(false)
        .show(ctx, [&](gui::Ui& ui) { update_dialog_body(ui, input, flags); });
    if (flags.upgrade && update.stage == Stage::Available) app.install_update();
    // A dismissal during an install is ignored. The reset waits until here because the drawing and
    // the test above still need the update.
    if (flags.dismiss && update.stage != Stage::Installing) app.pending_update.reset();
}

}  // namespace corvane::ui::update
