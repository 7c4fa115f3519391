/*
 * Runs the listing, finding, searching and reading tools on a temporary project folder and
 * compares their output as whole strings, so the exact wording and line layout are part of what is
 * tested. Each tool takes the root and a JSON object and gives back text or an error, which the
 * fixture's ok and err unwrap. The limits are tested at their edge, with input that just fits or
 * just passes. The Regex tests at the end need no files: they check which patterns compile and
 * that searching a whole text agrees with searching its lines.
 */
#include "src/agent/tools/read_tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "src/agent/tools/regex.hpp"
#include "src/agent/tools/text.hpp"

#include <random>
#include "tests/agent/support/fixtures.hpp"

namespace corvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;
using corvane::testing::write_file;
using nlohmann::json;

// Three padded digits keep name order equal to number order, so the last of 500 files in a sorted
// walk is f499.
std::string fmt_name(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "f%03d", i);
    return buffer;
}

// Members are built in the order written: home must exist before the two variables that point into
// it, and dir before root, which is a reference to the path dir holds.
class ReadTools : public ::testing::Test {
protected:
    // Keeps the user's global ignore file out of the walks.
    TempDir home;
    ScopedEnv h{"HOME", home.path().native()};
    ScopedEnv x{"XDG_CONFIG_HOME", (home / "config").native()};
    TempDir dir;
    const fs::path& root = dir.path();

    // A wrong outcome is recorded without ending the test. The second check of r.ok() is still
    // needed, since a failed result has no text to take; err does the same the other way round.
    std::string ok(Result<std::string> r) {
        EXPECT_TRUE(r.ok()) << r.error().to_string();
        return r.ok() ? *r : std::string();
    }
    std::string err(Result<std::string> r) {
        EXPECT_FALSE(r.ok()) << *r;
        return r.ok() ? std::string() : r.error().to_string();
    }
    std::string lines(int from, int to) {
        std::string out;
        for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
        return out;
    }
};

TEST_F(ReadTools, ListFilesDrawsATree) {
    EXPECT_EQ(ok(list_files(root, json::object())), "./\n  (empty)\n");
    write_file(root / "README.md", "x");
    write_file(root / "src/main.c", "x");
    write_file(root / "src/deep/er/x.c", "x");
    fs::create_symlink(root / "src", root / "zlink");
    // Without a depth two levels are shown, so src/deep/ appears but er/ does not. The link to a
    // folder is listed like a file, with no slash, and is not entered.
    EXPECT_EQ(ok(list_files(root, json::object())), "./\n  README.md\n  src/\n    deep/\n    main.c\n  zlink\n");
    // Each of these ends up as depth 1: zero and negative values are raised to it, and 1.5 is cut
    // down to it.
    for (json depth : {json(0), json("0"), json(1.5), json(-3)})
        EXPECT_EQ(ok(list_files(root, {{"depth", depth}})), "./\n  README.md\n  src/\n  zlink\n") << depth;
    EXPECT_EQ(ok(list_files(root, {{"depth", 99}, {"path", "src"}})), "src/\n  deep/\n    er/\n      x.c\n  main.c\n");
    EXPECT_EQ(err(list_files(root, {{"path", "README.md"}})), "README.md is not a folder");
    EXPECT_EQ(err(list_files(root, {{"path", "nope"}})), "nope is not a folder");
    EXPECT_EQ(err(list_files(root, {{"path", ".."}})), ".. is outside the project folder (" + root.native() + ")");
}

TEST_F(ReadTools, ListFilesStopsAfter500Entries) {
    for (int i = 0; i < 500; ++i) write_file(root / fmt_name(i), "");
    std::string exact = ok(list_files(root, json::object()));
    // One header line and 500 entries make 501 lines. One entry more adds the note and no entry,
    // hence 502 below.
    EXPECT_EQ(std::count(exact.begin(), exact.end(), '\n'), 501);
    EXPECT_EQ(exact.find("more entries"), std::string::npos);
    // Sorts after f499, so this is the entry that is left out.
    write_file(root / "zzz", "");
    std::string over = ok(list_files(root, json::object()));
    EXPECT_EQ(std::count(over.begin(), over.end(), '\n'), 502);
    EXPECT_TRUE(over.ends_with("  f499\n\u2026 (more entries not shown; list a subfolder)\n"));
}

