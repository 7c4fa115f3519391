#pragma once
// Full-state events of a streamed reply. The server sends the whole reply so far in each of
// them, many times between two frames of the window; their route is read from the envelope
// alone and only the newest of a message is decoded, with a parser made for large input.

#include "src/core/error.hpp"
#include "src/core/json.hpp"
#include "src/socket/event.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::socket {

// The largest frame the live connection accepts; a larger one ends the connection.
inline constexpr std::size_t kMaxFrameBytes = 64u << 20;
// Room a frame's string keeps after its text for the parser's padding.
inline constexpr std::size_t kFramePadding = 64;

// Strings of full-state frames the App has let go of, for the connection to copy the next
// frames into: a reply's frames grow slowly, and a fresh string each time costs its pages anew.
class FramePool {
public:
    // A string holding `text`, with kFramePadding to spare.
    std::string copy(std::string_view text);
    void give(std::string used);

private:
    static constexpr std::size_t kMaxStrings = 4;
    static constexpr std::size_t kMaxBytes = std::size_t{16} << 20;
    std::mutex mutex_;
    std::vector<std::string> free_;
};

struct StateRoute {
    std::string chat_id;
    std::string message_id;
    std::string type;
    StateField field = StateField::Content;
};

// The route of an "events" packet without acknowledgement id whose data is exactly
// {"chat_id": text, "message_id": text, "data": {"type": t, "data": {"content": text}}}, with t
// "chat:completion", "chat:message" or "replace", or {"output": array} with t "chat:completion"
// (members in any order). The content is only stepped over, not read. Anything else, routing
// texts with escapes or nesting deeper than the shared reader's limit included: none, and the
// packet goes the usual way.
std::optional<StateRoute> skim_state_event(std::string_view text);

// Wraps a frame that skim_state_event accepted, keeping room after it for the parser's padding.
StateFrame make_state_frame(std::string frame, StateRoute route);
// The same, shared; once the last holder lets go, its string goes back to `pool` (when given).
std::shared_ptr<const StateFrame> share_state_frame(std::string frame, StateRoute route,
                                                    const std::shared_ptr<FramePool>& pool);

// What a full-state event says, read whole.
struct StateEvent {
    std::string chat_id;
    std::string message_id;
    std::string type;
    std::string content;                            // StateField::Content
    std::optional<std::vector<json::Value>> output; // StateField::Output
};

// Reads a full-state frame, the content string taken out once. A frame that is not valid JSON
// (broken UTF-8 included) or does not have the skimmed shape is an error.
Result<StateEvent> decode_state_event(const StateFrame& frame);

}  // namespace corvane::socket
