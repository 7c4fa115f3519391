/*
 * These tests cover the conversion of raw bytes to premultiplied colours and the pixel image that
 * holds them. Premultiplying is checked first on chosen values and then against an integer formula
 * over the partly transparent alphas. The image tests use a picture whose pixels store their own
 * coordinates, so a copied region shows where it was taken from. The death tests match the message
 * printed when sizes or positions do not fit.
 */
#include "kestrine/src/image.hpp"

#include <gtest/gtest.h>

namespace kestrine {
namespace {

TEST(Premultiply, FollowsTheRoundingRule) {
    struct Case {
        std::array<uint8_t, 4> straight;
        Color expected;
    };
    // With alpha 127, 100 gives 49.8 and becomes 50, while 51 gives 25.4 and becomes 25. With
    // alpha 1, a channel of 10 vanishes.
    const Case cases[] = {
        {{200, 100, 50, 0}, {0, 0, 0, 0}},
        {{200, 100, 50, 255}, {200, 100, 50, 255}},
        {{255, 255, 255, 128}, {128, 128, 128, 128}},
        {{255, 0, 10, 1}, {1, 0, 0, 1}},
        {{100, 200, 51, 127}, {50, 100, 25, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.straight));
        auto out = image::premultiply_rgba(c.straight);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], c.expected);
    }
}

TEST(Premultiply, MatchesExactRoundingForEveryInput) {
    // Alpha 0 and 255 are left to the cases above.
    for (int a = 1; a < 255; ++a) {
        for (int c = 0; c < 256; ++c) {
            Color out = image::premultiply(static_cast<uint8_t>(c), 0, 0, static_cast<uint8_t>(a));
            // Integers keep the reference free of float error: c 100 and a 127 give 25655 / 510 =
            // 50. An exact half cannot occur, as 2 * c * a is even and an odd multiple of 255 is
            // odd.
            int exact = (c * a * 2 + 255) / 510;  // c * a / 255 rounded, halves up
            ASSERT_EQ(out.r, exact) << "c " << c << " a " << a;
        }
    }
}

TEST(ByteConverters, IgnoreATrailingPartialChunk) {
    // Seven bytes hold one RGBA pixel with three bytes over, or two RGB pixels with one over.
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(image::colors_from_premultiplied(bytes), (std::vector<Color>{{1, 2, 3, 4}}));
    EXPECT_EQ(image::colors_from_rgb(bytes), (std::vector<Color>{{1, 2, 3, 255}, {4, 5, 6, 255}}));
    EXPECT_EQ(image::premultiply_rgba(std::span<const uint8_t>(bytes, 3)).size(), 0u);
}

// Red holds x and green holds y, which stays unique for sides up to 256.
PixelImage numbered(size_t w, size_t h) {
    PixelImage image = PixelImage::filled({w, h}, Color::TRANSPARENT);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) image.at(x, y) = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, 255};
    return image;
}

TEST(PixelImage, RegionCopiesTheSubRectangle) {
    PixelImage image = numbered(5, 4);
    PixelImage part = image.region({1, 2}, {3, 2});
    EXPECT_EQ(part.size, (ImageSize{3, 2}));
    EXPECT_EQ(part.source_size, (Vector{3, 2}));
    ASSERT_EQ(part.pixels.size(), 6u);
    EXPECT_EQ(part.at(0, 0), (Color{1, 2, 0, 255}));
    // Region pixel (2, 1) plus the origin (1, 2) is source pixel (3, 3).
    EXPECT_EQ(part.at(2, 1), (Color{3, 3, 0, 255}));

    // An origin at the right edge is accepted because 5 + 0 does not exceed the width 5.
    PixelImage empty = image.region({5, 0}, {0, 4});
    EXPECT_EQ(empty.size, (ImageSize{0, 4}));
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(PixelImage, ConstructorsFromBytes) {
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    PixelImage image = PixelImage::from_rgb({2, 1}, rgb);
    EXPECT_EQ(image.source_size, (Vector{2, 1}));
    EXPECT_EQ(image.at(1, 0), (Color{4, 5, 6, 255}));

    const uint8_t rgba[] = {255, 255, 255, 128};
    EXPECT_EQ(PixelImage::from_rgba_unmultiplied({1, 1}, rgba).at(0, 0), (Color{128, 128, 128, 128}));
}

TEST(PixelImageDeathTest, MisuseStopsWithTheMessage) {
    PixelImage image = numbered(4, 3);
    // The expected text is a regular expression, so plus signs, parentheses and brackets need
    // escaping.
    EXPECT_DEATH(image.region({2, 0}, {3, 1}), "x \\+ w should be <= self.width\\(\\), but x: 2, w: 3, width: 4");
    EXPECT_DEATH(image.region({0, 1}, {1, 3}), "y \\+ h should be <= self.height\\(\\), but y: 1, h: 3, height: 3");
    EXPECT_DEATH(image.at(4, 0), "x: 4, y: 0, w: 4, h: 3");
    // Four pixels need 12 bytes as RGB or 16 as RGBA, so 11 suits neither.
    const uint8_t eleven[11] = {};
    EXPECT_DEATH(PixelImage::from_rgb({2, 2}, eleven), "size: \\[2, 2\\], rgb.len\\(\\): 11");
    EXPECT_DEATH(PixelImage::from_rgba_unmultiplied({2, 2}, eleven), "size: \\[2, 2\\], rgba.len\\(\\): 11");
}

}  // namespace
}  // namespace kestrine
