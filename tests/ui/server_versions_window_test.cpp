// The whole window against the loopback server playing the server versions users meet
// (0.6, 0.9 and 0.11): actions a version does not serve are not offered, and what a
// version leaves to the client is done by the client.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/window_live_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace corvane::app {
namespace {

class ServerVersions : public test::WindowLiveTest {
protected:
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "m1"}, {"name", "Model One"}}}},
                {"chats", {test::seeded_chat("c1", "Short chat", 2)}}};
    }
    // A new window on the server playing `version`, as a fresh start finds it.
    void start_on(const std::string& version) {
        harness_.reset();
        window_.reset();
        server_->reset();
        server_->seed(seed());
        server_->version(version);
        WindowTest::SetUp();
        ASSERT_TRUE(pump([&] { return app().server_config.version == version && app().socket_session_id; }));
    }
    void open_short_chat() {
        app().open_chat("c1");
        ASSERT_TRUE(pump([&] { return app().current_chat.id == "c1" && !app().awaited_chat_id; }));
        harness_->run_frames(10);
    }
    // The action buttons of the last answer, shown under the pointer.
    bool offers(std::string_view button) {
        harness_->hover(harness_->find_text("Answer 1")->rect.center());
        harness_->run_frames(3);
        return harness_->find(button, gui::WidgetRole::Button).has_value();
    }
    bool toast_says(std::string_view part) const {
        for (const Toast& t : window_->app().toasts)
            if (t.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Types a question into the empty chat and sends it with Enter.
    void ask(const std::string& question) {
        app().selected_models = {"m1"};
        ASSERT_TRUE(pump([&] { return harness_->find_text("How can I help you today?").has_value(); }));
        harness_->click_at(harness_->find_text("How can I help you today?")->rect.center());
        harness_->type_text(question);
        harness_->press_key(gui::Key::Enter);
        ASSERT_TRUE(pump([&] { return app().current_chat.id.has_value(); }));
    }
    // A row of the sidebar's chat list reads exactly `title` (it starts where the seeded
    // chat's row starts).
    bool listed_as(std::string_view title) const {
        std::optional<gui::ShownText> row;
        for (const gui::ShownText& t : harness_->texts())
            if (t.text == "Short chat") row = t;
        if (!row) return false;
        for (const gui::ShownText& t : harness_->texts())
            if (t.text == title && std::abs(t.rect.min.x - row->rect.min.x) < 1.0f) return true;
        return false;
    }
    nlohmann::json stored_chat(const std::string& id) const { return server_->state("chats")[id]; }
    static constexpr std::string_view kLostText = "This reply stopped before it finished";
};

TEST_F(ServerVersions, ForkIsOfferedOnlyWhereTheServerServesIt) {
    const struct {
        const char* version;
        bool fork;
    } cases[] = {{"0.6.42", false}, {"0.9.6", false}, {"0.11.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ASSERT_NO_FATAL_FAILURE(start_on(c.version));
        ASSERT_NO_FATAL_FAILURE(open_short_chat());
        EXPECT_TRUE(offers("Copy"));
        EXPECT_EQ(offers("Fork chat"), c.fork);
    }
}

TEST_F(ServerVersions, ForkRefusedWithA405IsToldInWords) {
    ASSERT_NO_FATAL_FAILURE(start_on("0.11.0"));
    ASSERT_NO_FATAL_FAILURE(open_short_chat());
    server_->fault({{"method", "POST"}, {"path", "/api/v1/chats/c1/fork"}, {"status", 405},
                    {"json", {{"detail", "Method Not Allowed"}}}});
    ASSERT_TRUE(offers("Fork chat"));
    ASSERT_TRUE(harness_->click("Fork chat", gui::WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return toast_says("This server does not support forking chats."); }));
    EXPECT_FALSE(toast_says("405"));
    EXPECT_FALSE(toast_says("Method Not Allowed"));
}

// The server sends a temporary chat's follow-ups just after the reply ended.
TEST_F(ServerVersions, TemporaryChatShowsTheFollowUpsThatComeAfterTheReplyEnded) {
    for (const char* version : {"0.6.42", "0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        ASSERT_NO_FATAL_FAILURE(start_on(version));
        app().selected_models = {"m1"};
        ASSERT_TRUE(pump([&] { return harness_->find("Temporary chat", gui::WidgetRole::Button).has_value(); }));
        ASSERT_TRUE(harness_->click("Temporary chat", gui::WidgetRole::Button));
        ASSERT_TRUE(app().current_chat.temporary);
        server_->admin("POST", "/__admin/reply_script",
                       {{"pauseMs", 5},
                        {"steps",
                         {{{"delta", "Paris."}},
                          {{"done", true}},
                          {{"active", false}},
                          {{"wait", 100}},
                          {{"follow_ups", {"And of Italy?"}}}}}});
        harness_->click_at(harness_->find_text("How can I help you today?")->rect.center());
        harness_->type_text("Capital of France?");
        harness_->press_key(gui::Key::Enter);
        ASSERT_TRUE(pump([&] { return harness_->shows_text("Paris."); }));
        ASSERT_TRUE(pump([&] { return harness_->shows_text("And of Italy?"); }));
        EXPECT_TRUE(app().running_replies.empty());
    }
}

// The server's copy of a reply that ended or was stopped is done, also on servers that
// leave marking it to the client.
TEST_F(ServerVersions, EndedAndStoppedRepliesAreDoneInTheServersCopy) {
    for (const char* version : {"0.6.42", "0.9.6", "0.11.0"}) {
        for (const bool stop : {false, true}) {
            SCOPED_TRACE(std::string(version) + (stop ? ", stopped" : ", ended"));
            ASSERT_NO_FATAL_FAILURE(start_on(version));
            app().selected_models = {"m1"};
            nlohmann::json steps = nlohmann::json::array();
            if (stop) {
                for (const char* step : {R"({"delta": "Part of it"})", R"({"hold": true})", R"({"delta": " and more"})",
                                         R"({"done": true})"})
                    steps.push_back(nlohmann::json::parse(step));
            } else {
                for (const char* step : {R"({"delta": "All of it."})", R"({"done": true})"})
                    steps.push_back(nlohmann::json::parse(step));
            }
            server_->admin("POST", "/__admin/reply_script", {{"pauseMs", 5}, {"steps", steps}});
            ASSERT_TRUE(pump([&] { return harness_->find_text("How can I help you today?").has_value(); }));
            harness_->click_at(harness_->find_text("How can I help you today?")->rect.center());
            harness_->type_text("Tell me");
            harness_->press_key(gui::Key::Enter);
            ASSERT_TRUE(pump([&] { return harness_->shows_text(stop ? "Part of it" : "All of it."); }));
            if (stop) {
                ASSERT_TRUE(pump([&] { return harness_->find("Stop", gui::WidgetRole::Button).has_value(); }));
                ASSERT_TRUE(harness_->click("Stop", gui::WidgetRole::Button));
            }
            ASSERT_TRUE(pump([&] { return app().running_replies.empty() && app().current_chat.id; }));
            const std::string chat_id = *app().current_chat.id;
            std::string reply_id;
            for (const auto& [id, m] : app().current_chat.messages)
                if (m.role == "assistant") reply_id = id;
            ASSERT_FALSE(reply_id.empty());
            auto stored = [&] { return server_->state("chats")[chat_id]["chat"]["history"]["messages"][reply_id]; };
            EXPECT_TRUE(pump([&] { return stored().value("done", false); }, std::chrono::seconds(10)))
                << stored().dump();
            EXPECT_NE(stored().value("content", "").find(stop ? "Part of it" : "All of it."), std::string::npos)
                << stored().dump();
            server_->admin("POST", "/__admin/reply/release");
        }
    }
}

// A new chat and its first reply, with a generated title and tags, read the chat lists
// once: when the reply has ended. The chat stands in the list from its creation on, and the
// title shows as it arrives.
TEST_F(ServerVersions, ANewChatReadsTheChatListsOnce) {
    ASSERT_NO_FATAL_FAILURE(start_on("0.11.0"));
    app().selected_models = {"m1"};
    ASSERT_TRUE(pump([&] { return harness_->find_text("Short chat").has_value(); }));  // the lists are in
    ASSERT_TRUE(pump([&] { return !app().chat_lists_due && app().tasks_running() == 0; }));
    server_->admin("POST", "/__admin/reply_script",
                   {{"pauseMs", 300},
                    {"steps",
                     {{{"delta", "Hello."}},
                      {{"done", true}},
                      {{"follow_ups", {"More?"}}},
                      {{"title", "Greeting words"}},
                      {{"tags", {"social"}}},
                      {{"active", false}}}}});
    server_->admin("POST", "/__admin/log/clear");
    harness_->click_at(harness_->find_text("How can I help you today?")->rect.center());
    harness_->type_text("Hi");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return app().current_chat.id.has_value(); }));
    ASSERT_TRUE(pump([&] {
        return std::any_of(app().chats.begin(), app().chats.end(),
                           [&](const api::ChatListItem& c) { return c.id == *app().current_chat.id; });
    })) << "the new chat is listed before the reply ends";
    ASSERT_TRUE(pump([&] { return harness_->shows_text("More?") && app().running_replies.empty(); }));
    ASSERT_TRUE(pump([&] { return harness_->find_text("Greeting words").has_value(); }));
    ASSERT_TRUE(pump([&] {
        return app().current_chat.tags.size() == 1 && !app().chat_lists_due && app().tasks_running() == 0;
    }));
    size_t reloads = 0;
    for (const auto& entry : server_->log())
        if (entry.value("url", "") == "/api/v1/chats/?page=1") ++reloads;
    EXPECT_EQ(reloads, 1u);
    const auto listed = std::find_if(app().chats.begin(), app().chats.end(),
                                     [&](const api::ChatListItem& c) { return c.id == *app().current_chat.id; });
    ASSERT_NE(listed, app().chats.end());
    EXPECT_EQ(listed->title, "Greeting words");
}

