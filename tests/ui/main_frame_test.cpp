// The main frame through the headless harness: shortcuts, the side panel and
// the central content by mode and view.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/frame/main_frame.hpp"

#include "src/app/app.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace corvane::ui {
namespace {

using gui::testing::Harness;

// Draws the main frame of a real App in a windowless 1000 by 700 harness and checks how keys,
// drags and clicks change the App's state. The config file lives in a temporary directory and is
// saved once before the first frame, so tests can tell a change that is written to disk from one
// kept in memory only. Key presses are queued as events and handled by the next frame run; state
// is read after that frame. The tests set App fields directly to choose the mode, view or starting
// value they need.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_path_ = dir_.path() / "config.json";
        ::setenv("CORVANE_CONFIG", config_path_.c_str(), 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
        // Puts a file on disk first; otherwise the tests that expect no write would compare two
        // empty texts.
        ASSERT_TRUE(app_->config.save());
        harness_ = std::make_unique<Harness>([this](gui::Context& ctx) { main_frame(*app_, ctx); },
                                             gui::Vec2{1000, 700});
        harness_->run_frames(2);
    }
    void TearDown() override {
        // The harness callback dereferences app_, so the harness has to go before the App does.
        harness_.reset();
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    std::string config_text() const {
        std::ifstream in(config_path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Gives the rectangle of the first resize handle, not of the whole panel. The panel starts at
    // the window's left side, so the handle's centre x is the panel's width. Without a handle the
    // test is marked failed and an empty rectangle comes back, so the caller goes on.
    gui::Rect panel_rect() const {
        auto handle = harness_->find_by_role(gui::WidgetRole::ResizeHandle);
        EXPECT_FALSE(handle.empty());
        return handle.empty() ? gui::Rect{} : handle.front().rect;
    }
    // Queues every press before running one frame, so all of them are handled together. Only
    // key-down events are sent, with no release and no text.
    void keys(std::initializer_list<std::pair<gui::Key, gui::Modifiers>> presses) {
        for (auto [key, mods] : presses) harness_->push_event(gui::KeyEvent{key, true, false, mods});
        harness_->run();
    }

    test::TempDir dir_;
    std::filesystem::path config_path_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
    std::unique_ptr<Harness> harness_;
};

constexpr gui::Modifiers CTRL = gui::Modifiers::command_only();
constexpr gui::Modifiers CTRL_SHIFT = gui::Modifiers::command_shift();

// No value and "none" are separate steps: the cycle runs from unset through none, low, high and
// max back to unset. A level outside it, such as "medium", goes to "none", just as unset does.
TEST(NextEffort, CyclesThroughTheLevels) {
    EXPECT_EQ(next_effort(std::nullopt), "none");
    EXPECT_EQ(next_effort("none"), "low");
    EXPECT_EQ(next_effort("low"), "high");
    EXPECT_EQ(next_effort("high"), "max");
    EXPECT_EQ(next_effort("max"), std::nullopt);
    EXPECT_EQ(next_effort("medium"), "none");
}

TEST_F(MainFrameTest, LaterDialogShortcutsWinInOneFrame) {
    // K comes first in this pair and second in the next. It loses here and wins there, so its
    // place in the batch matters and not merely which key it is.
    keys({{gui::Key::K, CTRL}, {gui::Key::Comma, CTRL}});
    EXPECT_TRUE(app_->modal.is<app::Modal::Settings>());
    keys({{gui::Key::Slash, CTRL}, {gui::Key::K, CTRL}});
    EXPECT_TRUE(app_->modal.is<app::Modal::SearchChats>());
    // The search dialog is still open here, so this also shows that a shortcut replaces an open
    // dialog.
    keys({{gui::Key::Slash, CTRL}});
    EXPECT_TRUE(app_->modal.is<app::Modal::Shortcuts>());
}

TEST_F(MainFrameTest, CtrlTCyclesTheEffortAndSaves) {
    app_->config.reasoning_effort = "max";
    keys({{gui::Key::T, CTRL}});
    EXPECT_EQ(app_->config.reasoning_effort, std::nullopt);
    // An unset effort is written as null, whereas the level "none" is written as a string.
    EXPECT_NE(config_text().find("\"reasoning_effort\": null"), std::string::npos);
    keys({{gui::Key::T, CTRL}});
    EXPECT_NE(config_text().find("\"reasoning_effort\": \"none\""), std::string::npos);
    app_->config.reasoning_effort = "medium";
    keys({{gui::Key::T, CTRL}});
    EXPECT_EQ(app_->config.reasoning_effort, "none");
}

TEST_F(MainFrameTest, CtrlShiftSTogglesTheSidebarWithoutWritingTheFile) {
    const std::string before = config_text();
    keys({{gui::Key::S, CTRL_SHIFT}});
    EXPECT_FALSE(app_->config.sidebar_open);
    // Gives the panel several frames to leave the screen before its text is looked for.
    harness_->run_frames(10);
    EXPECT_FALSE(harness_->shows_text("New Chat"));
    keys({{gui::Key::S, CTRL_SHIFT}});
    EXPECT_TRUE(app_->config.sidebar_open);
    // Compared after two toggles, when the state is back where it began; a write would still show
    // if it changed any other part of the text.
    EXPECT_EQ(config_text(), before);
}

TEST_F(MainFrameTest, ShiftEscapeFocusesBothComposers) {
    // Lowers both flags first, so a raised one afterwards can only come from the key.
    app_->focus_composer = false;
    app_->code.focus_composer = false;
    keys({{gui::Key::Escape, gui::Modifiers::shift_only()}});
    // This frame shows chat mode, where the code composer is not drawn to take its request, so the
    // flag stays up.
    EXPECT_TRUE(app_->code.focus_composer);
    // The chat composer took the request in the same frame: typing goes into it.
    EXPECT_FALSE(app_->focus_composer);
    harness_->type_text("hi");
    EXPECT_EQ(app_->composer_text, "hi");
}

TEST_F(MainFrameTest, CtrlShiftOInCodeModeShowsTheNewSessionScreen) {
    app_->config.app_mode = app::AppMode::Code;
    app_->code.current_session_id = "s1";
    app_->code.focus_composer = false;
    // A copy, because starting a new chat replaces the id it is compared with.
    std::string chat_before = app_->current_chat.local_id;
    keys({{gui::Key::O, CTRL_SHIFT}});
    EXPECT_EQ(app_->code.current_session_id, std::nullopt);
    // The code composer took the focus in the same frame.
    EXPECT_TRUE(harness_->ctx().memory().has_focus(gui::Id::make(std::string_view("code_composer_input"))));
    // The same keys must leave the chat alone in code mode; in chat mode, below, they start a new
    // one.
    EXPECT_EQ(app_->current_chat.local_id, chat_before);
    app_->config.app_mode = app::AppMode::Chat;
    keys({{gui::Key::O, CTRL_SHIFT}});
    EXPECT_NE(app_->current_chat.local_id, chat_before);
}

// A key that acts as a shortcut arrives with the text it types (Ctrl+= types "=", and
// layouts of other scripts type letters with Ctrl): the focused box gets none of it.
// A key no shortcut takes types as usual.
TEST_F(MainFrameTest, AShortcutThatActsTypesNothingIntoTheFocusedBox) {
    constexpr gui::Modifiers NONE{}, SHIFT = gui::Modifiers::shift_only();
    // Carries the command flag as well, so a shortcut check that ignored alt would take this AltGr
    // text for Ctrl+= and swallow it.
    constexpr gui::Modifiers CTRL_ALT{.alt = true, .ctrl = true, .command = true};
    struct Case {
        const char* name;
        gui::Key key;
        gui::Modifiers mods;
        const char* text;
        bool acts;
    };
    // The text is what the layout types along with the key, at times a letter of another script.
    // The last column says whether a shortcut should act, in which case the text must vanish;
    // otherwise it must reach the composer.
    const std::vector<Case> cases = {
        {"Ctrl+=", gui::Key::Equals, CTRL, "=", true},
        {"Ctrl+Plus", gui::Key::Equals, CTRL_SHIFT, "+", true},
        {"Ctrl+-", gui::Key::Minus, CTRL, "-", true},
        {"Ctrl+K", gui::Key::K, CTRL, "\u043B", true},
        {"Ctrl+,", gui::Key::Comma, CTRL, ",", true},
        {"Ctrl+/", gui::Key::Slash, CTRL, "/", true},
        {"Ctrl+T", gui::Key::T, CTRL, "\u0435", true},
        {"Ctrl+Shift+S", gui::Key::S, CTRL_SHIFT, "\u042B", true},
        {"Ctrl+Shift+O", gui::Key::O, CTRL_SHIFT, "\u0429", true},
        {"=", gui::Key::Equals, NONE, "=", false},
        {"Shift+=", gui::Key::Equals, SHIFT, "+", false},
        {"AltGr", gui::Key::Equals, NONE, "}", false},
        {"AltGr as Ctrl+Alt", gui::Key::Equals, CTRL_ALT, "}", false},
        {"AltGr as Ctrl+Alt, minus", gui::Key::Minus, CTRL_ALT, "\u2013", false},
    };
    for (const app::AppMode mode : {app::AppMode::Chat, app::AppMode::Code}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == app::AppMode::Code ? " in code mode" : ""));
            // A case may leave a dialog open, the sidebar closed, the zoom changed or text typed,
            // so all of that is put back before the next one.
            app_->config.app_mode = mode;
            app_->config.sidebar_open = true;
            app_->modal = {};
            app_->composer_text.clear();
            app_->code.composer_text.clear();
            app_->chat_search_text.clear();
            app_->focus_composer = app_->code.focus_composer = true;
            harness_->ctx().set_zoom_factor(1.0f);
            harness_->run_frames(2);
            // The effort is not put back between cases, so it is compared with its value just
            // before the key.
            const auto effort = app_->config.reasoning_effort;
            // Press, text and release are queued together, so the shortcut has to remove text that
            // is already waiting in the same batch.
            harness_->push_event(gui::KeyEvent{c.key, true, false, c.mods});
            harness_->push_event(gui::TextEvent{c.text});
            harness_->push_event(gui::KeyEvent{c.key, false, false, c.mods});
            harness_->run_frames(2);
            const bool acted = harness_->ctx().zoom_factor() != 1.0f || !app_->modal.empty() ||
                               app_->config.reasoning_effort != effort || !app_->config.sidebar_open;
            // A new chat or session leaves none of the four traces above, so for this key only the
            // empty composer is checked.
            if (c.key != gui::Key::O) {
                EXPECT_EQ(acted, c.acts);
            }
            // Only the composer of the current mode is on screen to receive the text.
            const std::string& composer = mode == app::AppMode::Code ? app_->code.composer_text : app_->composer_text;
            EXPECT_EQ(composer, c.acts ? "" : c.text);
            // Ctrl+K opens the chat search, whose own box must not pick up the letter either.
            EXPECT_EQ(app_->chat_search_text, "");
        }
    }
    harness_->ctx().set_zoom_factor(1.0f);
}

