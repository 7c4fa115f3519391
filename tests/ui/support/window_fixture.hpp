#pragma once
// The whole window (WindowApp) in the headless harness at one point a pixel,
// made in the first frame and signed in as Ann unless a suite says otherwise.

#include "src/window_app.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/pictures.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace corvane::test {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                if (!window_) {
                    window_ = std::make_unique<app::WindowApp>(
                        ctx, app::AppOptions{.gui = {}, .config = settings(), .start_release_check = {}});
                    prepare(window_->app());
                }
                window_->update(ctx);
            },
            window_size());
        harness_->run();
    }
    void TearDown() override {
        harness_.reset();
        window_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    // The settings the window starts with.
    virtual app::Config settings() {
        app::Config config;
        config.ui_scale = 1.0f;  // points are pixels
        return config;
    }
    // What the App holds before its first frame.
    virtual void prepare(app::App& state) {
        state.user = api::SessionUser{.id = "u1", .email = "ann@example.com", .name = "Ann", .role = "user"};
    }
    virtual gui::Vec2 window_size() { return {1000, 720}; }
    app::App& app() { return window_->app(); }

    TempDir dir_;
    std::unique_ptr<app::WindowApp> window_;
    std::unique_ptr<gui::testing::Harness> harness_;
};

}  // namespace corvane::test
