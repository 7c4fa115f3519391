// The saved prompts offered above the composer while its text is a "/"
// command; a click puts the prompt's content into the composer.

#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/composer/composer_rules.hpp"

#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

namespace corvane::ui::chat_view {

// A click is only noted as an index while the rows are drawn and is applied after the frame is
// finished, so the composer's text does not change in the middle of the list.
void prompt_popup(gui::Ui& ui, const ChatPalette& pal, const std::vector<PromptMatch>& matches, app::App& app) {
    std::optional<size_t> picked;
    gui::Frame::none()
        .set_fill(pal[Raised])
        .set_stroke(gui::Stroke{1, pal[Border]})
        .set_corner_radius(gui::CornerRadius::same(14))
        .set_inner_margin(gui::Margin::same(6))
        .show(ui, [&](gui::Ui& frame) {
            frame.set_width(frame.available_width());
            gui::ScrollArea::vertical()
                .id_salt(gui::Id::make(std::string_view("composer_prompt_list")))
                .max_height(180)
                .show(frame, [&](gui::Ui& list) {
                    for (size_t i = 0; i < matches.size(); ++i) {
                        const PromptMatch& match = matches[i];
                        auto row = list.horizontal([&](gui::Ui& line) {
                            line.label(gui::RichText("/" + match.command).strong());
                            line.label(gui::RichText(match.name).color(pal[Muted]));
                        });
                        // One click area covers the whole row, both labels included. Its id comes
                        // from the row index, so equal commands do not clash.
                        const gui::Response click =
                            list.interact_with_role(row.response.rect, list.make_persistent_id(i),
                                                    gui::Sense::click_only(), gui::WidgetRole::Button, "/" + match.command);
                        if (click.clicked()) picked = i;
                    }
                });
        });
    if (picked) {
        // The content replaces the whole text, the typed command included. The text must be set
        // before its length is taken, and the cursor goes to the end counted in characters, not
        // bytes: "é" is two bytes in UTF-8 but one character.
        app.composer_text = matches[*picked].content;
        gui::set_text_edit_cursor(ui.ctx(), composer_text_box_id(), gui::text_offsets::char_count(app.composer_text));
        app.focus_composer = true;
    }
}

}  // namespace corvane::ui::chat_view
