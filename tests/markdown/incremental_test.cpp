/*
 * Checks that a document fed a growing text ends up with the same blocks as a fresh parse of that
 * text, and that it gets there without parsing everything again. Each update receives the whole
 * text so far, not just the added part. The equality tests cut fixed and random texts at many
 * lengths, since a cut in the middle of a marker or line can change what the earlier lines mean.
 * The remaining tests read the document's counters for parsed bytes, parse calls and finished
 * blocks, to bound the work done and to see when finished blocks are given up.
 */
#include "gui/markdown/incremental.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/markdown/support/dump.hpp"

namespace gui::markdown {
namespace {

using testing::dump;

// Texts whose block structure depends on lines far apart: fences and HTML blocks that span
// blank lines, lists that continue or turn loose after a blank line, definitions that come
// after their use, containers that end at an unindented line.
const std::vector<std::string>& tricky_texts() {
    // Built on the first call and then shared by reference between the tests that loop over it.
    static const std::vector<std::string> texts = {
        "# Title\n\nFirst paragraph\nstill first.\n\nSecond *one*.\n\n---\n\nThird.\n",
        "```python\ndef a():\n    pass\n\n\ndef b():\n    pass\n\nx = 1\n```\n\nafter\n\nmore\n",
        "~~~\nfirst\n\n```\nnot a close\n\nstill code\n~~~\n\ntext\n",
        "````\n```\n\ninner\n```\n\nstill\n````\n\ndone\n",
        "<!--\ncomment\n\nstill comment\n-->\n\nafter comment\n\n<div>\nblock\n\nparagraph\n",
        "<script>\nlet a = 1;\n\nlet b = 2;\n</script>\n\ntext\n",
        "- a\n- b\n\n- c\n\npara\n\n1. x\n\n2. y\n\nend\n",
        "- item\n\n  continued\n\nout\n\n* other\n\n  - nested\n\n    deep\n\nlast\n",
        "1. step\n   ```bash\n   ls\n\n   pwd\n   ```\n\nafter list\n\n```\nreal fence\n\nkeep\n```\n\nend\n",
        "- a\n  ```\n  code\n\nb\n```\nnew fence\n\nstill\n```\n\nz\n",
        "> quote\n> more\n\n> second quote\n\nplain\n>lazy?\n\ntext\n",
        "see [link][ref] here\n\nand more\n\n[ref]: https://example.org\n\ntail\n",
        "para\n\n[a]: http://x.org\n\n[a]\n",
        "| a | b |\n|---|---|\n| 1 | 2 |\n\n| c |\n|---|\n\ntext\n\nhead\n---\n\nx\n",
        "    indented\n\n    code\n\nnot code\n\n\tcode tab\n\nend\n",
        "para one\r\n\r\npara two\r\n\r\n```\r\ncode\r\n\r\ncode2\r\n```\r\n\r\nend\r\n",
        "text\n\n```\n\n```\n\nafter\n\n```\n\n",
        "- [ ] task\n\n- [x] done\n\nafter $x$ and $$\ny\n\n$$ end\n",
        "a\n\n***\n\n___\n\n- - -\n\nb\n",
        "<pre>\nx\n\ny\n</pre>\n\n<?php\n\n?>\n\n<!DOCTYPE html>\n\nz\n",
        "> ```\n> code\n\nout\n\n```\nreal\n\n> not quote\n```\n\nend\n",
        "2. a\n\n3. b\n\n10) c\n\nword 1. not a list\n\n1 no marker\n",
        // Long lists and tables, cut between their items and rows.
        "- one\n- two *x*\n- three\n  more\nlazy\n- four\n\n- loose now\n- six\n* other list\n* b\n\nend\n",
        "1. a\n2. b\n3. c\n   - nested\n   - n2\n4. d\n5) new list\n6) e\n\n7. f\n8. g\ntext\n",
        "intro\n\n- a\n- b\n  ```\n  code\n- not item\n  ```\n- c\n- - -\n- d\n---\n- e\n",
        "- [ ] a\n- [x] b\n- c\n\n  para in c\n- d\n- e\n",
        "| a | b |\n|:--|--:|\n| 1 | 2 |\n| 3 | *4* |\n5 | 6\n| 7 | 8 | 9 |\n| x |\n> quote ends it\n| c |\n",
        "| h |\n|---|\n| r1 |\n| r2 |\n\n| h |\n|---|\n| r3 |\n| r4 |\n# end\n| not a row |\n",
        "para\n| a |\n|---|\n| 1 |\n| 2 |\n\n- a\n- b\n| c |\n- d\n",
    };
    return texts;
}

// Growing one byte at a time must give, at every length, exactly a whole parse.
TEST(Incremental, EqualsWholeParseAtEveryLength) {
    for (const std::string& text : tricky_texts()) {
        IncrementalDocument doc;
        // Both ends are included: the empty text at 0 and the full text at size(). Single bytes
        // also cut between "\r" and "\n" and inside a fence marker, where two backticks are still
        // ordinary text and the third opens a code block.
        for (size_t n = 0; n <= text.size(); ++n) {
            std::string_view prefix(text.data(), n);
            doc.update(prefix);
            ASSERT_EQ(dump(doc.blocks()), dump(parse(prefix)))
                << "text: " << ::testing::PrintToString(text) << "\nlength " << n;
            // The dumps above give a readable difference when they fail; this compares the blocks
            // themselves, so it does not depend on what the dump prints.
            ASSERT_TRUE(doc.blocks() == parse(prefix));
        }
    }
}

TEST(Incremental, EqualsWholeParseInUnevenSteps) {
    std::string all;
    // Joining the texts lets one run into the next. The text that ends with an unclosed fence, for
    // example, turns the start of the following one into code.
    for (const std::string& text : tricky_texts()) all += text + "\n";
    for (size_t step : {2u, 7u, 20u, 113u}) {
        IncrementalDocument doc;
        // The bound runs past the end so that the last update gets the full text even when the
        // step does not divide its size: with 10 bytes and step 7, n is 0, 7 and 14, and the last
        // is clamped to 10.
        for (size_t n = 0; n < all.size() + step; n += step) {
            std::string_view prefix(all.data(), std::min(n, all.size()));
            doc.update(prefix);
            ASSERT_TRUE(doc.blocks() == parse(prefix)) << "step " << step << " length " << n;
        }
    }
}

// Texts put together from lines that open, continue and close blocks, in random order.
TEST(Incremental, EqualsWholeParseOnRandomTexts) {
    // The empty line is listed three times to make blank lines, which end many blocks, three times
    // as likely as any other line.
    const std::vector<std::string> lines = {
        "", "", "", "text", "more *em", "em* end", "```", "```js", "~~~", "````", "   ```",
        "  ```", "- item", "* star", "1. one", "2) two", "  - nested", "    indented",
        "\tcode", "> quote", ">", "<!--", "-->", "<div>", "</div>", "<script>", "</script>",
        "| a | b |", "|---|---|", "---", "===", "[r]: https://r.org", "[r]", "$$", "a $x$",
        "- [ ] task", "  continued", "   three", "<pre>", "</pre>", "***",
    };
    // A fixed seed gives the same texts on each run, so a failure can be repeated. The line count,
    // the lines and the step sizes draw from this one sequence, so one more draw anywhere changes
    // what follows it.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The multiplication wraps modulo 2^32, which leaves the low bits with very short cycles;
        // the shift drops the lowest eight before callers take a remainder.
        return seed >> 8;
    };
    for (int doc_index = 0; doc_index < 300; ++doc_index) {
        std::string text;
        int count = 5 + static_cast<int>(next() % 40);
        for (int i = 0; i < count; ++i) {
            const std::string& line = lines[next() % lines.size()];
            text += line + "\n";
        }
        IncrementalDocument doc;
        // Steps are 1 to 6 bytes long, so the last update can stop up to 5 bytes short of the end.
        for (size_t n = 0; n <= text.size(); n += 1 + next() % 6) {
            std::string_view prefix(text.data(), n);
            doc.update(prefix);
            ASSERT_EQ(dump(doc.blocks()), dump(parse(prefix)))
                << "text: " << ::testing::PrintToString(text) << "\nlength " << n;
        }
    }
}

TEST(Incremental, FinishedBlocksStayAndOnlyTheTailIsParsed) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Paragraph " + std::to_string(i) + " with *some* text.\n\n";
    IncrementalDocument doc;
    for (size_t n = 0; n <= text.size(); n += 5) doc.update(std::string_view(text.data(), n));
    // The loop moves by 5 bytes and can miss the end; this update makes sure the whole text was
    // seen before the counts are checked.
    doc.update(text);
    EXPECT_EQ(doc.blocks().size(), 200u);
    // The last two blocks may still be open, since text that follows could change them.
    EXPECT_GE(doc.finished_count(), 198u);
    // Parsing the whole text at each step would hand the parser about n²/10 bytes.
    EXPECT_LT(doc.parsed_bytes(), text.size() * 40);
}

