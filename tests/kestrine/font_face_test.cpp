/*
 * Exercises a single loaded font face and the store that keeps faces by name. A face sorts each
 * character into drawable, invisible or not covered, and its advances, outlines and variation
 * coordinates are checked against numbers worked out from font units. Variation settings first
 * become normalised coordinates, which are then handed to the advance and outline calls. The store
 * tests show that a name is bound to its first successful load and that new options reach faces
 * already loaded.
 */
#include "kestrine/src/text/font_face.hpp"

#include <gtest/gtest.h>

#include "tests/kestrine/support/font_support.hpp"

namespace kestrine::text {
namespace {

using test::builtin_font;
using test::data_font;
using Kind = GlyphLookup::Kind;

constexpr uint32_t kWght = 0x77676874;  // 'wght'

FontOptions plain_options() {
    FontOptions o;
    o.hinting = false;
    return o;
}

// Loads a font that is expected to be good and reports the reader's message if it is not. Tests
// that expect a failure call FontFace::load directly.
FontFace load(const std::string& name, const FontData& data, FontAdjust adjust = {}, uint32_t index = 0) {
    auto r = FontFace::load(plain_options(), name, data, index, adjust);
    if (!r.ok()) ADD_FAILURE() << r.error().message;
    return std::move(r.value());
}

TEST(FontFace, SpaceLikeCharactersAdvanceAsMultiplesOfTheSpace) {
    struct Case {
        char32_t c;
        float tab_factor;
        float expected_spaces;
    };
    // The tab follows tab_factor, so 4 and 8 give 4 and 8 spaces. The thin spaces U+2009 and
    // U+202F stay at half a space whatever the tab setting.
    for (Case k : {Case{U'\t', 4.0f, 4.0f}, Case{U'\t', 8.0f, 8.0f}, Case{0x2009, 4.0f, 0.5f},
                   Case{0x202F, 4.0f, 0.5f}}) {
        FontAdjust adjust;
        adjust.tab_factor = k.tab_factor;
        FontFace face = load("Hack", builtin_font("Hack"), adjust);
        // The space is measured on the same face, so the expectations are ratios and do not depend
        // on Hack's own widths. The 0 is the hash that belongs to an empty coordinate list.
        float space = face.advance_units(U' ', {}, 0);
        ASSERT_GT(space, 0.0f);
        EXPECT_FLOAT_EQ(face.advance_units(k.c, {}, 0), space * k.expected_spaces) << uint32_t(k.c);
        // They draw with the space's glyph.
        EXPECT_EQ(face.glyph_for_char(k.c), face.glyph_for_char(U' '));
    }
}

TEST(FontFace, InvisibleCharactersHaveNoGlyphAndNoAdvance) {
    FontFace face = load("Hack", builtin_font("Hack"));
    // The list takes in both ends of the runs 202A-202E, 2060-2064 and 2066-206F, so a range that
    // is off by one at those ends shows up here.
    for (char32_t c : {0x000D, 0x200B, 0x200F, 0x202A, 0x202E, 0x2060, 0x2064, 0x2066, 0x206F, 0xFEFF}) {
        EXPECT_EQ(face.glyph_for_char(c).kind, Kind::Invisible) << std::hex << uint32_t(c);
        EXPECT_EQ(face.advance_units(c, {}, 0), 0.0f);
    }
    // U+2065 sits in the gap between two invisible runs. It must be reported as not covered, not
    // swallowed by a single range from 2060 to 206F.
    EXPECT_EQ(face.glyph_for_char(0x2065).kind, Kind::None);
}

TEST(FontFace, CharacterMappedToGlyphZeroIsNone) {
    FontFace face = load("MetricsVar", data_font("metrics_var.ttf"));
    EXPECT_EQ(face.glyph_for_char(U'A').kind, Kind::Glyph);
    // Glyph 0 is the missing-glyph box in OpenType, so a character that resolves to it counts as
    // not covered and has no advance. That lets a family go on to another font instead of drawing
    // the box.
    EXPECT_EQ(face.glyph_for_char(U'B').kind, Kind::None);
    EXPECT_EQ(face.glyph_for_char(U'Z').kind, Kind::None);
    EXPECT_EQ(face.advance_units(U'B', {}, 0), 0.0f);
}

TEST(FontFace, BuiltinNamesRefuseReservedCodePointsTheirMapsCover) {
    FontFace builtin = load("Ubuntu-Light", builtin_font("Ubuntu-Light"));
    // The same bytes are loaded under another name. The two faces differ in nothing else, so the
    // refusal below must depend on the name and not on the font's contents.
    FontFace renamed = load("Ubuntu copy", builtin_font("Ubuntu-Light"));
    for (char32_t c : {0xE0FF, 0xEFFD, 0xF0FF, 0xF200}) {
        EXPECT_EQ(builtin.glyph_for_char(c).kind, Kind::None) << std::hex << uint32_t(c);
        EXPECT_EQ(renamed.glyph_for_char(c).kind, Kind::Glyph) << std::hex << uint32_t(c);
    }
}

TEST(FontFace, IconFontCoversExactlyItsFiveCodePoints) {
    FontFace face = load("builtin-icons", builtin_font("builtin-icons"));
    for (char32_t c : {0xE618, 0xE61F, 0xE624, 0xE625, 0xF8FF}) {
        EXPECT_EQ(face.glyph_for_char(c).kind, Kind::Glyph) << std::hex << uint32_t(c);
    }
    // U+E619 and U+F8FE are direct neighbours of covered code points, which catches coverage that
    // has been widened into ranges.
    for (char32_t c : {U'a', U' ', char32_t(0xE619), char32_t(0xF8FE)}) {
        EXPECT_EQ(face.glyph_for_char(c).kind, Kind::None) << std::hex << uint32_t(c);
    }
}

TEST(FontFace, GlobalMetricsComeUnscaledInFontUnits) {
    FontFace face = load("MetricsVar", data_font("metrics_var.ttf"));
    EXPECT_EQ(face.units_per_em(), 1000);
    EXPECT_EQ(face.ascent(), 800.0f);
    // The descent is negative because it lies below the baseline. None of these values is scaled:
    // with 1000 units per em, an ascent of 800 would be 80 pixels at a size of 100.
    EXPECT_EQ(face.descent(), -200.0f);
    EXPECT_EQ(face.line_gap(), 90.0f);
}

TEST(FontFace, VariationSettingsNormaliseThroughAvarAndChangeAdvances) {
    FontFace face = load("MetricsVar", data_font("metrics_var.ttf"));
    struct Case {
        std::vector<std::pair<uint32_t, float>> settings;
        int16_t coordinate;
        float advance_a;
    };
    // Coordinates are 2.14 fixed point, so 16384 is 1.0. Weight 650 normalises to 0.5, the avar
    // table maps that to 0.75, and 0.75 * 16384 = 12288; the advance is then 600 + 0.75 * 400 =
    // 900. When an axis is set twice the last value wins, and a setting for an axis the font lacks
    // leaves the coordinate at 0.
    for (const Case& k : {Case{{}, 0, 600.0f}, Case{{{kWght, 900.0f}}, 16384, 1000.0f},
                          Case{{{kWght, 650.0f}}, 12288, 900.0f},  // 0.5 maps to 0.75
                          Case{{{kWght, 900.0f}, {kWght, 650.0f}}, 12288, 900.0f},
                          Case{{{0x77647468 /* wdth */, 50.0f}}, 0, 600.0f}}) {
        std::vector<int16_t> coords = face.normalize_variations(k.settings);
        // There is one coordinate for each axis of the font, not for each setting, so the size
        // stays 1 with no settings and with two.
        ASSERT_EQ(coords.size(), 1u);
        EXPECT_EQ(coords[0], k.coordinate);
        EXPECT_FLOAT_EQ(face.advance_units(U'A', coords, coordinate_hash(coords)), k.advance_a);
    }
    FontFace plain = load("Hack", builtin_font("Hack"));
    // A font without axes gives an empty list even when a weight is asked for.
    EXPECT_TRUE(plain.normalize_variations(std::vector<std::pair<uint32_t, float>>{{kWght, 700.0f}}).empty());
}

TEST(FontFace, CoordinateHashIsZeroOnlyWithoutCoordinates) {
    EXPECT_EQ(coordinate_hash({}), 0u);
    std::vector<int16_t> a{0}, b{12288};
    // A coordinate list holding just the default 0 must still hash differently from no list at
    // all, because 0 is the value that stands for no coordinates.
    EXPECT_NE(coordinate_hash(a), 0u);
    EXPECT_NE(coordinate_hash(a), coordinate_hash(b));
}

TEST(FontFace, OutlinePenShiftsXAndTurnsYDown) {
    FontFace face = load("MetricsVar", data_font("metrics_var.ttf"));
    // The pen adds 0.25 to x. The glyph's box runs from 100 to 500 units across and from 0 to 700
    // up, so at 100 pixels per 1000 units x becomes 10.25 to 50.25 and y, turned downwards, -70 to
    // 0.
    GlyphOutlinePen pen(0.25);
    ASSERT_TRUE(face.draw_outline(face.glyph_for_char(U'A').id, 100.0f, {}, pen));
    double minx = 1e9, maxx = -1e9, miny = 1e9, maxy = -1e9;
    int closes = 0;
    for (const auto& e : pen.path()) {
        if (e.verb == GlyphOutlinePen::Verb::Close) {
            ++closes;
            continue;
        }
        minx = std::min(minx, e.points[0]);
        maxx = std::max(maxx, e.points[0]);
        miny = std::min(miny, e.points[1]);
        maxy = std::max(maxy, e.points[1]);
    }
    EXPECT_EQ(pen.path().front().verb, GlyphOutlinePen::Verb::MoveTo);
    EXPECT_EQ(closes, 1);
    EXPECT_DOUBLE_EQ(minx, 10.25);
    EXPECT_DOUBLE_EQ(maxx, 50.25);
    EXPECT_DOUBLE_EQ(miny, -70.0);
    EXPECT_DOUBLE_EQ(maxy, 0.0);

    // The variation widens the box by 400 units: 40 pixels at 100 px per em.
    GlyphOutlinePen wide;
    std::vector<int16_t> coords{16384};
    ASSERT_TRUE(face.draw_outline(face.glyph_for_char(U'A').id, 100.0f, coords, wide));
    double wide_max = -1e9;
    for (const auto& e : wide.path()) {
        if (e.verb != GlyphOutlinePen::Verb::Close) wide_max = std::max(wide_max, e.points[0]);
    }
    // This pen has no shift, so the right edge is (500 + 400) / 10 = 90 exactly.
    EXPECT_DOUBLE_EQ(wide_max, 90.0);
}

TEST(FontFace, NoOutlineForEmptyGlyphsOrUnusableSizes) {
    FontFace face = load("Hack", builtin_font("Hack"));
    GlyphOutlinePen pen;
    uint32_t h = face.glyph_for_char(U'H').id;
    EXPECT_FALSE(face.draw_outline(h, 0.0f, {}, pen));
    EXPECT_FALSE(face.draw_outline(h, std::nanf(""), {}, pen));
    EXPECT_FALSE(face.draw_outline(1u << 30, 16.0f, {}, pen));
    // A space is a valid glyph with nothing to draw, so the call succeeds and adds no path. The
    // same pen serves all four calls, so the check below also proves that the refused ones left
    // nothing behind.
    EXPECT_TRUE(face.draw_outline(face.glyph_for_char(U' ').id, 16.0f, {}, pen));
    EXPECT_TRUE(pen.path().empty());
}

TEST(FontFace, HintingFollowsOverrideThenDefault) {
    struct Case {
        std::optional<bool> override_hinting;
        bool default_hinting;
        bool expected;
    };
    // Where an override is given it contradicts the default, so the result shows which of the two
    // was used.
    for (Case k : {Case{std::nullopt, true, true}, Case{std::nullopt, false, false}, Case{false, true, false},
                   Case{true, false, true}}) {
        FontAdjust adjust;
        adjust.hinting = k.override_hinting;
        FontOptions options;
        options.hinting = k.default_hinting;
        auto face = FontFace::load(options, "Hack", builtin_font("Hack"), 0, adjust);
        ASSERT_TRUE(face.ok());
        EXPECT_EQ(face.value().hinting_in_effect(), k.expected);
        // Flipping the default on a loaded face must change the result where there is no override
        // and leave it alone where there is one.
        options.hinting = !k.default_hinting;
        face.value().apply_options(options);
        EXPECT_EQ(face.value().hinting_in_effect(), k.override_hinting.value_or(!k.default_hinting));
    }
}

TEST(FontFace, FontWithoutCmapMapsOnlyTheInvisibleSet) {
    FontFace face = load("NoCmap", test::without_cmap(builtin_font("Hack")));
    EXPECT_EQ(face.glyph_for_char(U'a').kind, Kind::None);
    EXPECT_EQ(face.glyph_for_char(U' ').kind, Kind::None);
    // A tab borrows the space's glyph, so without a mapped space it has none either. The invisible
    // characters need no map.
    EXPECT_EQ(face.glyph_for_char(U'\t').kind, Kind::None);
    EXPECT_EQ(face.glyph_for_char(0x200B).kind, Kind::Invisible);
}

TEST(FontFace, CollectionsLoadByIndex) {
    FontFace first = load("pair 0", data_font("pair.ttc"), {}, 0);
    FontFace second = load("pair 1", data_font("pair.ttc"), {}, 1);
    EXPECT_EQ(first.glyph_for_char(U'A').kind, Kind::Glyph);
    EXPECT_EQ(first.glyph_for_char(0xE618).kind, Kind::None);
    EXPECT_EQ(second.glyph_for_char(0xE618).kind, Kind::Glyph);
}

TEST(FontFace, BadFontsGiveTheReadersError) {
    struct Case {
        const char* what;
        FontData data;
        uint32_t index;
        std::string error;  // the message, or its beginning when it ends in a blank
    };
    std::vector<Case> cases{
        {"garbage", test::bytes_font(std::vector<uint8_t>(64, 'x')), 0,
         "cannot read the font: "},
        {"empty", test::bytes_font({}), 0, "the font file is empty"},
        {"truncated", test::bytes_font({0, 1, 0, 0, 0, 9, 0, 0}), 0, "cannot read the font: "},
        {"index past a single face", builtin_font("Hack"), 5, "face index 5 is out of range: the file holds 1 face"},
        {"index past a collection", data_font("pair.ttc"), 2, "face index 2 is out of range: the file holds 2 faces"},
        {"index past 16 bits", builtin_font("Hack"), 0x10000,
         "face index 65536 is out of range: the file holds 1 face"},
        {"no data", nullptr, 0, "no font data"},
    };
    // Index 0x10000 is in the table because cutting it to 16 bits would give 0 and quietly load
    // the first face. A null FontData and an empty file are separate cases with separate messages.
    for (const Case& k : cases) {
        auto r = FontFace::load(plain_options(), "x", k.data, k.index, {});
        ASSERT_FALSE(r.ok()) << k.what;
        // A trailing blank marks a message whose end comes from the reader. The prefix is
        // compared, and the size check makes sure that some detail follows it.
        if (k.error.back() == ' ') {
            EXPECT_EQ(r.error().message.rfind(k.error, 0), 0u) << k.what << ": " << r.error().message;
            EXPECT_GT(r.error().message.size(), k.error.size()) << k.what;
        } else {
            EXPECT_EQ(r.error().message, k.error) << k.what;
        }
    }
}

TEST(FaceStore, LoadsEachNameOnce) {
    FaceStore store(plain_options());
    auto a = store.face_by_name("Hack", builtin_font("Hack"), 0, {});
    auto b = store.face_by_name("Hack", builtin_font("Hack"), 0, {});
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
    // Other bytes under the same name still give the first face.
    auto c = store.face_by_name("Hack", builtin_font("builtin-icons"), 0, {});
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.value(), a.value());
    // The icon font has no letters, so a glyph for H proves that the stored face is still Hack.
    EXPECT_EQ(store.face(a.value())->glyph_for_char(U'H').kind, Kind::Glyph);
    EXPECT_EQ(store.size(), 1u);

