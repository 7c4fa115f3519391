#pragma once
// What a running code-mode agent reports to the App, one event at a time, and
// the answer the App gives to an approval request.

#include "src/agent/tool_call.hpp"
#include "src/core/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::agent {

// Sent once over an approval request's one-shot channel; a dropped sender
// counts as Deny.
enum class ApprovalAnswer : uint8_t { Allow = 0, AllowAll = 1, Deny = 2 };

struct AgentEvent {
    struct AssistantStarted {};
    struct TextDelta {
        std::string text;
    };
    struct ReasoningDelta {
        std::string text;
    };
    // The reply's new whole text after text-form tool calls were cut out.
    struct TextReplaced {
        std::string text;
    };
    struct Usage {
        nlohmann::json usage;
    };
    // The reply's final tool calls; empty when it has none or the turn failed.
    struct ReplyDone {
        std::vector<ToolCall> tool_calls;
    };
    struct ApprovalNeeded {
        std::string call_id;
        std::optional<std::string> diff;
        rt::OneShotSender<ApprovalAnswer> answer;
    };
    // A tool call whose arguments are still streaming in.
    struct ToolPreparing {
        std::string name;
        std::optional<std::string> detail;  // "path", "command" or "pattern" once readable
        size_t arguments_length = 0;        // bytes so far
    };
    struct ToolStarted {
        std::string call_id;
    };
    struct ToolFinished {
        std::string call_id;
        ToolCallStatus status;
        std::optional<std::string> result;
        std::optional<std::string> diff;
        std::optional<nlohmann::json> undo;  // the undo record, as ToolCall keeps it
    };
    struct Error {
        std::string text;
    };
    struct Reconnecting {
        uint64_t delay_secs = 0;
        uint32_t attempt = 0;
        uint32_t limit = 0;
    };
    struct ContextFull {};
    // Always the last event of a run.
    struct Finished {};
    // The output so far of a command that still runs, whole each time and cut
    // as its result will be; sent now and then between its start and its end.
    struct CommandOutput {
        std::string call_id;
        std::string text;
    };

    // The order is the variants' identity.
    using Kind = std::variant<AssistantStarted, TextDelta, ReasoningDelta, TextReplaced, Usage, ReplyDone,
                              ApprovalNeeded, ToolPreparing, ToolStarted, ToolFinished, Error, Reconnecting,
                              ContextFull, Finished, CommandOutput>;
    Kind kind;

    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    AgentEvent(T&& v) : kind(std::forward<T>(v)) {}

    template <class T>
    bool is() const { return std::holds_alternative<T>(kind); }
    template <class T>
    T* get() { return std::get_if<T>(&kind); }
    template <class T>
    const T* get() const { return std::get_if<T>(&kind); }
};

}  // namespace corvane::agent
