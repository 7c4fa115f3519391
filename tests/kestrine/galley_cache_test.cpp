/*
 * Checks how GalleyCache lays out requests and keeps the results under a hash of request and
 * scale. Text with line feeds is cut into paragraphs that are cached one by one and then joined
 * into a further entry, whose children list the paragraph hashes. The tests use the hash returned
 * by layout to look into the entries. Tests about ageing work on views owned by the FontSystem,
 * since begin_pass advances those.
 */
#include "kestrine/src/text/galley_cache.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/fonts.hpp"

namespace kestrine::text {
namespace {

class GalleyCacheTest : public ::testing::Test {
protected:
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};
    // This cache is not one of the views of `fonts`, so begin_pass does not trim it; tests about
    // passes use scale_view instead.
    GalleyCache cache;

    static TextLayoutRequest request(std::string text) {
        return TextLayoutRequest::simple(std::move(text), {14.0f, FontFamily::proportional()}, Color::WHITE, 200);
    }
    // Gives an empty list for an entry laid out in one piece. The lookup with at() throws if a
    // child is not cached, so this also checks that the paragraphs were kept.
    std::vector<std::string> child_texts(uint64_t hash) {
        std::vector<std::string> out;
        const auto& children = cache.entries.at(hash).children;
        if (!children) return out;
        for (uint64_t c : *children) out.push_back(cache.entries.at(c).galley->text());
        return out;
    }
};

TEST_F(GalleyCacheTest, SplitsMultiParagraphTextAtLineFeeds) {
    struct Case {
        std::string text;
        std::vector<std::string> paragraphs;
    };
    // A line feed between paragraphs belongs to neither piece, so "a\n\nb" gives an empty one in
    // the middle. A final line feed stays with the last paragraph as "b\n" and does not start
    // another.
    const Case cases[] = {
        {"a\nb\n", {"a", "b\n"}},
        {"a\n\nb", {"a", "", "b"}},
        {"no line feed", {}},
    };
    for (const Case& c : cases) {
        auto [hash, galley] = cache.layout(fonts, request(c.text), true, 1.0f);
        EXPECT_EQ(child_texts(hash), c.paragraphs) << c.text;
        EXPECT_EQ(galley->text(), c.text);
    }
    auto [hash, galley] = cache.layout(fonts, request("a\nb\n"), true, 1.0f);
    ASSERT_EQ(galley->rows.size(), 3u) << "a, b, and the empty row after the final line feed";
    EXPECT_TRUE(galley->rows[0].newline_after);
    EXPECT_GT(galley->rows[1].origin.y, 0.0f);
}

TEST_F(GalleyCacheTest, ATextThatIsItsOwnParagraphNamesItselfAsChild) {
    auto [hash, galley] = cache.layout(fonts, request("a\n"), true, 1.0f);
    ASSERT_EQ(cache.entries.size(), 1u);
    ASSERT_TRUE(cache.entries.at(hash).children);
    // The line feed sends this text down the splitting path, but its one paragraph is the whole
    // text and so has the same hash. Code that follows children must expect an entry that names
    // itself, or it would never end.
    EXPECT_EQ(*cache.entries.at(hash).children, std::vector<uint64_t>{hash});
    EXPECT_EQ(cache.entries.at(hash).galley, galley) << "the joined entry replaced the paragraph entry";
}

TEST_F(GalleyCacheTest, LaysOutInOnePieceWhenSplittingIsNotAllowed) {
    TextLayoutRequest limited = request("a\nb");
    // A row limit counts rows over the whole text, so paragraphs cannot be laid out independently.
    // The limit alone prevents the split, even though two rows stay well below 5.
    limited.wrap.row_limit = 5;
    TextLayoutRequest unsplit = request("a\nc");
    unsplit.split_on_newline = false;
    for (auto& [req, split] : {std::pair{limited, true}, std::pair{unsplit, true}, std::pair{request("a\nd"), false}}) {
        auto [hash, galley] = cache.layout(fonts, req, split, 1.0f);
        EXPECT_FALSE(cache.entries.at(hash).children) << req.text;
    }
}

TEST_F(GalleyCacheTest, WidthsAreRoundedToWholePointsBeforeHashing) {
    TextLayoutRequest a = request("width"), b = request("width"), c = request("width");
    a.wrap.width_limit = 100.4f;
    b.wrap.width_limit = 99.6f;
    c.wrap.width_limit = 100.5f;
    auto ga = cache.layout(fonts, a, true, 1.0f).second;
    auto gb = cache.layout(fonts, b, true, 1.0f).second;
    auto gc = cache.layout(fonts, c, true, 1.0f).second;
    // The galleys are compared as pointers: 100.4 and 99.6 both round to 100 and share one entry,
    // while 100.5 rounds up to 101.
    EXPECT_EQ(ga, gb);
    EXPECT_EQ(ga->request->wrap.width_limit, 100.0f);
    EXPECT_EQ(gc->request->wrap.width_limit, 101.0f);
}

TEST_F(GalleyCacheTest, ScaleIsPartOfTheKey) {
    auto one = cache.layout(fonts, request("scale"), true, 1.0f);
    auto two = cache.layout(fonts, request("scale"), true, 2.0f);
    EXPECT_NE(one.first, two.first);
    EXPECT_EQ(two.second->pixels_per_point, 2.0f);
}

TEST(GalleyCacheHash, SignedZerosAndNaNsHashAlike) {
    TextLayoutRequest a = TextLayoutRequest::simple("x", {14.0f, FontFamily::proportional()}, Color::WHITE, INFINITY);
    TextLayoutRequest b = a;
    a.spans[0].leading_gap = 0.0f;
    b.spans[0].leading_gap = -0.0f;
    // NaN does not equal itself, and 0.0 equals -0.0 with different bits, so hashing raw bits or
    // relying on == would make equal layouts miss each other in the cache.
    a.spans[0].format.letter_spacing = std::numeric_limits<float>::quiet_NaN();
    b.spans[0].format.letter_spacing = -std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(hash_layout_request(a, 1.0f), hash_layout_request(b, 1.0f));
    b.spans[0].format.font.family = FontFamily::name("x");
    EXPECT_NE(hash_layout_request(a, 1.0f), hash_layout_request(b, 1.0f));
    TextLayoutRequest named = b;
    named.spans[0].format.font.family = FontFamily::name("y");
    EXPECT_NE(hash_layout_request(named, 1.0f), hash_layout_request(b, 1.0f)) << "family names are hashed";
}

TEST_F(GalleyCacheTest, AHitReturnsTheSameGalleyWithoutLayingOutAgain) {
    auto first = cache.layout(fonts, request("same text"), true, 1.0f);
    auto second = cache.layout(fonts, request("same text"), true, 1.0f);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.entries.size(), 1u);
}

