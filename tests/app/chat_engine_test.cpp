// Chatting end to end: the App sends messages to the loopback server, which runs each reply
// as a background task and streams it over the live connection, as the real server does.

#include "src/app/app.hpp"
#include "src/chat/output_items.hpp"
#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ChatEngineTest : public test::SignedInAppTest {
protected:
    // Signed in with the live connection up and the models loaded.
    App& signed_in(const std::string& version = "0.11.0") {
        server_->version(version);
        auto& app = sign_in({{"models", {{{"id", "m1"}, {"name", "Model One"}}, {{"id", "m2"}}}}},
                            [](Config& config) { config.notify_when_done = false; });
        EXPECT_TRUE(pump([&] { return app.socket_session_id && app.models.size() == 2; }));
        return app;
    }

    void script(json steps, int pause_ms = 5) const {
        server_->admin("POST", "/__admin/reply_script", {{"steps", std::move(steps)}, {"pauseMs", pause_ms}});
    }
    // How many requests the server saw as "METHOD path" (the query left out).
    long count(const std::string& line) const {
        long n = 0;
        for (const auto& e : server_->log()) n += e["method"].get<std::string>() + " " + e["path"].get<std::string>() == line;
        return n;
    }
    // The JSON bodies of the requests to a path, oldest first.
    std::vector<json> bodies(const std::string& path) const {
        std::vector<json> out;
        for (const auto& e : server_->log()) {
            if (e["path"] == path) out.push_back(e["json"]);
        }
        return out;
    }
    // Types a message into the composer and sends it.
    void send(const std::string& text, std::vector<std::string> models = {"m1"}) {
        app_->selected_models = std::move(models);
        app_->composer_text = text;
        app_->send_message();
    }
    const chat::Message& message(const std::string& id) const { return app_->current_chat.messages.at(id); }
    std::string current() const { return app_->current_chat.current_id.value_or(""); }
    bool idle() const { return app_->running_replies.empty() && !app_->current_chat_busy(); }
    json stored_chat(const std::string& id) const {
        json chats = server_->state("chats");
        return chats.contains(id) ? chats[id] : json();
    }
};

// [SECTION] Sending and streaming

TEST_F(ChatEngineTest, FirstMessageCreatesTheChatThenEachModelReplies) {
    auto& app = signed_in();
    const std::string sid = *app.socket_session_id;
    send("  Hi there  ", {"m1", "m2"});
    EXPECT_TRUE(app.composer_text.empty());
    EXPECT_TRUE(app.current_chat_busy());
    const std::string first = current();
    const chat::Message& reply = message(first);
    EXPECT_EQ(message(*reply.parent_id).children_ids.at(0), first);
    const std::string user_id = *reply.parent_id;
    EXPECT_EQ(message(user_id).content, "Hi there");
    EXPECT_EQ(reply.model_name, "Model One");
    EXPECT_EQ(reply.model_idx, 0u);

    ASSERT_TRUE(pump([&] { return idle() && app.current_chat.id; }));
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/chats/" + *app.current_chat.id) >= 1; }));
    const std::string chat_id = *app.current_chat.id;
    // The chat exists on the server before any completion is posted.
    auto all = requests();
    auto created = std::find(all.begin(), all.end(), "POST /api/v1/chats/new");
    auto posted = std::find(all.begin(), all.end(), "POST /api/chat/completions");
    ASSERT_NE(created, all.end());
    EXPECT_LT(created - all.begin(), posted - all.begin());

    auto sent = bodies("/api/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    // The two posts travel side by side; the first placeholder's goes first here.
    if (sent[1]["id"] == first) std::swap(sent[0], sent[1]);
    EXPECT_EQ(sent[0]["id"], first);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i]["chat_id"], chat_id);
        EXPECT_EQ(sent[i]["session_id"], sid);
        EXPECT_EQ(sent[i]["parent_id"], user_id);
        EXPECT_EQ(sent[i]["user_message"]["id"], user_id);
        EXPECT_EQ(sent[i]["background_tasks"].contains("title_generation"), i == 0);
    }
    const auto& user = message(user_id);
    ASSERT_EQ(user.children_ids.size(), 2u);
    for (const auto& id : user.children_ids) {
        EXPECT_EQ(message(id).content, "Hello there");
        EXPECT_TRUE(message(id).done);
    }
    EXPECT_EQ(message(user.children_ids[1]).model_idx, 1u);

    // A second message asks for no title.
    send("Again");
    ASSERT_TRUE(pump([&] { return idle() && bodies("/api/chat/completions").size() == 3; }));
    EXPECT_FALSE(bodies("/api/chat/completions")[2]["background_tasks"].contains("title_generation"));
    EXPECT_EQ(count("POST /api/v1/chats/new"), 1);
}

TEST_F(ChatEngineTest, StreamedReplyCarriesReasoningToolsStatusSourcesAndUsage) {
    const json steps = {
        {{"status", {{"action", "web_search"}, {"description", "Searching"}, {"done", false}}}},
        {{"think", "Let me see"}},
        {{"tool", {{"name", "lookup"}, {"arguments", {{"q", "x"}}}, {"result", "42"}}}},
        {{"source", {{"source", {{"name", "Doc"}, {"url", "https://example.com"}}}}}},
        {{"delta", "The answer"}},
        {{"raw_delta", " is 42."}},
        {{"usage", {{"total_tokens", 12}}}},
        {{"done", true}, {"title", "Answers"}},
        {{"follow_ups", {"Why?"}}},
    };
    for (const char* version : {"0.11.0", "0.9.6"}) {
        SCOPED_TRACE(version);
        auto& app = signed_in(version);
        script(steps);
        send("Question");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return idle() && !message(id).follow_ups.empty(); }));
        const chat::Message& m = message(id);
        EXPECT_EQ(m.status_history, (std::vector<json>{{{"action", "web_search"}, {"description", "Searching"}, {"done", false}}}));
        ASSERT_EQ(m.sources.size(), 1u);
        EXPECT_EQ(m.sources[0]["source"]["name"], "Doc");
        EXPECT_EQ(m.usage, json({{"total_tokens", 12}}));
        EXPECT_EQ(m.follow_ups, std::vector<std::string>{"Why?"});
        EXPECT_EQ(app.current_chat.title, "Answers");
        EXPECT_TRUE(m.done);
        if (std::string(version) == "0.11.0") {
            // Output items: reasoning, the call and its result, then the text.
            ASSERT_EQ(m.output.size(), 4u);
            EXPECT_EQ(m.output[0]["type"], "reasoning");
            EXPECT_EQ(m.output[1]["name"], "lookup");
            EXPECT_EQ(m.output[2]["type"], "function_call_output");
            EXPECT_EQ(m.content, "The answer is 42.");
        } else {
            EXPECT_NE(m.content.find("<details type=\"reasoning\" done=\"true\""), std::string::npos) << m.content;
            EXPECT_NE(m.content.find("name=\"lookup\""), std::string::npos);
            EXPECT_TRUE(m.content.ends_with("The answer is 42.")) << m.content;
        }
        app_.reset();
        server_->reset();
    }
}

