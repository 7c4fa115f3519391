/*
 * Exercises a FontSystem through its public calls: passes that age cached galleys, option changes
 * that rebuild the atlas, setters that clear caches, metrics and advances of families, and the
 * route that text without a font takes through providers and rasterizers to the tofu. A test
 * usually resolves a family with family_index and hands that index to the calls that follow. The
 * atlas's take_delta serves as a probe: once it has been drained, a later value means that the
 * atlas has changed since. The two fakes count the calls they receive, which makes caching
 * visible.
 */
#include "kestrine/src/text/fonts.hpp"

#include <gtest/gtest.h>

#include "tests/kestrine/support/font_support.hpp"

namespace kestrine::text {
namespace font_system_test {

using test::builtin_font;

// Options beyond the texture side keep their defaults, so passing options() to both the
// constructor and begin_pass compares equal and leaves atlas and galleys in place.
FontOptions options(uint64_t side = 2048) {
    FontOptions o;
    o.max_texture_side = side;
    return o;
}

// Draws a fixed bitmap for every request and counts the calls.
class CountingRasterizer : public GlyphRasterizer {
public:
    // With `only` set, any other text is refused with nullopt, as by a rasterizer that covers a
    // single piece of text; without it, every request gets the bitmap.
    explicit CountingRasterizer(bool color, std::optional<std::string> only = std::nullopt)
        : color_(color), only_(std::move(only)) {}
    // The call is counted before the refusal check, so a refusal that is asked for twice can be
    // told from one that was cached.
    std::optional<GlyphBitmap> rasterize(const RasterRequest& request) override {
        ++calls;
        last = request;
        if (only_ && request.text != *only_) return std::nullopt;
        GlyphBitmap b;
        b.width = b.height = 2;
        b.size = {2, 2};
        // Four texels match the 2 by 2 size. The channels differ on purpose from one another, so a
        // bitmap that was reduced to its alpha is easy to tell from one that kept its colour.
        b.pixels.assign(4, Color{200, 100, 50, 128});
        b.color = color_;
        b.advance = 11.0f;
        return b;
    }
    int calls = 0;
    RasterRequest last;

private:
    bool color_;
    std::optional<std::string> only_;
};

// Offers nothing by family name, so a font can join a family only through font_for_text. An empty
// `on_demand` is a refusal; tests keep the shared pointer and fill it in after registering the
// provider.
class FakeProvider : public FontProvider {
public:
    std::optional<ProvidedFont> on_demand;
    int asked = 0;
    std::vector<ProvidedFont> fonts_for_family(const FontFamily&) override { return {}; }
    std::optional<ProvidedFont> font_for_text(std::string_view) override {
        ++asked;
        return on_demand;
    }
};

GlyphRasterizerEntry entry(std::shared_ptr<GlyphRasterizer> r, uint8_t fallback) {
    return {std::make_shared<const std::string>("test"), std::move(r), fallback};
}

// Stands in for a real layout: it stamps the entry with the view's current generation, as a use in
// this pass, and creates an entry without a galley if the request is new. `used` is set to 1
// rather than counted up.
void use_galley(FontSystem& fonts, uint64_t view, uint64_t request) {
    GalleyCache& cache = fonts.view_cache(view);
    cache.entries[request].last_used = cache.generation;
    cache.used = 1;
}

// Three pass starts take the generation from 0 to 3. Request 1 is stamped 1 and request 2 is
// stamped 2 in the second pass, so the third start finds request 1 one pass behind and drops it.
// The second start drops neither, since both were used in the pass just ended.
TEST(FontSystem, GalleyUnusedForAPassIsDroppedAtTheNextPassStart) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    // The explicit uint64_t names a view key; a float in this place is taken as a scale, as the
    // next test does.
    fonts.begin_pass(options(), uint64_t{7});
    use_galley(fonts, 7, 1);  // pass n
    use_galley(fonts, 7, 2);
    fonts.begin_pass(options(), uint64_t{7});
    use_galley(fonts, 7, 2);  // pass n+1 uses only the second
    EXPECT_EQ(fonts.view_cache(7).entries.size(), 2u);
    EXPECT_EQ(fonts.view_cache(7).used, 1);
    fonts.begin_pass(options(), uint64_t{7});
    EXPECT_EQ(fonts.view_cache(7).entries.count(1), 0u);
    EXPECT_EQ(fonts.view_cache(7).entries.count(2), 1u);
    EXPECT_EQ(fonts.view_cache(7).used, 0);
    EXPECT_EQ(fonts.view_cache(7).generation, 3u);
}

TEST(FontSystem, PassesKeyViewsByScaleAndLeaveOtherViewsAlone) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    fonts.begin_pass(options(), 1.0f);
    use_galley(fonts, view_key_for_scale(1.0f), 1);
    fonts.begin_pass(options(), 2.0f);
    EXPECT_TRUE(fonts.scale_view(2.0f).entries.empty());
    EXPECT_EQ(fonts.scale_view(2.0f).generation, 1u);
    // An entry that goes unused is gone after two further starts of its own view, so these passes
    // would remove the 1.0 entry if trimming reached across views.
    fonts.begin_pass(options(), 2.0f);
    fonts.begin_pass(options(), 2.0f);
    // The 1.0 view was not trimmed by passes at another scale.
    EXPECT_EQ(fonts.scale_view(1.0f).entries.size(), 1u);
    EXPECT_EQ(fonts.views().size(), 2u);
    // Keys made from the whole-number part of the scale would put 1.0 and 1.5 into one view.
    EXPECT_NE(view_key_for_scale(1.0f), view_key_for_scale(1.5f));
}

