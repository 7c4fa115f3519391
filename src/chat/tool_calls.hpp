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

}  // namespace corvane::chat
