/*
 * Checks how the shared texture is filled, grown and handed on. A new atlas already holds a white
 * texel and a row of discs; later rectangles are packed from left to right in rows, with one free
 * texel between them. The height doubles on demand up to 1024, after which writing wraps to a
 * third of the height and old texels are overwritten. take_delta() returns what changed since the
 * last call and clears it, so the order of calls decides what a test sees.
 */
#include "kestrine/src/texture_atlas.hpp"

#include <gtest/gtest.h>

#include "tests/kestrine/support/font_support.hpp"

namespace kestrine {
namespace {

using Pos = std::array<size_t, 2>;

TextureAtlas fresh(size_t width = 1024) { return TextureAtlas({width, 32}, text::FontOptions{}); }

// Each radius is the one before times the square root of 2, from 0.5 to 8. The side is 2 * ceil(r
// + 0.5) + 1, which leaves room for the soft edge: r = 4 gives 2 * 5 + 1 = 11.
TEST(TextureAtlas, StartsWithWhiteTexelAndNineDiscs) {
    TextureAtlas atlas = fresh();
    EXPECT_EQ(atlas.image().at(0, 0), Color::WHITE);
    const auto& discs = atlas.discs();
    ASSERT_EQ(discs.size(), 9u);
    const float radii[] = {0.5f, 0.70710677f, 1.0f, 1.4142135f, 2.0f, 2.828427f, 4.0f, 5.656854f, 8.0f};
    const size_t sides[] = {3, 5, 5, 5, 7, 9, 11, 15, 19};
    // Column 0 is the white texel and column 1 the gap after it.
    size_t x = 2;
    for (size_t i = 0; i < discs.size(); ++i) {
        EXPECT_FLOAT_EQ(discs[i].r, radii[i]);
        EXPECT_EQ(discs[i].max_x - discs[i].min_x, sides[i]);
        EXPECT_EQ(discs[i].max_y - discs[i].min_y, sides[i]);
        EXPECT_EQ(discs[i].min_x, x);  // one texel apart, all on the first row
        EXPECT_EQ(discs[i].min_y, 0u);
        x += sides[i] + 1;
    }
}

// Coverage falls from one to zero over one texel around the radius, as r + 0.5 - d. With r = 4 it
// is 0.5 at distance 4 and has reached zero at distance 5.
TEST(TextureAtlas, DiscTexelsArePremultipliedWhiteWithALinearEdge) {
    TextureAtlas atlas = fresh();
    const auto& d = atlas.discs()[6];  // r = 4, e = 5
    size_t cx = d.min_x + 5, cy = d.min_y + 5;
    EXPECT_EQ(atlas.image().at(cx, cy), Color::WHITE);
    EXPECT_EQ(atlas.image().at(cx + 4, cy).a, 128);  // d = r: coverage one half
    EXPECT_EQ(atlas.image().at(cx + 5, cy).a, 0);
    for (size_t y = d.min_y; y < d.max_y; ++y) {
        for (size_t x = d.min_x; x < d.max_x; ++x) {
            Color c = atlas.image().at(x, y);
            EXPECT_TRUE(c.r == c.a && c.g == c.a && c.b == c.a);
        }
    }
}

TEST(TextureAtlas, DiscsFollowTheCoverageCurve) {
    text::FontOptions options;
    options.coverage_curve = text::CoverageCurve::ease_out();
    TextureAtlas atlas({1024, 32}, options);
    // Column 9 is four texels right of the centre at 5, so the distance equals the radius. The
    // curve is applied to the exact coverage of 0.5, which gives 0.75 * 255 = 191.
    const auto& d = atlas.discs()[6];
    EXPECT_EQ(atlas.image().at(d.min_x + 9, d.min_y + 5).a, 191);  // 0.5 -> 0.75
}

// Both limits end the process: an atlas less than 1024 wide cannot be made, and a rectangle wider
// than the atlas cannot be allocated.
TEST(TextureAtlasDeathTest, TooNarrowOrTooWideStops) {
    EXPECT_DEATH(fresh(1023), "Tiny texture atlas");
    EXPECT_DEATH(
        {
            TextureAtlas atlas = fresh();
            atlas.allocate({1025, 1});
        },
        "Tried to allocate a 1025 wide glyph in a 1024 wide texture atlas");
}

// The disc row is 19 high, so the next row starts at 20. The full-width block ends at 23 and the
// row after it starts at 24, where each block of 10 takes 11 columns.
TEST(TextureAtlas, PacksRowsWithOneTexelGaps) {
    TextureAtlas atlas = fresh();
    Pos full = atlas.allocate({1024, 3}).pos;  // closes the disc row
    EXPECT_EQ(full, (Pos{0, 20}));
    EXPECT_EQ(atlas.allocate({10, 10}).pos, (Pos{0, 24}));
    EXPECT_EQ(atlas.allocate({10, 10}).pos, (Pos{11, 24}));
    EXPECT_EQ(atlas.allocate({10, 10}).pos, (Pos{22, 24}));
}

TEST(TextureAtlas, GrowsByDoublingAndSendsTheWholeImage) {
    TextureAtlas atlas = fresh();
    ASSERT_TRUE(atlas.take_delta().has_value());
    auto a = atlas.allocate({10, 40});
    // The block still fits beside the discs, so it joins their row at y = 0, and its 40 rows force
    // the height from 32 to 64.
    EXPECT_EQ(a.pos[1], 0u);
    EXPECT_EQ(atlas.size(), (Pos{1024, 64}));
    auto delta = atlas.take_delta();
    ASSERT_TRUE(delta.has_value());
    // A delta without a position replaces the whole texture, which is needed here because its size
    // has changed.
    EXPECT_FALSE(delta->pos.has_value());
    EXPECT_EQ(delta->image->size, (Pos{1024, 64}));
    EXPECT_EQ(delta->image->at(0, 0), Color::WHITE);
}

TEST(TextureAtlas, DeltaIsWholeThenNothingThenTheChangedRegion) {
    TextureAtlas atlas = fresh();
    auto first = atlas.take_delta();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->pos.has_value());
    EXPECT_EQ(first->image->size, (Pos{1024, 32}));
    EXPECT_EQ(first->options.magnification, TextureFilter::Linear);
    EXPECT_EQ(first->options.minification, TextureFilter::Linear);
    EXPECT_EQ(first->options.wrap_mode, TextureWrapMode::ClampToEdge);
    EXPECT_EQ(first->options.mipmap_mode, MipmapMode::None);
    EXPECT_FALSE(atlas.take_delta().has_value());

