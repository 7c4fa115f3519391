// The chat screen against the loopback server: a message typed into the empty chat's
// composer is sent, and the reply streams into the conversation with its reasoning,
// tool call, sources and follow-ups.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/app/fonts.hpp"
#include "src/app/theme.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/palette.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace corvane::ui::chat_view {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class ChatScreenLive : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "off", 1);
        server_->seed({{"users", {{{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"}, {"name", "Ann"},
                                   {"role", "user"}, {"token", "T"}}}},
                       {"models", {{{"id", "m1"}, {"name", "Model One"}}}}});
        app::Config config;
        config.server_url = server_->base_url();
        config.email = "ann@example.com";
        config.token = "T";
        config.notify_when_done = false;
        app_ = app::App::create({.gui = gui_, .config = config, .start_release_check = {}});
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                if (!styled_) {
                    app::install_fonts(ctx);
                    theme::apply_style_settings(ctx);
                    theme::install_visuals(ctx, false);
                    styled_ = true;
                }
                app_->frame();
                const ui::Palette pal = ui::palette(ctx);
                gui::CentralPanel()
                    .frame(gui::Frame::none().set_fill(pal[ui::PageBackground]))
                    .show(ctx, [&](gui::Ui& ui) { show(*app_, ui); });
            },
            gui::Vec2{1000, 900});
    }
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
        ::unsetenv("CORVANE_SEASON");
    }
    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            int seen = gui_->repaints();
            harness_->run();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            gui_->wait_past(seen, 20ms);
        }
    }

    static inline std::unique_ptr<test::LoopbackServer> server_;
    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<gui::testing::Harness> harness_;
    bool styled_ = false;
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

}  // namespace
}  // namespace corvane::ui::chat_view
