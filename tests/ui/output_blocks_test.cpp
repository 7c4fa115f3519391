// Output and diff blocks of tool cards through the headless harness.

#include "src/ui/chat_view/output_blocks.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvane::ui::chat_view {
namespace output_blocks_test {

using gui::testing::Harness;

// Checks how diffs and command output become painted rows. The text helpers are compared with
// expected values directly, while the two blocks are drawn in a harness whose last frame gives
// colours, heights and row counts. The draw callbacks run only when the harness runs frames, so
// each block test runs two before it looks. Pictures go to a folder under the build directory,
// made when needed, and are saved without being compared with anything.
std::filesystem::path picture(const std::string& name) {
    std::filesystem::path dir = CORVANE_BINARY_DIR "/pictures";
    std::filesystem::create_directories(dir);
    return dir / name;
}

TEST(DiffLines, HidesOnlyFileHeadersAndKindsByFirstCharacter) {
    const std::string diff =
        "--- a/f.txt\r\n"
        "+++ b/f.txt\r\n"
        "@@ -1,4 +1,4 @@\r\n"
        " same\r\n"
        "--- removed line that began with two minus signs\n"
        "+++ added line that began with two plus signs\n"
        "-old\n"
        "+\n"
        " \n"
        "--- a/g.txt\n"
        "+++ b/g.txt\n"
        "@@ -1 +1 @@\n"
        "-x\n"
        "+y";
    // Lines come back without their ending, be it "\r\n" or "\n", and the last one is kept though
    // no newline follows it.
    auto lines = diff_lines(diff);
    std::vector<std::pair<std::string, DiffLineKind>> got;
    for (const auto& l : lines) got.emplace_back(std::string(l.text), l.kind);
    using K = DiffLineKind;
    EXPECT_EQ(got, (std::vector<std::pair<std::string, DiffLineKind>>{
                       {"@@ -1,4 +1,4 @@", K::Hunk},
                       {" same", K::Context},
                       {"--- removed line that began with two minus signs", K::Removed},
                       {"+++ added line that began with two plus signs", K::Added},
                       {"-old", K::Removed},
                       {"+", K::Added},
                       {" ", K::Context},
                       {"@@ -1 +1 @@", K::Hunk},
                       {"-x", K::Removed},
                       {"+y", K::Added},
                   }));
    // A hunk header whose counts do not read never hides later lines.
    auto loose = diff_lines("@@ something @@\n--- kept\n");
    // The closing newline adds no empty third line. This is an ASSERT because loose[1] is read
    // next.
    ASSERT_EQ(loose.size(), 2u);
    EXPECT_EQ(loose[1].text, "--- kept");
}

TEST(ShownOutputText, ControlBytesAndBrokenUtf8AreMarked) {
    // "\r\n" becomes "\n" and the tab stays. The escape byte and the lone 0xff each turn into
    // U+FFFD, written here as EF BF BD, so "[31m" is left as plain text.
    EXPECT_EQ(shown_output_text("a\r\nb\tc\x1b[31md\xff\n"), "a\nb\tc\xEF\xBF\xBD[31md\xEF\xBF\xBD\n");
    // A valid two-byte character passes through unchanged.
    EXPECT_EQ(shown_output_text("\xC3\xA9"), "\xC3\xA9");
}

TEST(DiffBlock, ColoursBackgroundsAndRows) {
    const Palette pal = palette_for(true);
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        diff_block(ui, "--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n+\n ctx\r\n", true, pal, 300);
    });
    h.ctx().set_visuals(gui::Visuals::dark());
    h.run_frames(2);
    // Neither file header line is painted, though both are in the diff.
    EXPECT_FALSE(h.shows_text("a/x"));
    ASSERT_TRUE(h.find_text("@@ -1,2").has_value());
    EXPECT_EQ(h.find_text("@@ -1,2")->color, (gui::Color{0x60, 0xa5, 0xfa, 255}));
    EXPECT_EQ(h.find_text("-old")->color, (gui::Color{0xf8, 0x71, 0x71, 255}));
    EXPECT_EQ(h.find_text("+new")->color, (gui::Color{0x4a, 0xde, 0x80, 255}));
    EXPECT_EQ(h.find_text(" ctx")->text, " ctx");  // no stray carriage return
    EXPECT_EQ(h.find_text(" ctx")->color, scaled(pal[Text], 0.85f));
    // Rows touch: each the text height plus 3, one after the other.
    float hunk_y = h.find_text("@@ -1,2")->rect.min.y, old_y = h.find_text("-old")->rect.min.y;
    // If the text is 14 points high, the next row has to start 17 below, give or take 0.6.
    EXPECT_NEAR(old_y - hunk_y, h.find_text("-old")->rect.height() + 3, 0.6);
    // Green rows (the "+" alone too) and the red row are filled; the hunk row is not.
    size_t green = 0, red = 0;
    // Row backgrounds carry no text, so they are counted among the raw shapes by their exact fill,
    // alpha included.
    for (const auto& clip : h.last_output().shapes)
        if (const auto* rect = std::get_if<kestrine::RectShape>(&clip.shape.value)) {
            if (rect->fill == gui::color_unmultiplied(0x22, 0xc5, 0x5e, 30)) ++green;
            if (rect->fill == gui::color_unmultiplied(0xef, 0x44, 0x44, 30)) ++red;
        }
    EXPECT_EQ(green, 2u);
    EXPECT_EQ(red, 1u);
    EXPECT_TRUE(h.save_png(picture("diff_block_dark.png").string()));
}

