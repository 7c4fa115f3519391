// Counts shown with a noun: one rule for the singular and the plural.

#include "src/core/text.hpp"

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

TEST(Counts, OneTakesTheSingularEveryOtherNumberThePlural) {
    const struct {
        int64_t n;
        const char* shown;
    } cases[] = {{0, "0 seconds"}, {1, "1 second"}, {2, "2 seconds"}, {-1, "-1 seconds"}, {11, "11 seconds"}};
    for (const auto& c : cases) EXPECT_EQ(counted(c.n, "second", "seconds"), c.shown) << c.n;
}

}  // namespace
}  // namespace corvane::core
