// Live events, status answers and fresh copies applied to the open chats, and the local steps of
// stop and delete, on an App without a server (its tasks do not start).

#include "src/app/app.hpp"
#include "src/system/notify.hpp"
#include "src/chat/tool_calls.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <memory>
#include <string>

namespace corvane::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Each test gets its own App on a fake GUI, with chat c1 open and reply r1 half-way through. Tests
// feed it through event(), handle_message() or direct calls, then read the App's public fields; no
// server is involved, so every change seen comes from the call just made.
class ChatEventsTest : public ::testing::Test {
protected:
    // The variable is set before the App is built, so a config path read from it at any time in
    // the App's life lies in the temp directory.
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        app_ = App::create({.gui = gui_, .config = Config{}, .start_release_check = {}}).value();
        // Chat c1 is open with a user message and a running reply r1.
        chat::ChatState& chat = app_->current_chat;
        chat.id = "c1";
        auto user = chat::new_message("user", "Hi", std::nullopt);
        user.id = "u1";
        // The user message goes in before the reply that names it as parent, because inserting a
        // message also adds its id to the parent's children_ids, which the delete test relies on.
        chat.insert_message(user);
        auto reply = chat::new_message("assistant", "", std::string("u1"));
        reply.id = "r1";
        reply.done = false;
        chat.insert_message(reply);
        chat.current_id = "r1";
        // Maps a running message id to the id of its chat. An end event acts only on messages
        // listed here, and the done flag is kept separately, so tests that restart r1 must set
        // both.
        app_->running_replies["r1"] = "c1";
    }
    // The App is destroyed first, while the variable and the temp directory are both still there.
    void TearDown() override {
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Wraps a type and its payload in the nested envelope that apply_chat_event expects: ids
    // outside, then data holding type and data. The defaults address r1 in c1; chat-wide events
    // pass an empty message id.
    void event(const std::string& type, json data, std::string chat_id = "c1", std::string message_id = "r1") {
        app_->apply_chat_event(json{{"chat_id", chat_id}, {"message_id", message_id}, {"data", {{"type", type}, {"data", data}}}});
    }
    // Looks r1 up again on each call, so it stays right after a refresh has replaced the open
    // chat. It throws once r1 is deleted or c1 is no longer the open chat.
    chat::Message& reply() { return app_->current_chat.messages.at("r1"); }

    // Declared before app_, so it is destroyed after it: members go in reverse order.
    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<App> app_;
};

