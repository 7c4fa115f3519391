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
#include "gui/uri_image.hpp"

#include <algorithm>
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

    // Signed in, Model One chosen, and the empty chat's message box clicked as a user does.
    void focus_empty_chat() {
        ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
        app_->selected_models = {"m1"};
        ASSERT_TRUE(pump([&] { return harness_->shows_text("Model One"); }));  // the empty chat's header
        const auto hint = harness_->find_text("How can I help you today?");
        ASSERT_TRUE(hint);
        harness_->click_at(hint->rect.center());
    }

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
    EXPECT_TRUE(harness_->shows_text("\U0001F4DA 1 Source"));
    EXPECT_TRUE(harness_->shows_text("print"));
    EXPECT_TRUE(app_->composer_text.empty());
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_live_reply.png").string()));

    // A follow-up click sends it as the next message.
    const auto follow = harness_->find_text("And a while loop?");
    ASSERT_TRUE(follow);
    harness_->click_at(follow->rect.center());
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello there"); }));  // the server's default reply
}

TEST_F(ChatScreenLive, ReplyStoredWithoutItsModelNameKeepsTheNameOnceItEnds) {
    // From 0.9.0 the server writes the reply's entry itself, with the model id and no "modelName";
    // the read after the reply ends must not turn the header into the id.
    ASSERT_NO_FATAL_FAILURE(focus_empty_chat());
    auto settled = [&] { return app_->running_replies.empty() && app_->refreshes_in_flight.empty(); };
    for (const char* question : {"First question", "Second question"}) {
        harness_->type_text(question);
        harness_->press_key(gui::Key::Enter);
        ASSERT_TRUE(pump([&] { return !app_->running_replies.empty(); }));
        ASSERT_TRUE(pump(settled));
    }
    harness_->run_frames(3);
    int replies = 0;
    for (const auto& [id, message] : app_->current_chat.messages) {
        if (message.role != "assistant") continue;
        ++replies;
        EXPECT_EQ(message.model_name.value_or("(none)"), "Model One");
    }
    EXPECT_EQ(replies, 2);
    for (const auto& shown : harness_->texts()) EXPECT_NE(shown.text, "m1") << "a header shows the model id";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_live_model_names.png").string()));
}

