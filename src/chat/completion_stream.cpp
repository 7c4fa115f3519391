/*
 * Turns the bytes of a completion answer into deltas for a sink and collects the answer text on
 * the way. `feed` cuts an event stream or line-delimited JSON into lines and handles each at once,
 * while a single document is only buffered until `finish` parses it. Both ways lead through
 * `apply_completion_chunk`, whose deltas pass `report` before they reach the caller's sink. `feed`
 * is called until it returns false or the body ends; in the latter case `finish` must follow, or a
 * last line or a whole document would be lost.
 */
#include "src/chat/completion_stream.hpp"

#include "src/core/http.hpp"

#include <cstdio>
#include <cstdlib>

#include "src/chat/content.hpp"
#include "src/chat/output_items.hpp"
#include "src/chat/text.hpp"
#include "src/core/json.hpp"

namespace corvane::chat {

namespace {

// Only the first choice is read; further ones are ignored. An empty list gives null, like a
// missing one.
const Json* first_choice_field(const Json& chunk, std::string_view key) {
    const Json* choices = find_key(chunk, "choices");
    if (!choices) return nullptr;
    const Json* first = nullptr;
    if (choices->is_array()) {
        if (!choices->empty()) first = &(*choices)[0];
    } else {
        first = find_key(*choices, "0");  // what a JSON pointer "/choices/0" finds in an object
    }
    return first ? find_key(*first, key) : nullptr;
}

// The pointer leads into `object` and is valid only as long as that lives.
const std::string* non_empty_string(const Json& object, std::string_view key) {
    const std::string* s = find_string(object, key);
    return s && !s->empty() ? s : nullptr;
}

// Takes the first non-empty text among the three reasoning keys, so the same thought sent under
// two names is reported once. The details list is read only when none of them has text. Reasoning
// goes out before content, and content before tool calls.
void report_delta_object(const Json& delta, const DeltaSink& sink) {
    const std::string* reasoning = nullptr;
    for (std::string_view key : {"reasoning_content", "reasoning", "thinking"}) {
        if ((reasoning = non_empty_string(delta, key))) break;
    }
    if (reasoning) {
        sink(StreamDelta{StreamDelta::Reasoning{*reasoning}});
    } else if (const Json* details = find_key(delta, "reasoning_details"); details && details->is_array()) {
        std::string text;
        reasoning_details_text(*details, text);
        if (!text.empty()) sink(StreamDelta{StreamDelta::Reasoning{std::move(text)}});
    }
    if (const std::string* content = non_empty_string(delta, "content")) sink(StreamDelta{StreamDelta::Text{*content}});
    if (const Json* calls = find_key(delta, "tool_calls"); calls && calls->is_array()) {
        for (size_t i = 0; i < calls->size(); ++i) merge_tool_call_delta(i, (*calls)[i], sink);
    }
}

// Accepts tabs and printable ASCII; one other byte makes `stream_format` treat the content type as
// absent.
bool is_header_text(std::string_view value) {
    for (char c : value) {
        auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 0x20 && b < 0x7F))) return false;
    }
    return true;
}

}  // namespace

// One chunk can give several deltas, and an error does not stop the rest of it from being read.
void apply_completion_chunk(const Json& chunk, const DeltaSink& sink) {
    if (!chunk.is_object() || !sink) return;
    if (const Json* error = find_key(chunk, "error")) {
        const std::string* message = find_string(*error, "message");
        std::string text = message ? *message : error->is_string() ? error->get<std::string>() : compact_json(*error);
        sink(StreamDelta{StreamDelta::Error{std::move(text)}});
    }
    if (const std::string* detail = find_string(chunk, "detail")) sink(StreamDelta{StreamDelta::Error{*detail}});
    if (const Json* usage = find_key(chunk, "usage"); usage && !usage->is_null()) {
        sink(StreamDelta{StreamDelta::Usage{*usage}});
    }
    if (const Json* delta = first_choice_field(chunk, "delta"); delta && delta->is_object()) {
        report_delta_object(*delta, sink);
    }
    // A top-level message counts only without "choices"; with them, `finish` looks for the message
    // inside the first choice.
    if (!chunk.contains("choices")) {
        if (const Json* message = find_key(chunk, "message")) {
            if (const std::string* content = non_empty_string(*message, "content")) {
                sink(StreamDelta{StreamDelta::Text{*content}});
            }
        }
    }
}

// Sends one fragment and joins nothing: the receiver has to put fragments together by `index`.
// Without an unsigned index the place in the list stands in, so the third element gets 2.
void merge_tool_call_delta(size_t position, const Json& element, const DeltaSink& sink) {
    if (!sink) return;
    StreamDelta::ToolCall call;
    const Json* index = find_key(element, "index");
    call.index = index && index->is_number_unsigned() ? index->get<uint64_t>() : position;
    if (const std::string* id = non_empty_string(element, "id")) call.id = *id;
    const Json* function = find_key(element, "function");
    if (function) {
        if (const std::string* name = non_empty_string(*function, "name")) call.name = *name;
        if (const Json* arguments = find_key(*function, "arguments"); arguments && !arguments->is_null()) {
            // Arguments sent as JSON instead of text are written out compactly, so the receiver
            // gets text in both cases.
            call.arguments = arguments->is_string() ? arguments->get<std::string>() : compact_json(*arguments);
        }
    }
    // A fragment with nothing but an index is not reported.
    if (call.id || call.name || !call.arguments.empty()) sink(StreamDelta{std::move(call)});
}

