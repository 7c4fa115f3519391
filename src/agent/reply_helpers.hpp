#pragma once
// Small decisions of the agent loop: tool-call ids, reading a value out of
// arguments that are still streaming, tool calls written into the reply
// text, recognising a full context and failures worth retrying, and the
// sizes the loop budgets with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/agent/tool_call.hpp"
#include "src/core/error.hpp"

namespace corvane::agent {

// Contexts the loop puts on failures of the HTTP client itself; a chain that
// holds one of them is worth another attempt.
inline constexpr std::string_view NETWORK_ERROR_CONTEXT = "network error";
inline constexpr std::string_view STREAM_INTERRUPTED_CONTEXT = "stream interrupted";
inline constexpr std::string_view UNREADABLE_ANSWER_CONTEXT = "the answer could not be decoded";

// "call_" and 12 random lower-case hexadecimal digits.
std::string new_call_id();

// The key's string value once its closing quote has arrived; only the first
// place the quoted key appears is looked at. "\n" and "\t" read as a blank,
// any other escaped character as itself.
std::optional<std::string> partial_json_field(std::string_view text, std::string_view key);

struct TextToolCalls {
    std::string text;  // the reply without its blocks, trailing white space removed
    std::vector<ToolCall> calls;
};
// Cuts every "<tool_call>{json}</tool_call>" block out of a reply; blocks whose
// JSON is an object with a string "name" become pending calls.
TextToolCalls parse_text_tool_calls(std::string_view text);

// True when the text says the model's context window was exceeded.
bool is_context_overflow(std::string_view text);

// True for a failure of the HTTP client itself anywhere in the chain, and for
// refusals with the statuses 502, 503, 504 and 520 to 524.
bool is_transient_error(const Error& error);

// total_tokens, else prompt_tokens plus completion_tokens; only non-negative integers count.
std::optional<std::uint64_t> usage_tokens(const nlohmann::json& usage);

// The summed length of every message written as compact JSON.
std::uint64_t history_chars(const std::vector<nlohmann::json>& messages);

// {"id", "type": "function", "function": {"name", "arguments"}} per call; the
// arguments stay the text the model sent.
std::vector<nlohmann::json> tool_calls_json(const std::vector<ToolCall>& calls);

// The request headers that tie a request to the live connection; none without
// a known connection id.
std::vector<std::pair<std::string, std::string>> queue_headers(const std::optional<std::string>& live_session_id,
                                                               std::string_view queue_tag, bool continued);

}  // namespace corvane::agent