TEST_F(ChatEventsTest, EventsGrowAndReplaceTheReply) {
    // Both event names append, giving "He" + "llo"; a delta without content adds nothing. The
    // later "chat:message" replaces instead, and there missing content counts as empty text.
    event("chat:message:delta", {{"content", "He"}});
    event("message", {{"content", "llo"}});
    event("chat:message:delta", {{"other", 1}});
    EXPECT_EQ(reply().content, "Hello");
    event("chat:message", json::object());
    EXPECT_EQ(reply().content, "");
    event("replace", {{"content", "New"}});
    EXPECT_EQ(reply().content, "New");

    // Output wins over content and ignores a delta beside it.
    json item = {{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "X"}}}}};
    event("chat:completion", {{"output", {item}}, {"choices", {{{"delta", {{"content", "Y"}}}}}}});
    EXPECT_EQ(reply().content, "X");
    // Without output, content replaces the text and the delta beside it is then appended: "X"
    // becomes "A", then "AB".
    event("chat:completion", {{"content", "A"}, {"choices", {{{"delta", {{"content", "B"}}}}}}});
    EXPECT_EQ(reply().content, "AB");
    // An output of the wrong kind cannot supply the text, so content "C" is used, but its presence
    // still suppresses the delta: "D" is dropped.
    event("chat:completion", {{"output", "not a list"}, {"content", "C"}, {"choices", {{{"delta", {{"content", "D"}}}}}}});
    EXPECT_EQ(reply().content, "C");

    // A bare string is wrapped as an object with a content field, the form all readers of error
    // get. In a completion a null error means nothing new and keeps the old one, while an error
    // event without an error clears it.
    event("chat:completion", {{"error", "x"}});
    EXPECT_EQ(reply().error, json({{"content", "x"}}));
    event("chat:completion", {{"error", nullptr}});
    EXPECT_EQ(reply().error, json({{"content", "x"}}));
    event("chat:message:error", {{"error", {{"content", "y"}}}});
    EXPECT_EQ(reply().error, json({{"content", "y"}}));
    event("chat:message:error", json::object());
    EXPECT_FALSE(reply().error);

    // The completion's sources list neither extends nor replaces what the source event has stored,
    // so id 2 does not appear.
    event("source", {{"id", 1}});
    event("chat:completion", {{"sources", {{{"id", 2}}}}});
    EXPECT_EQ(reply().sources, (std::vector<json>{json{{"id", 1}}}));
    event("status", {{"description", "Searching"}});
    event("status", "odd but kept");
    EXPECT_EQ(reply().status_history.size(), 2u);
    event("chat:message:follow_ups", {{"follow_ups", {"a", "b"}}});
    EXPECT_EQ(reply().follow_ups, (std::vector<std::string>{"a", "b"}));
    // One entry that is not text empties the whole list; "a" is not kept on its own.
    event("chat:message:follow_ups", {{"follow_ups", {"a", 1}}});
    EXPECT_TRUE(reply().follow_ups.empty());
    event("chat:message:files", {{"files", {{{"id", "f"}}}}});
    EXPECT_EQ(reply().files.size(), 1u);
    // Tasks are addressed through a message but stored on the chat, unlike files and follow-ups.
    event("chat:message:tasks", {{"tasks", {{{"id", "t"}}}}});
    EXPECT_EQ(app_->current_chat.tasks.size(), 1u);

    // The event's own inner type selects the action here. The delta is added to the "C" left
    // above, and text alone does not end the reply.
    event("response:completion", {{"type", "response.output_text.delta"}, {"delta", "!"}});
    EXPECT_EQ(reply().content, "C!");
    EXPECT_FALSE(reply().done);
}

TEST_F(ChatEventsTest, RepliesEndOnlyOnTheirEndEvents) {
    // Only the JSON boolean ends a reply; the string "true" does not.
    event("chat:completion", {{"done", "true"}});
    EXPECT_FALSE(reply().done);
    // One event can carry the end and its extras: the title goes to the chat, the usage to the
    // reply, and r1 leaves running_replies.
    event("chat:completion", {{"done", true}, {"title", "T"}, {"usage", {{"total", 3}}}});
    EXPECT_TRUE(reply().done);
    EXPECT_EQ(app_->current_chat.title, "T");
    EXPECT_EQ(reply().usage, json({{"total", 3}}));
    EXPECT_TRUE(app_->running_replies.empty());
    // A duplicate end, and text after the end, change nothing that is done.
    event("chat:completion", {{"done", true}});
    event("chat:tasks:cancel", nullptr);
    EXPECT_TRUE(reply().done);
    EXPECT_TRUE(app_->running_replies.empty());

    // "chat:active" false ends every heard reply of the chat, also when it is not open.
    app_->running_replies = {{"r1", "c1"}, {"x1", "c2"}, {"x2", "c2"}};
    reply().done = false;
    // The only thing c2 hears before its end report. Neither x1 nor x2 gets an event naming it, so
    // this chat-wide report has to count for both.
    event("chat:active", {{"active", true}}, "c2", "");
    event("chat:active", {{"active", false}}, "c2", "");
    // Both c2 replies are gone although c2 is not open; r1 stays because its entry names c1.
    EXPECT_EQ(app_->running_replies, (std::unordered_map<std::string, std::string>{{"r1", "c1"}}));
    // A reply posted after the chat's last task ended is not ended by that task's late report.
    event("chat:active", {{"active", false}}, "c1", "");
    // Nothing has arrived for r1 since it was put back, so the first report is taken to concern
    // older work. The delta that follows counts as hearing from it, and the same report then ends
    // it.
    EXPECT_EQ(app_->running_replies.size(), 1u);
    event("chat:message:delta", {{"content", "x"}});
    event("chat:active", {{"active", false}}, "c1", "");
    EXPECT_TRUE(app_->running_replies.empty());
    EXPECT_TRUE(reply().done);
}

