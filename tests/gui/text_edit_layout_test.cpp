// The text edit's incremental layout: rows that show the text they claim, reuse of
// the rows away from a change, and the same rows as laying the new text out afresh.
#include "gui/text_edit_layout.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "gui/text_edit_model.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/index.hpp"
#include "kestrine/src/text/text_layout.hpp"
#include "kestrine/src/tessellator.hpp"

namespace gui {
namespace {

using kestrine::text::FontDefinitions;
using kestrine::text::FontOptions;
using kestrine::text::FontSystem;

// Brings the row holding byte `at` into a 240-point view over a few updates, as scrolling
// there does, with the caret at `caret`; returns that row's top.
template <class Layout, class Params, class Block>
float scroll_to_byte(Layout& layout, FontSystem& fonts, const Params& params, const std::string& text, Block& block,
                     size_t at, size_t caret) {
    float y = 0;
    for (int step = 0; step < 3; ++step) {
        const auto row = std::upper_bound(block->rows.begin(), block->rows.end(), at,
                                          [](size_t b, const auto& r) { return b < r.byte_start; });
        y = std::prev(row)->rect.min.y;
        block = layout.update(fonts, params, text, {y - 120, y + 120, caret});
    }
    return y;
}

std::string row_chars(const kestrine::text::GalleyRow& row) {
    std::string s;
    for (const auto& g : row.glyphs) append_utf8(s, g.ch);
    return s;
}

// Every row shows exactly the bytes it claims, the rows cover the text in order, and
// paragraph ends carry the line feed.
void expect_rows_show_text(const TextBlock& block, const std::string& text) {
    ASSERT_TRUE(block.galley);
    ASSERT_EQ(block.rows.size(), block.galley->rows.size());
    size_t at = 0;
    for (size_t k = 0; k < block.rows.size(); ++k) {
        const TextRow& r = block.rows[k];
        ASSERT_EQ(r.byte_start, at) << "row " << k;
        EXPECT_EQ(row_chars(*block.galley->rows[k].row), text.substr(r.byte_start, r.byte_end - r.byte_start)) << "row " << k;
        EXPECT_EQ(r.ends_with_newline, block.galley->rows[k].newline_after);
        at = r.byte_end;
        if (r.ends_with_newline) {
            ASSERT_LT(at, text.size());
            EXPECT_EQ(text[at], '\n');
            ++at;
        }
    }
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(block.galley->char_count(), text_offsets::char_count(text));
}

// Greedy rows: no row inside a paragraph could also have held the next row's first word.
void expect_full_rows(const TextBlock& block, float wrap_width) {
    const auto& rows = block.galley->rows;
    for (size_t k = 0; k + 1 < rows.size(); ++k) {
        EXPECT_LE(rows[k].row->size.x, wrap_width + 1.0f) << "row " << k;
        if (rows[k].newline_after) continue;
        const auto& next = rows[k + 1].row->glyphs;
        float word = rows[k + 1].row->size.x;
        for (const auto& g : next) {
            if (g.ch == U' ' || g.ch == U'\t') {
                word = g.pos.x + g.advance;
                break;
            }
        }
        EXPECT_GT(rows[k].row->size.x + word, wrap_width - 1.5f) << "row " << k << " is short";
    }
}

class EditLayoutTest : public ::testing::Test {
protected:
    FontSystem fonts{FontOptions{}, FontDefinitions::builtin()};
    EditLayoutParams params{FontSelection{14, FontFamily::proportional()}, 300, 1};
};

TEST_F(EditLayoutTest, OneLongParagraphIsLaidOutInPiecesOfWholeRows) {
    std::string text;
    while (text.size() < 20000) text += "The quick brown fox jumps over the lazy dog, again and again. ";
    EditLayout layout;
    auto block = layout.update(fonts, params, text);
    expect_rows_show_text(*block, text);
    EXPECT_GT(block->rows.size(), 50u);
    for (const TextRow& r : block->rows) EXPECT_LE(r.rect.width(), 300.5f);
}

void expect_rows_cover_text(const TextBlock& block, const std::string& text, bool compare_chars = true);

// The view of an edit as the window gives it: the screen's rows around byte `at`.
EditView view_around(const TextBlock& block, size_t at) {
    const auto row = std::upper_bound(block.rows.begin(), block.rows.end(), at,
                                      [](size_t b, const TextRow& r) { return b < r.byte_start; });
    const float y = std::prev(row)->rect.min.y;
    return {y - 120, y + 120, at};
}

// Bytes of the rows that reach into the view.
size_t bytes_in_view(const TextBlock& block, const EditView& view) {
    size_t bytes = 0;
    for (const TextRow& r : block.rows)
        if (r.rect.max.y > view.top && r.rect.min.y < view.bottom) bytes += r.byte_end - r.byte_start;
    return bytes;
}

TEST_F(EditLayoutTest, ATypedCharacterLaysOutOnlyTheRowsAroundIt) {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i) text += "Sentence number " + std::to_string(i) + " says little. ";
    EditLayout layout;
    auto before = layout.update(fonts, params, text);
    const size_t at = text.size() / 2;
    const EditView view = view_around(*before, at);
    before = layout.update(fonts, params, text, view);
    text.insert(at, "x");
    auto after = layout.update(fonts, params, text, view);
    expect_rows_show_text(*after, text);
    expect_full_rows(*after, params.wrap_width);
    // The rows up to where they meet the old ones, and those on the screen after them,
    // which go on from another pen now.
    EXPECT_LT(layout.last_laid_out_bytes(), 4 * EditLayout::kFirstPieceBytes + bytes_in_view(*after, view));
    EXPECT_FALSE(layout.has_pending_rows());
    EXPECT_EQ(after->galley->rows.front().row, before->galley->rows.front().row);
    EXPECT_EQ(after->galley->rows.back().row, before->galley->rows.back().row);
    EXPECT_EQ(layout.update(fonts, params, text, view), after) << "unchanged text reuses the block";
    EXPECT_EQ(layout.last_laid_out_bytes(), 0u);
}

TEST_F(EditLayoutTest, AWordPushedThroughAPeriodicParagraphIsLaidOutABudgetAtATime) {
    // Repeated text never lets the rows after a change meet the old ones again.
    std::string text;
    while (text.size() < 30000) text += "The quick brown fox jumps over the lazy dog, again and again. ";
    EditLayout layout;
    auto block = layout.update(fonts, params, text);
    // The screen shows the rows around the first change.
    const EditView view = view_around(*block, 1000);
    block = layout.update(fonts, params, text, view);
    text.insert(1000, "xxxxxx ");
    block = layout.update(fonts, params, text, view);
    expect_rows_cover_text(*block, text);
    EXPECT_LT(layout.last_laid_out_bytes(),
              1000 + EditLayout::kBudgetBytes + EditLayout::kFirstPieceBytes + bytes_in_view(*block, view));
    EXPECT_TRUE(layout.has_pending_rows());
    // A second change further down, before the first is done with, leaves both pending.
    text.insert(20000, "yyyyyy ");
    block = layout.update(fonts, params, text, view);
    expect_rows_cover_text(*block, text);
    size_t updates = 0;
    while (layout.has_pending_rows() && updates < 100) {
        block = layout.update(fonts, params, text, view);
        EXPECT_LE(layout.last_laid_out_bytes(), EditLayout::kBudgetBytes + 2 * EditLayout::kFirstPieceBytes);
        ++updates;
    }
    EXPECT_FALSE(layout.has_pending_rows());
    EXPECT_GT(updates, 5u);
    expect_rows_cover_text(*block, text);
    // The rows where laying the text out afresh puts them.
    std::vector<size_t> starts;
    for (const TextRow& r : block->rows) starts.push_back(r.byte_start);
    EditLayout fresh;
    const auto whole = fresh.update(fonts, params, text);
    std::vector<size_t> whole_starts;
    for (const TextRow& r : whole->rows) whole_starts.push_back(r.byte_start);
    EXPECT_EQ(starts, whole_starts);
    expect_rows_show_text(*whole, text);
    expect_full_rows(*whole, params.wrap_width);
}

TEST_F(EditLayoutTest, RandomEditsKeepRowsThatShowTheTextAndFillTheWidth) {
    const std::vector<std::string> words = {"a", "to", "the", "edit", "layout", "paragraph", "wraps", "x",
                                            "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "re-use", "\t"};
    // Short paragraphs, and paragraphs longer than the pieces they are laid out in.
    for (const unsigned newline_odds : {23u, 1500u}) {
        std::mt19937 random(7);
        auto random_text = [&](size_t words_count) {
            std::string t;
            for (size_t i = 0; i < words_count; ++i) {
                t += words[random() % words.size()];
                t += random() % newline_odds == 0 ? "\n" : " ";
            }
            return t;
        };
        std::string text = random_text(1500);
        EditLayout layout;
        layout.update(fonts, params, text);
        for (int step = 0; step < 150; ++step) {
            // Edits at character boundaries: insertions, deletions and replacements.
            const size_t chars = text_offsets::char_count(text);
            const size_t a = text_offsets::byte_of_char(text, random() % (chars + 1));
            const size_t b =
                text_offsets::byte_of_char(text, std::min(chars, text_offsets::char_of_byte(text, a) + random() % 12));
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) text.insert(a, random_text(1 + random() % 3));
            else if (kind == 1) text.erase(a, b - a);
            else if (kind == 2) text.replace(a, b - a, random_text(1));
            else text.insert(a, random() % 2 ? "\n" : "y");
            auto block = layout.update(fonts, params, text);
            while (layout.has_pending_rows()) block = layout.update(fonts, params, text);
            expect_rows_show_text(*block, text);
            expect_full_rows(*block, params.wrap_width);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "after step " << step << " with paragraphs of about " << newline_odds << " words";
                return;
            }
        }
    }
}

