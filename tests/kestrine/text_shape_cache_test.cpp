// The shaped-word cache: a layout that takes its words from the cache is the layout that
// shapes every run whole, and the cache stays within its capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/shape_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text {
namespace {

using text_layout::layout;
using text_layout::shape_cache;

// The window's proportional fonts: Inter first (ligatures, kerning, contextual forms),
// then the built-in ones, then the system's fonts for Arabic, Hebrew, CJK and emoji where
// this machine has them (text they would cover is drawn as tofu otherwise, alike in both).
FontDefinitions window_like_fonts() {
    FontDefinitions defs = FontDefinitions::builtin();
    auto& proportional = defs.families[FontFamily::proportional()];
    auto add = [&](const std::string& name, const std::string& path, bool first) {
        FontData data = font_data_from_file(path);
        if (!data) return;
        auto bytes = std::make_shared<FontBytes>();
        bytes->bytes = std::move(data);
        defs.font_data[name] = std::move(bytes);
        proportional.insert(first ? proportional.begin() : proportional.end(), name);
    };
    add("inter", std::string(CORVANE_SOURCE_DIR) + "/assets/fonts/Inter-Regular.otf", true);
    add("dejavu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false);
    add("wqy", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", false);
    add("symbola", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf", false);
    return defs;
}

std::shared_ptr<const TextLayoutRequest> request_of(const std::string& text, float width) {
    TextLayoutRequest r;
    r.wrap.width_limit = width;
    // Two spans, the second larger from the middle of a word on, so a run also ends inside one.
    const size_t cut = text.size() * 2 / 3;
    TextSpanFormat body = TextSpanFormat::simple({14, FontFamily::proportional()}, Color::WHITE);
    TextSpanFormat large = TextSpanFormat::simple({17, FontFamily::proportional()}, Color::WHITE);
    r.append(text.substr(0, cut), 0, body);
    r.append(text.substr(cut), 0, large);
    return std::make_shared<const TextLayoutRequest>(std::move(r));
}

void expect_same(const Galley& got, const Galley& want) {
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t r = 0; r < got.rows.size(); ++r) {
        SCOPED_TRACE(::testing::Message() << "row " << r);
        const GalleyRow& a = *got.rows[r].row;
        const GalleyRow& b = *want.rows[r].row;
        EXPECT_EQ(got.rows[r].origin, want.rows[r].origin);
        EXPECT_EQ(a.size, b.size);
        ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
        for (size_t i = 0; i < a.glyphs.size(); ++i) {
            EXPECT_EQ(a.glyphs[i].ch, b.glyphs[i].ch) << "glyph " << i;
            EXPECT_EQ(a.glyphs[i].pos, b.glyphs[i].pos) << "glyph " << i;
            EXPECT_EQ(a.glyphs[i].advance, b.glyphs[i].advance) << "glyph " << i;
        }
        EXPECT_EQ(a.mesh, b.mesh);
    }
    EXPECT_EQ(got.bounds, want.bounds);
    EXPECT_EQ(got.natural_size, want.natural_size);
}

TEST(ShapeCacheLayoutTest, WordsFromTheCacheLayOutAsTheWholeRunShaped) {
    const std::vector<std::string> texts = {
        "office affluent fjord waffle final flow",                        // ligatures
        "AVATAR Type Way WAVE To Yo LT Av",                               // kerning pairs inside words
        "HELLO - WORLD (TEST) [ABC] {X} A: B H-I x-ray (lower)",          // forms chosen across spaces
        "2 x 3 = 6, 10 x 20 px and 1x2 with x 4",                         // the digit-x-digit sign
        "cafe\u0301 nai\u0308ve a\u0301 \u0301mark after space e\u0300",  // combining marks
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 and hello \u0639\u0627\u0644\u0645",
        "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD shalom",
        "smile \U0001F600 ok \U0001F44D\U0001F3FD family \U0001F468\u200D\U0001F469\u200D\U0001F467 flag "
        "\U0001F1EB\U0001F1F7",
        "\u4E2D\u6587\u6587\u672C \u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 \uD55C\uAD6D\uC5B4 mixed "
        "\u4E2D words",
        "a\tb\t\tc word\tword  two  spaces   three",
        "Stra\u00DFe \u00E9t\u00E9 \u0416\u0443\u043A \u03A9\u03BC\u03AD\u03B3\u03B1 na\u00EFve",
    };
    std::string prose;
    for (int i = 0; i < 12; ++i) prose += "the quick brown fox jumps over the lazy dog and the cat ";
    std::vector<std::string> all = texts;
    all.push_back(prose);

    FontSystem fonts(FontOptions{}, window_like_fonts());
    for (float ppp : {1.0f, 1.5f}) {
        SCOPED_TRACE(::testing::Message() << "scale " << ppp);
        fonts.begin_pass(FontOptions{}, ppp);
        // Without the cache every run is shaped whole: the reference.
        shape_cache(fonts).set_capacity(0);
        std::vector<Galley> whole;
        for (const std::string& text : all) whole.push_back(layout(fonts, request_of(text, 220), ppp));

        shape_cache(fonts).set_capacity(ShapeCache::kDefaultCapacity);
        // The words first meet the cache in other company: each between lower-case words.
        std::string others;
        for (const std::string& text : all) {
            for (size_t at = 0, end = 0; at < text.size(); at = end + 1) {
                end = std::min(text.find(' ', at), text.size());
                others += "a " + text.substr(at, end - at) + " a ";
            }
        }
        // Twice: a piece is kept the second time it is missed.
        for (int round = 0; round < 2; ++round) layout(fonts, request_of(others, 220), ppp);
        const uint64_t hits_before = shape_cache(fonts).hits();
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "text " << all[i]);
            for (int round = 0; round < 2; ++round) expect_same(layout(fonts, request_of(all[i], 220), ppp), whole[i]);
        }
        EXPECT_GT(shape_cache(fonts).hits(), hits_before + 100);
    }
}

TEST(ShapeCacheTest, AdmitsAPieceMissedTwice) {
    const ShapeKey key{1, 0, 0, 0};
    ShapeCache cache;
    EXPECT_FALSE(cache.admits(key, "word"));
    EXPECT_FALSE(cache.admits(ShapeKey{2, 0, 0, 0}, "word"));
    EXPECT_FALSE(cache.admits(key, "other"));
    EXPECT_TRUE(cache.admits(key, "word"));
    EXPECT_FALSE(cache.admits(key, std::string(ShapeCache::kMaxTextBytes + 1, 'a')));
    EXPECT_FALSE(cache.admits(key, std::string(ShapeCache::kMaxTextBytes + 1, 'a')));

    // Words that never repeat leave the cache empty.
    FontSystem fonts(FontOptions{}, FontDefinitions::builtin());
    std::string unique;
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z'; ++b) unique += std::string("w") + a + b + " ";
    }
    layout(fonts, request_of(unique, 300), 1.0f);
    EXPECT_EQ(shape_cache(fonts).size(), 0u);
    layout(fonts, request_of(unique, 300), 1.0f);
    EXPECT_GT(shape_cache(fonts).size(), 26u * 26u / 2);
}

