/*
 * Lays out the chat screen and carries out what its widgets asked for. show places the optional
 * controls panel, gives the remaining area to screen_body and then hands the collected actions to
 * apply_actions. screen_body draws either the composer with the conversation above it, or the
 * empty state in a scroll area. The conversation keeps its scroll flags and last height in the
 * App, and follow_end decides from them after each drawn list whether the next frame should move
 * to the end.
 */
#include "src/ui/chat_view/chat_screen.hpp"

#include "src/chat/output_items.hpp"

#include "src/app/app.hpp"
#include "src/ui/chat_view/chat_controls.hpp"
#include "src/ui/chat_view/top_bar.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/chat_view/empty_state.hpp"
#include "src/ui/chat_view/message_list.hpp"
#include "src/ui/chat_view/sources_list.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <algorithm>

namespace corvane::ui::chat_view {

bool replace_occurrence(std::string& text, const std::string& old_text, const std::string& new_text,
                        size_t occurrence) {
    // An empty pattern is refused: find would match it everywhere, and the search below would not
    // advance.
    if (old_text.empty()) return false;
    size_t at = text.find(old_text);
    // Each search starts after the previous match, so matches do not overlap: in "aaaa",
    // occurrence 1 of "aa" starts at index 2, not 1. The text is changed only once the wanted
    // match is found.
    for (size_t n = 0; at != std::string::npos && n < occurrence; ++n) at = text.find(old_text, at + old_text.size());
    if (at == std::string::npos) return false;
    text.replace(at, old_text.size(), new_text);
    return true;
}

FollowResult follow_end(const FollowInput& in) {
    const float max_offset = std::max(0.0f, in.content_height - in.view_height);
    // The offset is held within the range that can be scrolled, so an overshoot beyond either end
    // does not distort the distance to the end.
    const float offset = std::clamp(in.offset, 0.0f, max_offset);
    // Within 40 points of the end counts as being there. With content 1000 high and a view of 400,
    // offset 560 qualifies (960 >= 960), while offset 500 does not (900).
    const bool near_end = in.view_height + offset >= in.content_height - 40;
    // Growth of one point or less is ignored, so small layout differences do not ask for a scroll.
    const bool grew = in.content_height > in.last_content_height + 1;
    FollowResult out{in.following, false};
    // Tested before near_end, otherwise an upward wheel movement starting at the end would be
    // overruled at once. The pointer must be over the conversation, so scrolling elsewhere leaves
    // following alone. A later frame without such movement, still near the end, turns following on
    // again.
    if (in.scrolled_up > 0.5f && in.pointer_over) {
        out.following = false;
    } else if (in.pointer_down && in.pointer_over && !near_end) {
        // A press held inside the view while it is away from the end also stops following, so
        // growing content does not pull the view from under the pointer.
        out.following = false;
    } else if (near_end) {
        out.following = true;
    } else if (in.following && grew) {
        // Reached when new content has pushed the end more than 40 points away while following.
        // From content 1000 to 1100 with the view at offset 600, 1000 is below 1060, so a scroll
        // is requested. Growth of 40 or less from there still counts as near the end and asks for
        // none.
        out.scroll_to_bottom = true;
    }
    return out;
}

namespace {

void conversation(app::App& app, gui::Ui& ui, const ChatPalette& pal, ChatViewActions& actions) {
    // While a chat is awaited only the spinner is drawn, and the scroll flags stay untouched for
    // the first frame that has a list.
    if (app.awaited_chat_id) {
        ui.add_space(40);
        ui.vertical_centered([](gui::Ui& c) { c.add(gui::Spinner()); });
        return;
    }
    // Taken before the list is drawn, so nothing the list does with the input can change the value
    // follow_end receives.
    const float scrolled_up = ui.input().smooth_scroll_delta.y;
    ListRequests requests{app.follow_reply, app.scroll_to_bottom, app.scroll_to_top};
    if (app.scroll_to_top) {
        // A jump to the top also ends following, or the two would pull in opposite directions. The
        // request was filled before the flag was cleared, so its own copy has to be changed as
        // well.
        app.scroll_to_top = false;
        app.follow_reply = false;
        requests.follow = false;
    }
    // The request already holds this flag. It is cleared before drawing so that one set later,
    // such as the one below, lasts until the next frame.
    app.scroll_to_bottom = false;
    const gui::VirtualListOutput out = message_list(app, ui, app.current_chat, pal, actions, requests);

    // The part of the list really on screen; a pointer over a clipped part does not count as over
    // the conversation.
    const gui::Rect visible = gui::intersect(out.inner_rect, ui.clip_rect());
    FollowInput in;
    in.content_height = out.content_height;
    in.view_height = out.view_height;
    in.offset = out.offset;
    in.last_content_height = app.last_content_height;
    in.scrolled_up = scrolled_up;
    in.pointer_over = visible.is_positive() && ui.rect_contains_pointer(visible);
    in.pointer_down = ui.input().pointer.any_down();
    // A chat that opened at its end follows it from there.
    in.following = app.follow_reply || out.stuck_to_bottom;
    const FollowResult result = follow_end(in);
    app.follow_reply = result.following;
    // The new height is known only after the list has been drawn, so the scroll has to wait for
    // the next frame. The repaint request makes that frame come without user input.
    if (result.scroll_to_bottom) {
        app.scroll_to_bottom = true;
        ui.ctx().request_repaint();
    }
    // Stored last, because follow_end compares this frame's height with the previous one.
    app.last_content_height = out.content_height;
}

// Declared here so that show can call it; the definition stands in the second unnamed namespace
// below, which is the same namespace within this source file.
void screen_body(app::App& app, gui::Ui& ui, const ChatPalette& pal, ChatViewActions& actions);

}  // namespace

void show(app::App& app, gui::Ui& whole) {
    const ChatPalette pal = palette(whole.ctx());
    // Widgets only record requests here. Since they are applied after drawing, messages are not
    // deleted or replaced by them while the frame still holds references into the chat.
    ChatViewActions actions;
    gui::Rect body_rect = whole.available_rect_before_wrap();
    if (app.controls_open) {
        const bool dark = whole.ctx().dark_mode();
        auto panel = gui::SidePanel::right(gui::Id::make(std::string_view("chat_controls_panel")))
                         .resizable(true)
                         .default_width(310)
                         .width_range(250, 520)
                         .frame(gui::Frame::none()
                                    .set_fill(pal[PageBackground])
                                    .set_stroke(gui::Stroke{1, dark ? pal[Border].scaled(0.5f) : pal[Border]})
                                    .set_inner_margin({16, 16, 14, 14}));
        panel.show_inside(whole, [&](gui::Ui& side) {
            controls_header(side, app);
            side.add_space(8);
            gui::ScrollArea::vertical()
                .id_salt(gui::Id::make(std::string_view("chat_controls_scroll")))
                .auto_shrink(false, false)
                .show(side, [&](gui::Ui& body) { chat_controls(body, app, pal); });
        });
        // Valid only after show_inside, which settles the panel's width; the body takes what is
        // left.
        body_rect = panel.remaining_rect();
    }
    // The body keeps one id whether or not the panel is open, so the conversation keeps its
    // scroll position (and the composer its state) when the panel opens or closes.
    gui::Ui ui = whole.child_ui_with_id(body_rect, gui::Layout::top_down(gui::Align::Min),
                                        gui::Id::make(std::string_view("chat_screen_body")));
    ui.set_clip_rect(gui::intersect(whole.clip_rect(), body_rect));
    screen_body(app, ui, pal, actions);
    apply_actions(app, whole.ctx(), std::move(actions));
}

namespace {

void screen_body(app::App& app, gui::Ui& ui, const ChatPalette& pal, ChatViewActions& actions) {
    let_go_of_left_chats(app, ui.data());
    auto bar = gui::Frame::none().set_inner_margin({14, 14, 10, 10}).show(ui, [&](gui::Ui& inner) {
        top_bar_row(inner, app, pal);
    });
    const gui::Rect bar_rect = bar.response.rect;
    seasonal::holiday_garland(app, ui, bar_rect.min.x, bar_rect.max.x, bar_rect.max.y - 4);
    // Room for the garland under the top bar in the holiday season.
    if (app.config.seasonal && seasonal::winter_decorations_on() && seasonal::in_holiday_season(seasonal::today()))
        ui.add_space(16);
    const bool widescreen = app.config.widescreen;
    // An awaited chat counts as a conversation even while its message map is empty, so the spinner
    // appears and not the empty state.
    const bool has_conversation = !app.current_chat.messages.empty() || app.awaited_chat_id.has_value();
    if (has_conversation) {
        const bool snow = app.config.seasonal && seasonal::winter_decorations_on();
        // The composer comes before the conversation because its height varies; the conversation
        // then gets the space above the panel's top edge.
        auto panel = gui::TopBottomPanel::bottom(gui::Id::make(std::string_view("composer_panel")))
                         .min_height(20)
                         .frame(gui::Frame::none().set_fill(pal[PageBackground]).set_inner_margin({0, 0, snow ? 14.0f : 4.0f, 10}))
                         .show_inside(ui, [&](gui::Ui& inner) {
                             in_column(inner, widescreen, [&](gui::Ui& col, float width) {
                                 composer(app, col, pal, width, actions.send);
                             });
                         });
        gui::Rect rest = ui.available_rect_before_wrap();
        rest.max.y = std::min(rest.max.y, panel.response.rect.min.y);
        gui::Ui area = ui.child_ui(rest, gui::Layout::top_down(gui::Align::Min));
        // Without this clip, scrolled messages could be painted over the composer.
        area.set_clip_rect(gui::intersect(ui.clip_rect(), rest));
        conversation(app, area, pal, actions);
    } else {
        const float view_height = ui.available_height();
        gui::ScrollArea::vertical()
            .id_salt(gui::Id::make(std::string_view("empty_chat")))
            .auto_shrink(false, false)
            .show(ui, [&](gui::Ui& content) {
                // Starts the content a little above the middle, and at least 16 points down: a
                // view 800 high gives 288 - 70 = 218, while one 200 high gives 2 and is raised to
                // 16.
                content.add_space(std::max(view_height * 0.36f - 70, 16.0f));
                in_column(content, widescreen, [&](gui::Ui& col, float width) {
                    empty_state(col, app, width, pal, actions, [&](gui::Ui& slot, float) {
                        return composer_area(app, slot, pal, "How can I help you today?");
                    });
                });
            });
    }
}

}  // namespace

void apply_actions(app::App& app, gui::Context& ctx, ChatViewActions actions) {
    // The send flag is handled ahead of the queued requests, so it acts on the chat as it was
    // drawn.
    if (actions.send) {
        app.send_message();
        app.focus_composer = true;
    }
    for (ChatViewAction& action : actions.requests) {
        std::visit(
            [&](auto& a) {
                using A = std::decay_t<decltype(a)>;
                chat::ChatState& chat = app.current_chat;
                if constexpr (std::is_same_v<A, Copy>) {
                    ctx.copy_text(a.text);
                    app.push_toast(app::ToastKind::Success, "Copied to clipboard");
                } else if constexpr (std::is_same_v<A, StartEdit>) {
                    app.inline_edit = std::pair{a.message_id, a.text};
                    app.focus_inline_edit = true;
                } else if constexpr (std::is_same_v<A, CancelEdit>) {
                    app.inline_edit.reset();
                } else if constexpr (std::is_same_v<A, SaveEdit>) {
                    // The message may have gone since the editor was opened; the text is then
                    // dropped, but the editor still closes.
                    if (auto it = chat.messages.find(a.message_id); it != chat.messages.end()) {
                        // A reply drawn from its output items shows the edit only there.
                        it->second.content = a.text;
                        chat::replace_output_text(it->second.output, a.text);
                    }
                    app.inline_edit.reset();
                    app.save_chat(app.current_chat);
                } else if constexpr (std::is_same_v<A, ResendEdit>) {
                    app.inline_edit.reset();
                    app.resend_edited_message(a.message_id, a.text);
                } else if constexpr (std::is_same_v<A, Regenerate>) {
                    app.regenerate_reply(a.message_id);
                } else if constexpr (std::is_same_v<A, Continue>) {
                    app.continue_reply(a.message_id);
                } else if constexpr (std::is_same_v<A, Delete>) {
                    app.delete_message(a.message_id);
                } else if constexpr (std::is_same_v<A, SelectBranch>) {
                    // The chat moves to what latest_leaf returns for the chosen sibling, not to
                    // the sibling itself, and is saved so the choice is kept.
                    chat.current_id = chat.latest_leaf(a.message_id);
                    app.save_chat(app.current_chat);
                } else if constexpr (std::is_same_v<A, Rate>) {
                    app.rate_message(a.message_id, a.rating);
                } else if constexpr (std::is_same_v<A, ReadAloud>) {
                    app.read_aloud(a.message_id, a.text);
                } else if constexpr (std::is_same_v<A, Fork>) {
                    app.fork_chat(a.message_id);
                } else if constexpr (std::is_same_v<A, SendText>) {
                    // The text goes through the composer, replacing whatever was typed there.
                    app.composer_text = a.text;
                    app.send_message();
                } else if constexpr (std::is_same_v<A, OpenUrl>) {
                    // A link that openable_link turns down is ignored without a message.
                    if (openable_link(a.url)) ctx.open_url(gui::OpenUrl{a.url, true});
                } else if constexpr (std::is_same_v<A, ReplaceInMessage>) {
                    auto it = chat.messages.find(a.message_id);
                    // The lookup is tested first, so the iterator is used only when the message
                    // exists. A missing message and a missing occurrence give the same warning,
                    // and neither changes any content.
                    if (it == chat.messages.end() ||
                        !replace_occurrence(it->second.content, a.old_text, a.new_text, a.occurrence))
                        app.push_toast(app::ToastKind::Warning,
                                       "The code block is no longer in the message; the edit was not saved.");
                    app.save_chat(app.current_chat);
                }
            },
            action);
    }
}

}  // namespace corvane::ui::chat_view