// The reload after a reply ends can be read before the follow-ups are saved and arrive after their event.
TEST_F(ChatEngineTest, ReloadReadBeforeLateEventsKeepsWhatTheEventsBrought) {
    auto& app = signed_in();
    script({{{"delta", "One"}}, {{"delta", " two"}}, {{"done", true}}, {{"follow_ups", {"Why?"}}}}, 60);
    send("Question");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return app.current_chat.id.has_value(); }));
    server_->fault({{"method", "GET"}, {"path", "/api/v1/chats/" + *app.current_chat.id}, {"late", true}, {"held", true},
                    {"times", 1}});
    ASSERT_TRUE(pump([&] { return !message(id).follow_ups.empty(); }));
    ASSERT_TRUE(pump([&] { return idle() && server_->held() == 1; }));
    // The reload read the chat before the follow-ups were saved; it lands now.
    server_->release_held();
    ASSERT_TRUE(pump([&] { return app.tasks_running() == 0; }));
    app.frame();
    EXPECT_EQ(message(id).follow_ups, std::vector<std::string>{"Why?"});
    EXPECT_EQ(message(id).content, "One two");
    EXPECT_TRUE(message(id).done);
}

TEST_F(ChatEngineTest, FailedReplyKeepsItsTextAndShowsTheError) {
    auto& app = signed_in();
    script({{{"delta", "Part"}}, {{"error", "Model exploded"}}});
    send("Go");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return idle() && message(id).error; }));
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/chats/" + *app.current_chat.id) >= 1; }));
    pump([&] { return false; }, 1s);
    EXPECT_EQ(message(id).error, json({{"content", "Model exploded"}}));
    EXPECT_EQ(message(id).content, "Part");
    EXPECT_TRUE(message(id).done);
}

TEST_F(ChatEngineTest, CompletionAnsweredWithAWebPageEndsTheReply) {
    auto& app = signed_in();
    server_->fault({{"method", "POST"}, {"path", "/api/chat/completions"}, {"status", 200},
                    {"body", "<!doctype html><html><body>Sign in</body></html>"}});
    app.current_chat.temporary = true;
    send("Hello");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(id).error, json({{"content", "Could not start the reply: unexpected response from /api/chat/completions"}}));
    EXPECT_EQ(count("POST /api/v1/chats/new"), 0);  // temporary chats stay local
}

// A refused completion says in the reply what failed, with the server's own detail after it.
TEST_F(ChatEngineTest, RefusedCompletionSaysWhatFailed) {
    auto& app = signed_in();
    app.current_chat.temporary = true;
    struct Case {
        nlohmann::json fault;
        const char* error;
    };
    const Case cases[] = {
        {{{"status", 500}}, "Could not start the reply: 500 Internal Server Error"},
        {{{"status", 400}, {"json", {{"detail", "Model not found"}}}}, "Could not start the reply: 400 Model not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        nlohmann::json fault = c.fault;
        fault["method"] = "POST";
        fault["path"] = "/api/chat/completions";
        fault["times"] = 1;
        server_->fault(fault);
        send("Hello");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return idle(); }));
        EXPECT_EQ(message(id).error, json({{"content", c.error}}));
    }
}

TEST_F(ChatEngineTest, TemporaryChatRepliesArriveUnderTheSessionsLocalId) {
    auto& app = signed_in();
    app.current_chat.temporary = true;
    send("Hi");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(id).content, "Hello there");
    EXPECT_EQ(bodies("/api/chat/completions").at(0)["chat_id"], "local:" + *app.socket_session_id);
    EXPECT_FALSE(app.current_chat.id);
    EXPECT_EQ(count("POST /api/v1/chats/new"), 0);
}

TEST_F(ChatEngineTest, RequestsHeldForAChatThatWasClosedAreStillSent) {
    auto& app = signed_in();
    send("Hi");
    const std::string local_id = app.current_chat.local_id;
    app.current_chat = chat::ChatState::create({"m1"});
    ASSERT_TRUE(pump([&] { return count("POST /api/chat/completions") == 1; }));
    EXPECT_FALSE(app.chats_awaiting_creation.count(local_id));
    ASSERT_TRUE(pump([&] { return app.running_replies.empty(); }));
}

// [SECTION] Older servers

// Servers before 0.10 write tool calls into the reply text, the arguments and a text result
// encoded as JSON string literals: the reply shows the arguments as JSON and the result as text.
TEST_F(ChatEngineTest, LegacyToolCallShowsItsArgumentsAsJsonAndItsResultAsText) {
    signed_in("0.9.6");
    script({{{"tool", {{"name", "weather"}, {"arguments", {{"city", "Paris"}}}, {"result", "Sunny, \"mild\""}}}},
            {{"delta", "Nice day."}},
            {{"done", true}}});
    send("Weather?");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return idle() && message(id).done; }));
    ASSERT_NE(message(id).content.find("<details type=\"tool_calls\""), std::string::npos) << message(id).content;
    std::string body;
    for (const chat::ContentBlock& block : chat::output_to_markdown(message(id).output, message(id).content)) {
        if (const auto* details = std::get_if<chat::ContentBlock::Details>(&block.value)) body += details->body;
    }
    EXPECT_NE(body.find("```json\n{\"city\":\"Paris\"}\n```"), std::string::npos) << body;
    EXPECT_NE(body.find("```\nSunny, \"mild\"\n```"), std::string::npos) << body;
}

