/*
 * Checks the readers that split a reply's markup into reasoning, details elements and visible
 * text. Tables of inputs drive the display-block splitter, the finder of the first think block and
 * the stripper, while the locator is checked by offsets and tags. The helpers for attributes,
 * entities and plain text have tests of their own. Much turns on how an opening tag, a lone
 * closing tag and a details element affect each other when they share one text.
 */
#include "src/chat/markup.hpp"

#include <gtest/gtest.h>

#include "tests/chat/support/blocks.hpp"

namespace corvane::chat {
namespace {

using testing::details_block;
using testing::text_block;

// The name becomes the googletest case name through the lambda after the table, so it must be
// unique and use only letters, digits and underscores.
struct BlocksCase {
    const char* name;
    std::string input;
    std::vector<ContentBlock> expected;
};

// An unclosed think block is still being written, so it is titled Thinking and not done; once
// closed it is titled Thoughts. A reply may also begin inside its reasoning: plan before a lone
// closing tag becomes the thoughts and Answer the text, without the blank lines between. A blank
// think block still gives an empty reasoning block, but a blank thinking block stays text.
class ParseContentBlocks : public ::testing::TestWithParam<BlocksCase> {};

// Whole block lists are compared, so a lost line end or empty block fails too. The arguments of
// details_block are type, title, body and done flag.
TEST_P(ParseContentBlocks, SplitsIntoDisplayBlocks) {
    EXPECT_EQ(parse_content_blocks(GetParam().input), GetParam().expected);
}

// An attribute value ends at the next double quote, so the quotes inside the arguments are written
// as entities and decoded for display, where the value reads {"a":1}.
const std::string kToolTag =
    R"(<details type="tool_calls" done="true" name="f" arguments="{&quot;a&quot;:1}" result="ok">)";

// A details title comes from the summary, else the type, else the word details. A missing done
// attribute counts as done, True with a capital does not. One line end after a closed details
// element is dropped, so two leave a text block with a single line feed. Tool call arguments and
// results have their entities decoded, and a value that then reads as a JSON string literal is
// read once more: the escaped case ends as {"q": "a'b"}. A broken literal stays as the first step
// left it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseContentBlocks,
    ::testing::Values(
        BlocksCase{"empty", "", {}},
        BlocksCase{"plain", "  just *text*\n", {text_block("  just *text*\n")}},
        BlocksCase{"open_think_while_streaming", "<think> abc ",
                   {details_block("reasoning", "Thinking\u2026", "abc", false)}},
        BlocksCase{"closed_think_between_text", "A <think>x</think> B",
                   {details_block("reasoning", "Thoughts", "x", true), text_block("A  B")}},
        BlocksCase{"reply_starting_inside_reasoning", "plan\n</think>\n\nAnswer",
                   {details_block("reasoning", "Thoughts", "plan", true), text_block("Answer")}},
        BlocksCase{"inner_opening_tag_stays_in_thinking", "<think>a<think>b</think>c",
                   {details_block("reasoning", "Thoughts", "a<think>b", true), text_block("c")}},
        BlocksCase{"blank_think_then_text", "<think>  </think>Hi",
                   {details_block("reasoning", "Thoughts", "", true), text_block("Hi")}},
        BlocksCase{"blank_thinking_family_stays_text", "<thinking> </thinking>Hi",
                   {text_block("<thinking> </thinking>Hi")}},
        BlocksCase{"other_family_recognised_without_details", "<|begin_of_thought|>hmm<|end_of_thought|>ok",
                   {details_block("reasoning", "Thoughts", "hmm", true), text_block("ok")}},
        BlocksCase{"think_families_ignored_beside_details",
                   "<thinking>x</thinking><details type=\"a\">b</details>",
                   {text_block("<thinking>x</thinking>"), details_block("a", "a", "b", true)}},
        BlocksCase{"open_reasoning_details_with_quote_lines",
                   "<details type=\"reasoning\" done=\"false\">\n<summary>Thinking…</summary>\n> one\n>\n> two\r\n>three",
                   {details_block("reasoning", "Thinking…", "one\n\ntwo\nthree", false)}},
        BlocksCase{"details_without_done_is_done", "<details type=\"x\">body</details>",
                   {details_block("x", "x", "body", true)}},
        BlocksCase{"capitalised_done_is_not_done", "<details done=\"True\">body</details>",
                   {details_block("details", "details", "body", false)}},
        BlocksCase{"summary_close_before_open", "<details type=\"k\"></summary>s<summary>b</details>",
                   {details_block("k", "k", "</summary>s<summary>b", true)}},
        BlocksCase{"two_details_two_line_ends",
                   "<details type=\"a\">x</details>\n\n<details type=\"b\">y</details>",
                   {details_block("a", "a", "x", true), text_block("\n"), details_block("b", "b", "y", true)}},
        BlocksCase{"details_without_closing_angle", "pre <details type=\"a\" done=\"true\"",
                   {text_block("pre "), text_block("<details type=\"a\" done=\"true\"")}},
        BlocksCase{"unclosed_details_keeps_done_attribute", "<details type=\"r\" done=\"false\">x",
                   {details_block("r", "r", "x", false)}},
        BlocksCase{"tool_calls_body", kToolTag + "<summary>Tool</summary>\nraw</details>",
                   {details_block("tool_calls", "Tool",
                                  "**Tool:** `f`\n\n**Arguments**\n```json\n{\"a\":1}\n```\n\n**Result**\n```\nok\n```\n\nraw",
                                  true)}},
        BlocksCase{"escaped_reasoning_quote_and_summary",
                   "<details type=\"reasoning\" done=\"true\">\n<summary>Thought &amp; done</summary>\n"
                   "&gt; use &lt;b&gt; &#39;here&#39;\n&gt; &amp;lt;kept&amp;gt;</details>",
                   {details_block("reasoning", "Thought & done", "use <b> 'here'\n&lt;kept&gt;", true)}},
        BlocksCase{"escaped_tool_call_arguments_and_result",
                   "<details type=\"tool_calls\" done=\"true\" name=\"f\" arguments=\"&quot;{\\&quot;q\\&quot;: "
                   "\\&quot;a&#39;b\\&quot;}&quot;\" result=\"[&#123;&#x22;n&#x22;:1}]\">\n<summary>Tool</summary>\n"
                   "&lt;raw&gt;</details>",
                   {details_block("tool_calls", "Tool",
                                  "**Tool:** `f`\n\n**Arguments**\n```json\n{\"q\": \"a'b\"}\n```\n\n"
                                  "**Result**\n```\n[{\"n\":1}]\n```\n\n<raw>",
                                  true)}},
        // A text result is a JSON string literal too; one that does not read as one stays as it came.
        BlocksCase{"tool_call_string_literals_read_once_more",
                   "<details type=\"tool_calls\" done=\"true\" name=\"weather\" arguments=\"&quot;{\\&quot;city\\&quot;: "
                   "\\&quot;Paris\\&quot;}&quot;\" result=\"&quot;Sunny, 21\\u00b0C\\nLight wind&quot;\">\n"
                   "<summary>Tool Executed</summary>\n</details>",
                   {details_block("tool_calls", "Tool Executed",
                                  "**Tool:** `weather`\n\n**Arguments**\n```json\n{\"city\": \"Paris\"}\n```\n\n"
                                  "**Result**\n```\nSunny, 21\u00b0C\nLight wind\n```\n\n",
                                  true)}},
        BlocksCase{"tool_call_broken_literal_kept",
                   "<details type=\"tool_calls\" done=\"true\" name=\"f\" arguments=\"&quot;ab\\&quot;\" "
                   "result=\"&quot;a&quot; and &quot;b&quot;\">\n<summary>T</summary>\n</details>",
                   {details_block("tool_calls", "T",
                                  "**Tool:** `f`\n\n**Arguments**\n```json\n\"ab\\\"\n```\n\n"
                                  "**Result**\n```\n\"a\" and \"b\"\n```\n\n",
                                  true)}},
        BlocksCase{"think_tag_then_details", "<think>r</think>mid<details type=\"t\">z</details>end",
                   {details_block("reasoning", "Thoughts", "r", true), text_block("mid"),
                    details_block("t", "t", "z", true), text_block("end")}},
        BlocksCase{"think_open_after_details", "<details type=\"t\">z</details>\n<think>still",
                   {details_block("t", "t", "z", true), details_block("reasoning", "Thinking…", "still", false)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected span lists the inner text, the rest with the block cut out, and whether the closing
// tag has yet to come.
struct ThinkCase {
    const char* name;
    std::string input;
    ThinkSpan expected;
};

class FindThinkBlock : public ::testing::TestWithParam<ThinkCase> {};

// Both sides of the block are joined with nothing between, so a and c around a block give ac, and
// later blocks stay visible. A lone closing tag takes all before it as thinking, unless a details
// element comes earlier; one after it changes nothing.
TEST_P(FindThinkBlock, SplitsFirstBlock) {
    ThinkSpan span = find_think_block(GetParam().input);
    EXPECT_EQ(span.thinking, GetParam().expected.thinking);
    EXPECT_EQ(span.visible, GetParam().expected.visible);
    EXPECT_EQ(span.open, GetParam().expected.open);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindThinkBlock,
    ::testing::Values(ThinkCase{"none", "hello", {"", "hello", false}},
                      ThinkCase{"closed", "a<think>b</think>c", {"b", "ac", false}},
                      ThinkCase{"open", "a<think>b", {"b", "a", true}},
                      ThinkCase{"earliest_family_wins", "x<reason>r</reason><think>t</think>", {"r", "x<think>t</think>", false}},
                      ThinkCase{"lone_close", "r</think>v", {"r", "v", false}},
                      ThinkCase{"lone_close_after_details_passed_over", "<details>d</details>r</think>v",
                                {"", "<details>d</details>r</think>v", false}},
                      ThinkCase{"lone_close_second_family", "<details>x</details></think>r</thought>v",
                                {"", "<details>x</details></think>r</thought>v", false}},
                      ThinkCase{"lone_close_at_start_even_with_details", "</think><details>", {"", "<details>", false}},
                      ThinkCase{"triangle_family", "\u25C1think\u25B7r\u25C1/think\u25B7v", {"r", "v", false}},
                      ThinkCase{"capital_thought", "<Thought>r</Thought>v", {"r", "v", false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StripThinkBlocks, RemovesEveryBlock) {
    struct Row {
        std::string input;
        std::string expected;
    };
    // In the last row the search must go on from the end of the cut block. Starting over on a,
    // closing tag, b would take a as reasoning and leave just b.
    const Row rows[] = {
        {"no markup", "no markup"},
        {"a<think>b", "a"},
        {"a<think>b</think>c<think>d</think>e", "ace"},
        {"a<think>b</think>c<thinking>d</thinking>e<think>open", "ace"},
        {"x</think>y<think>z</think>w", "x</think>yw"},  // an opening tag anywhere wins over a lone closing tag
        {"r</think>v<think>w</think>", "r</think>v"},
        {"r</think>v", "v"},
        {"<details>q</details>r</think>v", "<details>q</details>r</think>v"},
        {"a<think></think></think>b", "a</think>b"},
    };
    for (const Row& row : rows) EXPECT_EQ(strip_think_blocks(row.input), row.expected) << row.input;
}

TEST(LocateThinkBlock, ReportsOffsetsAndTags) {
    std::string text = "ab<thinking>cd</thinking>ef";
    auto loc = locate_think_block(text);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->start, 2u);
    EXPECT_EQ(loc->end, text.size() - 2);
    EXPECT_EQ(loc->open_tag, "<thinking>");
    EXPECT_EQ(loc->close_tag, "</thinking>");
    // The inner offsets follow from the tag lengths: 2 plus 10 for the opening tag gives 12, and
    // 25 less 11 for the closing tag gives 14.
    EXPECT_EQ(text.substr(loc->inner_start(), loc->inner_end() - loc->inner_start()), "cd");

    auto open = locate_think_block("xy<think>still");
    ASSERT_TRUE(open);
    // With no closing tag the block runs to the end of the text: 2 for xy, 7 for the tag and 5 for
    // still.
    EXPECT_EQ(open->end, 14u);
    EXPECT_TRUE(open->close_tag.empty());

    auto lone = locate_think_block("abc</think>rest");
    ASSERT_TRUE(lone);
    EXPECT_EQ(lone->start, 0u);
    EXPECT_TRUE(lone->open_tag.empty());
    EXPECT_EQ(lone->inner_end(), 3u);

    // Searching past the first block finds the next one, never a lone closing tag.
    std::string two = "<think>a</think>b</think>c<think>d</think>";
    // Offset 16 is just past the first closing tag (7 + 1 + 8). The stray closing tag at 17 is
    // passed over, and the next opening tag is at 26.
    auto second = locate_think_block(two, 16);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start, 26u);
    EXPECT_FALSE(locate_think_block("plain", 0));
    // A start beyond the end, 5 in a text of one byte, must give no block instead of failing.
    EXPECT_FALSE(locate_think_block("x", 5));
}

TEST(TagAttribute, PlainSubstringMatch) {
    // The first place where the name, an equals sign and a quote occur decides. That is inside
    // username, so the value is u and not n.
    EXPECT_EQ(tag_attribute(R"(<details type="a" username="u" name="n">)", "name"), "u");
    EXPECT_EQ(tag_attribute(R"(<details type="a">)", "type"), "a");
    EXPECT_EQ(tag_attribute(R"(<details type="a)", "type"), std::nullopt);
    EXPECT_EQ(tag_attribute(R"(<details>)", "type"), std::nullopt);
    EXPECT_EQ(tag_attribute(R"(x result="&quot;")", "result"), "&quot;");
}

TEST(UnescapeHtml, DecodesOnceNamedAndNumericEntities) {
    EXPECT_EQ(unescape_html("&quot;a&quot; &#x27;b&#x27; &#39;c&#39; &lt;d&gt; &amp;"), "\"a\" 'b' 'c' <d> &");
    // A single pass leaves text that was escaped twice escaped once: the entity that appears when
    // amp is decoded is not read again.
    EXPECT_EQ(unescape_html("&amp;quot;"), "&quot;");
    EXPECT_EQ(unescape_html("&amp;amp;"), "&amp;");
    // Numeric entities become UTF-8, and the x of a hexadecimal one may be in either case: X41 is
    // 65, the letter A.
    EXPECT_EQ(unescape_html("&#233;&#x1F600;&#X41;"), "\u00e9\U0001F600A");
    // What is no entity, or names no character, stays as written.
    for (const char* kept : {"no entities", "a & b", "&nbsp;", "&#;", "&#x;", "&#65", "&#0;", "&#xD800;",
                             "&#x110000;", "&#99999999;", "&", "&#"}) {
        // Among these, 65 lacks its semicolon, D800 is a surrogate, 110000 is one past the last
        // Unicode code point and 99999999 is far beyond it.
        EXPECT_EQ(unescape_html(kept), kept);
    }
}

TEST(PlainContentText, KeepsOnlyTextBlocksTrimmed) {
    EXPECT_EQ(plain_content_text("<think>r</think>word "), "word");
    // The remaining text, a with a space after it and c with a space before it, joins into two
    // spaces; trimming removes the no-break space at the end as well.
    EXPECT_EQ(plain_content_text("a <details type=\"x\">b</details> c\u00A0"), "a  c");
    EXPECT_EQ(plain_content_text("<think>only"), "");
}

}  // namespace
}  // namespace corvane::chat
