// The seasonal painters and the max-effort glow's building blocks, checked on
// the shapes they add: outline points, the garland, the ornament, frost and
// thaw, fire pixels and glow bands; and a picture of the decorations.

#include "src/app/app.hpp"
#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/effort/effort_glow.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace corvane::ui::seasonal {
namespace {

using kestrine::ShapeKind;

// The shapes one frame of `paint` adds, in a dark 900 × 400 window (the
// panel's own background left out).
std::vector<kestrine::ClipShape> shapes_of(const std::function<void(gui::Ui&)>& paint, double time = 10) {
    // Off for the first run, which counts the shapes present without `paint`; the second run turns
    // it on, and that many leading shapes are dropped. This relies on the background coming first
    // and adding the same number of shapes in both runs.
    bool painting = false;
    auto harness = gui::testing::Harness::for_ui(
        [&](gui::Ui& ui) {
            if (painting) paint(ui);
        },
        {900, 400});
    harness.run();
    const size_t before = harness.last_output().shapes.size();
    painting = true;
    // Stops a sixtieth of a second short of `time`, leaving that step to the run below, so that
    // time-driven painters are sampled at the moment asked for.
    harness.advance_time(time - harness.time() - 1.0 / 60.0);
    harness.run();
    auto shapes = harness.last_output().shapes;
    // The min keeps the erase inside the vector if the second run yields fewer shapes than the
    // first.
    shapes.erase(shapes.begin(), shapes.begin() + static_cast<std::ptrdiff_t>(std::min(before, shapes.size())));
    return shapes;
}
size_t count_kind(const std::vector<kestrine::ClipShape>& shapes, ShapeKind kind) {
    return static_cast<size_t>(
        std::count_if(shapes.begin(), shapes.end(), [&](const auto& s) { return s.shape.kind() == kind; }));
}

// Runs an app on Christmas Eve with winter forced on and its config path in a temporary folder.
// The variables are set before the app is created and cleared only after it is destroyed, so it
// never runs without them.
class SeasonEnv : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        ::setenv("CORVANE_SEASON", "winter", 1);
        ::setenv("CORVANE_TODAY", "2025-12-24", 1);
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
    }
    void TearDown() override {
        app_.reset();
        for (const char* name : {"CORVANE_CONFIG", "CORVANE_SEASON", "CORVANE_TODAY"}) ::unsetenv(name);
    }
    test::TempDir dir_;
    std::shared_ptr<test::FakeGui> gui_ = std::make_shared<test::FakeGui>();
    std::unique_ptr<app::App> app_;
};

// The top edge's straight part is 80 long, so steps of 5 give 16 segments and point 16 ends it at
// x = 90. A quarter arc of radius 10 is 15.7 long and takes 4 steps of 22.5°, which puts point 17
// at (90 + 3.83, 0.76). In total: 2 × 16 + 2 × 6 on the edges and 4 × 4 on the corners make 60.
TEST(SeasonalPainters, RoundedRectanglePoints) {
    const auto points = rounded_rect_points(gui::Rect{{0, 0}, {100, 50}}, 10, 5);
    ASSERT_EQ(points.size(), 60u);
    EXPECT_EQ(points[0], (app::Point{10, 0}));
    EXPECT_NEAR(points[16].x, 90, 1e-4);
    EXPECT_NEAR(points[16].y, 0, 1e-4);
    EXPECT_NEAR(points[17].x, 93.83f, 0.01);
    EXPECT_NEAR(points[17].y, 0.76f, 0.01);
    const auto normals = outline_normals(points);
    EXPECT_NEAR(normals[5].x, 0, 1e-5);  // the top edge faces up
    EXPECT_NEAR(normals[5].y, -1, 1e-5);
}

TEST(SeasonalPainters, SeededValues) {
    EXPECT_EQ(rand01(7, 3), rand01(7, 3));
    EXPECT_NE(rand01(7, 3), rand01(8, 3));
    // At a whole position the noise is the seeded value itself, with nothing blended in from a
    // neighbour.
    EXPECT_EQ(noise1(5, 4.0f), rand01(5, 4));
    // The 32-bit FNV-1a offset basis: an empty string leaves the hash at its start value.
    EXPECT_EQ(fnv1a(""), 2166136261u);
    EXPECT_EQ(fnv1a("a"), 0xe40c292cu);
    // Alpha is the fraction of 255 cut down, not rounded: 0.055 gives 14.025 and so 14, while the
    // light case below gives 0.1 × 1.6 × 255 = 40.8 and so 40.
    EXPECT_EQ(frost_color(true, 0.055f).a, 14);
    EXPECT_EQ(frost_color(true, 0.15f).a, 38);
    EXPECT_EQ(frost_color(false, 0.1f).a, 40);  // light visuals at 1.6 times the alpha
}