// Tags the server generates after a reply reach the open chat's own tags (its Tags menu),
// not only the sidebar's lists.
TEST_F(ChatEngineTest, GeneratedTagsReachTheOpenChat) {
    for (const char* version : {"0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        auto& app = signed_in(version);
        script({{{"delta", "Hi"}}, {{"done", true}}, {{"tags", {"Science", "Fun"}}}});
        send("Tell me about stars");
        ASSERT_TRUE(pump([&] { return app.current_chat.tags == std::vector<std::string>{"Science", "Fun"}; }))
            << ::testing::PrintToString(app.current_chat.tags);
        const std::string chat_id = *app.current_chat.id;
        EXPECT_EQ(count("GET /api/v1/chats/" + chat_id + "/tags"), 1);
        app_.reset();
        server_->reset();
    }
}

// The final event of a temporary chat carries an empty title, and a server may send an
// empty chat:title: neither changes the title.
TEST_F(ChatEngineTest, EmptyTitleFromTheServerChangesNothing) {
    struct Case {
        json steps;
        bool temporary;
    };
    const Case cases[] = {
        {json::array({{{"delta", "Hi"}}, {{"done", true}, {"title", ""}}}), true},
        {json::array({{{"delta", "Hi"}}, {{"event", {{"type", "chat:title"}, {"data", "  "}}}}, {{"done", true}}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps.dump());
        auto& app = signed_in();
        app.current_chat.temporary = c.temporary;
        app.current_chat.title = "Scratch";
        script(c.steps);
        send("Hello");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return idle() && message(id).done; }));
        settle();
        EXPECT_EQ(app.current_chat.title, "Scratch");
        app_.reset();
        server_->reset();
    }
}

// Servers before 0.9 store only what the client saves: every question and the place of its
// reply are saved before the completion, so the tree the server keeps (and hands back after
// the reply) holds them under the right parents.
TEST_F(ChatEngineTest, OlderServerKeepsFollowUpQuestionsAndRegeneratedReplies) {
    auto& app = signed_in("0.6.42");
    ASSERT_EQ(app.server_config.version, "0.6.42");
    send("First");
    const std::string first_reply = current();
    const std::string first_question = *message(first_reply).parent_id;
    ASSERT_TRUE(pump([&] { return idle() && app.current_chat.id && app.refreshes_in_flight.empty(); }));
    const std::string chat_id = *app.current_chat.id;

    server_->admin("POST", "/__admin/log/clear");
    send("Second");
    const std::string second_reply = current();
    const std::string second_question = *message(second_reply).parent_id;
    ASSERT_TRUE(pump([&] { return idle() && count("GET /api/v1/chats/" + chat_id) >= 1 && app.refreshes_in_flight.empty(); }));
    // The question reaches the server before the completion that answers it.
    auto all = requests();
    auto posted = std::find(all.begin(), all.end(), "POST /api/chat/completions");
    auto saved = std::find(all.begin(), all.end(), "POST /api/v1/chats/" + chat_id);
    ASSERT_NE(saved, all.end());
    EXPECT_LT(saved - all.begin(), posted - all.begin());
    EXPECT_EQ(bodies("/api/chat/completions").back()["parent_id"], second_question);

    app.regenerate_reply(second_reply);
    const std::string third_reply = current();
    ASSERT_TRUE(pump([&] { return idle() && count("GET /api/v1/chats/" + chat_id) >= 2 && app.refreshes_in_flight.empty(); }));

    // The tree read back from the server.
    const json history = server_->admin("GET", "/__admin/state/chats")[chat_id]["chat"]["history"];
    const json& stored = history["messages"];
    struct Expected {
        std::string id, role, content;
        json parent, children;
    };
    const Expected expected[] = {
        {first_question, "user", "First", nullptr, json::array({first_reply})},
        {first_reply, "assistant", "Hello there", first_question, json::array({second_question})},
        {second_question, "user", "Second", first_reply, json::array({second_reply, third_reply})},
        {second_reply, "assistant", "Hello there", second_question, json::array()},
        {third_reply, "assistant", "Hello there", second_question, json::array()},
    };
    EXPECT_EQ(stored.size(), std::size(expected)) << stored.dump();
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.id + " " + e.content);
        ASSERT_TRUE(stored.contains(e.id)) << stored.dump();
        EXPECT_EQ(stored[e.id]["role"], e.role);
        EXPECT_EQ(stored[e.id]["content"], e.content);
        EXPECT_EQ(stored[e.id]["parentId"], e.parent);
        EXPECT_EQ(stored[e.id]["childrenIds"], e.children);
    }
    EXPECT_EQ(history["currentId"], third_reply);
    // What shows once the server's copy replaced the chat: both questions, the two answers to
    // the second as branches of it.
    EXPECT_EQ(message(second_question).content, "Second");
    EXPECT_EQ(app.current_chat.siblings_of(first_reply), std::vector<std::string>{first_reply});
    EXPECT_EQ(app.current_chat.siblings_of(third_reply), (std::vector<std::string>{second_reply, third_reply}));
    EXPECT_EQ(app.current_chat.path_to(app.current_chat.current_id),
              (std::vector<std::string>{first_question, first_reply, second_question, third_reply}));
    EXPECT_TRUE(app.toasts.empty());
}

