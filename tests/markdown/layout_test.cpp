/*
 * Checks how parsed markdown is turned into positioned shapes, using the built-in fonts. Most
 * tests go through the fixture, which parses a text, lays it out at a given width and then reads
 * back the text, rectangle and line shapes, the block tops, the link targets or the image slots.
 * Others call the steps beneath directly: building the text request for spans or code, and
 * dividing a table's width among its columns. Positions are mostly compared with each other rather
 * than with fixed numbers, so they do not hang on exact font metrics.
 */
#include "gui/markdown/layout.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui::markdown {
namespace {

namespace text = kestrine::text;

// Holds the fonts and the look that the layouts are made with. GoogleTest builds a new fixture for
// each test, so a test may change look_ without affecting others, but it must do so before calling
// lay().
class Layout : public ::testing::Test {
protected:
    DocumentLayout lay(const std::string& markdown, float width = 400) {
        return layout_document(fonts_, parse(markdown), look_, width, 1.0f);
    }
    // The text shapes in painting order.
    std::vector<const kestrine::TextShape*> texts(const DocumentLayout& layout) {
        // The returned pointers point into this member, not into the layout. Another call to
        // texts() replaces it and leaves earlier pointers dangling, so keep results from one call
        // at a time.
        shapes_ = layout.shapes();
        std::vector<const kestrine::TextShape*> out;
        for (const auto& shape : shapes_) {
            if (auto* t = std::get_if<kestrine::TextShape>(&shape.value)) out.push_back(t);
        }
        return out;
    }
    template <typename T>
    static size_t count(const DocumentLayout& layout) {
        size_t n = 0;
        // Goes by the kind of shape alone, so the tests that use it choose a markdown text in
        // which few other shapes of that kind appear.
        for (const auto& shape : layout.shapes()) n += std::holds_alternative<T>(shape.value) ? 1 : 0;
        return n;
    }

    text::FontSystem fonts_{text::FontOptions{}, text::FontDefinitions::builtin()};
    Look look_;
    std::vector<kestrine::Shape> shapes_;
};

TEST_F(Layout, HeadingIsLargerAndInlineStylesReachTheFormats) {
    DocumentLayout layout = lay("# Title\n\nSome *em* and **strong** and `code` and ~~gone~~.");
    auto shapes = texts(layout);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->galley->text(), "Title");
    EXPECT_EQ(shapes[1]->galley->text(), "Some em and strong and code and gone.");
    // Compares whole text heights, so it relies on the paragraph fitting on one row at the default
    // width of 400; a wrapped paragraph could be taller than the heading.
    EXPECT_GT(shapes[0]->galley->size().y, shapes[1]->galley->size().y);
    EXPECT_LT(shapes[0]->position.y, shapes[1]->position.y);

    const auto& spans = shapes[1]->galley->request->spans;
    // The text is split at each change of style: "Some ", "em", " and ", "strong", " and ",
    // "code", " and ", "gone", ".". The styled pieces therefore have the odd indices 1, 3, 5 and
    // 7.
    ASSERT_EQ(spans.size(), 9u);
    EXPECT_TRUE(spans[1].format.slanted);                           // em
    EXPECT_EQ(spans[3].format.colour, look_.strong);                // strong
    EXPECT_TRUE(spans[5].format.font.family == text::FontFamily::monospace());
    EXPECT_EQ(spans[5].format.background_colour, look_.code_background);
    EXPECT_FALSE(spans[7].format.strike_line.draws_nothing());      // strike
    EXPECT_EQ(spans[0].format.colour, look_.text);
}

TEST_F(Layout, OverriddenTextColourColoursParagraphs) {
    look_.text = kestrine::Color{12, 34, 56, 255};
    DocumentLayout layout = lay("plain words\n\n- item");
    // The shapes include the bullet of the list item, so the marker has to follow the overridden
    // colour as well.
    for (const auto* shape : texts(layout)) {
        for (const auto& span : shape->galley->request->spans) EXPECT_EQ(span.format.colour, look_.text);
    }
}

