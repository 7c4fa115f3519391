// Every tab of the settings window in the window's own look, dark and light,
// written as pictures to look at (build/test-output/settings_*.png).

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/settings/settings_rules.hpp"
#include "tests/ui/support/window_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

namespace corvane::ui::settings {
namespace {

class SettingsPictures : public test::WindowTest {
protected:
    // Gives the tabs something to show: a signed-in user, two memories, an API key, a server
    // version, and parameters that put some rows in their custom state.
    void prepare(app::App& state) override {
        state.user = api::SessionUser{.id = "u1", .email = "ann@example.com", .name = "Ann", .role = "admin"};
        state.account_name = "Ann";
        state.memories = {{"m1", "Prefers short answers with code first.", 0}, {"m2", "Works on a C++ desktop client.", 0}};
        state.api_key = "sk-4f1c0d2e9b8a7c6d5e4f3a2b1c0d9e8f";
        state.server_config.version = "0.6.42";
        state.user_settings = {{"ui", {{"system", "Answer in English."},
                                     {"params", {{"temperature", 0.7}, {"top_k", 40}, {"think", "low"}}}}}};
    }
    gui::Vec2 window_size() override { return {1100, 860}; }

    // Takes one picture per look. `before` runs after the window has been drawn, since its clicks
    // need widgets to hit, and the frames after it let the result appear. The window is closed at
    // the end of each round, so the next look opens a new one and `before` has to run again.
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
            const std::filesystem::path out = test::picture_dir();
            std::string file = name;
            // Blanks in a tab's name become underscores: "Data Controls" in the dark look is saved
            // as settings_Data_Controls_dark.png.
            std::replace(file.begin(), file.end(), ' ', '_');
            EXPECT_TRUE(harness_->save_png((out / fmt::format("settings_{}_{}.png", file, dark ? "dark" : "light")).string()));
            app().modal = app::Modal::None{};
            harness_->run();
        }
    }
};

TEST_F(SettingsPictures, EveryTab) {
    // "Show" unfolds the parameter rows, which are folded away when the window opens.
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
