#pragma once
// The whole window signed in to the loopback server as Ann through her stored session,
// as a fresh start of the program finds it, with builders for the records a suite seeds.

#include "tests/api/support/loopback_server.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"
#include "tests/ui/support/window_fixture.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace corvane::test {

class WindowLiveTest : public WindowTest {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        server_->reset();
        server_->seed(seed());
        WindowTest::SetUp();
    }
    // What the server holds when the window starts.
    virtual nlohmann::json seed() { return {{"users", {kAnn}}}; }
    app::Config settings() override {
        app::Config config = signed_in_settings(*server_);
        config.ui_scale = 1.0f;
        return config;
    }
    void prepare(app::App&) override {}  // the stored session signs in

    // Runs frames until the condition holds; background work answers in between.
    bool pump(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            harness_->run();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Whether the text is shown inside the window, not only laid out beside it.
    bool in_view(std::string_view text) {
        const gui::Rect screen = gui::Rect::from_min_size({0, 0}, window_size());
        for (const gui::ShownText& t : harness_->texts())
            if (t.text.find(text) != std::string::npos && screen.contains(t.rect.center())) return true;
        return false;
    }

    static inline std::unique_ptr<LoopbackServer> server_;
};

// A chat message in the server's format.
inline nlohmann::json chat_message(const std::string& id, const std::string& role, const std::string& content,
                                   const std::string& parent, const std::string& child) {
    nlohmann::json m = {{"id", id},         {"role", role},  {"content", content},
                        {"timestamp", 1700000000}, {"done", true}, {"childrenIds", nlohmann::json::array()}};
    m["parentId"] = parent.empty() ? nlohmann::json(nullptr) : nlohmann::json(parent);
    if (!child.empty()) m["childrenIds"].push_back(child);
    if (role == "assistant") m["model"] = "m1";
    return m;
}

// A chat of Ann's with `pairs` questions and answers on one branch: "Question number {i}"
// and "Answer {i}", the last one current.
inline nlohmann::json seeded_chat(const std::string& id, const std::string& title, int pairs) {
    nlohmann::json messages = nlohmann::json::object();
    nlohmann::json list = nlohmann::json::array();
    std::string parent;
    for (int i = 0; i < pairs; ++i) {
        const std::string q = id + "-q" + std::to_string(i), a = id + "-a" + std::to_string(i);
        const std::string next = i + 1 < pairs ? id + "-q" + std::to_string(i + 1) : std::string();
        messages[q] = chat_message(q, "user", "Question number " + std::to_string(i) + ": how do lists work?", parent, a);
        messages[a] = chat_message(a, "assistant",
                                   "Answer " + std::to_string(i) + "\n\nLists hold **items** in order.\n\n- first\n- second\n",
                                   q, next);
        list.push_back(messages[q]);
        list.push_back(messages[a]);
        parent = a;
    }
    return {{"id", id},
            {"user_id", "u1"},
            {"title", title},
            {"chat",
             {{"title", title},
              {"models", {"m1"}},
              {"history", {{"messages", messages}, {"currentId", parent}}},
              {"messages", list}}}};
}

}  // namespace corvane::test