TEST_F(Layout, BlocksStackDownInOrder) {
    DocumentLayout layout = lay("one\n\ntwo\n\n> three\n\n---\n\n    four\n\nfive");
    // The rule counts as a block with its own top but draws no text, which is why six tops go with
    // only five texts below.
    ASSERT_EQ(layout.block_tops.size(), 6u);
    for (size_t i = 1; i < layout.block_tops.size(); ++i) EXPECT_GT(layout.block_tops[i], layout.block_tops[i - 1]);
    EXPECT_GT(layout.height, layout.block_tops.back());
    std::vector<std::string> order;
    for (const auto* shape : texts(layout)) order.push_back(shape->galley->text());
    EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

TEST_F(Layout, ListsIndentByLevelWithMarkers) {
    DocumentLayout layout = lay("- a\n  - b\n1. c");
    auto shapes = texts(layout);
    std::vector<std::pair<std::string, float>> seen;
    for (const auto* s : shapes) seen.emplace_back(s->galley->text(), s->position.x);
    // Each of the three items gives two text shapes, the marker first and then its content, so
    // even indices are markers and odd ones are item texts. The nested item has a hollow bullet
    // instead of a filled one.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].first, "\xE2\x80\xA2");
    EXPECT_EQ(seen[1].first, "a");
    EXPECT_EQ(seen[2].first, "\xE2\x97\xA6");
    EXPECT_EQ(seen[3].first, "b");
    EXPECT_EQ(seen[4].first, "1.");
    EXPECT_EQ(seen[5].first, "c");
    EXPECT_GT(seen[3].second, seen[1].second);
    EXPECT_LT(seen[0].second, seen[1].second);
}

TEST_F(Layout, TaskItemsDrawBoxesAndTicks) {
    DocumentLayout open = lay("- [ ] todo");
    DocumentLayout done = lay("- [x] done");
    EXPECT_EQ(count<kestrine::RectShape>(open), 1u);
    EXPECT_EQ(count<kestrine::Shape::LineSegment>(open), 0u);
    // The tick is drawn as two line segments, which the open box lacks.
    EXPECT_EQ(count<kestrine::Shape::LineSegment>(done), 2u);
}

TEST_F(Layout, LinkClickFindsOnlyOpenableTargets) {
    DocumentLayout layout = lay("[first](https://example.org) then [bad](javascript:alert(1))");
    auto shapes = texts(layout);
    ASSERT_EQ(shapes.size(), 1u);
    const auto& galley = *shapes[0]->galley;
    ASSERT_FALSE(galley.rows.empty());
    // Finds the middle of a glyph in layout coordinates by adding the shape's position, the row's
    // origin and the centre of the glyph's own rectangle. It looks in the first row only, so the
    // text must fit on one line.
    auto centre_of = [&](size_t index) {
        const auto& row = galley.rows[0];
        const auto& glyph = row.row->glyphs[index];
        auto r = glyph.logical_rect();
        return kestrine::Point{shapes[0]->position.x + row.origin.x + (r.min.x + r.max.x) / 2,
                               shapes[0]->position.y + row.origin.y + (r.min.y + r.max.y) / 2};
    };
    // Indices count the shown characters, "first then bad", without the link markup: 2 is the "r"
    // of "first", 7 the "h" of "then" and 13 the "d" of "bad".
    EXPECT_EQ(layout.link_at(centre_of(2)), std::optional<std::string>("https://example.org"));
    EXPECT_EQ(layout.link_at(centre_of(7)), std::nullopt);   // "then"
    EXPECT_EQ(layout.link_at(centre_of(13)), std::nullopt);  // "bad", not openable
    EXPECT_EQ(layout.link_at({-50, -50}), std::nullopt);
}

TEST_F(Layout, LinkRunsCountCharactersNotBytes) {
    // Characters before a link, in spans of several styles and with letters of two to
    // three bytes, place it; two spans of one target make one run.
    const std::vector<Span> spans = {
        {"Grüße ", 0, "", ""}, {"aus", kEmphasis, "", ""}, {" Köln ", 0, "", ""},
        {"he", 0, "https://a.example", ""}, {"re", kStrong, "https://a.example", ""}, {" 日本 ", 0, "", ""},
        {"there", 0, "https://b.example", ""},
    };
    std::vector<LinkRun> links;
    const auto request = spans_request(spans, Look{}, 14, {255, 255, 255, 255}, 500, &links);
    ASSERT_EQ(links.size(), 2u);
    // The first three spans hold 6 + 3 + 6 = 15 characters but 18 bytes, so a count in bytes would
    // give 18 here. "he" and "re" differ in style but share a target, so they join into 15 to 19;
    // the four characters around the Japanese word then put the next link at 23.
    EXPECT_EQ(links[0].begin, 15u);
    EXPECT_EQ(links[0].end, 19u);
    EXPECT_EQ(links[0].target, "https://a.example");
    EXPECT_EQ(links[1].begin, 23u);
    EXPECT_EQ(links[1].end, 28u);
    EXPECT_EQ(links[1].target, "https://b.example");
    EXPECT_EQ(request.text, "Grüße aus Köln here 日本 there");
}

TEST_F(Layout, CodeIsHighlightedWhenTheLanguageIsKnown) {
    auto known = code_request("{\"a\": 1}", "json", look_, 300);
    auto unknown = code_request("{\"a\": 1}", "zzz", look_, 300);
    EXPECT_EQ(known.text, "{\"a\": 1}");
    EXPECT_EQ(unknown.text, "{\"a\": 1}");
    EXPECT_GT(known.spans.size(), 1u);
    // An unknown language is no error: the text comes through unchanged in a single span.
    EXPECT_EQ(unknown.spans.size(), 1u);
    for (const auto& span : known.spans) EXPECT_TRUE(span.format.font.family == text::FontFamily::monospace());
    DocumentLayout layout = lay("```json\n{\"a\": 1}\n```");
    EXPECT_EQ(count<kestrine::RectShape>(layout), 1u);  // the code frame
    ASSERT_EQ(texts(layout).size(), 1u);
    // Calling texts() again is fine here because the pointers from the call before are no longer
    // used.
    EXPECT_EQ(texts(layout)[0]->galley->text(), "{\"a\": 1}");
}

TEST_F(Layout, ADoubleDashInAnXmlCommentColoursOnlyTheComment) {
    DocumentLayout layout = lay("Before\n\n```xml\n<!-- a -- b -->\n<note>x</note>\n```\n\nAfter");
    auto shapes = texts(layout);
    ASSERT_EQ(shapes.size(), 3u);
    const std::string code = shapes[1]->galley->text();
    ASSERT_EQ(code, "<!-- a -- b -->\n<note>x</note>");
    const auto& spans = shapes[1]->galley->request->spans;
    // Returns the colour of the span covering a position in the text. Ranges are half open, so a
    // position on the border of two spans belongs to the later one; a position that no span covers
    // fails the test.
    auto colour_at = [&](size_t at) {
        for (const auto& span : spans) {
            if (at >= span.text_range.start && at < span.text_range.end) return span.format.colour;
        }
        ADD_FAILURE() << "no span at " << at;
        return kestrine::Color{};
    };
    // In the first line " a " starts at 4 and " b " at 9, with the double dash between them at 7.
    // If the dash ended the comment early, the two would differ in colour.
    const kestrine::Color comment = colour_at(code.find(" b "));
    EXPECT_EQ(colour_at(code.find(" a ")), comment);
    EXPECT_NE(colour_at(code.find("note")), comment);  // the tag after the comment
    EXPECT_NE(colour_at(code.find("</")), comment);
    EXPECT_EQ(shapes[2]->galley->text(), "After");
}

TEST_F(Layout, TableCellsFollowColumnsAndAlignment) {
    DocumentLayout layout = lay("| left | right |\n|:--|--:|\n| a | b |");
    auto shapes = texts(layout);
    // Cells come row by row: 0 and 1 are the head, 2 and 3 the body.
    ASSERT_EQ(shapes.size(), 4u);
    EXPECT_EQ(shapes[0]->galley->text(), "left");
    EXPECT_EQ(shapes[0]->galley->request->spans[0].format.colour, look_.strong);
    EXPECT_LT(shapes[2]->position.x, shapes[3]->position.x);
    EXPECT_GT(shapes[2]->position.y, shapes[0]->position.y);
    // "b" is pushed to the right edge of a column as wide as "right".
    float right_edge_header = shapes[1]->position.x + shapes[1]->galley->size().x;
    float right_edge_b = shapes[3]->position.x + shapes[3]->galley->size().x;
    // The left edges of "right" and "b" differ with their widths, so right alignment shows only in
    // the right edges, which may be a point apart.
    EXPECT_NEAR(right_edge_b, right_edge_header, 1.0f);
}

TEST_F(Layout, LongTextWrapsWithinTheWidth) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word ";
    // The code line is 300 letters without a space, so it has to break inside a word, while the
    // paragraph can break between words.
    DocumentLayout layout = lay(words + "\n\n```\n" + std::string(300, 'x') + "\n```", 200);
    for (const auto* shape : texts(layout)) {
        EXPECT_LE(shape->position.x + shape->galley->size().x, 201.0f);
        // Without this the width check could pass on text that was short enough never to wrap.
        EXPECT_GT(shape->galley->rows.size(), 1u);
    }
}

