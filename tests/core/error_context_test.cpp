/*
 * Checks that each context helper wraps a failure in a sentence about the attempted step and lets
 * a success through unchanged.
 */
#include "src/core/error_context.hpp"

#include <gtest/gtest.h>

namespace corvane::core {
namespace {

TEST(ErrorContexts, WrapFailuresAndPassSuccesses) {
    Result<int> failed = Error("No such file or directory (os error 2)");
    // Here to_string gives the whole chain, outermost first, while message in the checks below
    // gives only the added layer.
    EXPECT_EQ(context_reading(failed, "/tmp/rec.wav").error().to_string(),
              "reading /tmp/rec.wav: No such file or directory (os error 2)");
    EXPECT_EQ(context_writing(failed, "/x").error().message(), "writing /x");
    EXPECT_EQ(context_could_not_create(failed, "a/b").error().message(), "could not create a/b");
    EXPECT_EQ(context_could_not_write(failed, "a/b").error().message(), "could not write a/b");
    EXPECT_EQ(context_message(failed, "replacing the program").error().message(), "replacing the program");
    EXPECT_EQ(*context_reading(Result<int>(7), "/x"), 7);
    // A Status carries no value, yet the same helper must accept it.
    Status ok;
    EXPECT_TRUE(context_writing(ok, "/x").ok());
}

}  // namespace
}  // namespace corvane::core
