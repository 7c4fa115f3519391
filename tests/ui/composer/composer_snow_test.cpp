// Snow on the composer: the falling flakes, the frost sparkles in the corners
// and the cap on the upper edge, checked against worked figures, and the
// composer painted with them in December.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/composer/composer_snow.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"
#include "tests/ui/support/env_guard.hpp"

#include "gui/frame.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::ui::seasonal {
namespace {

const gui::Rect FRAME{{100, 500}, {700, 600}};

TEST(ComposerSnow, FlakeCountFollowsTheWidth) {
    EXPECT_EQ(snow_flake_count(300), 18u);
    EXPECT_EQ(snow_flake_count(600), 27u);
    EXPECT_EQ(snow_flake_count(1500), 60u);
}

TEST(ComposerSnow, FallingFlakesAtTenSeconds) {
    const std::vector<SnowDot> dots = falling_snow(FRAME, 10.0);
    EXPECT_EQ(dots.size(), 30u);  // 27 flakes, three of them with a halo
    ASSERT_FALSE(dots.empty());
    EXPECT_NEAR(dots[0].y, 401.384, 1e-3);
    EXPECT_NEAR(dots[0].radius, 0.97, 1e-3);
    EXPECT_EQ(dots[0].color.a, 135);
    for (const SnowDot& dot : dots) {
        EXPECT_GE(dot.y, FRAME.min.y - 170);
        EXPECT_LT(dot.y, FRAME.min.y);
    }
}

TEST(ComposerSnow, FrostSparklesStayInsideTheRoundedFrame) {
    const std::vector<SnowDot> lower_left = frost_sparkles(FRAME, 26, 0);
    EXPECT_EQ(lower_left.size(), 127u);
    for (size_t k = 0; k < 4; ++k) {
        for (const SnowDot& dot : frost_sparkles(FRAME, 26, k)) {
            EXPECT_TRUE(FRAME.expand(-2).contains({dot.x, dot.y})) << k;
        }
    }
    // Weaker corners get fewer.
    EXPECT_LT(frost_sparkles(FRAME, 26, 3).size(), lower_left.size());
}

TEST(ComposerSnow, CapCoversTheTopAndReachesFurtherDownTheLeft) {
    EXPECT_FLOAT_EQ(snow_cover(FRAME, 26, 400, 500), 1.0f);
    EXPECT_GT(snow_cover(FRAME, 26, 100, 500 + 51.7f), 0.0f);
    EXPECT_FLOAT_EQ(snow_cover(FRAME, 26, 100, 500 + 51.75f), 0.0f);
    EXPECT_GT(snow_cover(FRAME, 26, 700, 500 + 35.9f), 0.0f);
    EXPECT_FLOAT_EQ(snow_cover(FRAME, 26, 700, 500 + 36.0f), 0.0f);
    EXPECT_FLOAT_EQ(snow_cover(FRAME, 26, 700, 600), 0.0f);
}

class ComposerSnowScreen : public test::StyledAppTest {
protected:
    gui::Vec2 screen_size() override { return {720, 420}; }
    gui::Frame page_frame(const Palette& pal) override {
        return StyledAppTest::page_frame(pal).set_inner_margin({40, 40, 230, 20});
    }
    void page(gui::Ui& ui, const Palette& pal) override {
        bool send = false;
        chat_view::composer(*app_, ui, pal, 640, send);
    }
    size_t shapes() const { return harness_->last_output().shapes.size(); }
};

TEST_F(ComposerSnowScreen, DecemberComposerWearsSnowAndAsksForFrames) {
    ui::testing::EnvGuard env;
    env.set("CORVANE_SEASON", "winter");
    env.set("CORVANE_TODAY", "2026-12-17");
    app_->composer_text = "Snow is falling";
    harness_->advance_time(10);
    harness_->run_frames(2);
    const size_t with_snow = shapes();
    EXPECT_LE(harness_->last_output().repaint_delay, 0.052);  // just after the next twentieth of a second
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "composer_december_snow.png").string()));

    app_->config.seasonal = false;
    harness_->run_frames(2);
    // Flakes, four frost corners with their sparkles, the cap and its lumps, the glints.
    EXPECT_GT(with_snow, shapes() + 300);
}

TEST_F(ComposerSnowScreen, NoSnowOutsideWinter) {
    ui::testing::EnvGuard env;
    env.set("CORVANE_SEASON", "off");
    harness_->run_frames(2);
    const size_t outside = shapes();
    env.set("CORVANE_SEASON", "winter");
    harness_->run_frames(2);
    EXPECT_GT(shapes(), outside + 300);
    env.set("CORVANE_SEASON", "off");
    harness_->run_frames(2);
    EXPECT_EQ(shapes(), outside);
}

// In a conversation the snow belongs to the composer's panel: nothing of it falls over
// the messages above, whose text and actions stay as they are without the snow.
class ConversationSnow : public test::ChatScreenTest {};

