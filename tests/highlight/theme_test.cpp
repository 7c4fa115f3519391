// Theme parsing and scope-selector matching.
#include <gtest/gtest.h>

#include "tests/highlight/support/fixtures.hpp"

namespace {

using namespace gui::highlight;

using hl_test::fg;
using hl_test::fixture_dark;
using hl_test::plist;
using hl_test::rule;

// Splits at single spaces, outermost scope first. The results are views into the argument, so that
// string must outlive them. An empty input gives an empty list, a trailing space adds nothing, and
// two spaces in a row give an empty entry between them.
std::vector<std::string_view> split(const std::string& scopes) {
    std::vector<std::string_view> out;
    std::string_view s(scopes);
    while (!s.empty()) {
        size_t sp = s.find(' ');
        // With no space left, sp is npos and substr takes the whole rest; the loop then ends
        // before sp + 1 could wrap round.
        out.push_back(s.substr(0, sp));
        if (sp == std::string_view::npos) break;
        s.remove_prefix(sp + 1);
    }
    return out;
}

TEST(Theme, ParsesNameGlobalsAndRules) {
    auto theme = parse_theme(fixture_dark());
    // The lines below read through the result, so a failed parse has to stop the test here.
    ASSERT_TRUE(theme.ok()) << theme.error().message;
    EXPECT_EQ(theme->name, "Fixture Dark");
    EXPECT_EQ(hl_test::hex(*theme->settings.foreground), "#abb2bf");
    EXPECT_EQ(hl_test::hex(*theme->settings.background), "#000000");
    EXPECT_EQ(hl_test::hex(*theme->settings.caret), "#528bff");
    EXPECT_EQ(hl_test::hex(*theme->settings.selection), "#3e4451");
    ASSERT_EQ(theme->items.size(), 10u);
    EXPECT_EQ(theme->items[0].selector.alternatives().size(), 2u);
    // Compares the whole style, so italic or underline being set as well would fail too.
    EXPECT_EQ(theme->items[8].font_style, (FontStyle{.bold = true}));
}

// Each row is a scope stack, outermost first, with the style expected for its innermost text.
// Where no rule sets a colour, as for "source.json" alone, the theme's own foreground #abb2bf
// comes back.
TEST(Theme, ResolvesStylesForScopeStacks) {
    auto theme = parse_theme(fixture_dark());
    ASSERT_TRUE(theme.ok());
    struct Row {
        std::string scopes;
        const char* color;
        bool bold;
    };
    const Row rows[] = {
        {"source.json", "#abb2bf", false},
        {"source.json string.quoted.double.json", "#98c379", false},
        {"source.json meta.structure.dictionary.value.json constant.numeric.json", "#e5c07b", false},
        {"source.c comment.block.c", "#7d8799", false},
        // A longer prefix at the same depth beats "punctuation".
        {"source.c comment.block.c punctuation.definition.comment.c", "#7d8799", false},
        {"source.c meta.brace.round.c", "#abb2bf", false},
        {"source.c keyword.control.c", "#c678dd", false},
        {"source.c keyword.operator.arithmetic.c", "#56b6c2", false},
        {"source.c string.regexp.c", "#56b6c2", false},
        {"source.js variable.language.this.js", "#e5c07b", false},
        {"source.js variable.other.readwrite.js", "#e06c75", false},
        {"text.html.markdown markup.heading.markdown", "#e06c75", true},
        // The deeper scope wins even with a shorter selector.
        {"source.c comment.block.c keyword.other", "#c678dd", false},
        {"source.c stringy", "#abb2bf", false},
    };
    for (const auto& r : rows) {
        auto scopes = split(r.scopes);
        Style s = theme->style_for(scopes);
        EXPECT_EQ(hl_test::hex(s.foreground), r.color) << r.scopes;
        EXPECT_EQ(s.font_style.bold, r.bold) << r.scopes;
        // None of these rows gets a background from a rule, so each falls back to the theme's
        // global one.
        EXPECT_EQ(hl_test::hex(s.background), "#000000") << r.scopes;
    }
}

TEST(Theme, SpecificityRules) {
    struct Row {
        std::string rules;
        std::string scopes;
        const char* color;
    };
    const Row rows[] = {
        // Same selector twice: the later rule wins.
        {rule("keyword", fg("#111111").c_str()) + rule("keyword", fg("#222222").c_str()), "source keyword.x",
         "#222222"},
        // A path with the parent scope beats the bare scope, whatever the order.
        {rule("source.css entity.name", fg("#111111").c_str()) + rule("entity.name", fg("#222222").c_str()),
         "source.css entity.name.tag", "#111111"},
        {rule("source.css entity.name", fg("#111111").c_str()) + rule("entity.name", fg("#222222").c_str()),
         "source.js entity.name.tag", "#222222"},
        // A descendant path needs every part on the stack.
        {rule("meta.function-call entity.name.function", fg("#111111").c_str()), "source entity.name.function",
         "#abb2bf"},
        {rule("meta.function-call entity.name.function", fg("#111111").c_str()),
         "source meta.function-call.c entity.name.function.c", "#111111"},
        // Atoms match whole: "string" is no prefix of "strings".
        {rule("string", fg("#111111").c_str()), "source strings", "#abb2bf"},
        // Exclusions.
        {rule("string - string.regexp", fg("#111111").c_str()), "source string.regexp", "#abb2bf"},
        {rule("string - string.regexp", fg("#111111").c_str()), "source string.quoted", "#111111"},
        // Attributes resolve one by one: the colour from one rule, the style from another.
        {rule("markup", (fg("#111111") + "<key>fontStyle</key><string>italic</string>").c_str()) +
             rule("markup.plain", fg("#222222").c_str()),
         "text markup.plain", "#222222"},
    };
    for (const auto& r : rows) {
        // Every row is parsed into a theme of its own, so rules from one row cannot affect
        // another.
        auto theme = parse_theme(plist(r.rules));
        ASSERT_TRUE(theme.ok()) << theme.error().message;
        auto scopes = split(r.scopes);
        EXPECT_EQ(hl_test::hex(theme->style_for(scopes).foreground), r.color) << r.rules << " / " << r.scopes;
    }
    // Two rules that set just the font style. "markup.bold" is matched by the first alone and gets
    // all three flags; "markup.plain" is matched by both, and the longer selector decides, which
    // leaves the default style.
    auto theme = parse_theme(plist(rule("markup", "<key>fontStyle</key><string>bold italic underline</string>") +
                                   rule("markup.plain", "<key>fontStyle</key><string></string>")));
    ASSERT_TRUE(theme.ok());
    std::string_view styled[] = {"text", "markup.bold"};
    std::string_view reset[] = {"text", "markup.plain"};
    EXPECT_EQ(theme->style_for(styled).font_style, (FontStyle{true, true, true}));
    EXPECT_EQ(theme->style_for(reset).font_style, FontStyle{});
}

// Needs a leading "#" and 3, 4, 6 or 8 hex digits of either case. The short forms double each
// digit, so "#abc" becomes aa, bb, cc, and alpha is ff when it is not given. Other lengths, such
// as 2 or 7 digits, and non-hex characters give no colour.
TEST(Theme, ParsesColours) {
    struct Row {
        const char* text;
        std::optional<Color> color;
    };
    const Row rows[] = {
        {"#abc", Color{0xaa, 0xbb, 0xcc, 0xff}},       {"#abcd", Color{0xaa, 0xbb, 0xcc, 0xdd}},
        {"#A1B2C3", Color{0xa1, 0xb2, 0xc3, 0xff}},    {"#a1b2c3d4", Color{0xa1, 0xb2, 0xc3, 0xd4}},
        {"abc", std::nullopt},                          {"#12", std::nullopt},
        {"#zzzzzz", std::nullopt},                      {"", std::nullopt},
        {"#1234567", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_color(r.text), r.color) << r.text;
}

// Checks that an error names the place and the cause. Rules are counted from one by their position
// in the settings array. plist() puts the global settings entry first, so a single added rule is
// reported as rule 2, while the bare string in the hand-written array is rule 1.
TEST(Theme, MalformedThemesGiveAClearError) {
    struct Row {
        std::string text;
        const char* message;
    };
    const Row rows[] = {
        {"", "theme: not valid XML"},
        {"<plist><dict>", "theme: not valid XML"},
        {"<dict/>", "theme: no <plist> element"},
        {"<plist><array/></plist>", "theme: the property list is not a <dict>"},
        {"<plist><dict><key>name</key><string>x</string></dict></plist>", "\"settings\" is missing or not an array"},
        {"<plist><dict><key>settings</key></dict></plist>", "key \"settings\" has no value"},
        {"<plist><dict><key>settings</key><array><string>x</string></array></dict></plist>",
         "rule 1: not a dictionary"},
        {plist(rule("comment", fg("#12").c_str())), "rule 2: \"foreground\" has the invalid colour \"#12\""},
        {plist(rule("comment - ", fg("#123456").c_str())), "rule 2: scope selector \"comment - \""},
        {"<plist><dict><key>settings</key><array><bogus/></array></dict></plist>",
         "unknown property-list element <bogus>"},
    };
    for (const auto& r : rows) {
        auto theme = parse_theme(r.text);
        // error() is read on the next line, so a theme that parses after all must stop the test
        // first.
        ASSERT_FALSE(theme.ok()) << r.text;
        // Looks for a part of the message, which leaves room for text around it, such as the
        // position in front of a selector error.
        EXPECT_NE(theme.error().message.find(r.message), std::string::npos) << theme.error().message;
    }
}

// Themes are found by a key that is matched with case, unlike syntax names. The key is separate
// from the name inside the theme: "InspiredGitHub" finds a theme that calls itself "GitHub".
TEST(Theme, BuiltInThemesByName) {
    const auto& themes = hl_test::builtin_themes();
    EXPECT_EQ(themes.themes().size(), 2u);
    const Theme* ocean = themes.find("base16-ocean.dark");
    const Theme* github = themes.find("InspiredGitHub");
    ASSERT_TRUE(ocean);
    ASSERT_TRUE(github);
    EXPECT_EQ(themes.find("inspiredgithub"), nullptr);
    EXPECT_EQ(github->name, "GitHub");
    EXPECT_EQ(hl_test::hex(*ocean->settings.foreground), "#c0c5ce");
    EXPECT_EQ(hl_test::hex(*ocean->settings.background), "#2b303b");
    EXPECT_EQ(hl_test::hex(*github->settings.foreground), "#323232");
    EXPECT_EQ(hl_test::hex(*github->settings.background), "#ffffff");
}

// A space asks for scopes in that order with gaps allowed, so "source string" matches across
// "meta.x" but "string source" does not. Dots compare atom by atom from the left, and "*" stands
// for one atom. A comma or a bar separates alternatives, and " - " takes matches away.
TEST(Selector, Matching) {
    struct Row {
        const char* selector;
        std::string scopes;
        bool matches;
    };
    // In the row with "meta.embedded.block" the part before the minus matches, but so does
    // "text.html meta.embedded" inside the brackets, and that cancels the match. A selector that
    // begins with "-" matches every stack without the excluded scope.
    const Row rows[] = {
        {"string", "source string.quoted.double", true},
        {"string.quoted", "source string.quoted.double", true},
        {"string.quoted.single", "source string.quoted.double", false},
        {"string.*.double", "source string.quoted.double", true},
        {"source string", "source meta.x string.quoted", true},
        {"string source", "source meta.x string.quoted", false},
        {"comment, string", "source string", true},
        {"comment | string", "source string", true},
        {"text.html - (comment.block, text.html meta.embedded)", "text.html.basic meta.tag", true},
        {"text.html - (comment.block, text.html meta.embedded)", "text.html.basic meta.embedded.block", false},
        {"L:string", "source string", true},
        {"- comment", "source string", true},
        {"- comment", "source comment.line", false},
    };
    for (const auto& r : rows) {
        auto sel = ScopeSelector::parse(r.selector);
        ASSERT_TRUE(sel.ok()) << r.selector << ": " << sel.error().message;
        // The views point into r.scopes, which lives as long as rows does.
        auto scopes = split(r.scopes);
        EXPECT_EQ(sel->match(scopes).has_value(), r.matches) << r.selector << " on " << r.scopes;
    }
    // The prefixes do not change what matches, just the priority reported for it: -1 for the "L:"
    // alternative and 1 for "R:". Each alternative keeps its own prefix, so the result depends on
    // which one matched.
    auto left = ScopeSelector::parse("L:string, R:comment");
    ASSERT_TRUE(left.ok());
    std::string_view str[] = {"source", "string"};
    std::string_view com[] = {"source", "comment"};
    EXPECT_EQ(left->match_priority(str), -1);
    EXPECT_EQ(left->match_priority(com), 1);

    // An open or stray bracket, a minus with nothing after it and an unknown character must all be
    // errors. Taken as selectors that match nothing, they would hide a mistake in a theme.
    for (const char* bad : {"(a", "a)", "a - ", "a $ b"}) EXPECT_FALSE(ScopeSelector::parse(bad).ok()) << bad;
}

}  // namespace