TEST(FontSystem, AtlasWidthFollowsTheTextureSide) {
    struct Case {
        uint64_t side;
        size_t width;
    };
    FontSystem fonts(options(8192), FontDefinitions::builtin());
    EXPECT_EQ(fonts.texture_atlas().size(), (std::array<size_t, 2>{8192, 32}));
    // Each side differs from the one before it, so every begin_pass here replaces the atlas. The
    // width equals the side up to a cap: 20000 gives 16384. The height starts at 32 whatever the
    // side.
    for (Case k : {Case{2048, 2048}, Case{20000, 16384}, Case{1024, 1024}}) {
        fonts.begin_pass(options(k.side), 1.0f);
        EXPECT_EQ(fonts.texture_atlas().size(), (std::array<size_t, 2>{k.width, 32})) << k.side;
    }
}

TEST(FontSystem, OptionChangesRebuildTheAtlasAndDropCaches) {
    struct Case {
        const char* what;
        FontOptions next;
        bool rebuilt;
    };
    // The base uses a curve that does not read the exponent, which is what lets the exponent-only
    // case count as no change.
    FontOptions base = options();
    base.coverage_curve = CoverageCurve::ease_out();
    FontOptions exponent_only = base;
    exponent_only.coverage_curve.exponent = 3.0f;  // read only by the power curve
    FontOptions hinting = base;
    hinting.hinting = !base.hinting;
    FontOptions subpixel = base;
    subpixel.subpixel_positioning = !base.subpixel_positioning;
    FontOptions curve = base;
    curve.coverage_curve = CoverageCurve::power(2.0f);
    for (const Case& k : {Case{"equal", base, false}, Case{"exponent of another curve", exponent_only, false},
                          Case{"hinting", hinting, true}, Case{"sub-pixel", subpixel, true}, Case{"curve", curve, true}}) {
        FontSystem fonts(base, FontDefinitions::builtin());
        fonts.begin_pass(base, 1.0f);
        use_galley(fonts, view_key_for_scale(1.0f), 1);
        // Draining the delta here means that a value after begin_pass can come only from a
        // rebuild.
        fonts.texture_atlas().take_delta();
        fonts.begin_pass(k.next, 1.0f);
        EXPECT_EQ(fonts.texture_atlas().take_delta().has_value(), k.rebuilt) << k.what;
        EXPECT_EQ(fonts.scale_view(1.0f).entries.empty(), k.rebuilt) << k.what;
        if (k.rebuilt) {
            EXPECT_TRUE(fonts.texture_atlas().options() == k.next) << k.what;
        }
    }
}

