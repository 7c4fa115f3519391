#include "gui/markdown/cache.hpp"

#include <gtest/gtest.h>

#include "kestrine/src/text/font_definitions.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui::markdown {
namespace {

TEST(Cache, SameTextForManyFramesParsesOnce) {
    Cache cache;
    uint64_t calls = 0;
    for (uint64_t frame = 1; frame <= 10; ++frame) {
        calls = cache.document(7, "# a\n\nb *c*", frame).parse_calls();
    }
    EXPECT_EQ(calls, 1u);
}

TEST(Cache, IdsKeepTheirOwnDocuments) {
    Cache cache;
    const auto& a = cache.document(1, "one", 1);
    const auto& b = cache.document(2, "two", 1);
    EXPECT_EQ(a.text(), "one");
    EXPECT_EQ(b.text(), "two");
    EXPECT_EQ(cache.size(), 2u);
}

TEST(Cache, EntriesUnusedForAPassAreDropped) {
    Cache cache;
    cache.document(1, "kept", 1);
    cache.document(2, "dropped", 1);
    cache.document(1, "kept", 2);  // id 2 not shown in pass 2
    EXPECT_EQ(cache.size(), 2u);
    cache.document(1, "kept", 3);
    EXPECT_EQ(cache.size(), 1u);
    // A text shown again after being dropped is parsed afresh.
    EXPECT_EQ(cache.document(2, "dropped", 3).parse_calls(), 1u);
}

TEST(Cache, GrowingTextUnderOneIdParsesOnlyTheTail) {
    Cache cache;
    std::string text;
    uint64_t frame = 0;
    for (int i = 0; i < 100; ++i) {
        text += "Paragraph number " + std::to_string(i) + ".\n\n";
        cache.document(5, text, ++frame);
    }
    const auto& doc = cache.document(5, text, ++frame);
    EXPECT_EQ(doc.blocks().size(), 100u);
    EXPECT_LT(doc.parsed_bytes(), text.size() * 10);
}

namespace kt = kestrine::text;

// Same blocks, items and rows in the same places with the same text.
void expect_same_layout(const DocumentLayout& streamed, const DocumentLayout& cold, const std::string& what) {
    ASSERT_EQ(streamed.blocks.size(), cold.blocks.size()) << what;
    EXPECT_EQ(streamed.block_tops, cold.block_tops) << what;
    EXPECT_EQ(streamed.height, cold.height) << what;
    auto a = streamed.shapes();
    auto b = cold.shapes();
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].value.index(), b[i].value.index()) << what << ", shape " << i;
        if (auto* ta = std::get_if<kestrine::TextShape>(&a[i].value)) {
            auto* tb = std::get_if<kestrine::TextShape>(&b[i].value);
            EXPECT_EQ(ta->galley->text(), tb->galley->text()) << what << ", shape " << i;
            EXPECT_EQ(ta->position, tb->position) << what << ", shape " << i;
        } else if (auto* ra = std::get_if<kestrine::RectShape>(&a[i].value)) {
            EXPECT_EQ(ra->rect, std::get<kestrine::RectShape>(b[i].value).rect) << what << ", shape " << i;
        } else if (auto* la = std::get_if<kestrine::Shape::LineSegment>(&a[i].value)) {
            EXPECT_EQ(la->points, std::get<kestrine::Shape::LineSegment>(b[i].value).points) << what << ", shape " << i;
        }
    }
}

std::string long_list(int items) {
    std::string text = "Steps:\n\n";
    for (int i = 0; i < items; ++i) {
        text += std::to_string(i + 1) + ". Step " + std::to_string(i) + " does *this* and `that`";
        text += i % 7 == 3 ? "\n   - with a nested point\n" : "\n";
    }
    return text;
}

std::string long_table(int rows) {
    std::string text = "| Name | Count | Note |\n|:--|--:|:-:|\n";
    for (int i = 0; i < rows; ++i) {
        text += "| row " + std::to_string(i) + " | " + std::to_string(i * 37 % 1000) + " | " +
                std::string(static_cast<size_t>(i % 5) * 3 + 1, 'w') + " |\n";
    }
    return text;
}

const struct {
    const char* name;
    std::string text;
} kTexts[] = {
    {"paragraphs", [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "Paragraph " + std::to_string(i) + " with **bold** [a](https://a.org).\n\n";
         return t;
     }()},
    {"list last", "# Title\n\nIntro text.\n\n" + long_list(60)},
    {"table last", "Intro text.\n\n" + long_table(60)},
    {"code last", "Some text.\n\n```python\n" + [] {
         std::string t;
         for (int i = 0; i < 40; ++i) t += "def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) + "\n";
         return t;
     }() + "```\n"},
    {"mixed", "## Setup\n\n" + long_list(12) + "\n" + long_table(12) + "\n> a quote\n\n- a\n- b\n\n" + long_list(9)},
    // Wider than the text: it scrolls sideways, with its bar's room below the last row.
    {"wide table", "Intro text.\n\n" + [] {
         std::string head = "|", rule = "|", rows;
         for (int c = 0; c < 30; ++c) {
             head += " column_" + std::to_string(c) + " |";
             rule += "---|";
         }
         for (int r = 0; r < 12; ++r) {
             rows += "|";
             for (int c = 0; c < 30; ++c) rows += " " + std::to_string(r * c) + " |";
             rows += "\n";
         }
         return head + "\n" + rule + "\n" + rows;
     }() + "\nAfter the table.\n"},
};

