// The thinking effort: labels and levels, the chip and the Thinking menu in
// the headless harness (previews while dragging, picking stops, "Default"),
// and the glow around a composer frame, with pictures.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "src/app/app.hpp"
#include "src/ui/effort/effort.hpp"
#include "src/ui/effort/effort_glow.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/frame.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvane::ui::effort {
namespace {

TEST(EffortLevels, LabelsDescriptionsAndValidity) {
    struct Case {
        std::optional<std::string> level;
        std::string label;
        std::string description;
    };
    // An absent level has a label of its own. A level outside the known ones is shown as its own
    // text with the first letter upper-cased, and gets no description.
    const Case cases[] = {
        {std::nullopt, "Default", "The model's own setting"},
        {"", "", ""},
        {"none", "Off", "No thinking, answers right away"},
        {"low", "Low", "Thinks briefly"},
        {"high", "High", "Thinks things through"},
        {"max", "Max", "Thinks as long as it needs"},
        {"\u00dfig", "SSig", ""},  // upper-casing may give more than one character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effort_label(c.level), c.label) << c.level.value_or("<absent>");
        EXPECT_EQ(effort_description(c.level), c.description) << c.level.value_or("<absent>");
    }
    // The result is the level's position in the order none, low, high, max, which is also the
    // order of the slider's stops. The match is exact, so a label such as "High" is no level.
    EXPECT_EQ(is_valid_effort("high"), 2u);
    EXPECT_EQ(is_valid_effort("High"), std::nullopt);
    EXPECT_EQ(is_valid_effort("xhigh"), std::nullopt);
}

TEST(EffortLevels, MaxBarsTakeTheStylesColours) {
    const auto bars = max_bar_colours(app::GlowStyle::Magical);
    EXPECT_EQ(bars[0], gui::rgb(0x3b, 0x1c, 0x8c));
    EXPECT_EQ(bars[1], gui::rgb(0x7c, 0x5d, 0xc2));
    EXPECT_EQ(bars[2], gui::rgb(0xbe, 0x9e, 0xf8));
}

TEST(EffortLevels, SliderStopsPullAndPick) {
    // The stops sit at thirds of the track, and a value already on one must not move. Between
    // stops the pull only bends the value: 0.36 ends up between 1/3 and 0.36, not on the stop
    // itself.
    for (float stop : {0.0f, 1.0f / 3, 2.0f / 3, 1.0f}) EXPECT_NEAR(magnetic_value(stop), stop, 1e-6);
    EXPECT_NEAR(magnetic_value(0.5f), 0.5f, 1e-6);  // half way between stops there is no pull
    const float near = magnetic_value(0.36f);
    EXPECT_GT(near, 1.0f / 3);
    EXPECT_LT(near, 0.36f);  // pulled toward the stop
    // A 300-wide row: track from 18 to 282.
    struct Case {
        float x;
        size_t stop;
    };
    // The track is 264 wide, so the stops stand at 18, 106, 194 and 282, and the nearest one wins.
    // 60 lies just before the midpoint 62 and gives stop 0, while 70 gives 1. 150 is exactly half
    // way between stops 1 and 2 and goes to the higher one. Positions off the track, such as 0 and
    // 400, count as its ends.
    for (const Case& c : {Case{0, 0}, Case{60, 0}, Case{70, 1}, Case{150, 2}, Case{250, 3}, Case{400, 3}})
        EXPECT_EQ(picked_stop(c.x, 0, 300), c.stop) << c.x;
}

TEST(EffortLevels, ShimmerLabelMergesEqualNeighbours) {
    // shimmer_label takes no style argument, so the style has to be set before the first call.
    set_current_glow_style(app::GlowStyle::Magical);
    const gui::TextLayoutRequest dull = shimmer_label("Max", 14, 0, 0);
    // With the last argument at 0 every letter has the base colour, so the three letters collapse
    // into a single span.
    ASSERT_EQ(dull.spans.size(), 1u);
    EXPECT_EQ(dull.spans[0].format.colour, gui::rgb(0x9b, 0x6b, 0xf5));
    EXPECT_EQ(dull.text, "Max");
    // At t = 0.8 the sweep stands at half the width: the first letter stays plain.
    const gui::TextLayoutRequest lit = shimmer_label("Max", 14, 0.8f, 1);
    // Neighbours of equal colour may still merge, so only the first and last spans are pinned, not
    // the exact number.
    ASSERT_GE(lit.spans.size(), 2u);
    EXPECT_EQ(lit.spans[0].format.colour, gui::rgb(0x9b, 0x6b, 0xf5));
    EXPECT_EQ(lit.spans.back().format.colour, gui::rgb(184, 150, 248));
}

// Puts the chip and the glow on a bare page, without the rest of the composer. The tests set the
// level in the config or through the menu, run frames, and read the result from the widgets, the
// drawn shapes and the config file.
class EffortScreen : public test::StyledAppTest {
protected:
    gui::Vec2 screen_size() override { return {900, 700}; }
    gui::Frame page_frame(const Palette& pal) override {
        // The wide margin leaves room around the frame for the glow, which is drawn outside the
        // chip's own layout.
        return StyledAppTest::page_frame(pal).set_inner_margin(gui::Margin::same(120));
    }
    // A composer-like frame with the chip in it and the glow around it.
    void page(gui::Ui& ui, const Palette& pal) override {
        auto frame = gui::Frame::none()
                         .set_fill(pal[InputFill])
                         .set_corner_radius(gui::CornerRadius::same(26))
                         .set_inner_margin(gui::Margin::same(16))
                         .show(ui, [&](gui::Ui& inner) {
                             inner.set_min_size({560, 90});
                             inner.horizontal([&](gui::Ui& row) { effort_chip(*app_, row, pal); });
                         });
        // The glow needs the frame's final rectangle, so it can only come after show() has
        // returned. The radius repeats the frame's corner radius of 26; change both together.
        max_effort_glow(*app_, ui, frame.response.rect, 26);
    }
    std::optional<gui::WidgetInfo> chip() const {
        // Matches by prefix, because the rest of the chip's text names the current level.
        for (const auto& w : harness_->widgets())
            if (w.text.rfind("Thinking: ", 0) == 0) return w;
        return std::nullopt;
    }
    bool open_menu() {
        // The chip must have been laid out before its rectangle can be clicked, and the menu needs
        // frames of its own to appear after the click.
        harness_->run_frames(2);
        auto c = chip();
        if (!c) return false;
        harness_->click_at(c->rect.center());
        harness_->run_frames(2);
        return harness_->shows_text("Thinking");
    }
    std::optional<gui::WidgetInfo> slider() const { return harness_->find("Thinking", gui::WidgetRole::Slider); }
    // Tells only that the file exists. To detect a second write, a test has to remove the file
    // first.
    bool config_written() const { return std::filesystem::exists(dir_.path() / "config.json"); }
    size_t glow_shapes() const {
        size_t count = 0;
        // Counts the meshes of the last frame. This works as a sign of the glow because the page
        // draws none without it, as the fade-out test confirms with its zero.
        for (const auto& s : harness_->last_output().shapes)
            if (s.shape.kind() == kestrine::ShapeKind::Mesh) ++count;
        return count;
    }

};

TEST_F(EffortScreen, ChipShowsTheLevel) {
    harness_->run_frames(2);
    ASSERT_TRUE(chip());
    EXPECT_EQ(chip()->text, "Thinking: Default");
    // At the default level the chip is a fixed 36 points wide; any other level's label makes it
    // wider.
    EXPECT_FLOAT_EQ(chip()->rect.width(), 36);
    EXPECT_FLOAT_EQ(chip()->rect.height(), 34);
    app_->config.reasoning_effort = "low";
    harness_->run_frames(2);
    EXPECT_TRUE(harness_->shows_text("Low"));
    EXPECT_GT(chip()->rect.width(), 43);
    app_->config.reasoning_effort = "max";
    harness_->run();
    // A delay of 0 asks for the next frame at once. Only a single step is run here, since the fade
    // must still be under way.
    EXPECT_EQ(harness_->last_output().repaint_delay, 0);  // the glow fades in
    harness_->advance_time(1);
    harness_->run_frames(2);
    // Then the shimmer and the glow animate, at most 30 times a second.
    EXPECT_NEAR(harness_->last_output().repaint_delay, 1.0 / 30, 1e-9);
    EXPECT_EQ(chip()->text, "Thinking: Max");
}

TEST_F(EffortScreen, PendingRequestOpensTheMenuOnce) {
    app_->pending_popup = "effort";
    harness_->run_frames(2);
    // The request is used up by opening the menu, so it cannot open it again in a later frame.
    EXPECT_FALSE(app_->pending_popup);
    EXPECT_TRUE(slider());
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_menu_default.png").string()));
}

TEST_F(EffortScreen, DraggingToTheEndPreviewsTheGlowThenPicksMax) {
    app_->config.reasoning_effort = "low";
    ASSERT_TRUE(open_menu());
    const gui::Rect track = slider()->rect;
    // The track is inset by 18 on both sides, and a third of what remains is the "low" stop, so
    // the drag starts on the current level.
    const gui::Pos2 from{track.min.x + 18 + (track.width() - 36) / 3, track.center().y};
    harness_->press(from);
    harness_->run();
    for (int i = 1; i <= 8; ++i) {
        // Moves in eight steps with the button held. The last one ends at the row's edge, 18
        // points past the final stop, which still counts as max.
        harness_->hover({from.x + (track.max.x - from.x) * static_cast<float>(i) / 8, from.y});
        harness_->run();
    }
    EXPECT_EQ(app_->glow_preview, std::optional<bool>(true));  // before the release
    EXPECT_EQ(app_->config.reasoning_effort, std::optional<std::string>("low"));
    harness_->run_frames(40);
    EXPECT_GT(glow_shapes(), 0u);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_menu_dragging_max.png").string()));
    // The middle of the track belongs to "high", so the preview turns to false while the button is
    // still down. It does not become empty, as the drag is still going on.
    harness_->hover({track.center().x, from.y});
    harness_->run();
    EXPECT_EQ(app_->glow_preview, std::optional<bool>(false));
    harness_->hover({track.max.x, from.y});
    harness_->run();
    // Only the release changes the level and writes the config; until here the drag has touched
    // nothing but the preview.
    harness_->release({track.max.x, from.y});
    harness_->run();
    EXPECT_EQ(app_->config.reasoning_effort, std::optional<std::string>("max"));
    EXPECT_TRUE(config_written());
}

TEST_F(EffortScreen, ReleaseBetweenStopsPicksTheNearest) {
    app_->config.reasoning_effort = "none";
    ASSERT_TRUE(open_menu());
    const gui::Rect track = slider()->rect;
    const float w = track.width() - 36;
    // 0.6 of the track is 1.8 stops along, which rounds to stop 2, "high".
    harness_->drag({track.min.x + 18, track.center().y}, {track.min.x + 18 + w * 0.6f, track.center().y});
    harness_->run();
    EXPECT_EQ(app_->config.reasoning_effort, std::optional<std::string>("high"));
}

TEST_F(EffortScreen, PickingTheCurrentLevelOrDefaultAgainWritesNothing) {
    ASSERT_TRUE(open_menu());
    // No level is set yet, so picking "Default" changes nothing and must not create the file. The
    // menu stays open, which the later clicks on the slider rely on.
    ASSERT_TRUE(harness_->click("Default"));
    harness_->run();
    EXPECT_FALSE(config_written());
    const gui::Rect track = slider()->rect;
    harness_->click_at({track.min.x + 18 + (track.width() - 36) / 3, track.center().y});
    EXPECT_EQ(app_->config.reasoning_effort, std::optional<std::string>("low"));
    ASSERT_TRUE(config_written());
    // Removed so that the check after the second click on "low" can see whether the file was
    // written anew.
    std::filesystem::remove(dir_.path() / "config.json");
    harness_->run_frames(30);
    harness_->click_at({track.min.x + 18 + (track.width() - 36) / 3, track.center().y});
    EXPECT_FALSE(config_written());
    ASSERT_TRUE(harness_->click("Default"));
    EXPECT_EQ(app_->config.reasoning_effort, std::nullopt);
    EXPECT_TRUE(config_written());
}

TEST_F(EffortScreen, GlowFadesOutAndForgetsItsStart) {
    app_->config.reasoning_effort = "max";
    harness_->run_frames(3);
    // The start of the glow is recorded once the level is max, here set directly in the config
    // without the menu.
    EXPECT_TRUE(app_->glow_activation);
    harness_->run_frames(60);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_glow_magical.png").string()));
    // The style changes while the glow is running, so each picture also shows that a new style is
    // taken up without leaving max. The pictures are only written, not compared.
    app_->config.max_glow = app::GlowStyle::Fire;
    harness_->run_frames(10);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_glow_fire.png").string()));
    app_->config.max_glow = app::GlowStyle::Rainbow;
    dark_ = false;
    harness_->run_frames(10);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_glow_rainbow_light.png").string()));
    app_->config.max_glow = app::GlowStyle::Radioactive;
    dark_ = true;
    harness_->run_frames(10);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "effort_glow_radioactive.png").string()));

    app_->config.reasoning_effort = "high";
    harness_->run_frames(40);  // past the 0.5 s fade
    // Both must be gone after the fade: the recorded start and the meshes themselves.
    EXPECT_FALSE(app_->glow_activation);
    EXPECT_EQ(glow_shapes(), 0u);
}

}  // namespace
}  // namespace corvane::ui::effort
