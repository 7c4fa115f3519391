/*
 * Checks how Error stacks context messages and how Result and Status hold either a success or an
 * Error. Context added to a failure goes in front of its text, and a success passes through
 * context() unchanged.
 */
#include "src/core/error.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace corvane {
namespace {

TEST(ErrorTest, AlternateFormJoinsContextsOutermostFirst) {
    // Each context() call wraps what is already there, so the last text added leads the joined
    // line and is message(), while the first stays root_cause().
    Error e = Error("connection refused").context("network error").context("signing in");
    EXPECT_EQ(e.to_string(), "signing in: network error: connection refused");
    EXPECT_EQ(e.message(), "signing in");
    EXPECT_EQ(e.root_cause(), "connection refused");
    EXPECT_EQ(Error("404 Not Found").to_string(), "404 Not Found");
}

TEST(ErrorTest, ContextOnLvalueLeavesOriginalUntouched) {
    // Being const, base forces context() to build a new Error instead of changing this one.
    const Error base("cause");
    Error wrapped = base.context("outer");
    EXPECT_EQ(base.to_string(), "cause");
    EXPECT_EQ(wrapped.to_string(), "outer: cause");
}

TEST(ResultTest, HoldsValueOrError) {
    Result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);

    Result<int> bad = Error("boom");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "boom");
    EXPECT_EQ(bad.value_or(3), 3);
}

TEST(ResultTest, ContextWrapsOnlyFailures) {
    Result<std::string> good = std::string("x");
    EXPECT_EQ(*std::move(good).context("ctx"), "x");
    Result<std::string> bad = Error("cause");
    EXPECT_EQ(std::move(bad).context("ctx").error().to_string(), "ctx: cause");

    Status fine;
    EXPECT_TRUE(std::move(fine).context("ctx").ok());
    Status failed = Error("cause");
    EXPECT_EQ(std::move(failed).context("ctx").error().to_string(), "ctx: cause");
}

TEST(ResultTest, MoveOnlyValues) {
    Result<std::unique_ptr<int>> r = std::make_unique<int>(5);
    // unique_ptr cannot be copied, so this compiles only if value() on an rvalue moves the content
    // out.
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace corvane
