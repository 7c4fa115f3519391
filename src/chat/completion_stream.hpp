#pragma once
// Reader of streamed completion answers: OpenAI-style chunks, delivered as
// server-sent events, newline-delimited JSON or one JSON document.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::chat {

using Json = nlohmann::json;

// One piece of a completion chunk, reported in a fixed order.
struct StreamDelta {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Reasoning {
        std::string text;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct Usage {
        Json usage;
        friend bool operator==(const Usage&, const Usage&) = default;
    };
    struct Error {
        std::string message;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct ToolCall {
        std::string arguments;
        std::optional<std::string> id;
        std::optional<std::string> name;
        uint64_t index = 0;  // position of the call among the reply's tool calls
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };

    std::variant<Text, Reasoning, Usage, Error, ToolCall> value;

    friend bool operator==(const StreamDelta&, const StreamDelta&) = default;
};

using DeltaSink = std::function<void(StreamDelta)>;

// Reports the deltas of one chunk, in order. A chunk that is not an object reports nothing.
void apply_completion_chunk(const Json& chunk, const DeltaSink& sink);

// Reads one element of a "tool_calls" list found at `position`; reports at most one delta.
void merge_tool_call_delta(size_t position, const Json& element, const DeltaSink& sink);

// The longest unfinished line a streamed answer may hold.
inline constexpr size_t MAX_STREAM_LINE_BYTES = size_t{1} << 20;

enum class StreamFormat {
    Lines,     // server-sent events or newline-delimited JSON
    Document,  // one JSON document
};

// Lines when the content type is readable header text naming "event-stream" or "ndjson".
StreamFormat stream_format(std::optional<std::string_view> content_type);

// True when CORVANE_DEBUG_STREAM is set (to anything).
bool debug_stream_enabled();
// Writes "\t[stream] {payload}\n" to the error stream in one piece.
void echo_stream_payload(std::string_view payload);

// Reads one completion answer incrementally as its body arrives. Only the
// unfinished line is buffered in line mode; a document is parsed at the end.
class CompletionStreamReader {
public:
    using Echo = std::function<void(std::string_view payload)>;

    explicit CompletionStreamReader(StreamFormat format, DeltaSink sink = {}, Echo echo = {});

    // Takes the next piece of the body. Returns false once the answer is
    // complete ("[DONE]") or has failed: the rest of the body need not be read.
    bool feed(std::string_view piece);
    // Set when the answer outgrew its limits (a line past MAX_STREAM_LINE_BYTES,
    // a document past the whole-answer limit); the request ends with it.
    const std::optional<Error>& failure() const { return failure_; }

    // The body has ended: reads a last line without a line feed, or parses the
    // whole document. Fails only for a document that does not read as JSON.
    Status finish();

    bool complete() const { return complete_; }
    // The answer text: every text delta so far, in order.
    const std::string& text() const { return text_; }

private:
    void handle_line(std::string_view bytes);
    void report(StreamDelta delta);
    bool fail(std::string text);

    StreamFormat format_;
    DeltaSink sink_;
    Echo echo_;
    std::string buffer_;
    size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    std::string text_;
    bool complete_ = false;
    std::optional<Error> failure_;
};

}  // namespace corvane::chat
