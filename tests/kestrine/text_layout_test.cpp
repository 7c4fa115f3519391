/*
 * Runs the whole layout path with real fonts, from a request's text and spans to a finished
 * galley. The fixture builds a request, lays it out and reads the characters back, and the tests
 * change the request between those steps. Where a glyph's width matters, it is usually compared
 * with another layout from the same fonts instead of a fixed number. The tests cover character
 * handling, wrapping, row limits with an elision mark, and images supplied by a custom rasterizer.
 */
#include "kestrine/src/text/text_layout.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/fonts.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine::text {
namespace {

using text_layout::layout;

class TextLayoutTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so no test sees glyphs or settings that
    // another one left in this font system.
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};
    FontSelection font{14.0f, FontFamily::proportional()};

    TextLayoutRequest simple(std::string text, float width = INFINITY) {
        return TextLayoutRequest::simple(std::move(text), font, Color::WHITE, width);
    }
    // The request is taken by value, so a test can pass the same one again or change it afterwards
    // without touching the copy that was laid out.
    Galley lay(TextLayoutRequest r, float ppp = 1.0f) {
        return layout(fonts, std::make_shared<const TextLayoutRequest>(std::move(r)), ppp);
    }
    // Line feeds that split paragraphs are not glyphs, so they are missing from the result unless
    // splitting is switched off.
    std::u32string chars(const Galley& g) {
        std::u32string s;
        for (const RowPlacement& r : g.rows) {
            for (const PlacedGlyph& pg : r.row->glyphs) s += pg.ch;
        }
        return s;
    }
    float line_height() { return fonts.font_metrics(fonts.family_index(font.family), {}, 1.0f, font.size).row_height; }
};

TEST_F(TextLayoutTest, HelloWorldIsOneRowWithOneGlyphPerCharacter) {
    Galley g = lay(simple("hello world"));
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_EQ(chars(g), U"hello world");
    EXPECT_FALSE(g.truncated);
    EXPECT_GT(g.size().x, 40.0f);
    const GalleyRow& row = *g.rows[0].row;
    EXPECT_TRUE(testing::well_formed(row.mesh));
    EXPECT_EQ(row.glyph_vertices.end - row.glyph_vertices.start, 40u) << "ten letters with images, one space";
    EXPECT_EQ(g.vertex_count, row.mesh.vertices.size());
    for (size_t i = 1; i < row.glyphs.size(); ++i) EXPECT_GT(row.glyphs[i].pos.x, row.glyphs[i - 1].pos.x);
}

TEST_F(TextLayoutTest, RowLimitZeroGivesAnEmptyTruncatedGalley) {
    TextLayoutRequest r = simple("text");
    r.wrap.row_limit = 0;
    Galley g = lay(r);
    EXPECT_TRUE(g.rows.empty());
    EXPECT_TRUE(g.truncated);
    EXPECT_EQ(g.bounds, (Rectangle{{0, 0}, {0, 0}}));
    EXPECT_EQ(g.natural_size, (Vector{0, 0}));
}

TEST_F(TextLayoutTest, EmptyTextIsOneEmptyRowAsTallAsTheLine) {
    Galley g = lay(simple(""));
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_TRUE(g.rows[0].row->glyphs.empty());
    EXPECT_EQ(g.rows[0].row->size.y, std::round(line_height()));
    EXPECT_EQ(g.natural_size.y, std::round(line_height()));
}

TEST_F(TextLayoutTest, LineFeedsSplitParagraphsOnlyWhenAsked) {
    Galley split = lay(simple("a\n\nb"));
    ASSERT_EQ(split.rows.size(), 3u);
    EXPECT_EQ(split.rows[1].row->glyphs.size(), 0u);
    EXPECT_EQ(split.rows[1].row->size.y, std::round(line_height()));
    EXPECT_EQ(split.char_count(), 4u) << "line feeds count in cursor arithmetic";
    TextLayoutRequest r = simple("a\n\nb");
    r.split_on_newline = false;
    Galley whole = lay(r);
    ASSERT_EQ(whole.rows.size(), 1u);
    // Without splitting, the line feeds stay in the row as glyph records of their own.
    EXPECT_EQ(chars(whole), U"a\n\nb");
}

