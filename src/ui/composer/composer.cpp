/*
 * Lays out the composer column for one frame and reports whether the user asked to send. Saved
 * prompts are looked up from the text first, so their list, the frame and the key handling in
 * composer_body share one result. The body then goes through attachment chips, keys, text box and
 * toolbar in that order. The send request comes back up as a bool, and composer only ever turns
 * the caller's flag on. Nothing is kept here between frames: lasting state sits in App or in the
 * gui's memory under fixed ids.
 */
#include "src/ui/composer/composer.hpp"
#include "src/core/version.hpp"

#include "src/app/app.hpp"
#include "src/ui/composer/composer_snow.hpp"
#include "src/ui/effort/effort_glow.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <optional>

namespace corvane::ui::chat_view {

namespace {

// Shared by the frame, the glow and the snow so that all three follow one outline. The frame casts
// it to uint8_t, so it has to stay a whole number from 0 to 255.
constexpr float FRAME_RADIUS = 26;
constexpr std::string_view VERSION_TEXT = "v" CORVANE_VERSION;

gui::Id composer_scroll_id() { return gui::Id::make(std::string_view("composer_scroll")); }
// The id holds nothing about the chat, so one folded or open state serves the task panels of all
// chats.
gui::Id task_panel_open_id() { return gui::Id::make(std::string_view("composer_task_panel_open")); }

// One waiting attachment; true when its remove button was clicked. The chip's
// size is known before it is drawn, so the row can wrap it onto a new line.
bool attachment_chip(gui::Ui& ui, const ChatPalette& pal, const app::PendingAttachment& attachment) {
    // The mark is none until the attachment has a record; a spinner takes its place in both the
    // width sum and the drawing.
    const gui::FontSelection name_font{13, gui::FontFamily::proportional()};
    const std::optional<std::string> mark = attachment_kind_mark(attachment);
    auto name = ui.painter().layout_no_wrap(attachment.name, name_font, ui.visuals().text_color());
    std::shared_ptr<const gui::TextBlock> kind, size;
    if (mark) kind = ui.painter().layout_no_wrap(*mark, name_font, ui.visuals().text_color());
    if (attachment.size > 0) {
        size = ui.painter().layout_no_wrap(attachment_size_text(attachment.size),
                                           {11.5f, gui::FontFamily::proportional()}, pal[Muted]);
    }
    const float gap = ui.spacing().item_spacing.x;
    const float spinner = ui.spacing().interact_size.y;
    // This sum has to follow the widgets drawn in the row below, or the chip wraps at the wrong
    // place. With a mark 16 wide, a name of 80, a size text of 40 and a gap of 8 it is
    // 16+8+80+8+20 = 132, then 48 more for the size: 180. The last 20 is the remove button.
    float width = (kind ? kind->size.x : spinner) + gap + name->size.x + gap + 20;
    if (size) width += size->size.x + gap;
    const float height = std::max({20.0f, name->size.y, kind ? 0.0f : spinner});

    bool remove = false;
    // The extra 20 and 12 are the frame's inner margins, 10+10 across and 6+6 down.
    ui.allocate_ui_with_layout({width + 20, height + 12}, gui::Layout::left_to_right(gui::Align::Center),
                               [&](gui::Ui& slot) {
        gui::Frame::none()
            .set_fill(pal[IconHover])
            .set_corner_radius(gui::CornerRadius::same(12))
            .set_inner_margin({10, 10, 6, 6})
            .show(slot, [&](gui::Ui& row) {
                if (kind) row.label(kind);
                else row.add(gui::Spinner());
                row.label(name);
                if (size) row.label(size);
                if (icons::icon_button(row, IconKind::Close, "Remove", std::nullopt, 20).clicked()) remove = true;
            });
    });
    return remove;
}

gui::Response composer_text_box(gui::Ui& ui, app::App& app, const ChatPalette& pal, const std::string& hint) {
    // Edits app.composer_text in place. The fixed id lets composer_body ask for the focus and move
    // the cursor before the box is drawn in the frame.
    return gui::TextEdit::multiline(app.composer_text)
        .id(composer_text_box_id())
        .hint_text(gui::RichText(hint).size(16).color(pal[Muted]))
        .font_size(16)
        .frame(false)
        .desired_width(ui.available_width())
        .desired_rows(1)
        .margin({6, 6, 2, 2})
        .show(ui)
        .response;
}

// The contents of the composer frame; true when the user asked to send.
bool composer_body(app::App& app, gui::Ui& ui, const ChatPalette& pal, const std::string& hint,
                   const std::vector<PromptMatch>& matches) {
    bool send = false;
    ui.set_width(ui.available_width());

    if (!app.attachments.empty()) {
        // The removal waits until the loop is over, because it can change the list being indexed.
        // If several chips report a click, the first one counts.
        std::optional<size_t> removed;
        ui.horizontal_wrapped([&](gui::Ui& row) {
            for (size_t i = 0; i < app.attachments.size(); ++i) {
                if (attachment_chip(row, pal, app.attachments[i]) && !removed) removed = i;
            }
        });
        // The App's removal also stops an upload that is still running.
        if (removed) app.remove_attachment(app.attachments[*removed].local_id);
        ui.add_space(6);
    }

    const gui::Id box = composer_text_box_id();
    // A dialog above the composer keeps its keys.
    const bool focused = ui.ctx().memory().has_focus(box) && !ui.ctx().keyboard_blocked(ui.layer_id());
    // Keys are taken before the text box is drawn, so an Enter or Tab used here does not also end
    // up as typing in the box.
    if (focused) {
        // The paste stays in the input, so pasted text still reaches the box.
        if (ui.input().paste_requested()) {
            const auto& events = ui.input().events;
            // A paste event with empty text does not count as text; the App is told which case it
            // has.
            const bool text = std::any_of(events.begin(), events.end(), [](const gui::Event& e) {
                const auto* paste = std::get_if<gui::PasteEvent>(&e);
                return paste && !paste->text.empty();
            });
            app.paste_clipboard_image(text);
        }
        const ComposerKeys keys = take_composer_keys(ui.input_mut(), app.config.send_on_enter, !matches.empty());
        if (keys.use_prompt) {
            // use_prompt is set only when there are matches, so front() exists. The prompt's
            // content replaces the whole text, the typed "/" command included.
            app.composer_text = matches.front().content;
            // The cursor goes to the end, counted in characters and not bytes: "é" is two bytes
            // but one step.
            gui::set_text_edit_cursor(ui.ctx(), box, gui::text_offsets::char_count(app.composer_text));
        }
        if (keys.send) send = true;
    }

    // The width stays full while the height follows the text, up to 240; beyond that the text
    // scrolls.
    gui::Response text_box = gui::ScrollArea::vertical()
                                 .id_salt(composer_scroll_id())
                                 .max_height(240)
                                 .auto_shrink(false, true)
                                 .show(ui, [&](gui::Ui& area) { return composer_text_box(area, app, pal, hint); })
                                 .inner;
    // A one-shot request: left set, it would pull the focus back to the box in every frame.
    if (app.focus_composer) {
        text_box.request_focus();
        app.focus_composer = false;
    }
    ui.add_space(10);
    // The toolbar's buttons keep their ids, and so their open popups, whatever comes and
    // goes above them (attachment chips, saved prompts, the models' pictures).
    ui.push_id(std::string_view("composer_toolbar"), [&](gui::Ui& toolbar) { plus_menu(app, toolbar, pal, send); });
    return send;
}

// The note under the composer, centred; returns the footer's rectangle.
gui::Rect composer_footer(gui::Ui& ui, const ChatPalette& pal) {
    // The note keeps clear of the version at the right end, on both sides so it stays centred.
    const float badge = ui.painter().layout_no_wrap(std::string(VERSION_TEXT), {11.5f, gui::FontFamily::proportional()},
                                                    pal[Muted])->size.x + 14;
    auto footer = ui.allocate_ui_with_layout({ui.available_width(), 0}, gui::Layout::top_down(gui::Align::Center),
                                             [&](gui::Ui& centred) {
        const gui::Rect all = centred.available_rect_before_wrap();
        // The margin shrinks before the note gets narrower than 80. With a badge of 50, a width of
        // 400 gives min(54, 160) = 54 a side and a note of 292; a width of 150 gives min(54, 35) =
        // 35 and a note of 80. Below 80 the margin is 0.
        const float side = std::min(badge + 4, std::max(all.width() / 2 - 40, 0.0f));
        centred.allocate_ui_with_layout({all.width() - 2 * side, 0}, gui::Layout::top_down(gui::Align::Center),
                                        [&](gui::Ui& note) {
            note.label(gui::RichText("LLMs can make mistakes. Verify important information.").size(11.5f).color(pal[Muted]));
        });
    });
    return footer.response.rect;
}

}  // namespace

gui::Id composer_text_box_id() { return gui::Id::make(std::string_view("composer_text_box")); }

void version_badge(gui::Ui& ui, gui::Rect rect, const ChatPalette& pal) {
    // The inset of 14 and the font size are the ones composer_footer measures with; change them
    // together or the note can run into the badge.
    ui.painter().text({rect.max.x - 14, rect.center().y}, gui::Align2::right_center(), VERSION_TEXT,
                      gui::FontSelection{11.5f, gui::FontFamily::proportional()}, pal[Muted].scaled(0.8f));
}

bool composer_area(app::App& app, gui::Ui& ui, const ChatPalette& pal, const std::string& hint) {
    // Computed once per frame, so the list on show and the prompt that Tab or Enter picks come
    // from the same matches.
    const std::vector<PromptMatch> matches = prompt_matches_for(app.prompts, app.composer_text);
    if (!matches.empty()) {
        prompt_popup(ui, pal, matches, app);
        ui.add_space(6);
    }
    const bool dark = ui.visuals().dark_mode;
    gui::Frame frame = gui::Frame::none()
                           .set_fill(dark ? pal[Raised] : pal[PageBackground])
                           .set_stroke(gui::Stroke{1, dark ? pal[Border].scaled(0.7f) : pal[Border]})
                           .set_shadow(gui::Shadow{{0, 2}, 14, 0, gui::Color{0, 0, 0, dark ? uint8_t{50} : uint8_t{18}}})
                           .set_corner_radius(gui::CornerRadius::same(static_cast<uint8_t>(FRAME_RADIUS)))
                           .set_inner_margin({12, 10, 12, 8});
    auto shown = ui.push_id(std::string_view("composer_frame"), [&](gui::Ui& slot) {
        return frame.show(slot, [&](gui::Ui& inner) { return composer_body(app, inner, pal, hint, matches); });
    });
    // The outer result belongs to push_id, its inner to the frame, and the innermost value is
    // composer_body's bool. The effects need this rectangle, known only after layout, and are
    // drawn after the frame's contents.
    const gui::Rect outer = shown.inner.response.rect;
    effort::max_effort_glow(app, ui, outer, FRAME_RADIUS);
    seasonal::composer_snow(app, ui, outer, FRAME_RADIUS);
    return shown.inner.inner;
}

void composer(app::App& app, gui::Ui& ui, const ChatPalette& pal, float width, bool& send) {
    ui.set_width(width);
    if (!app.current_chat.tasks.empty()) {
        const std::vector<json::Value> tasks = app.current_chat.tasks;
        const gui::Id open_id = task_panel_open_id();
        // The panel counts as open until a state has been stored under this id.
        const bool open = ui.data().get_temp<bool>(open_id).value_or(true);
        gui::Frame::none()
            .set_fill(pal[PageBackground])
            .set_stroke(gui::Stroke{1, pal[Border]})
            .set_corner_radius(gui::CornerRadius::same(16))
            .set_inner_margin({14, 14, 8, 8})
            .show(ui, [&](gui::Ui& inner) {
                inner.set_width(inner.available_width());
                task_panel(inner, pal, tasks, completed_tasks(tasks), open, open_id);
            });
        ui.add_space(6);
    }
    // Only ever set to true, so a request the caller already holds is not lost.
    if (composer_area(app, ui, pal, "Send a message")) send = true;
    ui.add_space(6);
    // The footer is laid out first, as the argument, and its rectangle then places the badge.
    version_badge(ui, composer_footer(ui, pal), pal);
}

}  // namespace corvane::ui::chat_view