TEST_F(ReadTools, FindFilesByGlob) {
    write_file(root / "README.md", "");
    write_file(root / "docs/README.md", "");
    write_file(root / "src/main.c", "");
    write_file(root / "src/a/b.c", "");
    write_file(root / ".git/x.md", "");
    // A pattern without a slash matches the name at any depth. The file under .git is not reported
    // although its name fits.
    EXPECT_EQ(ok(find_files(root, {{"pattern", "*.md"}})), "README.md\ndocs/README.md");
    EXPECT_EQ(ok(find_files(root, {{"pattern", "main.c"}})), "src/main.c");
    // The star also crosses slashes, so src/a/b.c matches too.
    EXPECT_EQ(ok(find_files(root, {{"pattern", "src/*.c"}})), "src/a/b.c\nsrc/main.c");
    EXPECT_EQ(ok(find_files(root, {{"pattern", "src"}})), "src/");
    EXPECT_EQ(ok(find_files(root, {{"pattern", "*.rs"}})), "No files found.");
    EXPECT_EQ(err(find_files(root, {{"pattern", "["}})), "invalid glob: unclosed character class; missing ']'");
    EXPECT_EQ(err(find_files(root, json::object())), "missing required argument \"pattern\"");
}

TEST_F(ReadTools, FindFilesStopsAt500Results) {
    for (int i = 0; i < 500; ++i) write_file(root / (fmt_name(i) + ".x"), "");
    write_file(root / "other", "");
    std::string out = ok(find_files(root, {{"pattern", "*.x"}}));
    // The text has no final newline: 500 results are joined by 499, and the note brings one more.
    // The note appears although exactly 500 names match, so it does not prove that a further match
    // exists.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 500);
    EXPECT_TRUE(out.ends_with("f499.x\n\u2026 (more results not shown)"));
}

TEST_F(ReadTools, SearchFindsLinesInWalkOrder) {
    write_file(root / "src/util.c", "int main() {}\nother\n  MAIN  \r\n");
    write_file(root / "a.txt", "main here\n");
    write_file(root / "big.log", std::string(3'000'000, 'm') + "main\n");
    // The explicit length 5 keeps the zero byte in the string; that byte is what marks the file as
    // binary.
    write_file(root / "img.png", std::string("main\0", 5));
    write_file(root / "long.txt", std::string(1000, 'x') + "main   \n");
    fs::create_symlink(root / "a.txt", root / "link.txt");
    // Four files are absent or cut: big.log for its size, img.png as binary, link.txt because
    // links are not followed, and long.txt shows its first 300 characters, which end before the
    // match itself.
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}})),
              "a.txt:1: main here\nlong.txt:1: " + std::string(300, 'x') + "\nsrc/util.c:1: int main() {}\n");
    // The space at the end of "  MAIN  \r" is dropped and the space at its start is kept, so three
    // spaces follow the colon.
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}, {"case_insensitive", "true"}, {"path", "src"}})),
              "src/util.c:1: int main() {}\nsrc/util.c:3:   MAIN\n");
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}, {"path", "src/util.c"}})), "src/util.c:1: int main() {}\n");
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}, {"glob", "*.c"}})), "src/util.c:1: int main() {}\n");
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}, {"glob", "src/*"}})), "src/util.c:1: int main() {}\n");
    EXPECT_EQ(ok(search(root, {{"pattern", "main"}, {"path", "missing"}})), "No matches.");
    EXPECT_EQ(ok(search(root, {{"pattern", "zebra"}})), "No matches.");
    std::string bad = err(search(root, {{"pattern", "("}}));
    EXPECT_TRUE(bad.starts_with("invalid regular expression: ")) << bad;
    EXPECT_EQ(err(search(root, {{"pattern", "a"}, {"glob", "{"}})), "invalid glob: unclosed alternate group; missing '}'");
}

