#pragma once
// The font system: installed fonts and providers, loaded faces, family font
// lists, the glyph atlas and the per-view caches of laid-out text.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrine/src/text/family.hpp"
#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/font_face.hpp"
#include "kestrine/src/text/font_records.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/glyph_atlas.hpp"

namespace kestrine::text {

enum class MissingGlyphPolicy : uint8_t { Tofu = 0, Fail = 1 };

struct GlyphRasterizerEntry {
    std::shared_ptr<const std::string> name;
    std::shared_ptr<GlyphRasterizer> rasterizer;
    uint8_t fallback = 0;  // 0: asked before the fonts; 1: only for text no font covers
};

struct GlyphInfo {
    FaceKey face = 0;
    std::optional<uint32_t> glyph;
    float advance = 0.0f;  // font units

    friend bool operator==(const GlyphInfo&, const GlyphInfo&) = default;
};

using VariationSettings = std::span<const std::pair<uint32_t, float>>;

// Galley caches are kept per scale: the view key of a pass is its pixels_per_point's bits.
inline uint64_t view_key_for_scale(float pixels_per_point) { return std::bit_cast<uint32_t>(pixels_per_point); }

class FontSystem {
public:
    FontSystem(const FontOptions& options, FontDefinitions definitions);

    // The providers become the definitions followed by these; family lists are rebuilt on next use.
    void set_font_providers(std::vector<std::shared_ptr<FontProvider>> providers);
    void set_glyph_rasterizers(std::vector<GlyphRasterizerEntry> entries);
    void set_missing_glyph_policy(MissingGlyphPolicy policy);
    MissingGlyphPolicy missing_glyph_policy() const { return policy_; }

    // Start of a pass: applies changed options, rebuilds an overflowed or changed atlas,
    // and trims the view's galley cache.
    void begin_pass(const FontOptions& options, uint64_t view_key);
    void begin_pass(const FontOptions& options, float pixels_per_point) {
        begin_pass(options, view_key_for_scale(pixels_per_point));
    }

    size_t family_index(const FontFamily& family);
    FontMetrics font_metrics(size_t family, VariationSettings settings, float pixels_per_point, float size);
    FaceKey font_key_for_char(size_t family, char32_t c);
    GlyphInfo glyph_info(size_t family, char32_t c, const FontMetrics& metrics);
    std::optional<RasterizedGlyph> rasterizer_glyph(uint8_t fallback, size_t family, std::string_view text,
                                                    float pixels_per_point, float size);
    // The glyph for text that no font covers: a fallback rasterizer's, else the
    // tofu (shared by all missing text of a family at one size and scale).
    std::optional<RasterizedGlyph> fallback_glyph(size_t family, std::string_view text, float pixels_per_point,
                                                  float size);
    std::optional<RasterizedGlyph> glyph_for_char(size_t family, std::string_view text, float pixels_per_point,
                                                  float size) {
        return fallback_glyph(family, text, pixels_per_point, size);
    }
    // Under the Fail policy, stops the program for text that no font covers.
    void missing_glyph_message(size_t family, std::string_view text) const;
    GlyphAllocation allocate_glyph(FaceKey face, const FontMetrics& metrics, const GlyphRequest& request) {
        return atlas_->allocate_glyph(faces_, face, metrics, request);
    }
    static std::optional<GlyphBitmap> draw_tofu(const RasterRequest& request) { return text::draw_tofu(request); }
    // Width of a character in points for the toolkit (no request variations, no face scale).
    float glyph_advance(const FontSelection& selection, char32_t c);

    GalleyCache& view_cache(uint64_t view_key) { return views_[view_key]; }
    GalleyCache& scale_view(float pixels_per_point) { return view_cache(view_key_for_scale(pixels_per_point)); }
    const std::map<uint64_t, GalleyCache>& views() const { return views_; }

    FontResult<FaceKey> face_by_name(const std::string& name, const FontData& bytes, uint32_t index,
                                     const FontAdjust& adjust) {
        return faces_.face_by_name(name, bytes, index, adjust);
    }

    FaceStore& faces() { return faces_; }
    const FaceStore& faces() const { return faces_; }
    GlyphAtlas& glyph_atlas() { return *atlas_; }
    TextureAtlas& texture_atlas() { return atlas_->atlas; }
    const FontDefinitions& definitions() const { return *definitions_; }
    const FamilyFonts& family(size_t index) const;
    size_t family_count() const { return families_.size(); }

    // Working buffers of the text layout; the font system only keeps them.
    std::shared_ptr<void> layout_scratch;

private:
    void rebuild_atlas(const FontOptions& options);
    FamilyFonts& family_mut(size_t index);
    std::vector<int16_t> face_coordinates(const FontFace& face, VariationSettings settings) const;
    uint64_t rasterizer_key(uint8_t fallback, std::string_view text, const FontFamily& family, float size,
                            float pixels_per_point) const;
    std::optional<RasterizedGlyph> place(const std::optional<GlyphBitmap>& bitmap, float pixels_per_point);

    std::shared_ptr<FontDefinitions> definitions_;
    std::unique_ptr<GlyphAtlas> atlas_;
    FaceStore faces_;
    std::vector<FamilyFonts> families_;
    std::map<FontFamily, size_t> family_index_;
    std::vector<std::shared_ptr<FontProvider>> providers_;
    std::vector<GlyphRasterizerEntry> rasterizers_;
    GlyphRasterizerEntry tofu_;
    MissingGlyphPolicy policy_ = MissingGlyphPolicy::Tofu;
    std::map<uint64_t, GalleyCache> views_;
};

}  // namespace kestrine::text