TEST_F(EditLayoutTest, EmptyTextAndTrailingLineFeedsHaveRowsForTheCaret) {
    EditLayout layout;
    auto empty = layout.update(fonts, params, "");
    ASSERT_EQ(empty->galley->rows.size(), 1u);
    EXPECT_GT(empty->size.y, 0);
    auto two = layout.update(fonts, params, "ab\n");
    ASSERT_EQ(two->galley->rows.size(), 2u);
    EXPECT_TRUE(two->galley->rows[0].newline_after);
    EXPECT_EQ(two->galley->cursor_rect(two->galley->end_cursor()).min.y, two->galley->rows[1].origin.y);
    expect_rows_show_text(*two, "ab\n");
}

TEST_F(EditLayoutTest, NewFontsOrAnotherWidthLayTheTextOutAfresh) {
    const std::string text = "some words that wrap in a narrow column of text";
    EditLayout layout;
    auto first = layout.update(fonts, params, text);
    EditLayoutParams narrow = params;
    narrow.wrap_width = 80;
    auto second = layout.update(fonts, narrow, text);
    EXPECT_GT(second->rows.size(), first->rows.size());
    EXPECT_GT(layout.last_laid_out_bytes(), 0u);
    fonts.scale_view(1).instance = kestrine::text::GalleyCache::next_instance();  // as after an atlas rebuild
    auto third = layout.update(fonts, narrow, text);
    EXPECT_EQ(layout.last_laid_out_bytes(), text.size());
    EXPECT_NE(third->galley->rows[0].row, second->galley->rows[0].row);
}

