/*
 * Drives the Markdown widget with simulated pointer and key input, then checks what was copied,
 * which links were opened and which pixels were painted. The tests build a Shown, look up where a
 * piece of text was drawn and aim the pointer at points worked out from that rectangle. Results
 * come from the harness's last output, so they have to be read before more input replaces them.
 */
#include <gtest/gtest.h>

#include "gui/markdown/viewer.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_selection.hpp"

namespace gui::markdown {
namespace {

using gui::testing::Harness;

// The harness callback holds this and reads text and cache on later frames, so a Shown must stay
// where it was built. Both are declared before harness so that they exist before it and outlive
// it.
struct Shown {
    explicit Shown(std::string markdown)
        : text(std::move(markdown)), harness(Harness::for_ui([this](Ui& ui) { show(ui, cache, text); }, {600, 700})) {
        harness.run();
        harness.run();
    }
    // A miss fails the test but lets it go on with a default ShownText, so failures after it may
    // only follow from that one.
    ShownText find(std::string_view part) const {
        auto t = harness.find_text(part);
        EXPECT_TRUE(t) << part;
        return t.value_or(ShownText{});
    }
    // Both events go into one frame, and the result is that frame's copied text: an empty vector
    // when nothing is selected.
    std::vector<std::string> copy() {
        harness.push_event(KeyEvent{Key::C, true, false, Modifiers::command_only()});
        harness.push_event(CopyEvent{});
        harness.run();
        return harness.last_output().platform_output.copied_text;
    }

    std::string text;
    Cache cache;
    Harness harness;
};

constexpr const char* kReply =
    "# Heading\n\nFirst paragraph here.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| c | d |\n\n"
    "```\ncode line\n```\n\n> quoted\n\nLast words.";

TEST(MarkdownSelection, DragAcrossBlocksCopiesTheirTextInReadingOrder) {
    Shown shown(kReply);
    const ShownText first = shown.find("First paragraph");
    const ShownText last = shown.find("Last words.");
    shown.harness.drag({first.rect.min.x + 0.5f, first.rect.center().y}, {last.rect.max.x + 40, last.rect.center().y});
    // List markers are decoration, table cells are joined by tabs, blocks by a blank line.
    EXPECT_EQ(shown.copy(), std::vector<std::string>{"First paragraph here.\n\none\ntwo\n\na\tb\nc\td\n\ncode line\n\n"
                                                     "quoted\n\nLast words."});

    // Dragged upwards from the middle of the quote to the heading: the same range rules.
    const ShownText quoted = shown.find("quoted");
    const ShownText heading = shown.find("Heading");
    shown.harness.drag({quoted.rect.max.x + 40, quoted.rect.center().y}, {heading.rect.min.x + 0.5f, heading.rect.center().y});
    EXPECT_EQ(shown.copy(), std::vector<std::string>{"Heading\n\nFirst paragraph here.\n\none\ntwo\n\na\tb\nc\td\n\n"
                                                     "code line\n\nquoted"});
}

TEST(MarkdownSelection, DoubleClickTakesAWordAndAClickLeavesNothingSelected) {
    Shown shown("alpha bravo charlie\n\nnext block");
    const ShownText line = shown.find("alpha bravo charlie");
    // At equal letter widths bravo covers characters 6 to 10 of 19, about 0.32 to 0.58 of the
    // line, so 0.45 lands inside it.
    const Pos2 bravo{line.rect.min.x + line.rect.width() * 0.45f, line.rect.center().y};
    shown.harness.double_click_at(bravo);
    EXPECT_EQ(shown.copy(), std::vector<std::string>{"bravo"});
    shown.harness.advance_time(1);  // not a third click of the series
    shown.harness.click_at(bravo);
    EXPECT_TRUE(shown.copy().empty());
}

TEST(MarkdownSelection, ALinkStillOpensOnAClickAndSelectsOnADrag) {
    Shown shown("see [the page](https://example.org) now");
    const ShownText line = shown.find("see the page now");
    const Pos2 on_link{line.rect.min.x + line.rect.width() * 0.45f, line.rect.center().y};
    shown.harness.press(on_link);
    shown.harness.release(on_link);
    ASSERT_EQ(shown.harness.last_output().platform_output.open_urls.size(), 1u);
    // The press is on the link again, but the pointer moves before the release, so text is
    // selected and no URL is opened.
    shown.harness.drag(on_link, {line.rect.max.x + 5, line.rect.center().y});
    EXPECT_TRUE(shown.harness.last_output().platform_output.open_urls.empty());
    const auto copied = shown.copy();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_NE(copied[0].find("now"), std::string::npos);
}

TEST(MarkdownSelection, PictureOfASelectionAcrossAReply) {
    Shown shown(kReply);
    const ShownText first = shown.find("First paragraph");
    const ShownText quoted = shown.find("quoted");
    // Starting 30% into the line leaves its left edge unselected for the last check below.
    shown.harness.drag({first.rect.min.x + first.rect.width() * 0.3f, first.rect.center().y},
                       {quoted.rect.min.x + 20, quoted.rect.center().y});
    shown.harness.run();
    ASSERT_TRUE(shown.harness.save_png(CORVANE_BINARY_DIR "/markdown_selection.png"));
    // The selection colour is painted behind the text of the selected blocks and nowhere else.
    const kestrine::PixelImage image = shown.harness.render();
    const Color fill = shown.harness.ctx().style().visuals.selection.bg_fill;
    // Uses points as pixel indexes, which fits only at one pixel per point. Each channel may
    // differ by up to 39, so a fill value of 100 accepts 61 to 139; alpha is ignored.
    auto selected_at = [&](Pos2 p) {
        const kestrine::Color c = image.at(static_cast<size_t>(p.x), static_cast<size_t>(p.y));
        return std::abs(int(c.r) - int(fill.r)) < 40 && std::abs(int(c.g) - int(fill.g)) < 40 &&
               std::abs(int(c.b) - int(fill.b)) < 40;
    };
    const ShownText one = shown.find("one");
    const ShownText last = shown.find("Last words.");
    EXPECT_TRUE(selected_at({one.rect.max.x - 1, one.rect.min.y + 1}));
    EXPECT_FALSE(selected_at({last.rect.min.x + 1, last.rect.min.y + 1}));
    EXPECT_FALSE(selected_at({first.rect.min.x + 1, first.rect.min.y + 1})) << "before the drag's start";
}

}  // namespace
}  // namespace gui::markdown
