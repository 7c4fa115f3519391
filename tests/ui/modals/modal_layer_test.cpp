// The modal layer: the slot, closing, the window widths, the folder path, the
// shortcuts table and the keyboard in the frame a dialog opens.

#include "src/ui/modals/modals.hpp"

#include "src/ui/frame/palette.hpp"
#include "tests/ui/modals/support/dialog_fixture.hpp"

#include "gui/modal.hpp"
#include "gui/panel.hpp"
#include "gui/text_edit.hpp"

#include <fmt/format.h>

namespace corvane::ui::modals {
namespace {

using test::DialogTest;
// The modifier the toolkit uses for commands; the shortcuts table writes it as "Ctrl".
constexpr gui::Modifiers CTRL = gui::Modifiers::command_only();

// Builds a straight line of folders, each inside the one before: chain(3) gives f0 at the top, f1
// in f0 and f2 in f1, named n0, n1 and n2.
std::vector<api::Folder> chain(size_t length) {
    std::vector<api::Folder> folders;
    for (size_t i = 0; i < length; ++i) {
        std::optional<std::string> parent = i == 0 ? std::nullopt : std::optional(fmt::format("f{}", i - 1));
        folders.push_back({fmt::format("f{}", i), fmt::format("n{}", i), parent, false});
    }
    return folders;
}

TEST(ParentPath, NamesTheAncestorsOutermostFirst) {
    std::vector<api::Folder> abc = {{"a", "A", std::nullopt, false}, {"b", "B", "a", false}, {"c", "C", "b", false}};
    EXPECT_EQ(parent_path(abc, "c"), "A / B / C");
    EXPECT_EQ(parent_path(abc, "a"), "A");
    // No folder at all gives no path, while an id that is not in the list gives an empty one. A
    // caller can tell the two apart.
    EXPECT_EQ(parent_path(abc, std::nullopt), std::nullopt);
    EXPECT_EQ(parent_path(abc, "gone"), "");
    // A parent that is missing from the list ends the walk.
    std::vector<api::Folder> orphan = {{"x", "X", "lost", false}};
    EXPECT_EQ(parent_path(orphan, "x"), "X");
}

TEST(ParentPath, KeepsTheInnermost33NamesOfLongChainsAndLoops) {
    std::vector<api::Folder> folders = chain(40);
    std::string expected;
    // The walk starts at f39 and stops after 33 names, so the outermost one left is n7: 39 - 7 + 1
    // = 33.
    for (size_t i = 7; i < 40; ++i) expected += fmt::format("{}n{}", i == 7 ? "" : " / ", i);
    EXPECT_EQ(parent_path(folders, "f39"), expected);

    // Each folder is the other's parent, so no top is ever reached and only the limit on names
    // ends the walk.
    std::vector<api::Folder> loop = {{"p", "P", "q", false}, {"q", "Q", "p", false}};
    std::optional<std::string> path = parent_path(loop, "p");
    ASSERT_TRUE(path);
    // 33 names are joined by 32 separators. The path ends with P, where the walk began, and its
    // parent Q comes just before it.
    EXPECT_EQ(std::count(path->begin(), path->end(), '/'), 32);
    EXPECT_TRUE(path->ends_with("Q / P"));
}

TEST(WindowWidth, FollowsTheTableAndTheScreen) {
    EXPECT_FLOAT_EQ(window_width(app::Modal::Settings{}, 1200), 1000);
    // 24 points stay free on each side: 700 - 48 = 652, which is less than the 1000 of the table.
    EXPECT_FLOAT_EQ(window_width(app::Modal::Settings{}, 700), 652);
    EXPECT_FLOAT_EQ(window_width(app::Modal::ArchivedChats{}, 1200), 600);
    EXPECT_FLOAT_EQ(window_width(app::Modal::ShareChat{}, 1200), 480);
    EXPECT_FLOAT_EQ(window_width(app::Modal::SearchChats{}, 1200), 640);
    EXPECT_FLOAT_EQ(window_width(app::Modal::Shortcuts{}, 1200), 560);
    EXPECT_FLOAT_EQ(window_width(app::Modal::RenameChat{}, 1200), 420);
    EXPECT_FLOAT_EQ(window_width(app::Modal::DeleteFolder{}, 1200), 420);
    // The same margin applies here: 600 - 48 = 552 is below the wanted 560, while 1200 - 48 = 1152
    // leaves the 560 as it is.
    EXPECT_FLOAT_EQ(body_width(560, 600), 552);
    EXPECT_FLOAT_EQ(body_width(560, 1200), 560);
    // The fixture finds a dialog's layer by this id, so two kinds of dialog must not share one.
    EXPECT_NE(window_id(app::Modal::RenameChat{}), window_id(app::Modal::DeleteChat{}));
}

TEST_F(DialogTest, ShortcutsDialogListsTheTableAndClosesEveryWay) {
    key(gui::Key::Slash, CTRL);
    ASSERT_TRUE(app_->modal.is<app::Modal::Shortcuts>());
    harness_->run();  // a new window is measured before it shows
    EXPECT_TRUE(harness_->shows_text("Keyboard shortcuts"));
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"New Chat", "Ctrl+Shift+O"}, {"Search", "Ctrl+K"},      {"Toggle Sidebar", "Ctrl+Shift+S"},
        {"Focus Chat Input", "Shift+Esc"}, {"Send Message", "Enter"}, {"New Line", "Shift+Enter"},
        {"Insert a Saved Prompt", "/"},   {"Open Settings", "Ctrl+,"}, {"Show Shortcuts", "Ctrl+/"}};
    float last_y = 0;
    for (const auto& [action, keys] : rows) {
        auto a = harness_->find_text(action);
        auto k = harness_->find_text(keys);
        ASSERT_TRUE(a && k) << action;
        // The first row has no row above it to be compared with.
        if (action != "New Chat") {
            EXPECT_GT(a->rect.min.y, last_y) << action;  // in table order
        }
        // The keys start at least 40 points to the right of the action; half a point is allowed
        // for rounding.
        EXPECT_GE(k->rect.min.x, a->rect.max.x + 40 - 0.5f);                   // the second column
        last_y = a->rect.min.y;
    }
    EXPECT_FALSE(harness_->shows_text("Ctrl+T"));

