/*
 * Checks how a chat record becomes a ChatState, a tree of messages joined by parent and child ids,
 * and how that state is written back as JSON. Most tests parse a small record or fixture, look at
 * the resulting fields, then call to_chat_object and compare what comes out with what went in.
 * Trees that a record could not easily express are built directly with the two helpers below. The
 * last group covers MessageMap, whose revision and list of unfinished messages must follow each
 * access that can change a message.
 */
#include "src/chat/chat_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/core/uuid.hpp"
#include "tests/chat/support/fixtures.hpp"

namespace corvane::chat {
namespace {

using testing::chat_record;
using testing::read_fixture;

Message msg(std::string id, std::optional<std::string> parent, std::vector<std::string> children = {},
            std::string role = "assistant") {
    Message m;
    m.id = std::move(id);
    m.parent_id = std::move(parent);
    m.children_ids = std::move(children);
    m.role = std::move(role);
    return m;
}

// Fills the map directly instead of calling insert_message, so parent and child links stay just as
// the test wrote them, even when they contradict each other. No current_id is set. If two messages
// share an id, the later one wins.
ChatState with_messages(std::vector<Message> list) {
    ChatState state;
    for (Message& m : list) state.messages.insert_or_assign(m.id, std::move(m));
    return state;
}

TEST(ChatState, BranchedChatReadsAndWritesBackUnchanged) {
    std::string text = read_fixture("branched_chat.json");
    ChatState state = ChatState::from_chat_object(chat_record(text));
    EXPECT_EQ(state.local_id, "c-7f1");
    EXPECT_EQ(state.id, "c-7f1");
    EXPECT_EQ(state.folder_id, "f-travel");
    EXPECT_TRUE(state.pinned);
    EXPECT_EQ(state.tasks.size(), 1u);
    EXPECT_EQ(state.timestamp, 1765000000123);
    EXPECT_EQ(state.messages.size(), 6u);
    EXPECT_EQ(state.current_id, "a3");
    // Only keys that ChatState has no field for land in extra; they are kept so that a save does
    // not lose them.
    EXPECT_EQ(Json(state.extra), Json::parse(R"({"meta":{"kept":true}})"));

    EXPECT_EQ(state.to_chat_object(), Json::parse(text)["chat"]);
}

// The taking variant empties record.chat and leaves it null, while id and folder_id stay usable in
// the record. The text is parsed a second time for the comparison because the record no longer
// holds the chat.
TEST(ChatState, TakingTheChatObjectReadsTheSameAndKeepsTheRestOfTheRecord) {
    const std::string text = read_fixture("branched_chat.json");
    auto record = chat_record(text);
    ChatState state = ChatState::take_chat_object(record);
    EXPECT_EQ(state.to_chat_object(), Json::parse(text)["chat"]);
    EXPECT_EQ(state.folder_id, "f-travel");
    EXPECT_TRUE(record.chat.is_null());
    EXPECT_EQ(record.id, "c-7f1");
    EXPECT_EQ(record.folder_id, "f-travel");
}

TEST(ChatState, BranchWalks) {
    ChatState state = ChatState::from_chat_object(chat_record(read_fixture("branched_chat.json")));
    // Paths run from the root down to the given message. The extra parentheses are needed because
    // the macro would otherwise split its arguments at the commas inside the braces.
    EXPECT_EQ(state.path_to(state.current_id), (std::vector<std::string>{"u1", "a1b", "u2", "a3"}));
    EXPECT_EQ(state.path_to(std::nullopt), std::vector<std::string>{});
    EXPECT_EQ(state.path_to("missing"), std::vector<std::string>{});
    EXPECT_EQ(state.latest_leaf("u1"), "a3");
    EXPECT_EQ(state.latest_leaf("a2"), "a2");
    // The siblings of a message include the message itself. A root gets the list of roots, and so
    // does an id that is not in the tree.
    EXPECT_EQ(state.siblings_of("a2"), (std::vector<std::string>{"a1", "a2", "a1b"}));
    EXPECT_EQ(state.siblings_of("u1"), std::vector<std::string>{"u1"});
    EXPECT_EQ(state.siblings_of("nope"), std::vector<std::string>{"u1"});
    // The reply a1 is left out because a1b, later in u1's child list, answers for the same model.
    // The result follows the model index and not the child order, so a1b comes before a2.
    EXPECT_EQ(state.model_reply_ids("u1"), (std::vector<std::string>{"a1b", "a2"}));
    EXPECT_EQ(state.model_reply_ids("u2"), std::nullopt);
    EXPECT_EQ(state.model_reply_ids("nope"), std::nullopt);
}

// Without a history object, each message is linked to the one before it in the list. A stated
// parent is overruled: m2 names "elsewhere" but ends up under m1. The last message becomes the
// current one.
TEST(ChatState, FlatMessageListBecomesChain) {
    auto record = chat_record(R"({"id":"c","created_at":10,"chat":{"title":"Old","messages":[
        {"id":"m1","role":"user","content":"a"},
        {"id":"m2","role":"assistant","content":"b","parentId":"elsewhere"},
        {"id":"m3","role":"user","content":"c"}]}})");
    ChatState state = ChatState::from_chat_object(record);
    EXPECT_EQ(state.title, "Old");
    // created_at counts seconds and timestamp counts milliseconds, so 10 becomes 10000.
    EXPECT_EQ(state.timestamp, 10000);
    EXPECT_EQ(state.current_id, "m3");
    EXPECT_EQ(state.messages.at("m2").parent_id, "m1");
    EXPECT_EQ(state.messages.at("m1").children_ids, std::vector<std::string>{"m2"});
    EXPECT_EQ(state.messages.at("m2").children_ids, std::vector<std::string>{"m3"});
    Json object = state.to_chat_object();
    EXPECT_EQ(object["history"]["currentId"], "m3");
    EXPECT_EQ(object["history"]["messages"].size(), 3u);
    // The written flat list is the path to the current message, here m1, m2, m3. The size is
    // asserted first because the next lines index into it.
    ASSERT_EQ(object["messages"].size(), 3u);
    EXPECT_EQ(object["messages"][0]["id"], "m1");
    EXPECT_EQ(object["messages"][2]["id"], "m3");
    EXPECT_EQ(object["timestamp"], 10000);
    EXPECT_EQ(object["id"], "c");
}

