/*
 * Resolves characters to faces, glyphs and metrics, and keeps rasterizer images in an atlas.
 * family_index turns a family into an index, which the metric and glyph calls then take. The
 * answers of rasterizers are remembered beside the atlas, so replacing the atlas forgets them too.
 * begin_pass opens a pass: it applies changed options or replaces a full atlas before it readies
 * the view's cache.
 */
#include "kestrine/src/text/fonts.hpp"

#include <algorithm>
#include <cmath>

#include "kestrine/src/log.hpp"
#include "kestrine/src/text/face_metrics.hpp"
#include "kestrine/src/text/font_hash.hpp"

namespace kestrine::text {

namespace {
constexpr size_t kLargestAtlasSide = 16384;

// The cap is applied in 64 bits before narrowing: a side of 2048 gives {2048, 32}, one of 40000
// gives {16384, 32}.
std::array<size_t, 2> atlas_size(const FontOptions& options) {
    return {static_cast<size_t>(std::min<uint64_t>(options.max_texture_side, kLargestAtlasSide)), 32};
}

// Rounds to 1/32 point, halves away from zero.
float r32(float x) { return std::round(32.0f * x) / 32.0f; }
}  // namespace

FontSystem::FontSystem(const FontOptions& options, FontDefinitions definitions)
    : definitions_(std::make_shared<FontDefinitions>(std::move(definitions))),
      atlas_(std::make_unique<GlyphAtlas>(atlas_size(options), options)),
      faces_(options),
      tofu_{std::make_shared<const std::string>("kestrine::synthetic_tofu"), std::make_shared<TofuRasterizer>(), 1} {
    // An empty list still installs the font definitions as the first provider.
    set_font_providers({});
}

// Built families hold choices made from the old providers, so they are dropped and rebuilt on
// demand. Indices handed out earlier are invalid afterwards. Loaded faces stay in the store, so a
// name it already knows keeps its face.
void FontSystem::set_font_providers(std::vector<std::shared_ptr<FontProvider>> providers) {
    providers_.clear();
    providers_.push_back(definitions_);
    for (auto& p : providers) providers_.push_back(std::move(p));
    families_.clear();
    family_index_.clear();
}

void FontSystem::set_glyph_rasterizers(std::vector<GlyphRasterizerEntry> entries) {
    rasterizers_ = std::move(entries);
    // Remembered answers, including empty ones, came from the old rasterizers.
    atlas_->rasterizer_glyphs.clear();
    views_.clear();
}

void FontSystem::set_missing_glyph_policy(MissingGlyphPolicy policy) {
    if (policy == policy_) return;
    policy_ = policy;
    views_.clear();
}

void FontSystem::rebuild_atlas(const FontOptions& options) {
    atlas_ = std::make_unique<GlyphAtlas>(atlas_size(options), options);
    views_.clear();
}

void FontSystem::begin_pass(const FontOptions& options, uint64_t view_key) {
    // The atlas holds the options last applied, so they are what a change is measured against.
    // Faces get the new options before the atlas is rebuilt, which also clears every view.
    if (!(options == atlas_->atlas.options())) {
        faces_.set_options(options);
        rebuild_atlas(options);
    } else if (atlas_->atlas.overflowed()) {
        // Only a full atlas starts again: one that is merely well used keeps its
        // glyphs, or a frame needing most of it would rebuild it every pass.
        rebuild_atlas(options);
    }
    // A new view key gets an empty cache here. Eviction runs while the count from the last pass is
    // still in place; zeroing it first would lose that.
    GalleyCache& cache = views_[view_key];
    cache.evict_stale();
    cache.used = 0;
}

// The index is the family's position in families_, so the first family asked for gets 0 and the
// next new one 1. A repeated request returns the same index without building again.
size_t FontSystem::family_index(const FontFamily& family) {
    if (auto it = family_index_.find(family); it != family_index_.end()) return it->second;
    families_.push_back(FamilyFonts::build(family, faces_, providers_));
    size_t index = families_.size() - 1;
    family_index_.emplace(family, index);
    return index;
}

const FamilyFonts& FontSystem::family(size_t index) const {
    // An index kept across set_font_providers can end up here, because that call empties the list.
    if (index >= families_.size()) {
        programmer_error("font family index " + std::to_string(index) + " is out of range (" +
                         std::to_string(families_.size()) + " families)");
    }
    return families_[index];
}

// Casting const away is sound because this method is not const, so the family belongs to a
// modifiable object.
FamilyFonts& FontSystem::family_mut(size_t index) { return const_cast<FamilyFonts&>(family(index)); }

std::vector<int16_t> FontSystem::face_coordinates(const FontFace& face, VariationSettings settings) const {
    const auto& own = face.adjust().variations;
    if (own.empty() && settings.empty()) return {};
    std::vector<std::pair<uint32_t, float>> all(own.begin(), own.end());
    // The caller's settings go last because later values override earlier ones for the same axis.
    all.insert(all.end(), settings.begin(), settings.end());
    return face.normalize_variations(all);
}

// Fills the size-dependent fields; the coordinates, their hash and pixels_per_point are left to
// the caller. With size 16, scale 1 and 1000 units per em, an ascent of 905 is 14.48 points and
// rounds to 14.46875, and a descent of -212 is -3.392 and rounds to -3.40625. With no line gap the
// row is 17.875.
void scale_face_metrics(FontMetrics& m, const FontFace& face, float pixels_per_point, float size) {
    const FontAdjust& adjust = face.adjust();
    const float s = size * adjust.scale;
    const float upem = static_cast<float>(face.units_per_em());
    m.y_offset = r32(adjust.y_offset_factor * s + adjust.y_offset);
    m.pixel_size = pixels_per_point * s;
    m.pixels_per_font_unit = m.pixel_size / upem;
    const float k = s / upem;
    const float ascent = r32(face.ascent() * k);
    const float descent = r32(face.descent() * k);
    const float line_gap = r32(face.line_gap() * k);
    m.ascent = ascent;
    // Descent is negative, so subtracting it adds the depth below the baseline. Summing the
    // rounded parts keeps the row on the 1/32 point grid.
    m.row_height = ascent - descent + line_gap;
}

FontMetrics FontSystem::font_metrics(size_t family_idx, VariationSettings settings, float pixels_per_point,
                                     float size) {
    const FamilyFonts& fam = family(family_idx);
    FontMetrics m;
    m.pixels_per_point = pixels_per_point;
    const FontFace* face = fam.fonts.empty() ? nullptr : faces_.face(fam.fonts.front());
    // Without a face the metrics come from the size alone: 10 points give an ascent of 8 and a row
    // of 12. The coordinates stay empty and pixels_per_font_unit stays 0.
    if (!face) {
        m.ascent = r32(0.8f * size);
        float row = r32(1.2f * size);
        m.row_height = std::isnan(row) ? m.ascent : std::max(row, m.ascent);
        m.pixel_size = pixels_per_point * size;
        return m;
    }
    m.coordinates = face_coordinates(*face, settings);
    m.coordinate_hash = coordinate_hash(m.coordinates);
    scale_face_metrics(m, *face, pixels_per_point, size);
    return m;
}

FaceKey FontSystem::font_key_for_char(size_t family_idx, char32_t c) {
    FamilyFonts& fam = family_mut(family_idx);
    // A hit skips encoding the character and searching the family and providers.
    if (auto it = fam.char_cache.find(c); it != fam.char_cache.end()) return it->second;
    return fam.font_for_char(faces_, providers_, utf8_char(c), c);
}

GlyphInfo FontSystem::glyph_info(size_t family_idx, char32_t c, const FontMetrics& metrics) {
    FaceKey key = font_key_for_char(family_idx, c);
    FontFace* face = faces_.face(key);
    if (!face) return {key, std::nullopt, 0.0f};
    GlyphLookup g = face->glyph_for_char(c);
    switch (g.kind) {
        case GlyphLookup::Kind::Glyph:
            return {key, g.id, face->advance_units(c, metrics.coordinates, metrics.coordinate_hash)};
        case GlyphLookup::Kind::Invisible:
            return {key, std::nullopt, 0.0f};
        case GlyphLookup::Kind::None:
            break;
    }
    // The face has no glyph for the character, so glyph 0, the font's missing-glyph shape, stands
    // in with its own advance, or 0 if it has none. An invisible character instead gets no glyph
    // and no width.
    return {key, 0u, face->glyph_advance_units(0, metrics.coordinates).value_or(0.0f)};
}

uint64_t FontSystem::rasterizer_key(uint8_t fallback, std::string_view text, const FontFamily& family, float size,
                                    float pixels_per_point) const {
    // Size and scale are hashed separately, not as their product: 10 points at scale 2 and 20
    // points at scale 1 both ask for 20 pixels, but their placements in points differ.
    return Hasher64()
        .u8(fallback)
        .bytes(text)
        .u8(static_cast<uint8_t>(family.tag()))
        .bytes(family.text())
        .f32(size)
        .f32(pixels_per_point)
        .finish();
}

std::optional<RasterizedGlyph> FontSystem::place(const std::optional<GlyphBitmap>& bitmap, float pixels_per_point) {
    if (!bitmap) return std::nullopt;
    // Coloured bitmaps take the linear curve so that their own colours are left unchanged.
    CoverageCurve curve = bitmap->color ? CoverageCurve::linear() : atlas_->atlas.options().coverage_curve;
    auto uv = GlyphAtlas::insert_bitmap(atlas_->atlas, *bitmap, curve, pixels_per_point);
    if (!uv) return std::nullopt;
    return RasterizedGlyph{bitmap->advance, *uv, bitmap->color};
}

std::optional<RasterizedGlyph> FontSystem::rasterizer_glyph(uint8_t fallback, size_t family_idx, std::string_view text,
                                                            float pixels_per_point, float size) {
    bool any = std::any_of(rasterizers_.begin(), rasterizers_.end(),
                           [&](const GlyphRasterizerEntry& e) { return e.fallback == fallback; });
    // With no entry in this fallback group, nothing is looked up or stored.
    if (!any) return std::nullopt;
    const FontFamily fam = family(family_idx).family;
    uint64_t key = rasterizer_key(fallback, text, fam, size, pixels_per_point);
    if (auto it = atlas_->rasterizer_glyphs.find(key); it != atlas_->rasterizer_glyphs.end()) return it->second;
    RasterRequest request{std::string(text), fam, size * pixels_per_point, 0.0f};
    std::optional<RasterizedGlyph> answer;
    for (const auto& entry : rasterizers_) {
        if (entry.fallback != fallback || !entry.rasterizer) continue;
        if (auto bitmap = entry.rasterizer->rasterize(request)) {
            answer = place(bitmap, pixels_per_point);
            // The first rasterizer to return a bitmap decides the answer, even if the atlas could
            // not place it.
            break;
        }
    }
    // An empty answer is stored as well, so the rasterizers are not asked again for this key until
    // the atlas or the rasterizer list is replaced.
    atlas_->rasterizer_glyphs[key] = answer;
    return answer;
}

// Tries the rasterizers marked as fallbacks, then reports the missing glyph if the policy asks for
// it, then draws the tofu.
std::optional<RasterizedGlyph> FontSystem::fallback_glyph(size_t family_idx, std::string_view text,
                                                          float pixels_per_point, float size) {
    if (auto glyph = rasterizer_glyph(1, family_idx, text, pixels_per_point, size)) return glyph;
    missing_glyph_message(family_idx, text);
    const FontFamily fam = family(family_idx).family;
    // The key has empty text, so all missing characters of one family, size and scale share one
    // tofu image.
    uint64_t key = rasterizer_key(1, "", fam, size, pixels_per_point);
    if (auto it = atlas_->rasterizer_glyphs.find(key); it != atlas_->rasterizer_glyphs.end()) return it->second;
    RasterRequest request{"", fam, size * pixels_per_point, 0.0f};
    std::optional<RasterizedGlyph> answer = place(tofu_.rasterizer->rasterize(request), pixels_per_point);
    atlas_->rasterizer_glyphs[key] = answer;
    return answer;
}

void FontSystem::missing_glyph_message(size_t family_idx, std::string_view text) const {
    if (policy_ != MissingGlyphPolicy::Fail || text.empty()) return;
    char32_t c = first_char(text);
    // Control characters are not reported; for longer text the first character decides.
    if (is_control_char(c)) return;
    const FamilyFonts& fam = family(family_idx);
    std::vector<std::string> names = fam.font_names(faces_);
    std::string hint =
        fam.fonts.empty()
            ? "The family has no fonts at all: install some with `FontDefinitions`, or start from "
              "`FontDefinitions::builtin()` to get the default fonts."
            : "Install a font that has it, add a `FontProvider` or `GlyphRasterizer` that can draw it, or allow "
              "tofu with `MissingGlyphPolicy::Tofu`.";
    programmer_error("No glyph for " + std::string(text) + " (U+" + hex_code_point(c) + ") in " + fam.family.debug() +
                     ". Installed fonts: " + debug_list(names) + ". " + hint);
}

// Gives the advance in points with the face's own variations: size 20, 1000 units per em and an
// advance of 500 units give 10. Unlike glyph_info, a character the face lacks counts as 0 rather
// than as the width of glyph 0.
float FontSystem::glyph_advance(const FontSelection& selection, char32_t c) {
    size_t idx = family_index(selection.family);
    FaceKey key = font_key_for_char(idx, c);
    FontFace* face = faces_.face(key);
    if (!face) return 0.0f;
    std::vector<int16_t> coords = face_coordinates(*face, {});
    uint64_t hash = coordinate_hash(coords);
    GlyphLookup g = face->glyph_for_char(c);
    if (g.kind != GlyphLookup::Kind::Glyph) return 0.0f;
    return selection.size / static_cast<float>(face->units_per_em()) * face->advance_units(c, coords, hash);
}

}  // namespace kestrine::text