TEST_F(ChatEventsTest, EventsThatFitNoOpenMessageChangeNothing) {
    // A full copy, so u1 can be compared field by field after the events, one of which tries to
    // end it.
    const chat::ChatState before = app_->current_chat;
    event("chat:message:delta", {{"content", "x"}}, "other-chat");        // a chat that is not open
    event("chat:message:delta", {{"content", "x"}}, "c1", "missing");     // a message it does not hold
    event("chat:message:delta", {{"content", "x"}}, "c1", "");
    event("chat:completion", {{"done", true}}, "c1", "u1");               // not a running reply
    event("", {{"content", "x"}});
    event("chat:message:delta", {{"content", "x"}}, "code:s1");
    // Payloads of the wrong shape must be dropped without throwing: first no object at all, then a
    // numeric chat id with text where the inner object belongs.
    app_->apply_chat_event(json("not an object"));
    app_->apply_chat_event(json{{"chat_id", 5}, {"data", "x"}});
    EXPECT_EQ(app_->current_chat.messages.at("r1").content, "");
    EXPECT_EQ(app_->current_chat.messages.at("u1").to_json(), before.messages.at("u1").to_json());
    // The done event aimed at u1 must not have taken r1 out of the running replies either.
    EXPECT_EQ(app_->running_replies.size(), 1u);

    // A chat that was closed (deleted) no longer takes its events.
    app_->current_chat = chat::ChatState::create({});
    // r1 is still listed as running for c1 here, yet no message may be created for it in the new
    // chat.
    event("chat:completion", {{"done", true}, {"content", "late"}});
    EXPECT_TRUE(app_->current_chat.messages.empty());
}

TEST_F(ChatEventsTest, ParkedChatTakesItsOwnEvents) {
    // A moved-from chat has no dependable content, so current_chat is given a new state before
    // anything reads it.
    app_->background_chats.push_back(std::move(app_->current_chat));
    app_->current_chat = chat::ChatState::create({});
    app_->current_chat.id = "c2";
    event("chat:message:delta", {{"content", "bg"}});
    EXPECT_EQ(app_->background_chats[0].messages.at("r1").content, "bg");
    // The title event carries a bare string as its data, not an object. It goes to the chat whose
    // id matches, so the open chat c2 keeps the default title.
    event("chat:title", "Parked title");
    EXPECT_EQ(app_->background_chats[0].title, "Parked title");
    EXPECT_EQ(app_->current_chat.title, "New Chat");
}

// As posting a temporary chat's reply leaves it: running, and named with the chat id it
// went under, which outlives its end (follow-ups come after it).
TEST_F(ChatEventsTest, TemporaryChatEventsFindTheirReplyByTheChatItWasPostedUnder) {
    // With no id on the chat itself, an event can match only through the chat id recorded for its
    // reply in the two maps below.
    app_->current_chat.id.reset();
    app_->current_chat.temporary = true;
    app_->running_replies["r1"] = "local:sid";
    app_->temporary_replies["r1"] = "local:sid";
    event("chat:message:delta", {{"content", "t"}}, "local:sid");
    EXPECT_EQ(reply().content, "t");
    // Same message id but another chat id: the text stays "t" instead of growing to "tt".
    event("chat:message:delta", {{"content", "t"}}, "local:other");
    EXPECT_EQ(reply().content, "t");
    // Once the reply has ended, late events are matched through temporary_replies rather than
    // running_replies.
    app_->finish_reply("r1", false);
    event("chat:message:follow_ups", {{"follow_ups", {"And then?"}}}, "local:sid");
    EXPECT_EQ(reply().follow_ups, std::vector<std::string>{"And then?"});
    event("chat:message:follow_ups", {{"follow_ups", {"Not mine"}}}, "local:other");
    EXPECT_EQ(reply().follow_ups, std::vector<std::string>{"And then?"});
}