TEST(SeasonalPainters, GarlandLayoutAndBulbs) {
    // A margin of 12 is kept at both ends, so a width of 100 leaves 76 for its single swag. At
    // 1200 the remaining 1176 is shared by 8 swags of 147 each.
    const GarlandLayout one = garland_layout(0, 100);
    EXPECT_EQ(one.swags, 1);
    EXPECT_FLOAT_EQ(one.swag_length, 76);
    EXPECT_FLOAT_EQ(one.start, 12);
    EXPECT_EQ(garland_layout(0, 1200).swags, 8);
    EXPECT_FLOAT_EQ(bulb_brightness(0, 10), 0.2f);
    EXPECT_NEAR(bulb_brightness(1, 10), 0.865f, 0.001);
}

TEST_F(SeasonEnv, GarlandDrawsOnlyInTheHolidaySeasonAndWhenWideEnough) {
    const auto garland = [&](float right) {
        return shapes_of([&](gui::Ui& ui) { holiday_garland(*app_, ui, 0, right, 20); });
    };
    auto wide = garland(100);
    EXPECT_EQ(count_kind(wide, ShapeKind::Ellipse), 5u);  // one swag, five bulb bodies
    EXPECT_EQ(count_kind(wide, ShapeKind::Path), 1u);     // the wire
    // Just too narrow: below the least width nothing is drawn, not even the wire.
    EXPECT_TRUE(garland(79.9f).empty());
    ::setenv("CORVANE_TODAY", "2026-01-07", 1);
    // CORVANE_SEASON still says winter here, so it is the date alone that takes the garland down.
    EXPECT_TRUE(garland(400).empty());
    ::setenv("CORVANE_TODAY", "2025-12-24", 1);
    // The date is back in the season first, so the empty result below can only come from the
    // setting.
    app_->config.seasonal = false;
    EXPECT_TRUE(garland(400).empty());
}

TEST(SeasonalPainters, OrnamentStripesGlowAndIconColour) {
    gui::Color icon;
    const auto still = shapes_of([&](gui::Ui& ui) {
        icon = holiday_send_button(ui, gui::Rect::from_min_size({100, 100}, {36, 36}), false, true);
    });
    EXPECT_EQ(icon, gui::rgb(16, 16, 16));
    EXPECT_EQ(count_kind(still, ShapeKind::Path), 4u);
    const auto busy = shapes_of(
        [&](gui::Ui& ui) { icon = holiday_send_button(ui, gui::Rect::from_min_size({100, 100}, {36, 36}), true, false); },
        0.6545);
    // The earlier icon colour at 0.45, alpha included: 16 × 0.45 = 7.2 gives 7 and 255 × 0.45 =
    // 114.75 gives 115.
    EXPECT_EQ(icon, (gui::Color{7, 7, 7, 115}));
    std::vector<uint8_t> glow;
    for (const auto& s : busy) {
        // The button is 36 wide, so a circle with a radius above 18 reaches past it and must
        // belong to the glow. The alphas are collected in drawing order, faintest first.
        if (const auto* c = std::get_if<kestrine::CircleShape>(&s.shape.value); c && c->radius > 18) glow.push_back(c->fill.a);
    }
    EXPECT_EQ(glow, (std::vector<uint8_t>{18, 31, 51}));
}

