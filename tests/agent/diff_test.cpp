/*
 * Checks unified_diff and count_diff_lines, with GNU diff as the reference. Where just one
 * shortest script exists, the output must equal GNU's text. Random texts can have several equally
 * short scripts, so there the diff is applied back to the old text and its number of changed lines
 * compared with GNU's minimal one. The tests that call gnu_diff need a shell with diff and tail.
 */
#include "src/agent/tools/diff.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::run_shell;
using corvane::testing::TempDir;
using corvane::testing::write_file;

std::string numbered(int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += std::to_string(i) + "\n";
    return out;
}

std::string with_line(std::string text, int number, const std::string& replacement) {
    size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    size_t end = text.find('\n', start);
    return text.replace(start, end - start, replacement);
}

// GNU diff's output for the same texts, with our header lines.
std::string gnu_diff(const TempDir& dir, const std::string& before, const std::string& after,
                     const char* options = "-u") {
    write_file(dir / "old", before);
    write_file(dir / "new", after);
    // GNU's two header lines carry file times, so tail drops them and fixed ones go on below.
    // Equal texts print nothing and give an empty string, as unified_diff does.
    auto result = run_shell(std::string("diff ") + options + " old new | tail -n +3", dir.path());
    if (result.output.empty()) return {};
    return "--- a/f.txt\n+++ b/f.txt\n" + result.output;
}

// Applies a unified diff to a text, the way patch would.
std::string apply_diff(const std::string& before, const std::string& diff) {
    std::vector<std::string> old_lines;
    for (size_t s = 0; s < before.size();) {
        size_t nl = before.find('\n', s);
        size_t e = nl == std::string::npos ? before.size() : nl + 1;
        old_lines.push_back(before.substr(s, e - s));
        s = e;
    }
    std::string out;
    size_t next_old = 0;
    // Set while the latest body line went to the output, and null after a removed one, so that a
    // no-newline marker shortens the output only when it belongs to a line in it.
    std::string* last = nullptr;
    for (size_t s = 0; s < diff.size();) {
        size_t nl = diff.find('\n', s);
        std::string line = diff.substr(s, nl - s);
        s = nl + 1;
        if (line.starts_with("--- ") || line.starts_with("+++ ")) continue;
        if (line.starts_with("@@")) {
            long start = std::stol(line.substr(4));
            // A count left out means 1. In "@@ -1 +1,3 @@" the comma comes after the space, so it
            // belongs to the new range and the old count is 1.
            size_t comma = line.find(',');
            size_t space = line.find(' ', 4);
            long count = comma != std::string::npos && comma < space ? std::stol(line.substr(comma + 1)) : 1;
            size_t first = static_cast<size_t>(count == 0 ? start : start - 1);
            while (next_old < first) out += old_lines[next_old++];
            continue;
        }
        if (line.starts_with("\\")) {
            if (last && !last->empty() && last->back() == '\n') last->pop_back();
            continue;
        }
        char mark = line[0];
        std::string text = line.substr(1) + "\n";
        if (mark == ' ' || mark == '-') ++next_old;
        if (mark == ' ' || mark == '+') {
            out += text;
            last = &out;
        } else {
            last = nullptr;
        }
    }
    while (next_old < old_lines.size()) out += old_lines[next_old++];
    return out;
}

TEST(UnifiedDiff, MatchesGnuDiffWhereTheScriptIsUnique) {
    TempDir dir;
    const std::string twenty = numbered(1, 20);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {twenty, with_line(twenty, 5, "five")},
        {twenty, with_line(with_line(twenty, 5, "five"), 15, "fifteen")},
        {twenty, with_line(with_line(twenty, 5, "five"), 11, "eleven")},
        {twenty, with_line(with_line(twenty, 5, "five"), 12, "twelve")},
        {twenty, with_line(with_line(twenty, 5, "five"), 13, "thirteen")},
        {twenty, with_line(twenty, 1, "one")},
        {twenty, with_line(twenty, 20, "twenty")},
        {"", "x\ny\n"},
        {"x\ny\n", ""},
        {"a\nb", "a\nc"},
        {"a\nb", "a\nb\n"},
        {"a\nb\n", "a\nb"},
        {"a\n", "a\nb"},
        {numbered(1, 10), numbered(1, 3) + numbered(8, 10)},
        {numbered(1, 10), numbered(1, 5) + "new\n" + numbered(6, 10)},
        {"x\n", "a\nb\nc\n"},
    };
    for (const auto& [before, after] : cases) {
        EXPECT_EQ(unified_diff("f.txt", before, after), gnu_diff(dir, before, after))
            << "before:\n" << before << "after:\n" << after;
    }
}

