#include "src/agent/tools/paths.hpp"

#include <gtest/gtest.h>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using nlohmann::json;

class ResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(dir / "outside");
        fs::create_directory_symlink(dir / "outside", root / "out");
        fs::create_symlink("/nonexistent-corvane-target", root / "dangling");
        fs::create_symlink(root / "later.txt", root / "dangling_inside");
        fs::create_directory_symlink(root, dir / "rootlink");
    }
    TempDir dir;
    fs::path root = dir / "p";
};

TEST_F(ResolveTest, AcceptsPathsInsideTheProject) {
    const std::string r = root.native();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", r},
        {".", r},
        {"./", r},
        {"  .  ", r},
        {"a/./b/../c", r + "/a/c"},
        {r + "/src/main.c", r + "/src/main.c"},
        {"out/../x", r + "/x"},
        {"dangling_inside", r + "/dangling_inside"},
        {"~", r + "/~"},
        {"~user/x", r + "/~user/x"},
        {"src//x/", r + "/src/x"},
    };
    for (const auto& [arg, expected] : cases) {
        auto got = resolve_project_path(root, arg);
        ASSERT_TRUE(got.ok()) << arg << ": " << got.error().to_string();
        EXPECT_EQ(got->native(), expected) << arg;
    }
}

TEST_F(ResolveTest, RefusesPathsThatLeaveTheProject) {
    fs::create_directories(dir / "p2");
    const std::vector<std::string> cases = {
        "src/../../x", "..", "/etc/passwd", (dir / "p2/a").native(), "out/new.txt", "out", "dangling",
        "dangling/x",
    };
    for (const auto& arg : cases) {
        auto got = resolve_project_path(root, arg);
        ASSERT_FALSE(got.ok()) << arg;
        EXPECT_EQ(got.error().to_string(), arg + " is outside the project folder (" + root.native() + ")");
    }
}

TEST_F(ResolveTest, RootThatIsALinkAndHomeRelativePaths) {
    auto via_link = resolve_project_path(dir / "rootlink", "src/a.c");
    ASSERT_TRUE(via_link.ok());
    EXPECT_EQ(via_link->native(), (dir / "rootlink/src/a.c").native());

    ScopedEnv home("HOME", dir.path().native());
    auto tilde = resolve_project_path(root, "~/p/f");
    ASSERT_TRUE(tilde.ok());
    EXPECT_EQ(tilde->native(), (root / "f").native());
    EXPECT_FALSE(resolve_project_path(root, "~/other").ok());
}

TEST(DisplayPath, RelativeToTheRoot) {
    EXPECT_EQ(display_path("/p", "/p"), ".");
    EXPECT_EQ(display_path("/p", "/p/src/main.c"), "src/main.c");
    EXPECT_EQ(display_path("/p", "/p2/a"), "/p2/a");
    EXPECT_EQ(display_path("/p", "/etc/x"), "/etc/x");
    EXPECT_EQ(display_path("/p", std::string("/p/a\xff.c")), "a\xef\xbf\xbd.c");
    EXPECT_EQ(display_path("/p", "/p/a\\b"), "a/b");
}

TEST(Arguments, IntegersAreReadLeniently) {
    const std::vector<std::pair<json, std::optional<std::uint64_t>>> cases = {
        {5, 5},
        {"5", 5},
        {" +5 ", 5},
        {-5, 0},
        {"-5", std::nullopt},
        {2.9, 2},
        {-2.5, 0},
        {"2.9", std::nullopt},
        {"", std::nullopt},
        {"12px", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {1e30, UINT64_MAX},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(int_arg(json{{"n", value}}, "n"), expected) << value.dump();
    }
    EXPECT_EQ(int_arg(json::object(), "n"), std::nullopt);
    EXPECT_EQ(int_arg(json::array({1}), "n"), std::nullopt);
}

TEST(Arguments, BooleansAndStrings) {
    const std::vector<std::pair<json, bool>> cases = {
        {true, true}, {false, false}, {"true", true}, {"True", false}, {"yes", false}, {1, false}, {" true", false},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(bool_arg(json{{"replace_all", value}}), expected) << value.dump();
    EXPECT_FALSE(bool_arg(json::object()));

    auto missing = required_string_arg(json{{"path", 3}}, "path");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().to_string(), "missing required argument \"path\"");
    EXPECT_EQ(*required_string_arg(json{{"path", "a"}}, "path"), "a");
}

}  // namespace
}  // namespace corvane::agent::tools