TEST(Incremental, GrowingListOrTableParsesOnlyItsOpenItems) {
    const struct {
        const char* name;
        std::string head;
        // The row makers capture nothing, which is what lets them convert to a plain function
        // pointer.
        std::string (*row)(int);
    } cases[] = {
        {"bullet list", "", [](int i) { return "- item " + std::to_string(i) + " with *some* text\n"; }},
        {"ordered list", "Steps:\n\n", [](int i) { return std::to_string(i + 1) + ". step `" + std::to_string(i) + "`\n"; }},
        {"table", "| name | value |\n|:--|--:|\n", [](int i) { return "| row " + std::to_string(i) + " | **" + std::to_string(i) + "** |\n"; }},
    };
    for (const auto& c : cases) {
        std::string text = c.head;
        // All 400 rows belong to one list or table, so keeping finished blocks is not enough here:
        // the work stays under the limit only if finished items and rows inside the open block are
        // kept too.
        for (int i = 0; i < 400; ++i) text += c.row(i);
        IncrementalDocument doc;
        for (size_t n = 0; n <= text.size(); n += 7) doc.update(std::string_view(text.data(), n));
        doc.update(text);
        EXPECT_TRUE(doc.blocks() == parse(text)) << c.name;
        // Parsing the whole list at each step would hand the parser about n²/14 bytes.
        EXPECT_LT(doc.parsed_bytes(), text.size() * 60) << c.name;
    }
}