// An edit's galley finds rows by search; its answers are those of walking the rows.
TEST_F(EditLayoutTest, RowSearchAnswersAsWalkingTheRows) {
    const std::string text = "first paragraph with words enough to wrap over a few rows of the column\n\n\n" +
                             std::string(900, 'w') + "\nshort\n\xE6\x97\xA5\xE6\x9C\xAC words \xC3\xA9t\xC3\xA9 and more words to wrap\n";
    EditLayout layout;
    auto block = layout.update(fonts, params, text);
    const kestrine::text::Galley& indexed = *block->galley;
    ASSERT_TRUE(indexed.has_row_index());
    kestrine::text::Galley walked = indexed;
    walked.row_char_starts.clear();
    ASSERT_FALSE(walked.has_row_index());
    ASSERT_GT(indexed.rows.size(), 8u);

    const size_t chars = walked.char_count();
    EXPECT_EQ(indexed.char_count(), chars);
    for (size_t i = 0; i <= chars + 2; ++i) {
        for (const bool next_row : {false, true}) {
            const kestrine::text::CCursor c{i, next_row};
            ASSERT_EQ(indexed.layout_position(c), walked.layout_position(c)) << i << " " << next_row;
            ASSERT_EQ(indexed.cursor_row_start(c), walked.cursor_row_start(c)) << i;
            ASSERT_EQ(indexed.cursor_row_end(c), walked.cursor_row_end(c)) << i;
            ASSERT_EQ(indexed.cursor_one_row_down(c), walked.cursor_one_row_down(c)) << i;
        }
    }
    for (float y = -10; y < indexed.size().y + 10; y += 3.5f) {
        for (const float x : {-5.0f, 0.0f, 37.0f, 150.0f, 400.0f}) {
            ASSERT_EQ(indexed.cursor_at_point(x, y), walked.cursor_at_point(x, y)) << x << ", " << y;
        }
    }
    for (const auto& [from, to] : std::vector<std::pair<size_t, size_t>>{{0, 5}, {70, 75}, {72, 900}, {5, 3}, {0, chars}, {chars, chars}}) {
        const auto a = indexed.range_rects(from, to, 4), b = walked.range_rects(from, to, 4);
        ASSERT_EQ(a.size(), b.size()) << from << ".." << to;
        for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << from << ".." << to << " rect " << k;
    }
}

// Painting a long edit visits only the rows in the clip rectangle, with the same
// triangles as visiting every row.
TEST_F(EditLayoutTest, PaintingFindsTheRowsInViewAsVisitingEveryRow) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i) + (i % 3 ? " of a paragraph that wraps in the column " : "\n");
    EditLayout layout;
    auto block = layout.update(fonts, params, text);
    ASSERT_TRUE(block->galley->has_row_index());
    auto walked = std::make_shared<kestrine::text::Galley>(*block->galley);
    walked->row_char_starts.clear();
    for (const float top : {-50.0f, 0.0f, 333.3f, block->size.y - 40, block->size.y + 100}) {
        auto paint = [&](std::shared_ptr<const kestrine::text::Galley> galley) {
            kestrine::Tessellator tessellator(1, {}, {1024, 1024}, {});
            std::vector<kestrine::ClipPrimitive> out;
            kestrine::TextShape shape{{10, 20}, std::move(galley), {}, Color::WHITE};
            tessellator.tessellate_clipped_shape({kestrine::Rectangle{{0, top}, {320, top + 120}}, kestrine::Shape(shape), {}}, out);
            return out.empty() ? kestrine::Mesh{} : std::get<kestrine::Mesh>(out.front().primitive);
        };
        const kestrine::Mesh found = paint(block->galley), visited = paint(walked);
        EXPECT_EQ(found.vertices, visited.vertices) << top;
        EXPECT_EQ(found.indices, visited.indices) << top;
        if (top == 0.0f) {
            EXPECT_FALSE(found.vertices.empty());
        }
    }
}


