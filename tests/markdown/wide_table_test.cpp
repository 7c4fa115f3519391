#include <gtest/gtest.h>

#include <functional>

#include "gui/markdown/viewer.hpp"
#include "gui/testing/harness.hpp"

namespace gui::markdown {
namespace {

using gui::testing::Harness;

// A table of `columns` columns ("head_01", …) and two body rows, each line after `indent`.
std::string wide_table_text(int columns, const std::string& indent = "") {
    std::string head = indent + "|";
    std::string rule = indent + "|";
    std::string body = indent + "|";
    for (int c = 1; c <= columns; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "head_%02d", c);
        head += std::string(" ") + name + " |";
        rule += "---|";
        body += " cell " + std::to_string(c) + " |";
    }
    return head + "\n" + rule + "\n" + body + "\n" + body + "\n";
}

bool within_width(const Rect& r, float width) { return r.min.x >= -0.5f && r.max.x <= width + 0.5f; }

struct ScrollWay {
    const char* name;
    std::function<void(Harness&, Pos2 over_table)> scroll;
};

// A 70-column table keeps 64 columns and the note of the 6 left out, wider than the reply:
// the start shows first, and each way of scrolling sideways brings the last kept column and
// the note fully into view, at scales 1 and 2, at the top level and inside a list item.
TEST(WideTable, EveryKeptColumnAndTheNoteCanBeScrolledTo) {
    const ScrollWay ways[] = {
        {"shift_wheel",
         [](Harness& h, Pos2 at) {
             h.hover(at);
             h.set_modifiers(Modifiers::shift_only());
             for (int i = 0; i < 40; ++i) h.scroll({0, -10});
             h.set_modifiers({});
         }},
        {"touchpad",
         [](Harness& h, Pos2 at) {
             h.hover(at);
             for (int i = 0; i < 20; ++i) h.scroll({-400, 0}, WheelUnit::Point);
         }},
        {"scroll_bar",
         [](Harness& h, Pos2) {
             auto bars = h.find_by_role(WidgetRole::ScrollBar);
             ASSERT_EQ(bars.size(), 1u);
             const Rect bar = bars[0].rect;
             h.drag({bar.min.x + 4, bar.center().y}, {bar.max.x + 200, bar.center().y}, 10);
         }},
    };
    const struct {
        const char* name;
        std::string text;
    } places[] = {
        {"top", "Intro.\n\n" + wide_table_text(70) + "\nAfter the table.\n"},
        {"item", "- An item with a table:\n\n" + wide_table_text(70, "  ") + "\nAfter the list.\n"},
    };
    constexpr float kWidth = 500;
    for (float ppp : {1.0f, 2.0f}) {
        for (const auto& place : places) {
            for (const ScrollWay& way : ways) {
                SCOPED_TRACE(std::string(place.name) + " " + way.name + " ppp " + std::to_string(ppp));
                Cache cache;
                Harness h = Harness::for_ui([&](Ui& ui) { show(ui, cache, place.text); }, {kWidth, 400});
                h.set_pixels_per_point(ppp);
                h.run();
                h.run();
                const auto first = h.find_text("head_01");
                ASSERT_TRUE(first);
                EXPECT_TRUE(within_width(first->rect, kWidth));
                EXPECT_FALSE(h.shows_text("head_64"));
                EXPECT_FALSE(h.shows_text("more columns"));
                EXPECT_FALSE(h.shows_text("head_65"));
                // The bar lies below the last row, not over it.
                const auto bars = h.find_by_role(WidgetRole::ScrollBar);
                ASSERT_EQ(bars.size(), 1u);
                float rows_bottom = 0;
                for (const ShownText& t : h.texts()) {
                    if (t.text.rfind("cell ", 0) == 0) rows_bottom = std::max(rows_bottom, t.rect.max.y);
                }
                const auto after = h.find_text("After the");
                ASSERT_TRUE(after);
                EXPECT_GE(bars[0].rect.min.y, rows_bottom);
                EXPECT_LE(bars[0].rect.max.y, after->rect.min.y);
                const std::string picture = ::testing::TempDir() + "/wide_table_" + place.name + "_" +
                                            std::to_string(static_cast<int>(ppp));
                if (way.name == std::string("shift_wheel")) h.save_png(picture + "_start.png");

                // A plain wheel over the table leaves it where it is.
                h.hover(first->rect.center());
                h.scroll({0, -10});
                EXPECT_FALSE(h.shows_text("more columns"));

                way.scroll(h, first->rect.center());
                const auto note = h.find_text("\u2026 6 more columns");
                ASSERT_TRUE(note);
                EXPECT_TRUE(within_width(note->rect, kWidth)) << note->rect.min.x << " " << note->rect.max.x;
                const auto last = h.find_text("head_64");
                ASSERT_TRUE(last);
                EXPECT_TRUE(within_width(last->rect, kWidth));
                EXPECT_FALSE(h.shows_text("head_01"));
                // What is outside the table stays in place.
                const auto after_scrolled = h.find_text("After the");
                ASSERT_TRUE(after_scrolled);
                EXPECT_EQ(after_scrolled->rect.min.x, after->rect.min.x);
                if (way.name == std::string("shift_wheel")) h.save_png(picture + "_end.png");
            }
        }
    }
}

// The text under the pointer in a scrolled table is the text drawn there: a double click on
// the note takes its last word, and a link in a far column opens its own target.
TEST(WideTable, PointerFindsTheTextDrawnInAScrolledTable) {
    std::string text = wide_table_text(70);
    text.replace(text.find("cell 64"), 7, "[far](https://example.org/far)");
    Cache cache;
    Harness h = Harness::for_ui([&](Ui& ui) { show(ui, cache, text); }, {500, 400});
    h.run();
    h.run();
    const auto first = h.find_text("head_01");
    ASSERT_TRUE(first);
    h.hover(first->rect.center());
    h.set_modifiers(Modifiers::shift_only());
    for (int i = 0; i < 40; ++i) h.scroll({0, -10});
    h.set_modifiers({});

    const auto link = h.find_text("far");
    ASSERT_TRUE(link);
    h.press(link->rect.center());
    h.release(link->rect.center());
    const auto& urls = h.last_output().platform_output.open_urls;
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].url, "https://example.org/far");

    h.advance_time(1);
    const auto note = h.find_text("more columns");
    ASSERT_TRUE(note);
    h.double_click_at({note->rect.max.x - 4, note->rect.center().y});
    h.push_event(KeyEvent{Key::C, true, false, Modifiers::command_only()});
    h.push_event(CopyEvent{});
    h.run();
    EXPECT_EQ(h.last_output().platform_output.copied_text, std::vector<std::string>{"columns"});
}

