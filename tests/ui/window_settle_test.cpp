// After a zoom step or a resize the window runs passes until its layout stands still:
// the frame it ends on is the frame one more pass without input would paint.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/window_live_fixture.hpp"

#include "gui/testing/raster.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app {
namespace {

class WindowSettle : public test::WindowLiveTest {
protected:
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "m1"}, {"name", "Model One"}}}},
                {"chats", {test::seeded_chat("long", "A long talk", 120)}}};
    }

    // The decorations of the season move with the clock: a still window paints the same frames.
    app::Config settings() override {
        app::Config config = test::WindowLiveTest::settings();
        config.seasonal = false;
        return config;
    }

    // Pixels that differ between two pictures of one size.
    static size_t changed_pixels(const kestrine::PixelImage& a, const kestrine::PixelImage& b) {
        if (a.size != b.size) return std::max(a.pixels.size(), b.pixels.size());
        size_t changed = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
        return changed;
    }

    // The long chat open and scrolled up from its end, with the composer holding `composer` text.
    void open_long_chat(const std::string& composer) {
        ASSERT_TRUE(pump([&] { return harness_->find_text("A long talk").has_value(); }));
        harness_->click_at(harness_->find_text("A long talk")->rect.center());
        ASSERT_TRUE(pump([&] { return app().current_chat.id == "long" && !app().awaited_chat_id; }));
        app().composer_text = composer;
        ASSERT_TRUE(pump([&] { return harness_->run_until_settled() == 1; }));
        // Up into the conversation, where many rows are in view.
        harness_->hover({600, 200});
        for (int i = 0; i < 12; ++i) harness_->scroll({0, 6});
        ASSERT_TRUE(pump([&] { return harness_->run_until_settled() == 1; }));
    }

    // After the window's change, passes run while the window asks for them; then one more
    // pass with no input must paint the same picture.
    void expect_settled(const char* what) {
        SCOPED_TRACE(what);
        harness_->run_until_settled(60);
        const kestrine::PixelImage last = harness_->render();
        harness_->run();
        const kestrine::PixelImage next = harness_->render();
        EXPECT_EQ(changed_pixels(last, next), 0u) << "pixels that change in the pass after the window settled";
        if (::testing::Test::HasFailure()) {
            gui::testing::write_png(std::string("/tmp/settle_last_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png", last);
            gui::testing::write_png(std::string("/tmp/settle_next_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png", next);
        }
    }
};

std::string long_composer_text() {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i)
        text += "line " + std::to_string(i) + " of a long paste that wraps in the composer, with AVAWAY kerning\n";
    return text;
}

TEST_F(WindowSettle, AZoomStepOrAResizeEndsOnTheSettledLayout) {
    for (const bool long_composer : {false, true}) {
        for (const float scale : {1.0f, 2.0f}) {
            SCOPED_TRACE(std::string(long_composer ? "a long composer text" : "an empty composer") + ", scale " +
                         std::to_string(scale));
            harness_->set_pixels_per_point(scale);
            harness_->set_screen_size(window_size());
            open_long_chat(long_composer ? long_composer_text() : std::string());
            harness_->press_key(gui::Key::Equals, gui::Modifiers::command_only());
            expect_settled("a zoom step in");
            harness_->press_key(gui::Key::Minus, gui::Modifiers::command_only());
            expect_settled("a zoom step out");
            harness_->set_screen_size({1180, 860});
            expect_settled("a larger window");
            harness_->set_screen_size({760, 560});
            expect_settled("a smaller window");
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace corvane::app