// Lines of a log, as a user pastes one: timestamps, levels, numbers and paths.
std::string log_lines(size_t bytes) {
    static const char* const levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
    std::string out;
    for (unsigned i = 0; out.size() < bytes; ++i) {
        out += "2026-12-15T10:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50) + "Z " +
               levels[i % 4] + " [worker-" + std::to_string(i % 8) + "] request " + std::to_string(i) + " handled in " +
               std::to_string(i % 97) + " ms: GET /api/v1/chats/" + std::to_string(i * 2654435761u) +
               " status=200 bytes=" + std::to_string(i * 37 % 100000) + "\n";
    }
    return out;
}

// The rows cover the text in order, each with its bytes, and count its characters.
// Glyph records of a cluster (an emoji sequence) repeat its first character and those
// of broken bytes are U+FFFD, so `compare_chars` is off for such text.
void expect_rows_cover_text(const TextBlock& block, const std::string& text, bool compare_chars) {
    ASSERT_EQ(block.rows.size(), block.galley->rows.size());
    size_t at = 0;
    for (size_t k = 0; k < block.rows.size(); ++k) {
        const TextRow& r = block.rows[k];
        ASSERT_EQ(r.byte_start, at) << "row " << k;
        const auto& glyphs = block.galley->rows[k].row->glyphs;
        if (!glyphs.empty() && compare_chars) {
            EXPECT_EQ(row_chars(*block.galley->rows[k].row), text.substr(r.byte_start, r.byte_end - r.byte_start));
        }
        EXPECT_EQ(block.galley->row_glyph_count(k), text_offsets::char_count(text.substr(r.byte_start, r.byte_end - r.byte_start)));
        at = r.byte_end + (r.ends_with_newline ? 1 : 0);
    }
    EXPECT_EQ(at, text.size());
    EXPECT_EQ(block.galley->char_count(), text_offsets::char_count(text));
}

// Every row kept with glyphs is the row laying the whole text out gives, in its place.
void expect_kept_rows_as_whole(const Galley& lazy, const Galley& whole) {
    ASSERT_EQ(lazy.rows.size(), whole.rows.size());
    for (size_t k = 0; k < lazy.rows.size(); ++k) {
        const auto& a = lazy.rows[k];
        const auto& b = whole.rows[k];
        EXPECT_EQ(a.origin.y, b.origin.y) << "row " << k;
        if (a.row->glyphs.empty() && a.row->mesh.is_empty()) continue;
        EXPECT_EQ(a.origin.x, b.origin.x) << "row " << k;
        EXPECT_EQ(row_chars(*a.row), row_chars(*b.row)) << "row " << k;
        EXPECT_EQ(a.row->mesh.vertices, b.row->mesh.vertices) << "row " << k;
        EXPECT_EQ(a.row->size.x, b.row->size.x) << "row " << k;
    }
}

// A long text keeps glyphs for the rows in view and around the caret only; those rows,
// the caret's arithmetic over all rows and hit testing in view are what laying the
// whole text out gives.
TEST_F(EditLayoutTest, ALongTextKeepsGlyphsOnlyForTheRowsShownAndThoseMatchLayingItAllOut) {
    const std::string text = log_lines(400 * 1024);
    EditLayout whole_layout;
    const auto whole = whole_layout.update(fonts, params, text);
    const Galley& w = *whole->galley;
    const float height = whole->size.y;
    struct Case {
        const char* what;
        EditView view;
    };
    const Case cases[] = {
        {"the top", {0, 240}},
        {"the middle", {height * 0.4f, height * 0.4f + 240}},
        {"the bottom", {height - 240, height}},
        {"a caret far from the view", {0, 240, text.size() * 3 / 4}},
        {"the top again", {0, 240}},
    };
    EditLayout layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto block = layout.update(fonts, params, text, c.view);
        const Galley& g = *block->galley;
        expect_rows_cover_text(*block, text);
        expect_kept_rows_as_whole(g, w);
        EXPECT_EQ(block->size, whole->size);
        // What is kept does not grow with the text.
        EXPECT_LT(layout.kept_chars(), EditLayout::kKeptChars + 8 * 1024) << layout.kept_rows() << " rows";
        EXPECT_LT(layout.kept_chars(), text.size() / 10);
        for (size_t k = 0; k < g.rows.size(); ++k) {
            const Rect r = block->rows[k].rect;
            if (r.max.y > c.view.top && r.min.y < c.view.bottom && block->rows[k].byte_end > block->rows[k].byte_start) {
                EXPECT_FALSE(g.rows[k].row->glyphs.empty()) << "row " << k << " in view";
            }
        }
        if (c.view.focus != std::numeric_limits<size_t>::max()) {
            auto it = std::upper_bound(block->rows.begin(), block->rows.end(), c.view.focus,
                                       [](size_t at, const TextRow& row) { return at < row.byte_start; });
            EXPECT_FALSE(g.rows[static_cast<size_t>(it - block->rows.begin()) - 1].row->glyphs.empty()) << "the caret's row";
        }
        for (size_t i = 0; i <= g.char_count(); i += 1009) {
            const kestrine::text::CCursor cursor{i, true};
            ASSERT_EQ(g.layout_position(cursor), w.layout_position(cursor)) << i;
            ASSERT_EQ(g.cursor_row_start(cursor), w.cursor_row_start(cursor)) << i;
            ASSERT_EQ(g.cursor_row_end(cursor), w.cursor_row_end(cursor)) << i;
        }
        for (float y = c.view.top; y < c.view.bottom; y += 7.5f) {
            for (const float x : {0.0f, 55.0f, 160.0f, 290.0f}) ASSERT_EQ(g.cursor_at_point(x, y), w.cursor_at_point(x, y)) << x << ", " << y;
        }
        // A selection from the view far into rows kept without glyphs highlights the
        // rows in view as laying it all out does.
        const size_t from = g.cursor_at_point(100, c.view.top + 50).index;
        const auto lazy_rects = g.range_rects(from, g.char_count() - 10, 4);
        const auto whole_rects = w.range_rects(from, g.char_count() - 10, 4);
        ASSERT_EQ(lazy_rects.size(), whole_rects.size());
        for (size_t k = 0; k < lazy_rects.size(); ++k) {
            if (lazy_rects[k].max.y > c.view.top && lazy_rects[k].min.y < c.view.bottom) {
                EXPECT_EQ(lazy_rects[k], whole_rects[k]) << k;
            }
        }
    }
}

