/*
 * Checks the helpers that turn loosely typed JSON, message maps and plain text into the values the
 * rest of the app works with, among them ids, suggestions, version comparisons and transcript
 * lines. Most tests run a table or one mixed input in which good and malformed entries sit side by
 * side, so each shows what is skipped as well as what is kept. The tests share no state. The
 * message helpers are given a small local struct, so they depend on its member names and not on
 * the API's own message type.
 */
#include "src/api/record_helpers.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/server_config.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace corvane::app {
namespace {

struct Message {
    std::string role;
    std::string content;
    std::vector<Json> output;
};

TEST(JsonHelpers, CallIdsTakeTheLastOutputOfEachCall) {
    const Json output = Json::parse(R"([
        {"type":"function_call","call_id":"c1"},
        {"type":"function_call_output","call_id":"c1","output":"first"},
        {"type":"function_call_output","call_id":5},
        {"type":"function_call_output"},
        "text",
        {"type":"function_call_output","call_id":"c1","output":"second"},
        {"type":"function_call_output","call_id":"c2","output":"x"}
    ])");
    // The number 5, the missing call_id and the bare string are passed over, and for c1 the later
    // "second" wins over "first". The size is asserted before the lookups because operator[] would
    // add an empty entry for an absent id.
    auto by_id = collect_call_ids(output);
    ASSERT_EQ(by_id.size(), 2u);
    EXPECT_EQ((*by_id["c1"])["output"], "second");
    EXPECT_EQ((*by_id["c2"])["output"], "x");
    EXPECT_TRUE(collect_call_ids(Json::object()).empty());
    // The ids alone, over the list a chat message holds.
    EXPECT_EQ(api::find_function_call_outputs(output.get_ref<const Json::array_t&>()),
              (std::set<std::string>{"c1", "c2"}));
}

