// The composer against the loopback server: saved prompts, knowledge bases,
// tools and enabled features come from the server, are picked in the
// composer, and go out with the message that is sent.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ComposerLive : public test::ChatScreenTest {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        server_->seed(
            {{"users", {test::kAnn}},
             {"models", {{{"id", "m1"}, {"name", "Model One"}}}},
             {"prompts", {{{"command", "/summarize"}, {"user_id", "u1"}, {"name", "Summary"},
                           {"content", "Summarize the handbook"}},
                          {{"command", "/translate"}, {"user_id", "u1"}, {"name", "Translate"}, {"content", "x"}}}},
             {"knowledge", {{{"id", "kb1"}, {"user_id", "u1"}, {"name", "Handbook"}, {"description", "Rules"}}}},
             {"tools", {{{"id", "weather"}, {"name", "Weather"}, {"meta", {{"description", "Forecasts"}}}},
                        {{"id", "calc"}, {"name", "Calculator"}}}},
             {"features", {{"enable_web_search", true}}}});
        app_frames_ = true;
        ChatScreenTest::SetUp();
        app_->focus_composer = true;  // as the App starts
    }
    app::Config settings() override { return test::signed_in_settings(*server_); }
    gui::Vec2 screen_size() override { return {1000, 800}; }
    // Clicks a widget once it stands still: answers that arrive in between
    // (model images, settings, lists) may move the composer for a frame.
    bool click_settled(std::string_view text, std::optional<gui::WidgetRole> role = std::nullopt) {
        std::optional<gui::Rect> last;
        for (int i = 0; i < 40; ++i) {
            harness_->run();
            const auto found = harness_->find(text, role);
            if (found && last && found->rect == *last) {
                harness_->click_at(found->rect.center());
                return true;
            }
            last = found ? std::optional<gui::Rect>(found->rect) : std::nullopt;
        }
        return false;
    }
    json completion_body() {
        for (const json& entry : server_->log()) {
            if (entry.value("method", "") == "POST" && entry.value("path", "") == "/api/chat/completions")
                return entry.value("json", json());
        }
        return json();
    }

    static inline std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(ComposerLive, PromptKnowledgeToolAndWebSearchGoWithTheMessage) {
    ASSERT_TRUE(pump([&] {
        return app_->socket_session_id && !app_->models.empty() && !app_->prompts.empty() &&
               !app_->knowledge.empty() && !app_->tools.empty() && app_->server_config.enable_web_search;
    }));
    app_->selected_models = {"m1"};
    // Every answer that could still move the screen has arrived: the sign-in's
    // lists and the model's picture.
    ASSERT_TRUE(pump([&] {
        return app_->list_trim.trims() > 0 && !app_->image_uris.empty() &&
               std::all_of(app_->image_uris.begin(), app_->image_uris.end(),
                           [](const auto& entry) { return entry.second.has_value(); });
    }));
    app_->focus_composer = true;
    harness_->run();
    harness_->type_text("/SUM");
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("/summarize"));
    EXPECT_FALSE(harness_->shows_text("/translate"));
    harness_->press_key(gui::Key::Tab);
    EXPECT_EQ(app_->composer_text, "Summarize the handbook");
    harness_->run();  // the list above the composer is gone and the composer moved up

    ASSERT_TRUE(click_settled("Upload files, add knowledge", gui::WidgetRole::Button));
    harness_->run();
    ASSERT_TRUE(harness_->hover_over("\U0001F4DA  Knowledge"));
    harness_->run();
    ASSERT_TRUE(click_settled("Handbook"));
    harness_->run();

    ASSERT_TRUE(click_settled("Tools", gui::WidgetRole::Button));
    ASSERT_TRUE(click_settled("Weather"));
    ASSERT_TRUE(click_settled("Integrations", gui::WidgetRole::Button));  // outside the tools popup: it closes
    ASSERT_TRUE(click_settled("\U0001F310  Web Search"));
    harness_->press_key(gui::Key::Escape);
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("\U0001F310 Web Search"));
    EXPECT_TRUE(harness_->find("1", gui::WidgetRole::Button));  // one tool chosen
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "composer_live_ready.png").string()));

    ASSERT_TRUE(click_settled("Send", gui::WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Hello there"); }));
    EXPECT_TRUE(app_->composer_text.empty());
    EXPECT_TRUE(app_->attachments.empty());

    const json body = completion_body();
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["tool_ids"], json::array({"weather"}));
    EXPECT_EQ(body["features"]["web_search"], true);
    EXPECT_EQ(body["features"]["code_interpreter"], false);
    ASSERT_TRUE(body.contains("files"));
    EXPECT_EQ(body["files"], json::parse(R"([{"type": "collection", "id": "kb1", "name": "Handbook",
                                              "description": "Rules", "status": "processed"}])"));
    const json& messages = body["messages"];
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["content"], "Summarize the handbook");
}

}  // namespace
}  // namespace corvane::ui::chat_view
