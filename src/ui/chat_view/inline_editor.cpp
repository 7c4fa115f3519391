/*
 * Swaps a message for an editor while the App marks it as the one being edited. app.inline_edit
 * pairs a message id with the working text, and the text box writes straight into that string. The
 * button row beneath gets a copy of the text and turns clicks into requests in `actions`; neither
 * function changes the message or ends the edit itself.
 */
#include "src/ui/chat_view/inline_editor.hpp"

#include "src/app/app.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/text_edit.hpp"
#include "gui/text_edit_model.hpp"
#include "gui/widgets.hpp"

namespace corvane::ui::chat_view {

// False means nothing was drawn, so the caller shows the message in its usual form.
bool edit_in_place(app::App& app, gui::Ui& ui, const chat::Message& message, gui::Color fill,
                   ChatViewActions& actions) {
    if (!app.inline_edit || app.inline_edit->first != message.id) return false;
    std::string& edited = app.inline_edit->second;
    gui::Frame frame = gui::Frame::none();
    frame.set_fill(fill);
    frame.set_inner_margin(gui::Margin::same(10));
    frame.set_corner_radius(gui::CornerRadius::same(14));
    frame.show(ui, [&](gui::Ui& inner) {
        const float width = inner.available_width();
        const gui::Id id = inner.id().with(std::pair<std::string_view, std::string_view>("inline_edit", message.id));
        // The flag works once: left set, it would take the focus and throw the cursor to the end
        // on each frame. The cursor position counts characters, not bytes.
        if (app.focus_inline_edit) {
            app.focus_inline_edit = false;
            inner.ctx().memory().request_focus(id);
            gui::set_text_edit_cursor(inner.ctx(), id, gui::text_offsets::char_count(edited));
        }
        gui::TextEdit::multiline(edited)
            .id(id)
            .desired_width(width)
            .show(inner);
        // The buttons carry the text as typed in this frame.
        const std::string text = edited;
        inner.horizontal([&](gui::Ui& row) { inline_editor(row, message, actions, text); });
    });
    return true;
}

void inline_editor(gui::Ui& ui, const chat::Message& message, ChatViewActions& actions, const std::string& text) {
    // Laid out from the right, so the button added first stands rightmost.
    ui.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& row) {
        if (message.role == "user" && primary_button(row, "Send").clicked())
            actions.push(ResendEdit{message.id, text});
        if (row.button("Save").clicked()) actions.push(SaveEdit{message.id, text});
        if (row.button("Cancel").clicked()) actions.push(CancelEdit{});
    });
}

}  // namespace corvane::ui::chat_view