// Stop goes to the route the server has: before 0.9 each task by the id the completion's answer
// gave, from 0.9 on the chat's stop. Either way the reply ends with what arrived, on the screen
// and in the stored tree.
TEST_F(ChatEngineTest, StopReachesTheRouteEachServerVersionOffers) {
    struct Case {
        const char* version;
        bool by_task;
    };
    for (const Case& c : {Case{"0.6.42", true}, Case{"0.9.6", false}}) {
        SCOPED_TRACE(c.version);
        auto& app = signed_in(c.version);
        send("First");
        ASSERT_TRUE(pump([&] { return idle() && app.current_chat.id && app.refreshes_in_flight.empty(); }));
        const std::string chat_id = *app.current_chat.id;
        script({{{"delta", "Hal"}}, {{"hold", true}}, {{"delta", " never"}}, {{"done", true}}});
        send("Go");
        const std::string id = current();
        const std::string question = *message(id).parent_id;
        ASSERT_TRUE(pump([&] { return message(id).content == "Hal" && app.reply_tasks.count(id); }));
        app.stop_reply();
        ASSERT_TRUE(pump([&] { return server_->state("tasks").empty(); })) << server_->state("tasks").dump();
        server_->admin("POST", "/__admin/reply/release");
        ASSERT_TRUE(pump([&] { return idle() && app.refreshes_in_flight.empty(); }));
        settle();
        long by_task = 0;
        for (const auto& line : requests()) by_task += line.starts_with("POST /api/tasks/stop/");
        EXPECT_EQ(by_task, c.by_task ? 1 : 0);
        EXPECT_EQ(count("POST /api/tasks/chat/" + chat_id + "/stop"), c.by_task ? 0 : 1);
        EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;
        EXPECT_EQ(message(id).content, "Hal");
        const json stored = stored_chat(chat_id)["chat"]["history"]["messages"];
        EXPECT_EQ(stored[id]["content"], "Hal");
        EXPECT_EQ(stored[id]["role"], "assistant");
        EXPECT_EQ(stored[id]["parentId"], question);
        EXPECT_EQ(stored[question]["content"], "Go");
        app_.reset();
        server_->reset();
    }
}

// Deleting a message: the route for one message exists from 0.10 on; before, the chat's save
// alone removes it and nothing warns.
TEST_F(ChatEngineTest, DeletedMessageLeavesTheStoredChatOnEveryVersion) {
    for (const auto& [version, route] : {std::pair{"0.9.6", false}, std::pair{"0.11.0", true}}) {
        SCOPED_TRACE(version);
        auto& app = signed_in(version);
        send("Hi");
        const std::string reply = current();
        ASSERT_TRUE(pump([&] { return idle() && app.current_chat.id && app.refreshes_in_flight.empty(); }));
        const std::string chat_id = *app.current_chat.id;
        app.delete_message(reply);
        ASSERT_TRUE(pump([&] { return !stored_chat(chat_id)["chat"]["history"]["messages"].contains(reply); }));
        settle();
        EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;
        EXPECT_EQ(count("DELETE /api/v1/chats/" + chat_id + "/messages/" + reply), route ? 1 : 0);
        app_.reset();
        server_->reset();
    }
}

// [SECTION] Stop, regenerate, continue and edit

TEST_F(ChatEngineTest, StopEndsBothRepliesWithOneRequest) {
    auto& app = signed_in();
    script({{{"delta", "Hal"}}, {{"hold", true}}, {{"delta", "never"}}, {{"done", true}}});
    script({{{"delta", "Ber"}}, {{"hold", true}}, {{"delta", "never"}}, {{"done", true}}});
    send("Go", {"m1", "m2"});
    const std::string user_id = *message(current()).parent_id;
    ASSERT_TRUE(pump([&] {
        const auto& kids = message(user_id).children_ids;
        if (kids.size() != 2) return false;
        std::set<std::string> texts{message(kids[0]).content, message(kids[1]).content};
        return texts == std::set<std::string>{"Hal", "Ber"};
    }));
    const std::string chat_id = *app.current_chat.id;
    app.stop_reply();
    EXPECT_FALSE(app.current_chat_busy());
    EXPECT_TRUE(app.running_replies.empty());
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/chats/" + chat_id) >= 1; }));
    pump([&] { return false; }, 1s);
    EXPECT_EQ(count("POST /api/tasks/chat/" + chat_id + "/stop"), 1);
    EXPECT_EQ(count("GET /api/v1/chats/" + chat_id), 1);
    for (const auto& id : message(user_id).children_ids) {
        EXPECT_TRUE(message(id).done);
        EXPECT_EQ(message(id).content.find("never"), std::string::npos);
    }
    std::set<std::string> texts;
    for (const auto& id : message(user_id).children_ids) texts.insert(message(id).content);
    EXPECT_EQ(texts, (std::set<std::string>{"Hal", "Ber"}));
}

TEST_F(ChatEngineTest, RegenerateAddsASiblingAndContinueExtendsInPlace) {
    auto& app = signed_in();
    send("Tell me");
    const std::string first = current();
    ASSERT_TRUE(pump([&] { return idle() && message(first).done; }));
    const std::string user_id = *message(first).parent_id;

    script({{{"delta", "Second take"}}, {{"done", true}}});
    app.regenerate_reply(first);
    const std::string second = current();
    EXPECT_NE(second, first);
    EXPECT_EQ(message(second).parent_id, user_id);
    // Busy: a second regenerate does nothing.
    app.regenerate_reply(first);
    EXPECT_EQ(message(user_id).children_ids.size(), 2u);
    ASSERT_TRUE(pump([&] { return idle() && message(second).content == "Second take"; }));
    json body = bodies("/api/chat/completions").back();
    EXPECT_EQ(body["messages"].back()["role"], "user");
    EXPECT_FALSE(body.contains("assistant_message_id"));
    EXPECT_EQ(body["id"], second);

    // Both answers stay as branches; the older one is shown again by switching to it.
    EXPECT_EQ(app.current_chat.siblings_of(second), (std::vector<std::string>{first, second}));
    app.current_chat.current_id = app.current_chat.latest_leaf(first);
    EXPECT_EQ(message(current()).content, "Hello there");
    EXPECT_EQ(app.current_chat.path_to(app.current_chat.current_id).back(), first);

    script({{{"delta", " and more"}}, {{"done", true}}});
    app.continue_reply(first);
    EXPECT_FALSE(message(first).done);
    EXPECT_EQ(message(first).content, "Hello there");
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(first).content, "Hello there and more");
    body = bodies("/api/chat/completions").back();
    EXPECT_EQ(body["assistant_message_id"], first);
    EXPECT_EQ(body["messages"].back()["role"], "assistant");
}

