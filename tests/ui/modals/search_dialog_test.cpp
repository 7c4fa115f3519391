// The chat search dialog: recent chats, a search once typing pauses against the
// loopback server, the first row chosen by Enter, and keys typed as it opens.

#include "src/ui/modals/dialogs.hpp"
#include "src/ui/modals/modals.hpp"

#include "tests/ui/modals/support/dialog_fixture.hpp"

#include "gui/modal.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <fmt/format.h>

namespace corvane::ui::modals {
namespace search_dialog_test {

using json = nlohmann::json;
constexpr gui::Modifiers CTRL = gui::Modifiers::command_only();
template <class A>
constexpr bool can_open_chats = requires(A& a) { a.open_chat(std::string()); };
constexpr bool kCanOpenChats = can_open_chats<app::App>;

class SearchDialogTest : public test::DialogTest {
protected:
    void SetUp() override {
        test::DialogTest::SetUp();
        const int64_t now = std::time(nullptr);
        for (int i = 0; i < 40; ++i) {
            // Ten today, the rest spread over the weeks before.
            const int64_t at = i < 10 ? now - i * 60 : now - int64_t{86400} * (i - 8);
            app_->chats.push_back({fmt::format("c{}", i), i == 3 ? "" : fmt::format("Recent {}", i), at, at});
        }
    }
    // Text painted by the dialog (the sidebar lists the same chats beneath it).
    bool in_dialog(std::string_view part) const {
        const gui::LayerId layer = gui::Modal(window_id(app::Modal::SearchChats{})).layer();
        for (const auto& t : harness_->texts()) {
            if (t.layer == layer && t.text.find(part) != std::string::npos) return true;
        }
        return false;
    }
    // The GUI clock moves on by `seconds`, with a frame after it.
    void pause(double seconds) {
        gui_->set_now(gui_->now() + seconds);
        harness_->run();
    }
    std::vector<std::string> searched() const {
        std::vector<std::string> texts;
        for (const auto& r : requests("GET", "/api/v1/chats/search")) texts.push_back(r["query"]["text"]);
        return texts;
    }
};

TEST_F(SearchDialogTest, EmptyQueryListsThe30MostRecentChatsByDate) {
    key(gui::Key::K, CTRL);
    harness_->run();
    ASSERT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    EXPECT_TRUE(harness_->ctx().memory().has_focus(search_field_id()));
    EXPECT_TRUE(in_dialog("Recent 0"));
    EXPECT_TRUE(in_dialog("New Chat"));  // the chat without a title
    EXPECT_TRUE(in_dialog("Today"));
    EXPECT_TRUE(in_dialog("Previous 7 days"));
    EXPECT_FALSE(in_dialog("No results found"));
    EXPECT_FALSE(in_dialog("Recent 30"));
    // Enter without a query chooses nothing.
    harness_->press_key(gui::Key::Enter);
    harness_->run();
    EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    EXPECT_TRUE(searched().empty());
}

TEST(SearchDialogRows, FirstThirtyInListOrder) {
    for (size_t n : {size_t{0}, size_t{12}, size_t{30}, size_t{31}}) {
        std::vector<api::ChatListItem> chats(n);
        for (size_t i = 0; i < n; ++i) chats[i].id = std::to_string(i);
        const auto rows = collect_dialog_rows(chats);
        ASSERT_EQ(rows.size(), std::min<size_t>(n, 30)) << n;
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, std::to_string(i));
    }
}

TEST_F(SearchDialogTest, TheServerIsAskedOnceTypingPausesAndClearingForgetsTheResults) {
    server_->seed({{"chats", {{{"id", "s1"}, {"user_id", "u1"}, {"title", "abacus notes"}},
                              {{"id", "s2"}, {"user_id", "u1"}, {"title", "alphabet"}}}}});
    app_->modal = app::Modal::SearchChats{};
    harness_->run_frames(2);
    // Keys typed with less than the pause between them ask nothing.
    for (const char* typed : {"a", "b"}) {
        harness_->type_text(typed);
        pause(app::App::kSearchPause * 0.6);
    }
    pause(app::App::kSearchPause * 0.6);
    ASSERT_TRUE(pump([&] { return app_->search_results && app_->search_results->size() == 2; }));
    EXPECT_EQ(searched(), std::vector<std::string>{"ab"});
    harness_->run();
    EXPECT_TRUE(in_dialog("abacus notes"));
    EXPECT_TRUE(in_dialog("alphabet"));
    EXPECT_FALSE(in_dialog("Recent 0"));

    harness_->type_text("zzz");
    pause(app::App::kSearchPause);
    ASSERT_TRUE(pump([&] { return app_->search_results && app_->search_results->empty(); }));
    harness_->run();
    EXPECT_TRUE(in_dialog("No results found"));
    EXPECT_FALSE(in_dialog("abacus notes"));
    EXPECT_EQ(searched(), (std::vector<std::string>{"ab", "abzzz"}));

    app_->chat_search_text = "x";
    harness_->run();
    for (int i = 0; i < 4; ++i) harness_->press_key(gui::Key::Backspace);
    EXPECT_EQ(app_->chat_search_text, "");
    EXPECT_FALSE(app_->search_results);
    EXPECT_TRUE(in_dialog("Recent 0"));
    pause(app::App::kSearchPause);
    EXPECT_EQ(searched().size(), 2u) << "a cleared text asks nothing";
}

// A long result list builds only the rows in view; scrolled anywhere, the rows
// shown follow one another without a gap or a repeat, move exactly as far as
// the list scrolled, and the last one can be reached.
// A search the server could not answer says so in the dialog, in place of rows of an
// earlier search, and not as "No results found"; the next keystroke searches again.
TEST_F(SearchDialogTest, AFailedSearchSaysItFailed) {
    struct Case {
        const char* name;
        json fault;
    };
    const std::vector<Case> cases = {
        {"refused", {{"status", 500}, {"json", {{"detail", "Database is locked"}}}}},
        {"not JSON", {{"body", "<html>gateway</html>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->seed({{"chats", {{{"id", "s1"}, {"user_id", "u1"}, {"title", "planning notes"}}}}});
        app_->chat_search_text.clear();
        app_->search_results.reset();
        key(gui::Key::K, CTRL);
        harness_->run();
        ASSERT_TRUE(app_->modal.is<app::Modal::SearchChats>());
        harness_->type_text("p");
        pause(app::App::kSearchPause);
        ASSERT_TRUE(pump([&] { return in_dialog("planning notes"); }));
        json fault = c.fault;
        fault["path"] = "/api/v1/chats/search?text=pl&page=1";
        fault["times"] = 1;
        server_->fault(fault);
        harness_->type_text("l");
        pause(app::App::kSearchPause);
        ASSERT_TRUE(pump([&] { return in_dialog("Search failed"); }));
        EXPECT_FALSE(in_dialog("No results found"));
        EXPECT_FALSE(in_dialog("planning notes"));
        // Typing on searches again, and its answer replaces the failure.
        harness_->type_text("a");
        pause(app::App::kSearchPause);
        ASSERT_TRUE(pump([&] { return in_dialog("planning notes"); }));
        EXPECT_FALSE(in_dialog("Search failed"));
        harness_->press_key(gui::Key::Escape);
        harness_->run_frames(2);
    }
}

TEST_F(SearchDialogTest, ALongResultListScrollsThroughEveryRowInOrder) {
    const int64_t now = std::time(nullptr);
    std::vector<api::ChatListItem> found;
    for (int i = 0; i < 400; ++i) {
        const int64_t at = now - int64_t{i} * 5400;  // sixteen a day
        found.push_back({fmt::format("r{}", i), fmt::format("Result {}", i), at, at});
    }
    app_->chat_search_text = "result";
    app_->search_results = found;
    app_->modal = app::Modal::SearchChats{};
    harness_->run_frames(3);
    const gui::LayerId layer = gui::Modal(window_id(app::Modal::SearchChats{})).layer();
    // The rows shown, by number, with their tops.
    auto shown = [&] {
        std::map<int, float> rows;
        for (const auto& t : harness_->texts()) {
            if (t.layer == layer && t.text.starts_with("Result ")) rows[std::stoi(t.text.substr(7))] = t.rect.min.y;
        }
        return rows;
    };
    auto before = shown();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.begin()->first, 0);
    EXPECT_LT(before.size(), 30u);
    constexpr float STEP = 300;  // less than the list's height
    harness_->hover({harness_->find_text("Result 1")->rect.center().x, before.begin()->second + 40});
    for (int step = 0; step < 60 && !before.contains(399); ++step) {
        SCOPED_TRACE(step);
        harness_->scroll({0, -STEP}, gui::WheelUnit::Point);
        const auto after = shown();
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.rbegin()->first - after.begin()->first + 1, static_cast<int>(after.size()));
        EXPECT_LE(after.begin()->first, before.rbegin()->first);
        const bool at_end = after.contains(399);
        for (const auto& [n, y] : after) {
            if (before.contains(n) && !at_end) {
                EXPECT_NEAR(before.at(n) - y, STEP, 0.5f) << "row " << n;
            }
        }
        before = after;
    }
    EXPECT_TRUE(before.contains(399));
}

TEST_F(SearchDialogTest, ABlankQueryHighlightsTheFirstRecentChatForEnter) {
    app_->modal = app::Modal::SearchChats{};
    harness_->run_frames(2);
    harness_->type_text("  ");
    EXPECT_TRUE(searched().empty());
    EXPECT_TRUE(in_dialog("Recent 0"));
    harness_->press_key(gui::Key::Enter);
    if constexpr (kCanOpenChats) {
        EXPECT_TRUE(app_->modal.empty());
    } else {
        EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    }
}

TEST_F(SearchDialogTest, KeysTypedWithCtrlKGoToTheSearchAndTheCloseButtonCloses) {
    app_->composer_text.clear();
    app_->focus_composer = true;
    harness_->run_frames(2);
    harness_->push_event(gui::KeyEvent{gui::Key::K, true, false, CTRL});
    harness_->push_event(gui::KeyEvent{gui::Key::Q, true, false, {}});
    harness_->push_event(gui::TextEvent{"q"});
    harness_->run();
    EXPECT_EQ(app_->composer_text, "");
    EXPECT_EQ(app_->chat_search_text, "q");
    harness_->run();
    ASSERT_TRUE(harness_->click("Close"));
    EXPECT_TRUE(app_->modal.empty());
}

// What the dialog lists and what Enter opens belong to the text in the box, also while
// the server has not answered it: the server's answer is held back so that Enter, the
// keys and the answers meet in every order.
class SearchRaceTest : public SearchDialogTest {
protected:
    void SetUp() override {
        SearchDialogTest::SetUp();
        json chats = json::array();
        const std::vector<std::pair<const char*, const char*>> seeded = {
            {"l1", "Trip to Lisbon 1"}, {"l2", "Trip to Lisbon 2"},   {"d1", "docker compose notes"},
            {"q1", "quarterly report"}, {"q2", "quarterly figures"}, {"x1", "Lisbon quarterly docker"}};
        int64_t at = 1700000000;
        for (const auto& [id, title] : seeded) {
            chats.push_back({{"id", id}, {"user_id", "u1"}, {"title", title}, {"created_at", at}, {"updated_at", at}});
            at -= 100;
        }
        server_->seed({{"chats", chats}});
    }
    // The chat asked for or shown.
    std::string opened() const {
        if (app_->awaited_chat_id) return *app_->awaited_chat_id;
        return app_->current_chat.id.value_or("");
    }
    // Holds the server's answer to the search for `text` until released.
    void hold_search(const std::string& text) {
        server_->fault({{"path", "/api/v1/chats/search?text=" + text + "&page=1"},
                        {"pass", true},
                        {"held", true},
                        {"times", 1}});
    }
    // Runs frames until every answer sent has been taken in.
    void settle() {
        ASSERT_TRUE(pump([&] { return app_->tasks_running() == 0; }));
        harness_->run_frames(2);
    }
    void search_lisbon() {
        app_->modal = app::Modal::SearchChats{};
        harness_->run_frames(2);
        harness_->type_text("lisbon");
        pause(app::App::kSearchPause);
        ASSERT_TRUE(pump([&] { return in_dialog("Trip to Lisbon 1"); }));
    }
};

TEST_F(SearchRaceTest, EnterBeforeTheAnswerOpensTheFirstChatOfTheTextInTheBox) {
    struct Case {
        const char* name;
        std::string text;
        double gap;  // GUI seconds between keys; 0 types the text at once
        const char* first;
    };
    const std::vector<Case> cases = {
        {"typed at once", "docker", 0, "d1"},
        {"keys 150 ms apart", "quarterly", 0.15, "q1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->admin("POST", "/__admin/log/clear");
        app_->chat_search_text.clear();
        app_->search_results.reset();
        ASSERT_NO_FATAL_FAILURE(search_lisbon());
        for (int i = 0; i < 6; ++i) harness_->press_key(gui::Key::Backspace);
        hold_search(c.text);
        if (c.gap == 0) {
            harness_->type_text(c.text);
        } else {
            for (char key : c.text) {
                harness_->type_text(std::string(1, key));
                pause(c.gap);
            }
        }
        EXPECT_EQ(searched(), std::vector<std::string>{"lisbon"}) << "no search while the keys come";
        EXPECT_FALSE(in_dialog("Trip to Lisbon"));
        harness_->press_key(gui::Key::Enter);
        ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
        EXPECT_EQ(searched(), (std::vector<std::string>{"lisbon", c.text})) << "Enter searches at once";
        // Waiting for the answer: nothing of the old text is offered, nothing opens.
        harness_->press_key(gui::Key::Enter);
        harness_->run_frames(3);
        EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
        EXPECT_FALSE(in_dialog("Trip to Lisbon"));
        EXPECT_FALSE(in_dialog("No results found"));
        EXPECT_EQ(opened(), "");
        server_->release_held();
        ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
        EXPECT_EQ(opened(), c.first);
        pause(app::App::kSearchPause);
        settle();
        EXPECT_EQ(searched().size(), 2u) << "the second Enter and the pause ask nothing more";
        app_->new_chat();
        app_->awaited_chat_id.reset();
    }
}

TEST_F(SearchRaceTest, EnterWithAnAnswerOfNoChatsSaysSoAndStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(search_lisbon());
    hold_search("lisbonzz");
    harness_->type_text("zz");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    server_->release_held();
    ASSERT_TRUE(pump([&] { return in_dialog("No results found"); }));
    harness_->run_frames(2);
    EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    EXPECT_EQ(opened(), "");
    // The next answer with chats is not taken for that Enter.
    for (int i = 0; i < 2; ++i) harness_->press_key(gui::Key::Backspace);
    pause(app::App::kSearchPause);
    ASSERT_TRUE(pump([&] { return in_dialog("Trip to Lisbon 1"); }));
    harness_->run_frames(2);
    EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    EXPECT_EQ(opened(), "");
}

TEST_F(SearchRaceTest, AnOlderAnswerArrivingLateIsNotShown) {
    app_->modal = app::Modal::SearchChats{};
    harness_->run_frames(2);
    hold_search("lis");
    harness_->type_text("lis");
    pause(app::App::kSearchPause);
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    harness_->type_text("bon quarterly");
    pause(app::App::kSearchPause);
    ASSERT_TRUE(pump([&] { return in_dialog("Lisbon quarterly docker"); }));
    server_->release_held();
    ASSERT_TRUE(pump([&] { return server_->held() == 0; }));
    settle();
    EXPECT_TRUE(in_dialog("Lisbon quarterly docker"));
    EXPECT_FALSE(in_dialog("Trip to Lisbon"));
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return app_->modal.empty(); }));
    EXPECT_EQ(opened(), "x1");
    EXPECT_EQ(searched(), (std::vector<std::string>{"lis", "lisbon quarterly"}));
}

