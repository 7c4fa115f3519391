#pragma once
// What the chat screen's widgets ask for while they draw. Widgets never change
// the chat or start chat work themselves: each records a request here, and the
// screen carries the requests out, in the order they were raised, once the
// whole frame has been drawn. Also the column rule shared by the conversation,
// the composer and the empty chat.

#include "src/ui/frame/palette.hpp"

#include "gui/ui.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::ui::chat_view {

using ChatPalette = Palette;

struct Copy { std::string text; };
struct StartEdit { std::string message_id, text; };
struct CancelEdit {};
struct SaveEdit { std::string message_id, text; };
struct ResendEdit { std::string message_id, text; };
struct Regenerate { std::string message_id; };
struct Continue { std::string message_id; };
struct Delete { std::string message_id; };
struct SelectBranch { std::string message_id; };
struct Rate { std::string message_id; int32_t rating = 0; };
struct ReadAloud { std::string message_id, text; };
struct Fork { std::string message_id; };
struct SendText { std::string text; };
struct OpenUrl { std::string url; };
// A saved code-block edit. `occurrence` says which occurrence of `old_text`
// in the message's content the edited block is (0: the first), so two equal
// blocks, or a block whose code also appears in the prose, change the right place.
struct ReplaceInMessage {
    std::string message_id, old_text, new_text;
    size_t occurrence = 0;
};

using ChatViewAction = std::variant<Copy, StartEdit, CancelEdit, SaveEdit, ResendEdit, Regenerate, Continue, Delete,
                                    SelectBranch, Rate, ReadAloud, Fork, SendText, OpenUrl, ReplaceInMessage>;

struct ChatViewActions {
    bool send = false;  // the composer asked to send its text
    std::vector<ChatViewAction> requests;

    template <class A>
    void push(A action) { requests.emplace_back(std::move(action)); }
};

// Where the chat column sits in an area `available` wide.
struct Column {
    float left = 0;
    float width = 0;
};
Column chat_column(float available, bool widescreen);

// Lays `ui` out as the left space and a top-down column, and draws `body` in the column.
void in_column(gui::Ui& ui, bool widescreen, const std::function<void(gui::Ui&, float width)>& body);

}  // namespace corvane::ui::chat_view