TEST_F(ChatEventsTest, StoppingAnUnsentReplyKeepsItsReasoningAsMarkup) {
    // With no running entry, r1 exists only as a queued request, so stopping it means dropping
    // that request and closing the message locally.
    app_->running_replies.clear();
    app_->queued_completions.push_back({"r1", json{{"model", "m"}}});
    // A request for a message outside the open chat; the stop must leave it in the queue.
    app_->queued_completions.push_back({"other", json{{"model", "m"}}});
    // The think tag is never closed, so everything after it is reasoning. Stopping puts that part
    // first as a closed details block, each line quoted and the blank one as a bare ">", and
    // leaves "pre " behind it.
    reply().raw_text = "pre <think>a\n\nc";
    reply().reasoning_seconds = 3;
    app_->stop_reply();
    EXPECT_TRUE(reply().done);
    EXPECT_EQ(reply().content,
              "<details type=\"reasoning\" done=\"true\" duration=\"3\">\n<summary>Thought for 3 seconds</summary>\n"
              "> a\n>\n> c\n</details>\npre ");
    ASSERT_EQ(app_->queued_completions.size(), 1u);
    EXPECT_EQ(app_->queued_completions[0].message_id, "other");

    // Without reasoning the visible text stays as it was.
    auto second = chat::new_message("assistant", "", std::string("u1"));
    second.id = "r2";
    second.done = false;
    // r2 is neither running nor queued; being the current, unfinished message is enough for the
    // stop to close it. Its raw text becomes the content with both leading spaces intact.
    second.raw_text = "  plain";
    app_->current_chat.insert_message(second);
    app_->stop_reply();
    EXPECT_EQ(app_->current_chat.messages.at("r2").content, "  plain");
}

TEST_F(ChatEventsTest, DeleteTakesTheSubtreeAndShowsTheParentsLatestLeaf) {
    reply().done = true;
    app_->running_replies.clear();
    auto next = chat::new_message("user", "more", std::string("r1"));
    next.id = "u2";
    app_->current_chat.insert_message(next);
    auto other = chat::new_message("assistant", "b", std::string("u1"));
    other.id = "r0";
    app_->current_chat.insert_message(other);
    // u1 -> [r1 -> u2, r0]; deleting r1 removes u2 as well.
    app_->current_chat.current_id = "u2";
    app_->delete_message("r1");
    EXPECT_FALSE(app_->current_chat.messages.count("r1"));
    EXPECT_FALSE(app_->current_chat.messages.count("u2"));
    // The parent's list must lose the deleted id too, or it would point to a message that no
    // longer exists.
    EXPECT_EQ(app_->current_chat.messages.at("u1").children_ids, std::vector<std::string>{"r0"});
    // The current message u2 went with the subtree, so the view moves to the leaf still reachable
    // under u1.
    EXPECT_EQ(app_->current_chat.current_id, std::optional<std::string>("r0"));
    // The only root goes: no current message is left.
    app_->delete_message("u1");
    // r0 was a child of u1 and goes with it.
    EXPECT_TRUE(app_->current_chat.messages.empty());
    EXPECT_FALSE(app_->current_chat.current_id);
}