TEST_F(SearchRaceTest, AClosedDialogAsksNothingMoreAndOpensNothing) {
    // Closed while typing pauses: the search never goes out.
    ASSERT_NO_FATAL_FAILURE(search_lisbon());
    harness_->type_text(" 2");
    harness_->press_key(gui::Key::Escape);
    ASSERT_TRUE(app_->modal.empty());
    pause(app::App::kSearchPause * 2);
    settle();
    EXPECT_EQ(searched(), std::vector<std::string>{"lisbon"});

    // Closed after Enter, before the answer: the answer opens nothing.
    key(gui::Key::K, CTRL);
    ASSERT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    hold_search("docker");
    for (int i = 0; i < 8; ++i) harness_->press_key(gui::Key::Backspace);
    harness_->type_text("docker");
    harness_->press_key(gui::Key::Enter);
    ASSERT_TRUE(pump([&] { return server_->held() == 1; }));
    harness_->press_key(gui::Key::Escape);
    ASSERT_TRUE(app_->modal.empty());
    server_->release_held();
    ASSERT_TRUE(pump([&] { return server_->held() == 0; }));
    settle();
    EXPECT_EQ(opened(), "");
    EXPECT_TRUE(app_->modal.empty());

    // List reloads while it is closed do not search again.
    server_->admin("POST", "/__admin/log/clear");
    app_->send_chat_lists_refresh();
    settle();
    EXPECT_FALSE(requests("GET", "/api/v1/chats/").empty());
    EXPECT_TRUE(searched().empty());
}

}  // namespace search_dialog_test
}  // namespace corvane::ui::modals
