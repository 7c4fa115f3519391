/*
 * Checks that a cache of parsed and laid-out Markdown gives the same result as working from
 * scratch, while redoing little of the work. Calls to document and layout name an id, the text so
 * far and a rising frame number, which decides when unused entries go. Layout also depends on the
 * current font pass, since new font options make old galleys stale. The tests compare the cached
 * layout with a fresh layout_document made from the same fonts, and read the cache's counters to
 * bound the work. The last group does this for very long lines, which fill lays out piece by
 * piece.
 */
#include "gui/markdown/cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui::markdown {
namespace {

TEST(Cache, SameTextForManyFramesParsesOnce) {
    Cache cache;
    uint64_t calls = 0;
    for (uint64_t frame = 1; frame <= 10; ++frame) {
        calls = cache.document(7, "# a\n\nb *c*", frame).parse_calls();
    }
    EXPECT_EQ(calls, 1u);
}

TEST(Cache, IdsKeepTheirOwnDocuments) {
    Cache cache;
    // a is read only after the second call has added an entry, so what document returns has to
    // outlive the insertion of other ids.
    const auto& a = cache.document(1, "one", 1);
    const auto& b = cache.document(2, "two", 1);
    EXPECT_EQ(a.text(), "one");
    EXPECT_EQ(b.text(), "two");
    EXPECT_EQ(cache.size(), 2u);
}

TEST(Cache, EntriesUnusedForAPassAreDropped) {
    Cache cache;
    cache.document(1, "kept", 1);
    cache.document(2, "dropped", 1);
    // An entry outlives the pass after its last use: id 2, last used in pass 1, is still there
    // during pass 2 and goes when pass 3 begins.
    cache.document(1, "kept", 2);  // id 2 not shown in pass 2
    EXPECT_EQ(cache.size(), 2u);
    cache.document(1, "kept", 3);
    EXPECT_EQ(cache.size(), 1u);
    // A text shown again after being dropped is parsed afresh.
    EXPECT_EQ(cache.document(2, "dropped", 3).parse_calls(), 1u);
}

TEST(Cache, GrowingTextUnderOneIdParsesOnlyTheTail) {
    Cache cache;
    std::string text;
    uint64_t frame = 0;
    for (int i = 0; i < 100; ++i) {
        text += "Paragraph number " + std::to_string(i) + ".\n\n";
        cache.document(5, text, ++frame);
    }
    const auto& doc = cache.document(5, text, ++frame);
    EXPECT_EQ(doc.blocks().size(), 100u);
    // The text ends at about 2,200 bytes. Parsing all of it in every frame would add up to about
    // 50 times that, as the average frame holds half the text; the limit of 10 times leaves room
    // only for reparsing a short tail.
    EXPECT_LT(doc.parsed_bytes(), text.size() * 10);
}

namespace kt = kestrine::text;

// Same blocks, items and rows in the same places with the same text.
void expect_same_layout(const DocumentLayout& streamed, const DocumentLayout& cold, const std::string& what) {
    ASSERT_EQ(streamed.blocks.size(), cold.blocks.size()) << what;
    EXPECT_EQ(streamed.block_tops, cold.block_tops) << what;
    EXPECT_EQ(streamed.height, cold.height) << what;
    auto a = streamed.shapes();
    auto b = cold.shapes();
    // The sizes and the kinds of shape are asserted before use, because b is indexed by a's
    // positions and std::get throws on another alternative. A failed ASSERT leaves only this
    // helper, so the calling test goes on to its next prefix.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].value.index(), b[i].value.index()) << what << ", shape " << i;
        // Text, rectangles and line segments are compared by content; a shape of another kind is
        // compared only by its kind.
        if (auto* ta = std::get_if<kestrine::TextShape>(&a[i].value)) {
            auto* tb = std::get_if<kestrine::TextShape>(&b[i].value);
            EXPECT_EQ(ta->galley->text(), tb->galley->text()) << what << ", shape " << i;
            EXPECT_EQ(ta->position, tb->position) << what << ", shape " << i;
        } else if (auto* ra = std::get_if<kestrine::RectShape>(&a[i].value)) {
            EXPECT_EQ(ra->rect, std::get<kestrine::RectShape>(b[i].value).rect) << what << ", shape " << i;
        } else if (auto* la = std::get_if<kestrine::Shape::LineSegment>(&a[i].value)) {
            EXPECT_EQ(la->points, std::get<kestrine::Shape::LineSegment>(b[i].value).points) << what << ", shape " << i;
        }
    }
}