TEST_F(ConversationSnow, FallsOnlyOverTheComposerPanel) {
    ui::testing::EnvGuard env;
    env.set("CORVANE_SEASON", "winter");
    env.set("CORVANE_TODAY", "2027-01-20");  // winter, after the holidays: no garland
    std::vector<chat::Message> messages;
    for (int i = 0; i < 12; ++i) {
        const std::string q = "q" + std::to_string(i), a = "a" + std::to_string(i);
        messages.push_back(test::message(q, "user", "Question " + std::to_string(i), i ? std::optional("a" + std::to_string(i - 1)) : std::nullopt));
        messages.push_back(test::message(a, "assistant", "Answer number " + std::to_string(i) + " with some words.", q));
    }
    test::add_messages(chat(), std::move(messages));
    app_->scroll_to_bottom = true;
    harness_->advance_time(10);
    harness_->run_frames(4);
    const auto box = harness_->find_by_role(gui::WidgetRole::TextEdit);
    ASSERT_EQ(box.size(), 1u);
    const auto before = harness_->render();
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "conversation_snow.png").string()));
    // Half a second later only the falling flakes have moved.
    harness_->advance_time(0.5);
    harness_->run_frames(1);
    const auto after = harness_->render();
    ASSERT_EQ(before.size, after.size);
    // The composer's frame starts 10 points above its message box, its panel 14 above the frame.
    const size_t panel_top = static_cast<size_t>(box[0].rect.min.y - 10 - 14);
    size_t first_changed = before.height(), changed = 0;
    for (size_t y = 0; y < before.height(); ++y)
        for (size_t x = 0; x < before.width(); ++x)
            if (!(before.at(x, y) == after.at(x, y))) {
                first_changed = std::min(first_changed, y);
                ++changed;
            }
    EXPECT_GT(changed, 20u);  // flakes fell
    EXPECT_GE(first_changed + 2, panel_top);  // a pixel of edge smoothing
}

// An idle chat screen in December: only the snow and the garland move, so the frames
// that follow paint just them again over the last pass's meshes, and each must be the
// frame a whole pass paints at that moment.
TEST_F(ConversationSnow, DecorationFramesEqualAWholePassAtTheSameMoment) {
    ui::testing::EnvGuard env;
    env.set("CORVANE_SEASON", "winter");
    env.set("CORVANE_TODAY", "2026-12-17");  // the garland too
    std::vector<chat::Message> messages;
    for (int i = 0; i < 4; ++i) {
        const std::string q = "q" + std::to_string(i), a = "a" + std::to_string(i);
        messages.push_back(test::message(q, "user", "Question " + std::to_string(i), i ? std::optional("a" + std::to_string(i - 1)) : std::nullopt));
        messages.push_back(test::message(a, "assistant", "Answer number " + std::to_string(i) + ".", q));
    }
    test::add_messages(chat(), std::move(messages));
    harness_->advance_time(10);
    // Once the screen has settled nothing but the decorations asks for frames soon: the
    // next whole pass waits for the date to change.
    harness_->run_frames(2);
    for (int i = 0; i < 120 && harness_->last_output().pass_delay < 1.0; ++i) harness_->run();
    EXPECT_LE(harness_->last_output().repaint_delay, 0.052);
    EXPECT_GT(harness_->last_output().pass_delay, 1.0);
    harness_->set_frame_step(0);
    const gui::Vec2 size = screen_size();
    size_t frames = 0;
    // Each round: a whole pass, decoration frames at the given moments, then a whole pass
    // at the last of them to compare with.
    for (const std::vector<double>& steps : std::vector<std::vector<double>>{{0.051}, {0.03, 0.02, 0.1}, {0.26, 1.0 / 60}}) {
        std::vector<kestrine::ClipPrimitive> prims = harness_->primitives();
        const kestrine::PixelImage start = harness_->render();
        double t = harness_->time();
        for (double dt : steps) {
            t += dt;
            ASSERT_TRUE(harness_->ctx().repaint_animations(t, prims).has_value()) << t;
            ++frames;
        }
        const kestrine::PixelImage shown = harness_->renderer().render(
            prims, static_cast<size_t>(size.x), static_cast<size_t>(size.y), 1.0f, kestrine::Color::BLACK);
        harness_->advance_time(t - harness_->time());
        harness_->run();
        const kestrine::PixelImage whole = harness_->render();
        ASSERT_EQ(shown.size, whole.size);
        size_t differing = 0, changed = 0;
        for (size_t i = 0; i < whole.pixels.size(); ++i) {
            differing += !(shown.pixels[i] == whole.pixels[i]);
            changed += !(start.pixels[i] == whole.pixels[i]);
        }
        EXPECT_EQ(differing, 0u) << "at " << t;
        EXPECT_GT(changed, 0u) << "the flakes fell by " << t;
    }
    EXPECT_EQ(frames, 6u);
}

}  // namespace
}  // namespace corvane::ui::seasonal