TEST_F(Layout, OnlyCarriedImagesGetASlot) {
    struct {
        const char* uri;
        bool loadable;
    } cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", true}, {"bytes://chat/1.png", true},
        {"https://example.org/a.png", false},         {"http://x/y.png", false},
        {"file:///etc/passwd", false},                {"data:image/svg+xml,<svg/>", false},
        {"data:text/html;base64,PGI+", false},        {"bytes://", false},
    };
    // Of the data URIs, PNG is accepted while SVG and HTML are refused; a bytes URI needs
    // something after its prefix; web and file addresses are refused.
    for (const auto& c : cases) EXPECT_EQ(is_loadable_image(c.uri), c.loadable) << c.uri;

    DocumentLayout carried = lay("![chart](data:image/png;base64,iVBORw0KGgo=)");
    ASSERT_EQ(carried.blocks.size(), 1u);
    ASSERT_EQ(carried.blocks[0]->images.size(), 1u);
    EXPECT_EQ(carried.blocks[0]->images[0].alt, "chart");
    EXPECT_GT(carried.height, 0);

    DocumentLayout remote = lay("![chart](https://example.org/a.png)");
    // A refused image gets no slot, and its alternative text is drawn as ordinary text in its
    // place.
    EXPECT_TRUE(remote.blocks[0]->images.empty());
    auto shown = texts(remote);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->galley->text(), "chart");
}