TEST_F(TextLayoutTest, LeadingGapAndLetterSpacing) {
    TextLayoutRequest gap = simple("ab");
    gap.spans[0].leading_gap = 10;
    // At two pixels per point the gap is still 10, since positions are in points.
    EXPECT_EQ(lay(gap, 2.0f).rows[0].row->glyphs[0].pos.x, 10.0f) << "no spacing before the first glyph";

    float plain_b = lay(simple("ab")).rows[0].row->glyphs[1].pos.x;
    TextLayoutRequest spaced = simple("ab");
    spaced.spans[0].format.letter_spacing = 1;
    Galley g = lay(spaced);
    EXPECT_EQ(g.rows[0].row->glyphs[0].pos.x, 0.0f);
    EXPECT_EQ(g.rows[0].row->glyphs[1].pos.x, plain_b + 1);

    // The spacing between two spans belongs to the second glyph: a has none, so the 3 points
    // before b come from b's own span.
    TextLayoutRequest two;
    TextSpanFormat f = TextSpanFormat::simple(font, Color::WHITE);
    two.append("a", 0, f);
    f.letter_spacing = 3;
    two.append("b", 0, f);
    EXPECT_EQ(lay(two).rows[0].row->glyphs[1].pos.x, plain_b + 3) << "the later span's spacing";
}

TEST_F(TextLayoutTest, TabsAndThinSpacesAreMultiplesOfTheSpace) {
    Galley g = lay(simple(" \t\u2009"));
    const auto& glyphs = g.rows[0].row->glyphs;
    ASSERT_EQ(glyphs.size(), 3u);
    float space = glyphs[0].advance;
    EXPECT_GT(space, 0.0f);
    EXPECT_NEAR(glyphs[1].advance, 4 * space, 0.01f);
    EXPECT_NEAR(glyphs[2].advance, 0.5f * space, 0.01f);
}

TEST_F(TextLayoutTest, ACharacterFromALaterFontOfTheFamilyKeepsThatFontsMetrics) {
    Galley g = lay(simple("a\uE618"));
    const auto& glyphs = g.rows[0].row->glyphs;
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_TRUE(glyphs[1].has_image());
    // The font height is shared by both characters, while the face height follows the font that
    // drew each one.
    EXPECT_EQ(glyphs[0].face_height, glyphs[0].font_height);
    EXPECT_NE(glyphs[1].face_height, glyphs[1].font_height);
    EXPECT_EQ(glyphs[1].font_height, glyphs[0].font_height);
}

TEST_F(TextLayoutTest, NaturalSizeIsTheWidestParagraphAndTheSumOfHeights) {
    Galley g = lay(simple("ab\ncdef"));
    float cdef = lay(simple("cdef")).natural_size.x;
    EXPECT_EQ(g.natural_size.x, cdef);
    EXPECT_EQ(g.natural_size.y, 2 * std::round(line_height()));
}

TEST_F(TextLayoutTest, ClustersKeepOneRecordPerCharacter) {
    // The built-in proportional font joins f and i; e + combining acute is one grapheme.
    Galley g = lay(simple("fi e\u0301"));
    const auto& glyphs = g.rows[0].row->glyphs;
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_EQ(chars(g), U"fi e\u0301");
    EXPECT_TRUE(glyphs[0].has_image());
    EXPECT_GT(glyphs[0].advance, lay(simple("f")).rows[0].row->glyphs[0].advance) << "the ligature's advance";
    // Records 1 and 4 are the i of the ligature and the accent. They keep the count at one record
    // per character but add no width and draw nothing.
    for (size_t i : {size_t{1}, size_t{4}}) {
        EXPECT_EQ(glyphs[i].advance, 0.0f) << i;
        EXPECT_FALSE(glyphs[i].has_image()) << i;
        EXPECT_EQ(glyphs[i].pos.x, std::round(glyphs[i - 1].pos.x + glyphs[i - 1].advance))
            << "a cluster's further characters stand at its right edge, on a whole pixel";
    }
}

