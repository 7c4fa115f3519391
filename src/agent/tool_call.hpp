#pragma once
// One tool call of a code-mode reply, as the agent reports it and a code
// session keeps it.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::agent {

// The order matters: the first three are the unfinished states.
enum class ToolCallStatus { Pending, WaitingApproval, Running, Done, Error, Denied, Interrupted };

struct ToolCall {
    std::string id;
    std::string name;
    // The arguments exactly as the model streamed them; never re-encoded.
    std::string arguments;
    std::optional<std::string> result;
    std::optional<std::string> diff;
    ToolCallStatus status = ToolCallStatus::Pending;
    // The undo record of a file change ({"path", "before"}), kept as it is.
    std::optional<nlohmann::json> undo;

    friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

}  // namespace corvane::agent