// The seed places the frost: the same chat id must give the same specks on each repaint, or they
// would jump about between frames, and another id must give others.
TEST(SeasonalPainters, FrostIsTheChatsOwnAndThawPlaysOut) {
    const gui::Rect row = gui::Rect::from_min_size({10, 10}, {260, 40});
    const auto frost = [&](uint32_t seed) {
        return shapes_of([&](gui::Ui& ui) { paint_frost(ui.painter(), row, seed, 1); });
    };
    const auto a = frost(fnv1a("chat-a"));
    EXPECT_EQ(a.size(), 32u);  // fill, border, 26 specks, glint, 3 icicles
    const auto fill = std::get<kestrine::RectShape>(a[0].shape.value).fill;
    EXPECT_EQ(fill.a, 14);
    EXPECT_EQ(frost(fnv1a("chat-a")).size(), a.size());
    // Shapes 0 and 1 are the fill and the border, so index 2 is the first speck. A change in
    // drawing order breaks this lookup, and std::get throws if another kind of shape stands there.
    const auto speck = [](const std::vector<kestrine::ClipShape>& s) { return std::get<kestrine::CircleShape>(s[2].shape.value).center; };
    EXPECT_EQ(speck(a), speck(frost(fnv1a("chat-a"))));
    EXPECT_NE(speck(a), speck(frost(fnv1a("chat-b"))));
    // At a strength this close to zero the painter adds no shapes at all, rather than invisible
    // ones.
    EXPECT_TRUE(shapes_of([&](gui::Ui& ui) { paint_frost(ui.painter(), row, 1, 0.01f); }).empty());

    // Seed, row and starting point (100, 30), which lies inside the row, stay fixed; only `d`, how
    // far the thaw has run, varies between the checks.
    const auto thaw = [&](float d) {
        return shapes_of([&](gui::Ui& ui) { thaw_effect(ui.painter(), row, fnv1a("chat-a"), 100, 30, d); });
    };
    // Shards are told from the other paths by shape alone: closed triangles with a stroke of
    // exactly 0.6. Changing that width in the painter makes this count drop to zero.
    const auto shards = [](const std::vector<kestrine::ClipShape>& s) {
        return std::count_if(s.begin(), s.end(), [](const auto& c) {
            const auto* p = std::get_if<kestrine::PathShape>(&c.shape.value);
            return p && p->closed && p->points.size() == 3 && p->stroke.width == 0.6f;
        });
    };
    const auto early = thaw(0.1f);
    EXPECT_EQ(shards(early), 0);
    bool impact = false;
    for (const auto& s : early) {
        // The impact mark is found by its radius at this stage, about 3.55, so the check depends
        // on the 0.1 passed above.
        if (const auto* c = std::get_if<kestrine::CircleShape>(&s.shape.value); c && std::abs(c->radius - 3.55f) < 0.02f) impact = true;
    }
    EXPECT_TRUE(impact);
    EXPECT_EQ(shards(thaw(0.5f)), 18);
    EXPECT_EQ(count_kind(thaw(0.9f), ShapeKind::LineSegment), 0u);  // the cracks are gone
}

// Draws the decorations side by side for a person to look at; the only thing asserted is that the
// picture could be saved.
TEST_F(SeasonEnv, PictureOfTheDecorations) {
    gui::testing::Harness harness(
        [&](gui::Context& ctx) {
            app::install_fonts(ctx);
            theme::apply_style_settings(ctx);
            theme::install_visuals(ctx, false);
            const Palette pal = palette(ctx);
            gui::CentralPanel().frame(gui::Frame::none().set_fill(pal[PageBackground])).show(ctx, [&](gui::Ui& ui) {
                holiday_garland(*app_, ui, 20, 880, 10);
                holiday_tree(ui.painter(), 60, 140, 60);
                holiday_send_button(ui, gui::Rect::from_min_size({120, 100}, {36, 36}), false, true);
                for (int i = 0; i < 3; ++i) {
                    // Rows are 40 high and 48 apart, which leaves a gap of 8 for what hangs below
                    // them. Each has its own seed, so the three frosts differ.
                    const gui::Rect row = gui::Rect::from_min_size({200, 80 + 48.0f * i}, {260, 40});
                    paint_frost(ui.painter(), row, fnv1a("chat-" + std::to_string(i)), 1);
                    ui.painter().text(row.min + gui::Vec2{14, 12}, gui::Align2::left_top(), "A frosted chat",
                                      gui::FontSelection{15.5f, gui::FontFamily::proportional()}, gui::rgb(0xcf, 0xdb, 0xec));
                }
                // Two stages of the thaw, each starting from a point inside its own row: y = 100
                // within 80 to 120, and y = 160 within 140 to 180.
                thaw_effect(ui.painter(), gui::Rect::from_min_size({520, 80}, {260, 40}), fnv1a("x"), 600, 100, 0.2f);
                thaw_effect(ui.painter(), gui::Rect::from_min_size({520, 140}, {260, 40}), fnv1a("y"), 600, 160, 0.45f);
            });
        },
        {900, 300});
    harness.advance_time(10);
    harness.run();
    EXPECT_TRUE(harness.save_png((test::picture_dir() / "seasonal_decorations.png").string()));
}

}  // namespace
}  // namespace corvane::ui::seasonal

