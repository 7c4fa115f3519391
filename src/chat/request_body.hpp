#pragma once
// The JSON body of a completion request: the conversation for one model with
// the generation settings, then the ids that tie it to the message tree.

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "src/chat/chat_state.hpp"
#include "src/core/json.hpp"

namespace corvane::chat {

// What the App contributes to a request besides the chat itself.
struct RequestInputs {
    const json::Value* user_settings = nullptr;  // the user's settings document; read at /ui/...
    std::optional<std::string> reasoning_effort;  // the settings' effort level; none sends nothing
    bool auto_title = true;                       // the settings' title and follow-up switches
    bool follow_ups = true;
    bool web_search = false;                     // the composer's switches
    bool image_generation = false;
    bool code_interpreter = false;
    std::set<std::string> tool_ids;              // the composer's chosen tools
    std::string user_name;                       // empty while signed out
    std::optional<std::string> session_id;       // the live connection's session id
    std::optional<std::time_t> now;              // the time for the template variables; the clock when absent
};

// The body for one model with the conversation from the root down to `last_id`.
json::Value build_chat_request(const ChatState& chat, std::string_view model, std::string_view last_id,
                               const RequestInputs& inputs);

// Adds the ids of the user message and the reply, and the server's background
// tasks, to a body built by build_chat_request.
void add_request_metadata(json::Value& body, const ChatState& chat, std::string_view user_message_id,
                          std::string_view reply_id, bool with_title_and_tags, bool with_assistant_message_id,
                          const RequestInputs& inputs);

// The value sent for an effort level: "max" goes out as "xhigh".
std::string reasoning_effort_value(std::string_view effort);

// The eight template variables, read from one local-time reading of `now`.
json::Value template_variables(std::string_view user_name, std::time_t now);

}  // namespace corvane::chat