// A large paste is estimated and only what is shown is laid out; typing after it lays
// out the rows around the caret.
TEST_F(EditLayoutTest, ALargePasteLaysOutOnlyWhatIsShown) {
    std::string text = "a short note\nwith two lines";
    EditLayout layout;
    layout.update(fonts, params, text, {0, 240, 0});
    const std::string paste = log_lines(300 * 1024);
    text.insert(13, paste);
    size_t caret = 13 + paste.size();
    auto block = layout.update(fonts, params, text, {0, 240, caret});
    EXPECT_LT(layout.last_laid_out_bytes(), 24u * 1024) << "the view and the caret's rows";
    expect_rows_cover_text(*block, text);
    EditLayout whole;
    expect_kept_rows_as_whole(*block->galley, *whole.update(fonts, params, text)->galley);

    // Typing at the caret, with the view gone to it.
    const float caret_y = block->galley->cursor_rect(block->galley->end_cursor()).min.y;
    for (const std::string typed : {"x", " ", "y", "\n"}) {
        text.insert(caret, typed);
        caret += typed.size();
        block = layout.update(fonts, params, text, {caret_y - 200, caret_y + 40, caret});
        EXPECT_LT(layout.last_laid_out_bytes(), 4 * EditLayout::kFirstPieceBytes);
        expect_rows_cover_text(*block, text);
        expect_kept_rows_as_whole(*block->galley, *whole.update(fonts, params, text)->galley);
    }
    // The paste taken out again.
    text.erase(13, paste.size());
    block = layout.update(fonts, params, text, {0, 240, 13});
    expect_rows_show_text(*block, text);
}


// One paragraph far longer than a piece (a minified file) is shown from estimated row
// starts; a new width or scale lays a long text out again only where it is shown.
TEST_F(EditLayoutTest, ALongTextShownFromEstimatedRowStartsAndAfterAWidthChange) {
    std::string paragraph;
    for (int i = 0; paragraph.size() < 300 * 1024; ++i) paragraph += "{\"key" + std::to_string(i) + "\":[1,2,3],\"name\":\"item\"}, ";
    for (const std::string& text : {paragraph, log_lines(300 * 1024)}) {
        EditLayout layout;
        auto block = layout.update(fonts, params, text, {0, 240});
        const float middle = block->size.y / 2;
        const bool one_paragraph = text.find('\n') == std::string::npos;
        for (const float width : {300.0f, 260.0f}) {
            EditLayoutParams p = params;
            p.wrap_width = width;
            const size_t laid_before = layout.total_laid_out_bytes();
            block = layout.update(fonts, p, text, {middle, middle + 240});
            size_t updates = 0;
            while (layout.has_pending_rows() && updates++ < 50) block = layout.update(fonts, p, text, {middle, middle + 240});
            EXPECT_FALSE(layout.has_pending_rows());
            // What was shown, and in one paragraph the rows before it, on the way from its start.
            const size_t shown_end = block->rows[block->galley->first_row_reaching(middle + 240)].byte_end;
            EXPECT_LT(layout.total_laid_out_bytes() - laid_before, (one_paragraph ? shown_end : 0) + text.size() / 4)
                << "only what was shown";
            expect_rows_cover_text(*block, text);
            size_t shown = 0;
            for (size_t k = 0; k < block->rows.size(); ++k) {
                const auto& row = *block->galley->rows[k].row;
                if (row.glyphs.empty()) continue;
                ++shown;
                EXPECT_LE(row.size.x, width + 1.0f) << "row " << k;
            }
            EXPECT_GT(shown, 10u);
            const Rect mid = block->rows[block->galley->first_row_reaching(middle + 100)].rect;
            EXPECT_FALSE(block->galley->rows[block->galley->first_row_reaching(middle + 100)].row->glyphs.empty()) << mid.min.y;
        }
    }
}

// One paragraph of `bytes` or a little more, of words picked at random from `words`,
// joined by `joint`.
std::string paragraph_of(const std::vector<std::string>& words, const std::string& joint, size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < bytes) {
        out += words[random() % words.size()];
        out += joint;
    }
    return out;
}

