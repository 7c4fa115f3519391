#pragma once
// The records of a code session (the conversation with the coding agent
// about one project folder) and their JSON form inside a session file.
// Written keys come in a fixed order; reading is strict about types and
// lenient about missing optional keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/agent/tool_call.hpp"
#include "src/core/error.hpp"

namespace corvane::app::code_mode {

using agent::ToolCall;
using agent::ToolCallStatus;

std::string_view tool_call_status_name(ToolCallStatus status);
std::optional<ToolCallStatus> parse_tool_call_status(std::string_view name);
bool is_unfinished(ToolCallStatus status);

struct Item {
    struct User {
        std::string text;
        std::int64_t ts = 0;
        friend bool operator==(const User&, const User&) = default;
    };
    struct Assistant {
        std::string text;
        std::string reasoning;
        std::optional<std::uint64_t> reasoning_secs;
        std::vector<ToolCall> tool_calls;
        std::string model;
        std::int64_t ts = 0;
        std::optional<std::string> error;
        bool done = false;
        std::optional<nlohmann::json> usage;
        friend bool operator==(const Assistant&, const Assistant&) = default;
    };

    std::variant<User, Assistant> kind;

    friend bool operator==(const Item&, const Item&) = default;
};

struct Session {
    std::string id;
    std::string title;
    std::filesystem::path folder;
    std::string model;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::vector<Item> items;

    friend bool operator==(const Session&, const Session&) = default;
};

// The result a call left unfinished gets when none was recorded.
inline constexpr std::string_view INTERRUPTED_RESULT = "Interrupted by the user before it finished.";

// The clock of code sessions: now, in Unix seconds.
std::int64_t unix_now();

// Marks every reply done and turns every unfinished call into an
// interrupted one (with INTERRUPTED_RESULT when it has no result).
void repair_unfinished(Session& session);

// JSON forms, keys in written order.
nlohmann::ordered_json tool_call_to_json(const ToolCall& call);
nlohmann::ordered_json item_to_json(const Item& item);
// Fails when the folder is not valid UTF-8.
Result<nlohmann::ordered_json> session_to_json(const Session& session);

Result<ToolCall> tool_call_from_json(const nlohmann::json& value);
Result<Item> item_from_json(const nlohmann::json& value);
Result<Session> session_from_json(const nlohmann::json& value);

}  // namespace corvane::app::code_mode
