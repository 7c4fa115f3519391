// The whole window at its minimum size, 520 × 420 points, driven by clicks and keys:
// on every screen the controls stay apart and inside the window, and pictures of each
// are written to look at (build/test-output/narrow_*.png).

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/ui/frame/main_frame.hpp"
#include "tests/ui/support/window_live_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace corvane::app {
namespace {

constexpr gui::Vec2 SMALLEST{520, 420};

bool takes_input(gui::WidgetRole role) {
    switch (role) {
        case gui::WidgetRole::Button:
        case gui::WidgetRole::SelectableLabel:
        case gui::WidgetRole::Checkbox:
        case gui::WidgetRole::Link:
        case gui::WidgetRole::TextEdit:
        case gui::WidgetRole::Slider:
        case gui::WidgetRole::DragValue: return true;
        default: return false;
    }
}

bool contains(const gui::Rect& outer, const gui::Rect& inner) {
    return inner.min.x >= outer.min.x - 0.5f && inner.min.y >= outer.min.y - 0.5f &&
           inner.max.x <= outer.max.x + 0.5f && inner.max.y <= outer.max.y + 0.5f;
}

// Every control of the last frame lies across the window's width, and no two of one layer
// overlap unless one holds the other (a list row and its menu button). Tab strips scroll
// sideways, so their tabs may run past the edge.
void expect_tidy(const std::vector<gui::WidgetInfo>& widgets, const std::string& screen) {
    std::vector<const gui::WidgetInfo*> shown;
    for (const gui::WidgetInfo& w : widgets) {
        if (!takes_input(w.role) || w.rect.width() <= 0 || w.rect.height() <= 0) continue;
        if (w.rect.max.y <= 0 || w.rect.min.y >= SMALLEST.y) continue;
        shown.push_back(&w);
        if (w.role == gui::WidgetRole::SelectableLabel) continue;
        EXPECT_GE(w.rect.min.x, -0.5f) << screen << ": '" << w.text << "' starts left of the window";
        EXPECT_LE(w.rect.max.x, SMALLEST.x + 0.5f) << screen << ": '" << w.text << "' runs past the right edge";
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const gui::WidgetInfo& a = *shown[i];
            const gui::WidgetInfo& b = *shown[j];
            if (a.layer != b.layer || contains(a.rect, b.rect) || contains(b.rect, a.rect)) continue;
            const gui::Rect both = gui::intersect(a.rect, b.rect);
            EXPECT_FALSE(both.width() > 1 && both.height() > 1)
                << screen << ": '" << a.text << "' and '" << b.text << "' overlap";
        }
    }
}

class NarrowWindow : public test::WindowLiveTest {
protected:
    void SetUp() override {
        ::setenv("CORVANE_SEASON", "off", 1);
        WindowLiveTest::SetUp();
    }
    void TearDown() override {
        WindowLiveTest::TearDown();
        ::unsetenv("CORVANE_SEASON");
    }
    gui::Vec2 window_size() override { return SMALLEST; }
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "qwen"}, {"name", "Qwen 2.5 Coder 32B Instruct"}}}},
                {"tools", {{{"id", "t1"}, {"name", "Weather"}}}},
                {"features",
                 {{"enable_web_search", true}, {"enable_image_generation", true}, {"enable_code_interpreter", true}}},
                {"chats", {test::seeded_chat("talk", "A talk about lists and other things", 3)}}};
    }
    app::Config settings() override {
        app::Config config = WindowLiveTest::settings();
        config.reasoning_effort = "high";
        return config;
    }
    // Lets animations end, then checks the screen and keeps its picture.
    // On a busy machine an answer can land in the last of those frames, and a row takes
    // one more frame to make room for what it brought: look once the controls stand still.
    void look(const std::string& screen) {
        harness_->run_frames(30);
        std::vector<gui::Rect> before;
        for (int i = 0; i < 60; ++i) {
            std::vector<gui::Rect> now;
            for (const gui::WidgetInfo& w : harness_->widgets()) now.push_back(w.rect);
            if (now == before) break;
            before = std::move(now);
            harness_->run_frames(1);
        }
        expect_tidy(harness_->widgets(), screen);
        EXPECT_TRUE(harness_->save_png((test::picture_dir() / ("narrow_" + screen + ".png")).string()));
    }
    // A click on the control, or on the painted text of a row that has none of its own.
    void click(std::string_view text) {
        if (!harness_->click(text)) {
            const auto shown = harness_->find_text(text);
            ASSERT_TRUE(shown) << text;
            harness_->click_at(shown->rect.center());
        }
        harness_->run_frames(3);
    }
    void signed_in() {
        // Also the rest of the start's answers, which a busy machine brings later: one landing
        // between a click and what the test looks at would change the screen under it.
        ASSERT_TRUE(pump([&] { return !app().models.empty() && !app().chats.empty() && app().tasks_running() == 0; }));
        app().web_search = true;  // a feature chip on the composer's row
        harness_->run_frames(3);
    }
};

