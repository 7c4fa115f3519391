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
    testing::TempDir dir;
    auto missing = dir.path() / "bash";
    EXPECT_EQ(context_could_not_start(failed, missing).error().message(), "could not start sh");
    // A link to an existing program counts.
    std::filesystem::create_symlink("/bin/sh", missing);
    EXPECT_EQ(context_could_not_start(failed, missing).error().message(), "could not start bash");
    std::filesystem::remove(missing);
    std::filesystem::create_symlink(dir.path() / "nowhere", missing);
    EXPECT_EQ(context_could_not_start(failed, missing).error().message(), "could not start sh");
}

}  // namespace
}  // namespace corvane::agent::tools
