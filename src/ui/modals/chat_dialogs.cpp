/*
 * Draws the dialogs about chats and carries out what is confirmed in them. No body blocks: what
 * must outlast a frame lives in the dialog's data or the App, and the rest is computed anew. A
 * rename is handed to the App as a task, and later frames read its outcome from the dialog's
 * ChangeWatch before closing. The deletes call the App and close in the same frame. The text
 * helpers at the top serve the folder and session dialogs too.
 */
#include "src/ui/modals/dialogs.hpp"

#include "src/app/app.hpp"
#include "src/app/chat/change_tasks.hpp"
#include "src/core/text.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

namespace corvane::ui::modals {

namespace {

// Called before the first row, so that everything below is laid out against the final width. The
// screen's width is read each frame, which lets the body follow a resized window.
void fix_width(gui::Ui& ui, float width) { ui.set_width(body_width(width, ui.ctx().screen_rect().width())); }

}  // namespace

void body_text(gui::Ui& ui, const std::string& text, float size) {
    ui.add(gui::Label(gui::RichText(text).size(size).color(palette(ui.ctx())[Muted])).wrap(true));
}

// Without a refusal nothing is drawn, not even the gap, so callers can place this under their
// field without a test of their own.
void refusal_text(gui::Ui& ui, const app::ChangeWatch& watch) {
    if (auto reason = watch.refusal()) {
        ui.add_space(6);
        ui.add(gui::Label(gui::RichText(*reason).size(13).color(palette(ui.ctx())[Danger])).wrap(true));
    }
}

// Returns a view of either the literal or the caller's own text, so `label` must outlive the use
// of the result.
std::string_view confirm_label(const app::ChangeWatch& watch, std::string_view label) {
    return watch.waiting() ? std::string_view("Saving\u2026") : label;
}

// The dialog passes through up to three states: editing, waiting with everything disabled, and
// accepted. A refusal leads back to editing with the reason shown under the field.
void rename_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, app::Modal::RenameChat& dialog) {
    fix_width(ui, width);
    dialog_header(ui, "Rename Chat", open);
    const std::string title(core::trim(dialog.title));
    // The open chat carries its own copy of the title, so it is updated here if it is the one
    // renamed.
    auto apply = [&] {
        if (app.current_chat.id == dialog.chat_id) app.current_chat.title = title;
        open = false;
    };
    // Tested before the field is drawn, so the dialog closes on the first frame that sees the
    // acceptance.
    if (dialog.save.accepted()) return apply();
    const bool waiting = dialog.save.waiting();
    gui::Response field;
    // The field is locked while waiting because apply() takes the title from it again on a later
    // frame; an edit in between would show a title other than the one sent.
    ui.add_enabled_ui(!waiting, [&](gui::Ui& inner) {
        field = focused_field(inner, dialog.title, "Chat title", gui::Id::make("rename_chat_field"));
    });
    refusal_text(ui, dialog.save);
    const bool confirmed = dialog_buttons(ui, confirm_label(dialog.save, "Save"), false, open, !waiting);
    // The disabled button covers clicks during the wait, but Enter needs its own test. If the
    // header or the buttons closed the dialog in this frame, nothing is sent.
    if (!(confirmed || (entered(field, ui) && !waiting)) || !open) return;
    // A blank title is sent as it is: the server shows such a chat as a new one.
    if (!app.client) return apply();
    // The lambda borrows the dialog and the local title by reference, so it has to run before this
    // function returns.
    app.spawn_api_task([&](api::Client c) { return dialog.save.watch(app::rename_chat_task(std::move(c), dialog.chat_id, title)); });
}

void delete_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, const app::Modal::DeleteChat& dialog) {
    fix_width(ui, width);
    const bool entered = enter_confirms(ui);
    dialog_header(ui, "Delete chat?", open);
    body_text(ui, fmt::format("This will delete {}.", sidebar::display_text(dialog.title)));
    // Enter counts as the Delete button unless the dialog was closed in this same frame.
    if (!dialog_buttons(ui, "Delete", true, open) && !(entered && open)) return;
    // The view leaves the chat before it is deleted, so a deleted chat does not stay on screen.
    if (app.current_chat.id == dialog.chat_id) app.new_chat();
    app.delete_chat(dialog.chat_id);
    open = false;
}

void delete_all_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open) {
    fix_width(ui, width);
    const bool entered = enter_confirms(ui);
    dialog_header(ui, "Delete all chats?", open);
    body_text(ui, "Every chat in your account will be permanently deleted. This cannot be undone.");
    if (!dialog_buttons(ui, "Delete All", true, open) && !(entered && open)) return;
    // No id to compare here: whichever chat is open is among those to be deleted.
    app.new_chat();
    app.delete_all_chats();
    open = false;
}

