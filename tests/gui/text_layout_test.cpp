// Text laid out through the toolkit: row breaking in narrow columns and the reuse
// of unchanged paragraphs after idle frames.
#include "gui/text.hpp"

#include <gtest/gtest.h>

#include "gui/testing/harness.hpp"
#include "kestrine/src/text/index.hpp"

namespace gui {
namespace {

std::vector<std::string> row_texts(const TextBlock& block, const std::string& text) {
    std::vector<std::string> rows;
    for (const TextRow& r : block.rows) rows.push_back(text.substr(r.byte_start, r.byte_end - r.byte_start));
    return rows;
}

TEST(ToolkitText, AHyphenatedWordAfterASpaceBreaksAtItsHyphenInANarrowColumn) {
    const FontSelection mono{14, FontFamily::monospace()};
    std::shared_ptr<const TextBlock> block;
    std::string text = "go e-mail";
    testing::Harness h = testing::Harness::for_ui([&](Ui& ui) {
        const float glyph = ui.ctx().layout_no_wrap("m", mono, Color::PLACEHOLDER)->size.x;
        // Room for five and a half glyphs: "go e-" fits, "go e-m" does not.
        block = ui.ctx().layout(TextJob::simple(text, mono, Color::PLACEHOLDER, glyph * 5.5f));
        ui.painter().galley(ui.cursor().min, block, ui.visuals().text_color());
    });
    h.run();
    ASSERT_TRUE(block);
    EXPECT_EQ(row_texts(*block, text), (std::vector<std::string>{"go ", "e-", "mail"}));
}

TEST(ToolkitText, UnchangedParagraphsOfALongTextSurviveIdleFrames) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "Paragraph " + std::to_string(i) + " of a long text that wraps in the view.\n";
    std::shared_ptr<const TextBlock> block;
    testing::Harness h = testing::Harness::for_ui([&](Ui& ui) {
        block = ui.ctx().layout(TextJob::simple(text, ui.style().font(TextStyle::Body), Color::PLACEHOLDER, 300));
        ui.painter().galley(ui.cursor().min, block, ui.visuals().text_color());
    });
    h.run();
    auto rows_before = block->galley->rows;
    h.run_frames(10);  // the user pauses
    EXPECT_EQ(block->galley->rows.size(), rows_before.size());

    const size_t at = text.find("Paragraph 30 ");
    text.insert(at, "x");
    h.run();
    const auto& rows_after = block->galley->rows;
    ASSERT_EQ(rows_after.size(), rows_before.size());
    size_t relaid = 0;
    for (size_t k = 0; k < rows_after.size(); ++k) {
        if (rows_after[k].row != rows_before[k].row) ++relaid;
    }
    EXPECT_GE(relaid, 1u);
    EXPECT_LE(relaid, 2u) << "only the changed paragraph is laid out again";
}

// Stepping over a text character by character counts what the character index and text
// layout count: a broken byte sequence is one character of one byte.
TEST(ToolkitText, CodePointsStepAsTheCharacterIndexCounts) {
    const std::vector<std::string> texts = {
        "plain ASCII",
        "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",  // whole sequences
        "\xFF\xFE",                                                    // bytes that start nothing
        "a\x80\xBF b",                                                 // stray continuation bytes
        "\xC3",                                                        // cut off at the end
        "\xE2\x82 x",                                                  // cut off before a space
        "\xF0\x9F\x98",                                                // a four-byte sequence cut off
        "\xC0\x80 \xC1\xBF",                                           // overlong two-byte forms
        "\xE0\x80\xAF",                                                // an overlong three-byte form
        "\xF0\x80\x80\xAF",                                            // an overlong four-byte form
        "\xED\xA0\x80 \xED\xBF\xBF",                                   // surrogates
        "\xF4\x90\x80\x80 \xF5\x80\x80\x80",                           // past U+10FFFF
        "\xF8\x88\x80\x80\x80",                                        // five-byte form
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::vector<size_t> stepped;
        for (size_t i = 0; i < text.size();) {
            stepped.push_back(i);
            next_code_point(text, i);
        }
        std::vector<size_t> indexed;
        const size_t chars = kestrine::text::index::char_index(text, text.size());
        for (size_t c = 0; c < chars; ++c) indexed.push_back(kestrine::text::index::byte_offset(text, c));
        EXPECT_EQ(stepped, indexed);
    }
    // What the steps decode.
    size_t at = 0;
    EXPECT_EQ(next_code_point("\xED\xA0\x80", at), U'\uFFFD');
    EXPECT_EQ(at, 1u);
    at = 0;
    EXPECT_EQ(next_code_point("\xF0\x9F\x98\x80", at), U'\U0001F600');
    EXPECT_EQ(at, 4u);
}

}  // namespace
}  // namespace gui