    key(gui::Key::Escape);
    EXPECT_TRUE(app_->modal.empty());
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Keyboard shortcuts"));

    key(gui::Key::Slash, CTRL);
    harness_->run();
    click_backdrop();
    EXPECT_TRUE(app_->modal.empty());

    key(gui::Key::Slash, CTRL);
    harness_->run();
    ASSERT_TRUE(harness_->click("Close"));
    EXPECT_TRUE(app_->modal.empty());
}

TEST_F(DialogTest, NarrowWindowKeepsTheDialog24PointsFromEachEdge) {
    // Narrow enough that the shortcuts dialog cannot have its full 560 points.
    harness_->set_screen_size({600, 500});
    key(gui::Key::Slash, CTRL);
    harness_->run();
    auto title = harness_->find_text("Keyboard shortcuts");
    auto close = harness_->find("Close");
    ASSERT_TRUE(title && close);
    // The title starts at the left edge of the body and "Close" ends at the right one, so the
    // distance between them is the width: 600 - 2 * 24 = 552.
    EXPECT_NEAR(close->rect.max.x - title->rect.min.x, 552, 1);
}

TEST_F(DialogTest, ClosingTheSettingsWindowSendsTheUserSettingsOnlyWhenChanged) {
    // Removed first, so that finding the file later proves that closing the window wrote it.
    std::filesystem::remove(config_path_);
    key(gui::Key::Comma, CTRL);
    harness_->run();
    click_backdrop();
    EXPECT_TRUE(app_->modal.empty());
    EXPECT_TRUE(std::filesystem::exists(config_path_));  // written in any case
    // Gives a request sent by mistake time to show up in the log.
    harness_->run_frames(3);
    EXPECT_TRUE(requests("POST", "/api/v1/users/user/settings/update").empty());

    // The change is made before the window opens; closing the window is what sends it.
    app_->set_ui_setting("system", "Be brief.");
    key(gui::Key::Comma, CTRL);
    key(gui::Key::Escape);
    EXPECT_TRUE(app_->modal.empty());
    ASSERT_TRUE(pump([&] { return !requests("POST", "/api/v1/users/user/settings/update").empty(); }));
    auto sent = requests("POST", "/api/v1/users/user/settings/update");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front()["json"]["ui"]["system"], "Be brief.");
}

TEST_F(DialogTest, ADialogWrittenByAnotherReplacesItFromTheNextFrame) {
    app_->modal = app::Modal::Shortcuts{};
    harness_->run();
    // Written over the open dialog without closing it first. The new window again needs one frame
    // to be measured and one to show.
    app_->modal = app::Modal::ShareChat{"http://example.com/s/1"};
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Share Chat"));
    EXPECT_FALSE(harness_->shows_text("Keyboard shortcuts"));
}

TEST_F(DialogTest, SigningOutEmptiesTheSlot) {
    app_->modal = app::Modal::Shortcuts{};
    harness_->run();
    app_->sign_out();
    EXPECT_TRUE(app_->modal.empty());
}

// A key typed in the very frame a dialog opens stays out of the field behind.
TEST(ModalKeyboard, KeysOfTheOpeningFrameDoNotReachTheFieldBehind) {
    // The app gets a config file of its own in a temporary folder. The variable has to be set
    // before the app is created, and it is removed again at the end for the tests that follow.
    test::TempDir dir;
    ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
    auto app = app::App::create({.gui = std::make_shared<test::FakeGui>(), .config = app::Config{},
                                 .start_release_check = {}}).value();
    std::string behind;
    const gui::Id field_id = gui::Id::make("behind_field");
    // The order within the frame matters: the key opens the dialog, claim_keyboard then takes the
    // input, and only after that is the field drawn. Claimed after the panel, the text would
    // already be in the field.
    gui::testing::Harness harness([&](gui::Context& ctx) {
        if (ctx.input().key_pressed(gui::Key::K)) app->modal = app::Modal::Shortcuts{};
        claim_keyboard(*app, ctx);
        gui::CentralPanel().show(ctx, [&](gui::Ui& ui) { gui::TextEdit::singleline(behind).id(field_id).ui(ui); });
        show(*app, ctx);
    });
    harness.ctx().memory().request_focus(field_id);
    harness.run_frames(2);
    // Shows that the field does take text while no dialog is open; without this the last check
    // would prove nothing.
    harness.type_text("a");
    EXPECT_EQ(behind, "a");
    // Both events are queued before a single run, so the key that opens the dialog and the typed
    // letter fall in the same frame.
    harness.push_event(gui::KeyEvent{gui::Key::K, true, false, CTRL});
    harness.push_event(gui::TextEvent{"b"});
    harness.run();
    EXPECT_TRUE(app->modal.is<app::Modal::Shortcuts>());
    EXPECT_EQ(behind, "a");
    ::unsetenv("CORVANE_CONFIG");
}

}  // namespace
}  // namespace corvane::ui::modals
