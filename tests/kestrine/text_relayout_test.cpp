// Laying a paragraph out again from an earlier layout of it: the rows that stay are shared,
// and the galley is the one a fresh layout gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text {
namespace {

using text_layout::layout;
using text_layout::layout_after;

const Color kInk{200, 200, 200, 255};
const Color kLink{90, 170, 255, 255};

// Keeps one font system for all layouts made through the fixture. The meshes hold texture
// coordinates, so a continued and a fresh layout can be compared directly only when their glyph
// images come from the same place.
class RelayoutTest : public ::testing::Test {
protected:
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};

    std::shared_ptr<const Galley> lay(const TextLayoutRequest& r, float ppp) {
        return std::make_shared<const Galley>(layout(fonts, std::make_shared<const TextLayoutRequest>(r), ppp));
    }

    // Everything a galley paints and measures, row by row.
    static void expect_same(const Galley& got, const Galley& want) {
        // A failed ASSERT leaves only this function, not the test, so a caller that goes on
        // looping has to check for failures itself. The sizes are compared first because the loops
        // index both galleys with the same number.
        ASSERT_EQ(got.rows.size(), want.rows.size());
        for (size_t r = 0; r < got.rows.size(); ++r) {
            SCOPED_TRACE(::testing::Message() << "row " << r);
            const RowPlacement& a = got.rows[r];
            const RowPlacement& b = want.rows[r];
            EXPECT_EQ(a.origin, b.origin);
            EXPECT_EQ(a.newline_after, b.newline_after);
            EXPECT_EQ(a.row->size, b.row->size);
            EXPECT_EQ(a.row->text_start, b.row->text_start);
            ASSERT_EQ(a.row->glyphs.size(), b.row->glyphs.size());
            for (size_t i = 0; i < a.row->glyphs.size(); ++i) {
                EXPECT_EQ(a.row->glyphs[i].ch, b.row->glyphs[i].ch);
                EXPECT_EQ(a.row->glyphs[i].pos, b.row->glyphs[i].pos);
            }
            EXPECT_EQ(a.row->mesh, b.row->mesh);
        }
        EXPECT_EQ(got.bounds, want.bounds);
        EXPECT_EQ(got.ink_bounds, want.ink_bounds);
        EXPECT_EQ(got.natural_size, want.natural_size);
        EXPECT_EQ(got.vertex_count, want.vertex_count);
        EXPECT_EQ(got.index_count, want.index_count);
        EXPECT_EQ(got.text(), want.text());
    }
};

// A request made of runs of (text, format) the way the Markdown renderer builds one.
struct Piece {
    std::string text;
    int style = 0;  // 0 body, 1 larger and brighter, 2 code, 3 slanted link with a gap before it
};

// Appends each run as one span, in order, so the text is the runs joined together. Letter spacing
// applies to every run, while the gap is 3 for links and 0 otherwise.
TextLayoutRequest request_of(const std::vector<Piece>& runs, float width, float letter_spacing = 0) {
    TextLayoutRequest r;
    r.wrap.width_limit = width;
    for (const Piece& run : runs) {
        TextSpanFormat f = TextSpanFormat::simple({14, FontFamily::proportional()}, kInk);
        f.letter_spacing = letter_spacing;
        float gap = 0;
        if (run.style == 1) {
            f.font = {16, FontFamily::proportional()};
            f.colour = Color::WHITE;
        }
        if (run.style == 2) {
            f.font = {13, FontFamily::monospace()};
            f.background_colour = Color{64, 64, 64, 255};
        }
        if (run.style == 3) {
            f.colour = kLink;
            f.slanted = true;
            f.underline = {1, kLink};
            gap = 3;
        }
        r.append(run.text, gap, f);
    }
    return r;
}