TEST_F(ChatEventsTest, StatusAnswersKeepTheLongerTextAndEndFinishedReplies) {
    reply().content = std::string(100, 'a');
    // Builds the server's view of c1 with a chosen reply text and title. Its r1 always says done
    // is false, so when the reply ends below, that comes from the status answer's last field and
    // not from the record.
    auto record = [](std::string content, std::string title) {
        api::ChatRecord r;
        r.id = "c1";
        r.chat = {{"title", title},
                  {"history",
                   {{"currentId", "r1"},
                    {"messages",
                     {{"u1", {{"id", "u1"}, {"role", "user"}, {"content", "Hi"}, {"childrenIds", {"r1"}}}},
                      {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", content},
                              {"done", false}, {"statusHistory", {{{"done", true}}}}}}}}}}};
        return r;
    };
    // A server text is taken if it is at most 64 bytes shorter than the local one; beyond that it
    // is treated as lagging behind the stream. Here 100 - 35 = 65, just over the limit.
    app_->handle_message(AppMessage::ChatStatus{"c1", record(std::string(35, 'b'), "New Chat"), true});
    EXPECT_EQ(reply().content, std::string(100, 'a'));  // 65 bytes shorter: kept
    // Keeping the local text does not reject the rest of the record: its status history is still
    // merged in.
    EXPECT_EQ(reply().status_history.size(), 1u);
    EXPECT_EQ(app_->current_chat.title, "New Chat");
    app_->handle_message(AppMessage::ChatStatus{"c1", record(std::string(36, 'b'), "Named"), true});
    EXPECT_EQ(reply().content, std::string(36, 'b'));  // 64 bytes shorter: taken
    EXPECT_EQ(app_->current_chat.title, "Named");
    EXPECT_FALSE(reply().done);
    // The last field is false, but no record came with it, so there is nothing to finish the reply
    // from and it keeps running.
    app_->handle_message(AppMessage::ChatStatus{"c1", std::nullopt, false});
    EXPECT_FALSE(reply().done);
    // With a record, the false does end the reply. The new text has 9 bytes against 36, a
    // difference of 27, so it is also within the limit.
    app_->handle_message(AppMessage::ChatStatus{"c1", record("done text", ""), false});
    EXPECT_TRUE(reply().done);
    EXPECT_TRUE(app_->running_replies.empty());
}

TEST_F(ChatEventsTest, FreshCopyThatLostTheReplyGetsItBack) {
    // The server's r1 is empty, as if the server had stored the reply but none of its text.
    api::ChatRecord record;
    record.id = "c1";
    record.chat = {{"title", "T"},
                   {"history",
                    {{"currentId", "r1"},
                     {"messages",
                      {{"u1", {{"id", "u1"}, {"role", "user"}, {"content", "Hi"}, {"childrenIds", {"r1"}}}},
                       {"r1", {{"id", "r1"}, {"parentId", "u1"}, {"role", "assistant"}, {"content", ""}}}}}}}};
    reply().content = "streamed text";
    // Still running: the copy waits.
    app_->handle_message(AppMessage::ChatRefreshed{record});
    EXPECT_EQ(app_->current_chat.title, "New Chat");
    app_->running_replies.clear();
    reply().done = true;
    // The record carries neither the local id nor tags, so a plain replacement would lose both.
    // The title "T" shows the copy was taken, and these two must survive it.
    const std::string local_id = app_->current_chat.local_id;
    app_->current_chat.tags = {"kept"};
    app_->handle_message(AppMessage::ChatRefreshed{record});
    EXPECT_EQ(app_->current_chat.title, "T");
    EXPECT_EQ(app_->current_chat.local_id, local_id);
    EXPECT_EQ(app_->current_chat.tags, std::vector<std::string>{"kept"});
    // The empty server text does not wipe what was streamed. Since the server lacks that text, the
    // reply is also marked with an error telling the user it is incomplete.
    EXPECT_EQ(reply().content, "streamed text");
    EXPECT_EQ(chat::error_text(reply()),
              "This reply stopped before it finished \u2014 the text above is everything that arrived. Press Continue "
              "(\u23e9) to have the server finish it.");
}

TEST_F(ChatEventsTest, FailedSendMarksOnlyItsReply) {
    app_->handle_message(AppMessage::ChatSendFailed{"r1", "500 boom"});
    EXPECT_EQ(reply().error, json({{"content", "500 boom"}}));
    EXPECT_TRUE(reply().done);
    EXPECT_TRUE(app_->running_replies.empty());
    // An unknown message id must be ignored without throwing; the reply may be gone by the time
    // the failure arrives.
    app_->handle_message(AppMessage::ChatSendFailed{"nobody", "x"});
}

