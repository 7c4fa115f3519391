/*
 * Checks the helpers that pick ids and messages out of a chat's maps, split quoted text into lines
 * and build the parts of a request. The tests fill small containers by hand and compare whole
 * lists, so the order is fixed along with the choice. A local Message is enough for the templates,
 * except for running replies, which depend on the output items of a real api::Message.
 */
#include "src/chat/list_rules.hpp"
#include "src/chat/tool_calls.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace corvane::chat {
namespace {

using Strings = std::vector<std::string>;

// Filled by position in the tests, so the field order matters: a second value is the parent, and
// the defaults describe a finished assistant reply.
struct Message {
    std::string id;
    std::optional<std::string> parent_id;
    int64_t timestamp = 0;
    std::string role = "assistant";
    bool done = true;
};

template <class T>
Strings ids_of(const std::vector<const T*>& list) {
    Strings out;
    for (const T* item : list) out.push_back(item->id);
    return out;
}

TEST(ChatListRules, MessagesByIdSkipTheMissingAndKeepTheOrderOfTheIds) {
    std::map<std::string, Message> messages{{"a", {"a"}}, {"b", {"b", "a"}}, {"c", {"c", "a"}}};
    // The result follows the ids asked for, c before a, not the key order of the map, and the
    // unknown id leaves no null pointer behind.
    const auto found = collect_messages_by_id({"c", "missing", "a"}, messages);
    EXPECT_EQ(ids_of(found), (Strings{"c", "a"}));
    EXPECT_EQ(collect_message_ids(found), (Strings{"c", "a"}));
}

// The roots of a chat held in a hash map: oldest first, equal times by id, the
// same order however the map was filled.
TEST(ChatListRules, RootsByTimeBreakTiesByIdWhateverTheMapOrder) {
    // r1, r3 and r4 share time 5 and fall back to id order; child has the oldest time but also a
    // parent, so it must not appear.
    const std::vector<Message> all{{"r3", std::nullopt, 5}, {"child", "r1", 1}, {"r1", std::nullopt, 5},
                                   {"r0", std::nullopt, 9}, {"r2", std::nullopt, 2}, {"r4", std::nullopt, 5}};
    for (size_t rotation = 0; rotation < all.size(); ++rotation) {
        std::unordered_map<std::string, Message> messages;
        for (size_t i = 0; i < all.size(); ++i) {
            const Message& m = all[(i + rotation) % all.size()];
            messages.emplace(m.id, m);
        }
        EXPECT_EQ(root_ids_by_time(messages), (Strings{"r2", "r1", "r3", "r4", "r0"})) << rotation;
    }
    EXPECT_TRUE(root_ids_by_time(std::unordered_map<std::string, Message>{}).empty());
}

// Opening a chat follows again the replies still being written: not done, not the user's,
// not parked on a tool call that waits for the user (one already answered does not park it).
TEST(ChatListRules, RunningRepliesLeaveOutTheUserTheDoneAndTheWaiting) {
    auto message = [](const char* id, const char* role, bool done, const char* output) {
        api::Message m;
        m.id = id;
        m.role = role;
        m.done = done;
        m.output = corvane::json::Value::parse(output).get<std::vector<corvane::json::Value>>();
        return m;
    };
    std::map<std::string, api::Message> messages{
        {"u", message("u", "user", false, "[]")},
        {"r1", message("r1", "assistant", false, "[]")},
        {"r2", message("r2", "assistant", false,
                       R"([{"type":"function_call","call_id":"c","status":"requires_approval","name":"x"}])")},
        {"r3", message("r3", "assistant", true, "[]")},
        {"r4", message("r4", "assistant", false,
                       R"([{"type":"function_call","call_id":"c","status":"pending"},
                           {"type":"function_call_output","call_id":"c"}])")},
    };
    // u is the user's, r3 is done and r2 has a call awaiting approval. The call in r4 is still
    // marked pending, but an output item with the same call_id answers it, so r4 counts as
    // running.
    EXPECT_EQ(collect_running_message_ids(messages), (Strings{"r1", "r4"}));
}

TEST(ChatListRules, UnfinishedAndMatching) {
    std::map<std::string, Message> messages{
        {"u", {"u", std::nullopt, 1, "user", false}},
        {"r1", {"r1", "u", 2, "assistant", false}},
        {"r3", {"r3", "u", 4, "assistant", true}},
    };
    // Unlike the running replies, unfinished ids include the user's message; they come in key
    // order.
    EXPECT_EQ(collect_unfinished_ids(messages), (Strings{"r1", "u"}));
    EXPECT_EQ(ids_of(collect_root_messages(messages)), (Strings{"u"}));

    std::map<std::string, std::string> running{{"x", "chat-1"}, {"y", "chat-2"}, {"z", "chat-1"}};
    EXPECT_EQ(collect_matching_keys(running, "chat-1"), (Strings{"x", "z"}));
    // The whole value must match; chat is just a prefix of chat-1 and chat-2.
    EXPECT_EQ(collect_matching_keys(running, "chat"), Strings{});
}

TEST(ChatListRules, UnquotedLines) {
    // One leading angle bracket goes, with one space after it if there is one, so a doubled
    // bracket leaves one and a bare bracket leaves an empty line. The carriage return goes too.
    EXPECT_EQ(collect_unquoted_lines(">\n>>\n> x\n>y\nz\r\n> w"), (Strings{"", ">", "x", "y", "z", "w"}));
    EXPECT_EQ(collect_unquoted_lines("a\n"), (Strings{"a"}));
    EXPECT_TRUE(collect_unquoted_lines("").empty());
}

TEST(ChatListRules, RequestParts) {
    corvane::json::Value content = corvane::json::Value::array({corvane::json::Value{{"type", "text"}, {"text", "hi"}}});
    // The images are appended in place after the text part already in the array, hence three
    // parts.
    app::image_url_parts({"data:image/png;base64,AA", "data:image/jpeg;base64,BB"}, content);
    ASSERT_EQ(content.size(), 3u);
    EXPECT_EQ(content[1], corvane::json::Value::parse(R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA"}})"));
    EXPECT_EQ(content[2]["image_url"]["url"], "data:image/jpeg;base64,BB");

    EXPECT_EQ(app::collect_request_parts(std::set<std::string>{"t2", "t1"}), (Strings{"t1", "t2"}));
}

}  // namespace
}  // namespace corvane::chat
