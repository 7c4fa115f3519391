// The App inside the window: fonts, looks, wheel events and the toasts, driven
// through the headless harness the way the runner drives it.

#include "src/app/window_app.hpp"

#include "src/app/fonts.hpp"
#include "src/app/theme.hpp"
#include "tests/app/support/temp_dir.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using kestrine::text::FontFamily;

const fs::path kFont = fs::path(CORVANE_SOURCE_DIR) / "assets" / "fonts" / "Hack-Regular.ttf";

TEST(Fonts, CandidatesThatReadAreAddedInOrder) {
    test::TempDir dir;
    auto present = [&](const std::string& name) {
        fs::copy_file(kFont, dir.path() / name);
        return (dir.path() / name).string();
    };
    auto missing = [&](const std::string& name) { return (dir.path() / name).string(); };
    FontCandidates candidates{{missing("inter.otf"), present("inter2.otf")},
                              {missing("m1.ttf"), present("m2.ttf"), present("m3.ttf")},
                              {missing("f1"), present("f2"), missing("f3"), missing("f4"), present("f5")}};
    auto builtin = kestrine::text::FontDefinitions::builtin();
    auto defs = build_fonts(candidates);
    const auto& prop = defs.families[FontFamily::proportional()];
    const auto& mono = defs.families[FontFamily::monospace()];
    auto expected_prop = builtin.families[FontFamily::proportional()];
    expected_prop.insert(expected_prop.begin(), "inter");
    expected_prop.push_back("fallback-0");
    expected_prop.push_back("fallback-1");
    EXPECT_EQ(prop, expected_prop);
    auto expected_mono = builtin.families[FontFamily::monospace()];
    expected_mono.insert(expected_mono.begin(), "mono");
    expected_mono.push_back("fallback-0");
    expected_mono.push_back("fallback-1");
    EXPECT_EQ(mono, expected_mono);
    EXPECT_EQ(defs.font_data.count("fallback-2"), 0u);
}

TEST(Fonts, NothingReadableKeepsTheBuiltInFamilies) {
    auto builtin = kestrine::text::FontDefinitions::builtin();
    auto defs = build_fonts({{"/nonexistent/a"}, {"/nonexistent/b"}, {"/nonexistent/c"}});
    EXPECT_EQ(defs.families, builtin.families);
}

TEST(Looks, RolesOfTheDarkAndLightVisuals) {
    gui::Visuals dark = theme::visuals(true, false);
    gui::Visuals light = theme::visuals(false, false);
    EXPECT_EQ(dark.text_color(), gui::rgb(236, 236, 236));
    EXPECT_EQ(light.text_color(), gui::rgb(26, 26, 26));
    EXPECT_EQ(dark.panel_fill, gui::rgb(28, 28, 28));
    EXPECT_EQ(light.window_stroke, (gui::Stroke{1, gui::rgb(227, 227, 230)}));
    EXPECT_EQ(dark.widgets.inactive.bg_stroke.width, 0);
    EXPECT_EQ(dark.widgets.hovered.bg_stroke, (gui::Stroke{1, gui::rgb(48, 48, 48)}));
    EXPECT_EQ(light.selection.bg_fill, gui::rgb(191, 216, 255));
    EXPECT_EQ(dark.hyperlink_color, gui::rgb(124, 183, 255));
    EXPECT_EQ(light.extreme_bg_color, gui::rgb(243, 243, 244));
    EXPECT_EQ(dark.error_fg_color, gui::rgb(248, 113, 113));
    EXPECT_EQ(dark.popup_shadow.color.a, 90);
    EXPECT_EQ(light.window_shadow.color.a, 30);
    EXPECT_TRUE(dark.dark_mode);
    EXPECT_FALSE(light.dark_mode);
}

TEST(Looks, FestiveChangesOnlySelectionLinksAndHoverBorder) {
    for (bool dark : {true, false}) {
        gui::Visuals normal = theme::visuals(dark, false);
        gui::Visuals festive = theme::visuals(dark, true);
        EXPECT_EQ(festive.selection.bg_fill, dark ? gui::rgb(31, 77, 51) : gui::rgb(200, 234, 211));
        EXPECT_EQ(festive.hyperlink_color, dark ? gui::rgb(242, 201, 107) : gui::rgb(161, 98, 7));
        EXPECT_EQ(festive.widgets.hovered.bg_stroke.color, dark ? gui::rgb(47, 107, 69) : gui::rgb(127, 191, 149));
        festive.selection.bg_fill = normal.selection.bg_fill;
        festive.hyperlink_color = normal.hyperlink_color;
        festive.widgets.hovered.bg_stroke = normal.widgets.hovered.bg_stroke;
        EXPECT_EQ(festive, normal) << "dark " << dark;
    }
}

