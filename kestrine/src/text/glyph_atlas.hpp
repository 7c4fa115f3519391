#pragma once
// Glyph bitmaps in the font atlas: copying through the coverage curve, outline
// glyphs rasterised at four sub-pixel phases and cached, and the tofu box.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "kestrine/src/text/font_face.hpp"
#include "kestrine/src/text/font_records.hpp"
#include "kestrine/src/texture_atlas.hpp"

namespace kestrine::text {

// Horizontal phase of a glyph outline: shifted right by bin / 4 pixel.
enum class SubpixelBin : uint8_t { Zero = 0, Quarter = 1, Half = 2, ThreeQuarters = 3 };

inline double subpixel_offset(SubpixelBin bin) { return static_cast<double>(bin) * 0.25; }

// The whole pixel and the phase for an x position in pixels (sub-pixel positioning on).
std::pair<int32_t, SubpixelBin> subpixel_position(double x);
// The whole pixel for x when glyphs snap to pixels: rounded, saturating, NaN gives 0.
int32_t snapped_position(double x);

struct GlyphKey {
    FaceKey face = 0;
    uint32_t glyph = 0;
    float pixels_per_point = 1.0f;
    float pixels_per_font_unit = 0.0f;
    SubpixelBin bin = SubpixelBin::Zero;
    uint64_t coordinate_hash = 0;

    uint64_t hash() const;
};

// What the layout asks to place: a glyph at x (pixels), optionally without sub-pixel phases.
struct GlyphRequest {
    uint32_t glyph = 0;
    double x = 0.0;  // physical pixels; far along a line a float loses the subpixel phase
    bool no_subpixel = false;
};

struct GlyphAllocation {
    int32_t x = 0;  // the whole pixel at which the bitmap goes
    UvRect uv;
    bool color = false;
};

struct IdentityHash {
    size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
};

// The font system's glyph store, built and dropped as a whole.
struct GlyphAtlas {
    struct Cached {
        UvRect uv;
        bool color = false;
    };

    GlyphAtlas(std::array<size_t, 2> size, const FontOptions& options) : atlas(size, options) {}

    TextureAtlas atlas;
    std::unordered_map<uint64_t, Cached, IdentityHash> outline_glyphs;
    std::unordered_map<uint64_t, std::optional<RasterizedGlyph>, IdentityHash> rasterizer_glyphs;

    // Copies a bitmap into the atlas; none for an empty one or one over 1024 texels a side.
    static std::optional<UvRect> insert_bitmap(TextureAtlas& atlas, const GlyphBitmap& bitmap, CoverageCurve curve,
                                               float pixels_per_point);

    // Places a font glyph, rasterising its outline on the first request for its key.
    GlyphAllocation allocate_glyph(FaceStore& faces, FaceKey face, const FontMetrics& metrics,
                                   const GlyphRequest& request);
};

// The hollow box drawn for text that no font covers, standing on the baseline.
std::optional<GlyphBitmap> draw_tofu(const RasterRequest& request);

class TofuRasterizer final : public GlyphRasterizer {
public:
    std::optional<GlyphBitmap> rasterize(const RasterRequest& request) override { return draw_tofu(request); }
};

}  // namespace kestrine::text