TEST(UnifiedDiff, HunkHeadersAndCounts) {
    const std::string twenty = numbered(1, 20);
    std::string diff = unified_diff("f", twenty, with_line(with_line(twenty, 5, "five"), 15, "fifteen"));
    EXPECT_NE(diff.find("@@ -2,7 +2,7 @@\n"), std::string::npos);
    EXPECT_NE(diff.find("@@ -12,7 +12,7 @@\n"), std::string::npos);
    EXPECT_EQ(unified_diff("a/b/c.txt", "", "x\ny\n"), "--- a/a/b/c.txt\n+++ b/a/b/c.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n");
    EXPECT_EQ(unified_diff("f", "a\n", "b\n"), "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n");
    EXPECT_EQ(unified_diff("f", "same\n", "same\n"), "");

    // These lines become "---j" and "+++i" in the diff; they look like headers but must be
    // counted.
    EXPECT_EQ(count_diff_lines(unified_diff("f", "--j\nx\n", "++i\nx\n")), (DiffCounts{1, 1}));
    EXPECT_EQ(count_diff_lines(""), (DiffCounts{0, 0}));
    EXPECT_EQ(count_diff_lines(unified_diff("f", "a\nb", "a\nc")), (DiffCounts{1, 1}));
    // Header lines are skipped only before the first hunk.
    EXPECT_EQ(count_diff_lines(unified_diff("f", "-- x\n++ y\n", "--- x\n+++ y\n")), (DiffCounts{2, 2}));
}

// Random edits of small texts: our diff must rebuild the new text and be as
// short as GNU diff's minimal one.
TEST(UnifiedDiff, RandomEditsAreMinimalAndApply) {
    TempDir dir;
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        // Four letters make repeats common, so many alignments are possible. About one text in
        // four loses its last newline, and a length of 0 gives an empty text.
        auto random_text = [&](int lines) {
            std::string out;
            for (int i = 0; i < lines; ++i) out += std::string(1, static_cast<char>('a' + rng() % 4)) + "\n";
            if (rng() % 4 == 0 && !out.empty()) out.pop_back();
            return out;
        };
        std::string before = random_text(static_cast<int>(rng() % 30));
        std::string after = random_text(static_cast<int>(rng() % 30));
        std::string ours = unified_diff("f.txt", before, after);
        EXPECT_EQ(apply_diff(before, ours), after) << ours;
        std::string gnu = gnu_diff(dir, before, after, "-u --minimal");
        DiffCounts a = count_diff_lines(ours), b = count_diff_lines(gnu);
        EXPECT_EQ(a.added + a.removed, b.added + b.removed) << "ours:\n" << ours << "gnu:\n" << gnu;
    }
}

TEST(UnifiedDiff, LargeTextsStayFast) {
    std::string before, after;
    for (int i = 0; i < 20000; ++i) {
        before += "line " + std::to_string(i) + "\n";
        after += (i % 7 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
    }
    std::string diff = unified_diff("big", before, after);
    // The multiples of 7 up to 19,999 number 2,857, and i = 0 adds one more, so 2,858 lines
    // change.
    EXPECT_EQ(count_diff_lines(diff), (DiffCounts{2858, 2858}));
    EXPECT_EQ(apply_diff(before, diff), after);
}

}  // namespace
}  // namespace corvane::agent::tools