TEST(FontSystem, NewOptionsReachTheLoadedFaces) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    // Resolving the monospace family loads its faces, so that key_of has a "Hack" to return and
    // the coming pass has a loaded face to update.
    fonts.font_key_for_char(fonts.family_index(FontFamily::monospace()), U'a');
    FaceKey hack = *fonts.faces().key_of("Hack");
    EXPECT_TRUE(fonts.faces().face(hack)->subpixel_positioning());
    FontOptions next = options();
    next.subpixel_positioning = false;
    next.hinting = false;
    fonts.begin_pass(next, 1.0f);
    // The key taken before the pass still finds the face, so new options are applied to loaded
    // faces without renumbering them.
    EXPECT_FALSE(fonts.faces().face(hack)->subpixel_positioning());
    EXPECT_FALSE(fonts.faces().face(hack)->hinting_in_effect());
}

TEST(FontSystem, AWellUsedAtlasKeepsItsGlyphsUntilItIsFull) {
    // 2050 wide: a row ending at 1640 fills 0.8 of the (2048 tall) atlas.
    FontSystem fonts(options(2050), FontDefinitions::builtin());
    fonts.texture_atlas().allocate({2050, 1620});
    fonts.texture_atlas().take_delta();
    // The one-texel row brings the fill to about 0.8 and the 395 row brings it above 0.99. Neither
    // may cause a rebuild at the next pass start, because that would throw away glyphs still in
    // use; a rebuild would show up as a delta.
    for (size_t more : {size_t{1}, size_t{395}}) {
        fonts.texture_atlas().allocate({2050, more});
        fonts.texture_atlas().take_delta();
        fonts.begin_pass(options(2050), 1.0f);
        EXPECT_FALSE(fonts.texture_atlas().take_delta().has_value()) << fonts.texture_atlas().fill_ratio();
        EXPECT_EQ(fonts.texture_atlas().size(), (std::array<size_t, 2>{2050, 2048}));
    }
    EXPECT_GT(fonts.texture_atlas().fill_ratio(), 0.99f);
}

TEST(FontSystem, RebuildsAfterOverflow) {
    test::LogCapture log;
    FontSystem fonts(options(1024), FontDefinitions::builtin());
    while (!fonts.texture_atlas().overflowed()) fonts.texture_atlas().allocate({1024, 90});
    // The options are unchanged, so the overflow flag alone causes this rebuild, which brings the
    // atlas back to its starting height of 32.
    fonts.begin_pass(options(1024), 1.0f);
    EXPECT_FALSE(fonts.texture_atlas().overflowed());
    EXPECT_EQ(fonts.texture_atlas().size(), (std::array<size_t, 2>{1024, 32}));
}

TEST(FontSystem, WhatEachSetterClears) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t mono = fonts.family_index(FontFamily::monospace());
    fonts.font_key_for_char(mono, U'a');
    use_galley(fonts, 1, 1);
    auto raster = std::make_shared<CountingRasterizer>(false);
    fonts.set_glyph_rasterizers({entry(raster, 0)});
    // Replacing the rasterizers drops the views, which is why the galley has to be put back before
    // the next setters are tried.
    EXPECT_TRUE(fonts.views().empty());
    fonts.rasterizer_glyph(0, mono, "x", 1.0f, 14.0f);

    use_galley(fonts, 1, 1);
    fonts.set_missing_glyph_policy(MissingGlyphPolicy::Tofu);  // unchanged
    EXPECT_EQ(fonts.views().size(), 1u);
    fonts.set_font_providers({});
    // New providers make the system forget its resolved families, so `mono` is stale from here on
    // and must be looked up again before use. Loaded faces, galleys and rasterizer glyphs stay.
    EXPECT_EQ(fonts.family_count(), 0u);
    EXPECT_EQ(fonts.views().size(), 1u);
    EXPECT_EQ(fonts.faces().size(), 3u);
    EXPECT_EQ(fonts.glyph_atlas().rasterizer_glyphs.size(), 1u);
    fonts.set_missing_glyph_policy(MissingGlyphPolicy::Fail);
    EXPECT_TRUE(fonts.views().empty());
    // The list is the same as before, yet setting it still empties the cache of rasterizer glyphs.
    fonts.set_glyph_rasterizers({entry(raster, 0)});
    EXPECT_TRUE(fonts.glyph_atlas().rasterizer_glyphs.empty());
}

