/*
 * Turns glyph outlines into pixels in a shared texture atlas and remembers where each one went.
 * allocate_glyph splits the horizontal position into a whole pixel and a quarter-pixel bin, looks
 * the glyph up by the hash of its key, and on a miss rasterizes the outline and hands the bitmap
 * to insert_bitmap. The whole pixel is returned beside the cached rectangle, so one image serves
 * every position with the same bin. draw_tofu only builds a bitmap and leaves the atlas alone.
 */
#include "kestrine/src/text/glyph_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kestrine/src/text/font_hash.hpp"
#include "kestrine/src/text/outline_raster.hpp"

namespace kestrine::text {

namespace {
constexpr size_t kMaxGlyphSide = 1024;

// Adding 0.5 before the truncating cast rounds to the nearest step: 0.5 becomes 128.
uint8_t quantize(float a) { return static_cast<uint8_t>(std::clamp(a * 255.0f + 0.5f, 0.0f, 255.0f)); }

size_t round_size(float v) {
    float r = std::round(v);
    // Written as a negation so that NaN gives 0 along with zero and negative sizes; the cap below
    // keeps the cast in range.
    if (!(r > 0.0f)) return 0;
    if (r >= 1e9f) return 1000000000;
    return static_cast<size_t>(r);
}
}  // namespace

int32_t snapped_position(double x) { return saturating_cast<int32_t>(std::round(x)); }

std::pair<int32_t, SubpixelBin> subpixel_position(double x) {
    // Held in 64 bits so that the steps to i + 1 and i - 1 cannot overflow before out clamps them.
    int64_t i = saturating_cast<int32_t>(x);
    double d = std::isnan(x) ? 0.0 : x - static_cast<double>(i);
    auto out = [](int64_t v, SubpixelBin b) {
        v = std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        return std::pair{static_cast<int32_t>(v), b};
    };
    // The fraction goes to the nearest quarter, carrying into the next pixel from 0.875: 3.3 gives
    // pixel 3 with Quarter, and 3.9 gives pixel 4 with Zero.
    if (!std::signbit(x)) {
        if (d < 0.125f) return out(i, SubpixelBin::Zero);
        if (d < 0.375f) return out(i, SubpixelBin::Quarter);
        if (d < 0.625f) return out(i, SubpixelBin::Half);
        if (d < 0.875f) return out(i, SubpixelBin::ThreeQuarters);
        return out(i + 1, SubpixelBin::Zero);
    }
    // Below zero the fraction is negative while bins only shift to the right, so the pixel steps
    // down first: -3.3 leaves -0.3 and becomes pixel -4 with ThreeQuarters, that is -3.25.
    if (d > -0.125f) return out(i, SubpixelBin::Zero);
    if (d > -0.375f) return out(i - 1, SubpixelBin::ThreeQuarters);
    if (d > -0.625f) return out(i - 1, SubpixelBin::Half);
    if (d > -0.875f) return out(i - 1, SubpixelBin::Quarter);
    return out(i - 1, SubpixelBin::Zero);
}

// The bin and the variation coordinates belong in the key because they change the drawn outline,
// and pixels_per_point because the cached offset and size are in points.
uint64_t GlyphKey::hash() const {
    return Hasher64()
        .u64(face)
        .u32(glyph)
        .f32(pixels_per_point)
        .f32(pixels_per_font_unit)
        .u8(static_cast<uint8_t>(bin))
        .u64(coordinate_hash)
        .finish();
}

std::optional<UvRect> GlyphAtlas::insert_bitmap(TextureAtlas& atlas, const GlyphBitmap& bitmap, CoverageCurve curve,
                                                float pixels_per_point) {
    size_t w = bitmap.width, h = bitmap.height;
    // Refused bitmaps leave before allocate, so they take no atlas space. The pixel count is
    // checked next because the copy reads w * h pixels without looking.
    if (w == 0 || h == 0 || w > kMaxGlyphSide || h > kMaxGlyphSide) return std::nullopt;
    if (bitmap.pixels.size() < w * h) return std::nullopt;
    auto [pos, image] = atlas.allocate({w, h});
    auto [x, y] = pos;
    // After a wrap-around the rectangle may hang below the image: write what fits.
    size_t rows = std::min(h, image.height() > y ? image.height() - y : 0);
    // A curve works on coverage: it reads alpha alone and writes one value to all four channels.
    // Colours therefore survive only with an identity curve, which copies the pixels unchanged.
    bool identity = curve.is_identity();
    for (size_t row = 0; row < rows; ++row) {
        const Color* src = &bitmap.pixels[row * w];
        Color* dst = &image.at(x, y + row);
        if (identity) {
            std::copy(src, src + w, dst);
        } else {
            for (size_t col = 0; col < w; ++col) {
                uint8_t a = quantize(curve.apply(static_cast<float>(src[col].a) / 255.0f));
                dst[col] = {a, a, a, a};
            }
        }
    }
    UvRect uv;
    // Offset and size are in points while min and max stay in texels: a bitmap 20 pixels wide at 2
    // pixels per point has size 10 but spans 20 texels. The corners are stored in 16 bits, so
    // atlas coordinates must fit that range.
    uv.offset = bitmap.placement / pixels_per_point;
    uv.size = Vector{static_cast<float>(w), static_cast<float>(h)} / pixels_per_point;
    uv.min[0] = static_cast<uint16_t>(x);
    uv.min[1] = static_cast<uint16_t>(y);
    uv.max[0] = static_cast<uint16_t>(x + w);
    uv.max[1] = static_cast<uint16_t>(y + h);
    return uv;
}

GlyphAllocation GlyphAtlas::allocate_glyph(FaceStore& faces, FaceKey face_key, const FontMetrics& metrics,
                                           const GlyphRequest& request) {
    FontFace* face = faces.face(face_key);
    // An unknown face gives an empty allocation, and nothing is cached for it.
    if (!face) return {};
    int32_t x_px;
    SubpixelBin bin = SubpixelBin::Zero;
    if (request.no_subpixel || !face->subpixel_positioning()) {
        x_px = snapped_position(request.x);
    } else {
        std::tie(x_px, bin) = subpixel_position(request.x);
    }
    GlyphKey key{face_key, request.glyph, metrics.pixels_per_point, metrics.pixels_per_font_unit, bin,
                 metrics.coordinate_hash};
    uint64_t hash = key.hash();
    if (auto it = outline_glyphs.find(hash); it != outline_glyphs.end()) {
        return {x_px, it->second.uv, it->second.color};
    }

    Cached cached;
    // The bin's shift is drawn into the outline itself, which is why each bin needs its own image.
    GlyphOutlinePen pen(subpixel_offset(bin));
    if (face->draw_outline(request.glyph, metrics.pixel_size, metrics.coordinates, pen) && !pen.path().empty()) {
        double minx = std::numeric_limits<double>::infinity(), miny = minx;
        double maxx = -minx, maxy = -minx;
        for (const auto& e : pen.path()) {
            // Control points are included in the bounds. A Bézier curve stays within the hull of
            // its points, so the box may be loose but never cuts the shape.
            int n = e.verb == GlyphOutlinePen::Verb::QuadTo ? 2
                    : e.verb == GlyphOutlinePen::Verb::CurveTo ? 3
                    : e.verb == GlyphOutlinePen::Verb::Close ? 0
                                                             : 1;
            for (int i = 0; i < n; ++i) {
                minx = std::min(minx, e.points[2 * i]);
                maxx = std::max(maxx, e.points[2 * i]);
                miny = std::min(miny, e.points[2 * i + 1]);
                maxy = std::max(maxy, e.points[2 * i + 1]);
            }
        }
        // Rounding outwards keeps partly covered edge pixels: x from 1.3 to 7.2 gives left 1 and
        // width 8 - 1 = 7.
        double left = std::floor(minx), top = std::floor(miny);
        double w = std::clamp(std::ceil(maxx) - left, 0.0, 65535.0);
        double h = std::clamp(std::ceil(maxy) - top, 0.0, 65535.0);
        // A path without points leaves the bounds infinite, and this test stops it before the
        // casts and the allocation.
        if (std::isfinite(left) && std::isfinite(top) && w > 0 && h > 0 && w <= kMaxGlyphSide && h <= kMaxGlyphSide) {
            GlyphBitmap bitmap;
            bitmap.width = static_cast<size_t>(w);
            bitmap.height = static_cast<size_t>(h);
            bitmap.size = {static_cast<float>(w), static_cast<float>(h)};
            bitmap.placement = {static_cast<float>(left), static_cast<float>(top)};
            // Shifting by -left and -top puts the box's corner at pixel 0, 0; placement keeps the
            // shift so the glyph can be drawn in its proper place.
            std::vector<uint8_t> coverage = fill_path_coverage(pen.path(), -left, -top, bitmap.width, bitmap.height);
            bitmap.pixels.resize(coverage.size());
            for (size_t i = 0; i < coverage.size(); ++i) {
                uint8_t c = coverage[i];
                bitmap.pixels[i] = {c, c, c, c};
            }
            if (auto uv = insert_bitmap(atlas, bitmap, atlas.options().coverage_curve, metrics.pixels_per_point)) {
                cached.uv = *uv;
                cached.uv.offset.y += metrics.y_offset;
            }
        }
    }
    // Glyphs that produced no image are stored too, so a space or a failed outline is not drawn
    // again on each request.
    outline_glyphs.emplace(hash, cached);
    return {x_px, cached.uv, cached.color};
}

std::optional<GlyphBitmap> draw_tofu(const RasterRequest& request) {
    // Size 20 gives a box 10 wide and 14 high with a border of 1 and margins of 2. The minimums
    // keep tiny sizes visible: size 0 gives a solid 2 by 2 square.
    float s = request.size;
    size_t w = std::max<size_t>(round_size(0.5f * s), 2);
    size_t h = std::max<size_t>(round_size(0.7f * s), 2);
    size_t t = std::max<size_t>(round_size(s / 14.0f), 1);
    size_t m = round_size(0.1f * s);
    // The atlas takes nothing larger, so do not build it.
    if (w > kMaxGlyphSide || h > kMaxGlyphSide) return std::nullopt;
    GlyphBitmap b;
    b.width = w;
    b.height = h;
    b.size = {static_cast<float>(w), static_cast<float>(h)};
    b.pixels.assign(w * h, Color::TRANSPARENT);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            bool edge_row = y < t || y + t >= h;
            bool edge_col = x < t || x + t >= w;
            if (edge_row || edge_col) b.pixels[y * w + x] = Color::WHITE;
        }
    }
    // The box starts after the left margin and, as y grows downwards, stands on the line at y = 0.
    // With the margin on both sides, size 20 advances by 2 * 2 + 10 = 14.
    b.placement = {static_cast<float>(m), -static_cast<float>(h)};
    b.color = false;
    b.advance = static_cast<float>(2 * m + w);
    return b;
}

}  // namespace kestrine::text
