// Highlighting with the built-in syntaxes and themes: pieces, colours, state and failures.
#include <gtest/gtest.h>

#include <regex.h>

#include <thread>

#include "tests/highlight/support/fixtures.hpp"

namespace {

using namespace gui::highlight;

// Reports a failed line as a test failure but still hands back an empty vector, so the calling
// test runs on instead of reading a missing value. The pieces point into the bytes of `line`, so
// that buffer has to outlive them.
std::vector<Piece> highlight(LineHighlighter& h, std::string_view line) {
    auto r = h.highlight_line(line);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::vector<Piece>{};
}

// The style of the piece covering the first occurrence of `what` in the line.
Style style_at(const std::vector<Piece>& pieces, std::string_view line, std::string_view what) {
    // Only the first byte of `what` is looked up, so a part such as "// done" is judged by the
    // piece holding its first slash. A text that isn't in the line gives npos, which no piece
    // covers, and both checks report it.
    size_t at = line.find(what);
    EXPECT_NE(at, std::string_view::npos) << what;
    for (const auto& p : pieces) {
        // The offset comes from subtracting pointers, so `line` must be the very buffer that was
        // highlighted, not an equal copy. In "x = 'hi'  # note\n", `hi` is at 5, and a two-byte
        // piece starting at 5 covers it because 5 <= 5 < 7.
        size_t start = static_cast<size_t>(p.text.data() - line.data());
        if (at >= start && at < start + p.text.size()) return p.style;
    }
    ADD_FAILURE() << "no piece covers " << what;
    return {};
}

std::string joined(const std::vector<Piece>& pieces) {
    std::string s;
    for (const auto& p : pieces) s += p.text;
    return s;
}

// The lookup result is used directly, so the name has to be one the built-in set holds; the same
// goes for the extension below.
const Theme& theme(const char* name) { return *hl_test::builtin_themes().find(name); }
const Syntax& syntax(const char* extension) { return *hl_test::builtin_syntaxes().find_by_extension(extension); }

// The highlighter's expression library keeps its names to itself: once it has
// highlighted, POSIX regcomp, regexec and regerror in this process still behave as the
// C library's, not as a backtracking engine's POSIX layer would.
TEST(Highlighter, LeavesTheCLibrarysRegularExpressionsAlone) {
    LineHighlighter h(syntax("py"), theme("base16-ocean.dark"), hl_test::relaxed());
    const std::string line = "def f(x): return x  # note\n";
    auto pieces = highlight(h, line);
    EXPECT_EQ(joined(pieces), line);
    EXPECT_GT(pieces.size(), 2u) << "the expressions ran";

    struct Case {
        const char* pattern;
        int flags;
        const char* subject;
        regoff_t start;  // -1: no match
        regoff_t end;
    };
    // Offsets are those of the whole match. For "(ab|a)(bc)?" on "abc", taking `ab` first leaves
    // only "c", so the optional group matches nothing and the match ends at 2. The longest match
    // takes `a` and then `bc` and ends at 3.
    const Case cases[] = {
        // Leftmost-longest: a backtracking engine stops at the first alternative.
        {"a|ab", REG_EXTENDED, "abc", 0, 2},
        {"(ab|a)(bc)?", REG_EXTENDED, "abc", 0, 3},
        // In a bracket expression a backslash is itself, not the start of \d.
        {"^[\\d]$", REG_EXTENDED, "5", -1, -1},
        {"^[\\d]$", REG_EXTENDED, "\\", 0, 1},
        {"^[\\d]$", REG_EXTENDED, "d", 0, 1},
        // Basic syntax: + is a plain character and \( \) group.
        {"a+", 0, "aa", -1, -1},
        {"\\(ab\\)*c", 0, "ababc", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
        regex_t re;
        // An ASSERT, because regexec and regfree below need a pattern that compiled.
        ASSERT_EQ(regcomp(&re, c.pattern, c.flags), 0);
        regmatch_t m[1];
        const int found = regexec(&re, c.subject, 1, m, 0);
        if (c.start < 0) {
            EXPECT_EQ(found, REG_NOMATCH);
        } else {
            // The offsets in m are filled in only by a successful match, so the test stops here
            // rather than compare unset values.
            ASSERT_EQ(found, 0);
            EXPECT_EQ(m[0].rm_so, c.start);
            EXPECT_EQ(m[0].rm_eo, c.end);
        }
        regfree(&re);
    }

    // The C library's own words for an unclosed group.
    regex_t bad;
    // The call is meant to fail, and regfree isn't called for `bad` because there is no compiled
    // pattern to release. The wording expected below is glibc's, so this check is tied to that C
    // library.
    const int code = regcomp(&bad, "a(", REG_EXTENDED);
    ASSERT_EQ(code, REG_EPAREN);
    char message[128];
    regerror(code, &bad, message, sizeof message);
    EXPECT_STREQ(message, "Unmatched ( or \\(");
}

// Each syntax gets the whole mixed sample, so most lines are foreign to the grammar reading them.
// One highlighter takes all the lines of a syntax, so a construct left open by one line is carried
// into the next, and the pieces must still add up to the line.
TEST(Highlighter, PiecesAreExactlyTheLineInEveryBuiltInSyntax) {
    // The sample also holds trailing blanks and tabs, characters of two, three and four UTF-8
    // bytes, an empty line and a last line with no line feed, where slips in piece boundaries
    // would show.
    const std::string sample =
        "/* a */ int main() { return \"x\" + 1; } // c\n"
        "def f(x):\n"
        "  return {\"a\": [1, 2.5e3, true, null]}  # c\n"
        "<div class=\"x\">hi &amp; <b>there</b></div>\n"
        "# Title with `code` and *em*\n"
        "SELECT a, 'b' FROM t WHERE x = 1; -- c\n"
        "key: [value, \"other\"] # c\n"
        "echo \"$HOME\" | grep -v 'x' && exit 1\n"
        "    trailing spaces and tabs\t\t\n"
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \"\xe6\x97\xa5\xe6\x9c\xac\"\n"
        "\n"
        "last line without a line feed";
    for (const auto& s : hl_test::builtin_syntaxes().syntaxes()) {
        LineHighlighter h(s, theme("base16-ocean.dark"), hl_test::relaxed());
        size_t start = 0;
        while (start < sample.size()) {
            size_t nl = sample.find('\n', start);
            // The line feed stays part of the line, so the empty line is passed as "\n" and not as
            // an empty view. The last line has none and runs to the end of the sample, which also
            // ends the loop.
            size_t end = nl == std::string::npos ? sample.size() : nl + 1;
            std::string_view line(sample.data() + start, end - start);
            auto r = h.highlight_line(line);
            ASSERT_TRUE(r.ok()) << s.name << ": " << r.error().message;
            EXPECT_EQ(joined(*r), line) << s.name;
            // Joining can't reveal an empty piece, since it adds nothing to the text, so it needs
            // this check of its own.
            for (const auto& p : *r) EXPECT_FALSE(p.text.empty()) << s.name;
            start = end;
        }
    }
}

TEST(Highlighter, ColoursComeFromTheTheme) {
    struct Row {
        const char* extension;
        const char* theme;
        std::string line;
        const char* part;
        const char* color;
        // Rows that leave these out still check them: the piece must be neither bold nor italic.
        bool bold = false;
        bool italic = false;
    };
    // A part is found at its first occurrence, so it has to be one that appears first where it is
    // meant. In the Python row "'" is the opening quote, and in the Go row "\"s\"" also starts at
    // its quote, which InspiredGitHub colours like the string itself.
    const Row rows[] = {
        // base16-ocean.dark: comment #65737e, string #a3be8c, keyword and storage #b48ead,
        // numbers #d08770, functions #8fa1b3, plain text #c0c5ce.
        {"rs", "base16-ocean.dark", "fn main() { let x = 42; } // done\n", "fn", "#b48ead"},
        {"rs", "base16-ocean.dark", "fn main() { let x = 42; } // done\n", "main", "#8fa1b3"},
        {"rs", "base16-ocean.dark", "fn main() { let x = 42; } // done\n", "42", "#d08770"},
        {"rs", "base16-ocean.dark", "fn main() { let x = 42; } // done\n", "// done", "#65737e"},
        {"py", "base16-ocean.dark", "x = 'hi'  # note\n", "hi", "#a3be8c"},
        // The theme gives string quotes the plain colour.
        {"py", "base16-ocean.dark", "x = 'hi'  # note\n", "'", "#c0c5ce"},
        {"py", "base16-ocean.dark", "x = 'hi'  # note\n", "# note", "#65737e"},
        {"cpp", "base16-ocean.dark", "return 1;\n", "return", "#b48ead"},
        {"cpp", "base16-ocean.dark", "return 1;\n", "1", "#d08770"},
        {"json", "base16-ocean.dark", "{\"a\": \"b\"}\n", "b", "#a3be8c"},
        {"txt", "base16-ocean.dark", "return 1; // no colours\n", "return", "#c0c5ce"},
        // InspiredGitHub: comment #969896 italic, string #183691, keyword and storage #a71d5d bold,
        // numbers #0086b3, plain text #323232.
        {"go", "InspiredGitHub", "func f() string { return \"s\" } // c\n", "return", "#a71d5d", true},
        {"go", "InspiredGitHub", "func f() string { return \"s\" } // c\n", "\"s\"", "#183691"},
        {"go", "InspiredGitHub", "func f() string { return \"s\" } // c\n", "// c", "#969896", false, true},
        {"js", "InspiredGitHub", "const n = 0x1F; // x\n", "const", "#a71d5d", true},
        {"js", "InspiredGitHub", "const n = 0x1F; // x\n", "0x1F", "#0086b3"},
        {"java", "InspiredGitHub", "int n = 7;\n", "7", "#0086b3"},
        {"txt", "InspiredGitHub", "plain\n", "plain", "#323232"},
    };
    for (const auto& r : rows) {
        // A new highlighter for each row, so that nothing left open by one row can colour the
        // next.
        LineHighlighter h(syntax(r.extension), theme(r.theme), hl_test::relaxed());
        auto pieces = highlight(h, r.line);
        Style s = style_at(pieces, r.line, r.part);
        EXPECT_EQ(hl_test::hex(s.foreground), r.color) << r.extension << ": " << r.part;
        EXPECT_EQ(s.font_style.bold, r.bold) << r.extension << ": " << r.part;
        EXPECT_EQ(s.font_style.italic, r.italic) << r.extension << ": " << r.part;
    }
}

TEST(Highlighter, StateCarriesAcrossLines) {
    struct Row {
        const char* extension;
        std::vector<std::string> lines;
        size_t inside;  // the line that is wholly inside the construct
        // Null means the colours aren't compared; the row then only checks that its lines
        // highlight without an error.
        const char* color;
    };
    const Row rows[] = {
        {"c", {"int a; /* one\n", "two three; int\n", "four */ int b;\n"}, 1, "#65737e"},
        {"py", {"x = \"\"\"doc\n", "still doc = 1\n", "\"\"\"\n"}, 1, "#a3be8c"},
        {"js", {"let s = `a\n", "b ${\n", "} c`;\n"}, 0, nullptr},
        {"rs", {"/* outer /* inner */\n", "still comment\n", "*/ fn x() {}\n"}, 1, "#65737e"},
    };
    for (const auto& r : rows) {
        LineHighlighter h(syntax(r.extension), theme("base16-ocean.dark"), hl_test::relaxed());
        std::vector<std::vector<Piece>> all;
        // The lines must go in order through the one highlighter, since its state after a line is
        // where the next begins. The pieces kept in `all` point into the strings of `rows`, which
        // outlive them.
        for (const auto& l : r.lines) all.push_back(highlight(h, l));
        if (!r.color) continue;
        for (const auto& p : all[r.inside]) {
            // A piece that is just the line feed may have another colour, so it is left out.
            if (p.text == "\n") continue;
            EXPECT_EQ(hl_test::hex(p.style.foreground), r.color) << r.extension << ": " << p.text;
        }
    }
    // After the comment closes, code is code again.
    LineHighlighter h(syntax("c"), theme("base16-ocean.dark"), hl_test::relaxed());
    // The pieces aren't needed; the call is made for the comment it leaves open.
    highlight(h, "/* a\n");
    std::string last = "*/ int b;\n";
    auto pieces = highlight(h, last);
    EXPECT_EQ(hl_test::hex(style_at(pieces, last, "*/").foreground), "#65737e");
    EXPECT_EQ(hl_test::hex(style_at(pieces, last, "int").foreground), "#b48ead");
}

TEST(Highlighter, EmbeddedLanguages) {
    // Gathers the scopes of the pieces whose text is exactly `part`, over all the lines. If no
    // piece is split off with that text the result is empty, and the searches below fail.
    auto scopes_of = [](const char* extension, const std::vector<std::string>& lines, std::string_view part) {
        LineHighlighter h(syntax(extension), hl_test::blank_theme(), hl_test::relaxed());
        std::string found;
        for (const auto& l : lines) {
            auto r = h.scope_line(l);
            EXPECT_TRUE(r.ok());
            if (!r.ok()) continue;
            for (const auto& p : *r) {
                if (p.text != part) continue;
                // Scopes are appended in the order the piece lists them, with a space after each,
                // so a search string can name several in a row and check their nesting, as the
                // Rust fence does below.
                for (auto s : p.scopes) found += std::string(s) + " ";
            }
        }
        return found;
    };
    EXPECT_NE(scopes_of("html", {"<style>a { color: red; }</style>\n"}, "color").find("source.css"), std::string::npos);
    EXPECT_NE(scopes_of("html", {"<script>let v = 1;</script>\n"}, "let").find("source.js"), std::string::npos);
    EXPECT_NE(scopes_of("md", {"# Doc\n", "```rust\n", "fn main() {}\n", "```\n"}, "fn").find("meta.embedded.block.rust meta.function.definition.rust keyword.other.fn.rust"),
              std::string::npos);
    EXPECT_NE(scopes_of("cpp", {"#define TWICE(x) ((x) * 2)\n"}, "TWICE").find("entity.name.function.preprocessor"),
              std::string::npos);
}

// Preparing a grammar compiles its own rules; a grammar it includes is compiled where
// highlighting reaches it, on the thread that highlights, with the same result.
TEST(Highlighter, APreparedGrammarReachesAnIncludedOneWhenItIsUsed) {
    // The test loads its own set, because other tests may already have highlighted through the
    // shared built-in one, and then the included grammar might not be reached here for the first
    // time.
    SyntaxSet set = SyntaxSet::load_defaults();
    const Syntax& md = *set.find_by_extension("md");
    prepare_syntax(md);
    const std::vector<std::string> lines = {"# Doc\n", "```python\n", "def f(x):\n", "    return 'a'\n", "```\n"};
    auto scopes = [&](const SyntaxSet& in) {
        LineHighlighter h(*in.find_by_extension("md"), hl_test::blank_theme(), hl_test::relaxed());
        std::string found;
        for (const auto& l : lines) {
            auto r = h.scope_line(l);
            EXPECT_TRUE(r.ok());
            if (!r.ok()) continue;
            for (const auto& p : *r) {
                // Text and scopes are written as "text:scope scope |", so two results are equal
                // only if the lines were cut into the same pieces with the same scopes in the same
                // order.
                found += std::string(p.text) + ":";
                for (auto sc : p.scopes) found += std::string(sc) + " ";
                found += "|";
            }
        }
        return found;
    };
    const std::string prepared = scopes(set);
    // Shows that the Python grammar split `def` off. Left whole, the line would give "def f(x):",
    // which doesn't contain "def:".
    EXPECT_NE(prepared.find("def:"), std::string::npos);
    EXPECT_NE(prepared.find("storage.type.function.python"), std::string::npos) << prepared;
    // The same as a set nothing was prepared in.
    EXPECT_EQ(prepared, scopes(SyntaxSet::load_defaults()));
}

TEST(Highlighter, ARuleWithBeginAndNoEndEndsRightAfterItsBegin) {
    auto set = hl_test::set_of({R"J({"scopeName": "source.t", "patterns": [
        {"begin": "<!", "end": "!>", "name": "comment", "patterns": [{"begin": "--", "name": "bad"}]},
        {"begin": "@@", "name": "lone"}, {"match": "\\d", "name": "digit"}]})J"});
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), hl_test::relaxed());
    // The rule for "--" has no end, so its scope covers those two bytes alone and " b " is plain
    // comment again. If it stayed open, the "!>" that closes the comment could be missed and the 1
    // wouldn't be a digit.
    EXPECT_EQ(hl_test::tokens(h, "<! a -- b !> 1\n"),
              (hl_test::Tokens{{"<! a ", "comment"}, {"--", "comment bad"}, {" b !>", "comment"}, {" ", ""},
                               {"1", "digit"}, {"\n", ""}}));
    // The same at the top level: `lone` doesn't reach the 2, and the line after it starts with
    // nothing open.
    EXPECT_EQ(hl_test::tokens(h, "@@ 2\n"), (hl_test::Tokens{{"@@", "lone"}, {" ", ""}, {"2", "digit"}, {"\n", ""}}));
    EXPECT_EQ(hl_test::tokens(h, "3\n"), (hl_test::Tokens{{"3", "digit"}, {"\n", ""}}));
}