TEST(ChatState, FlatMessagesWithoutIdsGetNewIds) {
    ChatState state = ChatState::from_chat_object(chat_record(R"({"id":"c","chat":{"messages":[{"role":"user"}]}})"));
    // Must be an assertion: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(state.current_id);
    EXPECT_TRUE(is_canonical_uuid_v4(*state.current_id));
}

// A currentId that names no message in the history is cleared on reading. The flat list is built
// from the path to the current message, so it is written as an empty array.
TEST(ChatState, MissingCurrentMessageIsDropped) {
    ChatState state = ChatState::from_chat_object(chat_record(R"({"id":"c","chat":{"history":{
        "currentId":"gone","messages":{"m1":{"id":"m1","role":"user"}}}}})"));
    EXPECT_FALSE(state.current_id);
    Json object = state.to_chat_object();
    EXPECT_TRUE(object["history"]["currentId"].is_null());
    EXPECT_EQ(object["messages"], Json::array());
}

// One unreadable history entry is carried along instead of dropping the tree,
// and saving writes back every entry that was read.
TEST(ChatState, UnreadableHistoryEntryIsCarriedAlong) {
    // The entry "bad" cannot be read because done is a string. It is missing from messages but
    // written back whole, with futureKey. Since m1 and m2 were readable, the flat list is ignored
    // and "flat" is not among the three written entries.
    std::string text = R"({"id":"c","chat":{"history":{"currentId":"m2","messages":{
        "m1":{"id":"m1","role":"user","childrenIds":["m2","bad"]},
        "m2":{"id":"m2","parentId":"m1","role":"assistant"},
        "bad":{"id":"bad","parentId":"m1","content":"kept text","done":"yes","futureKey":[1,2]}}},
        "messages":[{"id":"flat","role":"user"}]}})";
    ChatState state = ChatState::from_chat_object(chat_record(text));
    EXPECT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.current_id, "m2");
    Json written = state.to_chat_object()["history"]["messages"];
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(written["bad"], Json::parse(text)["chat"]["history"]["messages"]["bad"]);
    EXPECT_EQ(state.path_to(state.current_id), (std::vector<std::string>{"m1", "m2"}));
}

