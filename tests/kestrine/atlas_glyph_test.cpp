/*
 * Checks the path from a glyph's position and shape to texels in the atlas. A horizontal position
 * is split into a whole pixel and a quarter-pixel phase, the glyph is rasterised for that phase,
 * and the bitmap goes through a coverage curve into the texture. The first tests feed hand-made
 * bitmaps to the single steps; the AllocateGlyph fixture runs the whole path with a real font. Two
 * pieces of state tell whether work was done: outline_glyphs, which remembers results, and the
 * texture's pending delta, which take_delta() returns and clears.
 */
#include "kestrine/src/text/glyph_atlas.hpp"

#include <gtest/gtest.h>

#include "tests/kestrine/support/font_support.hpp"

namespace kestrine::text {
namespace {

using Bin = SubpixelBin;

// The position is rounded to the nearest quarter and then split so that px plus the bin gives it
// back. 10.9 rounds to 11.0, hence 11 and Zero; -0.3 rounds to -0.25, hence -1 and ThreeQuarters.
// The bin counts rightwards from px for negative positions too. NaN gives 0, and a value beyond
// int32_t is held at its limit.
TEST(SubpixelPosition, QuarterPixelBins) {
    struct Case {
        float x;
        int32_t px;
        Bin bin;
    };
    for (Case k : {Case{10.1f, 10, Bin::Zero}, Case{10.2f, 10, Bin::Quarter}, Case{10.5f, 10, Bin::Half},
                   Case{10.8f, 10, Bin::ThreeQuarters}, Case{10.9f, 11, Bin::Zero}, Case{-0.3f, -1, Bin::ThreeQuarters},
                   Case{-0.9f, -1, Bin::Zero}, Case{-0.1f, 0, Bin::Zero}, Case{-0.5f, -1, Bin::Half},
                   Case{-2.7f, -3, Bin::Quarter}, Case{std::nanf(""), 0, Bin::Zero},
                   Case{3e9f, 2147483647, Bin::Zero}}) {
        auto [px, bin] = subpixel_position(k.x);
        EXPECT_EQ(px, k.px) << k.x;
        EXPECT_EQ(bin, k.bin) << k.x;
    }
    // Whole-pixel snapping rounds halves away from zero, so 10.5 and -10.5 end as 11 and -11. NaN
    // and huge values are handled as above.
    EXPECT_EQ(snapped_position(10.5f), 11);
    EXPECT_EQ(snapped_position(-10.5f), -11);
    EXPECT_EQ(snapped_position(std::nanf("")), 0);
    EXPECT_EQ(snapped_position(-1e12f), -2147483648);
}

// The pixel vector has to hold width times height entries, here one, so the texel at uv->min is
// the whole bitmap.
GlyphBitmap one_texel(Color c) {
    GlyphBitmap b;
    b.width = b.height = 1;
    b.size = {1, 1};
    b.pixels = {c};
    return b;
}

// A linear curve, or a power of 1, copies the texel with its tint. The other curves keep just the
// alpha, reshape it and write it to all four channels. Alpha 128 is about 0.502: ease_out gives 2a
// - a*a = 0.752, which is 192, and a power of 2 gives 0.252, which is 64. The ends 0 and 255 stay
// where they are.
TEST(InsertBitmap, CoverageCurveShapesAlpha) {
    struct Case {
        CoverageCurve curve;
        Color in;
        Color out;
    };
    const Color tinted{10, 20, 30, 128};
    for (const Case& k : {Case{CoverageCurve::linear(), tinted, tinted}, Case{CoverageCurve::power(1.0f), tinted, tinted},
                          Case{CoverageCurve::ease_out(), tinted, Color{192, 192, 192, 192}},
                          Case{CoverageCurve::power(2.0f), tinted, Color{64, 64, 64, 64}},
                          Case{CoverageCurve::ease_out(), Color{}, Color{}},
                          Case{CoverageCurve::ease_out(), Color::WHITE, Color::WHITE}}) {
        TextureAtlas atlas({1024, 32}, FontOptions{});
        auto uv = GlyphAtlas::insert_bitmap(atlas, one_texel(k.in), k.curve, 1.0f);
        ASSERT_TRUE(uv.has_value());
        EXPECT_EQ(atlas.image().at(uv->min[0], uv->min[1]), k.out) << int(k.curve.tag) << " " << k.curve.exponent;
    }
}

// The last argument is texels per point. At 2.0 the placement (1, -6) becomes (0.5, -3) and the
// size 4 by 6 becomes 2 by 3, while min and max stay in texels.
TEST(InsertBitmap, PlacesInPointsAndRefusesEmptyOrHugeBitmaps) {
    TextureAtlas atlas({1024, 32}, FontOptions{});
    GlyphBitmap b;
    b.width = 4;
    b.height = 6;
    b.pixels.assign(24, Color::WHITE);
    b.placement = {1, -6};
    auto uv = GlyphAtlas::insert_bitmap(atlas, b, CoverageCurve::linear(), 2.0f);
    ASSERT_TRUE(uv.has_value());
    EXPECT_EQ(uv->offset, (Vector{0.5f, -3.0f}));
    EXPECT_EQ(uv->size, (Vector{2.0f, 3.0f}));
    EXPECT_EQ(uv->max[0] - uv->min[0], 4);
    EXPECT_EQ(uv->max[1] - uv->min[1], 6);

    // An atlas stops the program when asked for a width above its own, so insert_bitmap has to
    // turn such a bitmap away before it allocates.
    for (auto [w, h] : {std::pair<size_t, size_t>{0, 5}, {5, 0}, {1025, 1}, {1, 1025}}) {
        GlyphBitmap big;
        big.width = w;
        big.height = h;
        big.pixels.assign(w * h, Color::WHITE);
        EXPECT_FALSE(GlyphAtlas::insert_bitmap(atlas, big, CoverageCurve::linear(), 1.0f).has_value()) << w << "x" << h;
    }
}

TEST(InsertBitmap, AfterWrapAroundWritesOnlyWhatFits) {
    test::LogCapture log;
    TextureAtlas atlas({1024, 32}, FontOptions{});
    while (atlas.size()[1] < 1024) atlas.allocate({1024, 200});
    // Drops the changes made while growing, so the delta read below covers the tall bitmap alone.
    atlas.take_delta();
    GlyphBitmap tall;
    tall.width = 8;
    tall.height = 1000;
    tall.pixels.assign(8 * 1000, Color::WHITE);
    auto uv = GlyphAtlas::insert_bitmap(atlas, tall, CoverageCurve::linear(), 1.0f);
    ASSERT_TRUE(uv.has_value());
    EXPECT_TRUE(atlas.overflowed());
    // The write position wraps to a third of the full height, 1024 / 3 = 341. From there 683 rows
    // are left, so the last 317 of the bitmap's 1000 rows are not written.
    EXPECT_EQ(uv->min[1], 341);
    auto delta = atlas.take_delta();
    ASSERT_TRUE(delta.has_value());
    ASSERT_TRUE(delta->pos.has_value());
    EXPECT_EQ(delta->pos->at(1) + delta->image->height(), 1024u);
}

// The numbers fit a box half the font size wide and seven tenths high, with a gap of a tenth on
// each side, all rounded. For 14 that is 7 wide, 9.8 to 10 high and 1.4 to 1 for the gap, so the
// advance is 1 + 7 + 1 = 9. The placement of -10 puts the bottom edge on the baseline.
TEST(Tofu, HollowBoxOnTheBaseline) {
    auto t = draw_tofu({"", FontFamily::proportional(), 14.0f, 0.0f});
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->width, 7u);
    EXPECT_EQ(t->height, 10u);
    EXPECT_EQ(t->placement, (Vector{1.0f, -10.0f}));
    EXPECT_EQ(t->advance, 9.0f);
    EXPECT_FALSE(t->color);
    // Border of one texel: the corners and edges are white, the inside is clear.
    EXPECT_EQ(t->pixels[0], Color::WHITE);
    EXPECT_EQ(t->pixels[9 * 7 + 6], Color::WHITE);
    EXPECT_EQ(t->pixels[5 * 7 + 0], Color::WHITE);
    EXPECT_EQ(t->pixels[5 * 7 + 6], Color::WHITE);
    EXPECT_EQ(t->pixels[1 * 7 + 1], Color::TRANSPARENT);
    EXPECT_EQ(t->pixels[8 * 7 + 5], Color::TRANSPARENT);

