#pragma once
// The plain records the font modules share: family keys, options, metrics,
// rasterizer requests and answers, glyph bitmaps and atlas placements.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"

namespace kestrine::text {

// Proportional, Monospace, or a family chosen by name.
class FontFamily {
public:
    enum class Tag : uint8_t { Proportional = 0, Monospace = 1, Name = 2 };

    static FontFamily proportional() { return FontFamily(Tag::Proportional, nullptr); }
    static FontFamily monospace() { return FontFamily(Tag::Monospace, nullptr); }
    static FontFamily name(std::string text) {
        return FontFamily(Tag::Name, std::make_shared<const std::string>(std::move(text)));
    }

    Tag tag() const { return tag_; }
    // Empty for the two built-in kinds.
    std::string_view text() const { return name_ ? std::string_view(*name_) : std::string_view(); }

    // "Proportional", "Monospace" or Name("text").
    std::string debug() const;

    friend bool operator==(const FontFamily& a, const FontFamily& b) {
        return a.tag_ == b.tag_ && a.text() == b.text();
    }
    // Tag first; names byte-wise, a prefix first.
    friend bool operator<(const FontFamily& a, const FontFamily& b) {
        if (a.tag_ != b.tag_) return a.tag_ < b.tag_;
        return a.text() < b.text();
    }

private:
    FontFamily(Tag tag, std::shared_ptr<const std::string> name) : tag_(tag), name_(std::move(name)) {}

    Tag tag_;
    std::shared_ptr<const std::string> name_;
};

// A font choice: size in points and family.
struct FontSelection {
    float size = 14.0f;
    FontFamily family = FontFamily::proportional();

    friend bool operator==(const FontSelection&, const FontSelection&) = default;
};

// How a coverage value c in 0..1 becomes alpha.
struct CoverageCurve {
    enum class Tag : uint32_t { Linear = 0, Power = 1, EaseOut = 2 };

    Tag tag = Tag::Linear;
    float exponent = 1.0f;  // read only by the power curve

    static constexpr CoverageCurve linear() { return {Tag::Linear, 1.0f}; }
    static constexpr CoverageCurve power(float p) { return {Tag::Power, p}; }
    static constexpr CoverageCurve ease_out() { return {Tag::EaseOut, 1.0f}; }

    // True when texels pass through unchanged (linear, or a power of exactly 1).
    bool is_identity() const { return tag == Tag::Linear || (tag == Tag::Power && exponent == 1.0f); }
    // Alpha for coverage c in 0..1, not yet quantised.
    float apply(float c) const;

    friend bool operator==(const CoverageCurve& a, const CoverageCurve& b) {
        return a.tag == b.tag && (a.tag != Tag::Power || a.exponent == b.exponent);
    }
};

// What the GUI toolkit hands the font system at creation and every pass.
struct FontOptions {
    CoverageCurve coverage_curve;
    uint64_t max_texture_side = 2048;
    bool hinting = true;
    bool subpixel_positioning = true;

    friend bool operator==(const FontOptions&, const FontOptions&) = default;
};

// A face's metrics at one size (the answer of FontSystem::font_metrics).
struct FontMetrics {
    std::vector<int16_t> coordinates;  // normalised variation coordinates, 2.14 fixed point
    uint64_t coordinate_hash = 0;      // 0 when there are no coordinates
    float pixels_per_point = 1.0f;
    float pixels_per_font_unit = 0.0f;
    float pixel_size = 0.0f;
    float y_offset = 0.0f;  // points
    float ascent = 0.0f;    // points
    float row_height = 0.0f;  // points
};

// What a rasterizer is asked to draw.
struct RasterRequest {
    std::string text;  // the grapheme, or empty for the tofu
    FontFamily family = FontFamily::proportional();
    float size = 0.0f;  // pixels: font size times pixels_per_point
    float extra = 0.0f;  // always 0.0 here
};

// A rasterised glyph image, premultiplied, with its placement on the baseline.
struct GlyphBitmap {
    std::vector<Color> pixels;  // row-major, width * height entries
    size_t width = 0;
    size_t height = 0;
    Vector size;       // width and height as floats
    Vector placement;  // top-left corner relative to the pen on the baseline, pixels, y down
    bool color = false;  // carries its own colours (the coverage curve is not applied)
    float advance = 0.0f;  // pixels
};

// A custom glyph source (colour emoji and the like); also the built-in tofu.
class GlyphRasterizer {
public:
    virtual ~GlyphRasterizer() = default;
    virtual std::optional<GlyphBitmap> rasterize(const RasterRequest& request) = 0;
};

// Where a glyph sits in the atlas. All zero means the glyph has no bitmap.
struct UvRect {
    Vector offset;  // points: placement / pixels per point
    Vector size;    // points
    uint16_t min[2] = {0, 0};  // texel rectangle, max exclusive
    uint16_t max[2] = {0, 0};

    bool is_empty() const {
        return offset == Vector{} && size == Vector{} && min[0] == 0 && min[1] == 0 && max[0] == 0 &&
               max[1] == 0;
    }
    friend bool operator==(const UvRect& a, const UvRect& b) {
        return a.offset == b.offset && a.size == b.size && a.min[0] == b.min[0] && a.min[1] == b.min[1] &&
               a.max[0] == b.max[0] && a.max[1] == b.max[1];
    }
};
using GlyphUv = UvRect;

// A rasterizer's glyph after it has been placed in the atlas.
struct RasterizedGlyph {
    float advance = 0.0f;  // pixels, as the rasterizer gave it
    UvRect uv;
    bool color = false;

    friend bool operator==(const RasterizedGlyph&, const RasterizedGlyph&) = default;
};

}  // namespace kestrine::text
