/*
 * Tests the small steps between a model's streamed answer and the agent: making call ids, reading
 * a field from unfinished JSON, finding calls written as text, judging errors, counting tokens and
 * building queue headers. The fixture at the end feeds deltas one at a time into on_stream_delta,
 * which gathers fragments, errors and the usage mark in a ReplyState and reports events through a
 * callback. finish_tool_calls then turns the fragments into calls.
 */
#include "src/agent/reply_helpers.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "src/agent/run.hpp"
#include "tests/api/support/server_fixture.hpp"

namespace corvane::agent {
namespace {

using nlohmann::json;

TEST(NewCallId, IsCallAndTwelveRandomHexDigits) {
    const std::string a = new_call_id();
    const std::string b = new_call_id();
    EXPECT_TRUE(std::regex_match(a, std::regex("call_[0-9a-f]{12}"))) << a;
    // Twelve hex digits give 2^48 values, so two equal ids in a row would point to a generator
    // that repeats itself.
    EXPECT_NE(a, b);
}

TEST(PartialJsonField, ReturnsOnlyCompleteValues) {
    struct Case {
        std::string text, key;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"({"path": "src/ma)", "path", std::nullopt},
        {R"({"path": "src/main.rs")", "path", "src/main.rs"},
        {R"({"path" :  "a\tb"})", "path", "a b"},
        {R"({"path": "a\nb\"c\\d"})", "path", "a b\"c\\d"},
        {R"({"path": "\u0041"})", "path", "u0041"},
        {R"({"path": "abc\)", "path", std::nullopt},
        {R"({"path": ")", "path", std::nullopt},
        {R"({"path": 5})", "path", std::nullopt},
        {R"({"command": "echo \"path", "path": "real"})", "path", std::nullopt},
        {R"({"other": "v"})", "path", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(partial_json_field(c.text, c.key), c.want) << c.text;
}

TEST(ParseTextToolCalls, CutsBlocksOutAndKeepsCallsInOrder) {
    auto one = parse_text_tool_calls(
        "Sure.\n<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"a\"}}</tool_call>");
    EXPECT_EQ(one.text, "Sure.");
    ASSERT_EQ(one.calls.size(), 1u);
    EXPECT_EQ(one.calls[0].name, "read_file");
    EXPECT_EQ(one.calls[0].arguments, "{\"path\":\"a\"}");
    EXPECT_EQ(one.calls[0].status, ToolCallStatus::Pending);
    EXPECT_TRUE(one.calls[0].id.starts_with("call_"));

    // Five blocks give three calls: broken JSON and a name that is no string are cut from the text
    // but yield none. The space left at the start is kept and the space at the end is trimmed.
    auto mixed = parse_text_tool_calls(
        "  A <tool_call>{\"name\":\"x\",\"parameters\":{\"q\":1}}</tool_call> B "
        "<tool_call>{\"name\":\"y\"}</tool_call><tool_call>{broken</tool_call>"
        "<tool_call>{\"name\": 3}</tool_call><tool_call>{\"name\":\"z\",\"arguments\":\"raw text\"}");
    EXPECT_EQ(mixed.text, "  A  B");
    ASSERT_EQ(mixed.calls.size(), 3u);
    // "parameters" serves in place of "arguments", and a block with neither gets an empty object.
    EXPECT_EQ(mixed.calls[0].arguments, "{\"q\":1}");
    EXPECT_EQ(mixed.calls[1].arguments, "{}");
    EXPECT_EQ(mixed.calls[2].name, "z");
    EXPECT_EQ(mixed.calls[2].arguments, "raw text") << "an unclosed block takes the rest of the text";

    EXPECT_TRUE(parse_text_tool_calls("no calls here").calls.empty());

    // Blocks written by hand: a fence around the object, or single and curly quotes.
    struct Loose {
        const char* text;
        const char* name;
        const char* arguments;
    };
    for (const Loose& c : {Loose{"<tool_call>```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"a\"}}\n```</tool_call>",
                                 "read_file", "{\"path\":\"a\"}"},
                           Loose{"<tool_call>{'name': 'list_files', 'arguments': {'path': '.'}}</tool_call>", "list_files",
                                 "{\"path\":\".\"}"},
                           Loose{"<tool_call>{\u2018name\u2019: \u2018grep\u2019}</tool_call>", "grep", "{}"}}) {
        auto parsed = parse_text_tool_calls(c.text);
        ASSERT_EQ(parsed.calls.size(), 1u) << c.text;
        EXPECT_EQ(parsed.calls[0].name, c.name);
        // Whatever quotes were used, the arguments come out as compact JSON with plain double
        // quotes.
        EXPECT_EQ(parsed.calls[0].arguments, c.arguments);
        EXPECT_EQ(parsed.text, "");
    }
}