TEST(JsonHelpers, PromptSuggestionOfOneElement) {
    struct Case {
        const char* json;
        std::optional<PromptSuggestion> expected;
    };
    // Title elements that are not strings are dropped before positions are given out, so [1,"T"]
    // makes T the title and not the subtitle. With no usable title the content stands in for it;
    // without string content there is no suggestion.
    const Case cases[] = {
        {R"({"content":"c","title":["T","S","x"]})", PromptSuggestion{"T", "S", "c"}},
        {R"({"content":"c","title":[1,"T"]})", PromptSuggestion{"T", "", "c"}},
        {R"({"content":"c","title":"T"})", PromptSuggestion{"c", "", "c"}},
        {R"({"content":"c","title":[]})", PromptSuggestion{"c", "", "c"}},
        {R"({"content":"c"})", PromptSuggestion{"c", "", "c"}},
        {R"({"title":["T"]})", std::nullopt},
        {R"({"content":1})", std::nullopt},
        {R"(["c"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(json_content_or_title(Json::parse(c.json)), c.expected) << c.json;
}

// The snapshot taken before a chat is read again: what a reply holds, by id.
TEST(JsonHelpers, NonUserEntries) {
    // a2 holds nothing but white space, including the ideographic space U+3000, and has no output,
    // so it is left out. a3 is just as blank but stays because of its output item.
    std::map<std::string, Message> messages{
        {"u", {"user", "question", {}}},
        {"a1", {"assistant", "answer", {}}},
        {"a2", {"assistant", " \n\u3000", {}}},
        {"a3", {"assistant", "", {Json::object()}}},
    };
    auto entries = non_user_entries(messages);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["a1"].first, "answer");
    EXPECT_EQ(entries["a3"].second.size(), 1u);
}

TEST(TextHelpers, TakeChars) {
    struct Case {
        std::string text;
        size_t count;
        std::string expected;
    };
    // Counts are code points, not bytes: three characters of the first text take 4 + 2 + 1 bytes.
    // An invalid byte counts as one character. The literal before "b" is split because \xfe would
    // otherwise take the b as another hex digit.
    const Case cases[] = {
        {"😀éa…", 3, "😀éa"}, {"😀éa…", 0, ""},         {"abc", 10, "abc"},
        {"日本語テキスト", 2, "日本"},  {"a\xff\xfe" "b", 2, "a\xff"}, {"é", 1, "é"},
        {"\xe6\x97", 1, "\xe6"},  // a cut-off sequence: one byte at a time
    };
    for (const auto& c : cases) EXPECT_EQ(take_chars(c.text, c.count), c.expected) << c.text;
}

TEST(TextHelpers, PercentEncodeId) {
    // The slash must be escaped too, or an id containing one would split into two path segments.
    EXPECT_EQ(percent_encode_id("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(percent_encode_id("é"), "%C3%A9");
    EXPECT_EQ(percent_encode_id("A-z.0_~"), "A-z.0_~");
}

// Server versions as /api/config reports them, against the release a behaviour began with.
TEST(ServerVersions, OlderThan) {
    struct Case {
        const char* version;
        const char* than;
        std::optional<bool> before;
    };
    // Parts compare as numbers, so 0.9.6 comes before 0.10.0, and a missing part counts as zero. A
    // number too long for an integer still ranks as large, while text with no leading number gives
    // no answer.
    const Case cases[] = {
        {"0.6.42", "0.9.0", true},  {"0.9.6", "0.9.0", false},  {"0.9.0", "0.9.0", false},
        {"0.11.0", "0.9.0", false}, {"0.9.6", "0.10.0", true},  {"0.10", "0.10.0", false},
        {"v0.6.5", "0.9.0", true},  {"0.8.12-dev", "0.9.0", true}, {"1", "0.9.0", false},
        {"", "0.9.0", std::nullopt}, {"dev", "0.9.0", std::nullopt},
        {"99999999999999999999.1", "0.9.0", false}, {"0.7.9", "0.8.0", true}, {"0.7.0-rc1", "0.8.0", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_before(c.version, c.than), c.before) << c.version << " < " << c.than;
        ServerConfig config;
        config.version = c.version;
        // An unreadable version counts as not older, so such a server is treated like a current
        // one.
        EXPECT_EQ(config.older_than(c.than), c.before.value_or(false)) << c.version;
    }
}

TEST(JsonHelpers, IdsInSet) {
    std::vector<std::string> ids{"a", "b", "c"};
    EXPECT_EQ(ids_in_set(ids, {"b", "z"}), (std::set<std::string>{"b"}));
    // An empty filter means no filter, not an empty result.
    EXPECT_EQ(ids_in_set(ids, {}), (std::set<std::string>{"a", "b", "c"}));
}

TEST(JsonHelpers, ServerChatIdsSkipLocalAndEmpty) {
    std::map<std::string, std::string> running{
        {"r1", "chat-1"}, {"r2", "chat-1"}, {"r3", "local:3b0c9a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b"}, {"r4", ""},
        {"r5", "chat-2"}};
    EXPECT_EQ(server_chat_ids(running), (std::set<std::string>{"chat-1", "chat-2"}));
}

TEST(JsonHelpers, TranscriptEntries) {
    std::map<std::string, Message> messages{
        {"u", {"user", "hi", {}}},
        {"a", {"assistant", "<think>r</think>ok", {}}},
    };
    // This works just for text containing the closing tag: for "hi", npos + 8 wraps round to 7 and
    // substr throws. The test therefore also shows that user messages are not passed through it.
    auto plain = [](const Message& m) { return m.content.substr(m.content.find("</think>") + 8); };
    // Order follows the id list, not the map, which would put "a" first; an unknown id is skipped.
    EXPECT_EQ(transcript_entries({"u", "missing", "a"}, messages, plain),
              (std::vector<std::string>{"### USER\nhi", "### ASSISTANT\nok"}));
}

}  // namespace
}  // namespace corvane::app
