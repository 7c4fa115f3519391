// The grammar engine: each case is a small grammar, some lines, and the scopes expected on them.
#include <gtest/gtest.h>

#include "tests/highlight/support/fixtures.hpp"

namespace {

using namespace gui::highlight;
using hl_test::Tokens;

// One table row. In the expected lists a scope string runs from the outermost scope to the
// innermost, separated by spaces, and an empty string means no scope was added. Neighbouring text
// with the same scopes forms one token: "<a>" under "first" is a single entry although the begin
// match, the content and the end match all contribute to it.
struct Case {
    const char* name;
    // JSON text in raw strings with the delimiter J, so that )" can occur inside. Only JSON
    // escaping applies: \\d in the text reaches the regex engine as \d.
    std::vector<std::string> grammars;  // the first is highlighted; the others can be included
    std::vector<std::string> lines;
    // Must be as long as lines. The texts in each list join up to the whole input line, including
    // its line feed if it has one.
    std::vector<Tokens> expected;       // one list per line
};

// GoogleTest uses this to print the parameter when a test fails; it would otherwise dump the bytes
// of the struct. It is found by argument-dependent lookup, so it has to stay in the same namespace
// as Case.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The table is built on the first call and lives until the program exits, so the reference stays
// valid and does not depend on the initialization order of other globals.
const std::vector<Case>& cases() {
    // Some rows need tracing. In the \G row, "aab" opens at the first "a"; at offset 1 \G still
    // holds, so the end fails there and matches empty at offset 2, leaving "aa" scoped and "b"
    // bare. In the back reference row, "q*+{" captures "*+", which is matched literally in the
    // end, so "}*" alone does not close it. In the row for end order, ">" and ">>" start at the
    // same place: the end wins by default, the inner match wins under applyEndPatternLast. In the
    // stuck row, the empty begin at "y" stays open, so "ok" is still scoped.
    static const std::vector<Case> list = {
        {"begin_end_nests_inside_itself",
         {R"J({"scopeName": "source.t", "patterns": [{"include": "#paren"}],
              "repository": {"paren": {"begin": "\\(", "end": "\\)", "name": "meta.paren",
                 "patterns": [{"include": "#paren"}, {"match": "\\d+", "name": "constant.numeric"}]}}})J"},
         {"(1 (2) 3) 4\n"},
         {{{"(", "meta.paren"},
           {"1", "meta.paren constant.numeric"},
           {" ", "meta.paren"},
           {"(", "meta.paren meta.paren"},
           {"2", "meta.paren meta.paren constant.numeric"},
           {")", "meta.paren meta.paren"},
           {" ", "meta.paren"},
           {"3", "meta.paren constant.numeric"},
           {")", "meta.paren"},
           {" 4\n", ""}}}},
        {"begin_end_captures_and_content_name",
         {R"J({"scopeName": "source.t", "patterns": [
              {"begin": "(<)(\\w+)", "beginCaptures": {"1": {"name": "punct.open"}, "2": {"name": "tag.name"}},
               "end": "(/)?>", "endCaptures": {"0": {"name": "punct.close"}, "1": {"name": "slash"}},
               "name": "meta.tag", "contentName": "meta.attrs"}]})J"},
         {"<a x/> y\n"},
         {{{"<", "meta.tag punct.open"},
           {"a", "meta.tag tag.name"},
           {" x", "meta.tag meta.attrs"},
           {"/", "meta.tag punct.close slash"},
           {">", "meta.tag punct.close"},
           {" y\n", ""}}}},
        {"nested_captures_in_a_match",
         {R"J({"scopeName": "source.t", "patterns": [{"match": "((\\w+)=(\\d+))",
              "captures": {"1": {"name": "meta.pair"}, "2": {"name": "key"}, "3": {"name": "value"}}}]})J"},
         {"k=1;\n"},
         {{{"k", "meta.pair key"}, {"=", "meta.pair"}, {"1", "meta.pair value"}, {";\n", ""}}}},
        {"capture_highlighted_again_with_patterns",
         {R"J({"scopeName": "source.t", "patterns": [{"match": "\\[(.*?)\\]",
              "captures": {"1": {"name": "meta.list", "patterns": [{"match": "\\d+", "name": "num"}]}}}]})J"},
         {"[a12b] 3\n"},
         {{{"[", ""}, {"a", "meta.list"}, {"12", "meta.list num"}, {"b", "meta.list"}, {"] 3\n", ""}}}},
        {"while_continues_until_a_line_fails_it",
         {R"J({"scopeName": "source.t", "patterns": [
              {"begin": "^>", "while": "^>", "name": "quote", "patterns": [{"match": "!", "name": "bang"}]}]})J"},
         {"> a!\n", "> b!\n", "c!\n"},
         {{{"> a", "quote"}, {"!", "quote bang"}, {"\n", "quote"}},
          {{"> b", "quote"}, {"!", "quote bang"}, {"\n", "quote"}},
          {{"c!\n", ""}}}},
        {"includes_across_repositories_and_grammars",
         {R"J({"scopeName": "source.t",
              "patterns": [{"include": "#inner"}, {"include": "#block"}, {"include": "source.other#word"}],
              "repository": {
                "inner": {"match": "x", "name": "outer.x"},
                "block": {"begin": "\\{", "end": "\\}", "name": "block",
                          "repository": {"inner": {"match": "x", "name": "inner.x"}},
                          "patterns": [{"include": "#inner"}, {"include": "$self"}]}}})J",
          R"J({"scopeName": "source.other", "patterns": [{"match": "q", "name": "other.q"}],
              "repository": {"word": {"match": "w", "name": "other.w"}}})J"},
         {"x{x{w}}wq\n"},
         {{{"x", "outer.x"},
           {"{", "block"},
           {"x", "block inner.x"},
           {"{", "block block"},
           {"w", "block block other.w"},
           {"}", "block block"},
           {"}", "block"},
           {"w", "other.w"},
           {"q\n", ""}}}},
        {"whole_grammar_included_by_scope",
         {R"J({"scopeName": "source.t", "patterns": [{"begin": "<", "end": ">", "name": "embed",
              "patterns": [{"include": "source.other"}]}]})J",
          R"J({"scopeName": "source.other", "patterns": [{"match": "q", "name": "other.q"}]})J"},
         {"q<q>\n"},
         {{{"q", ""}, {"<", "embed"}, {"q", "embed other.q"}, {">", "embed"}, {"\n", ""}}}},
        {"back_reference_in_end_is_escaped",
         {R"J({"scopeName": "source.t", "patterns": [
              {"begin": "<<(\\w+)", "end": "^\\1$", "name": "heredoc"},
              {"begin": "q(\\S+)\\{", "end": "\\}\\1", "name": "quoted"}]})J"},
         {"<<EOF\n", "text EOF\n", "EOF\n", "q*+{ }* }*+ x\n"},
         {{{"<<EOF\n", "heredoc"}},
          {{"text EOF\n", "heredoc"}},
          {{"EOF", "heredoc"}, {"\n", ""}},
          {{"q*+{ }* }*+", "quoted"}, {" x\n", ""}}}},
        {"g_anchor_matches_only_where_the_rule_began",
         {R"J({"scopeName": "source.t", "patterns": [{"begin": "a", "end": "(?!\\G)", "name": "ga",
              "patterns": [{"match": "\\Gb", "name": "gb"}]}]})J"},
         {"abab\n", "aab\n"},
         {{{"a", "ga"}, {"b", "ga gb"}, {"a", "ga"}, {"b", "ga gb"}, {"\n", ""}},
          {{"aa", "ga"}, {"b\n", ""}}}},
        {"scope_names_take_captured_text",
         {R"J({"scopeName": "source.t", "patterns": [
              {"match": "(\\w+):", "name": "key.$1"},
              {"match": "#(\\w+)", "name": "tag.${1:/downcase}"}]})J"},
         {"foo: #BAR\n"},
         {{{"foo:", "key.foo"}, {" ", ""}, {"#BAR", "tag.bar"}, {"\n", ""}}}},
        {"injection_applies_inside_its_scopes_only",
         {R"J({"scopeName": "source.t", "patterns": [{"begin": "\"", "end": "\"", "name": "string"}],
              "injections": {"L:string": {"patterns": [{"match": "TODO", "name": "todo"}]}}})J"},
         {"\"a TODO\" TODO\n"},
         {{{"\"a ", "string"}, {"TODO", "string todo"}, {"\"", "string"}, {" TODO\n", ""}}}},
        {"end_pattern_first_unless_applied_last",
         {R"J({"scopeName": "source.t", "patterns": [
              {"begin": "<", "end": ">", "name": "first", "patterns": [{"match": ">>", "name": "dbl"}]},
              {"begin": "\\[", "end": ">", "name": "last", "applyEndPatternLast": 1,
               "patterns": [{"match": ">>", "name": "dbl"}]}]})J"},
         {"<a>>[a>>b>\n"},
         {{{"<a>", "first"}, {">", ""}, {"[a", "last"}, {">>", "last dbl"}, {"b>", "last"}, {"\n", ""}}}},
        {"rules_that_do_not_advance_stop_the_line",
         {R"J({"scopeName": "source.t", "patterns": [
              {"match": "(?=x)", "name": "empty"},
              {"begin": "(?=y)", "end": "(?=y)", "name": "stuck"}]})J"},
         {"axb\n", "ay\n", "ok\n"},
         {{{"axb\n", ""}}, {{"a", ""}, {"y\n", "stuck"}}, {{"ok\n", "stuck"}}}},
        {"line_without_its_line_feed",
         {R"J({"scopeName": "source.t", "patterns": [{"match": "\\w+$", "name": "last.word"}]})J"},
         {"a b"},
         {{{"a ", ""}, {"b", "last.word"}}}},
    };
    return list;
}