TEST(ContextOverflow, MatchesThePhrasesInAnyCase) {
    for (std::string_view text : {"This model's MAXIMUM CONTEXT length is 8192", "prompt exceeds the available context",
                                  "error: context_length_exceeded", "Too Many Tokens", "the context window is full",
                                  "input CONTEXT LENGTH 9000"}) {
        EXPECT_TRUE(is_context_overflow(text)) << text;
    }
    for (std::string_view text : {"rate limited", "503 busy", ""}) EXPECT_FALSE(is_context_overflow(text)) << text;
}

TEST(TransientError, StatusesAndHttpClientFailures) {
    // The status is read from the start of the text as a whole number: "5030 x" must not pass for
    // 503. Errors 500 and 429 are not retried. The last two have no status, so their wording
    // decides.
    EXPECT_TRUE(is_transient_error(Error("503 Service Unavailable x")));
    EXPECT_TRUE(is_transient_error(Error("524 timeout")));
    EXPECT_FALSE(is_transient_error(Error("500 Internal Server Error x")));
    EXPECT_FALSE(is_transient_error(Error("429 slow down")));
    EXPECT_FALSE(is_transient_error(Error("50")));
    EXPECT_FALSE(is_transient_error(Error("5030 x")));
    EXPECT_TRUE(is_transient_error(Error("Connection reset").context("stream interrupted")));
    EXPECT_TRUE(is_transient_error(Error("bad json").context("the answer could not be decoded")));
}

class TransientConnectionTest : public test::ServerTest {};

TEST_F(TransientConnectionTest, ARefusedConnectionIsWorthARetry) {
    // A port that was just free is closed.
    int port = server_->port();
    server_.reset();
    auto client = api::Client::create("http://127.0.0.1:" + std::to_string(port), std::string("T"));
    // The client comes in as a parameter, which the coroutine keeps in its own frame, so nothing
    // depends on how long the lambda itself lives.
    auto sent = run([](api::Client c) -> rt::Task<Status> {
        auto r = co_await c.send(c.request(http::Method::Post, "/api/chat/completions"));
        if (!r) co_return std::move(r).error();
        co_return Status();
    }(client));
    // Put back before the first ASSERT, which can leave the test early, so the fixture has a
    // server again on either path.
    server_ = std::make_unique<test::LoopbackServer>();
    ASSERT_FALSE(sent);
    EXPECT_TRUE(is_transient_error(sent.error())) << sent.error().to_string();
}