TEST(OutputBlock, HeightFollowsShortTextAndStopsAtTheLimit) {
    std::string tall;
    for (int i = 0; i < 200; ++i) tall += "line " + std::to_string(i) + "\n";
    gui::Rect small_rect, tall_rect;
    const Palette pal = palette_for(true);
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        // Each block sits in a scope of its own so that its rectangle can be measured; the
        // variables hold the values of the last frame run.
        small_rect = ui.scope([&](gui::Ui& u) { output_block(u, "one\ntwo", false, pal, 120); }).response.rect;
        tall_rect = ui.scope([&](gui::Ui& u) { output_block(u, tall, false, pal, 120); }).response.rect;
        ui.scope([&](gui::Ui& u) { output_block(u, "failed: no such file", true, pal, 120); });
    });
    h.run_frames(2);
    // Two hundred lines need far more than 120 points, so the block stops exactly at the limit it
    // was given.
    EXPECT_FLOAT_EQ(tall_rect.height(), 120);
    EXPECT_LT(small_rect.height(), 60);
    EXPECT_GT(small_rect.height(), 20);
    // The flag after the text marks a failure and switches the colour to Danger; without it the
    // text colour is used at 0.9.
    EXPECT_EQ(h.find_text("failed: no such file")->color, pal[Danger]);
    EXPECT_EQ(h.find_text("one")->color, scaled(pal[Text], 0.9f));
    EXPECT_TRUE(h.save_png(picture("output_blocks_dark.png").string()));
}

TEST(DiffBlock, HugeDiffDrawsOnlyTheRowsInView) {
    std::string diff = "@@ -1,100000 +1,100000 @@\n";
    for (int i = 0; i < 100000; ++i) diff += (i % 2 ? "+added " : "-removed ") + std::to_string(i) + "\n";
    // One enormously wide row joins the many short ones. It contains neither word counted below,
    // so it does not affect the total.
    diff += "+" + std::string(200000, 'x') + "\n";
    const Palette pal = palette_for(false);
    Harness h = Harness::for_ui([&](gui::Ui& ui) { diff_block(ui, diff, false, pal, 400); });
    h.run_frames(2);
    size_t texts = 0;
    for (const auto& t : h.texts())
        if (t.text.find("removed") != std::string::npos || t.text.find("added") != std::string::npos) ++texts;
    // A 400 point block has room for a few dozen rows at most. The lower bound proves that rows
    // were painted, the upper one that the rest of the 100,000 were not laid out.
    EXPECT_GT(texts, 10u);
    EXPECT_LT(texts, 40u);
}

}  // namespace output_blocks_test
}  // namespace corvane::ui::chat_view