TEST(FontSystem, MetricsOfAFamilyWithoutFonts) {
    test::LogCapture log;
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t none = fonts.family_index(FontFamily::name("none"));
    FontMetrics m = fonts.font_metrics(none, {}, 2.0f, 14.0f);
    // With no font to measure, the values come from the size alone: 14 * 0.8 = 11.2 and 14 * 1.2 =
    // 16.8, rounded to the nearest 1/32, give 11.1875 and 16.8125. The pixel size is still 14 * 2
    // = 28.
    EXPECT_EQ(m.ascent, 11.1875f);
    EXPECT_EQ(m.row_height, 16.8125f);
    EXPECT_EQ(m.pixels_per_font_unit, 0.0f);
    EXPECT_EQ(m.pixel_size, 28.0f);
    EXPECT_EQ(m.y_offset, 0.0f);
    EXPECT_TRUE(m.coordinates.empty());
    // Key 0 is the answer for "no face", so a caller has to check for it before asking for a face.
    EXPECT_EQ(fonts.font_key_for_char(none, U'a'), 0u);
    EXPECT_EQ(fonts.glyph_info(none, U'a', m), (GlyphInfo{0, std::nullopt, 0.0f}));
    EXPECT_EQ(fonts.glyph_advance({14.0f, FontFamily::name("none")}, U'a'), 0.0f);
}

// The proportional family gets this one font and no other, so a character the font lacks has
// nowhere else to go.
FontDefinitions metrics_definitions(FontAdjust adjust) {
    FontDefinitions defs;
    auto bytes = std::make_shared<FontBytes>();
    bytes->bytes = test::data_font("metrics_var.ttf");
    bytes->adjust = adjust;
    defs.font_data["MetricsVar"] = bytes;
    defs.families[FontFamily::proportional()] = {"MetricsVar"};
    return defs;
}

TEST(FontSystem, MetricsFromTheFirstFontRoundedToThirtySecondths) {
    FontSystem fonts(options(), metrics_definitions({}));
    FontMetrics m = fonts.font_metrics(fonts.family_index(FontFamily::proportional()), {}, 1.0f, 10.0f);
    EXPECT_EQ(m.ascent, 8.0f);
    EXPECT_EQ(m.row_height, 10.90625f);  // 8 + 2 + r(0.9)
    EXPECT_EQ(m.pixel_size, 10.0f);
    EXPECT_FLOAT_EQ(m.pixels_per_font_unit, 0.01f);
    EXPECT_TRUE(m.coordinates.empty() || m.coordinates == std::vector<int16_t>{0});

    FontAdjust adjust;
    adjust.scale = 2.0f;
    adjust.y_offset_factor = 0.25f;
    adjust.y_offset = 1.0f;
    // The adjustment and the request below set the same axis to different values, so the
    // coordinates show which of the two was applied.
    adjust.variations = {{0x77676874, 650.0f}};
    FontSystem scaled(options(), metrics_definitions(adjust));
    std::vector<std::pair<uint32_t, float>> request{{0x77676874, 900.0f}};
    size_t prop = scaled.family_index(FontFamily::proportional());
    FontMetrics s = scaled.font_metrics(prop, request, 1.5f, 10.0f);
    // The adjustment's scale of 2 turns 10 points into 20, which doubles the ascent from 8 to 16.
    // Pixels per point enter afterwards and only in the pixel values: 20 * 1.5 = 30, and 30 / 1000
    // units = 0.03. Ascent and y_offset stay in points.
    EXPECT_EQ(s.ascent, 16.0f);
    EXPECT_EQ(s.y_offset, 6.0f);  // r(0.25 * 20 + 1)
    EXPECT_EQ(s.pixel_size, 30.0f);
    EXPECT_FLOAT_EQ(s.pixels_per_font_unit, 0.03f);
    EXPECT_EQ(s.coordinates, std::vector<int16_t>{16384});  // the request's setting wins
    EXPECT_NE(s.coordinate_hash, 0u);
    FontMetrics own = scaled.font_metrics(prop, {}, 1.0f, 10.0f);
    EXPECT_EQ(own.coordinates, std::vector<int16_t>{12288});
    // Advances are in font units and follow the coordinates held in the metrics passed in.
    // OpenType coordinates are 2.14 fixed point, so 12288 is 0.75 and 16384 is 1.0: from 600 at
    // the default position, 600 + 400 * 0.75 = 900 and 600 + 400 = 1000.
    EXPECT_FLOAT_EQ(scaled.glyph_info(prop, U'A', own).advance, 900.0f);
    EXPECT_FLOAT_EQ(scaled.glyph_info(prop, U'A', s).advance, 1000.0f);
}