TEST_F(ChatEventsTest, ServerCallsWithMissingFieldsAreParkedOrAnswered) {
    // A call that is not an object parks nothing, so the user is never shown an empty question.
    app_->handle_server_call(1, 1, json("not an object"));
    EXPECT_FALSE(app_->server_request);
    app_->handle_server_call(2, 1, json{{"data", {{"type", "confirmation"}}}});
    ASSERT_TRUE(app_->server_request);
    // Missing fields become null data and an empty value, so code that reads the parked request
    // needs no check for absent keys.
    EXPECT_EQ(app_->server_request->data, nullptr);
    EXPECT_EQ(app_->server_request->value, "");
    // A newer call takes the place of the parked one, as ack_id 3 shows. Its value is a number,
    // not text, and is read as empty.
    app_->handle_server_call(3, 1, json{{"data", {{"type", "input"}, {"data", {{"value", 7}}}}}});
    EXPECT_EQ(app_->server_request->ack_id, 3u);
    EXPECT_EQ(app_->server_request->value, "");
    app_->answer_server_request("x");
    EXPECT_FALSE(app_->server_request);
    // With nothing parked, an answer must do nothing rather than read the empty optional.
    app_->answer_server_request("nobody asked");
}

TEST_F(ChatEventsTest, WaitingToolCallBecomesAQuestionOnce) {
    reply().done = true;
    app_->running_replies.clear();
    // The arguments are not complete JSON and there is no name, so the question falls back to
    // "tool" and shows null as the arguments.
    reply().output = {json{{"type", "function_call"}, {"call_id", "k"}, {"status", "pending"}, {"arguments", "{"}}};
    app_->frame();
    ASSERT_TRUE(app_->server_request);
    EXPECT_EQ(app_->server_request->request_type, "confirmation");
    EXPECT_EQ(app_->server_request->data["title"], "Allow tool?");
    EXPECT_EQ(app_->server_request->data["message"], "The model wants to run the tool \"tool\" with:\nnull");
    // A refusal is remembered like any other answer, under the message id and call id joined by a
    // colon.
    app_->answer_server_request(false);
    EXPECT_TRUE(app_->answered_tool_calls.count("r1:k"));
    // The reply's output still lists the call as pending; only the remembered key stops this frame
    // from asking again.
    app_->frame();
    EXPECT_FALSE(app_->server_request);
}

TEST_F(ChatEventsTest, SendChecksTheComposerFirst) {
    app_->current_chat = chat::ChatState::create({});
    app_->composer_text = "   ";
    app_->send_message();
    EXPECT_TRUE(app_->current_chat.messages.empty());
    EXPECT_EQ(app_->composer_text, "   ");

    app_->composer_text = "text";
    // No record is set, which is how an attachment still uploading looks. The send is refused and
    // the attachment stays in the composer.
    app_->attachments.push_back({.local_id = "a", .name = "x.pdf"});
    app_->send_message();
    EXPECT_EQ(app_->toasts.back().text, "Please wait for uploads to finish.");
    EXPECT_EQ(app_->attachments.size(), 1u);

    app_->attachments.clear();
    // The text must survive this refusal too, so the user can pick a model and send again without
    // retyping.
    app_->selected_models.clear();
    app_->send_message();
    EXPECT_EQ(app_->toasts.back().text, "Select a model first.");
    EXPECT_EQ(app_->composer_text, "text");
    EXPECT_TRUE(app_->current_chat.messages.empty());
}