TEST_F(TextLayoutTest, InvalidUtf8IsShownAsReplacementCharacters) {
    std::string bad = "a\xFF" "b\xE2\x82";
    Galley g = lay(simple(bad));
    std::u32string c = chars(g);
    // The cut-off sequence at the end may become one replacement character or several, so only a
    // minimum count is fixed.
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[0], U'a');
    EXPECT_EQ(c[1], U'\uFFFD');
    EXPECT_EQ(c[2], U'b');
    for (size_t i = 3; i < c.size(); ++i) EXPECT_EQ(c[i], U'\uFFFD');
}

TEST_F(TextLayoutTest, AFamilyWithoutFontsDrawsReplacementBoxes) {
    TextLayoutRequest r = TextLayoutRequest::simple("a\u4E00", {14.0f, FontFamily::name("missing")}, Color::WHITE,
                                                    INFINITY);
    Galley g = lay(r);
    const auto& glyphs = g.rows[0].row->glyphs;
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_TRUE(glyphs[0].has_image());
    EXPECT_EQ(glyphs[0].uv, glyphs[1].uv) << "one shared box";
    EXPECT_GT(glyphs[1].pos.x, glyphs[0].pos.x);
}

TEST_F(TextLayoutTest, SpanRangesOutsideTheTextAreClamped) {
    TextLayoutRequest r = simple("abc");
    // The range 2 to 99 is cut to the last character, c, and the reversed range beyond the end
    // gives no text at all.
    r.spans[0].text_range = {2, 99};
    r.spans.push_back(TextSpan{0, {50, 10}, r.spans[0].format});
    Galley g = lay(r);
    EXPECT_EQ(chars(g), U"c");
}

TEST_F(TextLayoutTest, ZeroAndNegativeWidthsStillLayOutEveryCharacter) {
    for (float w : {0.0f, -5.0f}) {
        Galley g = lay(simple("ab cd", w));
        EXPECT_EQ(chars(g), U"ab cd") << w;
        EXPECT_GE(g.rows.size(), 4u) << w;
        EXPECT_FALSE(g.truncated);
    }
}

TEST_F(TextLayoutTest, HugeRowLimitsBehaveAsUnlimited) {
    TextLayoutRequest r = simple("one two three four", 30);
    // One below the value that means unlimited. If the layout added to the limit and wrapped
    // round, the text would be cut short or marked as truncated.
    r.wrap.row_limit = SIZE_MAX - 1;
    Galley g = lay(r);
    EXPECT_FALSE(g.truncated);
    EXPECT_EQ(chars(g), U"one two three four");
}