TEST_F(GalleyCacheTest, EditingOneParagraphReusesTheOthers) {
    auto [h1, g1] = cache.layout(fonts, request("first\nsecond\nthird"), true, 1.0f);
    auto [h2, g2] = cache.layout(fonts, request("first\nchanged\nthird"), true, 1.0f);
    const auto& c1 = *cache.entries.at(h1).children;
    const auto& c2 = *cache.entries.at(h2).children;
    EXPECT_EQ(c1[0], c2[0]);
    EXPECT_NE(c1[1], c2[1]);
    EXPECT_EQ(c1[2], c2[2]);
    EXPECT_EQ(g1->rows[0].row, g2->rows[0].row) << "the unchanged paragraph's row is shared";
    // Four distinct paragraphs (first, second, third, changed) and two joined galleys.
    EXPECT_EQ(cache.entries.size(), 6u);
}

TEST_F(GalleyCacheTest, PassesDropGalleysNotUsedSinceThePreviousPass) {
    // The reference stays good across the passes because their options are equal and the view
    // stays in use.
    GalleyCache& view = fonts.scale_view(1.0f);
    fonts.begin_pass(FontOptions{}, 1.0f);
    uint64_t kept = view.layout(fonts, request("kept\ntext"), true, 1.0f).first;
    uint64_t dropped = view.layout(fonts, request("dropped"), true, 1.0f).first;
    fonts.begin_pass(FontOptions{}, 1.0f);
    // This hit renews the joined entry and its two paragraphs, three entries in total. "dropped"
    // keeps its stamp from the pass before and goes at the next start.
    view.layout(fonts, request("kept\ntext"), true, 1.0f);
    fonts.begin_pass(FontOptions{}, 1.0f);
    EXPECT_TRUE(view.entries.count(kept));
    EXPECT_FALSE(view.entries.count(dropped));
    EXPECT_EQ(view.entries.size(), 3u) << "a hit on the joined galley keeps its paragraphs";
    fonts.begin_pass(FontOptions{}, 1.0f);
    EXPECT_TRUE(view.entries.empty());
}

TEST_F(GalleyCacheTest, TouchingAKeptGalleyKeepsItAndItsParagraphsLikeAHit) {
    fonts.begin_pass(FontOptions{}, 1.0f);
    auto [key, galley] = layout_galley_keyed(fonts, request("kept\ntext"), 1.0f);
    GalleyCache& view = fonts.scale_view(1.0f);
    for (int pass = 0; pass < 3; ++pass) {
        fonts.begin_pass(FontOptions{}, 1.0f);
        // Cleared by hand so that the 1 below can come only from touch_galley.
        view.used = 0;
        EXPECT_TRUE(touch_galley(fonts, key, 1.0f));
        EXPECT_EQ(view.used, 1);
    }
    fonts.begin_pass(FontOptions{}, 1.0f);
    // The last touch was in the pass just ended, so all three entries survive this start. The
    // following pass touches nothing, and the start after it removes them.
    EXPECT_EQ(view.entries.size(), 3u);
    fonts.begin_pass(FontOptions{}, 1.0f);
    // On false the key is of no more use, and the caller has to lay the text out again.
    EXPECT_FALSE(touch_galley(fonts, key, 1.0f)) << "a galley gone from the cache is reported";
}

TEST_F(GalleyCacheTest, LayoutGalleyMarksTheScaleViewUsed) {
    auto galley = layout_galley(fonts, request("hello"), 2.0f);
    EXPECT_EQ(fonts.scale_view(2.0f).used, 1);
    // "hello" has no line feed, so there is no separate paragraph entry.
    EXPECT_EQ(fonts.scale_view(2.0f).entries.size(), 1u);
    EXPECT_EQ(galley->pixels_per_point, 2.0f);
}

}  // namespace
}  // namespace kestrine::text
