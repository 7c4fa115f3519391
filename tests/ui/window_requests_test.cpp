// What the whole window asks the server for, counted by the loopback server: opening a chat
// from the sidebar fetches it once, and the end of a reply reloads the chat lists once.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace corvane::ui {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json message(const std::string& id, const std::string& parent, const std::string& role, const std::string& content) {
    json m = {{"id", id},     {"parentId", parent.empty() ? json() : json(parent)},
              {"role", role}, {"content", content},
              {"timestamp", 1700000000}, {"childrenIds", json::array()}};
    if (role == "assistant") m["model"] = "m1";
    return m;
}

// A stored chat of Ann's with `turns` questions and answers; the last answer is current.
json chat_record(const std::string& id, const std::string& title, int turns) {
    json history = json::object();
    std::string parent;
    for (int i = 0; i < turns; ++i) {
        const std::string q = id + "-q" + std::to_string(i), a = id + "-a" + std::to_string(i);
        history[q] = message(q, parent, "user", "Question " + std::to_string(i));
        history[a] = message(a, q, "assistant", "Answer number " + std::to_string(i));
        if (!parent.empty()) history[parent]["childrenIds"].push_back(q);
        history[q]["childrenIds"].push_back(a);
        parent = a;
    }
    json chat = {{"title", title}, {"models", {"m1"}}, {"history", {{"messages", history}, {"currentId", parent}}}};
    return {{"id", id}, {"user_id", "u1"}, {"title", title}, {"chat", chat}, {"updated_at", 1700000000},
            {"created_at", 1700000000}};
}

// The whole window of an App signed in to the loopback server as Ann.
class WindowRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<test::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        server_->seed({{"users", {test::kAnn}},
                       {"models", {{{"id", "m1"}, {"name", "Model One"}}}},
                       {"folders", {{{"id", "f1"}, {"name", "Work"}, {"user_id", "u1"}}}},
                       {"chats", {chat_record("c1", "Long talk", 40), chat_record("c2", "Short talk", 1)}}});
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "off", 1);
        app_ = app::App::create({.gui = gui_, .config = test::signed_in_settings(*server_), .start_release_check = {}}).value();
        harness_ = std::make_unique<gui::testing::Harness>(
            [this](gui::Context& ctx) {
                test::style_once(ctx, styled_);
                app_->frame();
                main_frame(*app_, ctx);
            },
            gui::Vec2{1200, 800});
        ASSERT_TRUE(pump([&] {
            return app_->socket_session_id && !app_->models.empty() && !app_->loading_more_chats &&
                   harness_->shows_text("Long talk");
        }));
        settle();
        server_->admin("POST", "/__admin/log/clear");
    }
    void TearDown() override {
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
        ::unsetenv("CORVANE_SEASON");
    }

    bool pump(const std::function<bool()>& done) {
        return gui_->frames_until([&] { harness_->run(); }, done, 20s, 20ms);
    }
    // Frames until nothing asks for another one for half a second: every answer is in.
    void settle() { gui_->frames_until_quiet([&] { harness_->run(); }, 500ms, 400); }

    // How many requests of each "METHOD /path" (query left out) the server saw.
    long count(std::string_view wanted) const {
        long n = 0;
        for (const auto& e : server_->log()) {
            std::string url = e["url"].get<std::string>();
            url = url.substr(0, url.find('?'));
            if (e["method"].get<std::string>() + " " + url == wanted) ++n;
        }
        return n;
    }
    std::vector<std::string> all() const {
        std::vector<std::string> out;
        for (const auto& e : server_->log()) out.push_back(e["method"].get<std::string>() + " " + e["url"].get<std::string>());
        return out;
    }

    static inline std::unique_ptr<test::LoopbackServer> server_;
    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<gui::testing::Harness> harness_;
    bool styled_ = false;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST_F(WindowRequests, OpeningAChatFromTheSidebarFetchesItOnce) {
    for (const char* title : {"Long talk", "Short talk", "Long talk"}) {
        SCOPED_TRACE(title);
        server_->admin("POST", "/__admin/log/clear");
        ASSERT_TRUE(harness_->click(title, gui::WidgetRole::Button));
        const std::string id = std::string(title) == "Long talk" ? "c1" : "c2";
        ASSERT_TRUE(pump([&] { return app_->current_chat.id == id && !app_->awaited_chat_id; }));
        settle();
        EXPECT_EQ(count("GET /api/v1/chats/" + id), 1) << joined(all());
    }
    // Clicked again while its answer is still on the way: one request all the same.
    server_->fault({{"path", "/api/v1/chats/c2"}, {"pass", true}, {"held", true}, {"times", 1}});
    server_->admin("POST", "/__admin/log/clear");
    ASSERT_TRUE(harness_->click("Short talk", gui::WidgetRole::Button));
    harness_->run_frames(2);
    ASSERT_TRUE(app_->awaited_chat_id.has_value());
    ASSERT_TRUE(harness_->click("Short talk", gui::WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    server_->release_held();
    ASSERT_TRUE(pump([&] { return app_->current_chat.id == "c2" && !app_->awaited_chat_id; }));
    settle();
    EXPECT_EQ(count("GET /api/v1/chats/c2"), 1) << joined(all());
}

TEST_F(WindowRequests, AReplyEndReloadsTheChatListsOnce) {
    ASSERT_TRUE(harness_->click("Short talk", gui::WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return app_->current_chat.id == "c2" && harness_->shows_text("Answer number 0"); }));
    settle();
    app_->selected_models = {"m1"};
    // The end of a reply as the server sends it: the last text, the title and tags it made
    // up, the follow-ups, and the chat going quiet.
    server_->admin("POST", "/__admin/reply_script",
                   {{"pauseMs", 5},
                    {"steps",
                     {{{"delta", "The whole answer."}},
                      {{"done", true}},
                      {{"title", "A better title"}},
                      {{"event", {{"type", "chat:tags"}, {"data", json::array({"talk"})}}}},
                      {{"follow_ups", {"More?"}}}}}});
    server_->admin("POST", "/__admin/log/clear");
    app_->composer_text = "Go on";
    app_->send_message();
    ASSERT_TRUE(pump([&] { return harness_->shows_text("More?") && app_->running_replies.empty(); }));
    // The reload waits for the asks to stop coming; then every answer is let in.
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/chats/pinned") > 0 && !app_->loading_more_chats; }));
    settle();
    const std::vector<std::string> lines = all();
    EXPECT_EQ(count("GET /api/v1/chats/"), 1) << joined(lines);
    EXPECT_EQ(count("GET /api/v1/chats/pinned"), 1) << joined(lines);
    EXPECT_EQ(count("GET /api/v1/folders/"), 1) << joined(lines);
    EXPECT_TRUE(harness_->shows_text("A better title"));
}

}  // namespace
}  // namespace corvane::ui