TEST(Looks, FestiveSeason) {
    struct Case {
        bool seasonal, decorations;
        int month, day;
        bool want;
    } cases[] = {
        {true, true, 12, 1, true},  {true, true, 1, 6, true},   {true, true, 1, 7, false},
        {true, true, 11, 30, false}, {false, true, 12, 24, false}, {true, false, 12, 24, false},
        {true, true, 2, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme::festive_wanted(c.seasonal, c.decorations, c.month, c.day), c.want)
            << c.seasonal << c.decorations << " " << c.month << "-" << c.day;
}

TEST(Looks, ClearColourIsFixed) {
    auto c = window_clear_color();
    EXPECT_FLOAT_EQ(c[3], 180.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[0], 8.0f / 255.0f * c[3]);
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[1], c[2]);
}

TEST(WheelEvents, OnlyWheelDeltasChangeAndFlingStepsAreAppended) {
    std::vector<gui::Event> events;
    events.emplace_back(gui::WheelEvent{gui::WheelUnit::Line, {0, 1}, gui::TouchPhase::Move, {}});
    events.emplace_back(gui::PointerButtonEvent{{1, 1}, gui::PointerButton::Primary, true, {}});
    events.emplace_back(gui::PointerMoved{{2, 2}});
    std::vector<RawEvent> raw = raw_events(events);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].kind, RawEvent::Kind::Wheel);
    EXPECT_EQ(raw[0].wheel.unit, WheelUnit::Line);
    EXPECT_EQ(raw[1].kind, RawEvent::Kind::PointerPress);
    EXPECT_EQ(raw[2].kind, RawEvent::Kind::Other);
    raw[0].wheel.dy = 2.5f;
    RawEvent fling;
    fling.kind = RawEvent::Kind::Wheel;
    fling.wheel = {WheelUnit::Point, 3, 4, TouchPhase::Move};
    raw.push_back(fling);
    apply_raw_events(events, raw);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FLOAT_EQ(std::get<gui::WheelEvent>(events[0]).delta.y, 2.5f);
    const auto& added = std::get<gui::WheelEvent>(events[3]);
    EXPECT_EQ(added.unit, gui::WheelUnit::Point);
    EXPECT_FLOAT_EQ(added.delta.x, 3);
    EXPECT_FLOAT_EQ(added.delta.y, 4);
}

class WindowAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        harness_ = std::make_unique<gui::testing::Harness>([this](gui::Context& ctx) {
            if (!window_) {
                Config config;
                config.ui_scale = 1.0f;  // points are pixels
                window_ = std::make_unique<WindowApp>(ctx, AppOptions{.gui = {}, .config = config, .start_release_check = {}});
            }
            window_->update(ctx);
        }, gui::Vec2{1000, 800});
        harness_->ctx().set_record_widgets(true);
        harness_->run();
    }
    void TearDown() override {
        harness_.reset();
        window_.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
    App& app() { return window_->app(); }

    test::TempDir dir_;
    std::unique_ptr<WindowApp> window_;
    std::unique_ptr<gui::testing::Harness> harness_;
};

TEST_F(WindowAppTest, SignedOutDrawsTheLoginScreenWithTheLook) {
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
    EXPECT_EQ(harness_->ctx().style().spacing.item_spacing, (gui::Vec2{8, 6}));
    EXPECT_EQ(harness_->ctx().style().spacing.interact_size.y, 30);
    EXPECT_EQ(harness_->ctx().style().visuals, theme::visuals(harness_->ctx().dark_mode(), theme::FESTIVE.load()));
}

TEST_F(WindowAppTest, ToastsExpireByKindOldestOnTop) {
    double t0 = harness_->time();
    app().push_toast(ToastKind::Warning, "Disk full");
    app().push_toast(ToastKind::Info, "Saved");
    harness_->run_frames(2);
    auto warning = harness_->find_text("Disk full");
    auto info = harness_->find_text("Saved");
    ASSERT_TRUE(warning && info);
    EXPECT_LT(warning->rect.min.y, info->rect.min.y);
    harness_->advance_time(t0 + 3.0 - harness_->time());
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Disk full"));
    EXPECT_FALSE(harness_->shows_text("Saved"));
    harness_->advance_time(t0 + 6.0 - harness_->time());
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Disk full"));
    EXPECT_TRUE(app().toasts.empty());
}

TEST_F(WindowAppTest, ClosingTheSecondToastKeepsTheOthersInOrder) {
    for (const char* text : {"first note", "second note", "third note"}) app().push_toast(ToastKind::Info, text);
    harness_->run_frames(3);
    std::vector<gui::WidgetInfo> closes;
    for (const auto& w : harness_->widgets())
        if (w.role == gui::WidgetRole::Button && w.text == "Close") closes.push_back(w);
    ASSERT_EQ(closes.size(), 3u);
    std::sort(closes.begin(), closes.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    harness_->click_at(closes[1].rect.center());
    harness_->run();
    ASSERT_EQ(app().toasts.size(), 2u);
    EXPECT_EQ(app().toasts[0].text, "first note");
    EXPECT_EQ(app().toasts[1].text, "third note");
}

}  // namespace
}  // namespace corvane::app
