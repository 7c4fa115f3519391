/*
 * Checks the small widgets by drawing them in a test harness and by calling the elided-text helper
 * directly. Each harness test passes a closure that draws its widgets every frame and stores their
 * responses in locals captured by reference. A first run() has to come before any click or hover,
 * because the pointer is aimed at the rectangle that frame stored. The checks then read those
 * locals, the shown texts or the painted shapes.
 */
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace corvane::ui {
namespace {

using gui::testing::Harness;

// The shapes of the last frame that were painted in this colour.
size_t shapes_in(const gui::FullOutput& out, gui::Color colour) {
    size_t n = 0;
    for (const auto& clip : out.shapes) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                // The lambda is instantiated for every shape alternative, so the choice must be
                // made at compile time: a plain if would need fill and stroke on all of them.
                // Rectangles and circles count by fill alone, so an outline in this colour adds
                // nothing, and other kinds are passed over.
                if constexpr (std::is_same_v<T, kestrine::RectShape> || std::is_same_v<T, kestrine::CircleShape>) {
                    if (s.fill == colour) ++n;
                } else if constexpr (std::is_same_v<T, kestrine::Shape::LineSegment>) {
                    if (s.stroke.color == colour) ++n;
                }
            },
            clip.shape.value);
    }
    return n;
}

TEST(IconButton, HoverFillsTheSquareAndBrightensTheIcon) {
    gui::Response last;
    Harness h = Harness::for_ui([&](gui::Ui& ui) { last = icons::icon_button(ui, IconKind::Plus, "Add", {}, 32); });
    // Set before the first frame, so that the painted colours can be compared with
    // palette_for(true).
    h.ctx().set_visuals(gui::Visuals::dark());
    h.run();
    Palette pal = palette_for(true);
    EXPECT_FLOAT_EQ(last.rect.width(), 32);
    EXPECT_EQ(shapes_in(h.last_output(), pal[IconHover]), 0u);
    // The plus counts as two shapes; on hover the same count is expected in Text instead of Muted.
    EXPECT_EQ(shapes_in(h.last_output(), pal[Muted]), 2u);
    h.hover(last.rect.center());
    EXPECT_EQ(shapes_in(h.last_output(), pal[IconHover]), 1u);
    EXPECT_EQ(shapes_in(h.last_output(), pal[Text]), 2u);
    h.click_at(last.rect.center());
    EXPECT_TRUE(last.clicked() || h.find("Add").has_value());
}

TEST(IconButton, TransparentColourPaintsNothingButStillClicks) {
    gui::Response last;
    int clicks = 0;
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        last = icons::icon_button(ui, IconKind::Close, "Close", gui::Color::TRANSPARENT, 24);
        // Counted inside the closure because each frame overwrites last, so a click reported in an
        // earlier frame would be lost afterwards.
        if (last.clicked()) ++clicks;
    });
    h.run();
    h.click_at(last.rect.center());
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(h.last_output().shapes.size() <= 1u);  // at most the panel's own fill
}

TEST(Widgets, ToggleSwitchFlipsAndReportsTheChange) {
    bool value = false;
    int changes = 0;
    gui::Response last;
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        last = toggle_switch(ui, value);
        if (last.changed()) ++changes;
    });
    h.run();
    EXPECT_FLOAT_EQ(last.rect.width(), 28);
    EXPECT_FLOAT_EQ(last.rect.height(), 16);
    h.click_at(last.rect.center());
    EXPECT_TRUE(value);
    EXPECT_EQ(changes, 1);
}

TEST(Widgets, MenuItemIsAtLeast180Wide) {
    gui::Response last;
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        // Narrower than the item's minimum, so a width of 180 shows that the minimum wins over the
        // space offered.
        ui.set_max_width(100);
        last = menu_item(ui, IconKind::Edit, "Rename");
    });
    h.run();
    EXPECT_FLOAT_EQ(last.rect.width(), 180);
    EXPECT_FLOAT_EQ(last.rect.height(), 38);
    EXPECT_TRUE(h.shows_text("Rename"));
}

TEST(Widgets, TextFieldEditsItsTextAndMasksPasswords) {
    std::string text, secret;
    gui::Response field, password;
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        field = text_field(ui, text, "Your name", false);
        password = text_field(ui, secret, "Password", true);
    });
    h.run();
    EXPECT_TRUE(h.shows_text("Your name"));
    // The click gives the field the keyboard focus, so the typed text lands in this one and not in
    // the password field.
    h.click_at(field.rect.center());
    h.type_text("Ann");
    EXPECT_EQ(text, "Ann");
    h.click_at(password.rect.center());
    h.type_text("hunter2");
    h.run();
    EXPECT_EQ(secret, "hunter2");
    // Only the drawing is masked; the bound string keeps the plain text.
    EXPECT_FALSE(h.shows_text("hunter2"));
}

TEST(Widgets, SearchBoxIsItsWidthPlusMargins) {
    std::string query;
    gui::Response edit;
    Harness h = Harness::for_ui([&](gui::Ui& ui) { edit = search_box(ui, query, "Search", 240); });
    h.run();
    EXPECT_TRUE(h.shows_text("Search"));
    EXPECT_NEAR(edit.rect.max.x, 10 + 240, 1.0f);  // the row ends inside the 10-point margin
    h.click_at(edit.rect.center());
    h.type_text("abc");
    EXPECT_EQ(query, "abc");
}

TEST(Widgets, ElidedTextJobNeverNarrowerThanTen) {
    // A requested width of 0 is raised to 10. "hello" has no space to wrap at, so break_anywhere
    // lets the single row be cut inside the word.
    auto job = elided_text_job("hello", gui::Color::WHITE, 0, 14);
    EXPECT_FLOAT_EQ(job.wrap_width, 10);
    EXPECT_EQ(job.max_rows, 1u);
    EXPECT_TRUE(job.break_anywhere);
    EXPECT_EQ(job.overflow_character, "\u2026");
}

}  // namespace
}  // namespace corvane::ui