// Carries no fixture state; each Case becomes a separate test through the instantiation below.
class GrammarFeature : public testing::TestWithParam<Case> {};

// One highlighter takes all lines of a case in order, because open rules carry over from line to
// line, as in the while and heredoc rows.
TEST_P(GrammarFeature, GivesTheExpectedScopes) {
    const Case& c = GetParam();
    auto set = hl_test::set_of(c.grammars);
    // The lookup result is dereferenced directly, so the set must contain a syntax named "T".
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), hl_test::relaxed());
    // Stops the test before the loop can index past the end of expected.
    ASSERT_EQ(c.lines.size(), c.expected.size());
    // EXPECT rather than ASSERT, so a mismatch on one line still lets the later lines be reported.
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(hl_test::tokens(h, c.lines[i]), c.expected[i]) << "line " << i;
}

// The case name becomes the suffix of the test name, so it must be unique in the table and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, GrammarFeature, testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks that an open begin/end rule survives thousands of line boundaries and still closes
// properly afterwards.
TEST(Grammar, UnterminatedCommentCarriesAcrossManyLines) {
    auto set = hl_test::set_of({R"J({"scopeName": "source.t", "patterns": [
        {"begin": "/\\*", "end": "\\*/", "name": "comment"}, {"match": "\\d+", "name": "num"}]})J"});
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), hl_test::relaxed());
    EXPECT_EQ(hl_test::tokens(h, "1 /* open\n"), (Tokens{{"1", "num"}, {" ", ""}, {"/* open\n", "comment"}}));
    for (int i = 0; i < 3000; ++i) {
        // The digits would be "num" outside the comment. Getting the whole line back as one token
        // shows that only the comment's end is being looked for.
        auto t = hl_test::tokens(h, "still 42 inside " + std::to_string(i) + "\n");
        // Has to come before the access to t[0], and ends the test at the first bad line instead
        // of reporting up to 3000 of them.
        ASSERT_EQ(t.size(), 1u) << "line " << i;
        ASSERT_EQ(t[0].second, "comment") << "line " << i;
    }
    // "7" being "num" again proves that the rule was popped and the top-level patterns are back in
    // force.
    EXPECT_EQ(hl_test::tokens(h, "*/ 7\n"), (Tokens{{"*/", "comment"}, {" ", ""}, {"7", "num"}, {"\n", ""}}));
}

