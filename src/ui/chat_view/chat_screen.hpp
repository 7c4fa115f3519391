#pragma once
// The chat screen: the conversation (or, for a chat without messages, the empty
// chat) with the composer, drawn once per frame; the requests its widgets raised
// are carried out after the whole screen has been drawn, in the order raised.

#include "src/ui/chat_view/view_actions.hpp"

#include "gui/ui.hpp"

namespace corvane::app {
class App;
}

namespace corvane::ui::chat_view {

void show(app::App& app, gui::Ui& ui);

// Carries out the frame's requests against the App.
void apply_actions(app::App& app, gui::Context& ctx, ChatViewActions actions);

// Replaces the `occurrence`-th occurrence (0: the first) of `old_text` in
// `text`; false when there are not that many.
bool replace_occurrence(std::string& text, const std::string& old_text, const std::string& new_text,
                        size_t occurrence);

// Whether the conversation follows its end after a frame, and whether it asks to
// be scrolled there. `scrolled_up` is the frame's upward wheel movement in points.
struct FollowInput {
    float content_height = 0, view_height = 0, offset = 0;
    float last_content_height = 0;
    float scrolled_up = 0;
    bool pointer_over = false;
    bool pointer_down = false;
    bool following = false;
};
struct FollowResult {
    bool following = false;
    bool scroll_to_bottom = false;
};
FollowResult follow_end(const FollowInput& in);

}  // namespace corvane::ui::chat_view