TEST_F(ReadTools, SearchStopsAfter200Matches) {
    std::string text;
    for (int i = 0; i < 201; ++i) text += "hit\n";
    write_file(root / "a.txt", text);
    std::string out = ok(search(root, {{"pattern", "hit"}}));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 201);
    EXPECT_TRUE(out.ends_with("a.txt:200: hit\n\u2026 (stopped after 200 matches; narrow the search)\n"));
}

TEST_F(ReadTools, ReadFileNumbersLinesAndPages) {
    write_file(root / "ten.txt", lines(1, 10));
    EXPECT_EQ(ok(read_file(root, {{"path", "ten.txt"}, {"offset", 11}})), "(the file has only 10 lines)\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "ten.txt"}, {"offset", "18446744073709551615"}})),
              "(the file has only 10 lines)\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "ten.txt"}, {"offset", 3}, {"limit", "5"}})),
              "     3\tline 3\n     4\tline 4\n     5\tline 5\n     6\tline 6\n     7\tline 7\n"
              "\u2026 3 more lines (use offset 8 to continue)\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "ten.txt"}, {"offset", 0}, {"limit", 0}})), "     1\tline 1\n\u2026 9 more lines (use offset 2 to continue)\n");
    // A carriage return belongs to the line end just before a newline. The last one has no newline
    // after it, so it stays in the text.
    write_file(root / "crlf.txt", "a\r\nb\r");
    EXPECT_EQ(ok(read_file(root, {{"path", "crlf.txt"}})), "     1\ta\n     2\tb\r\n");
    write_file(root / "nl.txt", "\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "nl.txt"}})), "     1\t\n");
    write_file(root / "wide.txt", std::string(2001, 'w') + "\n" + "\xff\xfe\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "wide.txt"}})),
              "     1\t" + std::string(2000, 'w') + "\u2026\n     2\t\ufffd\ufffd\n");
}

TEST_F(ReadTools, ReadFileFailures) {
    write_file(root / "empty.txt", "");
    // A zero byte among the first 8000 makes a file binary. Index 7999 is the last one looked at;
    // index 8000 in the other file is past it.
    std::string binary(8000, 'a');
    binary[7999] = '\0';
    write_file(root / "bin", binary);
    std::string text_after(9000, 'a');
    text_after[8000] = '\0';
    write_file(root / "late_nul", text_after);
    EXPECT_EQ(err(read_file(root, {{"path", "empty.txt"}})), "empty.txt is empty.");
    EXPECT_EQ(err(read_file(root, {{"path", "bin"}})), "bin is a binary file (8000 bytes).");
    EXPECT_TRUE(read_file(root, {{"path", "late_nul"}}).ok());
    EXPECT_EQ(err(read_file(root, {{"path", "."}})), ". is a folder; use list_files");
    EXPECT_EQ(err(read_file(root, {{"path", "missing.txt"}})), "could not read missing.txt: No such file or directory");
    EXPECT_EQ(err(read_file(root, json::object())), "missing required argument \"path\"");
    EXPECT_EQ(err(read_file(root, {{"path", "/etc/passwd"}})), "/etc/passwd is outside the project folder (" + root.native() + ")");
}

TEST_F(ReadTools, NamedPipesDoNotBlock) {
    // A plain open of a pipe for reading waits until a writer comes, and none does here. A tool
    // that blocked would hang this test, not fail it.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(err(read_file(root, {{"path", "pipe"}})), "pipe is empty.");
    EXPECT_EQ(ok(search(root, {{"pattern", "x"}})), "No matches.");
}

TEST_F(ReadTools, ReadFileStopsOnceTheOutputPasses120000Bytes) {
    std::string text;
    // 1999 characters stay under the cut at 2000, so no ellipsis is added. 59 shown lines take
    // 118413 bytes and 60 take 120420.
    for (int i = 0; i < 100; ++i) text += std::string(1999, 'a' + i % 26) + "\n";
    write_file(root / "long.txt", text);
    std::string out = ok(read_file(root, {{"path", "long.txt"}}));
    // Each shown line takes 2007 bytes; the 60th passes 120000.
    EXPECT_TRUE(out.ends_with("\u2026 (output limit reached at line 60; use offset to continue)\n")) << out.substr(out.size() - 200);
    EXPECT_EQ(out.find("more lines"), std::string::npos);
}

TEST_F(ReadTools, ReadFileWidensTheNumberField) {
    std::string text;
    text.reserve(2'500'000);
    for (int i = 0; i < 1'234'567; ++i) text += "\n";
    write_file(root / "many.txt", text + "x\n");
    EXPECT_EQ(ok(read_file(root, {{"path", "many.txt"}, {"offset", 1234568}})), "1234568\tx\n");
}

TEST(Regex, TranslatesTheDialect) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // The (?x) flag skips spaces and comments. Inside a group it ends with the group, so in "(?x:
    // a b ) c" the space before c is matched as a space.
    const Case cases[] = {
        {"(?<year>\\d{4})-\\d\\d", "in 2024-05", true},
        {"^\\d+$", "\u0661\u0662", true},           // Arabic-Indic digits are digits
        {"^\\w+$", "\u00e9t\u00e9", true},          // so are accented letters word characters
        {"^[\\w-]+$", "na\u00efve-x", true},
        {"a\\sb", "a\u00a0b", true},
        {"(?x) a b # comment\n c", "abc", true},
        {"(?x: a b ) c", "ab c", true},
        {"(?i)HELLO", "hello", true},
        {"(?U)a+", "aaa", true},
        {"^foo$", "a foo", false},
        {"x{2,3}?", "xx", true},
        {"\\bword\\b", "a word here", true},
        {"[[:alpha:]]+", "abc", true},
    };
    for (const auto& c : cases) {
        auto re = Regex::compile(c.pattern, false);
        ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error().to_string();
        EXPECT_EQ(re->search(c.text), c.matches) << c.pattern;
    }
    // Look-around, back references, set operations in classes and huge repeats must fail to
    // compile. Many engines read "[[ab]c]" as a class followed by the text "c]", so accepting it
    // could quietly search for something else.
    for (const char* bad : {"(", "a(?=b)", "(a)\\1", "[a-z&&[^aeiou]]", "[[ab]c]", "(?<!x)y", "a{99999}"})
        EXPECT_FALSE(Regex::compile(bad, false).ok()) << bad;
}

}  // namespace
}  // namespace corvane::agent::tools

