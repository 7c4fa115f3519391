/*
 * Checks that the context helpers wrap a failure: message() then gives just the new context, while
 * to_string() adds the original cause after a colon.
 */
#include "src/agent/tools/error_context.hpp"

#include "tests/agent/support/fixtures.hpp"

#include <gtest/gtest.h>

namespace corvane::agent::tools {
namespace {

TEST(ToolErrorContexts, CouldNotRead) {
    Result<int> failed = Error("No such file or directory (os error 2)");
    EXPECT_EQ(context_could_not_read(failed, "src/main.rs").error().message(), "could not read src/main.rs");
}

TEST(ToolErrorContexts, CouldNotStartNamesTheShell) {
    Status failed = Error("Permission denied");
    EXPECT_EQ(context_could_not_start(failed, "sh").error().to_string(), "could not start sh: Permission denied");
    // The helper also takes a bare Error and gives one back.
    EXPECT_EQ(context_could_not_start(Error("x"), "bash").message(), "could not start bash");
}

}  // namespace
}  // namespace corvane::agent::tools