std::string long_list(int items) {
    std::string text = "Steps:\n\n";
    for (int i = 0; i < items; ++i) {
        text += std::to_string(i + 1) + ". Step " + std::to_string(i) + " does *this* and `that`";
        // Items 3, 10, 17 and so on, counted from 0, get an indented bullet line after them, so
        // the list doesn't consist of one-line items alone.
        text += i % 7 == 3 ? "\n   - with a nested point\n" : "\n";
    }
    return text;
}

std::string long_table(int rows) {
    std::string text = "| Name | Count | Note |\n|:--|--:|:-:|\n";
    for (int i = 0; i < rows; ++i) {
        // The last cell is 1, 4, 7, 10 or 13 letters wide in turn, so while the table streams in,
        // its column widens up to row 4 and then stays put. Widening is what forces earlier rows
        // to be laid out again.
        text += "| row " + std::to_string(i) + " | " + std::to_string(i * 37 % 1000) + " | " +
                std::string(static_cast<size_t>(i % 5) * 3 + 1, 'w') + " |\n";
    }
    return text;
}

// Each text ends in a different kind of block, since the last block is the one still open while
// the text grows. The lambdas are called on the spot to build the repetitive parts.
const struct {
    const char* name;
    std::string text;
} kTexts[] = {
    {"paragraphs", [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "Paragraph " + std::to_string(i) + " with **bold** [a](https://a.org).\n\n";
         return t;
     }()},
    {"list last", "# Title\n\nIntro text.\n\n" + long_list(60)},
    {"table last", "Intro text.\n\n" + long_table(60)},
    {"code last", "Some text.\n\n```python\n" + [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) + "\n";
         return t;
     }() + "```\n"},
    {"mixed", "## Setup\n\n" + long_list(12) + "\n" + long_table(12) + "\n> a quote\n\n- a\n- b\n\n" + long_list(9)},
    // Wider than the text: it scrolls sideways, with its bar's room below the last row.
    {"wide table", "Intro text.\n\n" + [] {
         std::string head = "|", rule = "|", rows;
         for (int c = 0; c < 30; ++c) {
             head += " column_" + std::to_string(c) + " |";
             rule += "---|";
         }
         for (int r = 0; r < 12; ++r) {
             rows += "|";
             for (int c = 0; c < 30; ++c) rows += " " + std::to_string(r * c) + " |";
             rows += "\n";
         }
         return head + "\n" + rule + "\n" + rows;
     }() + "\nAfter the table.\n"},
};

TEST(CacheLayout, StreamingMatchesAColdLayoutAndLaysOutOnlyWhatChanged) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Look look;
    // Not zero, so that the room kept for a bar shows up in the compared tops and heights.
    look.scroll_bar = 10;
    for (const auto& c : kTexts) {
        Cache cache;
        uint64_t frame = 0;
        // Shows the first n bytes as the next frame. The view points into c.text without a copy,
        // and the texts are plain ASCII, so a cut at any n falls between characters.
        auto frame_at = [&](size_t n) -> const DocumentLayout& {
            fonts.begin_pass(kt::FontOptions{}, 1.0f);
            return cache.layout(fonts, 9, std::string_view(c.text.data(), n), look, 300, 1.0f, ++frame);
        };
        for (size_t n = 0; n < c.text.size(); n += 13) {
            const DocumentLayout& streamed = frame_at(n);
            // n runs 0, 13, 26 and so on, and is a multiple of 7 at every seventh step: 0, 91,
            // 182. The frames between are still laid out, so the cache goes through each growth
            // step even where no comparison is made.
            if (n % 7 == 0) {
                // The cold layout uses the same fonts in the same pass but goes around the cache,
                // so it adds nothing to blocks_laid_out.
                DocumentLayout cold = layout_document(fonts, parse(c.text.substr(0, n)), look, 300, 1.0f);
                expect_same_layout(streamed, cold, std::string(c.name) + " at " + std::to_string(n));
            }
        }
        // The loop stops short of the full size, so the complete text gets its own frame and
        // comparison here.
        const DocumentLayout& streamed = frame_at(c.text.size());
        expect_same_layout(streamed, layout_document(fonts, parse(c.text), look, 300, 1.0f), c.name);
        // Each frame lays out what grew, and now and then a block, item or row that just closed
        // (or, in a table, the rows of a column that got wider).
        EXPECT_LT(cache.blocks_laid_out(), frame * 3 + streamed.blocks.size() * 2) << c.name;

        // A finished text lays nothing out again, whatever its last block.
        const uint64_t before = cache.blocks_laid_out();
        for (int i = 0; i < 3; ++i) frame_at(c.text.size());
        EXPECT_EQ(cache.blocks_laid_out(), before) << c.name;
    }
}