TEST(Highlighter, ADoubleDashInAnXmlCommentInAMarkdownFenceMarksOnlyItself) {
    LineHighlighter h(syntax("md"), hl_test::blank_theme(), hl_test::relaxed());
    const std::vector<std::string> lines = {"Text\n", "```xml\n", "<!-- a -- b -->\n", "<note>x</note>\n", "```\n",
                                            "After *the* fence\n"};
    std::map<std::string, std::string> scopes;  // text of a piece -> its scopes
    for (const auto& l : lines) {
        auto r = h.scope_line(l);
        ASSERT_TRUE(r.ok()) << r.error().message;
        for (const auto& p : *r) {
            std::string joined;
            for (auto s : p.scopes) joined += std::string(s) + " ";
            // Scopes of equal pieces are added together across all lines, so `note` collects those
            // of both its opening and its closing tag, and a negative check covers both.
            scopes[std::string(p.text)] += joined;
        }
    }
    // A text that no piece had reads as an empty string, so a positive check on it fails.
    auto has = [&](const std::string& text, const std::string& scope) {
        return scopes[text].find(scope) != std::string::npos;
    };
    EXPECT_TRUE(has("--", "invalid.illegal.bad-comments-or-CDATA.xml")) << scopes["--"];
    EXPECT_TRUE(has(" b ", "comment.block.xml")) << scopes[" b "];
    EXPECT_TRUE(has("note", "entity.name.tag")) << scopes["note"];
    EXPECT_FALSE(has("note", "comment")) << scopes["note"];
    EXPECT_FALSE(has("x", "comment")) << scopes["x"];
    EXPECT_TRUE(has("the", "markup.italic")) << scopes["the"];
    // After the closing fence the Markdown rules must be back in charge, with the XML block no
    // longer around the text.
    EXPECT_FALSE(has("the", "meta.embedded.block.xml")) << scopes["the"];
}

