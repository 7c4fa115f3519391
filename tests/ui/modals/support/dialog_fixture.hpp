#pragma once
// A signed-in App drawn by the main frame in the headless harness, with a
// loopback server behind its client and the answers it sends to server calls
// caught where the live connection would take them.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/socket/event.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "src/ui/sidebar/sidebar.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

inline const nlohmann::json kDialogUser = {{"id", "u1"},     {"email", "ann@example.com"}, {"password", "pw"},
                                           {"name", "Ann"},  {"role", "user"},             {"token", "T"}};

class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        server_->seed({{"users", {kDialogUser}}});
        config_path_ = dir_.path() / "config.json";
        ::setenv("CORVANE_CONFIG", config_path_.c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        app_->client = api::Client::create(server_->base_url(), std::string("T"));
        app_->user = api::SessionUser{.id = "u1", .email = "ann@example.com", .name = "Ann", .role = "user"};
        auto [tx, rx] = rt::unbounded_channel<socket::SocketAck>();
        app_->socket_acks = std::move(tx);
        acks_ = std::make_unique<rt::Receiver<socket::SocketAck>>(std::move(rx));
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                app_->frame();
                ui::main_frame(*app_, ctx);
            },
            screen_);
        harness_->run_frames(2);
        // The sidebar asks for the server's icon on its first frame; the log starts empty after it.
        EXPECT_TRUE(pump([&] {
            auto icon = app_->image_uris.find(std::string(ui::sidebar::SERVER_ICON_PATH));
            return icon != app_->image_uris.end() && icon->second.has_value();
        }));
        server_->admin("POST", "/__admin/log/clear");
    }
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }

    // Runs frames until the condition holds; background work wakes the loop.
    bool pump(const std::function<bool()>& done) {
        return gui_->frames_until([&] { harness_->run(); }, done);
    }
    // Requests the server saw with this method and path, oldest first.
    std::vector<nlohmann::json> requests(const std::string& method, const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& entry : server_->log()) {
            if (entry.value("method", "") == method && entry.value("path", "") == path) out.push_back(entry);
        }
        return out;
    }
    // The answers sent back to server calls, as JSON.
    std::vector<nlohmann::json> answers() {
        std::vector<nlohmann::json> out;
        while (auto ack = acks_->try_receive()) {
            auto open = ack->frame.find('[');
            out.push_back(nlohmann::json::parse(ack->frame.substr(open)).at(0));
        }
        return out;
    }
    // Parks a server call the way the live connection delivers one.
    void server_calls(const std::string& type, nlohmann::json data) {
        nlohmann::json call = {{"data", {{"type", type}, {"data", std::move(data)}}}};
        app_->handle_server_call(++ack_id_, 0, call);
    }
    std::string config_text() const {
        std::ifstream in(config_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void key(gui::Key key, gui::Modifiers mods = {}) {
        harness_->push_event(gui::KeyEvent{key, true, false, mods});
        harness_->run();
    }
    // A place on the backdrop, away from any dialog.
    void click_backdrop() { harness_->click_at({4, 4}); }

    static inline std::unique_ptr<LoopbackServer> server_;
    gui::Vec2 screen_{1000, 700};
    TempDir dir_;
    std::filesystem::path config_path_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<gui::testing::Harness> harness_;
    std::unique_ptr<rt::Receiver<socket::SocketAck>> acks_;
    uint64_t ack_id_ = 0;
};

}  // namespace corvane::test
