// The sidebar's lists when the server fails to give them: the failure is said
// once in words with the server's detail, and the lists are asked for again,
// after a pause that grows, until they arrive.

#include "tests/app/support/signed_in_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::test {
namespace {

class ListRetryTest : public SignedInAppTest {
protected:
    size_t count(std::string_view line) const {
        auto all = requests();
        return static_cast<size_t>(std::count(all.begin(), all.end(), line));
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (const auto& t : app_->toasts) out.push_back(t.text);
        return out;
    }
    void advance(double seconds) { gui_->set_now(gui_->now() + seconds); }

    const nlohmann::json seed_ = {
        {"chats",
         {{{"id", "c1"}, {"user_id", "u1"}, {"title", "One"}},
          {{"id", "c2"}, {"user_id", "u1"}, {"title", "Two"}, {"pinned", true}},
          {{"id", "c3"}, {"user_id", "u1"}, {"title", "Three"}, {"folder_id", "f1"}}}},
        {"folders", {{{"id", "f1"}, {"user_id", "u1"}, {"name", "Work"}}}}};
};

TEST_F(ListRetryTest, ListsThatFailedTogetherAreToldOnceAndReadOnceTheServerAnswers) {
    for (const char* path : {"/api/v1/chats/", "/api/v1/chats/pinned", "/api/v1/folders/"}) {
        server_->fault({{"method", "GET"}, {"path", path}, {"status", 500}, {"json", {{"detail", "database is down"}}},
                        {"times", 1}});
    }
    auto& app = sign_in(seed_);
    // One toast, in words, with the server's detail after them.
    const std::vector<std::string> texts = toast_texts();
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    const std::vector<std::string> told = {"Could not load your chats: 500 database is down",
                                           "Could not load your pinned chats: 500 database is down",
                                           "Could not load your folders: 500 database is down"};
    EXPECT_NE(std::find(told.begin(), told.end(), texts[0]), told.end()) << texts[0];
    EXPECT_TRUE(app.chats.empty());
    EXPECT_TRUE(app.folders.empty());

    // Nothing is asked before the pause is over; then every list is read again.
    settle();
    EXPECT_EQ(count("GET /api/v1/folders/"), 0u);
    advance(app::App::kListRetryFirst);
    ASSERT_TRUE(pump([&] { return !app.folders.empty() && !app.pinned_chats.empty() && !app.chats.empty(); }));
    EXPECT_EQ(app.folders[0].name, "Work");
    EXPECT_EQ(app.toasts.size(), 1u);
}

TEST_F(ListRetryTest, AListThatKeepsFailingIsAskedAfterLongerPauses) {
    server_->fault({{"method", "GET"}, {"path", "/api/v1/folders/"}, {"status", 503}, {"json", {{"detail", "busy"}}},
                    {"times", 2}});
    auto& app = sign_in(seed_);
    EXPECT_EQ(toast_texts(), std::vector<std::string>{"Could not load your folders: 503 busy"});

    advance(app::App::kListRetryFirst);
    ASSERT_TRUE(pump([&] { return count("GET /api/v1/folders/") == 1; }));
    ASSERT_TRUE(finish_tasks());
    EXPECT_TRUE(app.folders.empty());
    // The second failure is not told again, and the next ask waits twice as long.
    EXPECT_EQ(app.toasts.size(), 1u);
    advance(app::App::kListRetryFirst);
    settle();
    EXPECT_EQ(count("GET /api/v1/folders/"), 1u);
    advance(app::App::kListRetryFirst);
    ASSERT_TRUE(pump([&] { return !app.folders.empty(); }));
    EXPECT_EQ(count("GET /api/v1/folders/"), 2u);

    // Read again: a later failure is told again, after the first pause.
    ASSERT_TRUE(finish_tasks());
    server_->fault({{"method", "GET"}, {"path", "/api/v1/folders/"}, {"status", 500}, {"json", {{"detail", "again"}}},
                    {"times", 1}});
    app.refresh_folders();
    ASSERT_TRUE(pump([&] { return has_toast("Could not load your folders: 500 again"); }));
    ASSERT_TRUE(app.list_retry.due);
    EXPECT_DOUBLE_EQ(*app.list_retry.due - gui_->now(), app::App::kListRetryFirst);
}

// The live connection coming back after a drop is the server answering again: the failed
// lists are asked for at once, without waiting out the pause.
TEST_F(ListRetryTest, TheLiveConnectionComingBackAsksAtOnce) {
    server_->fault({{"method", "GET"}, {"path", "/api/v1/folders/"}, {"status", 500}, {"json", {{"detail", "down"}}},
                    {"times", 1}});
    auto& app = sign_in(seed_);
    ASSERT_TRUE(pump([&] { return app.socket_session_id.has_value(); }));
    ASSERT_TRUE(app.folders.empty());
    const std::optional<std::string> before = app.socket_session_id;
    server_->admin("POST", "/__admin/restart", nlohmann::json::object());
    ASSERT_TRUE(pump([&] { return app.socket_session_id.has_value() && app.socket_session_id != before; }));
    ASSERT_TRUE(pump([&] { return !app.folders.empty(); }));
    EXPECT_EQ(app.folders[0].name, "Work");
}

}  // namespace
}  // namespace corvane::test