    struct Case {
        float s;
        size_t w, h;
        float advance;
    };
    // Tiny sizes still give a box of 2 by 2, while size 100 shows the proportions without
    // rounding.
    for (Case k : {Case{2.0f, 2, 2, 2.0f}, Case{0.0f, 2, 2, 2.0f}, Case{100.0f, 50, 70, 70.0f}}) {
        auto b = draw_tofu({"", FontFamily::proportional(), k.s, 0.0f});
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->width, k.w) << k.s;
        EXPECT_EQ(b->height, k.h) << k.s;
        EXPECT_EQ(b->advance, k.advance) << k.s;
    }
    // A box for this size would be about 5 by 7 million texels, so no bitmap is made.
    EXPECT_FALSE(draw_tofu({"", FontFamily::proportional(), 1e7f, 0.0f}).has_value());
}

// Gives each test a new face store and atlas, with metrics set by hand: 16 pixels per em at one
// pixel per point, and a small vertical offset that can be recognised in the results.
class AllocateGlyph : public ::testing::Test {
protected:
    AllocateGlyph() : faces(FontOptions{}), atlas({1024, 32}, FontOptions{}) {
        hack = faces.face_by_name("Hack", test::builtin_font("Hack"), 0, {}).value();
        metrics.pixels_per_point = 1.0f;
        metrics.pixel_size = 16.0f;
        metrics.pixels_per_font_unit = 16.0f / 2048.0f;
        metrics.y_offset = 0.25f;
        // The new texture has its whole image pending. Taking it here means a later delta shows
        // that a test wrote texels.
        atlas.atlas.take_delta();
    }
    uint32_t glyph(char32_t c) { return faces.face(hack)->glyph_for_char(c).id; }