// Paragraphs whose rows an estimate from single advances gets wrong: kerned capitals,
// East Asian text without spaces, combining marks, emoji and broken byte sequences.
struct ParagraphKind {
    const char* what;
    std::string text;
    // Glyph records that are not the text's characters (a cluster's repeat its first,
    // a broken byte's are U+FFFD): rows are compared by their counts.
    bool clusters = false;
};

std::vector<ParagraphKind> hard_paragraphs(size_t bytes) {
    return {
        {"English with kerning",
         paragraph_of({"AVATAR", "Wave", "To", "yay,", "LTA", "WAVY", "Tokyo.", "Typography", "AWAY", "Vow", "P.A.",
                       "Te", "fjord", "kerning", "Yoke", "LY", "T.V.", "re-use", "AT&T", "\"quoted\"", "Ty"},
                      " ", bytes, 11)},
        {"CJK",
         paragraph_of({"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x96\x87\xE5\xAD\x97", "\xE3\x80\x82",
                       "\xE3\x81\x8B\xE3\x81\xAA", "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A", "\xE3\x80\x81",
                       "\xE4\xB8\xAD\xE6\x96\x87", "\xE3\x83\xBC", "A", "\xEF\xBC\x8C"},
                      "", bytes, 12)},
        {"combining marks",
         paragraph_of({"cafe\xCC\x81", "nai\xCC\x88ve", "re\xCC\x81sume\xCC\x81", "A\xCC\x8A", "Z\xCC\x87\xCC\xA3",
                       "o\xCC\x83o", "plain", "words"},
                      " ", bytes, 13)},
        {"emoji",
         paragraph_of({"\xF0\x9F\x98\x80", "\xF0\x9F\x8E\x89 party", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", "text", "Wave"},
                      " ", bytes, 14),
         true},
        {"no spaces", paragraph_of({"abcdefghij", "KLMNOPQ", "0123456789", "WAVY", "r\xC3\xA9sum\xC3\xA9"}, "", bytes, 16)},
        {"right-to-left words",
         paragraph_of({"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "world", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", "text", "and"},
                      " ", bytes, 17)},
        {"broken bytes",
         paragraph_of({"ok\xFF", "\xC3", "tail\xE2\x82", "\xED\xA0\x80", "\xC0\x80over", "\xF4\x90\x80\x80", "\xF8x",
                       "\x80\x80", "fine", "W\xC3\xA9"},
                      " ", bytes, 15),
         true},
    };
}

// The rows `block` shows between top and bottom, of the paragraph that starts at byte
// `base` of its text, are rows of laying the paragraph out whole: the same bytes, glyphs,
// width and triangles. The caret and a selection over them act as over the whole layout.
void expect_view_as_whole(const TextBlock& block, size_t base, const Galley& whole, const std::string& paragraph,
                          float top, float bottom) {
    const Galley& g = *block.galley;
    // Where each whole row starts, in bytes and characters of the paragraph.
    std::unordered_map<size_t, size_t> whole_row_at;
    std::vector<size_t> whole_char_starts;
    size_t byte = 0, chars = 0;
    for (size_t k = 0; k < whole.rows.size(); ++k) {
        whole_row_at[byte] = k;
        whole_char_starts.push_back(chars);
        const size_t n = whole.rows[k].row->glyphs.size();
        byte += kestrine::text::index::byte_offset(std::string_view(paragraph).substr(byte), n);
        chars += n;
    }
    const size_t base_char = text_offsets::char_count(std::string_view(block.shown).substr(0, base));
    // The paragraph's top: every row below it stands where the whole layout has it, however
    // far down the text it is.
    const auto first = std::lower_bound(block.rows.begin(), block.rows.end(), base,
                                        [](const TextRow& r, size_t b) { return r.byte_start < b; });
    ASSERT_NE(first, block.rows.end());
    const float dy = -g.rows[static_cast<size_t>(first - block.rows.begin())].origin.y;
    size_t seen = 0;
    for (size_t k = 0; k < block.rows.size(); ++k) {
        const TextRow& r = block.rows[k];
        if (r.rect.max.y <= top || r.rect.min.y >= bottom || r.byte_start < base) continue;
        ++seen;
        const auto it = whole_row_at.find(r.byte_start - base);
        ASSERT_NE(it, whole_row_at.end()) << "row " << k << " starts at byte " << r.byte_start - base
                                          << " of the paragraph, where no row of the whole layout starts";
        const auto& mine = *g.rows[k].row;
        const auto& theirs = *whole.rows[it->second].row;
        ASSERT_FALSE(mine.glyphs.empty()) << "row " << k << " in view has no glyphs";
        EXPECT_EQ(row_chars(mine), row_chars(theirs)) << "row " << k;
        EXPECT_EQ(mine.size.x, theirs.size.x) << "row " << k;
        EXPECT_TRUE(mine.mesh.vertices == theirs.mesh.vertices) << "row " << k << ": its triangles differ";
        EXPECT_EQ(g.rows[k].origin.y + dy, whole.rows[it->second].origin.y) << "row " << k;
        // The caret in this row, and a click on it, as in the whole layout.
        const size_t from_char = whole_char_starts[it->second];
        for (size_t i = 0; i <= theirs.glyphs.size(); i += 7) {
            const kestrine::text::CCursor mine_cursor{base_char + from_char + i, true};
            const kestrine::text::CCursor whole_cursor{from_char + i, true};
            EXPECT_EQ(g.cursor_rect(mine_cursor).translate({0, dy}), whole.cursor_rect(whole_cursor)) << "row " << k << " char " << i;
        }
        for (const float x : {3.0f, 77.0f, 151.0f, 290.0f}) {
            const float y = g.rows[k].origin.y + mine.size.y / 2;
            EXPECT_EQ(g.cursor_at_point(x, y).index - base_char, whole.cursor_at_point(x, y + dy).index) << "row " << k;
        }
        const size_t into = std::min<size_t>(2, theirs.glyphs.size() - 1);  // a paragraph's last row may hold one
        const auto mine_rects = g.range_rects(base_char + from_char + into, base_char + from_char + theirs.glyphs.size() + 30, 4);
        const auto whole_rects = whole.range_rects(from_char + into, from_char + theirs.glyphs.size() + 30, 4);
        ASSERT_FALSE(mine_rects.empty());
        ASSERT_FALSE(whole_rects.empty());
        EXPECT_EQ(mine_rects.front().translate({0, dy}), whole_rects.front()) << "the selection in row " << k;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(seen, 3u) << "rows of the paragraph in view";
}

// A long paragraph shows the rows that laying it out whole gives wherever it is looked
// at: alone, and at the end of a paste of megabytes (as the caret leaves it), where rows
// out of view are only estimated.
// The rows between its start and the view are found, not laid out: what is laid out is
// about the view's rows.
TEST_F(EditLayoutTest, TheRowsInViewOfALongParagraphAreThoseOfLayingItOutWhole) {
    const std::string log = log_lines(5 << 20);
    for (const float scale : {1.0f, 2.0f, 1.25f})
    for (const ParagraphKind& kind : hard_paragraphs(30 * 1024)) {
        EditLayoutParams params = this->params;
        params.pixels_per_point = scale;
        auto request = std::make_shared<kestrine::text::TextLayoutRequest>(
            TextJob::simple(kind.text, params.font, Color::PLACEHOLDER, params.wrap_width).to_request());
        const Galley whole = kestrine::text::text_layout::layout(fonts, request, params.pixels_per_point);
        for (const bool after_log : {false, true}) {
            SCOPED_TRACE(std::string(kind.what) + (after_log ? ", after 5 MiB of log lines" : ", alone") + ", scale " +
                         std::to_string(scale));
            const std::string text = after_log ? log + kind.text : kind.text;
            const size_t base = after_log ? log.size() : 0;
            // Pasted into an empty edit with the caret at its end; the view is brought to
            // the row that holds a byte over a few frames, as the edit scrolls to it.
            EditLayout layout;
            layout.update(fonts, params, "", {0, 240, 0});
            auto block = layout.update(fonts, params, text, {0, 240, text.size()});
            expect_rows_cover_text(*block, text, !kind.clusters);
            const bool right_to_left = std::string_view(kind.what).starts_with("right");
            if (!right_to_left && text.size() > EditLayout::kEstimateBytes) {
                EXPECT_LT(layout.total_laid_out_bytes(), 12u * 1024) << "the caret's rows and the view's";
            }
            auto look_at = [&](size_t at) { return scroll_to_byte(layout, fonts, params, text, block, at, text.size()); };
            for (const size_t at : {text.size(), base + kind.text.size() / 2}) {
                const float y = look_at(at);
                expect_rows_cover_text(*block, text, !kind.clusters);
                expect_view_as_whole(*block, base, whole, kind.text, y - 100, y + 100);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// Far along a paragraph of 200 KB at scale 2 (millions of pixels of pen) the rows in view,
// found and laid out on from the rows before, stand where the whole layout has them.
TEST_F(EditLayoutTest, RowsFarAlongALongParagraphAreThoseOfLayingItOutWhole) {
    EditLayoutParams params = this->params;
    params.pixels_per_point = 2.0f;
    for (const ParagraphKind& kind : {hard_paragraphs(200 * 1024)[0], hard_paragraphs(200 * 1024)[1]}) {
        SCOPED_TRACE(kind.what);
        auto request = std::make_shared<kestrine::text::TextLayoutRequest>(
            TextJob::simple(kind.text, params.font, Color::PLACEHOLDER, params.wrap_width).to_request());
        const Galley whole = kestrine::text::text_layout::layout(fonts, request, params.pixels_per_point);
        ASSERT_GT(whole.rows.back().row->pen_start, 600000.0);
        EditLayout layout;
        layout.update(fonts, params, "", {0, 240, 0});
        auto block = layout.update(fonts, params, kind.text, {0, 240, kind.text.size()});
        for (const size_t at : {kind.text.size(), kind.text.size() * 3 / 4}) {
            const float y = scroll_to_byte(layout, fonts, params, kind.text, block, at, kind.text.size());
            expect_rows_cover_text(*block, kind.text, !kind.clusters);
            EXPECT_EQ(block->size.y, whole.size().y);
            expect_view_as_whole(*block, 0, whole, kind.text, y - 100, y + 100);
        }
    }
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// In a long paragraph of Hebrew and English words, one run of one face, rows begin at
// Hebrew words; laid out on from such a row, the run goes on with the script the whole
// layout shaped it with, not guessed from the Hebrew word (which would reverse the rows).
// At several widths and scales, so rows and pieces begin there, and after a Hebrew word
// is typed in the middle.
TEST_F(EditLayoutTest, RowsOfALongParagraphWithHebrewWordsAreThoseOfLayingItOutWholeAfterAnEdit) {
    const ParagraphKind kind = hard_paragraphs(20 * 1024)[5];
    ASSERT_EQ(std::string_view(kind.what), "right-to-left words");
    for (const float width : {300.0f, 368.0f, 400.0f})
    for (const float scale : {1.0f, 1.25f}) {
        SCOPED_TRACE(::testing::Message() << "width " << width << ", scale " << scale);
        EditLayoutParams params = this->params;
        params.wrap_width = width;
        params.pixels_per_point = scale;
        auto whole_of = [&](const std::string& t) {
            auto request = std::make_shared<kestrine::text::TextLayoutRequest>(
                TextJob::simple(t, params.font, Color::PLACEHOLDER, params.wrap_width).to_request());
            return kestrine::text::text_layout::layout(fonts, request, params.pixels_per_point);
        };
        std::string text = kind.text;
        EditLayout layout;
        layout.update(fonts, params, "", {0, 240, 0});
        auto block = layout.update(fonts, params, text, {0, 240, text.size()});
        size_t caret = text.size();
        auto look_at = [&](size_t at) { return scroll_to_byte(layout, fonts, params, text, block, at, caret); };
        Galley whole = whole_of(text);
        for (const size_t at : {text.size(), text.size() / 2, text.size() / 4}) {
            const float y = look_at(at);
            expect_rows_cover_text(*block, text, true);
            expect_view_as_whole(*block, 0, whole, text, y - 100, y + 100);
        }
        caret = text.find(' ', text.size() / 2) + 1;
        text.insert(caret, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ");
        whole = whole_of(text);
        for (const size_t at : {caret, text.size()}) {
            const float y = look_at(at);
            expect_rows_cover_text(*block, text, true);
            expect_view_as_whole(*block, 0, whole, text, y - 100, y + 100);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// A letter typed at the start of a long paragraph moves every row after it; going to the
// paragraph's end then finds the rows on the way and lays out only those at the end.
TEST_F(EditLayoutTest, ALetterAtTheStartOfALongParagraphThenItsEndLaysOutOnlyTheEnd) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        EditLayoutParams params = this->params;
        params.pixels_per_point = scale;
        // Short of the half a million pixels past which a whole layout's float pen drifts.
        std::string text = hard_paragraphs(24 * 1024).front().text;
        EditLayout layout;
        layout.update(fonts, params, "", {0, 240, 0});
        auto block = layout.update(fonts, params, text, {0, 240, text.size()});
        const float bottom = block->size.y;
        block = layout.update(fonts, params, text, {bottom - 240, bottom, text.size()});
        text.insert(0, "x");
        block = layout.update(fonts, params, text, {0, 240, 1});
        const size_t laid_before = layout.total_laid_out_bytes();
        for (int frame = 0; frame < 3; ++frame) {
            const float end = block->size.y;
            block = layout.update(fonts, params, text, {end - 240, end, text.size()});
        }
        EXPECT_LT(layout.total_laid_out_bytes() - laid_before, 12u * 1024);
        auto request = std::make_shared<kestrine::text::TextLayoutRequest>(
            TextJob::simple(text, params.font, Color::PLACEHOLDER, params.wrap_width).to_request());
        const Galley whole = kestrine::text::text_layout::layout(fonts, request, params.pixels_per_point);
        const float end = block->size.y;
        EXPECT_EQ(end, whole.size().y);
        expect_view_as_whole(*block, 0, whole, text, end - 200, end);
    }
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A paste of megabytes in one paragraph with the caret at its end is found over a few
// updates, each within its share, and then shows the caret's rows laid out.
TEST_F(EditLayoutTest, ThePasteOfAParagraphOfMegabytesIsFoundOverAFewUpdates) {
    std::string text;
    for (int i = 0; text.size() < 1200 * 1024; ++i) text += "lorem" + std::to_string(i) + " ipsum AVAWAY ";
    EditLayout layout;
    layout.update(fonts, params, "", {0, 240, 0});
    std::shared_ptr<const TextBlock> block;
    size_t updates = 0;
    do {
        const size_t found = layout.total_found_bytes();
        const float end = block ? block->size.y : 240;
        block = layout.update(fonts, params, text, {end - 240, end, text.size()});
        EXPECT_LT(layout.total_found_bytes() - found, EditLayout::kFindBytesPerUpdate + 64 * 1024) << updates;
        ++updates;
    } while (layout.has_pending_rows() && updates < 10);
    EXPECT_GE(updates, 3u);
    EXPECT_FALSE(layout.has_pending_rows());
    EXPECT_LT(layout.total_laid_out_bytes(), 24u * 1024);
    expect_rows_cover_text(*block, text);
    const auto& last = block->galley->rows.back();
    EXPECT_FALSE(last.row->glyphs.empty()) << "the caret's row";
}

}  // namespace
}  // namespace gui