// Prose that grows a word at a time, as a streamed reply does.
std::vector<Piece> prose(size_t words, bool styled) {
    // Each word and its style depend only on its index, so a longer text begins with the whole of
    // a shorter one; what is new is the space after the former last word and the words that
    // follow. That is what lets earlier rows be kept.
    static const char* kWords[] = {"The", "configuration", "lives", "in", "a", "file;", "each", "option", "is",
                                   "read", "once", "at", "start-up,", "and", "old", "keys", "are", "ignored."};
    std::vector<Piece> runs{{"", 0}};
    for (size_t i = 0; i < words; ++i) {
        std::string word = std::string(kWords[i % 18]) + (i + 1 < words ? " " : "");
        // Style 1 is tested first, so word 38, which matches both rules (38 % 7 = 3 and 38 % 11 =
        // 5), gets style 1.
        const int style = styled ? static_cast<int>(i % 7 == 3 ? 1 : i % 11 == 5 ? 2 : 0) : 0;
        // A new run starts only where the style changes; the empty body run put in at the start
        // makes back() valid for the first word.
        if (style != runs.back().style) runs.push_back({"", style});
        runs.back().text += word;
    }
    return runs;
}

// Lays out each step twice, once from the step before and once afresh, and requires equal results.
// A continued galley becomes the base for the next step, so an error carried along in kept rows
// would still be there to be caught later.
TEST_F(RelayoutTest, AGrowingParagraphKeepsItsRowsAndMatchesAFreshLayout) {
    struct Case {
        const char* name;
        std::function<TextLayoutRequest(size_t)> at;  // the text after n steps
        size_t steps;
        float ppp;
    };
    const Case cases[] = {
        {"plain words", [](size_t n) { return request_of(prose(n, false), 240); }, 90, 1.0f},
        {"larger and code spans", [](size_t n) { return request_of(prose(n, true), 240); }, 90, 1.0f},
        {"fractional scale", [](size_t n) { return request_of(prose(n, true), 300); }, 90, 1.5f},
        {"letter spacing", [](size_t n) { return request_of(prose(n, false), 200, 0.7f); }, 60, 2.0f},
        {"a byte at a time",
         [](size_t n) {
             // The 40 words are 224 ASCII bytes and each step adds three, so no cut splits a
             // character. Step 75 reaches the end, and the steps after it lay out the same text
             // again.
             std::string all;
             for (const Piece& r : prose(40, false)) all += r.text;
             return request_of({{all.substr(0, std::min(n * 3, all.size())), 0}}, 180);
         },
         80, 1.0f},
        {"East Asian text without spaces",
         [](size_t n) {
             std::string t;
             // Each fifth piece is a full stop, which must not start a row. Adding one can
             // therefore pull the character before it down to the next row and change a row that
             // seemed complete.
             for (size_t i = 0; i < n; ++i) t += i % 5 == 4 ? "。" : "日本語";
             return request_of({{t, 0}}, 160);
         },
         60, 1.0f},
        {"a word longer than a row",
         [](size_t n) { return request_of({{"start " + std::string(n * 4, 'x'), 0}}, 150); }, 40, 1.0f},
        {"links with a gap before them",
         [](size_t n) {
             std::vector<Piece> runs = prose(n, false);
             // From step 21 the link follows the growing prose, so each new word is inserted
             // before it and the text no longer grows only at its end.
             if (n > 20) runs.push_back({"the guide", 3});
             if (n > 30) runs.push_back({" and more words after the link to wrap again", 0});
             return request_of(runs, 220);
         },
         40, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<const Galley> previous = lay(c.at(1), c.ppp);
        size_t reused = 0;
        for (size_t n = 2; n <= c.steps; ++n) {
            SCOPED_TRACE(::testing::Message() << "step " << n);
            auto request = std::make_shared<const TextLayoutRequest>(c.at(n));
            std::optional<Galley> continued = layout_after(fonts, *previous, request, c.ppp);
            std::shared_ptr<const Galley> fresh = lay(*request, c.ppp);
            if (continued) {
                expect_same(*continued, *fresh);
                // The same pointer, not just equal contents, proves that the row was shared. The
                // check has to come before previous is replaced.
                if (!continued->rows.empty() && continued->rows[0].row == previous->rows[0].row) ++reused;
                previous = std::make_shared<const Galley>(std::move(*continued));
            } else {
                previous = fresh;
            }
            if (::testing::Test::HasFailure()) return;
        }
        // Steps before the text wraps have no finished row to keep, so a third is enough: for 90
        // steps, more than 30.
        EXPECT_GT(reused, c.steps / 3) << "rows were kept in most steps once the text had wrapped";
    }
}

// A closing delimiter restyles text several rows back: the rows from there on are laid
// out again, the ones before it stay.
TEST_F(RelayoutTest, AFormatChangeFarBackRedoesTheRowsFromThere) {
    std::vector<Piece> runs = prose(60, false);
    std::string text = runs[0].text;
    // The word first occurs at byte 40; searching from 120 finds the second one, at 139, which
    // leaves rows before the change to keep.
    const size_t cut = text.find("option", 120);
    ASSERT_NE(cut, std::string::npos);
    TextLayoutRequest before = request_of({{text, 0}}, 200);
    TextLayoutRequest after = request_of({{text.substr(0, cut), 0}, {text.substr(cut) + "more", 1}}, 200);
    std::shared_ptr<const Galley> earlier = lay(before, 1.0f);
    std::optional<Galley> continued =
        layout_after(fonts, *earlier, std::make_shared<const TextLayoutRequest>(after), 1.0f);
    ASSERT_TRUE(continued.has_value());
    expect_same(*continued, *lay(after, 1.0f));
    size_t shared = 0;
    while (shared < continued->rows.size() && continued->rows[shared].row == earlier->rows[shared].row) ++shared;
    EXPECT_GT(shared, 0u);
    // The first row that is not shared starts before the cut: the row that holds the restyled text
    // is redone from its own beginning, not from the cut.
    EXPECT_LT(continued->rows[shared].row->text_start, cut);
}

TEST_F(RelayoutTest, AnEarlierLayoutThatCannotServeIsRefused) {
    const TextLayoutRequest long_text = request_of(prose(60, false), 200);
    std::shared_ptr<const Galley> earlier = lay(long_text, 1.0f);
    auto refused = [&](TextLayoutRequest r, float ppp = 1.0f) {
        return !layout_after(fonts, *earlier, std::make_shared<const TextLayoutRequest>(std::move(r)), ppp);
    };
    TextLayoutRequest wider = long_text;
    wider.wrap.width_limit = 260;
    TextLayoutRequest centred = long_text;
    centred.row_align = RowAlign::Center;
    TextLayoutRequest limited = long_text;
    limited.wrap.row_limit = 3;
    TextLayoutRequest two_paragraphs = long_text;
    two_paragraphs.append("\nsecond paragraph", 0, two_paragraphs.spans.back().format);
    TextLayoutRequest replaced = request_of({{"Something else entirely " + long_text.text, 0}}, 200);
    EXPECT_TRUE(refused(wider));
    EXPECT_TRUE(refused(centred));
    EXPECT_TRUE(refused(limited));
    EXPECT_TRUE(refused(two_paragraphs));
    EXPECT_TRUE(refused(replaced)) << "nothing to keep when the first row changed";
    EXPECT_TRUE(refused(long_text, 2.0f));
    // The unchanged request is accepted, which shows that each refusal above comes from what was
    // changed.
    EXPECT_FALSE(refused(long_text));
}

// Through the galley cache, as the Markdown renderer asks: a miss with an earlier galley
// reuses its rows; a hit ignores it.
TEST_F(RelayoutTest, TheCacheLendsTheEarlierRowsOnAMiss) {
    GalleyCache& cache = fonts.scale_view(1.0f);
    auto [key, first] = cache.layout(fonts, request_of(prose(50, false), 200), true, 1.0f);
    // The earlier galley is passed as a plain pointer; first still owns it during the call.
    auto [grown_key, grown] = cache.layout(fonts, request_of(prose(52, false), 200), true, 1.0f, first.get());
    EXPECT_NE(grown_key, key);
    // Two more words at the end can touch only the last rows, so with more than three rows the
    // first must be the very same object.
    ASSERT_GT(grown->rows.size(), 3u);
    EXPECT_EQ(grown->rows[0].row, first->rows[0].row);
    expect_same(*grown, *lay(request_of(prose(52, false), 200), 1.0f));
}

}  // namespace
}  // namespace kestrine::text