TEST(ChatState, AllHistoryUnreadableFallsBackToFlatListAndKeepsEverything) {
    // The only history entry has a number for childrenIds, so nothing in the history is readable
    // and the flat list is used. There f2 fails on its text timestamp, and f3 is chained to f1,
    // the last readable message before it.
    std::string text = R"({"id":"c","chat":{"history":{"messages":{"x":{"id":"x","childrenIds":5}}},
        "messages":[{"id":"f1","role":"user"},{"id":"f2","content":"kept","timestamp":"soon"},{"id":"f3","role":"assistant"}]}})";
    ChatState state = ChatState::from_chat_object(chat_record(text));
    EXPECT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.messages.at("f3").parent_id, "f1");
    Json written = state.to_chat_object()["history"]["messages"];
    // Two readable messages (f1, f3) plus the two raw entries (f2, x) make four.
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(written["f2"], Json::parse(R"({"id":"f2","content":"kept","timestamp":"soon"})"));
    EXPECT_EQ(written["x"], Json::parse(R"({"id":"x","childrenIds":5})"));
}

TEST(ChatState, FieldFallbacks) {
    struct Row {
        const char* record;
        std::string title;
        int64_t timestamp;
        size_t models, tags, params;
    };
    // An outer title wins unless it is empty. A chat timestamp is taken as it stands if it is an
    // integer that fits int64_t; 1.5 and 18446744073709551615 do not qualify, so created_at times
    // 1000 is used. One element that is not a string empties the whole model list, whereas tags
    // lose only one of their three elements. When chat is not an object, the record's own title
    // and created_at still count.
    const Row rows[] = {
        {R"({"id":"c","title":"","created_at":3,"chat":{"title":"Inner","timestamp":1.5}})", "Inner", 3000, 0, 0, 0},
        {R"({"id":"c","title":"Outer","chat":{"title":"Inner","timestamp":7}})", "Outer", 7, 0, 0, 0},
        {R"({"id":"c","created_at":2,"chat":{"title":5,"timestamp":18446744073709551615}})", "", 2000, 0, 0, 0},
        {R"({"id":"c","chat":{"models":["a",1],"tags":["t",{"name":"n"},"u"],"params":[1]}})", "", 0, 0, 2, 0},
        {R"({"id":"c","chat":{"models":["a","b"],"tags":"x","params":{"top_p":1}}})", "", 0, 2, 0, 1},
        {R"({"id":"c","title":"T","created_at":4,"chat":"not an object"})", "T", 4000, 0, 0, 0},
    };
    for (const Row& row : rows) {
        ChatState state = ChatState::from_chat_object(chat_record(row.record));
        EXPECT_EQ(state.title, row.title) << row.record;
        EXPECT_EQ(state.timestamp, row.timestamp) << row.record;
        EXPECT_EQ(state.models.size(), row.models) << row.record;
        EXPECT_EQ(state.tags.size(), row.tags) << row.record;
        EXPECT_EQ(state.params.size(), row.params) << row.record;
        EXPECT_EQ(state.id, "c");
        // A known key with a value of the wrong type is dropped; it does not move into extra.
        EXPECT_TRUE(state.extra.empty()) << row.record;
    }
}

TEST(ChatState, CreateStartsEmpty) {
    ChatState state = ChatState::create({"m"});
    EXPECT_TRUE(is_canonical_uuid_v4(state.local_id));
    EXPECT_EQ(state.title, "New Chat");
    EXPECT_EQ(state.models, std::vector<std::string>{"m"});
    EXPECT_FALSE(state.id);
    EXPECT_FALSE(state.temporary);
    // The bound is in milliseconds; a time in seconds would be about a thousand times too small
    // and fail here.
    EXPECT_GT(state.timestamp, 1700000000000);
    Json object = state.to_chat_object();
    // A chat that has no id yet writes an empty string, not null.
    EXPECT_EQ(object["id"], "");
    EXPECT_EQ(object["history"], Json::parse(R"({"currentId":null,"messages":{}})"));
}

// Inserting the same id twice replaces the message but adds it to the parent's child list only
// once. The current message is left alone, so a caller that wants to move to the new one has to
// set current_id itself.
TEST(ChatState, InsertMessageLinksOnceAndReplaces) {
    ChatState state = with_messages({msg("p", std::nullopt, {}, "user")});
    Message child = msg("c", "p");
    state.insert_message(child);
    child.content = "second";
    EXPECT_EQ(state.insert_message(child), "c");
    EXPECT_EQ(state.messages.at("p").children_ids, std::vector<std::string>{"c"});
    EXPECT_EQ(state.messages.at("c").content, "second");
    EXPECT_FALSE(state.current_id);
}