void share_chat_dialog(gui::Ui& ui, app::App& app, float width, bool& open, const app::Modal::ShareChat& dialog) {
    fix_width(ui, width);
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
    // The row fills from the right, so Copy Link, added first, stands at the outer edge with Open
    // to its left. Copying closes the dialog; opening leaves it up, so the link can still be
    // copied afterwards.
    ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& row) {
        if (primary_button(row, "Copy Link").clicked()) {
            row.ctx().copy_text(dialog.url);
            app.push_toast(app::ToastKind::Success, "Copied shared chat URL to clipboard!");
            open = false;
        }
        if (secondary_button(row, "Open").clicked()) row.ctx().open_url({dialog.url, true});
    });
}

void archived_chats_dialog(gui::Ui& ui, app::App& app, float width, bool& open) {
    const Palette pal = palette(ui.ctx());
    fix_width(ui, width);
    dialog_header(ui, "Archived Chats", open);
    if (app.archived_chats.empty()) body_text(ui, "You have no archived conversations.");
    // A copy: the buttons below may not change the list while it is drawn, but
    // a reloaded list may arrive before the next frame.
    const std::vector<api::ChatListItem> chats = app.archived_chats;
    // A click on a title is noted here and acted on after the last row is drawn, so the current
    // chat does not change halfway through the list.
    std::optional<std::string> opened;
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("archived_chats_rows"))
        .max_height(420)
        .auto_shrink(false, true)
        .show(ui, [&](gui::Ui& list) {
            size_t index = 0;
            for (const api::ChatListItem& chat : chats) {
                // The rows hold the same widgets, so the running index keeps their ids apart.
                list.push_id(index++, [&](gui::Ui& row_ui) {
                    row_ui.horizontal([&](gui::Ui& row) {
                        row.set_min_height(34);
                        // The title gives way to the date and the two buttons, however long it is.
                        const std::string group = date_group_label(chat.updated_at);
                        const gui::FontSelection small{12, gui::FontFamily::proportional()};
                        // Measured with the same font and size as the date label below; a change
                        // to one must be made to the other, or the title's width no longer fits.
                        const float group_width = row.painter().layout_no_wrap(group, small, pal[Muted])->size.x;
                        const float spacing = row.spacing().item_spacing.x;
                        // 56 is the two buttons of 28. With 400 available, a date 60 wide and a
                        // spacing of 8, the title gets min(280, 400 - 56 - 60 - 32) = 252. A date
                        // only 20 wide would leave 292, so the cap of 280 holds. The floor of 10
                        // keeps the width positive in a very narrow row.
                        const float title_width =
                            std::max(std::min(row.available_width() - 120,
                                              row.available_width() - 56 - group_width - 4 * spacing),
                                     10.0f);
                        auto [rect, response] = row.allocate_exact_size({title_width, 30}, gui::Sense::click_only());
                        auto text = row.ctx().layout(
                            elided_text_job(sidebar::chat_row_title(chat.title), pal[Text], title_width, 14));
                        // Painted by hand into the reserved area and centred in its height: text
                        // 18 high in the 30 high area starts 6 below the top.
                        row.painter().galley({rect.min.x, rect.center().y - text->size.y / 2}, text, pal[Text]);
                        response.on_hover_text("Open");
                        if (response.clicked()) opened = chat.id;
                        // Filled from the right: Delete at the edge, then Unarchive, then the
                        // date. The row itself stays until the next frame, since it is drawn from
                        // the copy.
                        row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
                            if (icons::icon_button(right, IconKind::Delete, "Delete", std::nullopt, 28).clicked()) {
                                app.delete_archived_chat(chat.id);
                            }
                            if (icons::icon_button(right, IconKind::Archive, "Unarchive", std::nullopt, 28).clicked()) {
                                app.unarchive_chat(chat.id);
                            }
                            right.add(gui::Label(gui::RichText(group).size(12).color(pal[Muted]))
                                          .wrap(false));
                        });
                    });
                });
            }
        });
    if (!chats.empty()) {
        ui.add_space(12);
        ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& row) {
            if (secondary_button(row, "Unarchive All").clicked()) app.unarchive_all_chats();
        });
    }
    // If the chat cannot be opened, the dialog stays up.
    if (opened && open_listed_chat(app, *opened)) open = false;
}

}  // namespace corvane::ui::modals
