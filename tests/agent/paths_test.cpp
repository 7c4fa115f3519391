/*
 * Checks how a tool's path argument becomes an absolute path under the project root, how that path
 * is opened later, how paths are shown, and how loosely typed JSON arguments are read. The fixture
 * builds a fresh folder tree with links before each test, and resolve_project_path gets the root
 * with a raw argument. Its result goes on to open_project_file, which must reach its own verdict
 * because the tree may have changed in between. The tests for display and arguments use plain
 * values and no tree.
 */
#include "src/agent/tools/paths.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using nlohmann::json;

// root is built from dir, so dir must stay declared first. The folder named outside is a sibling
// of root: a link or a ".." that reaches it has left the project.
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

// Dots in the argument are removed as text before links are looked at: "out/../x" gives root/x,
// though following out first would end beside root. A link that stays inside keeps its own name in
// the result. The tilde stands for the home folder just before a slash, so "~user/x" is an
// ordinary name.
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
    // p2 starts with the same letter as p, so a plain string prefix test would take p2/a for a
    // path inside.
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
    // The answer keeps the spelling of the root it was given, here the link's name, not the folder
    // behind it.
    auto via_link = resolve_project_path(dir / "rootlink", "src/a.c");
    ASSERT_TRUE(via_link.ok());
    EXPECT_EQ(via_link->native(), (dir / "rootlink/src/a.c").native());

    // With HOME set to the parent of the project, "~/p/f" expands into the project and "~/other"
    // lands beside it.
    ScopedEnv home("HOME", dir.path().native());
    auto tilde = resolve_project_path(root, "~/p/f");
    ASSERT_TRUE(tilde.ok());
    EXPECT_EQ(tilde->native(), (root / "f").native());
    EXPECT_FALSE(resolve_project_path(root, "~/other").ok());
}

// Links followed where they stand: chains, links to links, ".." in a target
// and dangling links, as the system would follow them when writing.
TEST_F(ResolveTest, LinksAreFollowedAsTheSystemFollowsThem) {
    fs::create_directories(dir / "outside/a/b");
    fs::create_directories(root / "sub/deeper");
    fs::create_directory_symlink(dir / "outside/a/b", root / "deep");
    // Following deep gives outside/a/b, so the ".." after it is outside/a. Cutting "deep/.." as
    // text would give root/new.txt and accept the link.
    fs::create_symlink("deep/../new.txt", root / "sneaky");    // dangling; lands in outside/a
    fs::create_symlink("l2", root / "l1");
    fs::create_symlink("../outside", root / "l2");
    fs::create_symlink("in2", root / "in1");
    fs::create_symlink("sub/deeper", root / "in2");
    // A relative target counts from the folder that holds the link: sub/up is root itself, and
    // sub/esc is root's parent.
    fs::create_symlink("..", root / "sub/up");
    fs::create_symlink("../..", root / "sub/esc");
    fs::create_symlink(root / "sub", root / "abs");
    fs::create_symlink("sneaky", root / "to_sneaky");
    // Steps out to the parent, back into p and ends at root/sub/new.txt. Where the target ends
    // decides, not what it passes on the way.
    fs::create_symlink("../p/sub/deeper/../new.txt", root / "roundabout");
    fs::create_symlink("loop2", root / "loop1");
    fs::create_symlink("loop1", root / "loop2");

    for (const std::string arg : {"in1/f.txt", "in1", "sub/up/f.txt", "sub/up/sub/up/in1/x/y", "abs/new.txt",
                                  "roundabout", "deep/../../p/x", "sub/missing/../f.txt"}) {
        auto got = resolve_project_path(root, arg);
        EXPECT_TRUE(got.ok()) << arg << ": " << got.error().to_string();
    }
    for (const std::string arg : {"sneaky", "to_sneaky", "l1", "l1/new.txt", "l2/a/b/c", "sub/esc", "sub/esc/x",
                                  "sub/up/deep/x", "deep/x"}) {
        auto got = resolve_project_path(root, arg);
        ASSERT_FALSE(got.ok()) << arg;
        EXPECT_EQ(got.error().to_string(), arg + " is outside the project folder (" + root.native() + ")");
    }
    auto loop = resolve_project_path(root, "loop1/x");
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().to_string(), "loop1/x: Too many levels of symbolic links");
}