TEST(FontSystem, GlyphInfoForEachKindOfLookup) {
    FontSystem fonts(options(), metrics_definitions({}));
    size_t prop = fonts.family_index(FontFamily::proportional());
    FontMetrics m = fonts.font_metrics(prop, {}, 1.0f, 10.0f);
    FaceKey key = *fonts.faces().key_of("MetricsVar");
    uint32_t a = fonts.faces().face(key)->glyph_for_char(U'A').id;
    EXPECT_EQ(fonts.glyph_info(prop, U'A', m), (GlyphInfo{key, a, 600.0f}));
    // A zero-width space has a face but no glyph, so there is nothing to allocate or draw for it.
    EXPECT_EQ(fonts.glyph_info(prop, 0x200B, m), (GlyphInfo{key, std::nullopt, 0.0f}));
    // Nothing covers "B": the first font stands in with glyph 0 and its advance.
    EXPECT_EQ(fonts.glyph_info(prop, U'B', m), (GlyphInfo{key, 0u, 500.0f}));
}

TEST(FontSystem, GlyphAdvanceInPoints) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    FontSelection mono{14.0f, FontFamily::monospace()};
    float a = fonts.glyph_advance(mono, U'a');
    EXPECT_FLOAT_EQ(a, 14.0f * 1233.0f / 2048.0f);  // Hack's advance is 1233 of 2048 units
    // Tab and thin space are derived from the advance of the space, as four times and half of it.
    EXPECT_FLOAT_EQ(fonts.glyph_advance(mono, U'\t'), 4.0f * fonts.glyph_advance(mono, U' '));
    EXPECT_FLOAT_EQ(fonts.glyph_advance(mono, 0x2009), 0.5f * fonts.glyph_advance(mono, U' '));
    EXPECT_EQ(fonts.glyph_advance(mono, 0x200B), 0.0f);
    EXPECT_EQ(fonts.glyph_advance(mono, 0x4E00), 0.0f);
    // The icon font's 0.9 scale does not enter the measurement.
    EXPECT_FLOAT_EQ(fonts.glyph_advance({10.0f, FontFamily::proportional()}, 0xE618), 10.0f);
}

TEST(FontSystem, CharacterNoFontCoversIsRememberedPerFamily) {
    FontDefinitions defs = FontDefinitions::builtin();
    // Each family is cut down to one font, so the icon character below is missing from both until
    // the provider supplies it.
    defs.families[FontFamily::proportional()] = {"Ubuntu-Light"};
    defs.families[FontFamily::monospace()] = {"Hack"};
    FontSystem fonts(options(), std::move(defs));
    auto provider = std::make_shared<FakeProvider>();
    // Providers are set before the families are resolved, because setting them discards the family
    // indices.
    fonts.set_font_providers({provider});
    size_t prop = fonts.family_index(FontFamily::proportional());
    size_t mono = fonts.family_index(FontFamily::monospace());

    FaceKey ubuntu = *fonts.faces().key_of("Ubuntu-Light");
    EXPECT_EQ(fonts.font_key_for_char(prop, 0x4E00), ubuntu);
    EXPECT_EQ(fonts.font_key_for_char(prop, 0x4E00), ubuntu);
    // The first lookup asked the provider and was refused. The second one got the family's first
    // font from the remembered answer, without asking again.
    EXPECT_EQ(provider->asked, 1);

    // A provider font joins only the family that asked; the other asks again and reuses the face.
    provider->on_demand = ProvidedFont{"Extra", {}, builtin_font("builtin-icons"), {}, 0};
    FaceKey extra = fonts.font_key_for_char(prop, 0xE618);
    EXPECT_EQ(fonts.faces().face(extra)->name(), "Extra");
    EXPECT_EQ(fonts.family(prop).fonts.size(), 2u);
    EXPECT_EQ(fonts.family(mono).fonts.size(), 1u);
    // Taken after "Extra" was loaded for the proportional family, so an equal count below proves
    // that the monospace family did not load it a second time.
    size_t faces_before = fonts.faces().size();
    EXPECT_EQ(fonts.font_key_for_char(mono, 0xE618), extra);
    // One question for 0x4E00, then one from each family for 0xE618.
    EXPECT_EQ(provider->asked, 3);
    EXPECT_EQ(fonts.faces().size(), faces_before);
}

