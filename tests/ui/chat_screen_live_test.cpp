// The chat screen against the loopback server: a message typed into the empty chat's
// composer is sent, and the reply streams into the conversation with its reasoning,
// tool call, sources and follow-ups.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"
#include "tests/ui/support/runner_keys.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The chat screen of an App signed in to the loopback server as Ann, whose frames also
// run the App's own work so that replies arrive.
class ChatScreenLive : public test::ChatScreenTest {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        server_->seed({{"users", {test::kAnn}}, {"models", {{{"id", "m1"}, {"name", "Model One"}}}}});
        app_frames_ = true;
        ChatScreenTest::SetUp();
    }
    app::Config settings() override { return test::signed_in_settings(*server_); }
    gui::Vec2 screen_size() override { return {1000, 900}; }

    static inline std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(ChatScreenLive, MessageSentFromTheEmptyChatStreamsItsReplyIntoTheConversation) {
    ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
    app_->selected_models = {"m1"};
    server_->admin("POST", "/__admin/reply_script",
                   {{"pauseMs", 10},
                    {"steps",
                     {{{"think", "The user wants a loop."}},
                      {{"tool", {{"name", "web_search"}, {"arguments", {{"q", "python loop"}}}, {"result", "3 pages"}}}},
                      {{"delta", "Use **range**:\n\n```python\nfor i in range(3):\n    print(i)\n```\n"}},
                      {{"source", {{"source", {{"name", "Python docs"}, {"url", "https://docs.python.org"}}}}}},
                      {{"follow_ups", {"And a while loop?"}}},
                      {{"done", true}}}}});
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Model One"); }));  // the empty chat's header
    const auto hint = harness_->find_text("How can I help you today?");
    ASSERT_TRUE(hint);
    harness_->click_at(hint->rect.center());
    harness_->type_text("Write a loop");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return harness_->shows_text("And a while loop?"); }));
    EXPECT_TRUE(harness_->shows_text("Write a loop"));
    EXPECT_TRUE(harness_->shows_text("Explored"));
    EXPECT_TRUE(harness_->shows_text("web_search"));
    EXPECT_TRUE(harness_->shows_text("\U0001F4DA 1 Sources"));
    EXPECT_TRUE(harness_->shows_text("print"));
    EXPECT_TRUE(app_->composer_text.empty());
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_live_reply.png").string()));

    // A follow-up click sends it as the next message.
    const auto follow = harness_->find_text("And a while loop?");
    ASSERT_TRUE(follow);
    harness_->click_at(follow->rect.center());
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello there"); }));  // the server's default reply
}

TEST_F(ChatScreenLive, ShiftEnterBreaksTheLineSoALineAndACodeBlockGoAsOneMessage) {
    ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
    app_->selected_models = {"m1"};
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Model One"); }));
    const auto hint = harness_->find_text("How can I help you today?");
    ASSERT_TRUE(hint);
    harness_->click_at(hint->rect.center());
    test::runner_type(*harness_, "Why does this fail?");
    test::runner_key(*harness_, SDLK_RETURN, KMOD_LSHIFT);
    test::runner_type(*harness_, "```");
    test::runner_key(*harness_, SDLK_RETURN, KMOD_LSHIFT);
    test::runner_type(*harness_, "x = 1 / 0");
    test::runner_key(*harness_, SDLK_RETURN, KMOD_RSHIFT);
    test::runner_type(*harness_, "```");
    harness_->run_frames(2);
    const std::string typed = "Why does this fail?\n```\nx = 1 / 0\n```";
    EXPECT_EQ(app_->composer_text, typed);
    EXPECT_TRUE(app_->current_chat.messages.empty()) << "nothing was sent yet";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_composer_shift_enter.png").string()));

    test::runner_key(*harness_, SDLK_RETURN);
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello there"); }));
    std::vector<std::string> sent;
    for (const auto& entry : server_->log()) {
        if (entry.value("path", "") != "/api/chat/completions") continue;
        for (const auto& m : entry["json"]["messages"])
            if (m.value("role", "") == "user" && m["content"].is_string()) sent.push_back(m["content"]);
    }
    EXPECT_EQ(sent, std::vector<std::string>{typed});
}

}  // namespace
}  // namespace corvane::ui::chat_view
