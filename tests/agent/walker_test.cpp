#include "src/agent/tools/walker.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::run_shell;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::write_file;

// Every entry below the start as "relative/path" ("/" after folders), in walk order.
std::vector<std::string> walk(const fs::path& start, size_t max_depth = SIZE_MAX) {
    std::vector<std::string> out;
    ProjectWalker walker(start);
    walker.max_depth(max_depth);
    bool first = true;
    while (auto entry = walker.next()) {
        if (first) {
            EXPECT_EQ(entry->depth, 0u);
            first = false;
            continue;
        }
        if (entry->is_error()) continue;
        std::string rel = entry->path.native().substr(start.native().size() + 1);
        if (entry->type == EntryType::Directory) rel += '/';
        out.push_back(rel);
    }
    return out;
}

// Keeps git and the walker away from the user's own configuration.
struct IsolatedGit {
    TempDir home;
    ScopedEnv h{"HOME", home.path().native()};
    ScopedEnv x{"XDG_CONFIG_HOME", (home / "config").native()};
    ScopedEnv n{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv g{"GIT_CONFIG_GLOBAL", std::nullopt};
};

TEST(Walker, OrderHiddenEntriesLinksAndGitFolder) {
    IsolatedGit git;
    TempDir dir;
    const fs::path& p = dir.path();
    for (const char* f : {"a", "B", "_", ".env", ".github/workflow.yml", "sub/.git", "sub/x", "ab", "Makefile"})
        write_file(p / f, "x");
    fs::create_directories(p / ".git/objects");
    write_file(p / ".git/HEAD", "ref");
    fs::create_directories(p / "target/inner");
    fs::create_directory_symlink(p / "target", p / "link");

    EXPECT_EQ(walk(p), (std::vector<std::string>{".env", ".github/", ".github/workflow.yml", "B", "Makefile", "_",
                                                 "a", "ab", "link", "sub/", "sub/x", "target/", "target/inner/"}));
    EXPECT_EQ(walk(p, 1), (std::vector<std::string>{".env", ".github/", "B", "Makefile", "_", "a", "ab", "link",
                                                    "sub/", "target/"}));
    // A walk that starts inside ".git" lists it.
    EXPECT_EQ(walk(p / ".git"), (std::vector<std::string>{"HEAD", "objects/"}));
}

TEST(Walker, StartEntryAndMissingStart) {
    TempDir dir;
    write_file(dir / "f.txt", "x");
    ProjectWalker file_walk(dir / "f.txt");
    auto first = file_walk.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, EntryType::File);
    EXPECT_FALSE(file_walk.next());

    ProjectWalker missing(dir / "nope");
    auto entry = missing.next();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->is_error());
    EXPECT_FALSE(missing.next());
}

TEST(Walker, HonoursIgnoreFilesOutsideARepository) {
    IsolatedGit git;
    TempDir dir;
    const fs::path& p = dir.path();
    write_file(p / ".gitignore", "build/\n*.log\n");
    write_file(p / ".ignore", "tmp\n");
    write_file(p / "sub/.gitignore", "x.txt\n");
    for (const char* f : {"build/out", "a.log", "sub/x.txt", "sub/y.txt", "x.txt", "tmp/t", "keep.txt"})
        write_file(p / f, "x");
    EXPECT_EQ(walk(p), (std::vector<std::string>{".gitignore", ".ignore", "keep.txt", "sub/", "sub/.gitignore",
                                                 "sub/y.txt", "x.txt"}));
    // Rules of the folders above the start still apply.
    EXPECT_EQ(walk(p / "sub"), (std::vector<std::string>{".gitignore", "y.txt"}));
}