TEST_F(NarrowWindow, SidebarLeavesTheChatItsRoom) {
    signed_in();
    const auto handle = harness_->find_by_role(gui::WidgetRole::ResizeHandle);
    ASSERT_FALSE(handle.empty());
    EXPECT_LE(handle.front().rect.center().x, SMALLEST.x - ui::CENTRAL_MIN_WIDTH + 0.5f);
    // A wide window gives the sidebar its remembered width again.
    EXPECT_EQ(ui::sidebar_max_width(1200), ui::SIDEBAR_MAX_WIDTH);
    EXPECT_EQ(ui::sidebar_max_width(520), ui::SIDEBAR_MIN_WIDTH);
    EXPECT_EQ(ui::sidebar_max_width(600), 310);
}

TEST_F(NarrowWindow, ChatScreensKeepTheirControlsApartAndInside) {
    signed_in();
    look("empty_chat");
    ASSERT_TRUE(pump([&] { return harness_->shows_text("A talk"); }));
    click("A talk about lists and other things");
    ASSERT_TRUE(pump([&] { return app().current_chat.id == "talk" && !app().awaited_chat_id; }));
    look("chat");
    // Every button of the last reply is in the window, on as many lines as it takes.
    for (const char* action : {"Copy", "Continue response", "Regenerate", "Delete"})
        EXPECT_TRUE(harness_->find(action, gui::WidgetRole::Button)) << action;
    click("Close Sidebar");
    look("chat_without_sidebar");
    click("Open sidebar (Ctrl+Shift+S)");
    harness_->run_frames(30);
    click("Workspace");
    look("workspace");
    click("Notes");
    look("notes");
    harness_->press_key(gui::Key::Comma, gui::Modifiers::command_only());
    look("settings");
    harness_->press_key(gui::Key::Escape);
    harness_->run_frames(5);
    harness_->press_key(gui::Key::K, gui::Modifiers::command_only());
    look("search_dialog");
}

TEST_F(NarrowWindow, ComposerRowsGiveEachButtonItsPlace) {
    signed_in();
    // The composer under the conversation, with and without the sidebar beside it.
    for (bool sidebar : {true, false}) {
        app().config.sidebar_open = sidebar;
        harness_->run_frames(30);
        const auto plus = harness_->find("Upload files, add knowledge", gui::WidgetRole::Button);
        const auto effort = harness_->find("Thinking: High", gui::WidgetRole::Button);
        const auto send = harness_->find("Send", gui::WidgetRole::Button);
        ASSERT_TRUE(plus && effort && send);
        EXPECT_FALSE(gui::intersect(plus->rect, effort->rect).is_positive()) << "sidebar " << sidebar;
        EXPECT_LE(send->rect.max.x, SMALLEST.x) << "sidebar " << sidebar;
        // The thinking chip still opens its menu.
        harness_->click_at(effort->rect.center());
        EXPECT_TRUE(pump([&] { return harness_->shows_text("Thinking"); })) << "sidebar " << sidebar;
        harness_->press_key(gui::Key::Escape);
        harness_->click_at({SMALLEST.x - 60, 120});
        harness_->run_frames(5);
    }
}

TEST_F(NarrowWindow, CodeModeKeepsItsControlsApartAndInside) {
    signed_in();
    click("Code: work in a folder on this computer");
    look("code_mode");
    app().config.code_folders = {"/home/ann/projects/a-folder-with-a-rather-long-name-indeed"};
    look("code_mode_folder");
    // The composer under the folder list, scrolled into view with the wheel.
    harness_->hover({380, 200});
    for (int i = 0; i < 6; ++i) harness_->scroll({0, -5});
    look("code_mode_composer");
    for (const char* button : {"Send", "Ask", "a-folder-with-a-rather-long-name-indeed"}) {
        const auto shown = harness_->find(button, gui::WidgetRole::Button);
        ASSERT_TRUE(shown) << button;
        EXPECT_LE(shown->rect.max.y, SMALLEST.y) << button << " is in view";
    }
    click("Close Sidebar");
    look("code_mode_without_sidebar");
}

class NarrowSignedOut : public test::WindowTest {
protected:
    gui::Vec2 window_size() override { return SMALLEST; }
    void prepare(App&) override {}
};

TEST_F(NarrowSignedOut, SignInCardFitsAndScrollsToItsButton) {
    harness_->run_frames(30);
    expect_tidy(harness_->widgets(), "sign_in");
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "narrow_sign_in.png").string()));
    // The card is taller than the window: the wheel brings its button into view.
    harness_->hover({260, 300});
    for (int i = 0; i < 8; ++i) harness_->scroll({0, -5});
    harness_->run_frames(20);
    const auto button = harness_->find("Sign in", gui::WidgetRole::Button);
    ASSERT_TRUE(button);
    EXPECT_LE(button->rect.max.y, SMALLEST.y) << "the Sign in button is in view";
    EXPECT_GE(button->rect.min.y, 0);
    expect_tidy(harness_->widgets(), "sign_in_scrolled");
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "narrow_sign_in_scrolled.png").string()));
}

}  // namespace
}  // namespace corvane::app