TEST(Highlighter, AFailedLineIsReportedAndTheNextGoesOn) {
    auto set = hl_test::set_of({R"J({"scopeName": "source.t", "patterns": [
        {"begin": "/\\*", "end": "\\*/", "name": "comment"},
        {"match": "^(\\w+\\s?)+$", "name": "slow"}, {"match": "\\d", "name": "digit"}]})J"});
    HighlightLimits limits = hl_test::relaxed();
    // With the time limit out of the way, the retry count is what stops the slow pattern, so the
    // outcome doesn't depend on the machine's speed.
    limits.retry_limit = 10000;
    limits.max_line_bytes = 200;
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), limits);

    // The run of letters can be divided among the repeats of `(\w+\s?)+` in a huge number of ways,
    // and the "!" makes them all fail at `$`. The line is well below 200 bytes, so it fails on
    // retries and not on length.
    auto bad = h.highlight_line("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\n");
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find("gave up"), std::string::npos) << bad.error().message;
    // The "+" isn't a word character, so the slow rule fails at once here and the digit rule gets
    // its turn.
    EXPECT_EQ(hl_test::tokens(h, "+ 1\n"), (hl_test::Tokens{{"+ ", ""}, {"1", "digit"}, {"\n", ""}}));

    // 300 letters and the line feed make the 301 bytes in the message, over the limit of 200.
    auto too_long = h.highlight_line(std::string(300, 'x') + "\n");
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().message, "line of 301 bytes is too long to highlight");

    // A failure inside a construct leaves the construct open for the next line.
    EXPECT_EQ(hl_test::tokens(h, "/* 1\n"), (hl_test::Tokens{{"/* 1\n", "comment"}}));
    EXPECT_FALSE(h.highlight_line(std::string(300, 'x')).ok());
    // The 2 must be comment and not digit, which shows that the refused line neither closed the
    // comment nor lost it.
    EXPECT_EQ(hl_test::tokens(h, "2 */ 3\n"),
              (hl_test::Tokens{{"2 */", "comment"}, {" ", ""}, {"3", "digit"}, {"\n", ""}}));
}

