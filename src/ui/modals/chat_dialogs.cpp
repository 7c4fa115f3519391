#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/palette.hpp"
#include "src/ui/widgets.hpp"

#include "gui/widgets.hpp"

namespace corvane::ui::modals {

namespace {

void body_text(gui::Ui& ui, const std::string& text, float size = 14) {
    ui.add(gui::Label(gui::RichText(text).size(size).color(palette(ui.ctx())[Muted])).wrap(true));
}

}  // namespace

void share_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, const app::Modal::ShareChat& dialog) {
    ui.set_width(body_width(width, ui.ctx().screen_rect().width()));
    dialog_header(ui, "Share Chat", open);
    body_text(ui,
              "Messages you send after creating your link won't be shared. Users with the URL will be able to view "
              "the shared chat.",
              13.5f);
    ui.add_space(10);
    // A fresh copy each frame: the link can be selected and copied, not changed.
    std::string shown = dialog.url;
    text_field(ui, shown, "", false, gui::Id::make("share_link_field"));
    ui.add_space(14);
    ui.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& row) {
        if (primary_button(row, "Copy Link").clicked()) {
            row.ctx().copy_text(dialog.url);
            app.push_toast(app::ToastKind::Success, "Copied shared chat URL to clipboard!");
            open = false;
        }
        if (secondary_button(row, "Open").clicked()) row.ctx().open_url({dialog.url, true});
    });
}

}  // namespace corvane::ui::modals