TEST_F(ChatEngineTest, EditAndResendStartsANewBranch) {
    auto& app = signed_in();
    send("Frist");
    const std::string reply = current();
    ASSERT_TRUE(pump([&] { return idle(); }));
    const std::string original = *message(reply).parent_id;
    app.current_chat.messages.at(original).files = {json{{"type", "file"}, {"id", "f1"}}};

    script({{{"delta", "Fixed"}}, {{"done", true}}});
    app.selected_models = {"m2"};
    app.resend_edited_message(original, "First");
    const std::string new_reply = current();
    const std::string edited = *message(new_reply).parent_id;
    EXPECT_NE(edited, original);
    EXPECT_FALSE(message(edited).parent_id);  // a second root
    EXPECT_EQ(message(edited).files, message(original).files);
    EXPECT_EQ(message(new_reply).model, "m2");
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(new_reply).content, "Fixed") << message(new_reply).to_json().dump();
    EXPECT_EQ(message(original).children_ids, std::vector<std::string>{reply});
    json body = bodies("/api/chat/completions").back();
    EXPECT_EQ(body["messages"].back()["content"], "First");
    EXPECT_EQ(body["model"], "m2");
}

// [SECTION] Server calls that wait for the user

TEST_F(ChatEngineTest, QuestionDuringAReplyIsAnsweredOverTheLiveConnection) {
    auto& app = signed_in();
    script({{{"delta", "Asking"}},
            {{"call", {{"type", "input"}, {"data", {{"title", "Name?"}, {"value", "Bob"}}}}}},
            {{"delta", " thanks"}},
            {{"done", true}}});
    send("Hi");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return app.server_request.has_value(); }));
    EXPECT_EQ(app.server_request->request_type, "input");
    EXPECT_EQ(app.server_request->value, "Bob");
    EXPECT_FALSE(app.server_request->tool_call);
    app.answer_server_request("Ann");
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(id).content, "Asking thanks");
    EXPECT_EQ(server_->state("callAnswers"), json::array({{{"type", "input"}, {"answer", "Ann"}}}));
}

TEST_F(ChatEngineTest, ToolCallsWaitingForApprovalAreAskedAndResolved) {
    struct Case {
        const char* tool;
        json arguments;
        const char* request_type;
        json answer;
        json resolve_body;  // without call_id
        const char* after;
    };
    const Case cases[] = {
        {"search", {{"q", "x"}}, "confirmation", true, {{"action", "approve"}}, " found"},
        {"search", {{"q", "x"}}, "confirmation", false, {{"action", "reject"}}, " found"},
        {"ask_user", {{"questions", {{{"id", "q1"}, {"question", "Color?"}}}}}, "request:user_input",
         {{"status", "answered"}, {"answers", {{"q1", "red"}}}},
         {{"action", "answer"}, {"answers", {{"q1", "red"}}}}, " found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.answer.dump());
        auto& app = signed_in();
        script({{{"delta", "Working"}},
                {{"pause", {{"name", c.tool}, {"arguments", c.arguments}, {"call_id", "c9"}}},
                 {"then", {{{"delta", c.after}}, {{"done", true}}}}}});
        send("Do it");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return app.server_request.has_value(); }));
        const ServerRequest& asked = *app.server_request;
        EXPECT_EQ(asked.request_type, c.request_type);
        ASSERT_TRUE(asked.tool_call);
        EXPECT_EQ(asked.tool_call->call_id, "c9");
        EXPECT_EQ(asked.tool_call->message_id, id);
        if (std::string(c.tool) == "search") {
            EXPECT_EQ(asked.data["title"], "Allow search?");
            EXPECT_EQ(asked.data["message"], "The model wants to run the tool \"search\" with:\n{\n  \"q\": \"x\"\n}");
        } else {
            EXPECT_EQ(asked.data, json({{"questions", c.arguments["questions"]}, {"allow_other", true}, {"timeout_ms", nullptr}}));
        }
        app.answer_server_request(c.answer);
        EXPECT_TRUE(app.answered_tool_calls.count(id + ":c9"));
        ASSERT_TRUE(pump([&] { return idle() && message(id).content.ends_with(c.after); }));
        json sent = bodies("/api/v1/chats/" + *app.current_chat.id + "/messages/" + id + "/resolve").at(0);
        json expected = c.resolve_body;
        expected["call_id"] = "c9";
        EXPECT_EQ(sent, expected);
        // Answered once: the same call is not asked again.
        pump([&] { return false; }, 300ms);
        EXPECT_FALSE(app.server_request);
        app_.reset();
        server_->reset();
    }
}

TEST_F(ChatEngineTest, RefusedAnswerMakesTheQuestionAnswerableAgain) {
    auto& app = signed_in();
    script({{{"pause", {{"name", "search"}, {"call_id", "c1"}}}}});
    send("Do it");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return app.server_request.has_value(); }));
    server_->fault({{"method", "POST"}, {"prefix", "/api/v1/chats/"}, {"status", 500}, {"json", {{"detail", "boom"}}},
                    {"times", 1}});
    app.answer_server_request(true);
    ASSERT_TRUE(pump([&] { return !app.toasts.empty(); }));
    EXPECT_EQ(app.toasts.back().text, "Could not answer the tool call: 500 boom");
    // The chat is read again and the call is asked once more.
    ASSERT_TRUE(pump([&] { return app.server_request.has_value(); }));
    EXPECT_EQ(app.server_request->tool_call->message_id, id);
}

// [SECTION] Connection trouble and several chats

