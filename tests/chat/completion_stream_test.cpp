/*
 * Covers the parsing of completion answers without a network: single chunks turned into deltas,
 * the choice of format from the content type, and the reader that takes a body in pieces. The
 * reader is fed until it says it needs no more, then finish must be called, and only then is its
 * text complete. Several tests cut the same body at different places, because the result must not
 * depend on how the bytes arrive.
 */
#include "src/chat/completion_stream.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::chat {
namespace {

std::vector<StreamDelta> deltas_of(const char* chunk) {
    std::vector<StreamDelta> out;
    apply_completion_chunk(Json::parse(chunk), [&](StreamDelta d) { out.push_back(std::move(d)); });
    return out;
}

StreamDelta text(std::string t) { return {StreamDelta::Text{std::move(t)}}; }
StreamDelta reasoning(std::string t) { return {StreamDelta::Reasoning{std::move(t)}}; }
StreamDelta error(std::string t) { return {StreamDelta::Error{std::move(t)}}; }
StreamDelta tool(std::string args, std::optional<std::string> id, std::optional<std::string> name, uint64_t index) {
    return {StreamDelta::ToolCall{std::move(args), std::move(id), std::move(name), index}};
}

TEST(ApplyCompletionChunk, ReportsDeltasInFixedOrder) {
    // The deltas come in a fixed order whatever the order of the keys: errors, usage, reasoning,
    // text, tool calls. An empty reasoning_content gives way to reasoning, but an empty detail is
    // still reported as an error. The second tool call holds nothing to report; the third has no
    // index and takes its position, 2, and its object arguments become JSON text.
    auto deltas = deltas_of(R"({
      "choices":[{"delta":{"content":"Hi","reasoning_content":"","reasoning":"why",
        "tool_calls":[{"function":{"name":"f","arguments":"{"}},{"index":0},{"id":"x","function":{"arguments":{"a":1}}}]}}],
      "usage":{"total_tokens":3},
      "detail":"",
      "error":{"message":"bad"}})");
    std::vector<StreamDelta> expected{
        error("bad"), error(""), {StreamDelta::Usage{Json{{"total_tokens", 3}}}}, reasoning("why"), text("Hi"),
        tool("{", std::nullopt, "f", 0), tool("{\"a\":1}", "x", std::nullopt, 2)};
    EXPECT_EQ(deltas, expected);
}

TEST(ApplyCompletionChunk, ErrorForms) {
    EXPECT_EQ(deltas_of(R"({"error":"plain"})"), std::vector<StreamDelta>{error("plain")});
    EXPECT_EQ(deltas_of(R"({"error":{"code":5}})"), std::vector<StreamDelta>{error("{\"code\":5}")});
    // A null error is still reported, as the text "null", while a null usage is ignored.
    EXPECT_EQ(deltas_of(R"({"error":null,"usage":null})"), std::vector<StreamDelta>{error("null")});
}

TEST(ApplyCompletionChunk, ReasoningDetailsAndMessageShape) {
    // The text and summary parts are joined into a single reasoning delta.
    EXPECT_EQ(deltas_of(R"({"choices":[{"delta":{"reasoning_details":[{"text":"a"},{"summary":"b"}]}}]})"),
              std::vector<StreamDelta>{reasoning("ab")});
    EXPECT_EQ(deltas_of(R"({"message":{"content":"M"}})"), std::vector<StreamDelta>{text("M")});
    // The top-level message is used only when there is no choices key; an empty choices array
    // already rules it out.
    EXPECT_TRUE(deltas_of(R"({"choices":[],"message":{"content":"M"}})").empty());
    EXPECT_TRUE(deltas_of(R"([{"content":"x"}])").empty());
    EXPECT_TRUE(deltas_of(R"({"choices":[{"delta":"text"}]})").empty());
}