TEST(FontSystem, MissingTextSharesOneTofuPerFamilySizeAndScale) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t prop = fonts.family_index(FontFamily::proportional());
    fonts.texture_atlas().take_delta();
    auto a = fonts.fallback_glyph(prop, "\u4E00", 1.0f, 14.0f);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->advance, 9.0f);
    EXPECT_FALSE(a->color);
    EXPECT_EQ(a->uv.size, (Vector{7.0f, 10.0f}));
    ASSERT_TRUE(fonts.texture_atlas().take_delta().has_value());
    auto b = fonts.fallback_glyph(prop, "\uAC00", 1.0f, 14.0f);
    // A different character gets the very same allocation and leaves no delta, so the tofu is
    // cached without regard to the text.
    EXPECT_EQ(b, a);
    EXPECT_FALSE(fonts.texture_atlas().take_delta().has_value());

    auto bigger = fonts.fallback_glyph(prop, "\u4E00", 2.0f, 14.0f);
    ASSERT_TRUE(bigger.has_value());
    // The scale is part of the cache key. Texels drawn for one pixel per point would be too coarse
    // at two, so the box gets a second place in the atlas while its size in points stays the same.
    EXPECT_NE(bigger->uv, a->uv);
    EXPECT_EQ(bigger->uv.size, (Vector{7.0f, 10.0f}));  // 14 x 20 texels at 2 pixels per point
}

TEST(FontSystem, FallbackRasterizersComeBeforeTheTofu) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t prop = fonts.family_index(FontFamily::proportional());
    // This rasterizer refuses everything but the one emoji, so the second lookup falls through it
    // to the tofu. Advances tell the two apart: 11 from the rasterizer, 9 from the tofu.
    auto emoji = std::make_shared<CountingRasterizer>(true, "\U0001F600");
    fonts.set_glyph_rasterizers({entry(emoji, 1)});
    auto smile = fonts.fallback_glyph(prop, "\U0001F600", 1.0f, 14.0f);
    ASSERT_TRUE(smile.has_value());
    EXPECT_TRUE(smile->color);
    EXPECT_EQ(smile->advance, 11.0f);
    auto other = fonts.fallback_glyph(prop, "\u4E00", 1.0f, 14.0f);
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->color);
    EXPECT_EQ(other->advance, 9.0f);
}