TEST_F(TextLayoutTest, RowLimitElidesTheLastRow) {
    TextLayoutRequest r = simple("first\nsecond");
    r.wrap.row_limit = 1;
    Galley g = lay(r);
    ASSERT_EQ(g.rows.size(), 1u);
    EXPECT_TRUE(g.truncated);
    EXPECT_EQ(chars(g), U"first\u2026");
    EXPECT_TRUE(g.rows[0].row->glyphs.back().has_image());

    float full = lay(simple("abcdefgh")).size().x;
    // The limit is the width of the eight letters alone, so the mark fits only after some are
    // removed: fewer than nine characters means at most seven letters and the mark.
    TextLayoutRequest narrow = simple("abcdefgh abcdefgh", full);
    narrow.wrap.row_limit = 1;
    // With the UI grid off there is no half-point allowance, so the row can be held to the limit
    // exactly.
    narrow.round_to_ui_grid = false;
    Galley cut = lay(narrow);
    std::u32string c = chars(cut);
    EXPECT_EQ(c.back(), U'\u2026');
    EXPECT_LT(c.size(), 9u) << "trailing glyphs made room for the mark";
    EXPECT_LE(cut.rows[0].row->size.x, full);

    // A limit of 1 has no room for a letter beside the mark, so the letters go and the mark takes
    // the place of the first one.
    TextLayoutRequest none = simple("abc", 1);
    none.wrap.row_limit = 1;
    none.wrap.break_at_any_char = true;
    Galley alone = lay(none);
    EXPECT_EQ(chars(alone), U"\u2026") << "with no glyph left the mark stands alone";
    EXPECT_EQ(alone.rows[0].row->glyphs[0].pos.x, 0.0f);

    TextLayoutRequest no_mark = simple("first\nsecond");
    no_mark.wrap.row_limit = 1;
    no_mark.wrap.elision_char.reset();
    EXPECT_EQ(chars(lay(no_mark)), U"first");
}

// Draws a 2x2 colour image, 11 pixels wide, for one grapheme only.
class StarRasterizer : public GlyphRasterizer {
public:
    explicit StarRasterizer(std::string only) : only_(std::move(only)) {}
    std::optional<GlyphBitmap> rasterize(const RasterRequest& request) override {
        // Returning nothing leaves the grapheme to the other sources, so only the target is
        // replaced.
        if (request.text != only_) return std::nullopt;
        GlyphBitmap b;
        b.width = b.height = 2;
        b.size = {2, 2};
        b.pixels.assign(4, Color{200, 100, 50, 255});
        b.color = true;
        // The advance differs from the image width of 2, which lets the test show that the
        // advance, not the image, places the next glyph.
        b.advance = 11.0f;
        return b;
    }

private:
    std::string only_;
};

TEST_F(TextLayoutTest, CustomGlyphImagesComeBeforeTheFontsOrServeMissingCharacters) {
    for (uint8_t kind : {0, 1}) {
        // Each kind gets its own font system, so a rasterizer set in one round cannot affect the
        // other.
        FontSystem own(FontOptions{}, FontDefinitions::builtin());
        // Kind 0 is asked before the fonts (here for a letter the font has); kind 1 only
        // for a character no font draws.
        std::string target = kind == 0 ? "b" : "\u4E00";
        own.set_glyph_rasterizers({{std::make_shared<const std::string>("star"),
                                    std::make_shared<StarRasterizer>(target), kind}});
        Galley g = layout(own, std::make_shared<const TextLayoutRequest>(simple("a" + target + "c")), 1.0f);
        const auto& glyphs = g.rows[0].row->glyphs;
        ASSERT_EQ(glyphs.size(), 3u) << int(kind);
        EXPECT_TRUE(glyphs[1].colour_image) << int(kind);
        EXPECT_EQ(glyphs[1].advance, 11.0f) << int(kind);
        EXPECT_EQ(glyphs[2].pos.x, glyphs[1].pos.x + 11.0f) << int(kind);
    }
}

TEST_F(TextLayoutTest, LongTextWrapsWithinTheWidth) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "word" + std::to_string(i) + " ";
    Galley g = lay(simple(text, 200));
    EXPECT_GT(g.rows.size(), 5u);
    // On the UI grid a row may run over the limit by up to half a point, while the reported bounds
    // are held to the limit itself.
    for (const RowPlacement& r : g.rows) EXPECT_LE(r.row->size.x, 200.5f);
    EXPECT_LE(g.bounds.width(), 200.0f);
    // The text is plain ASCII without line feeds, so bytes and characters are the same number;
    // wrapping must neither add nor drop any, not even the spaces at row ends.
    EXPECT_EQ(g.char_count(), text.size());
}

}  // namespace
}  // namespace kestrine::text