TEST(Highlighter, ALongLineColoursLikeShortOnes) {
    std::string code;
    // Ten calls of 12 bytes and forty of 13 put "// end" at byte 640, behind a hundred quotes. A
    // single string left open or closed too early on the way would spoil its colour.
    for (int i = 0; i < 50; ++i) code += "f(x" + std::to_string(i) + ", \"s\"); ";
    code += "// end\n";
    LineHighlighter a(syntax("js"), theme("base16-ocean.dark"), hl_test::relaxed());
    auto pieces = highlight(a, code);
    EXPECT_EQ(joined(pieces), code);
    // The search starts at the `s` because this theme gives the opening quote the plain colour.
    EXPECT_EQ(hl_test::hex(style_at(pieces, code, "s\"").foreground), "#a3be8c");
    EXPECT_EQ(hl_test::hex(style_at(pieces, code, "// end").foreground), "#65737e");
}

TEST(Highlighter, AnOverlongOrTooSlowLineGivesUp) {
    LineHighlighter h(syntax("js"), theme("base16-ocean.dark"), hl_test::relaxed());
    // relaxed() changes only the time limit, so the default byte limit still applies to `h`, and
    // one byte more is refused.
    auto too_long = h.highlight_line(std::string(HighlightLimits{}.max_line_bytes + 1, 'x'));
    ASSERT_FALSE(too_long.ok());
    EXPECT_NE(too_long.error().message.find("too long to highlight"), std::string::npos);

    // A line that runs past its time gives up; a wall-clock limit of zero makes that certain
    // whatever the machine's load, and the same highlighter keeps working afterwards.
    HighlightLimits limits;
    limits.time_limit = std::chrono::milliseconds(0);
    LineHighlighter slow(syntax("js"), theme("base16-ocean.dark"), limits);
    std::string code;
    for (int i = 0; i < 700; ++i) code += "f(x" + std::to_string(i) + ", \"s\"); ";
    // The 700 calls come to 9690 bytes. The line must stay under the byte limit, or it would be
    // refused for its length before time came into it.
    ASSERT_LT(code.size(), limits.max_line_bytes);
    auto r = slow.highlight_line(code + "\n");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "highlighting this line took too long");
    // The limit counts for every line anew, so a short line gives up as well.
    EXPECT_FALSE(slow.highlight_line("let s = 'ok';\n").ok());
    std::string next = "let s = 'ok';\n";
    // This is `h`, which refused the overlong line at the start, now colouring a normal one.
    auto pieces = highlight(h, next);
    EXPECT_EQ(hl_test::hex(style_at(pieces, next, "ok").foreground), "#a3be8c");
}