TEST_F(Layout, GrowingCodeHighlightsEachLineOnceAndMatchesAWholeHighlight) {
    const std::string code = "def f(x):\n    return x + 1  # add\n\nprint(f(2))\nlast = 'open";
    GrowingCode growing;
    text::TextLayoutRequest request;
    // The same growing state is passed for each longer prefix, as happens when a reply arrives bit
    // by bit; the request that remains after the loop is the one for the full code.
    for (size_t n = 0; n <= code.size(); ++n) request = code_request(code.substr(0, n), "py", look_, 300, &growing);
    EXPECT_EQ(request.text, code);
    // Offset just past the last line break, 47 of 59 bytes here: everything before it consists of
    // complete lines, and the rest is the open line "last = 'open".
    size_t complete = code.rfind('\n') + 1;
    text::TextLayoutRequest whole = code_request(code.substr(0, complete), "py", look_, 300);
    // The complete lines must give the same spans as highlighting them in one go, and the open
    // line adds exactly one. It stays plain although it holds an opening quote, since the line may
    // still change.
    ASSERT_EQ(request.spans.size(), whole.spans.size() + 1);
    for (size_t i = 0; i < whole.spans.size(); ++i) EXPECT_TRUE(request.spans[i] == whole.spans[i]) << i;
    EXPECT_EQ(request.spans.back().format.colour, look_.text);  // the open line, plain for now
    // A text that is not a continuation starts over.
    request = code_request("x = 1\ny", "py", look_, 300, &growing);
    EXPECT_EQ(request.text, "x = 1\ny");
    // Only the complete line of the new text is kept, and nothing of the earlier code is left in
    // front of it.
    EXPECT_EQ(growing.done, "x = 1\n");
}

}  // namespace
}  // namespace gui::markdown