TEST_F(ChatEngineTest, ReplyFinishesAfterTheConnectionDropsAndComesBack) {
    auto& app = signed_in();
    const std::string old_sid = *app.socket_session_id;
    script({{{"delta", "Hello"}}, {{"drop", true}}, {{"wait", 100}}, {{"delta", " world"}}, {{"done", true}}});
    send("Hi");
    const std::string id = current();
    // Everything after the drop is lost; the status poll after the reconnect brings it.
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_EQ(message(id).content, "Hello world");
    EXPECT_TRUE(message(id).done);
    EXPECT_NE(app.socket_session_id, old_sid);
    EXPECT_GE(count("GET /api/tasks/chat/" + *app.current_chat.id), 1);
}

TEST_F(ChatEngineTest, ReplyOfAChatDeletedWhileTheConnectionWasDownStillEnds) {
    auto& app = signed_in();
    script({{{"delta", "Hello"}}, {{"hold", true}}, {{"drop", true}}, {{"delta", " world"}}, {{"done", true}}});
    send("Hi");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return message(id).content == "Hello"; }));
    const std::string chat_id = *app.current_chat.id;
    app.delete_chat(chat_id);
    ASSERT_TRUE(pump([&] { return stored_chat(chat_id).is_null(); }));
    // The end of the reply goes out while the live connection is down; the
    // clock moves on so that the quiet chat is asked about again and again.
    server_->admin("POST", "/__admin/reply/release");
    double clock = 0;
    ASSERT_TRUE(pump([&] {
        gui_->set_now(clock += 0.5);
        return idle();
    })) << ::testing::PrintToString(requests());
    EXPECT_TRUE(message(id).done);
    EXPECT_EQ(message(id).content, "Hello") << "what arrived stays";
    EXPECT_GE(count("GET /api/tasks/chat/" + chat_id), 1);
    settle();
    EXPECT_TRUE(app.toasts.empty());
}

// The server restarts with new keys while a reply runs: the live connection comes back
// without a room and the status poll is refused. One session check settles it: the reply
// ends and the login card says why.
TEST_F(ChatEngineTest, SessionLostWhileAReplyRunsEndsTheReplyAndSaysWhy) {
    auto& app = signed_in();
    script({{{"delta", "Hal"}}, {{"hold", true}}, {{"delta", " never"}}, {{"done", true}}});
    send("Go");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return message(id).content == "Hal"; }));
    server_->admin("POST", "/__admin/restart", {{"newKeys", true}});
    double clock = 0;
    ASSERT_TRUE(pump([&] {
        gui_->set_now(clock += 0.5);
        return !app.user.has_value();
    })) << ::testing::PrintToString(requests());
    EXPECT_TRUE(app.running_replies.empty());
    EXPECT_EQ(app.login_error, "Your session has expired. Please sign in again.");
    EXPECT_FALSE(has_toast("Session expired, please sign in again.")) << "the login card alone says it";
    EXPECT_FALSE(app.config.token);
    EXPECT_EQ(count("GET /api/v1/auths/"), 1);
}

// A reply whose state the server will not tell (the task list keeps failing) ends after a
// minute as stopped, with the text that arrived; the session stays.
TEST_F(ChatEngineTest, ReplyWhoseStateStaysUnreadableEndsAfterAMinute) {
    auto& app = signed_in();
    script({{{"delta", "Hal"}}, {{"hold", true}}, {{"delta", " never"}}, {{"done", true}}});
    send("Go");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return message(id).content == "Hal"; }));
    server_->fault({{"method", "GET"}, {"prefix", "/api/tasks/chat/"}, {"status", 500}, {"json", {{"detail", "down"}}}});
    double clock = 0;
    double ended_at = 0;
    ASSERT_TRUE(pump([&] {
        gui_->set_now(clock += 0.5);
        ended_at = clock;
        return message(id).done;
    }, std::chrono::seconds(60)));
    EXPECT_GE(ended_at, 60.0);
    EXPECT_EQ(message(id).content, "Hal");
    ASSERT_TRUE(message(id).error);
    EXPECT_TRUE((*message(id).error)["content"].get<std::string>().starts_with("This reply stopped before it finished"));
    EXPECT_TRUE(app.running_replies.empty());
    EXPECT_TRUE(app.user.has_value());
    server_->admin("POST", "/__admin/reply/release");
    server_->admin("POST", "/__admin/reply/release");
}

// A reply whose state could not be read once before it ended normally leaves nothing behind:
// the chat's next reply gets a whole minute of its own.
TEST_F(ChatEngineTest, EachReplyGetsItsOwnMinuteOfUnreadableState) {
    auto& app = signed_in();
    script({{{"delta", "Hal"}}, {{"hold", true}}, {{"done", true}}});
    send("Go");
    const std::string id = current();
    ASSERT_TRUE(pump([&] { return message(id).content == "Hal"; }));
    const std::string chat_id = *app.current_chat.id;
    const std::string tasks = "GET /api/tasks/chat/" + chat_id;
    server_->fault({{"method", "GET"}, {"path", "/api/tasks/chat/" + chat_id}, {"status", 500}, {"times", 1}});
    double clock = 0;
    ASSERT_TRUE(pump([&] {
        if (count(tasks) == 0) gui_->set_now(clock += 0.5);
        return count(tasks) == 1 && app.status_in_flight.empty();
    }));
    server_->admin("POST", "/__admin/reply/release");
    ASSERT_TRUE(pump([&] { return idle(); }));

    gui_->set_now(clock += 100);
    server_->fault({{"method", "GET"}, {"prefix", "/api/tasks/chat/"}, {"status", 500}, {"json", {{"detail", "down"}}}});
    script({{{"delta", "Again"}}, {{"hold", true}}, {{"done", true}}});
    send("Once more");
    const std::string next = current();
    ASSERT_TRUE(pump([&] { return message(next).content == "Again"; }));
    const double started = clock;
    pump([&] {
        gui_->set_now(clock += 0.5);
        return clock - started > 30.0 || message(next).done;
    });
    EXPECT_FALSE(message(next).done);
    EXPECT_GE(count(tasks), 4);
    server_->admin("POST", "/__admin/reply/release");
}

