// Cursor arithmetic on laid-out text: hit-testing, carets and caret moves.

#include <algorithm>
#include <cmath>

#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {

namespace {
// Points a little outside the text still hit its first or last row. With the first row at y = 10,
// p.y = 6 picks a column in that row, while p.y = 4 goes straight to begin_cursor.
constexpr float kVerticalSlack = 5.0f;

// The column of the first glyph whose centre lies right of x.
size_t column_at_x(const RowPlacement& r, float x) {
    const auto& glyphs = r.row->glyphs;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        // Here x is relative to the row's origin. For two glyphs 10 wide at 0 and 10, x = 4 gives
        // column 0, x = 5 gives 1 because the centre must lie strictly right of x, and x = 16 runs
        // out of glyphs and gives 2, the place after the last one.
        if (glyphs[i].pos.x + glyphs[i].advance / 2 > x) return i;
    }
    return glyphs.size();
}
}  // namespace

size_t Galley::row_glyph_count(size_t k) const {
    // The index holds one entry more than there are rows, and its differences count the newline
    // too: starts 0 and 3 around the row "ab\n" give 3 - 0 - 1 = 2 glyphs.
    if (has_row_index()) return row_char_starts[k + 1] - row_char_starts[k] - (rows[k].newline_after ? 1 : 0);
    return rows[k].row ? rows[k].row->glyphs.size() : 0;
}

size_t Galley::first_row_reaching(float y) const {
    // The binary search needs row bottoms that never decrease down the galley. A y below every row
    // yields rows.size(), so callers must clamp before indexing.
    auto it = std::partition_point(rows.begin(), rows.end(),
                                   [&](const RowPlacement& r) { return r.origin.y + r.row->size.y < y; });
    return static_cast<size_t>(it - rows.begin());
}

size_t Galley::row_start_index(size_t row) const {
    // A row equal to rows.size() is allowed and yields the total count; larger values are clamped
    // to it. Without the index the starts are summed row by row.
    if (has_row_index()) return row_char_starts[std::min(row, rows.size())];
    size_t s = 0;
    for (size_t k = 0; k < row && k < rows.size(); ++k) s += rows[k].char_count();
    return s;
}

CCursor Galley::end_cursor() const {
    if (rows.empty()) return {0, false};
    return {char_count(), true};
}

// At a soft wrap one index names two places, and prefer_next_row chooses between them. With rows
// "abc" and "de" and no newline, index 3 is {0, 3} without the flag and {1, 0} with it.
std::pair<size_t, size_t> Galley::layout_position(CCursor cursor) const {
    if (rows.empty()) return {0, 0};
    const size_t i = cursor.index;
    size_t s = 0;
    size_t k = 0;
    if (has_row_index()) {
        // Rows that end before i cannot hold it.
        k = static_cast<size_t>(std::lower_bound(row_char_starts.begin() + 1, row_char_starts.end(), i) -
                                (row_char_starts.begin() + 1));
        // An index past the end finds no row, so the search steps back to the last one and the
        // loop below ends in the fallback.
        if (k >= rows.size()) k = rows.size() - 1;
        s = row_char_starts[k];
    }
    for (; k < rows.size(); ++k) {
        size_t n = row_glyph_count(k);
        size_t nl = rows[k].newline_after ? 1 : 0;
        bool inside = s <= i && i <= s + n;
        // A row that ends in a newline keeps the cursor at its end even with the flag set, since
        // the next row then starts one index later and nothing is ambiguous.
        if (cursor.prefer_next_row) inside = inside && (nl == 1 || i - s < n);
        if (inside) return {k, i - s};
        s += n + nl;
    }
    // Reached by indices past the end and by a cursor at the very end that prefers a next row,
    // which is what end_cursor returns.
    const RowPlacement& last = rows.back();
    return {rows.size() - 1, last.char_count()};
}

CCursor Galley::cursor_from_layout(size_t row, size_t column) const {
    if (rows.empty()) return {0, false};
    size_t n = row_glyph_count(row);
    // The column is clamped to the row, but row itself must be valid. The flag is set only while a
    // glyph follows, so column 0 after a soft wrap stays in this row and the row's end does not
    // slip into the next.
    return {row_start_index(row) + std::min(column, n), column < n};
}

CCursor Galley::cursor_at_point(Point p) const {
    if (rows.empty()) return {0, false};
    if (p.y < rows.front().origin.y - kVerticalSlack) return begin_cursor();
    const RowPlacement& last = rows.back();
    if (p.y > last.origin.y + last.row->size.y + kVerticalSlack) return end_cursor();
    CCursor best = begin_cursor();
    float best_distance = std::numeric_limits<float>::infinity();
    size_t s = 0;
    size_t first = 0;
    size_t end = rows.size();
    if (has_row_index()) {
        // Rows above the one reaching p are farther than it; so are those past the next two.
        const size_t reaching = first_row_reaching(p.y);
        first = reaching > 2 ? reaching - 2 : 0;
        end = std::min(rows.size(), reaching + 3);
        // The running index must match the first row visited, or every cursor built below would be
        // shifted.
        s = row_char_starts[first];
    }
    for (size_t k = first; k < end; ++k) {
        const RowPlacement& r = rows[k];
        float top = r.origin.y;
        float bottom = top + r.row->size.y;
        bool within = top <= p.y && p.y <= bottom;
        float to_bottom = std::fabs(bottom - p.y);
        // If the bottom is NaN, the distance to the top alone decides.
        float distance = std::isnan(to_bottom) ? std::fabs(top - p.y) : std::fmin(std::fabs(top - p.y), to_bottom);
        // A row containing p.y wins at once, so on a shared edge the upper row is taken. In a gap
        // the nearer row wins: with a bottom at 10 and the next top at 14, p.y = 13 gives
        // distances 3 and 1 and picks the lower row. Ties keep the earlier one.
        if (within || distance < best_distance) {
            size_t column = column_at_x(r, p.x - r.origin.x);
            best = {s + column, column < row_glyph_count(k)};
            best_distance = distance;
            if (within) return best;
        }
        s += row_glyph_count(k) + (r.newline_after ? 1 : 0);
    }
    return best;
}