TEST(UsageTokens, CountsOnlyNonNegativeIntegers) {
    struct Case {
        json usage;
        std::optional<std::uint64_t> want;
    };
    // A valid total wins over the parts: 20, not 10. A total of -3 is passed over and the prompt's
    // 4 is used. Completion tokens alone give nothing, because they do not tell the size of the
    // prompt.
    const std::vector<Case> cases = {
        {{{"prompt_tokens", 10}, {"completion_tokens", 5}}, 15},
        {{{"total_tokens", 20}, {"prompt_tokens", 10}}, 20},
        {{{"prompt_tokens", 10}}, 10},
        {{{"completion_tokens", 5}}, std::nullopt},
        {{{"total_tokens", 1.5}}, std::nullopt},
        {{{"total_tokens", -3}, {"prompt_tokens", 4}}, 4},
        {json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(usage_tokens(c.usage), c.want) << c.usage.dump();
}

TEST(QueueHeaders, OnlyWithAKnownLiveConnection) {
    EXPECT_TRUE(queue_headers(std::nullopt, "s", false).empty());
    EXPECT_TRUE(queue_headers(std::string(), "s", false).empty());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(queue_headers(std::string("sid"), "s1", false),
              (Pairs{{"X-Model-Queue-Session", "sid"}, {"X-Model-Queue-Tag", "s1"}, {"X-Model-Queue-Continue", "0"}}));
    // Relies on the order checked above, where the continue flag is the last header.
    EXPECT_EQ(queue_headers(std::string("sid"), "s1", true).back().second, "1");
}

TEST(HistoryChars, SumsCompactJsonLengths) {
    const std::vector<json> messages = {{{"role", "user"}, {"content", "hi"}}, {{"role", "system"}, {"content", ""}}};
    // Objects are written with sorted keys, so content precedes role whatever the order above.
    // Each text is 30 characters long, 60 together, with nothing added between messages.
    EXPECT_EQ(history_chars(messages),
              std::string(R"({"content":"hi","role":"user"})").size() + std::string(R"({"content":"","role":"system"})").size());
}

// The reply reader, fed chunk by chunk as the stream delivers them.
class ReplyDeltas : public ::testing::Test {
protected:
    // The state holds a pointer to mark_, so a mark set while a delta is handled can be read here
    // directly. 77 is a value that is easy to recognize when it is copied into the mark.
    void SetUp() override {
        state_.usage_mark = &mark_;
        state_.chars_at_request = 77;
    }
    void feed(chat::StreamDelta d) {
        on_stream_delta(state_, [&](AgentEvent e) { events_.push_back(std::move(e)); }, std::move(d));
    }
    // Takes the index first for easy reading, although the struct has it last.
    static chat::StreamDelta fragment(uint64_t index, std::string args, std::optional<std::string> id = {},
                                      std::optional<std::string> name = {}) {
        return {chat::StreamDelta::ToolCall{std::move(args), std::move(id), std::move(name), index}};
    }
    ReplyState state_;
    std::optional<UsageMark> mark_;
    std::vector<AgentEvent> events_;
};

// Index 1 arrives before index 0, yet the calls come out in index order. The first id and name
// stay, later ones are ignored, and arguments that are just spaces become an empty object.
TEST_F(ReplyDeltas, FragmentsJoinByIndexWithTheFirstIdAndName) {
    feed(fragment(1, "{\"b\":", "id-b", "second"));
    feed(fragment(0, "", "id-a", "first"));
    feed(fragment(1, "2}", "other-id", "renamed"));
    feed(fragment(0, "  "));
    feed(fragment(5, "{}", "orphan"));  // never named
    auto calls = finish_tool_calls(state_.fragments);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].id, "id-a");
    EXPECT_EQ(calls[0].name, "first");
    EXPECT_EQ(calls[0].arguments, "{}");
    EXPECT_EQ(calls[1].id, "id-b");
    EXPECT_EQ(calls[1].name, "second");
    EXPECT_EQ(calls[1].arguments, "{\"b\":2}");
}

TEST_F(ReplyDeltas, CallsWithoutIdGetOne) {
    feed(fragment(0, "{}", std::nullopt, "list_files"));
    auto calls = finish_tool_calls(state_.fragments);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(std::regex_match(calls[0].id, std::regex("call_[0-9a-f]{12}")));
}

TEST_F(ReplyDeltas, UsageMovesTheMarkOnlyWithACount) {
    // A completion count gives no total, so the mark stays unset, but the event is still sent.
    feed({chat::StreamDelta::Usage{{{"completion_tokens", 5}}}});
    EXPECT_FALSE(mark_.has_value());
    feed({chat::StreamDelta::Usage{{{"total_tokens", 40}}}});
    ASSERT_TRUE(mark_.has_value());
    EXPECT_EQ(mark_->tokens, 40u);
    EXPECT_EQ(mark_->chars_at_request, 77u);
    EXPECT_EQ(events_.size(), 2u) << "both usage objects are reported";
}

TEST_F(ReplyDeltas, ErrorsAreKeptWithoutAnEvent) {
    feed({chat::StreamDelta::Error{"quota"}});
    EXPECT_EQ(state_.stream_errors, std::vector<std::string>{"quota"});
    EXPECT_TRUE(events_.empty());
}

TEST_F(ReplyDeltas, TooManyCallsInOneReplyAreDropped) {
    // Each fragment has its own index and would be a call of its own; the 50 past the limit leave
    // no trace.
    for (uint64_t i = 0; i < REPLY_CALLS_LIMIT + 50; ++i) feed(fragment(i, "{}", std::nullopt, "list_files"));
    EXPECT_EQ(finish_tool_calls(state_.fragments).size(), REPLY_CALLS_LIMIT);
}

}  // namespace
}  // namespace corvane::agent
