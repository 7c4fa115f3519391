// Every tab of the settings window in the window's own look, dark and light,
// written as pictures to look at (build/test-output/settings_*.png).

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/window_app.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

namespace corvane::ui::settings {
namespace {

class SettingsPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                if (!window_) {
                    app::Config config;
                    config.ui_scale = 1.0f;
                    window_ = std::make_unique<app::WindowApp>(
                        ctx, app::AppOptions{.gui = {}, .config = config, .start_release_check = {}});
                    auto& app = window_->app();
                    app.user = api::SessionUser{.id = "u1", .email = "ann@example.com", .name = "Ann", .role = "admin"};
                    app.account_name = "Ann";
                    app.memories = {{"m1", "Prefers short answers with code first.", 0},
                                    {"m2", "Works on a C++ desktop client.", 0}};
                    app.api_key = "sk-4f1c0d2e9b8a7c6d5e4f3a2b1c0d9e8f";
                    app.server_config.version = "0.6.42";
                    app.user_settings = {{"ui", {{"system", "Answer in English."},
                                                 {"params", {{"temperature", 0.7}, {"top_k", 40}, {"think", "low"}}}}}};
                }
                window_->update(ctx);
            },
            gui::Vec2{1100, 860});
        harness_->run();
    }
    void TearDown() override {
        harness_.reset();
        window_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    app::App& app() { return window_->app(); }

    void picture(app::SettingsTab tab, const std::function<void()>& before = {}) {
        const std::string name(tab_label(tab));
        for (bool dark : {true, false}) {
            app().config.theme = dark ? app::ThemeMode::Dark : app::ThemeMode::Light;
            app().settings_tab = tab;
            app().modal = app::Modal::Settings{};
            harness_->run_frames(2);
            if (before) before();
            harness_->run_frames(3);
            EXPECT_TRUE(harness_->shows_text(name));
            EXPECT_TRUE(harness_->find("  Save  ", gui::WidgetRole::Button)) << name;
            std::filesystem::path out = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
            std::filesystem::create_directories(out);
            std::string file = name;
            std::replace(file.begin(), file.end(), ' ', '_');
            EXPECT_TRUE(harness_->save_png((out / fmt::format("settings_{}_{}.png", file, dark ? "dark" : "light")).string()));
            app().modal = app::Modal::None{};
            harness_->run();
        }
    }

    test::TempDir dir_;
    std::unique_ptr<app::WindowApp> window_;
    std::unique_ptr<gui::testing::Harness> harness_;
};

TEST_F(SettingsPictures, EveryTab) {
    picture(app::SettingsTab::General, [&] { harness_->click("Show", gui::WidgetRole::Button); });
    picture(app::SettingsTab::Interface);
    picture(app::SettingsTab::Keyboard);
    picture(app::SettingsTab::Personalization);
    picture(app::SettingsTab::Account);
    picture(app::SettingsTab::DataControls);
    picture(app::SettingsTab::About);
}

}  // namespace
}  // namespace corvane::ui::settings