TEST_F(ChatEventsTest, SendAddsTheMessageAndOnePlaceholderPerModel) {
    app_->current_chat = chat::ChatState::create({});
    const json pdf = {{"type", "file"}, {"id", "f1"}, {"name", "a.pdf"}};
    const json image = {{"type", "image"}, {"url", "data:image/png;base64,AA=="}};
    app_->selected_models = {"m1", "m2"};
    app_->composer_text = " Hi ";
    app_->attachments.push_back({.local_id = "a", .name = "a.pdf", .record = pdf});
    app_->attachments.push_back({.local_id = "b", .name = "p.png", .record = image, .image = true});
    app_->send_message();
    EXPECT_TRUE(app_->composer_text.empty());
    EXPECT_TRUE(app_->attachments.empty());
    const chat::ChatState& chat = app_->current_chat;
    ASSERT_EQ(chat.messages.size(), 3u);
    // After a send, the current message is the first model's reply, not the user message; the user
    // message is reached through its parent id.
    const chat::Message& first = chat.messages.at(*chat.current_id);
    const chat::Message& user = chat.messages.at(*first.parent_id);
    EXPECT_EQ(user.content, "Hi");
    EXPECT_EQ(user.files, (std::vector<json>{pdf, image}));
    EXPECT_EQ(chat.files, std::vector<json>{pdf});  // images stay with their message
    ASSERT_EQ(user.children_ids.size(), 2u);
    EXPECT_EQ(first.id, user.children_ids[0]);
    // Placeholders follow the order of selected_models, and model_idx records that position, so
    // the second child belongs to "m2".
    EXPECT_EQ(chat.messages.at(user.children_ids[1]).model_idx, 1u);
    // Not on the server yet: both requests wait for the chat's creation, and the chat is busy.
    const auto& held = app_->chats_awaiting_creation.at(chat.local_id);
    // The requests are held under the chat's local id because it has no server id yet. The
    // reference dies when the stop below removes the entry, so it is not used after that.
    ASSERT_EQ(held.size(), 2u);
    // Only the first model's request asks for a title; otherwise two models would each generate
    // one for the same chat.
    EXPECT_TRUE(held[0].body["background_tasks"].contains("title_generation"));
    EXPECT_FALSE(held[1].body["background_tasks"].contains("title_generation"));
    EXPECT_TRUE(app_->current_chat_busy());
    app_->send_message();
    EXPECT_EQ(chat.messages.size(), 3u);

    // Stop drops what waits and closes the replies; the same file is not added twice.
    app_->stop_reply();
    EXPECT_FALSE(app_->current_chat_busy());
    EXPECT_TRUE(app_->chats_awaiting_creation.empty());
    app_->composer_text = "again";
    app_->attachments.push_back({.local_id = "c", .name = "a.pdf", .record = pdf});
    app_->send_message();
    EXPECT_EQ(app_->current_chat.files, std::vector<json>{pdf});
}

TEST_F(ChatEventsTest, EmptySessionIdKeepsCompletionsQueued) {
    app_->queued_completions.push_back({"r1", json{{"model", "m"}}});
    // Connecting is not enough to release the queue: without a usable session id the optional
    // stays unset and r1's request keeps waiting.
    app_->handle_message(AppMessage::Socket{socket::SocketEvent::Connected{"", 4}});
    EXPECT_FALSE(app_->socket_session_id);
    EXPECT_EQ(app_->queued_completions.size(), 1u);
}

