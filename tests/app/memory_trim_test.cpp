// Giving free memory back after a batch of answers, and the allocator settings.

#include "src/system/memory_trim.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace corvane::app {
namespace {

TEST(TrimAfterAnswers, TrimsOnceWhenTheLastAnswerOfTheBatchCame) {
    struct Case {
        const char* what;
        size_t expected;
        size_t answers;
        size_t trims;
    };
    for (const Case& k : {Case{"all answers", 3, 3, 1}, Case{"one missing", 3, 2, 0},
                          Case{"more than awaited", 2, 5, 1}, Case{"nothing awaited", 0, 4, 0}}) {
        size_t calls = 0;
        TrimAfterAnswers trim([&] { ++calls; });
        trim.expect(k.expected);
        for (size_t i = 0; i < k.answers; ++i) trim.answered();
        EXPECT_EQ(calls, k.trims) << k.what;
        EXPECT_EQ(trim.trims(), k.trims) << k.what;
    }
}

TEST(TrimAfterAnswers, ANewBatchReplacesAnUnfinishedOne) {
    size_t calls = 0;
    TrimAfterAnswers trim([&] { ++calls; });
    trim.expect(4);
    trim.answered();
    trim.expect(2);  // signed in again before the first lists all came
    trim.answered();
    EXPECT_EQ(calls, 0u);
    trim.answered();
    EXPECT_EQ(calls, 1u);
    trim.expect(1);
    trim.answered();
    EXPECT_EQ(calls, 2u);
}

TEST(TrimAfterFrames, TrimsOnceAFewFramesAfterTheLastLetGo) {
    size_t calls = 0;
    TrimAfterFrames trim([&] { ++calls; });
    EXPECT_FALSE(trim.frame());  // nothing let go: no trim, no frame asked for
    trim.let_go();
    for (int i = 1; i < TrimAfterFrames::kFrames; ++i) EXPECT_TRUE(trim.frame());
    trim.let_go();  // another chat let go meanwhile: the count starts again
    for (int i = 1; i < TrimAfterFrames::kFrames; ++i) EXPECT_TRUE(trim.frame());
    EXPECT_EQ(calls, 0u);
    EXPECT_FALSE(trim.frame());
    EXPECT_EQ(calls, 1u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(trim.frame());
    EXPECT_EQ(trim.trims(), 1u);
}

TEST(Allocator, FreedTopOfHeapStaysUntilTrimmedAndLargeBlocksAreMapped) {
    tune_allocator();
    // A reply-sized buffer freed at the top of the heap is not handed back and
    // fetched again on every frame.
    const size_t before = mallinfo2().keepcost;
    {
        std::vector<std::unique_ptr<char[]>> frames;
        for (int i = 0; i < 16; ++i) frames.push_back(std::make_unique<char[]>(100 * 1024));
    }
    EXPECT_GE(mallinfo2().keepcost, before + 512 * 1024);
    release_free_memory();
    EXPECT_LT(mallinfo2().keepcost, 512 * 1024u);
    // A whole image has its own mapping.
    const size_t mapped = mallinfo2().hblkhd;
    auto image = std::make_unique<char[]>(4 << 20);
    EXPECT_GE(mallinfo2().hblkhd, mapped + (4u << 20));
}

}  // namespace
}  // namespace corvane::app
