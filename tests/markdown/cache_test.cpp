#include "gui/markdown/cache.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace gui::markdown