TEST_F(ChatScreenLive, ModelPictureSmallerThanTheAvatarFillsTheAvatarBox) {
    // The loopback server's model picture is a single pixel.
    ASSERT_NO_FATAL_FAILURE(focus_empty_chat());
    harness_->type_text("Hi");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello there") && app_->running_replies.empty(); }));
    ASSERT_TRUE(pump([&] { return app_->model_image_url("m1").has_value(); }));
    // The window hands fetched bytes to the toolkit's image loader; the fake handle keeps them.
    const std::string key = *app_->model_image_url("m1");
    const std::string bytes = gui_->registered(key);
    ASSERT_FALSE(bytes.empty());
    gui::register_image_bytes(harness_->ctx(), key, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(pump([&] { return gui::load_uri_texture(harness_->ctx(), key).status == gui::ImageStatus::Ready; }));
    harness_->run_frames(3);
    const auto reply = harness_->find_text("Hello there");
    ASSERT_TRUE(reply);
    std::optional<gui::Rect> avatar;
    for (const auto& w : harness_->find_by_role(gui::WidgetRole::Image)) {
        // The header's picture sits just above the reply's text, at its left edge.
        if (w.rect.max.y <= reply->rect.min.y && w.rect.max.y > reply->rect.min.y - 40 &&
            std::abs(w.rect.min.x - reply->rect.min.x) < 4) {
            avatar = w.rect;
        }
    }
    ASSERT_TRUE(avatar) << "no picture in the reply's header";
    EXPECT_FLOAT_EQ(avatar->width(), 28);
    EXPECT_FLOAT_EQ(avatar->height(), 28);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_live_model_picture.png").string()));
}

TEST_F(ChatScreenLive, ShiftEnterBreaksTheLineSoALineAndACodeBlockGoAsOneMessage) {
    ASSERT_NO_FATAL_FAILURE(focus_empty_chat());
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

// Status lines from servers that keep "{{count}}" in the text for the client to fill in.
TEST_F(ChatScreenLive, StatusLineShowsTheCountInsteadOfTheTemplate) {
    for (const char* version : {"0.9.6", "0.11.0"}) {
        SCOPED_TRACE(version);
        server_->version(version);
        ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
        app_->new_chat();
        app_->selected_models = {"m1"};
        server_->admin("POST", "/__admin/reply_script",
                       {{"steps",
                         {{{"status", {{"action", "web_search"}, {"description", "Searched {{count}} sites"},
                                       {"urls", {"https://a.example", "https://b.example", "https://c.example"}},
                                       {"done", true}}}},
                          {{"delta", "Here it is."}},
                          {{"done", true}}}}});
        app_->composer_text = "Look it up";
        app_->send_message();
        ASSERT_TRUE(pump([&] { return harness_->shows_text("Here it is."); }));
        EXPECT_TRUE(harness_->shows_text("Searched 3 sites"));
        EXPECT_FALSE(harness_->shows_text("Searched {{count}} sites"));
        ASSERT_TRUE(pump([&] { return app_->running_replies.empty(); }));
    }
}

// Counts of one are told in the singular in the client's own words (the sources) and in
// the reasoning time the server writes; a status line's words stay as the server wrote them.
TEST_F(ChatScreenLive, CountsOfOneAreToldInTheSingular) {
    server_->version("0.6.42");
    ASSERT_NO_FATAL_FAILURE(focus_empty_chat());
    server_->admin("POST", "/__admin/reply_script",
                   {{"steps",
                     {{{"think", "One thought."}},
                      {{"status", {{"action", "web_search"}, {"description", "Searched {{count}} sites"},
                                   {"urls", {"https://a.example"}}, {"done", true}}}},
                      {{"delta", "Found it."}},
                      {{"source", {{"source", {{"name", "A"}, {"url", "https://a.example"}}}}}},
                      {{"done", true}}}}});
    harness_->type_text("Look it up");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Found it.") && app_->running_replies.empty(); }));
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Searched 1 sites"));
    EXPECT_TRUE(harness_->shows_text("Thought for 1 second"));
    EXPECT_FALSE(harness_->shows_text("Thought for 1 seconds"));
    EXPECT_TRUE(harness_->shows_text("\U0001F4DA 1 Source"));
    EXPECT_FALSE(harness_->shows_text("\U0001F4DA 1 Sources"));
}

// A reply of a server that streams output items: Edit, a new text, Save. The reply shows the
// new text at once, and the server's copy, read again when the chat is opened, holds it too.
TEST_F(ChatScreenLive, EditedReplyDrawnFromOutputItemsShowsTheEditAndKeepsIt) {
    ASSERT_TRUE(pump([&] { return app_->socket_session_id && !app_->models.empty(); }));
    app_->selected_models = {"m1"};
    server_->admin("POST", "/__admin/reply_script",
                   {{"steps", {{{"think", "Greet back."}}, {{"delta", "Hello there"}}, {{"done", true}}}}});
    app_->composer_text = "Hi";
    app_->send_message();
    ASSERT_TRUE(pump([&] {
        return harness_->shows_text("Hello there") && app_->running_replies.empty() && app_->refreshes_in_flight.empty();
    }));
    const std::string chat_id = *app_->current_chat.id;
    const std::string reply = *app_->current_chat.current_id;
    ASSERT_FALSE(app_->current_chat.messages.at(reply).output.empty());

    auto edits = harness_->find_all("Edit");
    ASSERT_FALSE(edits.empty());
    auto lowest = std::max_element(edits.begin(), edits.end(),
                                   [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    harness_->click_at(lowest->rect.center());
    harness_->run_frames(2);
    ASSERT_TRUE(app_->inline_edit && app_->inline_edit->first == reply);
    auto fields = harness_->find_by_role(gui::WidgetRole::TextEdit);
    auto editor = std::min_element(fields.begin(), fields.end(),
                                   [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    ASSERT_NE(editor, fields.end());
    harness_->click_at(editor->rect.center());
    harness_->press_key(gui::Key::A, gui::Modifiers::command_only());
    harness_->type_text("Edited answer");
    harness_->run();
    ASSERT_EQ(app_->inline_edit->second, "Edited answer");
    ASSERT_TRUE(harness_->click("Save"));
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Edited answer"));
    EXPECT_FALSE(harness_->shows_text("Hello there"));
    EXPECT_TRUE(harness_->shows_text("Thought"));  // the reasoning stays
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "chat_live_edited_reply.png").string()));

    auto stored = [&] { return server_->state("chats")[chat_id]["chat"]["history"]["messages"][reply]; };
    ASSERT_TRUE(pump([&] { return stored()["content"] == "Edited answer"; })) << stored().dump();
    EXPECT_EQ(stored()["output"].back()["content"][0]["text"], "Edited answer") << stored().dump();
    EXPECT_EQ(stored()["output"].front()["type"], "reasoning");

    app_->new_chat();
    app_->open_chat(chat_id);
    ASSERT_TRUE(pump([&] { return app_->current_chat.id == chat_id && harness_->shows_text("Edited answer"); }));
    EXPECT_FALSE(harness_->shows_text("Hello there"));
}

}  // namespace
}  // namespace corvane::ui::chat_view