    FaceStore faces;
    GlyphAtlas atlas;
    FaceKey hack = 0;
    FontMetrics metrics;
};

TEST_F(AllocateGlyph, RasterisesPremultipliedWhiteCoverage) {
    GlyphAllocation a = atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 3.0f, false});
    EXPECT_EQ(a.x, 3);
    EXPECT_FALSE(a.color);
    ASSERT_FALSE(a.uv.is_empty());
    EXPECT_GT(a.uv.max[0] - a.uv.min[0], 4);
    EXPECT_GT(a.uv.max[1] - a.uv.min[1], 8);
    // Placement in points, moved down by the metrics' offset; the bitmap stands on the baseline.
    EXPECT_LT(a.uv.offset.y, 0.0f);
    EXPECT_EQ(a.uv.offset.y + a.uv.size.y, 0.25f);
    // Counts fully covered texels, since a glyph made of faint edges alone would pass the channel
    // check.
    int opaque = 0;
    for (uint16_t y = a.uv.min[1]; y < a.uv.max[1]; ++y) {
        for (uint16_t x = a.uv.min[0]; x < a.uv.max[0]; ++x) {
            Color c = atlas.atlas.image().at(x, y);
            ASSERT_TRUE(c.r == c.a && c.g == c.a && c.b == c.a);
            opaque += c.a == 255;
        }
    }
    EXPECT_GT(opaque, 10);
}

