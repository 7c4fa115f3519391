#pragma once
// An App in the headless harness with the window's look, the chat screen on it
// (signed out unless a suite signs in), and small builders for chats.

#include "src/app/app.hpp"
#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/pictures.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvane::test {

// Fonts, style and visuals go in once per harness, as the window does at start.
inline void style_once(gui::Context& ctx, bool& styled) {
    if (styled) return;
    app::install_fonts(ctx);
    theme::apply_style_settings(ctx);
    theme::install_visuals(ctx, false);
    styled = true;
}

inline chat::Message message(std::string id, std::string role, std::string content,
                             std::optional<std::string> parent = std::nullopt) {
    chat::Message m;
    m.id = std::move(id);
    m.role = std::move(role);
    m.content = std::move(content);
    m.parent_id = std::move(parent);
    m.timestamp = 1700000000;
    return m;
}

// Adds the messages in order and makes the last one current.
inline void add_messages(chat::ChatState& chat, std::vector<chat::Message> messages) {
    for (auto& m : messages) {
        std::string id = m.id;
        chat.insert_message(std::move(m));
        chat.current_id = id;
    }
}

// Ann on the loopback server: user u1 with the session token T.
inline const nlohmann::json kAnn = {{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"},
                                    {"name", "Ann"}, {"role", "user"},             {"token", "T"}};

// The settings of an App that holds Ann's stored session on the loopback server; replies
// that finish raise no desktop notices.
inline app::Config signed_in_settings(const LoopbackServer& server) {
    app::Config config;
    config.server_url = server.base_url();
    config.email = "ann@example.com";
    config.token = "T";
    config.notify_when_done = false;
    return config;
}

// An App in the headless harness with the window's fonts and look, showing what a
// suite puts on its page.
class StyledAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "off", 1);
        app_ = app::App::create({.gui = gui_, .config = settings(), .start_release_check = {}}).value();
        app_->focus_composer = false;
        make_harness(screen_size());
    }
    // The settings the App starts with: signed out unless a suite says otherwise.
    virtual app::Config settings() { return app::Config{}; }
    virtual gui::Vec2 screen_size() { return {1000, 760}; }
    // The page's frame: its fill, and any margin a suite wants around what it shows.
    virtual gui::Frame page_frame(const ui::Palette& pal) { return gui::Frame::none().set_fill(pal[ui::PageBackground]); }
    virtual void page(gui::Ui& ui, const ui::Palette& pal) = 0;
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
        ::unsetenv("CORVANE_SEASON");
    }
    void make_harness(gui::Vec2 size) {
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                test::style_once(ctx, styled_);
                ctx.set_theme_preference(dark_ ? gui::ThemePreference::Dark : gui::ThemePreference::Light);
                if (app_frames_) app_->frame();
                const ui::Palette pal = ui::palette(ctx);
                gui::CentralPanel().frame(page_frame(pal)).show(ctx, [&](gui::Ui& ui) { page(ui, pal); });
            },
            size);
    }
    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done) {
        using namespace std::chrono_literals;
        return gui_->frames_until([&] { harness_->run(); }, done, 20s, 20ms);
    }

    TempDir dir_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<gui::testing::Harness> harness_;
    bool styled_ = false;
    bool dark_ = true;
    // Each frame first runs the App's own work of the frame (its inbox and background tasks).
    bool app_frames_ = false;
};

// The chat screen on the page.
class ChatScreenTest : public StyledAppTest {
protected:
    void page(gui::Ui& ui, const ui::Palette&) override { ui::chat_view::show(*app_, ui); }
    chat::ChatState& chat() { return app_->current_chat; }
};

}  // namespace corvane::test