// What is opened is what the walk reached at open time, so a link swapped in
// after the check cannot lead the open outside.
TEST_F(ResolveTest, OpenRefusesALinkSwappedInAfterTheCheck) {
    // Returns the refusal or "written", so one comparison covers both outcomes. The handle stays
    // owned by opened until the lambda returns, which keeps fd valid during the write.
    auto write = [&](const fs::path& path, std::string_view bytes) -> std::string {
        auto opened = open_project_file(root, path, OpenIntent::Replace);
        if (auto* failed = std::get_if<OpenFailure>(&opened)) return failed->message;
        const FileHandle& fd = std::get<FileHandle>(opened);
        EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return "written";
    };
    const std::string outside_note = " is outside the project folder (" + root.native() + ")";
    corvane::testing::write_file(dir / "outside/secret", "kept");

    // A folder on the way becomes a link to the outside.
    fs::create_directories(root / "box");
    auto in_box = resolve_project_path(root, "box/f.txt");
    ASSERT_TRUE(in_box.ok());
    fs::rename(root / "box", root / "box.old");
    fs::create_directory_symlink(dir / "outside", root / "box");
    EXPECT_EQ(write(*in_box, "x"), "box/f.txt" + outside_note);
    EXPECT_FALSE(fs::exists(dir / "outside/f.txt"));

    // The file itself becomes a link to an outside file.
    corvane::testing::write_file(root / "file.txt", "old");
    auto file = resolve_project_path(root, "file.txt");
    ASSERT_TRUE(file.ok());
    fs::remove(root / "file.txt");
    fs::create_symlink(dir / "outside/secret", root / "file.txt");
    EXPECT_EQ(write(*file, "x"), "file.txt" + outside_note);
    auto read = open_project_file(root, *file, OpenIntent::Read);
    ASSERT_TRUE(std::holds_alternative<OpenFailure>(read));
    EXPECT_EQ(std::get<OpenFailure>(read).message, "file.txt" + outside_note);
    // Opening for Replace could have emptied the file; the old text shows that the refusal came
    // before that.
    EXPECT_EQ(corvane::testing::read_file(dir / "outside/secret"), "kept");

    // A missing folder on the way appears as a link to the outside: nothing
    // is made there either.
    auto nested = resolve_project_path(root, "made/deeper/f.txt");
    ASSERT_TRUE(nested.ok());
    // made did not exist when the path was resolved. Opening for Replace creates absent folders,
    // so the link must be noticed before deeper is created.
    fs::create_directory_symlink(dir / "outside", root / "made");
    EXPECT_EQ(write(*nested, "x"), "made/deeper/f.txt" + outside_note);
    EXPECT_FALSE(fs::exists(dir / "outside/deeper"));

    // Links that stay inside still work, and missing folders are made.
    fs::create_directory_symlink(root / "box.old", root / "alias");
    auto through = resolve_project_path(root, "alias/new/f.txt");
    ASSERT_TRUE(through.ok());
    EXPECT_EQ(write(*through, "inside"), "written");
    EXPECT_EQ(corvane::testing::read_file(root / "box.old/new/f.txt"), "inside");
}

// A path outside the root is shown whole. The shown form cannot always be turned back into the
// path: a bad byte becomes U+FFFD and a backslash becomes a slash.
TEST(DisplayPath, RelativeToTheRoot) {
    EXPECT_EQ(display_path("/p", "/p"), ".");
    EXPECT_EQ(display_path("/p", "/p/src/main.c"), "src/main.c");
    EXPECT_EQ(display_path("/p", "/p2/a"), "/p2/a");
    EXPECT_EQ(display_path("/p", "/etc/x"), "/etc/x");
    EXPECT_EQ(display_path("/p", std::string("/p/a\xff.c")), "a\xef\xbf\xbd.c");
    EXPECT_EQ(display_path("/p", "/p/a\\b"), "a/b");
}

TEST(Arguments, IntegersAreReadLeniently) {
    // Numbers are forced into range while strings must be exact: -5 gives 0 but "-5" gives
    // nothing, 2.9 is cut to 2 but "2.9" is refused, and 1e30 becomes the largest value while the
    // long string of nines is refused.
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
    // JSON true and the exact lowercase text "true" count; the other values here read as false. No
    // key is passed: the helper looks up replace_all itself.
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