// Looks for a part of the value, so parameters do no harm: "text/event-stream; charset=utf-8"
// gives `Lines`. The match is case-sensitive, and a missing type means a document.
StreamFormat stream_format(std::optional<std::string_view> content_type) {
    if (!content_type || !is_header_text(*content_type)) return StreamFormat::Document;
    if (content_type->find("event-stream") != std::string_view::npos ||
        content_type->find("ndjson") != std::string_view::npos)
        return StreamFormat::Lines;
    return StreamFormat::Document;
}

bool debug_stream_enabled() { return std::getenv("CORVANE_DEBUG_STREAM") != nullptr; }

void echo_stream_payload(std::string_view payload) {
    std::string line = "\t[stream] ";
    line += payload;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

CompletionStreamReader::CompletionStreamReader(StreamFormat format, DeltaSink sink, Echo echo)
    : format_(format), sink_(std::move(sink)), echo_(std::move(echo)) {}

// The text is collected before the delta is moved into the sink, and also when there is no sink.
void CompletionStreamReader::report(StreamDelta delta) {
    if (const auto* text = std::get_if<StreamDelta::Text>(&delta.value)) text_ += text->text;
    if (sink_) sink_(std::move(delta));
}

bool CompletionStreamReader::feed(std::string_view piece) {
    if (complete_ || failure_) return false;
    if (format_ == StreamFormat::Document) {
        // Written as a subtraction so the sum cannot overflow; the buffer never exceeds the limit,
        // because this check runs before each append.
        if (piece.size() > http::MAX_ANSWER_BYTES - buffer_.size()) {
            return fail("the answer is larger than " + std::to_string(http::MAX_ANSWER_BYTES >> 20) + " MiB");
        }
        buffer_.append(piece);
        return true;
    }
    buffer_.append(piece);
    size_t line_start = 0;
    size_t newline;
    // `scanned_` marks where the search goes on, so a long line arriving in many pieces is not
    // searched from its start each time. After "data: a\nda" one line is handled, "da" stays and
    // `scanned_` is 2; the piece "ta: b\n" then completes the second line.
    while (!complete_ && (newline = buffer_.find('\n', scanned_)) != std::string::npos) {
        handle_line(std::string_view(buffer_).substr(line_start, newline + 1 - line_start));
        line_start = newline + 1;
        scanned_ = line_start;
    }
    if (complete_) {
        // Whatever follows "[DONE]" in the same piece is thrown away.
        buffer_.clear();
        scanned_ = 0;
        return false;
    }
    // Handled lines are removed together after the loop, because the views passed to `handle_line`
    // point into this buffer.
    buffer_.erase(0, line_start);
    scanned_ = buffer_.size();
    // Measures only the unfinished rest, which would otherwise grow without end if no line feed
    // came.
    if (buffer_.size() > MAX_STREAM_LINE_BYTES) {
        return fail("a line of the answer is longer than " + std::to_string(MAX_STREAM_LINE_BYTES >> 20) + " MiB");
    }
    return true;
}

// The stored failure makes later `feed` calls return false and `finish` return the error. The
// false result lets `feed` pass it straight on.
bool CompletionStreamReader::fail(std::string text) {
    failure_ = Error(std::move(text));
    buffer_.clear();
    buffer_.shrink_to_fit();
    scanned_ = 0;
    return false;
}

void CompletionStreamReader::handle_line(std::string_view bytes) {
    // Declared outside the block because `bytes` and the views cut from it may point into it.
    // Decoding waits for a whole line, so a character split between two pieces is complete again.
    std::string decoded;
    if (!core::is_valid_utf8(bytes)) {
        decoded = utf8_lossy(bytes);
        bytes = decoded;
    }
    std::string_view line = trim(bytes);
    std::string_view payload = line;
    // The prefix is optional, so a bare JSON line is read the same way as one after "data:".
    if (line.starts_with("data:")) payload = trim(line.substr(5));
    if (payload.empty() || payload.starts_with(":") || line.starts_with("event:")) return;
    if (echo_) echo_(payload);
    if (payload == "[DONE]") {
        complete_ = true;
        return;
    }
    auto chunk = parse_json(payload);
    // A line that is not JSON is skipped and does not end the stream.
    if (!chunk) return;
    // Goes through `report` even without a caller's sink, since an empty sink would make
    // `apply_completion_chunk` return at once and no text would be collected.
    apply_completion_chunk(*chunk, [this](StreamDelta delta) { report(std::move(delta)); });
}

Status CompletionStreamReader::finish() {
    if (failure_) return *failure_;
    if (complete_) return {};
    if (format_ == StreamFormat::Lines) {
        // A last line without a line feed still counts.
        if (!buffer_.empty()) handle_line(buffer_);
        buffer_.clear();
        scanned_ = 0;
        // A stream that ends without "[DONE]" is accepted as finished.
        complete_ = true;
        return {};
    }
    complete_ = true;
    auto document = json::parse(buffer_);
    buffer_.clear();
    // Unlike a bad line in a stream, a document that does not parse fails the whole answer.
    if (!document) return std::move(document).error();
    DeltaSink to_reader = [this](StreamDelta delta) { report(std::move(delta)); };
    apply_completion_chunk(*document, to_reader);
    // A whole answer carries "message" where a stream has "delta", and `apply_completion_chunk`
    // does not read it inside a choice.
    if (const Json* message = first_choice_field(*document, "message")) {
        if (const std::string* content = non_empty_string(*message, "content")) report(StreamDelta{StreamDelta::Text{*content}});
        if (const Json* calls = find_key(*message, "tool_calls"); calls && calls->is_array()) {
            for (size_t i = 0; i < calls->size(); ++i) merge_tool_call_delta(i, (*calls)[i], to_reader);
        }
    }
    return {};
}

}  // namespace corvane::chat