    auto other = store.face_by_name("Icons", builtin_font("builtin-icons"), 0, {});
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value(), a.value());
    // Key 0 must not name a loaded face, since it is what a family without fonts answers.
    EXPECT_NE(other.value(), 0u);
}

TEST(FaceStore, FailedLoadLeavesStoreUnchanged) {
    FaceStore store(plain_options());
    auto bad = store.face_by_name("Hack", builtin_font("Hack"), 5, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.key_of("Hack").has_value());
    // The name is still free for a good load.
    EXPECT_TRUE(store.face_by_name("Hack", builtin_font("Hack"), 0, {}).ok());
}

TEST(FaceStore, NewOptionsReachEveryFaceUnderItsOverrides) {
    FaceStore store(plain_options());
    FontAdjust pinned;
    pinned.subpixel_positioning = false;
    FaceKey free_key = store.face_by_name("Hack", builtin_font("Hack"), 0, {}).value();
    // The same bytes need a second name here, because asking for Hack again would return the first
    // face and ignore the new adjustments.
    FaceKey pinned_key = store.face_by_name("Pinned", builtin_font("Hack"), 0, pinned).value();
    FontOptions o = plain_options();
    o.subpixel_positioning = false;
    o.hinting = true;
    store.set_options(o);
    EXPECT_FALSE(store.face(free_key)->subpixel_positioning());
    EXPECT_TRUE(store.face(free_key)->hinting_in_effect());
    // With the option off both faces agree, so turning it on is what tells them apart: the free
    // face follows and the pinned one keeps its override.
    o.subpixel_positioning = true;
    store.set_options(o);
    EXPECT_TRUE(store.face(free_key)->subpixel_positioning());
    EXPECT_FALSE(store.face(pinned_key)->subpixel_positioning());
}

}  // namespace
}  // namespace kestrine::text
