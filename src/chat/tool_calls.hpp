#pragma once
// Tool calls in a reply's output that wait for the user before the server goes on.

#include <optional>
#include <string>
#include <vector>

#include "src/api/message.hpp"
#include "src/core/json.hpp"

namespace corvane::chat {

struct ToolCallView {
    std::string call_id;
    std::string name;       // "tool" when the item names none
    json::Value arguments;  // parsed from text; null when missing or unreadable
};

// The first "function_call" item that waits for approval ("requires_approval" or "pending") and
// has no "function_call_output" yet.
std::optional<ToolCallView> pending_tool_calls(const std::vector<json::Value>& items);

// A reply that the server is still working on: not done, not a user message, and not parked on a
// tool call that waits for the user.
bool is_unfinished_reply(const api::Message& message);

// The ids of a chat's replies the server is still working on, in the map's own order.
template <class MessageMap>
std::vector<std::string> collect_running_message_ids(const MessageMap& messages) {
    std::vector<std::string> ids;
    for (const auto& [id, message] : messages) {
        if (is_unfinished_reply(message)) ids.push_back(id);
    }
    return ids;
}

}  // namespace corvane::chat