TEST(CacheLayout, AGrowingListOrTableLaysOutOnlyItsChangedItems) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const struct {
        const char* name;
        std::string text;
        std::string more_of_last;  // appended to the last item or row
        std::string next;          // one more item or row
    } cases[] = {
        {"list", long_list(30), " and more", "31. Step 30\n"},
        {"table", long_table(30), "| x | 1 | w |\n", "| y | 2 | w |\n"},
    };
    for (const auto& c : cases) {
        Cache cache;
        std::string text = c.text;
        // The list ends in a newline, which has to go for " and more" to join item 30 rather than
        // start a new line. The table's addition begins with '|', so its newline stays and the
        // addition becomes a row of its own.
        if (text.back() == '\n' && c.more_of_last.front() == ' ') text.pop_back();
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 1);
        uint64_t before = cache.blocks_laid_out();
        text += c.more_of_last;
        if (text.back() != '\n') text += '\n';
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 2);
        // One unit of work: the changed item, or the added row. The row's cells are narrower than
        // the columns already are, so no column widens and the earlier rows keep their layout.
        EXPECT_EQ(cache.blocks_laid_out(), before + 1) << c.name;

        before = cache.blocks_laid_out();
        text += c.next;
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        const DocumentLayout& grown = cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 3);
        EXPECT_EQ(cache.blocks_laid_out(), before + 1) << c.name;
        expect_same_layout(grown, layout_document(fonts, parse(text), Look{}, 400, 1.0f), c.name);
    }
}

TEST(CacheLayout, AtlasRebuildLaysFinishedBlocksOutAgain) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Cache cache;
    std::string text = "one\n\ntwo\n\nthree\n\nfour";
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    const DocumentLayout& first = cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 1);
    // Taken as values, because the later calls lay the same id out again and may change what first
    // refers to.
    const size_t blocks = first.blocks.size();
    const float height = first.height;
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    uint64_t before = cache.blocks_laid_out();
    cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 2);
    EXPECT_EQ(cache.blocks_laid_out(), before);  // the same text: nothing, the open tail neither
    kt::FontOptions other;
    other.hinting = !other.hinting;
    fonts.begin_pass(other, 1.0f);  // new options: a new atlas, old galleys are stale
    const DocumentLayout& again = cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 3);
    // All four paragraphs count, the open tail "four" included.
    EXPECT_EQ(cache.blocks_laid_out(), before + 4);
    // Laid out again in place of the stale blocks, not after them.
    EXPECT_EQ(again.blocks.size(), blocks);
    EXPECT_EQ(again.height, height);
    // A new width in the same font pass must also replace the blocks, not add to them. The height
    // isn't compared, since narrower rows may wrap differently.
    const DocumentLayout& narrow = cache.layout(fonts, 1, text, Look{}, 200, 1.0f, 4);
    EXPECT_EQ(narrow.blocks.size(), blocks);
}


