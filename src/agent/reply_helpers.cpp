/*
 * Stateless helpers around a model's reply. Some recover tool calls from text or peek into
 * arguments that are still streaming; others sort errors into overflowing and transient ones, read
 * token usage, and build the JSON and headers for a request. Input that doesn't fit gives an empty
 * result, not an error.
 */
#include "src/agent/reply_helpers.hpp"

#include <algorithm>
#include <array>

#include "src/api/client.hpp"
#include "src/core/json.hpp"
#include "src/core/text.hpp"
#include "src/core/uuid.hpp"

namespace corvane::agent {

namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Takes the first 12 hex digits of a UUID and skips the dash after the eighth: 1b9d6bcd-bbfd-...
// becomes call_1b9d6bcdbbfd.
std::string new_call_id() {
    std::string hex;
    for (char c : new_uuid_v4()) {
        if (c != '-') hex += c;
        if (hex.size() == 12) break;
    }
    return "call_" + hex;
}

// Scans by hand because the object is usually cut off, which a JSON parser would reject. A value
// counts only once its closing quote is there: {"path": "src/a gives nothing yet, {"path": "src/a"
// gives src/a.
std::optional<std::string> partial_json_field(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = text.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + quoted.size();
    while (i < text.size() && is_json_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    ++i;
    while (i < text.size() && is_json_blank(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    ++i;
    std::string value;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') return value;
        if (c == '\\') {
            // The character after the backslash hasn't arrived yet.
            if (i + 1 >= text.size()) return std::nullopt;
            char escaped = text[i + 1];
            // Escaped newlines and tabs become spaces, which keeps the value on one line; an
            // escaped quote or backslash stands for itself.
            value += (escaped == 'n' || escaped == 't') ? ' ' : escaped;
            i += 2;
            continue;
        }
        value += c;
        ++i;
    }
    return std::nullopt;
}

// Moves rest forward past one block at a time, gathering the text between blocks in kept and the
// calls in out.calls.
TextToolCalls parse_text_tool_calls(std::string_view text) {
    constexpr std::string_view open = "<tool_call>";
    constexpr std::string_view close = "</tool_call>";
    TextToolCalls out;
    std::string kept;
    std::string_view rest = text;
    for (;;) {
        size_t start = rest.find(open);
        if (start == std::string_view::npos) break;
        kept.append(rest.substr(0, start));
        rest.remove_prefix(start + open.size());
        size_t end = rest.find(close);
        // A block without its closing tag runs to the end of the text; rest is then empty and the
        // next round ends the loop.
        std::string_view block = end == std::string_view::npos ? rest : rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + close.size());

        // Models write these by hand: fences or words around the object, or quotes of the wrong kind.
        auto parsed = api::extract_json_object(block);
        // A block that yields no call is skipped, but its text has already been cut from the
        // reply.
        if (!parsed || !parsed->is_object()) continue;
        auto name = parsed->find("name");
        if (name == parsed->end() || !name->is_string()) continue;
        ToolCall call;
        call.id = new_call_id();
        call.name = name->get<std::string>();
        auto args = parsed->find("arguments");
        // "parameters" is looked at only when "arguments" is absent.
        if (args == parsed->end()) args = parsed->find("parameters");
        if (args == parsed->end()) {
            call.arguments = "{}";
        } else if (args->is_string()) {
            // A string is taken as already written JSON; writing it out again would quote it a
            // second time.
            call.arguments = args->get<std::string>();
        } else {
            call.arguments = json::write_compact(*args);
        }
        out.calls.push_back(std::move(call));
    }
    kept.append(rest);
    out.text = std::string(core::trim_end(kept));
    return out;
}

bool is_context_overflow(std::string_view text) {
    static constexpr std::array<std::string_view, 6> phrases = {
        "exceeds the available context", "context length", "context_length_exceeded",
        "maximum context",               "context window", "too many tokens"};
    // The phrases are lower case, so the text has to be as well.
    const std::string lower = core::to_lower_full(text);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

bool is_transient_error(const Error& error) {
    // The context may sit at any depth of the chain, but a link must equal it exactly.
    for (const std::string& link : error.chain()) {
        if (link == NETWORK_ERROR_CONTEXT || link == STREAM_INTERRUPTED_CONTEXT || link == UNREADABLE_ANSWER_CONTEXT)
            return true;
    }
    // The trailing space makes the code a whole number, so a text starting with "5021" doesn't
    // match.
    static constexpr std::array<std::string_view, 8> statuses = {"502 ", "503 ", "504 ", "520 ",
                                                                 "521 ", "522 ", "523 ", "524 "};
    const std::string whole = error.to_string();
    return std::any_of(statuses.begin(), statuses.end(), [&](std::string_view s) { return whole.starts_with(s); });
}

std::optional<std::uint64_t> usage_tokens(const nlohmann::json& usage) {
    if (!usage.is_object()) return std::nullopt;
    auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        auto it = usage.find(key);
        if (it == usage.end()) return std::nullopt;
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        // Numbers set from signed C++ integers are stored as signed, so they are accepted here
        // when not negative.
        if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
        return std::nullopt;
    };
    if (auto total = count("total_tokens")) return total;
    // Without a total, a prompt of 1200 and a completion of 300 give 1500. A missing completion
    // counts as 0, while a missing prompt gives nothing.
    if (auto prompt = count("prompt_tokens")) return *prompt + count("completion_tokens").value_or(0);
    return std::nullopt;
}

std::uint64_t history_chars(const std::vector<nlohmann::json>& messages) {
    std::uint64_t sum = 0;
    // Adds up the length of the compact JSON, so keys, quotes and brackets count too.
    for (const auto& m : messages) sum += json::write_compact(m).size();
    return sum;
}

std::vector<nlohmann::json> tool_calls_json(const std::vector<ToolCall>& calls) {
    std::vector<nlohmann::json> out;
    out.reserve(calls.size());
    for (const auto& call : calls) {
        // The nested braces become JSON objects because each inner pair starts with a string;
        // arguments stays a string holding JSON, not an object.
        out.push_back({{"id", call.id},
                       {"type", "function"},
                       {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> queue_headers(const std::optional<std::string>& live_session_id,
                                                               std::string_view queue_tag, bool continued) {
    // An empty id is treated like none, and then the tag and the continue flag are left out too.
    if (!live_session_id || live_session_id->empty()) return {};
    return {{"X-Model-Queue-Session", *live_session_id},
            {"X-Model-Queue-Tag", std::string(queue_tag)},
            {"X-Model-Queue-Continue", continued ? "1" : "0"}};
}

}  // namespace corvane::agent