TEST(MergeToolCallDelta, IndexAndEmptyElements) {
    std::vector<StreamDelta> out;
    auto sink = [&](StreamDelta d) { out.push_back(std::move(d)); };
    // The first argument is the element's position, which serves as the index when the element has
    // none of its own. Elements whose id, name and arguments are all empty, and ones that are not
    // objects, send nothing.
    merge_tool_call_delta(2, Json::parse(R"({"function":{"arguments":"x"}})"), sink);
    merge_tool_call_delta(0, Json::parse(R"({"index":4,"function":{"arguments":""}})"), sink);
    merge_tool_call_delta(0, Json::parse(R"({"index":-1,"id":"","function":{"name":"","arguments":null}})"), sink);
    merge_tool_call_delta(1, Json::parse(R"("junk")"), sink);
    EXPECT_EQ(out, std::vector<StreamDelta>{tool("x", std::nullopt, std::nullopt, 2)});
}

TEST(StreamFormat, ChosenFromContentType) {
    EXPECT_EQ(stream_format("text/event-stream; charset=utf-8"), StreamFormat::Lines);
    EXPECT_EQ(stream_format("application/x-ndjson"), StreamFormat::Lines);
    // A tab is accepted in the header value, but the comparison is case-sensitive, and a byte
    // outside ASCII makes the value count as absent.
    EXPECT_EQ(stream_format("x\tevent-stream"), StreamFormat::Lines);
    EXPECT_EQ(stream_format("application/json"), StreamFormat::Document);
    EXPECT_EQ(stream_format("Text/Event-Stream"), StreamFormat::Document);
    EXPECT_EQ(stream_format(std::nullopt), StreamFormat::Document);
    EXPECT_EQ(stream_format("text/event-stream\x80"), StreamFormat::Document);
}

struct ReadResult {
    std::string text;
    // True when feed itself asked to stop, which happens on a [DONE] line that ends in a line
    // feed.
    bool complete_before_end = false;
    std::vector<std::string> echoed;
    bool ok = true;
};

// Feeds the body in pieces of `step` bytes (0: one piece), then ends it.
ReadResult read_body(StreamFormat format, std::string_view body, size_t step) {
    ReadResult result;
    CompletionStreamReader reader(format, {}, [&](std::string_view p) { result.echoed.emplace_back(p); });
    size_t pos = 0;
    bool more = true;
    // Stops as soon as feed returns false, so the rest of the body is never handed over.
    while (more && pos < body.size()) {
        size_t n = step == 0 ? body.size() : std::min(step, body.size() - pos);
        more = reader.feed(body.substr(pos, n));
        pos += n;
    }
    result.complete_before_end = !more;
    result.ok = reader.finish().ok();
    // Read after finish, because a last line without a line feed, or a whole document, is only
    // parsed there.
    result.text = reader.text();
    return result;
}

// Mixes the forms a line can take: with and without a space after "data:", a CRLF ending, a
// comment, other event fields, junk, and JSON without any prefix. The "!" after [DONE] shows
// whether reading really stopped.
const std::string kEventStream =
    "data: {\"choices\":[{\"delta\":{\"content\":\"He\"}}]}\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"llo\"}}]}\r\n"
    ": ping\n"
    "event: message\n"
    "id: 7\n"
    "\n"
    "data: not json\n"
    "{\"choices\":[{\"delta\":{\"content\":\" w\\u00f6rld\"}}]}\n"
    "data: [DONE]\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\n";

TEST(CompletionStreamReader, EventStreamSplitAtEveryByteBoundary) {
    for (size_t step : {0, 1, 2, 3, 7, 64}) {
        ReadResult r = read_body(StreamFormat::Lines, kEventStream, step);
        EXPECT_EQ(r.text, "Hello w\u00f6rld") << step;
        EXPECT_TRUE(r.complete_before_end) << step;
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.echoed.back(), "[DONE]");
        // The six are He, llo, the id line, the junk, the line with the umlaut and [DONE].
        EXPECT_EQ(r.echoed.size(), 6u) << "id, junk and [DONE] lines are echoed; comments and events are not";
    }
}