TEST(ShapeCacheTest, KeepsTheRecentlyUsedWithinItsCapacity) {
    const ShapeKey key{1, 0, 0, 0};
    const std::vector<ShapedGlyph> glyphs(4, ShapedGlyph{7, 0, 500, 0, 0});
    ShapeCache cache(1000);
    for (int i = 0; i < 100; ++i) cache.insert(key, "word" + std::to_string(i), glyphs);
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_GT(cache.size(), 2u);
    // The newest are kept, the oldest dropped.
    EXPECT_NE(cache.find(key, "word99"), nullptr);
    EXPECT_EQ(cache.find(key, "word0"), nullptr);

    // A find makes a piece the most recent, so a later insert drops another.
    const size_t kept = cache.size();
    ASSERT_NE(cache.find(key, "word" + std::to_string(100 - kept)), nullptr);
    cache.insert(key, "fresh", glyphs);
    EXPECT_NE(cache.find(key, "word" + std::to_string(100 - kept)), nullptr);
    EXPECT_EQ(cache.find(key, "word" + std::to_string(101 - kept)), nullptr);

    // Another face, location, script or text edge is another piece.
    for (ShapeKey other : {ShapeKey{2, 0, 0, 0}, ShapeKey{1, 9, 0, 0}, ShapeKey{1, 0, 5, 0}, ShapeKey{1, 0, 0, 1}}) {
        EXPECT_EQ(cache.find(other, "word99"), nullptr);
    }
    // Long pieces are not kept; capacity 0 keeps nothing.
    cache.insert(key, std::string(ShapeCache::kMaxTextBytes + 1, 'a'), glyphs);
    EXPECT_EQ(cache.find(key, std::string(ShapeCache::kMaxTextBytes + 1, 'a')), nullptr);
    cache.set_capacity(0);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
    cache.insert(key, "word", glyphs);
    EXPECT_EQ(cache.find(key, "word"), nullptr);
}

}  // namespace
}  // namespace kestrine::text