namespace long_text {

// Appends whole units until the size is reached, so the result may run past bytes but never cuts a
// multi-byte character. The unit must not be empty, or the loop wouldn't end.
std::string repeated_to(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// A row as painted: its characters, and where the row and each glyph stand in the document.
struct PaintedRow {
    std::u32string text;
    float x = 0;
    float y = 0;
    // Each glyph's own pos.x, without the row's x added.
    std::vector<float> glyph_x;
};

// Flattens a layout into rows in the order of its blocks, their shapes and the rows of each
// galley. Since the block structure is gone from the result, a text shown in many pieces can be
// compared with one laid out as a single block.
std::vector<PaintedRow> painted_rows(const DocumentLayout& layout) {
    std::vector<PaintedRow> out;
    for (size_t b = 0; b < layout.blocks.size(); ++b) {
        for (const kestrine::Shape& shape : layout.blocks[b]->shapes) {
            const auto* t = std::get_if<kestrine::TextShape>(&shape.value);
            if (t == nullptr) continue;
            for (const kt::RowPlacement& placed : t->galley->rows) {
                // Rows without glyphs paint nothing and would only upset the row count.
                if (!placed.row || placed.row->glyphs.empty()) continue;
                PaintedRow row;
                row.x = t->position.x + placed.origin.x;
                // Three offsets add up here: the block in the document, the text in the block and
                // the row in the text. Blocks only have a top, so x needs just the last two.
                row.y = layout.block_tops[b] + t->position.y + placed.origin.y;
                for (const kt::PlacedGlyph& g : placed.row->glyphs) {
                    row.text += g.ch;
                    row.glyph_x.push_back(g.pos.x);
                }
                out.push_back(std::move(row));
            }
        }
    }
    return out;
}

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += static_cast<char>(c);
        else out += "\\u{" + std::to_string(static_cast<uint32_t>(c)) + "}";
    }
    return out;
}

// A long line in every place a Markdown text can hold one is shown in pieces, a run of rows
// at a time, whose rows are the rows of the whole block laid out at once: the same text, in
// the same places, glyph by glyph, at scales 1 and 2. Every piece is laid out here (the view
// covers the whole text).
TEST(CacheLayout, ALongLineAtAnyDepthIsShownInPiecesWithTheWholeLayoutsRows) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    // Long enough to cross a piece and a stretch of rows several times.
    constexpr size_t kBytes = 24 * 1024;
    const struct {
        const char* name;
        std::string line;
    } scripts[] = {
        {"words", repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. gamma-ray delta ", kBytes)},
        {"CJK", repeated_to("\xE6\x96\x87\xE5\xAD\x97\xE7\x9A\x84\xE6\xB5\x8B\xE8\xAF\x95\xEF\xBC\x8C\xE4\xB8\xAD"
                            "\xE6\x96\x87\xE6\xAE\xB5\xE8\x90\xBD\xE3\x80\x82",
                            kBytes)},
        {"combining marks", repeated_to("e\xCC\x81\xCC\xA3o\xCC\x88 ", kBytes)},
        {"right-to-left", repeated_to("shalom \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D world, ", kBytes)},
        {"no spaces", repeated_to("abcdefghijklmnopqrstuvwxyz0123456789", kBytes)},
    };
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } shapes[] = {
        {"top level", "", ""},
        {"quote", "> ", ""},
        {"list item", "Intro.\n\n- first\n- ", "\n- last"},
        {"ordered item", "1. ", ""},
        {"fenced code", "```\nshort line\n", "\nlast line\n```"},
        {"indented code", "    ", ""},
        {"table cell", "| a | b | c |\n|---|:-:|--:|\n| one | two | three |\n| x | ", " | y |\n| end | end | end |"},
        {"heading", "# ", "\n\nAfter."},
        {"nested", "> - > - > ", ""},
    };
    const Look look;
    // Widths at which rows, and so pieces and stretches, begin at a right-to-left word.
    for (const float width : {300.0f, 368.0f, 400.0f}) {
        for (const auto& script : scripts) {
            for (const auto& shape : shapes) {
                const std::string text = shape.before + script.line + shape.after;
                for (const float ppp : {1.0f, 2.0f}) {
                    SCOPED_TRACE(::testing::Message()
                                 << script.name << " in " << shape.name << " at width " << width << ", scale " << ppp);
                    Cache cache;
                    fonts.begin_pass(kt::FontOptions{}, ppp);
                    const DocumentLayout& shown = cache.layout(fonts, 1, text, look, width, ppp, 1);
                    // Fills until fill reports nothing more to do; the cap of 100 passes keeps a
                    // fill that never finishes from hanging the test. The checks below rely on
                    // shown reflecting the pieces added here.
                    for (int pass = 0; pass < 100 && cache.fill(fonts, 1, 0, 1e9f); ++pass) {
                    }
                    const DocumentLayout whole = layout_document(fonts, parse(text), look, width, ppp);
                    // Pieces count as blocks of their own, so a clearly higher count proves that
                    // the line really was split. Without this check, the row comparison would pass
                    // just as well on an unsplit layout.
                    EXPECT_GT(shown.blocks.size(), whole.blocks.size() + 3) << "laid out in pieces";
                    EXPECT_NEAR(shown.height, whole.height, 0.01f);
                    // Cells right of a long cell stand beside its first piece: rows are taken top down.
                    auto top_down = [](std::vector<PaintedRow> rows) {
                        std::stable_sort(rows.begin(), rows.end(), [](const PaintedRow& a, const PaintedRow& b) {
                            // Rows whose y differs by at most 0.5 count as one line and go left to
                            // right: y 10.0 and 10.3 are ordered by x, 10.0 and 10.6 by y. This
                            // makes table cells come out in the same order from both layouts.
                            return a.y + 0.5f < b.y || (std::abs(a.y - b.y) <= 0.5f && a.x < b.x);
                        });
                        return rows;
                    };
                    const std::vector<PaintedRow> got = top_down(painted_rows(shown));
                    const std::vector<PaintedRow> want = top_down(painted_rows(whole));
                    ASSERT_EQ(got.size(), want.size());
                    for (size_t r = 0; r < got.size(); ++r) {
                        ASSERT_EQ(utf8(got[r].text), utf8(want[r].text)) << "row " << r;
                        ASSERT_EQ(got[r].x, want[r].x) << "row " << r;
                        // Only y gets a tolerance: it is a float sum that includes the block's
                        // top, and pieces split that sum differently from one whole block. Text
                        // and horizontal places must match exactly.
                        ASSERT_NEAR(got[r].y, want[r].y, 0.01f) << "row " << r;
                        ASSERT_EQ(got[r].glyph_x, want[r].glyph_x) << "row " << r;
                    }
                }
            }
        }
    }
}