// Stop reaches the server while the chat is read back: the read still shows the reply
// without its text, which the server writes only once it takes the stop. The reply keeps
// what arrived, without a word of anything lost, in the window, in the server's copy and
// when the chat is opened again.
TEST_F(ServerVersions, StoppedReplyReadBackBeforeTheServerTookTheStopKeepsItsText) {
    for (const char* version : {"0.6.42", "0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        ASSERT_NO_FATAL_FAILURE(start_on(version));
        server_->admin("POST", "/__admin/reply_script",
                       {{"pauseMs", 5},
                        {"steps", {{{"delta", "Part of it"}}, {{"hold", true}}, {{"delta", " and more"}}, {{"done", true}}}}});
        ASSERT_NO_FATAL_FAILURE(ask("Tell me"));
        const std::string chat_id = *app().current_chat.id;
        const std::string reply = app().current_chat.current_id.value_or("");
        ASSERT_TRUE(pump([&] { return harness_->shows_text("Part of it"); }));
        const bool by_task = app().server_config.older_than("0.9.0");
        if (by_task) {
            server_->fault({{"method", "POST"}, {"prefix", "/api/tasks/stop/"}, {"held", true}, {"pass", true}, {"times", 1}});
        } else {
            server_->fault({{"method", "POST"}, {"path", "/api/tasks/chat/" + chat_id + "/stop"}, {"held", true},
                            {"pass", true}, {"times", 1}});
        }
        ASSERT_TRUE(pump([&] { return harness_->find("Stop", gui::WidgetRole::Button).has_value(); }));
        ASSERT_TRUE(harness_->click("Stop", gui::WidgetRole::Button));
        // The chat is read back while the server still holds the stop.
        ASSERT_TRUE(pump([&] {
            return server_->held() == 1 && app().refreshes_in_flight.empty() && app().running_replies.empty();
        }));
        harness_->run_frames(5);
        EXPECT_TRUE(harness_->shows_text("Part of it"));
        EXPECT_FALSE(harness_->shows_text(kLostText));

        server_->release_held();
        auto stored = [&] { return stored_chat(chat_id)["chat"]["history"]["messages"][reply]; };
        ASSERT_TRUE(pump([&] {
            return stored().value("done", false) && app().tasks_running() == 0 && app().end_saves.empty();
        })) << stored().dump();
        EXPECT_EQ(stored().value("content", ""), "Part of it");
        EXPECT_FALSE(stored().contains("error")) << stored().dump();
        EXPECT_TRUE(app().toasts.empty());

        // Opened again from the server's copy.
        app().new_chat();
        app().open_chat(chat_id);
        ASSERT_TRUE(pump([&] { return app().current_chat.id == chat_id && !app().awaited_chat_id; }));
        harness_->run_frames(10);
        EXPECT_TRUE(harness_->shows_text("Part of it"));
        EXPECT_FALSE(harness_->shows_text(kLostText));
        server_->admin("POST", "/__admin/reply/release");
    }
}

// Servers before 0.9 leave marking a reply done to the client, whose save replaces the stored
// tree and title whole. While that save is on its way the server names the chat and writes
// the follow-ups: neither is lost, also when the chat was left as soon as the reply ended.
TEST_F(ServerVersions, OlderServerKeepsTheTitleAndFollowUpsItWroteAfterTheReply) {
    for (const bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "chat left after the reply" : "chat kept open");
        ASSERT_NO_FATAL_FAILURE(start_on("0.6.42"));
        server_->admin("POST", "/__admin/reply_script",
                       {{"pauseMs", 50},
                        {"steps",
                         {{{"delta", "Hello."}},
                          {{"done", true}},
                          {{"follow_ups", {"More?"}}},
                          {{"title", "Greeting words"}}}}});
        ASSERT_NO_FATAL_FAILURE(ask("Hi"));
        const std::string chat_id = *app().current_chat.id;
        const std::string reply = app().current_chat.current_id.value_or("");
        // The chat's next save waits at the server until the release.
        server_->fault({{"method", "POST"}, {"path", "/api/v1/chats/" + chat_id}, {"held", true}, {"pass", true}, {"times", 1}});
        ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello.") && app().running_replies.empty(); }));
        if (leave) app().new_chat();
        auto stored = [&] { return stored_chat(chat_id); };
        ASSERT_TRUE(pump([&] {
            return server_->held() == 1 && stored()["title"] == "Greeting words" &&
                   stored()["chat"]["history"]["messages"][reply].contains("followUps");
        })) << stored().dump();
        server_->release_held();
        ASSERT_TRUE(pump([&] { return server_->held() == 0 && app().end_saves.empty() && app().tasks_running() == 0; }));
        harness_->run_frames(5);
        EXPECT_EQ(stored()["title"], "Greeting words");
        const nlohmann::json message = stored()["chat"]["history"]["messages"][reply];
        EXPECT_EQ(message.value("followUps", nlohmann::json()), nlohmann::json::array({"More?"})) << message.dump();
        EXPECT_EQ(message.value("content", ""), "Hello.");
        EXPECT_TRUE(message.value("done", false));
        EXPECT_TRUE(listed_as("Greeting words"));
        if (!leave) {
            EXPECT_TRUE(harness_->shows_text("More?"));
        }
    }
}