// Two wide tables in one reply scroll on their own: the wheel over the second moves only it.
TEST(WideTable, EachTableScrollsOnItsOwn) {
    std::string second = wide_table_text(40);
    for (size_t at = second.find("head_"); at != std::string::npos; at = second.find("head_", at + 1)) second[at] = 'H';
    const std::string text = wide_table_text(40) + "\nBetween.\n\n" + second;
    Cache cache;
    Harness h = Harness::for_ui([&](Ui& ui) { show(ui, cache, text); }, {500, 400});
    h.run();
    h.run();
    EXPECT_EQ(h.find_by_role(WidgetRole::ScrollBar).size(), 2u);
    EXPECT_TRUE(h.id_clashes().empty());
    const auto first = h.find_text("Head_01");
    ASSERT_TRUE(first);
    h.hover(first->rect.center());
    h.set_modifiers(Modifiers::shift_only());
    for (int i = 0; i < 40; ++i) h.scroll({0, -10});
    h.set_modifiers({});
    EXPECT_TRUE(h.shows_text("Head_40"));
    EXPECT_FALSE(h.shows_text("Head_01"));
    EXPECT_TRUE(h.shows_text("head_01"));
    EXPECT_FALSE(h.shows_text("head_40"));
}

// The bar's room below a wide table stays when the long paragraph after it is laid out piece
// by piece as it comes into view.
TEST(WideTable, ALongParagraphAfterAWideTableStaysBelowTheBar) {
    std::string text = wide_table_text(30) + "\n";
    for (int i = 0; text.size() < 40000; ++i) text += "word" + std::to_string(i) + " ";
    Cache cache;
    Harness h = Harness::for_ui([&](Ui& ui) { show(ui, cache, text); }, {500, 400});
    h.run();
    h.run_until_settled();
    const auto bars = h.find_by_role(WidgetRole::ScrollBar);
    ASSERT_EQ(bars.size(), 1u);
    const auto paragraph = h.find_text("word0 word1");
    ASSERT_TRUE(paragraph);
    EXPECT_GE(paragraph->rect.min.y, bars[0].rect.max.y);
}

// Twenty columns of long names in a narrow reply: each name stays on one line (the table
// scrolls instead), while a long cell wraps between its words.
TEST(WideTable, LongColumnNamesStayWhole) {
    std::string text = "|";
    std::string rule = "|";
    std::string body = "|";
    for (int c = 1; c <= 20; ++c) {
        text += " column_name_" + std::to_string(c) + " |";
        rule += "---|";
        body += c == 1 ? " a cell with a good many words in it, more than its column holds on one line |" : " x |";
    }
    text += "\n" + rule + "\n" + body + "\n";
    for (float ppp : {1.0f, 2.0f}) {
        SCOPED_TRACE(ppp);
        Cache cache;
        Harness h = Harness::for_ui([&](Ui& ui) { show(ui, cache, text); }, {500, 300});
        h.set_pixels_per_point(ppp);
        h.run();
        h.run();
        const auto one = h.find_text("column_name_1");
        ASSERT_TRUE(one);
        const float line = one->rect.height();
        size_t names = 0;
        for (const ShownText& t : h.texts()) {
            if (t.text.rfind("column_name_", 0) != 0) continue;
            ++names;
            EXPECT_LT(t.rect.height(), line * 1.5f) << t.text;
        }
        EXPECT_GT(names, 2u);
        const auto cell = h.find_text("a cell with");
        ASSERT_TRUE(cell);
        EXPECT_GT(cell->rect.height(), line * 1.5f);
        h.save_png(::testing::TempDir() + "/wide_table_long_names_" + std::to_string(static_cast<int>(ppp)) + ".png");
    }
}

}  // namespace
}  // namespace gui::markdown