// Far down one long line (millions of pixels of pen at scale 2) the pieces still show the
// whole layout's rows, in the same order and places, compared as they come.
TEST(CacheLayout, PiecesFarAlongALongLineAreTheWholeLayoutsRows) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const std::string line = repeated_to("alpha beta AVAWAY To Tyrant Wave, LT. gamma-ray delta ", 200 * 1024);
    const struct {
        const char* name;
        std::string before;
    } shapes[] = {{"top level", ""}, {"list item", "- "}};
    constexpr float kPpp = 2.0f;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string text = shape.before + line;
        Cache cache;
        fonts.begin_pass(kt::FontOptions{}, kPpp);
        const DocumentLayout& shown = cache.layout(fonts, 1, text, Look{}, 300, kPpp, 1);
        for (int pass = 0; pass < 1000 && cache.fill(fonts, 1, 0, 1e9f); ++pass) {
        }
        const DocumentLayout whole = layout_document(fonts, parse(text), Look{}, 300, kPpp);
        EXPECT_EQ(shown.height, whole.height);
        // No sorting is needed here, as these texts have a single column and both layouts list
        // their rows from the top down.
        const std::vector<PaintedRow> got = painted_rows(shown);
        const std::vector<PaintedRow> want = painted_rows(whole);
        ASSERT_EQ(got.size(), want.size());
        ASSERT_GT(got.size(), 4000u);  // past 600,000 pixels of pen
        size_t differ = 0;
        for (size_t r = 0; r < got.size(); ++r) {
            const bool same = got[r].text == want[r].text && got[r].x == want[r].x && got[r].y == want[r].y &&
                              got[r].glyph_x == want[r].glyph_x;
            // The increment runs only for rows that differ, so differ counts them all while just
            // the first is described. Asserting per row could instead print thousands of messages
            // for one shift.
            if (!same && differ++ == 0) {
                ADD_FAILURE() << "row " << r << " (\"" << utf8(want[r].text.substr(0, 20)) << "\" at " << want[r].x << ", "
                              << want[r].y << ") is shown as \"" << utf8(got[r].text.substr(0, 20)) << "\" at " << got[r].x
                              << ", " << got[r].y;
            }
        }
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace long_text

}  // namespace
}  // namespace gui::markdown