TEST_F(ChatEventsTest, FinishedReplyNotifiesOnlyWhenTheWindowIsAway) {
    // A stand-in notify-send first on PATH appends its arguments, one per line, and a
    // closing line, so each notification shows once it is whole.
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto record = dir_.path() / "notified";
    {
        // The inner block closes the stream before the script is run. That flushes it, and Linux
        // refuses to execute a file that is still open for writing.
        std::ofstream script(bin / "notify-send");
        script << "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo ===; } >> " << record.string()
               << "\n";
    }
    std::filesystem::permissions(bin / "notify-send", std::filesystem::perms::owner_all);
    // Copied into a string at once, because the pointer from getenv may become invalid when setenv
    // changes the variable.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    // Before the first notification the file does not exist; the failed stream then yields an
    // empty string, so count() returns 0.
    auto notified = [&] {
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    auto count = [&] {
        const std::string text = notified();
        size_t n = 0;
        for (size_t at = text.find("===\n"); at != std::string::npos; at = text.find("===\n", at + 1)) ++n;
        return n;
    };
    // Waits until `n` notifications are whole.
    auto wait_for = [&](size_t n) {
        // The script runs as a separate process, so its output appears some time after the event.
        // Polling every 10 ms keeps the test quick, and the 60 s limit turns a missing
        // notification into a failure instead of a hang.
        for (auto end = std::chrono::steady_clock::now() + 60s; count() < n;) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    // The lone "--" ends the options, so a title or body that begins with a dash is not read as
    // one. "Corvane" stands in for the blank chat title, and "Done" is the heading line without
    // its mark.
    const std::string one = "--app-name=Corvane\n--icon=corvane\n--\nCorvane\nDone\n===\n";
    // Puts r1 back among the running replies before ending it, since a reply that has already
    // ended would not end, or notify, a second time.
    auto finish_away = [&] {
        app_->focused = false;
        reply().done = false;
        app_->running_replies["r1"] = "c1";
        event("chat:completion", {{"content", "# Done\nbody"}, {"done", true}});
    };

    app_->config.notify_when_done = true;
    app_->current_chat.title = "  ";
    // With the focus on the window, nothing; the notification of a later reply
    // that ends while the window is away shows that moment has passed.
    app_->focused = true;
    event("chat:completion", {{"content", "# Done\nbody"}, {"done", true}});
    finish_away();
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(notified(), one);

    // A stop notifies nobody: again, the next reply's notification is the only one added.
    reply().done = false;
    app_->running_replies["r1"] = "c1";
    // The window is still unfocused from the previous finish_away, so it is the stop itself that
    // keeps this end silent, not the focus.
    app_->stop_reply();
    finish_away();
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(notified(), one + one);
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST(ToolCalls, PendingCallsAreFoundInOrder) {
    const json fc = {{"type", "function_call"}, {"status", "requires_approval"}};
    // Merges the given fields over a call that awaits approval, so a case can override the status
    // or leave out the call id.
    auto call = [&](json extra) {
        json item = fc;
        item.update(extra);
        return item;
    };
    struct Case {
        const char* name;
        std::vector<json> items;
        std::optional<std::string> call_id;
    };
    // The first call still waiting wins. An output with the same call id marks a call as answered
    // even when it comes later in the list, so "a" is passed over for "b". The id field is used
    // only when call_id is absent: a call_id of 5 beside id "i" finds nothing.
    const Case cases[] = {
        {"answered call skipped", {call({{"call_id", "a"}}), call({{"call_id", "b"}}),
                                   json{{"type", "function_call_output"}, {"call_id", "a"}}}, "b"},
        {"pending accepted", {call({{"call_id", "p"}, {"status", "pending"}})}, "p"},
        {"completed skipped", {call({{"call_id", "c"}, {"status", "completed"}})}, std::nullopt},
        {"no status skipped", {json{{"type", "function_call"}, {"call_id", "c"}}}, std::nullopt},
        {"id when no call_id", {call({{"id", "i"}})}, "i"},
        {"call_id not text", {call({{"call_id", 5}, {"id", "i"}})}, std::nullopt},
        {"not objects", {json(1), json("x")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = chat::pending_tool_calls(c.items);
        EXPECT_EQ(found ? std::optional<std::string>(found->call_id) : std::nullopt, c.call_id);
    }
    // Arguments may arrive as JSON text, which is parsed, or as an object, which is taken as it
    // is; both give the caller an object. A call without a name is shown as "tool".
    auto view = chat::pending_tool_calls({call({{"call_id", "a"}, {"arguments", "{\"a\":1}"}})});
    EXPECT_EQ(view->name, "tool");
    EXPECT_EQ(view->arguments, json({{"a", 1}}));
    view = chat::pending_tool_calls({call({{"call_id", "a"}, {"name", "n"}, {"arguments", {{"b", 2}}}})});
    EXPECT_EQ(view->name, "n");
    EXPECT_EQ(view->arguments, json({{"b", 2}}));
}

TEST(Notify, BodyIsTheFirstLineWithWords) {
    struct Case {
        std::string text, body;
    };
    // Markup is stripped and lines left without words, fence lines included, are skipped. The
    // limit is 140 characters, not bytes: 141 are cut to 139 plus the ellipsis. In the last case
    // the two-byte first letter counts once, so it keeps 138 of the z's.
    const Case cases[] = {
        {"# Heading words\nmore", "Heading words"},
        {"> **Label** rest", "Label rest"},
        {"- item text", "item text"},
        {"```python\nprint(1)\n```", "print(1)"},
        {"\n  \n**\n```\n", ""},
        {"Use `code` and **bold **", "Use code and bold "},
        {std::string(140, 'x'), std::string(140, 'x')},
        {std::string(141, 'y'), std::string(139, 'y') + "\u2026"},
        {"\u00e9" + std::string(140, 'z'), "\u00e9" + std::string(138, 'z') + "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(notification_body(c.text), c.body) << c.text;
}

}  // namespace
}  // namespace corvane::app