TEST(Incremental, SameTextIsNotParsedAgain) {
    IncrementalDocument doc;
    doc.update("# a\n\nb");
    // Taken after the first update, so the ten repeats must add nothing to it.
    uint64_t calls = doc.parse_calls();
    for (int i = 0; i < 10; ++i) doc.update("# a\n\nb");
    EXPECT_EQ(doc.parse_calls(), calls);
}

TEST(Incremental, ChangedTextStartsOver) {
    IncrementalDocument doc;
    doc.update("one\n\ntwo\n\nthree\n\nfour");
    // Makes sure there are finished blocks to throw away; otherwise the next update would prove
    // nothing about starting over.
    EXPECT_GT(doc.finished_count(), 0u);
    doc.update("uno\n\ntwo");
    EXPECT_TRUE(doc.blocks() == parse("uno\n\ntwo"));
    // This text is a prefix of the one before, so it tests shrinking, where the new text differs
    // only by its missing end.
    doc.update("uno");
    EXPECT_TRUE(doc.blocks() == parse("uno"));
    EXPECT_EQ(doc.finished_count(), 0u);
}

TEST(Incremental, ReferenceDefinitionMakesEveryParseWhole) {
    IncrementalDocument doc;
    // The definition comes last but turns the first paragraph into a link, so no earlier block can
    // be called finished: the count stays 0. The definition itself leaves no block in the dump.
    std::string text = "[x][r]\n\nmiddle\n\nmore\n\n[r]: https://r.org\n";
    doc.update(text);
    EXPECT_EQ(dump(doc.blocks()), "P[(:x->https://r.org)] P[middle] P[more]");
    EXPECT_EQ(doc.finished_count(), 0u);
}

}  // namespace
}  // namespace gui::markdown