namespace corvane::agent::tools {
namespace {

// The whole-text search that skips lines must find exactly the lines that
// match one by one.
TEST(Regex, MatchingLinesAgreeWithLineByLineMatching) {
    // Patterns that could behave differently on a whole text: anchors at its start and end,
    // classes that can take in a newline, and ones that match nothing at all.
    const char* patterns[] = {"a", "^a", "a$", "^$", "\\bab\\b", "a\\sb", "[^x]+b", "b\\n?a", "x*", "\\Aa",
                              "a\\z", "(?-m)^a", "(?i)A.B", "^\\w+$", "(a|b\\s)c", ".$"};
    // The fixed seed gives the same texts on each run. Two of the six letters are newlines, so
    // short and empty lines are frequent, and a length of 0 to 39 includes the empty text.
    std::mt19937 rng(3);
    const std::string alphabet = "ab x\n\n";
    for (int round = 0; round < 150; ++round) {
        std::string text;
        for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) text += alphabet[rng() % alphabet.size()];
        if (round % 10 == 0) text += "\r\nab\r\n";
        const auto lines = split_lines(text);
        for (const char* pattern : patterns) {
            auto re = Regex::compile(pattern, false);
            ASSERT_TRUE(re.ok()) << pattern;
            std::vector<size_t> expected;
            for (size_t i = 0; i < lines.size(); ++i)
                if (re->search(lines[i])) expected.push_back(i + 1);
            EXPECT_EQ(re->matching_lines(text, SIZE_MAX), expected) << pattern << " in " << ::testing::PrintToString(text);
            // With more than two matches the limit really cuts, and the result must be the first
            // two, not just two of them.
            if (expected.size() > 2) {
                EXPECT_EQ(re->matching_lines(text, 2), std::vector<size_t>(expected.begin(), expected.begin() + 2));
            }
        }
    }
}

}  // namespace
}  // namespace corvane::agent::tools