TEST(Highlighter, ThreadsShareTheSyntaxSet) {
    // Two threads prepare and use the same syntaxes at once, as the warm-up and the GUI do.
    SyntaxSet set = SyntaxSet::load_defaults();
    const Theme& dark = theme("base16-ocean.dark");
    const std::vector<std::string> lines = {"#include <map>\n", "int main() { /* x */ return 0; }\n",
                                            "def f(): return 'a'\n", "<p class=\"c\">t</p>\n"};
    // A highlighter carries state from line to line, so each thread makes its own; only the set,
    // the theme and the lines are shared. Text and colour are copied out as strings for comparing
    // after the join.
    auto run = [&](const char* ext) {
        std::vector<std::pair<std::string, std::string>> out;
        LineHighlighter h(*set.find_by_extension(ext), dark, hl_test::relaxed());
        for (const auto& l : lines) {
            auto r = h.highlight_line(l);
            if (!r.ok()) continue;
            for (const auto& p : *r) out.emplace_back(std::string(p.text), hl_test::hex(p.style.foreground));
        }
        return out;
    };
    // Every extension is listed twice, four places apart, so two threads work on the same syntax
    // and their results can be compared.
    const char* exts[] = {"cpp", "py", "html", "md", "cpp", "py", "html", "md"};
    std::vector<std::vector<std::pair<std::string, std::string>>> results(std::size(exts));
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it. `results` already has its
    // full size, so each thread writes its own element and nothing is moved under the others.
    for (size_t i = 0; i < std::size(exts); ++i) threads.emplace_back([&, i] { results[i] = run(exts[i]); });
    // All threads must be finished before the results are read and before the locals they refer to
    // go away.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(results[i].empty());
        EXPECT_EQ(results[i], results[i + 4]) << exts[i];
    }
}

}  // namespace

