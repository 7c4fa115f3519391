// The message box follows its caret: what is typed after a long paste, and the end that
// Ctrl+End goes to, are in sight inside the box's 240-point scroll area.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::ui::chat_view {
namespace {

class ComposerCaret : public test::ChatScreenTest {
protected:
    // The caret the window would place the input method at.
    gui::Rect caret() const {
        const auto& ime = harness_->last_output().platform_output.ime;
        EXPECT_TRUE(ime);
        return ime ? ime->cursor_rect : gui::Rect{};
    }
    // The part of the box in sight: the height of its scroll bar.
    gui::Rect visible() const {
        const auto bars = harness_->find_by_role(gui::WidgetRole::ScrollBar);
        EXPECT_EQ(bars.size(), 1u);
        return bars.empty() ? gui::Rect{} : bars.front().rect;
    }
    bool caret_in_sight() const {
        const gui::Rect c = caret(), v = visible();
        return c.min.y >= v.min.y - 0.5f && c.max.y <= v.max.y + 0.5f;
    }
    static std::string lines(size_t count, size_t width) {
        std::string text;
        for (size_t i = 0; i < count; ++i) {
            if (i) text += '\n';
            text += "line " + std::to_string(i) + " " + std::string(width, 'w');
        }
        return text;
    }
};

TEST_F(ComposerCaret, TypingAfterALongPasteAndCtrlEndStayInSight) {
    struct Case {
        const char* name;
        std::string pasted;
    };
    const std::vector<Case> cases = {
        {"30 lines", lines(30, 10)},
        {"224 KB", lines(4000, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_->composer_text.clear();
        harness_->run_frames(2);
        const auto hint = harness_->find_text("How can I help you today?");
        ASSERT_TRUE(hint);
        harness_->click_at(hint->rect.center());
        harness_->push_event(gui::PasteEvent{c.pasted});
        harness_->run_frames(2);
        harness_->type_text("tail");
        harness_->run_frames(2);
        ASSERT_EQ(app_->composer_text, c.pasted + "tail");
        EXPECT_TRUE(caret_in_sight());
        // Scrolled back to the top by the wheel, the caret is out of sight; Ctrl+End shows it again.
        harness_->hover(visible().center() - gui::Vec2{200, 0});
        for (int i = 0; i < 40; ++i) harness_->scroll({0, 2000}, gui::WheelUnit::Point);
        harness_->run_frames(2);
        EXPECT_FALSE(caret_in_sight());
        harness_->press_key(gui::Key::End, gui::Modifiers::command_only());
        harness_->run_frames(2);
        EXPECT_TRUE(caret_in_sight());
        // And Ctrl+Home goes to the top, with the caret.
        harness_->press_key(gui::Key::Home, gui::Modifiers::command_only());
        harness_->run_frames(2);
        EXPECT_TRUE(caret_in_sight());
        EXPECT_LT(caret().min.y, visible().min.y + 40);
    }
}

}  // namespace
}  // namespace corvane::ui::chat_view
