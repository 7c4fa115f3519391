/*
 * Builds layout requests from text and formats, and assembles finished rows into galleys. A
 * request keeps its spans as byte ranges into one string, so text and spans change together. A
 * galley is put together either from whole paragraph galleys or from a list of rows; both paths
 * snap row origins to physical pixels, widen the bounds row by row and add up the mesh totals.
 * Rounding to the UI grid comes last, because stacking still reads the unrounded bounds and sizes.
 * Rows are shared pointers, so a row with another owner is copied before its size changes.
 */
#include "kestrine/src/text/text_layout_types.hpp"

#include <algorithm>
#include <cmath>

namespace kestrine::text {

namespace {
// Minimum and maximum that pass over a NaN operand.
float min_nan(float a, float b) { return std::fmin(a, b); }
float max_nan(float a, float b) { return std::fmax(a, b); }

Rectangle union_rect(const Rectangle& a, const Rectangle& b) {
    return {{min_nan(a.min.x, b.min.x), min_nan(a.min.y, b.min.y)},
            {max_nan(a.max.x, b.max.x), max_nan(a.max.y, b.max.y)}};
}

float snap(float v, float ppp) { return std::round(v * ppp) / ppp; }

// Galley::text returns a reference, so the fallback for a galley without a request must be an
// object that outlives the call.
const std::string kEmptyText;
}  // namespace

TextLayoutRequest TextLayoutRequest::single_span(std::string text, TextSpanFormat format) {
    TextLayoutRequest r;
    // The range reads text.size() before the next line moves the string away.
    r.spans.push_back(TextSpan{0, {0, text.size()}, std::move(format)});
    r.text = std::move(text);
    return r;
}

TextLayoutRequest TextLayoutRequest::simple(std::string text, FontSelection font, Color colour, float wrap_width) {
    TextLayoutRequest r = single_span(std::move(text), TextSpanFormat::simple(std::move(font), colour));
    r.wrap.width_limit = wrap_width;
    return r;
}

TextLayoutRequest TextLayoutRequest::simple_singleline(std::string text, FontSelection font, Color colour) {
    return single_span(std::move(text), TextSpanFormat::simple(std::move(font), colour));
}

void TextLayoutRequest::append(std::string_view more, float leading_gap, TextSpanFormat format) {
    // The old length is where the new bytes begin, so it is read before the append. After "ab",
    // adding "cd" with no gap and an equal format stretches the last span from [0, 2) to [0, 4);
    // otherwise a new span covers [2, 4).
    size_t start = text.size();
    text.append(more);
    if (leading_gap == 0.0f && !spans.empty() && spans.back().format == format) {
        spans.back().text_range.end = text.size();
        return;
    }
    spans.push_back(TextSpan{leading_gap, {start, text.size()}, std::move(format)});
}

const std::string& Galley::text() const { return request ? request->text : kEmptyText; }

size_t Galley::char_count() const {
    // With the row index the last entry is already the total; otherwise the rows are summed one by
    // one.
    if (has_row_index()) return row_char_starts.back();
    size_t n = 0;
    for (const RowPlacement& r : rows) n += r.char_count();
    return n;
}

void Galley::join_rows(std::vector<RowPlacement>& joined, const Galley& galley, float y_offset,
                       float pixels_per_point, Rectangle& bounds, Rectangle& ink_bounds, bool last) {
    const size_t n = galley.rows.size();
    // Grows geometrically: joining many paragraphs one by one stays linear.
    if (joined.size() + n > joined.capacity()) joined.reserve(std::max(joined.size() + n, 2 * joined.capacity()));
    for (size_t k = 0; k < n; ++k) {
        const RowPlacement& placed = galley.rows[k];
        // The offset is added before snapping, so rounding applies to the final position rather
        // than to offset and origin separately.
        Point p{snap(placed.origin.x, pixels_per_point), snap(placed.origin.y + y_offset, pixels_per_point)};
        const GalleyRow& row = *placed.row;
        // Ink bounds are in row coordinates and must be moved to the placed origin. union_rect
        // passes over a corner that comes out NaN.
        Point min = row.ink_bounds.min + p.to_vector();
        Point max = min + (row.ink_bounds.max - row.ink_bounds.min);
        ink_bounds = union_rect(ink_bounds, {min, max});
        bounds = union_rect(bounds, Rectangle::from_min_size(p, row.size));
        // The last row of each paragraph but the final one gets a line feed, which counts as a
        // character: one-row paragraphs of 3 and 2 glyphs count 3 + 1 + 2 = 6.
        joined.push_back(RowPlacement{placed.row, p, placed.newline_after || (!last && k + 1 == n)});
    }
}

namespace {
// Sizes on the 1/32 grid and the bounds' right edge held to the width limit
// unless the text had to overflow it.
void finish_bounds_ui_grid(Rectangle& bounds, float width_limit) {
    // Measured before rounding, so the grid cannot sway the overflow test below.
    float unrounded_width = bounds.width();
    bounds = {{snap_to_ui_grid(bounds.min.x), snap_to_ui_grid(bounds.min.y)},
              {snap_to_ui_grid(bounds.max.x), snap_to_ui_grid(bounds.max.y)}};
    // Written as a negation so that a NaN width is held to the limit too. With the left edge at 0
    // and a limit of 100, a width of 100.6 is cut to 100 while 102 stays.
    if (!(unrounded_width > width_limit + 1.0f)) {
        float limit = bounds.min.x + width_limit;
        // A left edge of minus infinity plus an unlimited width gives NaN; the bounds then keep
        // their own right edge.
        float m = std::isnan(limit) ? bounds.max.x : std::fmin(bounds.max.x, limit);
        // Floor rather than round keeps the edge from passing the limit: 100.01 gives 3200 / 32 =
        // 100.
        bounds.max.x = std::floor(32.0f * m) / 32.0f;
    }
}

void finish_ui_grid(std::vector<RowPlacement>& rows, Rectangle& bounds, float width_limit) {
    for (RowPlacement& placed : rows) {
        Vector rounded{snap_to_ui_grid(placed.row->size.x), snap_to_ui_grid(placed.row->size.y)};
        // An unchanged size needs no write, which spares a shared row its copy.
        if (rounded == placed.row->size) continue;
        // Another galley may hold the same row, so it is cloned before the write and the other
        // owner keeps the old size.
        if (placed.row.use_count() > 1) placed.row = std::make_shared<GalleyRow>(*placed.row);
        placed.row->size = rounded;
    }
    finish_bounds_ui_grid(bounds, width_limit);
}
}  // namespace

void add_row_extent(Galley& galley, const RowPlacement& placed) {
    const GalleyRow& row = *placed.row;
    galley.bounds = {{std::fmin(galley.bounds.min.x, placed.origin.x), std::fmin(galley.bounds.min.y, placed.origin.y)},
                     {std::fmax(galley.bounds.max.x, placed.origin.x + row.size.x),
                      std::fmax(galley.bounds.max.y, placed.origin.y + row.size.y)}};
    // A row without vertices has no ink to add, but its size still counts in the bounds.
    if (!row.mesh.vertices.empty()) {
        const Rectangle ink = row.ink_bounds.translate(placed.origin.to_vector());
        galley.ink_bounds = {{std::fmin(galley.ink_bounds.min.x, ink.min.x), std::fmin(galley.ink_bounds.min.y, ink.min.y)},
                             {std::fmax(galley.ink_bounds.max.x, ink.max.x), std::fmax(galley.ink_bounds.max.y, ink.max.y)}};
    }
    galley.vertex_count += row.mesh.vertices.size();
    galley.index_count += row.mesh.indices.size();
}

void finish_galley_ui_grid(Galley& galley) {
    if (galley.request && galley.request->round_to_ui_grid) {
        finish_ui_grid(galley.rows, galley.bounds, galley.request->wrap.width_limit);
    }
}

void finish_galley_bounds_ui_grid(Galley& galley) {
    if (galley.request && galley.request->round_to_ui_grid) {
        finish_bounds_ui_grid(galley.bounds, galley.request->wrap.width_limit);
    }
}

Galley Galley::concat(std::shared_ptr<const TextLayoutRequest> request,
                      const std::vector<std::shared_ptr<const Galley>>& galleys, float pixels_per_point) {
    Galley out;
    out.request = std::move(request);
    out.pixels_per_point = pixels_per_point;
    size_t total_rows = 0;
    for (const auto& g : galleys) total_rows += g->rows.size();
    out.rows.reserve(total_rows);
    for (size_t i = 0; i < galleys.size(); ++i) {
        const Galley& g = *galleys[i];
        // The joined height so far is the next paragraph's top. It is read before join_rows widens
        // the bounds, which stay off the UI grid until the loop ends.
        float y_offset = out.bounds.height();
        join_rows(out.rows, g, y_offset, pixels_per_point, out.bounds, out.ink_bounds, i + 1 == galleys.size());
        out.vertex_count += g.vertex_count;
        out.index_count += g.index_count;
        out.truncated = out.truncated || g.truncated;
        out.natural_size.x = max_nan(out.natural_size.x, g.natural_size.x);
        out.natural_size.y += g.natural_size.y;
    }
    finish_galley_ui_grid(out);
    return out;
}

Galley Galley::stack_rows(std::shared_ptr<const TextLayoutRequest> request, std::vector<RowPlacement> rows,
                          float pixels_per_point) {
    Galley out;
    out.request = std::move(request);
    out.pixels_per_point = pixels_per_point;
    // One entry more than there are rows, which is what has_row_index checks: a row of 3 glyphs
    // with a line feed and one of 2 without give 0, 4, 6.
    out.row_char_starts.reserve(rows.size() + 1);
    out.row_char_starts.push_back(0);
    // The default is infinity, which no maximum could bring down, so the running value starts from
    // zero.
    out.row_ink_overhang = 0;
    float y = 0;
    for (RowPlacement& placed : rows) {
        const GalleyRow& row = *placed.row;
        out.row_char_starts.push_back(out.row_char_starts.back() + placed.char_count());
        if (!row.mesh.vertices.empty()) {
            // Takes the larger of the ink above the row's top and below its bottom: ink from -2 to
            // 23 in a row 20 high gives 3.
            out.row_ink_overhang =
                std::fmax(out.row_ink_overhang, std::fmax(-row.ink_bounds.min.y, row.ink_bounds.max.y - row.size.y));
        }
        // Only the origin is snapped; y keeps the unrounded sum, so pixel rounding does not pile
        // up over many rows.
        placed.origin = {snap(placed.origin.x, pixels_per_point), snap(y, pixels_per_point)};
        Point min = row.ink_bounds.min + placed.origin.to_vector();
        Point max = min + (row.ink_bounds.max - row.ink_bounds.min);
        out.ink_bounds = union_rect(out.ink_bounds, {min, max});
        out.bounds = union_rect(out.bounds, Rectangle::from_min_size(placed.origin, row.size));
        out.vertex_count += row.mesh.vertices.size();
        out.index_count += row.mesh.indices.size();
        out.natural_size.x = max_nan(out.natural_size.x, row.size.x);
        y += row.size.y;
    }
    out.natural_size.y = y;
    out.rows = std::move(rows);
    finish_galley_ui_grid(out);
    return out;
}

}  // namespace kestrine::text