TEST(FontSystem, RasterizerGlyphsAreCachedIncludingRefusals) {
    FontOptions o = options();
    // A curve that changes the middle alpha values is needed for the last check, which compares
    // texels before and after it.
    o.coverage_curve = CoverageCurve::ease_out();
    FontSystem fonts(o, FontDefinitions::builtin());
    size_t prop = fonts.family_index(FontFamily::proportional());
    EXPECT_FALSE(fonts.rasterizer_glyph(0, prop, "x", 1.0f, 14.0f).has_value());  // no such rasterizer

    auto color = std::make_shared<CountingRasterizer>(true, "a");
    auto mono = std::make_shared<CountingRasterizer>(false);
    fonts.set_glyph_rasterizers({entry(color, 0), entry(mono, 1)});
    auto a = fonts.rasterizer_glyph(0, prop, "a", 2.0f, 14.0f);
    ASSERT_TRUE(a.has_value());
    // The rasterizer receives the size in pixels, 14 points * 2 pixels per point.
    EXPECT_EQ(color->last.size, 28.0f);
    EXPECT_EQ(color->last.family, FontFamily::proportional());
    EXPECT_EQ(fonts.rasterizer_glyph(0, prop, "a", 2.0f, 14.0f), a);
    EXPECT_FALSE(fonts.rasterizer_glyph(0, prop, "b", 2.0f, 14.0f).has_value());
    EXPECT_FALSE(fonts.rasterizer_glyph(0, prop, "b", 2.0f, 14.0f).has_value());
    // Four requests for two texts cost two calls, so the refusal of "b" is remembered like a
    // glyph. The index picks a single rasterizer, and a refusal does not move on to the next.
    EXPECT_EQ(color->calls, 2);
    EXPECT_EQ(mono->calls, 0);
    // Colour bitmaps keep their texels; the others go through the coverage curve.
    EXPECT_EQ(fonts.texture_atlas().image().at(a->uv.min[0], a->uv.min[1]), (Color{200, 100, 50, 128}));
    auto m = fonts.rasterizer_glyph(1, prop, "z", 1.0f, 14.0f);
    ASSERT_TRUE(m.has_value());
    // The bitmap's colour is dropped; its alpha of 128 is raised to 192 by the curve and written
    // to all four channels.
    EXPECT_EQ(fonts.texture_atlas().image().at(m->uv.min[0], m->uv.min[1]), (Color{192, 192, 192, 192}));
}

TEST(FontSystem, FailPolicyStopsOnlyForDrawableMissingText) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t prop = fonts.family_index(FontFamily::proportional());
    fonts.set_missing_glyph_policy(MissingGlyphPolicy::Fail);
    // A control character has nothing to draw, so it gets a glyph even under the Fail policy.
    EXPECT_TRUE(fonts.fallback_glyph(prop, "\a", 1.0f, 14.0f).has_value());
    // These two calls have no expectation of their own; the check is that they return instead of
    // stopping the process.
    fonts.missing_glyph_message(prop, "");
    fonts.missing_glyph_message(prop, "\u0085");
    // EXPECT_DEATH matches a regular expression, which is why the brackets, parentheses and plus
    // signs of the message are escaped.
    EXPECT_DEATH(fonts.fallback_glyph(prop, "\u4E00", 1.0f, 14.0f),
                 "No glyph for \u4E00 \\(U\\+4E00\\) in Proportional. Installed fonts: \\[\"Ubuntu-Light\", "
                 "\"builtin-icons\"\\]. Install a font that has it, add a `FontProvider` or `GlyphRasterizer` that "
                 "can draw it, or allow tofu with `MissingGlyphPolicy::Tofu`.");
    size_t none = fonts.family_index(FontFamily::name("none"));
    EXPECT_DEATH(fonts.fallback_glyph(none, "a", 1.0f, 14.0f),
                 "No glyph for a \\(U\\+0061\\) in Name\\(\"none\"\\). Installed fonts: \\[\\]. The family has no fonts "
                 "at all");
}

TEST(FontSystemDeathTest, FamilyIndexOutOfRangeStops) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    EXPECT_DEATH(fonts.font_metrics(3, {}, 1.0f, 14.0f), "font family index 3 is out of range");
    // Families get an index when family_index first resolves them. None has been resolved here, so
    // even 0 is out of range.
    EXPECT_DEATH(fonts.font_key_for_char(0, U'a'), "font family index 0 is out of range");
}

TEST(FontSystem, AllocatesFontGlyphsThroughItsAtlas) {
    FontSystem fonts(options(), FontDefinitions::builtin());
    size_t mono = fonts.family_index(FontFamily::monospace());
    FontMetrics m = fonts.font_metrics(mono, {}, 1.0f, 16.0f);
    GlyphInfo h = fonts.glyph_info(mono, U'H', m);
    ASSERT_TRUE(h.glyph.has_value());
    GlyphAllocation a = fonts.allocate_glyph(h.face, m, {*h.glyph, 4.25f, false});
    // The position 4.25 is split, and x carries just its whole pixels.
    EXPECT_EQ(a.x, 4);
    EXPECT_FALSE(a.uv.is_empty());
    EXPECT_EQ(fonts.glyph_atlas().outline_glyphs.size(), 1u);
}

}  // namespace font_system_test
}  // namespace kestrine::text