TEST(CacheLayout, StreamingMatchesAColdLayoutAndLaysOutOnlyWhatChanged) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Look look;
    look.scroll_bar = 10;
    for (const auto& c : kTexts) {
        Cache cache;
        uint64_t frame = 0;
        auto frame_at = [&](size_t n) -> const DocumentLayout& {
            fonts.begin_pass(kt::FontOptions{}, 1.0f);
            return cache.layout(fonts, 9, std::string_view(c.text.data(), n), look, 300, 1.0f, ++frame);
        };
        for (size_t n = 0; n < c.text.size(); n += 13) {
            const DocumentLayout& streamed = frame_at(n);
            if (n % 7 == 0) {
                DocumentLayout cold = layout_document(fonts, parse(c.text.substr(0, n)), look, 300, 1.0f);
                expect_same_layout(streamed, cold, std::string(c.name) + " at " + std::to_string(n));
            }
        }
        const DocumentLayout& streamed = frame_at(c.text.size());
        expect_same_layout(streamed, layout_document(fonts, parse(c.text), look, 300, 1.0f), c.name);
        // Each frame lays out what grew, and now and then a block, item or row that just closed
        // (or, in a table, the rows of a column that got wider).
        EXPECT_LT(cache.blocks_laid_out(), frame * 3 + streamed.blocks.size() * 2) << c.name;

        // A finished text lays nothing out again, whatever its last block.
        const uint64_t before = cache.blocks_laid_out();
        for (int i = 0; i < 3; ++i) frame_at(c.text.size());
        EXPECT_EQ(cache.blocks_laid_out(), before) << c.name;
    }
}

TEST(CacheLayout, AGrowingListOrTableLaysOutOnlyItsChangedItems) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    const struct {
        const char* name;
        std::string text;
        std::string more_of_last;  // appended to the last item or row
        std::string next;          // one more item or row
    } cases[] = {
        {"list", long_list(30), " and more", "31. Step 30\n"},
        {"table", long_table(30), "| x | 1 | w |\n", "| y | 2 | w |\n"},
    };
    for (const auto& c : cases) {
        Cache cache;
        std::string text = c.text;
        if (text.back() == '\n' && c.more_of_last.front() == ' ') text.pop_back();
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 1);
        uint64_t before = cache.blocks_laid_out();
        text += c.more_of_last;
        if (text.back() != '\n') text += '\n';
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 2);
        EXPECT_EQ(cache.blocks_laid_out(), before + 1) << c.name;

        before = cache.blocks_laid_out();
        text += c.next;
        fonts.begin_pass(kt::FontOptions{}, 1.0f);
        const DocumentLayout& grown = cache.layout(fonts, 1, text, Look{}, 400, 1.0f, 3);
        EXPECT_EQ(cache.blocks_laid_out(), before + 1) << c.name;
        expect_same_layout(grown, layout_document(fonts, parse(text), Look{}, 400, 1.0f), c.name);
    }
}

TEST(CacheLayout, AtlasRebuildLaysFinishedBlocksOutAgain) {
    kt::FontSystem fonts{kt::FontOptions{}, kt::FontDefinitions::builtin()};
    Cache cache;
    std::string text = "one\n\ntwo\n\nthree\n\nfour";
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    const DocumentLayout& first = cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 1);
    const size_t blocks = first.blocks.size();
    const float height = first.height;
    fonts.begin_pass(kt::FontOptions{}, 1.0f);
    uint64_t before = cache.blocks_laid_out();
    cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 2);
    EXPECT_EQ(cache.blocks_laid_out(), before);  // the same text: nothing, the open tail neither
    kt::FontOptions other;
    other.hinting = !other.hinting;
    fonts.begin_pass(other, 1.0f);  // new options: a new atlas, old galleys are stale
    const DocumentLayout& again = cache.layout(fonts, 1, text, Look{}, 300, 1.0f, 3);
    EXPECT_EQ(cache.blocks_laid_out(), before + 4);
    // Laid out again in place of the stale blocks, not after them.
    EXPECT_EQ(again.blocks.size(), blocks);
    EXPECT_EQ(again.height, height);
    const DocumentLayout& narrow = cache.layout(fonts, 1, text, Look{}, 200, 1.0f, 4);
    EXPECT_EQ(narrow.blocks.size(), blocks);
}

}  // namespace
}  // namespace gui::markdown
