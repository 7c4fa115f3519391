#pragma once
// An App signed in to the loopback server as Ann (user u1, token T), with
// helpers to run frames until background work is done and to read what the
// server was asked.

#include "src/app/app.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

class SignedInAppTest : public ::testing::Test {
protected:
    static inline const nlohmann::json kAnn = {{"id", "u1"}, {"email", "ann@example.com"}, {"password", "pw"},
                                               {"name", "Ann"}, {"role", "user"},             {"token", "T"}};

    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
    }
    void TearDown() override {
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Seeds `data` (with Ann as the user unless it names users), starts the App with her stored session (in
    // settings that `adjust` may change first) and waits until the start-up loads are done; the request log
    // starts empty.
    app::App& sign_in(const nlohmann::json& data = nlohmann::json::object(),
                      const std::function<void(app::Config&)>& adjust = {}) {
        nlohmann::json seed = data;
        if (!seed.contains("users")) seed["users"] = nlohmann::json::array({kAnn});
        server_->seed(seed);
        app::Config config;
        config.server_url = server_->base_url();
        config.email = "ann@example.com";
        config.token = "T";
        if (adjust) adjust(config);
        app_ = app::App::create({.gui = gui_,
                                 .config = std::move(config),
                                 .start_release_check = {},
                                 .answer_limit = answer_limit_})
                   .value();
        EXPECT_TRUE(pump([&] { return app_->user.has_value() && !app_->loading_more_chats; }));
        EXPECT_TRUE(finish_tasks());
        server_->admin("POST", "/__admin/log/clear");
        return *app_;
    }

    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        return gui_->frames_until([&] { app_->frame(); }, done, limit);
    }
    // Runs frames until no redraw was asked for during `quiet`.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        gui_->frames_until_quiet([&] { app_->frame(); }, quiet, 200);
    }
    // Runs frames until every server task has answered and its answer is applied,
    // including the tasks those answers start.
    bool finish_tasks(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!pump([&] { return app_->tasks_running() == 0; }, limit)) return false;
            app_->frame();  // applies what the last of them sent
            if (app_->tasks_running() == 0) return true;
        }
        return false;
    }

    // "METHOD /path?query" of every request since the log was cleared.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& e : server_->log()) out.push_back(e["method"].get<std::string>() + " " + e["url"].get<std::string>());
        return out;
    }
    bool requested(std::string_view line) const {
        auto all = requests();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The logged request of that line; null when there was none.
    nlohmann::json logged(std::string_view line) const {
        for (const auto& e : server_->log()) {
            if (e["method"].get<std::string>() + " " + e["url"].get<std::string>() == line) return e;
        }
        return nullptr;
    }
    bool has_toast(std::string_view text) const {
        return std::any_of(app_->toasts.begin(), app_->toasts.end(), [&](const app::Toast& t) { return t.text == text; });
    }

    static inline std::unique_ptr<LoopbackServer> server_;
    // The longest server answer the App reads; tests of the limit make it small.
    size_t answer_limit_ = http::MAX_ANSWER_BYTES;
    TempDir dir_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<app::App> app_;
};

}  // namespace corvane::test