TEST_F(ChatEngineTest, SendBeforeTheConnectionIsUpWaitsForItsSessionId) {
    auto& app = signed_in();
    app.current_chat.temporary = true;
    app.socket_session_id.reset();
    send("Hi");
    const std::string id = current();
    app.post_completion(id, json{{"model", "m1"}});  // a second post of the same reply is dropped
    ASSERT_EQ(app.queued_completions.size(), 1u);
    EXPECT_TRUE(app.running_replies.empty());
    server_->admin("POST", "/__admin/socket/drop");
    ASSERT_TRUE(pump([&] { return idle(); }));
    EXPECT_TRUE(app.queued_completions.empty());
    auto sent = bodies("/api/chat/completions");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["session_id"], *app.socket_session_id);
    EXPECT_EQ(message(id).content, "Hello there");
}

TEST_F(ChatEngineTest, TwoChatsReplyAtOnceWithOneInTheBackground) {
    auto& app = signed_in();
    script({{{"delta", "Alpha"}}, {{"hold", true}}, {{"delta", " done"}}, {{"done", true}}});
    send("First chat");
    const std::string a_reply = current();
    ASSERT_TRUE(pump([&] { return message(a_reply).content == "Alpha"; }));
    const std::string a_chat = *app.current_chat.id;

    app.new_chat();
    ASSERT_EQ(app.background_chats.size(), 1u);
    script({{{"delta", "Beta"}}, {{"done", true}}});
    send("Second chat");
    const std::string b_reply = current();
    ASSERT_TRUE(pump([&] { return message(b_reply).done; }));
    EXPECT_EQ(message(b_reply).content, "Beta");
    ASSERT_EQ(app.background_chats.size(), 1u);
    const auto& parked = app.background_chats[0].messages.at(a_reply);
    EXPECT_EQ(parked.content, "Alpha");
    EXPECT_FALSE(parked.done);

    server_->admin("POST", "/__admin/reply/release");
    ASSERT_TRUE(pump([&] { return app.background_chats.empty() && app.running_replies.empty(); }));
    EXPECT_EQ(stored_chat(a_chat)["chat"]["history"]["messages"][a_reply]["content"], "Alpha done");
    EXPECT_NE(*app.current_chat.id, a_chat);
    EXPECT_EQ(message(b_reply).content, "Beta");
}

// Stop reaches the server while the chat is read back: the read still shows the reply
// without its text, which the server writes only once it takes the stop. The reply keeps
// what arrived, without a word of anything lost, on the screen, in the server's copy and
// when the chat is opened again.
TEST_F(ChatEngineTest, StoppedReplyReadBackBeforeTheServerTookTheStopKeepsItsText) {
    for (const char* version : {"0.6.42", "0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        auto& app = signed_in(version);
        script({{{"delta", "Part of it"}}, {{"hold", true}}, {{"delta", " and more"}}, {{"done", true}}});
        send("Tell me");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return app.current_chat.id && message(id).content == "Part of it"; }));
        const std::string chat_id = *app.current_chat.id;
        if (app.server_config.older_than("0.9.0")) {
            server_->fault({{"method", "POST"}, {"prefix", "/api/tasks/stop/"}, {"held", true}, {"pass", true}, {"times", 1}});
        } else {
            server_->fault({{"method", "POST"}, {"path", "/api/tasks/chat/" + chat_id + "/stop"}, {"held", true},
                            {"pass", true}, {"times", 1}});
        }
        app.stop_reply();
        // The chat is read back while the server still holds the stop.
        ASSERT_TRUE(pump([&] { return server_->held() == 1 && count("GET /api/v1/chats/" + chat_id) >= 1 &&
                                      app.refreshes_in_flight.empty(); }));
        EXPECT_EQ(message(id).content, "Part of it");
        EXPECT_FALSE(message(id).error) << message(id).error->dump();
        EXPECT_TRUE(message(id).done);
        // The read found no text: what arrived goes back to the server, as it is.
        auto first_save = [&]() -> json {
            for (const auto& e : server_->log())
                if (e["method"] == "POST" && e["path"] == "/api/v1/chats/" + chat_id) return e["json"]["chat"];
            return nullptr;
        };
        ASSERT_TRUE(pump([&] { return !first_save().is_null(); }));
        const json saved = first_save();
        EXPECT_EQ(saved["history"]["messages"][id].value("content", ""), "Part of it");
        EXPECT_FALSE(saved["history"]["messages"][id].contains("error")) << saved.dump();
        EXPECT_FALSE(saved.contains("title")) << "the server's title stays";

        server_->release_held();
        auto stored = [&] { return stored_chat(chat_id)["chat"]["history"]["messages"][id]; };
        ASSERT_TRUE(pump([&] { return stored().value("done", false) && app.tasks_running() == 0 && app.end_saves.empty(); }))
            << stored().dump();
        EXPECT_EQ(stored().value("content", ""), "Part of it");
        EXPECT_FALSE(stored().contains("error")) << stored().dump();
        EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;

        // Opened again from the server's copy.
        app.new_chat();
        app.open_chat(chat_id);
        ASSERT_TRUE(pump([&] { return app.current_chat.id == chat_id && !app.awaited_chat_id; }));
        EXPECT_EQ(message(id).content, "Part of it");
        EXPECT_FALSE(message(id).error) << message(id).error->dump();
        server_->admin("POST", "/__admin/reply/release");
        app_.reset();
        server_->reset();
    }
}