TEST(Grammar, MalformedGrammarsAreRejectedWithAReason) {
    struct Bad {
        const char* json;
        // A fragment that must occur somewhere in the error text, not the full message.
        const char* message;
    };
    // The rows go from broken JSON through wrong document shape to a bad expression. Where a
    // message gives a location, it is the path inside the grammar, such as patterns[0].match for
    // the first pattern's match key.
    const Bad bad[] = {
        {"{", "grammar: not valid JSON"},
        {"[]", "grammar: the document is not an object"},
        {R"J({"patterns": []})J", "\"scopeName\" is missing"},
        {R"J({"scopeName": "source.t", "patterns": {}})J", "grammar source.t: patterns: expected an array"},
        {R"J({"scopeName": "source.t", "patterns": [{"match": 5}]})J",
         "grammar source.t: patterns[0].match: expected a regular expression string"},
        {R"J({"scopeName": "source.t", "repository": {"a": {"captures": {"1": "x"}}}})J",
         "grammar source.t: repository.a.captures.1: a rule must be an object"},
        {R"J({"scopeName": "source.t", "patterns": [{"match": "a(b"}]})J",
         "grammar source.t: invalid regular expression \"a(b\""},
    };
    for (const auto& b : bad) {
        // A fresh builder for each row keeps a rejected grammar from influencing the next one.
        SyntaxSetBuilder builder;
        Status st = builder.add_syntax(b.json, "T", {});
        // Guards the call to error() below, which is only meaningful on a failed status.
        ASSERT_FALSE(st.ok()) << b.json;
        EXPECT_NE(st.error().message.find(b.message), std::string::npos) << st.error().message;
    }
}

TEST(Grammar, UncheckedBadExpressionNeverMatches) {
    SyntaxSetBuilder b;
    // Must precede add_syntax: with the default setting the same expression "a(b" is rejected
    // there, as the last row of the previous test shows.
    b.set_check_patterns(false);
    ASSERT_TRUE(b.add_syntax(R"J({"scopeName": "source.t", "patterns": [
        {"match": "a(b", "name": "broken"}, {"match": "c", "name": "fine"}]})J", "T", {}).ok());
    // build() is called on an rvalue, so the builder is given up here and not used again.
    auto set = std::move(b).build();
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), hl_test::relaxed());
    // The input contains the literal text "a(b", yet it gets no scope, while the valid rule after
    // the broken one still matches "c".
    EXPECT_EQ(hl_test::tokens(h, "a(bc\n"), (Tokens{{"a(b", ""}, {"c", "fine"}, {"\n", ""}}));
}

// "#a" and "#b" include each other, so expanding them has to terminate without yielding a rule.
// The unknown repository name and the unknown scope also contribute nothing.
TEST(Grammar, IncludeLoopsAndMissingTargetsAreIgnored) {
    auto set = hl_test::set_of({R"J({"scopeName": "source.t",
        "patterns": [{"include": "#a"}, {"include": "#missing"}, {"include": "source.nowhere"}, {"match": "z", "name": "zed"}],
        "repository": {"a": {"include": "#b"}, "b": {"include": "#a"}}})J"});
    LineHighlighter h(*set.find_by_name("T"), hl_test::blank_theme(), hl_test::relaxed());
    // "z" is listed after all the dead includes, so its scope shows that they do not cut off the
    // patterns that follow.
    EXPECT_EQ(hl_test::tokens(h, "az\n"), (Tokens{{"a", ""}, {"z", "zed"}, {"\n", ""}}));
}

}  // namespace