namespace corvane::ui::effort {
namespace {

// From 0.5 on, the checked values fit 0.5 × (1.5 − t)²: 0.5 at the start, 0.125 at 1.0 and nothing
// at 1.5.
TEST(MaxEffortGlow, FlashAndReveal) {
    EXPECT_FLOAT_EQ(glow_flash(0.4), 0);
    EXPECT_FLOAT_EQ(glow_flash(0.5), 0.5f);
    EXPECT_FLOAT_EQ(glow_flash(1.0), 0.125f);
    EXPECT_FLOAT_EQ(glow_flash(1.5), 0);
    EXPECT_FLOAT_EQ(glow_reveal(0, 100, 1), 1);
    EXPECT_FLOAT_EQ(glow_reveal(130, 100, 1), 0);
}

TEST(MaxEffortGlow, BandsOfTheMagicalGlow) {
    const gui::Rect composer{{100, 100}, {700, 220}};
    // Must use the same radius and point spacing as glow_meshes does, since the vertex counts
    // below are multiples of this outline's length.
    const size_t n = seasonal::rounded_rect_points(composer, 26, 4).size();
    GlowFrame f;
    f.t = 3;
    const GlowMeshes dark = glow_meshes(composer, 26, f);
    // Five bands with two vertices for each outline point, one on either side of the band. Point 5
    // of the first band is therefore at indices 10 and 11.
    EXPECT_EQ(dark.glow.vertices.size(), 5 * 2 * n);
    EXPECT_TRUE(dark.rings.is_empty());
    EXPECT_TRUE(dark.tube.is_empty());
    // Point 5 lies on the straight top edge: the inner band reaches 16 points inwards.
    EXPECT_NEAR(dark.glow.vertices[10].pos.y, 100.5f, 1e-3);
    EXPECT_NEAR(dark.glow.vertices[11].pos.y, 116, 1e-3);
    // The frame is reused from here on, so the rainbow and radioactive meshes below are light ones
    // too.
    f.dark = false;
    const GlowMeshes light = glow_meshes(composer, 26, f);
    EXPECT_NEAR(light.glow.vertices[11].pos.y, 114, 1e-3);
    f.style = app::GlowStyle::Rainbow;
    const GlowMeshes rainbow = glow_meshes(composer, 26, f);
    EXPECT_EQ(rainbow.glow.vertices.size(), 3 * 2 * n);  // no edge line, no core
    EXPECT_EQ(rainbow.tube.vertices.size(), 11 * n);
    f.style = app::GlowStyle::Radioactive;
    EXPECT_EQ(glow_meshes(composer, 26, f).rings.vertices.size(), 5 * 2 * 2 * n);
}

TEST(MaxEffortGlow, WinterKeepsTheOuterGlowLowOnTheTopEdge) {
    const gui::Rect composer{{100, 100}, {700, 220}};
    GlowFrame f;
    f.winter = true;
    const GlowMeshes m = glow_meshes(composer, 26, f);
    const size_t n = seasonal::rounded_rect_points(composer, 26, 4).size();
    // Second band (wide outer glow), point 5 on the top edge: 20 × 0.3 = 6 points out.
    const auto outer = m.glow.vertices[2 * n + 11].pos;
    EXPECT_NEAR(outer.y, 100 - 6, 1e-3);
}

// Pixels must not depend on how the rows are shared out, so the same frame is painted in one piece
// and in several and compared byte for byte.
TEST(MaxEffortGlow, FirePixelsAgreeOnAnyNumberOfWorkers) {
    FireParams q;
    q.composer = gui::Rect{{56, 56}, {456, 156}};
    q.radius = 26;
    q.band = q.composer.expand(56);
    q.t = 4.2f;
    q.e = 1;
    // The composer grown by 56 on each side spans 0 to 512 and 0 to 212, so there is one pixel for
    // each point, with four bytes each.
    const size_t W = 512, H = 212;
    std::vector<uint8_t> one(W * H * 4, 0), eight(W * H * 4, 0);
    fire_step_parallel(one, H, W, q);
    // The second argument is the number of rows in a piece. Rounding up gives 27, so 212 rows make
    // seven full pieces and a last one of 23.
    fire_step_parallel(eight, (H + 7) / 8, W, q);
    EXPECT_EQ(one, eight);
    // Without this, two buffers left at zero would also count as agreeing.
    EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](uint8_t b) { return b != 0; }));

    q.winter = true;
    std::vector<uint8_t> winter(W * H * 4, 0);
    fire_step_parallel(winter, 32, W, q);
    // 56 + 0.6 × 26 − 0 = 71.6, cut to 71: rows 0 to 70 must stay fully transparent, which
    // includes the first 15 rows below the composer's top edge.
    const size_t snow_row = static_cast<size_t>(q.composer.min.y + 0.6f * 26 - q.band.min.y);
    for (size_t row = 0; row < snow_row; ++row)
        for (size_t col = 0; col < W; ++col) ASSERT_EQ(winter[(row * W + col) * 4 + 3], 0) << row;
}

