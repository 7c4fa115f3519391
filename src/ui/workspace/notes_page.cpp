// The notes page: the list of the account's notes and the Markdown editor of
// one note, saved a moment after typing stops.

#include "src/app/app.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/widgets/widgets.hpp"
#include "src/ui/workspace/list_rows.hpp"
#include "src/ui/workspace/workspace.hpp"

#include "gui/frame.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <string>

namespace corvane::ui::workspace {

namespace {

// Shows either the list of notes or the editor of one note, chosen each frame by whether
// app.notes.open is set. The title and text fields write straight into app.notes, and mark_edited
// then only raises the changed flag and stamps the time, 0 when there is no gui; saving is left to
// App. Opening, closing, creating and deleting are calls into App that can change app.notes in the
// middle of a frame, so the drawing code returns or checks the open note again after them.
void mark_edited(app::App& app) {
    app.notes.changed = true;
    app.notes.edited_at = app.gui ? app.gui->now() : 0.0;
}

void notes_list(const std::vector<api::Note>& notes, app::App& app, gui::Ui& ui) {
    if (notes.empty()) return empty_state(ui, "No notes yet");
    const Palette pal = palette(ui.ctx());
    // A click is only remembered here. open_note runs once show_rows is done, so the app's state
    // does not change while rows are still being built.
    std::optional<std::string> open;
    // Rows are keyed by note id, so a row's stored height stays with its note when the list is
    // filtered or reordered; an index would hand it to a different note.
    show_rows(ui, "notes_list", notes.size(), [&](size_t i) { return notes[i].id; }, [&](gui::Ui& row, size_t i) {
        const api::Note& note = notes[i];
        const bool unsaved = app.note_has_draft(note.id);
        RowParts parts;
        parts.leading = [](gui::Ui& lead) { list_icon(lead, IconKind::Document); };
        parts.title = note_title(note);
        parts.subtitle = note_preview_line(note);
        parts.trailing = [&](gui::Ui& trail) {
            // The division turns nanoseconds into whole seconds: 5,900,000,000 becomes 5.
            const std::string time = format_message_time(note.updated_at / 1'000'000'000);
            trail.add(gui::Label(gui::RichText(time).size(12).color(pal[Muted])).wrap(false));
            // list_row lays the trailing part out from right to left, so this label lands to the
            // left of the time.
            if (unsaved) {
                trail.add(gui::Label(gui::RichText("Not saved yet").size(12).color(pal[Danger])).wrap(false));
            }
        };
        if (list_row(row, note.id, parts).clicked()) open = note.id;
    });
    if (open) app.open_note(*open);
}

void editor_buttons(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    ui.horizontal([&](gui::Ui& row) {
        if (secondary_button(row, "\u2039 All Notes").clicked()) {
            // Closing can clear the open note, so the other buttons, which act on it, are skipped
            // for this frame.
            app.close_note();
            return;
        }
        // Both conditions count: the message goes away as soon as nothing is unsaved, whatever the
        // failure count still says.
        if (app.notes.failures > 0 && app.notes.changed) {
            row.add(gui::Label(gui::RichText("Not saved: the server did not take it. Trying again\u2026")
                                   .size(12.5f)
                                   .color(pal[Danger]))
                        .wrap(false));
        }
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            // Laid out from the right edge inwards: save, delete, then preview. The label also
            // tells the state, but the button works either way, and save_note is called even when
            // it reads "Saved".
            if (primary_button(right, app.notes.changed ? "Save" : "Saved").clicked()) app.save_note();
            // The open note is tested last, so the icon is drawn regardless, and its id is read
            // only when there is one. After the deletion the preview button is skipped.
            if (icons::icon_button(right, IconKind::Delete, "Delete note", std::nullopt, 32).clicked() && app.notes.open) {
                app.delete_note(app.notes.open->id);
                return;
            }
            // Read once so that the icon, the tooltip and the click agree. The button offers the
            // other mode: the pencil while previewing, the eye while editing.
            const bool preview = app.notes.preview;
            if (icons::icon_button(right, preview ? IconKind::Edit : IconKind::Eye, preview ? "Edit" : "Preview",
                                   std::nullopt, 32)
                    .clicked()) {
                app.notes.preview = !preview;
            }
        });
    });
}

void note_editor(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    // The preview returns before the edit field is built, so a pending focus_text stays set and
    // takes effect when the editor is next shown.
    if (app.notes.preview) {
        const std::string copy = app.notes.text;
        gui::markdown::show(ui, app.markdown_cache, copy);
        return;
    }
    gui::Response edit = ui.add(gui::TextEdit::multiline(app.notes.text)
                                    .id(gui::Id::make("note_text"))
                                    .font_size(15)
                                    .desired_rows(24)
                                    .desired_width(ui.available_width())
                                    .frame(false)
                                    .margin(gui::Margin{})
                                    .hint_text(gui::RichText("Write something\u2026 (Markdown supported)").color(pal[Muted])));
    if (edit.changed()) mark_edited(app);
    // An opened note is there to be written in: typing goes on at its end.
    if (app.notes.focus_text) {
        // Cleared on first use; left set, it would take the focus back and throw the cursor to the
        // end in every frame.
        app.notes.focus_text = false;
        edit.request_focus();
        // The position is counted in characters, not bytes: a lone "é" gives 1 although it takes
        // two bytes in UTF-8.
        gui::set_text_edit_cursor(ui.ctx(), edit.id, gui::text_offsets::char_count(app.notes.text));
    }
}

void note_page_editor(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    editor_buttons(app, ui);
    // A button above may have closed or deleted the note in this very frame.
    if (!app.notes.open) return;
    ui.add_space(8);
    gui::Response title = ui.add(gui::TextEdit::singleline(app.notes.title)
                                     .id(gui::Id::make("note_title"))
                                     .font_size(26)
                                     .frame(false)
                                     .margin(gui::Margin{})
                                     .desired_width(ui.available_width())
                                     .hint_text(gui::RichText("Untitled").color(pal[Muted])));
    if (title.changed()) mark_edited(app);
    ui.add_space(6);
    // Only the text scrolls; the buttons and the title are added outside and stay in place. With
    // shrinking off, the area keeps its full size for a short note too.
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make("note_editor_scroll"))
        .auto_shrink(false, false)
        .show(ui, [&](gui::Ui& inner) { note_editor(app, inner); });
}

void notes_body(app::App& app, gui::Ui& ui) {
    if (app.notes.open) return note_page_editor(app, ui);
    // list_header edits this same string in place, but only after the rows have been collected, so
    // a typed letter narrows the list in the next frame.
    std::string& query = app.workspace.query;
    const auto shown = collect_workspace_rows(app.notes.notes, query);
    if (list_header(ui, "Notes", shown.size(), &query, std::string("New Note"))) app.new_note();
    notes_list(shown, app, ui);
}

}  // namespace

// The header's result is ignored because there is only one label and so no tab to switch to.
void notes_page(app::App& app, gui::Ui& ui) {
    page_header(app, ui, {"Notes"}, 0);
    gui::Frame::none().set_inner_margin(gui::Margin{24, 24, 4, 12}).show(ui, [&](gui::Ui& body) {
        body.set_min_size(body.available_size());
        notes_body(app, body);
    });
}

}  // namespace corvane::ui::workspace