TEST(Walker, GlobalExcludesAndRepositoryExclude) {
    IsolatedGit git;
    TempDir dir;
    const fs::path& p = dir.path();
    ASSERT_EQ(run_shell("git init -q .", p).status, 0);
    write_file(git.home / "config/git/ignore", "*.global\n");
    write_file(p / ".git/info/exclude", "*.local\n");
    for (const char* f : {"a.global", "b.local", "c.txt"}) write_file(p / f, "x");
    EXPECT_EQ(walk(p), (std::vector<std::string>{"c.txt"}));

    write_file(git.home / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my-ignore # comment\n");
    write_file(git.home / "my-ignore", "c.txt\n");
    EXPECT_EQ(walk(p), (std::vector<std::string>{"a.global"}));
}

// Random trees with random ignore files, compared with what git itself
// reports through `git check-ignore`, inside a repository and outside one.
TEST(Walker, AgreesWithGitCheckIgnoreOnGeneratedTrees) {
    IsolatedGit git;
    const std::vector<std::string> names = {"a", "b", "build", "docs", "gen", "cache", "keep.log", "x.log",
                                            "a.o", "important.o", "readme.md", "z", "sub", "tmp", "n1.txt",
                                            "b2.txt", "c.c", "ab.c", "x1y", "#hash", "name ", ".hidden", ".env",
                                            "src", "Foo", "foo", "deep", "v1.2"};
    const std::vector<std::string> patterns = {
        "*.log", "build/", "/z", "docs/*.md", "**/gen", "a/**/z", "!keep.log", "tmp", "*.o", "!/important.o",
        "sub/", "[ab]*.txt", "?.c", "**/cache/**", "foo/**", "\\#hash", "name\\ ", "*.md", "src/a", "!src/",
        "x*y", "deep/*", "!deep/b", "/docs", "a/", "[!a-m]*", "**/b/*.c", "Foo", "*.[oc]", "# comment", "",
        "b/**", "!*.txt", "v1.?", "cache", "*/z", "sub/**/a",
    };
    size_t total_ignored = 0, total_paths = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
        TempDir dir;
        const fs::path& root = dir.path();
        std::vector<std::string> folders = {""};
        std::set<std::string> all;
        for (int i = 0; i < 60; ++i) {
            const std::string& parent = folders[pick(folders.size())];
            if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
            std::string rel = parent + names[pick(names.size())];
            if (all.count(rel) || all.count(rel + "/")) continue;
            if (pick(3) == 0) {
                fs::create_directories(root / rel);
                folders.push_back(rel + "/");
                all.insert(rel + "/");
            } else {
                write_file(root / rel, "x");
                all.insert(rel);
            }
        }
        for (const auto& folder : folders) {
            if (!folder.empty() && pick(3) != 0) continue;
            std::string text;
            for (size_t k = 0, n = 1 + pick(5); k < n; ++k) text += patterns[pick(patterns.size())] + "\n";
            write_file(root / (folder + ".gitignore"), text);
            all.insert(folder + ".gitignore");
        }

        ASSERT_EQ(run_shell("git init -q .", root).status, 0);
        std::string input;
        for (const auto& path : all) input += (path.back() == '/' ? path.substr(0, path.size() - 1) : path) + '\n';
        write_file(dir / ".git/paths", input);
        auto ignored_out = run_shell("git check-ignore --no-index --stdin < .git/paths", root);
        std::set<std::string> ignored;
        for (size_t start = 0; start < ignored_out.output.size();) {
            size_t nl = ignored_out.output.find('\n', start);
            ignored.insert(ignored_out.output.substr(start, nl - start));
            start = nl + 1;
        }
        total_ignored += ignored.size();
        total_paths += all.size();
        std::vector<std::string> expected;
        for (const auto& path : all) {
            std::string bare = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
            if (!ignored.count(bare)) expected.push_back(path);
        }
        std::vector<std::string> got = walk(root);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        std::string rules;
        for (const auto& folder : folders)
            if (fs::exists(root / (folder + ".gitignore")))
                rules += "[" + folder + ".gitignore]\n" + corvane::testing::read_file(root / (folder + ".gitignore"));
        ASSERT_EQ(got, expected) << "seed " << seed << "\n" << rules;

        fs::remove_all(root / ".git");
        std::vector<std::string> outside = walk(root);
        std::sort(outside.begin(), outside.end());
        ASSERT_EQ(outside, expected) << "seed " << seed << " outside a repository";
    }
    // The trees must exercise the rules, not only list files.
    EXPECT_GT(total_ignored, total_paths / 5);
    EXPECT_LT(total_ignored, total_paths * 4 / 5);
}

}  // namespace
}  // namespace corvane::agent::tools