TEST(MaxEffortGlow, NoiseStaysInRangeAndRepeats) {
    // Negative, huge and NaN positions must still give a value from 0 up to but not including 1.
    // Converting NaN to an integer is undefined in C++, so it has to be caught first; it counts as
    // position 0.
    for (float x : {-3.5f, 0.0f, 1.25f, 1e9f, std::nanf("")}) {
        const float v = cell_value(x, 2);
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 1);
    }
    EXPECT_EQ(cell_value(std::nanf(""), 0), cell_value(0, 0));
    EXPECT_EQ(value_noise(1, 2, 3), value_noise(1, 2, 3));
    EXPECT_GE(value_noise(1, 2, 3), 0);
    EXPECT_LE(value_noise(1, 2, 3), 1);
}

}  // namespace
}  // namespace corvane::ui::effort

namespace corvane::ui::seasonal {
namespace {

// The signed-in window in the holiday season: rows of chats left before today
// wear frost, the opened one thaws from the click, and the chat screen's top
// bar carries the garland.
TEST_F(SeasonEnv, WindowFrostsOldRowsAndThawsTheOpenedOne) {
    app_->user = api::SessionUser{"u1", "ann@example.com", "Ann Lee", "user", "", "T", std::nullopt};
    const int64_t before = 1766059200;  // 2025-12-18 12:00 UTC
    // The count of frosted rows holds in other time zones too: at UTC+14 this falls on the 25th,
    // and a date after today isn't frosted either.
    const int64_t today = 1766577600;   // 2025-12-24 12:00 UTC
    app_->chats = {{"c-old", "Gift ideas", before, before}, {"c-new", "Menu for the 24th", today, today},
                   {"c-older", "Ski trip", before - 86400, before - 86400}};
    bool styled = false;
    gui::testing::Harness harness(
        [&](gui::Context& ctx) {
            // Fonts and style are installed in the first pass only; later passes reuse the same
            // context.
            if (!styled) {
                app::install_fonts(ctx);
                theme::apply_style_settings(ctx);
                theme::install_visuals(ctx, true);
                styled = true;
            }
            ui::holiday_accent = true;
            app_->frame();
            main_frame(*app_, ctx);
        },
        gui::Vec2{1100, 700});
    const auto frosted_rows = [&] {
        // Rows are recognised by the exact fill that paint_frost gives them at full strength, so a
        // row whose frost is fading is not counted.
        const gui::Color fill = frost_color(true, 0.055f);
        return std::count_if(harness.last_output().shapes.begin(), harness.last_output().shapes.end(), [&](const auto& s) {
            const auto* r = std::get_if<kestrine::RectShape>(&s.shape.value);
            return r && r->fill == fill;
        });
    };
    harness.run_frames(3);
    EXPECT_EQ(frosted_rows(), 2);
    EXPECT_TRUE(harness.save_png((test::picture_dir() / "seasonal_window.png").string()));

    const auto row = harness.find("Gift ideas", gui::WidgetRole::Button);
    ASSERT_TRUE(row);
    // Clicking 60 left of the centre shows that the thaw starts from the pointer and not from the
    // middle of the row.
    harness.click_at(row->rect.center() + gui::Vec2{-60, 0});
    ASSERT_TRUE(app_->thawing_chat);
    EXPECT_EQ(app_->thawing_chat->first, "c-old");
    ASSERT_TRUE(app_->last_row_click);
    EXPECT_FLOAT_EQ(app_->last_row_click->x, row->rect.center().x - 60);
    harness.run_frames(12);
    EXPECT_TRUE(harness.save_png((test::picture_dir() / "seasonal_window_thaw.png").string()));
    // Gives the thaw time to finish before the rows are counted again.
    harness.run_frames(60);
    EXPECT_EQ(frosted_rows(), 1);  // seen today: only the other old chat keeps its frost
    ui::holiday_accent = false;
}

}  // namespace
}  // namespace corvane::ui::seasonal