    auto [pos, image] = atlas.allocate({4, 3});
    // The write goes straight into the atlas image at atlas coordinates. In the delta the same
    // texel is found at (1, 2), counted from the corner of the region.
    image.at(pos[0] + 1, pos[1] + 2) = Color{7, 7, 7, 7};
    auto partial = atlas.take_delta();
    ASSERT_TRUE(partial.has_value());
    ASSERT_TRUE(partial->pos.has_value());
    EXPECT_EQ(*partial->pos, pos);
    EXPECT_EQ(partial->image->size, (Pos{4, 3}));
    EXPECT_EQ(partial->image->at(1, 2), (Color{7, 7, 7, 7}));
    EXPECT_FALSE(atlas.take_delta().has_value());
}

TEST(TextureAtlas, OverflowWrapsToOneThirdAndWarnsEachTime) {
    test::LogCapture log;
    TextureAtlas atlas = fresh();
    // Each row takes 101 texels from y = 20 on. Nine rows fit, the last at 828; the tenth would
    // end at 1029, so it wraps to 1024 / 3 = 341.
    Pos last{};
    while (!atlas.overflowed()) last = atlas.allocate({1024, 100}).pos;
    EXPECT_EQ(last, (Pos{0, 341}));
    EXPECT_EQ(atlas.size(), (Pos{1024, 1024}));
    EXPECT_EQ(log.count("kestrine texture atlas overflowed!"), 1u);
    EXPECT_TRUE(log.has(log::Level::Warn, "kestrine::texture_atlas", "kestrine texture atlas overflowed!"));

    // Rows go on below the wrap point until they pass the bottom again.
    EXPECT_EQ(atlas.allocate({1024, 100}).pos, (Pos{0, 442}));
    while (log.count("kestrine texture atlas overflowed!") < 2) last = atlas.allocate({1024, 100}).pos;
    // After 442 the rows go on to 846; the next would end at 1047, so writing wraps to the same
    // place again and the height stays at 1024.
    EXPECT_EQ(last, (Pos{0, 341}));
    EXPECT_EQ(atlas.size(), (Pos{1024, 1024}));
}

// The ratio is taken against the largest height, 1024, and not the current 32. The disc row counts
// 19; a block of 100 starting at 20 ends at 120.
TEST(TextureAtlas, FillRatioMeasuresToTheBottomOfTheRow) {
    TextureAtlas atlas = fresh();
    EXPECT_FLOAT_EQ(atlas.fill_ratio(), 19.0f / 1024.0f);
    atlas.allocate({1024, 100});
    EXPECT_FLOAT_EQ(atlas.fill_ratio(), 120.0f / 1024.0f);
}

// The rectangles are divided by the size passed in, so it has to be that of the texture drawn
// with. Radius and width stay in texels.
TEST(TextureAtlas, DiscUvsAreNormalisedTexelRectangles) {
    TextureAtlas atlas = fresh();
    auto uvs = TextureAtlas::disc_uvs(atlas.discs(), {1024, 64});
    ASSERT_EQ(uvs.size(), 9u);
    EXPECT_FLOAT_EQ(uvs[0].uv.min.x, 2.0f / 1024.0f);
    EXPECT_FLOAT_EQ(uvs[0].uv.max.x, 5.0f / 1024.0f);
    EXPECT_FLOAT_EQ(uvs[0].uv.max.y, 3.0f / 64.0f);
    EXPECT_FLOAT_EQ(uvs[0].r, 0.5f);
    EXPECT_FLOAT_EQ(uvs[0].w, 3.0f);
    EXPECT_FLOAT_EQ(uvs[8].w, 19.0f);
}

}  // namespace
}  // namespace kestrine