// The chat lists are read when a reply ends, and the server names a new chat just after:
// a list answer read before the name was given but arriving after its event leaves the
// name in the sidebar.
TEST_F(ServerVersions, ListAnswerReadBeforeTheTitleEventLeavesTheTitle) {
    for (const char* version : {"0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        ASSERT_NO_FATAL_FAILURE(start_on(version));
        ASSERT_TRUE(pump([&] { return listed_as("Short chat") && !app().chat_lists_due && app().tasks_running() == 0; }));
        server_->admin("POST", "/__admin/reply_script",
                       {{"pauseMs", 5},
                        {"steps", {{{"delta", "Hello."}}, {{"done", true}}, {{"hold", true}}, {{"title", "Greeting words"}}}}});
        server_->fault({{"method", "GET"}, {"path", "/api/v1/chats/?page=1"}, {"late", true}, {"held", true}, {"times", 1}});
        ASSERT_NO_FATAL_FAILURE(ask("Hi"));
        const std::string chat_id = *app().current_chat.id;
        // The list is read after the reply's end, before the server names the chat.
        ASSERT_TRUE(pump([&] { return server_->held() == 1 && app().running_replies.empty(); }));
        server_->admin("POST", "/__admin/reply/release");
        ASSERT_TRUE(pump([&] { return listed_as("Greeting words"); }));
        server_->release_held();
        ASSERT_TRUE(pump([&] { return server_->held() == 0 && !app().chat_lists_due && app().tasks_running() == 0; }));
        harness_->run_frames(5);
        EXPECT_TRUE(listed_as("Greeting words"));
        EXPECT_EQ(app().current_chat.title, "Greeting words");
        // A later read brings what the server holds.
        app().refresh_chat_lists();
        ASSERT_TRUE(pump([&] { return !app().chat_lists_due && app().tasks_running() == 0; }));
        harness_->run_frames(5);
        EXPECT_TRUE(listed_as("Greeting words"));
        EXPECT_EQ(stored_chat(chat_id)["title"], "Greeting words");
    }
}

}  // namespace
}  // namespace corvane::app