// Servers before 0.9 leave marking a reply done to the client, whose save replaces the stored
// tree and title whole. While that save is on its way the server names the chat and writes
// the follow-ups: neither is lost, also when the chat was left as soon as the reply ended.
TEST_F(ChatEngineTest, OlderServerKeepsTheTitleAndFollowUpsItWroteAfterTheReply) {
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "chat left after the reply" : "chat kept open");
        auto& app = signed_in("0.6.42");
        script({{{"delta", "Hello."}}, {{"done", true}}, {{"follow_ups", {"More?"}}}, {{"title", "Greeting words"}}}, 50);
        send("Hi");
        const std::string id = current();
        ASSERT_TRUE(pump([&] { return app.current_chat.id.has_value(); }));
        const std::string chat_id = *app.current_chat.id;
        // The chat's next save waits at the server until the release.
        server_->fault({{"method", "POST"}, {"path", "/api/v1/chats/" + chat_id}, {"held", true}, {"pass", true}, {"times", 1}});
        ASSERT_TRUE(pump([&] { return message(id).done && app.running_replies.empty(); }));
        if (leave) app.new_chat();
        auto stored = [&] { return stored_chat(chat_id); };
        ASSERT_TRUE(pump([&] {
            return server_->held() == 1 && stored()["title"] == "Greeting words" &&
                   stored()["chat"]["history"]["messages"][id].contains("followUps");
        })) << stored().dump();
        server_->release_held();
        ASSERT_TRUE(pump([&] { return server_->held() == 0 && app.end_saves.empty() && app.tasks_running() == 0; }));
        EXPECT_EQ(stored()["title"], "Greeting words");
        const json m = stored()["chat"]["history"]["messages"][id];
        EXPECT_EQ(m.value("followUps", json()), json::array({"More?"})) << m.dump();
        EXPECT_EQ(m.value("content", ""), "Hello.");
        EXPECT_TRUE(m.value("done", false));
        const auto listed = std::find_if(app.chats.begin(), app.chats.end(),
                                         [&](const api::ChatListItem& c) { return c.id == chat_id; });
        ASSERT_NE(listed, app.chats.end());
        EXPECT_EQ(listed->title, "Greeting words");
        if (!leave) {
            EXPECT_EQ(app.current_chat.title, "Greeting words");
            EXPECT_EQ(message(id).follow_ups, std::vector<std::string>{"More?"});
        }
        EXPECT_TRUE(app.toasts.empty()) << app.toasts.front().text;
        app_.reset();
        server_->reset();
    }
}

// The chat lists are read when a reply ends, and the server names a new chat just after:
// a list answer read before the name was given but arriving after its event keeps the name
// in the list; a later read brings the server's lists as they are.
TEST_F(ChatEngineTest, ListAnswerReadBeforeTheTitleEventKeepsTheTitle) {
    for (const char* version : {"0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        auto& app = signed_in(version);
        script({{{"delta", "Hello."}}, {{"done", true}}, {{"hold", true}}, {{"title", "Greeting words"}}});
        server_->fault({{"method", "GET"}, {"path", "/api/v1/chats/?page=1"}, {"late", true}, {"held", true}, {"times", 1}});
        send("Hi");
        ASSERT_TRUE(pump([&] { return app.current_chat.id.has_value(); }));
        const std::string chat_id = *app.current_chat.id;
        auto listed = [&]() -> std::string {
            for (const api::ChatListItem& c : app.chats)
                if (c.id == chat_id) return c.title;
            return "(not listed)";
        };
        // The list is read after the reply's end, before the server names the chat.
        ASSERT_TRUE(pump([&] { return server_->held() == 1 && app.running_replies.empty(); }));
        server_->admin("POST", "/__admin/reply/release");
        ASSERT_TRUE(pump([&] { return listed() == "Greeting words"; })) << listed();
        server_->release_held();
        ASSERT_TRUE(pump([&] { return server_->held() == 0 && !app.chat_lists_due && app.tasks_running() == 0; }));
        app.frame();
        EXPECT_EQ(listed(), "Greeting words");
        EXPECT_EQ(app.current_chat.title, "Greeting words");
        // Renamed elsewhere: a read asked for after the event shows the server's title.
        server_->seed({{"chats", {{{"id", chat_id}, {"user_id", "u1"}, {"title", "Renamed"}}}}});
        app.refresh_chat_lists();
        ASSERT_TRUE(pump([&] { return listed() == "Renamed"; })) << listed();
        app_.reset();
        server_->reset();
    }
}

// The demo (scripts/run.sh --demo) names a new chat after its reply, as real servers do: the
// window, the chat list and the server's copy all show the name.
TEST_F(ChatEngineTest, DemoNamesANewChatAfterItsFirstReply) {
    const std::string demo = std::string(CORVANE_SOURCE_DIR) + "/tests/server/demo.js";
    const std::string command = "DEMO_TOKEN=T node '" + demo + "' '" + server_->base_url() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The demo's account holds the stored token; no other account is seeded.
    auto& app = sign_in({{"users", json::array()}}, [](Config& config) { config.notify_when_done = false; });
    ASSERT_TRUE(pump([&] { return app.socket_session_id && !app.models.empty() && !app.chats.empty(); }));
    send("Write me a small program in C++, please", {"demo-model"});
    ASSERT_TRUE(pump([&] { return app.current_chat.id.has_value(); }));
    const std::string chat_id = *app.current_chat.id;
    const std::string title = "Write me a small program in";
    ASSERT_TRUE(pump([&] { return idle() && app.current_chat.title == title; })) << app.current_chat.title;
    ASSERT_TRUE(pump([&] {
        return std::any_of(app.chats.begin(), app.chats.end(),
                           [&](const api::ChatListItem& c) { return c.id == chat_id && c.title == title; });
    }));
    EXPECT_EQ(stored_chat(chat_id)["title"], title);
    EXPECT_EQ(message(current()).follow_ups, (std::vector<std::string>{"Explain the loop", "Write it in Python"}));
    // A later question keeps the name.
    send("And in Python?", {"demo-model"});
    ASSERT_TRUE(pump([&] { return idle() && bodies("/api/chat/completions").size() == 2; }));
    settle();
    EXPECT_EQ(app.current_chat.title, title);
    EXPECT_EQ(stored_chat(chat_id)["title"], title);
}

}  // namespace
}  // namespace corvane::app