// Every split of a body into two pieces gives the same answer, in each form.
TEST(CompletionStreamReader, EveryTwoPieceSplitGivesTheSameAnswer) {
    struct Form {
        StreamFormat format;
        std::string body;
        std::string expected;
    };
    const Form forms[] = {
        {StreamFormat::Lines, kEventStream, "Hello w\u00f6rld"},
        {StreamFormat::Lines,
         "{\"choices\":[{\"delta\":{\"content\":\"\u00e9t\u00e9\"}}]}\r\n\n{\"message\":{\"content\":\" ok\"}}",
         "\u00e9t\u00e9 ok"},
        {StreamFormat::Document, R"({"choices":[{"message":{"content":"whole \u00e9"}}]})", "whole \u00e9"},
    };
    for (const Form& form : forms) {
        for (size_t cut = 0; cut <= form.body.size(); ++cut) {
            CompletionStreamReader reader(form.format);
            std::string_view body = form.body;
            // The second part is fed only if the first did not already finish the answer, as it
            // does when the cut lies behind the [DONE] line.
            if (reader.feed(body.substr(0, cut))) reader.feed(body.substr(cut));
            ASSERT_TRUE(reader.finish().ok());
            EXPECT_EQ(reader.text(), form.expected) << cut;
        }
    }
}

TEST(CompletionStreamReader, LastLineWithoutLineFeedIsRead) {
    std::string body = "{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}";
    for (size_t step : {0, 1, 5}) {
        ReadResult r = read_body(StreamFormat::Lines, body, step);
        EXPECT_EQ(r.text, "ab");
        EXPECT_FALSE(r.complete_before_end);
    }
    // Here the mark has no line feed after it and is handled by finish.
    EXPECT_EQ(read_body(StreamFormat::Lines, "data: [DONE]", 1).echoed, std::vector<std::string>{"[DONE]"});
}

TEST(CompletionStreamReader, InvalidUtf8IsReplacedNotFatal) {
    // The stray byte becomes U+FFFD and the rest of the line is still parsed.
    std::string body = "{\"choices\":[{\"delta\":{\"content\":\"a\xff\"}}]}\n";
    ReadResult r = read_body(StreamFormat::Lines, body, 1);
    EXPECT_EQ(r.text, "a\uFFFD");
}

TEST(CompletionStreamReader, WholeDocument) {
    std::string doc = R"({"choices":[{"message":{"content":"Hi","tool_calls":[{"function":{"name":"f"}}]}}]})";
    std::vector<StreamDelta> seen;
    for (size_t step : {0, 1, 4}) {
        seen.clear();
        CompletionStreamReader reader(StreamFormat::Document, [&](StreamDelta d) { seen.push_back(std::move(d)); });
        // A step of 0 feeds everything at once. On the last round substr shortens the piece to
        // what is left.
        for (size_t pos = 0; pos < doc.size(); pos += step ? step : doc.size()) reader.feed(std::string_view(doc).substr(pos, step ? step : doc.size()));
        ASSERT_TRUE(reader.finish().ok());
        EXPECT_EQ(reader.text(), "Hi");
    }
    // The vector is cleared for each step, so this looks at the last round. A tool call that has
    // only a name is reported with empty arguments.
    EXPECT_EQ(seen, (std::vector<StreamDelta>{text("Hi"), tool("", std::nullopt, "f", 0)}));
    EXPECT_EQ(read_body(StreamFormat::Document, R"({"message":{"content":"M"}})", 3).text, "M");
    EXPECT_EQ(read_body(StreamFormat::Document, R"({"error":{"message":"x"}})", 0).text, "");
    // Text after the value, an empty body and a repeated key each make finish fail, whereas the
    // error object above is a valid document that merely has no text.
    EXPECT_FALSE(read_body(StreamFormat::Document, "{\"a\":1} trailing", 0).ok);
    EXPECT_FALSE(read_body(StreamFormat::Document, "", 0).ok);
    EXPECT_FALSE(read_body(StreamFormat::Document, R"({"a":1,"a":2})", 0).ok);
}

TEST(CompletionStreamReader, NdjsonOfDeeplyNestedOrHugeLinesIsSkipped) {
    // This line stays well below the 1 MiB limit for a line, so it is the nesting that is tested.
    // It is skipped like other junk and the next line is still read.
    std::string deep(100000, '[');
    std::string body = deep + "\n{\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n";
    EXPECT_EQ(read_body(StreamFormat::Lines, body, 4096).text, "ok");
}

}  // namespace
}  // namespace corvane::chat