namespace gui::markdown {
namespace {

// The rows of a galley as text (ASCII).
std::vector<std::string> row_texts(const text::Galley& g) {
    std::vector<std::string> out;
    for (const auto& placement : g.rows) {
        std::string row;
        // A placement without a row still yields an empty string, so the result has one entry for
        // each row of the galley.
        if (placement.row) {
            // The cast keeps a single byte per glyph, so the result can be compared only with text
            // in plain ASCII.
            for (const auto& glyph : placement.row->glyphs) row += static_cast<char>(glyph.ch);
        }
        out.push_back(row);
    }
    return out;
}

// Builds a table with one body row: the head {"h"} and the body {"a"} give "| h |", "|---|" and "|
// a |" on three lines. The separator follows the number of head cells, and a cell must not contain
// "|", which would split it.
std::string table_of(const std::vector<std::string>& head, const std::vector<std::string>& body) {
    std::string out = "|";
    for (const auto& h : head) out += " " + h + " |";
    out += "\n|";
    for (size_t c = 0; c < head.size(); ++c) out += "---|";
    out += "\n|";
    for (const auto& b : body) out += " " + b + " |";
    return out + "\n";
}

// Columns are never narrower than their longest word (within a limit): a cell wraps between
// words, never inside one; a table whose words do not fit scrolls sideways instead.
TEST_F(Layout, TableColumnsKeepTheirLongestWords) {
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (int c = 1; c <= 20; ++c) {
        names.push_back("column_name_" + std::to_string(c));
        values.push_back("value " + std::to_string(c) + " with several words");
    }
    const struct {
        const char* name;
        std::string markdown;
        float width;
        bool scrolls;
    } cases[] = {
        {"twenty long columns", table_of(names, values), 600, true},
        {"sentences that wrap",
         table_of({"Name", "Description", "Notes"},
                  {"alpha", "a rather long description of the first thing that goes on and on",
                   "short notes that still need some room here"}),
         400, false},
        {"long words, narrow reply", table_of({"internationalization", "characteristically"}, {"a", "b"}), 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentLayout layout = lay(c.markdown, c.width);
        ASSERT_FALSE(layout.blocks.empty());
        // The sideways part of the first block tells how wide the table's content is, which is
        // then weighed against the width of the reply.
        const auto& parts = layout.blocks[0]->sideways;
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(scrolls_sideways(parts[0], c.width), c.scrolls) << parts[0].content;
        size_t wrapped = 0;
        for (const auto* shape : texts(layout)) {
            const std::vector<std::string> rows = row_texts(*shape->galley);
            wrapped += rows.size() > 1 ? 1 : 0;
            std::string text = shape->galley->text();
            for (size_t at = 0; at < text.size();) {
                // For the last word find() gives npos, which the minimum turns into the end of the
                // text; the step past it then ends the loop. Double spaces produce empty words,
                // which are skipped.
                size_t end = std::min(text.find(' ', at), text.size());
                const std::string word = text.substr(at, end - at);
                at = end + 1;
                if (word.empty()) continue;
                bool whole = false;
                // A word counts as uncut if one row holds it in full. Had it been broken, its
                // parts would lie in two rows and neither would contain it.
                for (const auto& row : rows) whole = whole || row.find(word) != std::string::npos;
                EXPECT_TRUE(whole) << word << " cut in \"" << text << "\"";
            }
            // A table that scrolls may run past the reply's width, so the right edge is checked
            // only for one that must fit.
            if (!c.scrolls) {
                EXPECT_LE(shape->position.x + shape->galley->size().x, c.width + 0.5f);
            }
        }
        if (!c.scrolls) {
            EXPECT_GT(wrapped, 0u);  // the case does need wrapping
        }
    }
}

// A word longer than the limit does not make its column wider than the limit in a narrow
// reply: it wraps.
TEST_F(Layout, AVeryLongWordWrapsAtTheColumnLimit) {
    DocumentLayout layout = lay(table_of({"h", std::string(400, 'x')}, {"a", "b"}), 200);
    const auto shapes = texts(layout);
    ASSERT_GE(shapes.size(), 2u);
    // Sixteen ems of body text, 224 points at a size of 14, plus one point of tolerance. The
    // galley's own width is measured here, without the cell's padding.
    const float limit = 16 * look_.body_size + 1;
    EXPECT_LE(shapes[1]->galley->size().x, limit);
    EXPECT_GT(shapes[1]->galley->rows.size(), 1u);
}

// Column widths: natural when they fit; otherwise shrunk toward the least widths in
// proportion to what each column can give, filling the room exactly; when even the least
// widths do not fit, the table scrolls and each column takes what it needs up to a readable
// measure (16 ems and the padding), never less than its least.
TEST(TableColumnWidths, ShrinkTowardTheLongestWord) {
    const Look look;  // 14-point text: the measure is 236 points
    // The natural widths come first and add up to 710; the least widths follow and add up to 400.
    const TableColumns columns{{100, 300, 50, 260}, {40, 60, 50, 250}};
    const struct {
        // At 500 there are 100 points to share above the least widths, and the columns can give 60
        // + 240 + 0 + 10 = 310, so each gets 1/3.1 of its own slack: the first is 40 + 60 / 3.1,
        // about 59.4. At 400, exactly the sum of the least widths, the scrolling widths already
        // apply: 300 is cut to 236, while 260 stops at its least, 250.
        float width;
        std::vector<float> expected;
    } cases[] = {
        {800, {100, 300, 50, 260}},
        {710, {100, 300, 50, 260}},
        {500, {40 + 60 / 3.1f, 60 + 240 / 3.1f, 50, 250 + 10 / 3.1f}},
        {400, {100, 236, 50, 250}},
        {100, {100, 236, 50, 250}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const std::vector<float> widths = table_column_widths(columns, c.width, look);
        ASSERT_EQ(widths.size(), c.expected.size());
        for (size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.expected[i], 0.01f) << i;
    }
}

// A table of 70 columns keeps 64 and ends its head row with the note of the others, on one
// line; the whole is wider than the reply and scrolls sideways, with room for its bar below.
TEST_F(Layout, SeventyColumnsKeepSixtyFourAndTheNote) {
    std::vector<std::string> head;
    std::vector<std::string> body;
    for (int c = 1; c <= 70; ++c) {
        head.push_back("h" + std::to_string(c));
        body.push_back(std::to_string(c));
    }
    // Must be set before the layout is made; the same 10 points are expected again below the table
    // at the end.
    look_.scroll_bar = 10;
    DocumentLayout layout = lay(table_of(head, body) + "\nafter\n", 400);
    // Each table row is laid out as a block of its own, so the table takes the first two places.
    ASSERT_EQ(layout.blocks.size(), 3u);  // two rows and the paragraph
    const BlockLayout& head_row = *layout.blocks[0];
    // 64 cells and the note, which counts the 70 - 64 = 6 columns left out. The body row has no
    // note and so holds 64 texts.
    ASSERT_EQ(head_row.texts.size(), 65u);
    EXPECT_EQ(head_row.texts[63].galley->text(), "h64");
    EXPECT_EQ(head_row.texts[64].galley->text(), "\u2026 6 more columns");
    EXPECT_EQ(head_row.texts[64].galley->rows.size(), 1u);
    EXPECT_EQ(layout.blocks[1]->texts.size(), 64u);
    ASSERT_EQ(head_row.sideways.size(), 1u);
    const Sideways& part = head_row.sideways[0];
    EXPECT_TRUE(scrolls_sideways(part, 400));
    const float note_right = head_row.texts[64].offset.x + head_row.texts[64].galley->size().x;
    // The note has to lie within the scrollable width, or scrolling to the end would not bring all
    // of it into view.
    EXPECT_LE(note_right, part.content);
    // The part reaches to the last shape and the last text of the row, so the note moves along
    // with the cells.
    EXPECT_EQ(part.shapes_end, head_row.shapes.size());
    EXPECT_EQ(part.texts_end, head_row.texts.size());
    // The paragraph after the table stands below the bar's room.
    const float rows_bottom = layout.block_tops[1] + layout.blocks[1]->height;
    EXPECT_NEAR(layout.block_tops[2], rows_bottom + 10 + look_.block_spacing, 0.01f);
}

}  // namespace
}  // namespace gui::markdown
