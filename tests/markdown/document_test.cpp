/*
 * Checks the Markdown parser by its block tree. Most cases print the tree in a compact notation
 * with dump and compare strings, so one line shows kinds, nesting, styles and link targets
 * together. The link cases pin down which targets are kept as links and which leave only their
 * text. The last group feeds broken UTF-8, extreme nesting, unterminated views and very large
 * input, where it walks the tree with small helpers and checks limits and surviving text instead
 * of the whole tree.
 */
#include "gui/markdown/document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/markdown/support/dump.hpp"

namespace gui::markdown {
namespace {

using testing::dump;

// One parse example. The name also becomes part of the test's name, so it has to be unique and
// made of letters and digits.
struct Case {
    const char* name;
    const char* markdown;
    const char* expected;
};

class Constructs : public ::testing::TestWithParam<Case> {};

TEST_P(Constructs, ParseToBlocks) {
    EXPECT_EQ(dump(parse(GetParam().markdown)), GetParam().expected);
}

// In the notation, letters before a colon are styles and an arrow leads to a target: "***both***"
// gives (se:both), strong and emphasised. OL3)l is an ordered list that starts at 3, uses ')' and
// is loose; t marks a tight one. In the table case the second row has three cells for four columns
// and is filled up with an empty C<>[].
INSTANTIATE_TEST_SUITE_P(
    Markdown, Constructs,
    ::testing::Values(
        Case{"HeadingAndInlines", "# Title\n\nSome *em* and **strong** and `code`.",
             "H1[Title] P[Some (e:em) and (s:strong) and (c:code).]"},
        Case{"SetextAndLevels", "Big\n===\n\n### three\n###### six",
             "H1[Big] H3[three] H6[six]"},
        Case{"NestedStyles", "***both*** and ~~*gone*~~",
             "P[(se:both) and (ek:gone)]"},
        Case{"SoftAndHardBreaks", "one\ntwo  \nthree\\\nfour", "P[one two\nthree\nfour]"},
        Case{"NestedLists", "- a\n  - b\n    - c\n1. d",
             "UL-t{LI{P[a] UL-t{LI{P[b] UL-t{LI{P[c]}}}}}} OL1.t{LI{P[d]}}"},
        Case{"OrderedStartAndLoose", "3) x\n\n4) y", "OL3)l{LI{P[x]} LI{P[y]}}"},
        Case{"TaskList", "- [ ] open\n- [x] done\n- [X] also\n- plain",
             "UL-t{LI[ ]{P[open]} LI[x]{P[done]} LI[x]{P[also]} LI{P[plain]}}"},
        Case{"Quotes", "> a\n> > b\n\n> c", "Q{P[a] Q{P[b]}} Q{P[c]}"},
        Case{"TableAlignment", "| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | **2** | 3 |",
             "T{R{C<hl>[a] C<hc>[b] C<hr>[c] C<h>[d]} R{C<l>[1] C<c>[(s:2)] C<r>[3] C<>[]}}"},
        Case{"ThematicBreaks", "a\n\n***\n\n- - -", "P[a] HR HR"},
        Case{"FencedCode", "```Python extra words\nx = 1\n\n```\n~~~\nplain\n~~~",
             "CODE(Python){x = 1\n\n} CODE(){plain\n}"},
        Case{"UnterminatedFence", "```js\nlet a;\n", "CODE(js){let a;\n}"},
        Case{"IndentedCode", "    int x;\n\n    int y;", "CODE(){int x;\n\nint y;\n}"},
        Case{"HtmlBlockIsText", "<div>\n<script>x</script>\n</div>",
             "HTML{<div>\n<script>x</script>\n</div>\n}"},
        Case{"InlineHtmlIsText", "a <b>b</b>", "P[a (h:<b>)b(h:</b>)]"},
        Case{"MathKeepsSource", "$x^2$ and $$\\sum$$", "P[(m:$x^2$) and (m:$$\\sum$$)]"},
        Case{"Entities", "&amp; &copy; &#35; &#x1F600; &#0; &nosuch;",
             "P[& \xC2\xA9 # \xF0\x9F\x98\x80 \xEF\xBF\xBD &nosuch;]"},
        Case{"Escapes", "\\*not em\\*", "P[*not em*]"},
        Case{"Image", "![alt *t*](pic.png \"title\") after", "P[!(alt t->pic.png) after]"},
        Case{"ImageInsideLink", "[![i](a.png)](https://x.org)", "P[!(i->a.png)]"},
        Case{"CodeSpanLineEnd", "`a\nb`", "P[(c:a b)]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A refused target costs the link but not its text: y, z and w end up as plain words in the
// sentence. The scheme is matched without regard to case, and the target keeps its spelling.
TEST(Links, OnlyWebAndMailTargetsBecomeLinks) {
    EXPECT_EQ(dump(parse("[x](https://example.org) [y](javascript:alert(1)) [z](file:///etc/passwd)"
                         " [w](relative/path) [m](mailto:a@b.c) [u](HTTP://UP.ORG)")),
              "P[(:x->https://example.org) y z w (:m->mailto:a@b.c) (:u->HTTP://UP.ORG)]");
}

TEST(Links, AutolinksGetTheirScheme) {
    EXPECT_EQ(dump(parse("see https://a.org/x, www.b.com and c@d.org. <https://e.org>")),
              "P[see (:https://a.org/x->https://a.org/x), (:www.b.com->http://www.b.com) and "
              "(:c@d.org->mailto:c@d.org). (:https://e.org->https://e.org)]");
}

TEST(Links, StyledLinkTextKeepsItsStyles) {
    Blocks blocks = parse("[**bold** rest](https://x.org)");
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].spans.size(), 2u);
    // Styles are bit flags, so bold text inside a link carries both. The link is split into two
    // spans where the style changes.
    EXPECT_EQ(blocks[0].spans[0].style, kStrong | kLinkStyle);
    EXPECT_EQ(blocks[0].spans[1].style, kLinkStyle);
    EXPECT_EQ(blocks[0].spans[1].link, "https://x.org");
}

TEST(Links, OpenableTargets) {
    // A target needs an allowed scheme in any case, something after it, and no space or line break
    // anywhere, not even in front.
    struct {
        const char* target;
        bool openable;
    } cases[] = {
        {"http://a", true},         {"https://a.org/p?q#f", true}, {"mailto:x@y", true},
        {"HTTPS://A.ORG", true},    {"http://", false},            {"https:", false},
        {"mailto:", false},         {"javascript:alert(1)", false}, {"file:///etc", false},
        {"ftp://a.org", false},     {"data:text/html,x", false},   {"//a.org", false},
        {"http://a b", false},      {"http://a\nb", false},        {"", false},
        {" https://a.org", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_openable_link(c.target), c.openable) << c.target;
    }
}

// Looks at lead bytes, sequence lengths and continuation bytes, not at the code points they
// encode. A stray continuation byte gives length 0, and a sequence cut off by the end of the
// string fails the length test.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

// Joins the text of a block before that of its children, with no separators, so the result shows
// what survived but not where it stood.
void collect_text(const Blocks& blocks, std::string& out) {
    for (const Block& b : blocks) {
        out += plain_text(b.spans);
        out += b.code;
        collect_text(b.children, out);
    }
}

TEST(BadInput, InvalidUtf8IsReplaced) {
    // In order: a byte that never occurs in UTF-8, a lead byte without its follower, two sequences
    // cut short, an encoded surrogate in a code block and an overlong form in HTML.
    std::string text = "a\xFF b\xC3 `c\xE2\x82` \xF0\x9F\x98\n```\n\xED\xA0\x80\n```\n<p>\xC0\xAF</p>\n";
    Blocks blocks = parse(text);
    std::string all;
    collect_text(blocks, all);
    EXPECT_TRUE(valid_utf8(all));
    EXPECT_NE(all.find("a\xEF\xBF\xBD"), std::string::npos);
}

// An empty list has depth 0 and a flat one depth 1.
int depth(const Blocks& blocks) {
    int best = 0;
    for (const Block& b : blocks) best = std::max(best, 1 + depth(b.children));
    return best;
}

TEST(BadInput, DeepNestingIsCappedAndKeepsText) {
    std::string quotes(20000, '>');
    quotes += " deep";
    std::string lists;
    // Item i is indented by 2 * i spaces, which puts each one inside the item before it: 3000
    // levels in about 9 MB of text.
    for (int i = 0; i < 3000; ++i) lists += std::string(static_cast<size_t>(i) * 2, ' ') + "- x\n";
    for (const std::string& text : {quotes, lists}) {
        Blocks blocks = parse(text);
        EXPECT_LE(depth(blocks), kMaxDepth + 2);
        std::string all;
        collect_text(blocks, all);
        EXPECT_FALSE(all.empty());
    }
    std::string all;
    collect_text(parse(quotes), all);
    // Markers past the depth limit must not turn into text: of 20,000 '>' only the word remains.
    EXPECT_EQ(all, "deep");
}

TEST(BadInput, BytesAfterTheTextAreNeverRead) {
    std::string whole = "<script>\nx\n</script>\n";
    // The view ends right after the last '<', while "/script>" still follows in memory. Reading on
    // would find the closing tag, so the output must stop at '<', with only a line end added.
    std::string_view cut(whole.data(), whole.find('/'));
    EXPECT_EQ(dump(parse(cut)), "HTML{<script>\nx\n<\n}");
}

TEST(BadInput, OneMegabyteRendersCompletely) {
    std::string text;
    while (text.size() < (1u << 20)) text += "word **bold** `code` [l](https://x.org) ";
    Blocks blocks = parse(text);
    ASSERT_EQ(blocks.size(), 1u);
    // Each 40-byte unit alternates plain text with a bold, a code and a link piece, six spans in
    // all. About 26,000 units fit in a megabyte, giving some 157,000 spans, so a parser that
    // stopped early would fall below the bound.
    EXPECT_GT(blocks[0].spans.size(), 100000u);
}

// A table far wider than any window keeps its first columns; the head row ends in a cell
// that says how many more the text has, and every row stays in its place.
TEST(BadInput, AVeryWideTableKeepsItsFirstColumnsAndCountsTheRest) {
    const struct {
        // At exactly the limit there is no note; one column more already adds it, so the head row
        // then has kMaxTableColumns + 1 cells.
        size_t columns;
        size_t kept;  // cells of the head row, the note included
    } cases[] = {{kMaxTableColumns, kMaxTableColumns}, {kMaxTableColumns + 1, kMaxTableColumns + 1}, {10000, kMaxTableColumns + 1}};
    for (const auto& c : cases) {
        std::string text;
        // Builds the head, the delimiter row and two body rows. The delimiter row isn't a row of
        // the result, which leaves three children.
        for (const char* cell : {"h|", "---|", "c|", "c|"}) {
            text += '|';
            for (size_t i = 0; i < c.columns; ++i) text += cell;
            text += '\n';
        }
        text += "\nAfter the table.";
        const Blocks blocks = parse(text);
        ASSERT_EQ(blocks.size(), 2u) << c.columns;
        const Block& table = blocks[0];
        ASSERT_EQ(table.kind, BlockKind::Table);
        ASSERT_EQ(table.children.size(), 3u);
        EXPECT_EQ(table.children[0].children.size(), c.kept) << c.columns;
        // Body rows are cut without a note, so they are one cell shorter than the head row once
        // columns are hidden.
        for (size_t r = 1; r < 3; ++r) EXPECT_EQ(table.children[r].children.size(), std::min(c.columns, kMaxTableColumns));
        if (c.columns > kMaxTableColumns) {
            const Block& note = table.children[0].children.back();
            EXPECT_EQ(plain_text(note.spans), hidden_columns_note(c.columns - kMaxTableColumns));
            EXPECT_TRUE(note.header);
        }
        EXPECT_EQ(plain_text(blocks[1].spans), "After the table.");
    }
    EXPECT_EQ(hidden_columns_note(1), "\u2026 1 more column");
    EXPECT_EQ(hidden_columns_note(999936), "\u2026 999936 more columns");
}

}  // namespace
}  // namespace gui::markdown