TEST_F(MainFrameTest, SidePanelStartsAt290AndKeepsItsRange) {
    gui::Rect edge = panel_rect();
    EXPECT_NEAR(edge.center().x, 290, 4);
    gui::Pos2 grip = edge.center();
    // From 290 the drag asks for 690, and the panel stops at 440.
    harness_->drag(grip, {grip.x + 400, grip.y});
    harness_->run_frames(2);
    EXPECT_NEAR(panel_rect().center().x, 440, 4);
    // The handle has moved, so its position is read again. Dragging 230 to the left asks for 440 -
    // 230 = 210, and the panel stops at 230.
    grip = panel_rect().center();
    harness_->drag(grip, {grip.x - 230, grip.y});
    harness_->run_frames(2);
    EXPECT_NEAR(panel_rect().center().x, 230, 4);
    // Dragging past the smallest width narrows the panel but does not close it.
    EXPECT_TRUE(app_->config.sidebar_open);
}

TEST_F(MainFrameTest, EdgeDoubleClickCollapsesWithoutWritingTheFile) {
    const std::string before = config_text();
    harness_->double_click_at(panel_rect().center());
    harness_->run();
    EXPECT_FALSE(app_->config.sidebar_open);
    EXPECT_EQ(config_text(), before);
}

TEST_F(MainFrameTest, CloseSidebarButtonStands) {
    ASSERT_TRUE(harness_->click("Close Sidebar", gui::WidgetRole::Button));
    // One more frame shows that the panel stays closed and is not opened again by the next
    // drawing.
    harness_->run();
    EXPECT_FALSE(app_->config.sidebar_open);
}

TEST_F(MainFrameTest, CodeModeTakesPrecedenceOverTheView) {
    app_->view = app::View::Notes;
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Notes"));
    // Only the mode changes here; the view stays on Notes underneath, which is why going back to
    // chat mode shows Notes without setting it again.
    app_->config.app_mode = app::AppMode::Code;
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Describe a task or ask a question"));
    EXPECT_FALSE(harness_->shows_text("Notes"));
    app_->config.app_mode = app::AppMode::Chat;
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Notes"));
}

}  // namespace
}  // namespace corvane::ui