namespace {

TEST(Highlighter, StoredStyleDarkThemeOnJsonAndC) {
    auto dark = parse_theme(hl_test::fixture_dark());
    ASSERT_TRUE(dark.ok());
    LineHighlighter json(syntax("json"), *dark, hl_test::relaxed());
    std::string line = "{\"a\": \"b\", \"n\": 1}\n";
    auto pieces = highlight(json, line);
    // The search for `b"` lands on the value's letter, inside the string and past its opening
    // quote.
    EXPECT_EQ(hl_test::hex(style_at(pieces, line, "b\"").foreground), "#98c379");
    EXPECT_EQ(hl_test::hex(style_at(pieces, line, "1").foreground), "#e5c07b");
    // This grammar scopes keys as property names, which the theme colours as such.
    EXPECT_EQ(hl_test::hex(style_at(pieces, line, "a").foreground), "#e06c75");
    // This colour is both the theme's plain foreground and that of its punctuation rule, so the
    // check holds whichever of the two applies to the comma.
    EXPECT_EQ(hl_test::hex(style_at(pieces, line, ", ").foreground), "#abb2bf");

    LineHighlighter c(syntax("c"), *dark, hl_test::relaxed());
    highlight(c, "int a; /* one\n");
    // Unlike the earlier state test this leaves no piece out, so the line feed must have the
    // comment colour too.
    for (const auto& p : highlight(c, "two three\n")) EXPECT_EQ(hl_test::hex(p.style.foreground), "#7d8799") << p.text;
    std::string last = "*/ int b;\n";
    auto end = highlight(c, last);
    EXPECT_EQ(hl_test::hex(style_at(end, last, "int").foreground), "#c678dd");
}

}  // namespace