// 10.5 and 20.55 both fall into the Half bin, so the second request reuses the first one's texels
// and leaves no delta; just the whole pixel differs.
TEST_F(AllocateGlyph, SamePhaseIsRasterisedOnce) {
    GlyphAllocation first = atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 10.5f, false});
    ASSERT_TRUE(atlas.atlas.take_delta().has_value());
    GlyphAllocation second = atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 20.55f, false});
    EXPECT_EQ(first.x, 10);
    EXPECT_EQ(second.x, 20);
    EXPECT_EQ(second.uv, first.uv);
    EXPECT_FALSE(atlas.atlas.take_delta().has_value());
    EXPECT_EQ(atlas.outline_glyphs.size(), 1u);

    // Another phase is another bitmap; at most four per glyph and size.
    for (float x : {10.0f, 10.25f, 10.5f, 10.75f, 11.0f}) atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), x, false});
    EXPECT_EQ(atlas.outline_glyphs.size(), 4u);
}

// 10.6 snaps to 11 and 30.3 to 30. Both use phase zero, so one stored bitmap serves the two.
TEST_F(AllocateGlyph, NoSubpixelRequestsSnapToWholePixels) {
    GlyphAllocation a = atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 10.6f, true});
    EXPECT_EQ(a.x, 11);
    atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 30.3f, true});
    EXPECT_EQ(atlas.outline_glyphs.size(), 1u);

    FontOptions no_subpixel;
    no_subpixel.subpixel_positioning = false;
    faces.set_options(no_subpixel);
    EXPECT_EQ(atlas.allocate_glyph(faces, hack, metrics, {glyph(U'H'), 7.4f, false}).x, 7);
}

TEST_F(AllocateGlyph, EmptyOutlinesAndUnknownFacesGiveEmptyUv) {
    GlyphAllocation space = atlas.allocate_glyph(faces, hack, metrics, {glyph(U' '), 5.0f, false});
    EXPECT_EQ(space.x, 5);
    EXPECT_TRUE(space.uv.is_empty());
    EXPECT_EQ(atlas.outline_glyphs.size(), 1u);  // the miss is remembered
    EXPECT_FALSE(atlas.atlas.take_delta().has_value());

    // A face key the store does not know gives a default result, so x is 0 and not a value near
    // 5.7.
    GlyphAllocation unknown = atlas.allocate_glyph(faces, 12345, metrics, {glyph(U'H'), 5.7f, false});
    EXPECT_EQ(unknown.x, 0);
    EXPECT_TRUE(unknown.uv.is_empty());

    // At 4000 pixels the letter is larger than the 1024-texel atlas. The result is an empty
    // rectangle, not the stop that an oversized allocation would cause.
    FontMetrics huge = metrics;
    huge.pixel_size = 4000.0f;
    EXPECT_TRUE(atlas.allocate_glyph(faces, hack, huge, {glyph(U'H'), 0.0f, false}).uv.is_empty());
}

TEST_F(AllocateGlyph, IconGlyphsRasteriseInsideTheirBox) {
    FaceKey icons = faces.face_by_name("builtin-icons", test::builtin_font("builtin-icons"), 0, {}).value();
    // These code points lie in Unicode's private use area, so they have a meaning just within this
    // font. At 16 pixels and one pixel per point, the box is 16 points on each side.
    for (char32_t c : {0xE618, 0xE61F, 0xE624, 0xE625, 0xF8FF}) {
        uint32_t id = faces.face(icons)->glyph_for_char(c).id;
        GlyphAllocation a = atlas.allocate_glyph(faces, icons, metrics, {id, 0.0f, false});
        ASSERT_FALSE(a.uv.is_empty()) << std::hex << uint32_t(c);
        EXPECT_LE(a.uv.size.x, 16.0f);
        EXPECT_LE(a.uv.size.y, 16.0f);
    }
}

}  // namespace
}  // namespace kestrine::text
