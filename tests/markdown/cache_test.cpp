#include "gui/markdown/cache.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui::markdown {
namespace {

TEST(Cache, SameTextForManyFramesParsesOnce) {
    Cache cache;
    uint64_t calls = 0;
    for (uint64_t frame = 1; frame <= 10; ++frame) {
        calls = cache.document(7, "# a\n\nb *c*", frame).parse_calls();
    }
    EXPECT_EQ(calls, 1u);
}

TEST(Cache, IdsKeepTheirOwnDocuments) {
    Cache cache;
    const auto& a = cache.document(1, "one", 1);
    const auto& b = cache.document(2, "two", 1);
    EXPECT_EQ(a.text(), "one");
    EXPECT_EQ(b.text(), "two");
    EXPECT_EQ(cache.size(), 2u);
}

TEST(Cache, EntriesUnusedForAPassAreDropped) {
    Cache cache;
    cache.document(1, "kept", 1);
    cache.document(2, "dropped", 1);
    cache.document(1, "kept", 2);  // id 2 not shown in pass 2
    EXPECT_EQ(cache.size(), 2u);
    cache.document(1, "kept", 3);
    EXPECT_EQ(cache.size(), 1u);
    // A text shown again after being dropped is parsed afresh.
    EXPECT_EQ(cache.document(2, "dropped", 3).parse_calls(), 1u);
}

TEST(Cache, GrowingTextUnderOneIdParsesOnlyTheTail) {
    Cache cache;
    std::string text;
    uint64_t frame = 0;
    for (int i = 0; i < 100; ++i) {
        text += "Paragraph number " + std::to_string(i) + ".\n\n";
        cache.document(5, text, ++frame);
    }
    const auto& doc = cache.document(5, text, ++frame);
    EXPECT_EQ(doc.blocks().size(), 100u);
    EXPECT_LT(doc.parsed_bytes(), text.size() * 10);
}

TEST(CacheLayout, StreamingLaysOutOnlyTheTailAndMatchesAColdLayout) {
    namespace kt = kestrine::text;
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Look look;
    Cache cache;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Paragraph " + std::to_string(i) + " with **bold** [a](https://a.org).\n\n";
    uint64_t frame = 0;
    for (size_t n = 0; n <= text.size(); n += 20) {
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        cache.layout(fonts, 9, std::string_view(text.data(), n), look, 300, 1.0f, ++frame);
    }
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    const DocumentLayout& streamed = cache.layout(fonts, 9, text, look, 300, 1.0f, ++frame);
    // Each frame lays out the open tail and at most a block or two that just closed.
    EXPECT_LT(cache.blocks_laid_out(), frame * 3);

    DocumentLayout cold = layout_document(fonts, parse(text), look, 300, 1.0f);
    ASSERT_EQ(streamed.blocks.size(), cold.blocks.size());
    EXPECT_EQ(streamed.block_tops, cold.block_tops);
    EXPECT_EQ(streamed.height, cold.height);
    auto a = streamed.shapes();
    auto b = cold.shapes();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        auto* ta = std::get_if<kestrine::TextShape>(&a[i].value);
        auto* tb = std::get_if<kestrine::TextShape>(&b[i].value);
        ASSERT_EQ(ta == nullptr, tb == nullptr);
        if (ta) {
            EXPECT_EQ(ta->galley->text(), tb->galley->text());
            EXPECT_EQ(ta->position.y, tb->position.y);
        }
    }
    EXPECT_EQ(streamed.link_at({5, streamed.block_tops[3] + 5}), std::nullopt);
}

TEST(CacheLayout, AtlasRebuildLaysFinishedBlocksOutAgain) {
    namespace kt = kestrine::text;
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Cache cache;
    std::string text = "one\n\ntwo\n\nthree\n\nfour";
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 1);
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    uint64_t before = cache.blocks_laid_out();
    cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 2);
    EXPECT_EQ(cache.blocks_laid_out(), before + 2);  // only the open tail, "three" and "four"
    kt::FontOptions other;
    other.hinting = !other.hinting;
    fonts.begin_pass(other, 1.0f);  // new options: a new atlas, old galleys are stale
    cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 3);
    EXPECT_EQ(cache.blocks_laid_out(), before + 2 + 4);
}

}  // namespace
}  // namespace gui::markdown