TEST(ChatState, MalformedTreesNeverHang) {
    // Parent links in a loop, a dangling parent and children in a loop.
    ChatState state = with_messages({msg("a", "b", {"b"}), msg("b", "a", {"a"}), msg("orphan", "missing")});
    // The walk goes from a to its parent b, meets a again and stops; turned round, that gives b,
    // a.
    EXPECT_EQ(state.path_to("a"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(state.path_to("orphan"), std::vector<std::string>{"orphan"});
    // Either end of the loop is accepted: what matters is that the walk ends on a message of the
    // loop.
    std::string leaf = state.latest_leaf("a");
    EXPECT_TRUE(leaf == "a" || leaf == "b");
    EXPECT_EQ(state.siblings_of("orphan"), std::vector<std::string>{});
}

TEST(ChatState, ModelReplyIdsPicksLastPerModelIndex) {
    auto reply = [](std::string id, std::optional<uint64_t> index) {
        Message m = msg(std::move(id), "u");
        m.model_idx = index;
        return m;
    };
    // Index 0 is answered by r1 and later by r3, so r3 stands for it; index 1 has r2. The child id
    // "gone" has no message and is skipped.
    ChatState state = with_messages({msg("u", std::nullopt, {"r1", "r2", "r3", "gone"}, "user"), reply("r1", 0),
                                     reply("r2", 1), reply("r3", 0)});
    EXPECT_EQ(state.model_reply_ids("u"), (std::vector<std::string>{"r3", "r2"}));
    // With every reply on index 0 only one model is left to show, and the result is nullopt
    // instead of a list of one.
    state.messages.at("r2").model_idx = 0;
    EXPECT_EQ(state.model_reply_ids("u"), std::nullopt);
}

TEST(ChatState, MarkEmptyReplies) {
    Message blank = msg("a", std::nullopt);
    // A no-break space counts as blank too, so this content has nothing visible in it.
    blank.content = " \n\u00A0";
    Message unfinished = blank;
    unfinished.id = "b";
    unfinished.done = false;
    Message user = blank;
    user.id = "u";
    user.role = "user";
    Message with_output = blank;
    with_output.id = "o";
    with_output.output.push_back(Json::object());
    // Only the first message is marked. Each of the others differs from it in one point that rules
    // the mark out: still unfinished, written by the user, or holding output items.
    ChatState state = with_messages({blank, unfinished, user, with_output});
    state.mark_empty_replies();
    EXPECT_EQ(state.messages.at("a").error, (Json{{"content", kEmptyReplyError}}));
    EXPECT_FALSE(state.messages.at("b").error);
    EXPECT_FALSE(state.messages.at("u").error);
    EXPECT_FALSE(state.messages.at("o").error);
}

TEST(MessageHelpers, NewMessage) {
    Message m = new_message("user", "hi", "p");
    EXPECT_TRUE(is_canonical_uuid_v4(m.id));
    EXPECT_EQ(m.parent_id, "p");
    EXPECT_TRUE(m.done);
    // The two bounds show that a message's time is in seconds, unlike the chat's timestamp in
    // milliseconds.
    EXPECT_GT(m.timestamp, 1700000000);
    EXPECT_LT(m.timestamp, 100000000000);
}

TEST(MessageHelpers, ErrorText) {
    Message m;
    EXPECT_EQ(error_text(m), std::nullopt);
    m.error = Json("plain");
    EXPECT_EQ(error_text(m), "plain");
    m.error = Json::parse(R"({"content":"shown"})");
    EXPECT_EQ(error_text(m), "shown");
    // Only a string under content is shown by itself; with anything else the whole error value is
    // given as JSON text.
    m.error = Json::parse(R"({"content":5})");
    EXPECT_EQ(error_text(m), R"({"content":5})");
}

TEST(MessageHelpers, PlainText) {
    Message m;
    // The think block is removed and the rest is trimmed.
    m.content = "<think>r</think>word ";
    EXPECT_EQ(plain_text(m), "word");
    // Text found in the output items takes the place of content; when it is blank, as in the next
    // case, content is used again.
    m.output = {Json::parse(R"({"type":"message","content":[{"type":"output_text","text":" from output "}]})")};
    EXPECT_EQ(plain_text(m), "from output");
    m.output = {Json::parse(R"({"type":"message","content":" "})")};
    EXPECT_EQ(plain_text(m), "word");
}

// What is worked out from a chat's messages is kept while their revision stays: every access
// that could change them gives a new one, reads and a streamed reply growing in place do not.
TEST(MessageMap, EveryChangingAccessGivesANewRevisionAndReadsKeepIt) {
    ChatState chat = with_messages({msg("a", std::nullopt, {"b"}, "user"), msg("b", "a")});
    // Set before any revision is compared, since operator[] itself gives a new one. The reply b
    // must stay unfinished, or streaming("b") below would return null.
    chat.messages["a"].done = true;
    chat.messages["b"].done = false;
    // Reading through a const reference selects the const overloads. On the map itself, find and
    // iteration count as changes even if nothing is written.
    const MessageMap& read = chat.messages;
    struct Case {
        const char* name;
        std::function<void(MessageMap&)> access;
        bool changes;
    };
    const Case cases[] = {
        {"const find", [&](MessageMap&) { (void)read.find("a"); }, false},
        {"const iteration", [&](MessageMap&) { for (const auto& entry : read) (void)entry; }, false},
        {"const at, count, contains", [&](MessageMap&) { (void)read.at("a"), (void)read.count("a"), (void)read.contains("b"); }, false},
        {"streaming reply grows", [](MessageMap& m) { m.streaming("b")->content += "more"; }, false},
        {"find", [](MessageMap& m) { m.find("a")->second.done = true; }, true},
        {"operator[]", [](MessageMap& m) { m["a"].content = "x"; }, true},
        {"at", [](MessageMap& m) { m.at("a").files.clear(); }, true},
        {"iteration", [](MessageMap& m) { for (auto& [id, message] : m) message.error.reset(); }, true},
        {"insert_or_assign", [](MessageMap& m) { m.insert_or_assign(std::string("c"), msg("c", "b")); }, true},
        {"erase", [](MessageMap& m) { m.erase(std::string("c")); }, true},
    };
    // The cases run in order on one map, so the erase case removes the "c" that insert_or_assign
    // added just before.
    for (const Case& c : cases) {
        const uint64_t before = read.revision();
        c.access(chat.messages);
        EXPECT_EQ(read.revision() != before, c.changes) << c.name;
    }

    // Copies and moves have revisions of their own, never one another's.
    ChatState copy = chat;
    EXPECT_NE(copy.messages.revision(), chat.messages.revision());
    // Saved before the move, so that the new owner can be compared with what its source had.
    const uint64_t copied = copy.messages.revision();
    ChatState moved = std::move(copy);
    EXPECT_NE(moved.messages.revision(), copied);
    EXPECT_NE(moved.messages.revision(), chat.messages.revision());
}

TEST(MessageMap, UnfinishedMessagesFollowEveryChange) {
    ChatState chat = with_messages({msg("a", std::nullopt, {"b"}, "user"), msg("b", "a")});
    chat.messages["a"].done = true;
    chat.messages["b"].done = false;
    const MessageMap& read = chat.messages;
    // The list holds pointers into the map, so it is asked for again after each change.
    ASSERT_EQ(read.unfinished().size(), 1u);
    EXPECT_EQ(read.unfinished()[0]->id, "b");
    EXPECT_EQ(chat.messages.streaming("a"), nullptr);  // done: not a reply being written
    EXPECT_EQ(chat.messages.streaming("missing"), nullptr);
    ASSERT_NE(chat.messages.streaming("b"), nullptr);

    // The write to done happens after find has returned, so the list has to be worked out from the
    // message as it is at the next read, not at the time of the call.
    chat.messages.find("b")->second.done = true;
    EXPECT_TRUE(read.unfinished().empty());
    EXPECT_EQ(chat.messages.streaming("b"), nullptr);
    Message c = msg("c", "b");
    c.done = false;
    chat.messages.insert_or_assign(std::string("c"), std::move(c));
    ASSERT_EQ(read.unfinished().size(), 1u);
    EXPECT_EQ(read.unfinished()[0]->id, "c");
    chat.messages.clear();
    EXPECT_TRUE(read.unfinished().empty());
}

}  // namespace
}  // namespace corvane::chat