Rectangle Galley::cursor_rect(CCursor cursor) const {
    if (rows.empty()) return {{0, 0}, {0, 0}};
    auto [k, c] = layout_position(cursor);
    const RowPlacement& r = rows[k];
    const auto& glyphs = r.row->glyphs;
    // A caret has no width; past the last glyph it stands at the row's full width.
    float x = r.origin.x + (c < glyphs.size() ? glyphs[c].pos.x : r.row->size.x);
    return {{x, r.origin.y}, {x, r.origin.y + r.row->size.y}};
}

CCursor Galley::normalize_cursor(CCursor cursor) const {
    // The round trip pulls an index past the end back into the text and sets the flag afresh from
    // what follows the cursor.
    auto [k, c] = layout_position(cursor);
    return cursor_from_layout(k, c);
}

CCursor Galley::cursor_row_start(CCursor cursor) const {
    if (rows.empty()) return {0, false};
    size_t k = layout_position(cursor).first;
    // The flag keeps the caret on this row when its start is also the end of a soft-wrapped row
    // above. An empty row has no glyph to prefer, so it goes without.
    return {row_start_index(k), row_glyph_count(k) > 0};
}

CCursor Galley::cursor_row_end(CCursor cursor) const {
    if (rows.empty()) return begin_cursor();
    size_t k = layout_position(cursor).first;
    // Without the flag, a soft-wrapped row's end stays here rather than becoming the next row's
    // start.
    return {row_start_index(k) + row_glyph_count(k), false};
}

CCursor Galley::cursor_paragraph_start(CCursor cursor) const {
    if (rows.empty()) return {0, false};
    // Soft-wrapped rows belong to one paragraph, so the walk goes up until the row above ends in a
    // newline.
    size_t k = layout_position(cursor).first;
    while (k > 0 && !rows[k - 1].newline_after) --k;
    return {row_start_index(k), row_glyph_count(k) > 0};
}

CCursor Galley::cursor_paragraph_end(CCursor cursor) const {
    if (rows.empty()) return begin_cursor();
    size_t k = layout_position(cursor).first;
    while (k + 1 < rows.size() && !rows[k].newline_after) ++k;
    return {row_start_index(k) + row_glyph_count(k), false};
}

// The bounds may come in either order. Each selected newline widens its row's rectangle by
// newline_width: in "ab\ncd", 1 to 4 covers "b" plus that width on the first row and "c" on the
// second.
std::vector<Rectangle> Galley::range_rects(size_t from, size_t to, float newline_width) const {
    std::vector<Rectangle> out;
    if (to < from) std::swap(from, to);
    size_t s = 0;
    size_t k = 0;
    if (has_row_index() && !rows.empty()) {
        // Rows that end before `from` add nothing.
        k = static_cast<size_t>(std::lower_bound(row_char_starts.begin() + 1, row_char_starts.end(), from) -
                                (row_char_starts.begin() + 1));
        k = std::min(k, rows.size() - 1);
        s = row_char_starts[k];
    }
    for (; k < rows.size(); ++k) {
        const RowPlacement& r = rows[k];
        const auto& glyphs = r.row->glyphs;
        const size_t n = row_glyph_count(k);
        const size_t start = s;
        const size_t end = s + n;
        s = end + (r.newline_after ? 1 : 0);
        if (end < from) continue;
        if (start > to) break;
        const bool newline_inside = r.newline_after && to > end;
        // A range that begins at a row's end selects nothing there unless it also takes in the
        // newline.
        if (end == from && !newline_inside) continue;
        auto x_at = [&](size_t index) {
            const size_t c = index - start;
            return r.origin.x + (c < glyphs.size() ? glyphs[c].pos.x : r.row->size.x);
        };
        const float x0 = x_at(std::max(from, start));
        const float x1 = x_at(std::min(to, end)) + (newline_inside ? newline_width : 0.0f);
        out.push_back({{x0, r.origin.y}, {x1, r.origin.y + r.row->size.y}});
    }
    return out;
}

std::pair<CCursor, std::optional<float>> Galley::cursor_one_row_up(CCursor cursor, std::optional<float> h) const {
    if (rows.empty()) return {{0, false}, std::nullopt};
    size_t k = layout_position(cursor).first;
    if (k == 0) return {{0, false}, std::nullopt};
    // The x of the first vertical move is handed back for the caller to pass in again, so crossing
    // a short row does not lose the original column. Reaching the first row's limit returns no x,
    // which ends the run.
    float x = h ? *h : cursor_rect(cursor).center().x;
    const RowPlacement& target = rows[k - 1];
    size_t c = column_at_x(target, x - target.origin.x);
    return {cursor_from_layout(k - 1, c), x};
}

std::pair<CCursor, std::optional<float>> Galley::cursor_one_row_down(CCursor cursor,
                                                                     std::optional<float> h) const {
    if (rows.empty()) return {{0, false}, std::nullopt};
    size_t k = layout_position(cursor).first;
    // On the last row a downward move goes to the end of the text and drops the remembered x.
    if (k + 1 >= rows.size()) return {end_cursor(), std::nullopt};
    float x = h ? *h : cursor_rect(cursor).center().x;
    const RowPlacement& target = rows[k + 1];
    size_t c = column_at_x(target, x - target.origin.x);
    return {cursor_from_layout(k + 1, c), x};
}

}  // namespace kestrine::text
