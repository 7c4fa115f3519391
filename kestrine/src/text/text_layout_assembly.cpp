// Galley assembly: alignment and justification, vertical placement, row meshes and totals.

#include <cmath>

#include "kestrine/src/outline.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace kestrine::text::text_layout {

namespace {

// Rounds a length in points to the nearest physical pixel and returns it in points: at 2 pixels
// per point, 3.3 becomes 6.6, then 7, then 3.5. Halves go away from zero.
struct Snapper {
    float ppp;
    float operator()(float v) const { return std::round(v * ppp) / ppp; }
};

// Rows are shared pointers, and a row that is also held elsewhere must not change under its other
// holder. Such a row is copied first and the copy takes its place here, so take the reference
// again if placed.row is replaced.
GalleyRow& writable(RowPlacement& placed) {
    if (placed.row.use_count() > 1) placed.row = std::make_shared<GalleyRow>(*placed.row);
    return *placed.row;
}

// Shifts glyphs within each row and sets the row's origin, working on the x positions that row
// breaking left. Plain left alignment returns at once and keeps those positions as they are,
// unsnapped.
void align_rows(std::vector<RowPlacement>& rows, const TextLayoutRequest& request, Snapper snap) {
    const bool justify = request.justify_rows && std::isfinite(request.wrap.width_limit);
    if (request.row_align == RowAlign::Left && !justify) return;
    const float ppp = snap.ppp;
    for (size_t r = 0; r < rows.size(); ++r) {
        RowPlacement& placed = rows[r];
        if (placed.row->glyphs.empty()) continue;
        // A row that ends a paragraph, or the text, keeps its natural spacing; only rows that were
        // wrapped are stretched.
        const bool justify_row = justify && !placed.newline_after && r + 1 != rows.size();
        GalleyRow& row = writable(placed);
        auto& g = row.glyphs;
        const size_t n = g.size();
        size_t leading = 0;
        while (leading < n && is_whitespace(g[leading].ch)) ++leading;
        // A row of nothing but whitespace keeps the full range, so count is at least 1 and
        // g[start] and g[end - 1] exist.
        size_t start = 0, end = n;
        if (leading < n) {
            start = leading;
            // Trailing whitespace is left out of the measured width, so a right-aligned row ends
            // at its last visible glyph and the spaces hang beyond it.
            if (!request.align_trailing_space) {
                while (end > start && is_whitespace(g[end - 1].ch)) --end;
            }
        }
        const size_t count = end - start;
        const float start_x = g[start].pos.x;
        const float used = g[end - 1].pos.x + g[end - 1].advance - start_x;
        // Stretching needs a gap to widen, hence at least two glyphs; otherwise the target is the
        // width already used and nothing is spread.
        const float target = justify_row && count >= 2 ? request.wrap.width_limit : used;
        float tmin = 0, tmax = target;
        // Centred rows lie around x = 0 and right-aligned rows end at 0, so the origin is negative
        // for both.
        if (request.row_align == RowAlign::Center) {
            tmin = -target / 2;
            tmax = target / 2;
        } else if (request.row_align == RowAlign::Right) {
            tmin = -target;
            tmax = 0;
        }
        size_t spaces = 0;
        for (size_t i = start; i < end; ++i) spaces += is_whitespace(g[i].ch) ? 1 : 0;
        float per_glyph = count == 1 ? 0.0f : std::fmax(0.0f, (target - used) / static_cast<float>(count - 1));
        float per_space = 0;
        // Glyph gaps get whole pixels and the spaces take the remainder. With 15 points to spare,
        // 11 glyphs, 2 of them spaces, and 1 pixel per point, each of the 10 gaps gets 1.5 floored
        // to 1, and each space (15 - 10) / 2 = 2.5 more.
        if (spaces > 0 && spaces < count) {
            per_glyph = std::floor(per_glyph * ppp) / ppp;
            per_space = (target - used - per_glyph * static_cast<float>(count - 1)) / static_cast<float>(spaces);
        }
        placed.origin.x = snap(tmin);
        float t = -start_x - static_cast<float>(leading) * per_glyph;
        for (PlacedGlyph& glyph : g) {
            // Only the stored position is snapped; t keeps its fractions, so rounding errors do
            // not add up along the row.
            glyph.pos.x = snap(glyph.pos.x + t);
            t += per_glyph;
            if (is_whitespace(glyph.ch)) t += per_space;
        }
        row.size.x = tmax - tmin;
    }
}

// The share of a row's spare height that goes above a glyph. In a row 20 high, a glyph with line
// height 12 moves down by 0, 4 or 8. A span index outside the request counts as bottom.
float vertical_factor(const TextLayoutRequest& request, uint32_t span) {
    if (span >= request.spans.size()) return 1.0f;
    switch (request.spans[span].format.vertical_align) {
        case VerticalAlign::Top: return 0.0f;
        case VerticalAlign::Center: return 0.5f;
        case VerticalAlign::Bottom: return 1.0f;
    }
    return 1.0f;
}

// Gives each row its height, the largest line height among its glyphs, and stacks the rows down
// from top. Empty rows use the height they already carry. Glyph y is measured from the row's own
// top, so it needs the final height and is set in a second pass.
void place_rows(std::vector<RowPlacement>& rows, const TextLayoutRequest& request, Snapper snap, float top) {
    float y = top;
    float min_h = request.min_first_row_height;
    for (RowPlacement& placed : rows) {
        GalleyRow& row = writable(placed);
        float h = std::fmax(min_h, row.size.y);
        float height;
        if (row.glyphs.empty()) {
            height = snap(h);
        } else {
            for (const PlacedGlyph& g : row.glyphs) {
                // fmax yields NaN only when both inputs are NaN; the test then lets the first
                // glyph's line height replace it, since comparing with NaN is false.
                if (std::isnan(h) || g.line_height > h) h = g.line_height;
            }
            height = snap(h);
        }
        for (PlacedGlyph& g : row.glyphs) {
            float f = vertical_factor(request, g.span);
            g.pos.y = snap(0.5f * (g.font_height - g.face_height) + 0.5f * (g.line_height - g.font_height) +
                           f * (height - g.line_height) + g.face_ascent);
        }
        placed.origin.y = y;
        row.size.y = height;
        y = snap(y + height);
        // The minimum height holds for the first row only.
        min_h = 0;
    }
}

// Appends two triangles that share the edge from top right to bottom left. Indices count from the
// vertices already in the mesh, and the corners are passed separately so that slanted glyphs can
// use it too.
void add_quad(Mesh& mesh, Point tl, Point tr, Point bl, Point br, Point uv_min, Point uv_max, Color colour) {
    uint32_t v = mesh.vertex_count();
    mesh.vertices.push_back({tl, uv_min, colour});
    mesh.vertices.push_back({tr, {uv_max.x, uv_min.y}, colour});
    mesh.vertices.push_back({bl, {uv_min.x, uv_max.y}, colour});
    mesh.vertices.push_back({br, uv_max, colour});
    mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2, v + 2, v + 1, v + 3});
}

// The box of the vertex positions; NaN coordinates are passed over.
Rectangle vertex_box(const Mesh& mesh) {
    Rectangle r = Rectangle::nothing();
    for (const Vertex& v : mesh.vertices) {
        if (v.pos.x < r.min.x) r.min.x = v.pos.x;
        if (v.pos.y < r.min.y) r.min.y = v.pos.y;
        if (v.pos.x > r.max.x) r.max.x = v.pos.x;
        if (v.pos.y > r.max.y) r.max.y = v.pos.y;
    }
    return r;
}

// Which decorations occur in at least one span of the request. It is worked out once and spares
// each row the passes that would draw nothing.
struct FormatSummary {
    bool backgrounds = false;
    bool underlines = false;
    bool strike_lines = false;
};

// Joins neighbouring glyphs of equal colour, margin and vertical extent into one quad, so a run
// has no seams between its glyphs.
void add_backgrounds(GalleyRow& row, const TextLayoutRequest& request, Snapper snap) {
    struct Box {
        Color colour;
        float left, top, bottom, margin, right;
    };
    std::optional<Box> open;
    auto close = [&] {
        if (!open) return;
        const Box& b = *open;
        Rectangle r{{snap(b.left - b.margin), snap(b.top - b.margin)},
                    {snap(b.right + b.margin), snap(b.bottom + b.margin)}};
        add_quad(row.mesh, r.min, {r.max.x, r.min.y}, {r.min.x, r.max.y}, r.max, WHITE_UV, WHITE_UV, b.colour);
        open.reset();
    };
    for (const PlacedGlyph& g : row.glyphs) {
        const TextSpanFormat* format = g.span < request.spans.size() ? &request.spans[g.span].format : nullptr;
        if (!format || format->background_colour.is_transparent()) {
            close();
            continue;
        }
        float top = g.logical_top();
        float bottom = top + g.line_height;
        // A glyph with another line height has a different top or bottom and starts a new box,
        // even in the same colour.
        if (open && open->colour == format->background_colour && open->top == top && open->bottom == bottom &&
            open->margin == format->background_margin) {
            open->right = g.pos.x + g.advance;
            continue;
        }
        close();
        open = Box{format->background_colour, g.pos.x, top, bottom, format->background_margin, g.pos.x + g.advance};
    }
    // The last run has no following glyph to end it, so it is closed here.
    close();
}

// Draws underlines, or strike lines when `strike` is set. As with backgrounds, a run of glyphs
// with the same style and the same y becomes one segment.
void add_lines(GalleyRow& row, const TextLayoutRequest& request, float ppp, bool strike) {
    struct Line {
        LineStyle style;
        Point start;
        float end_x;
    };
    std::optional<Line> open;
    const float feathering = 1.0f / ppp;
    auto close = [&] {
        if (!open) return;
        Outline outline;
        outline.push_segment(open->start, {open->end_x, open->start.y});
        PathStroke stroke{open->style.width, ColorMode::solid(open->style.colour), StrokeKind::Middle};
        tessellator::paint_outline(outline, false, stroke, Color::TRANSPARENT, feathering, tessellator::fan(),
                                   row.mesh);
        open.reset();
    };
    for (const PlacedGlyph& g : row.glyphs) {
        LineStyle style;
        if (g.span < request.spans.size()) {
            const TextSpanFormat& f = request.spans[g.span].format;
            style = strike ? f.strike_line : f.underline;
        }
        if (style.draws_nothing()) {
            close();
            continue;
        }
        float y = strike ? g.logical_top() + g.line_height / 2 : g.logical_top() + g.line_height;
        float w = style.width * ppp;
        float t = 0.5f * w + 0.25f;
        // Puts the line on the pixel grid so that its edges stay sharp. Widths of 1 or 3 pixels
        // give t = 0.75 or 1.75 and are centred on a pixel: 10.3 becomes 10.5. A width of 2 gives
        // 1.25 and goes on a pixel boundary: 10.3 becomes 10.
        if (style.width <= 1.0f / ppp || t - std::trunc(t) > 0.5f) {
            y = (std::round(y * ppp - 0.5f) + 0.5f) / ppp;
        } else {
            y = std::round(y * ppp) / ppp;
        }
        if (open && open->style == style && open->start.y == y) {
            open->end_x = g.pos.x + g.advance;
            continue;
        }
        close();
        open = Line{style, {g.pos.x, y}, g.pos.x + g.advance};
    }
    close();
}

// Rebuilds the row's mesh from its placed glyphs. The order of the passes is the paint order:
// backgrounds, then glyphs, then lines on top.
void tessellate_row(GalleyRow& row, const TextLayoutRequest& request, const FormatSummary& summary, float ppp) {
    Snapper snap{ppp};
    row.mesh = Mesh{};
    row.mesh.texture = TextureId::managed(0);
    if (row.glyphs.empty()) {
        row.ink_bounds = Rectangle::nothing();
        row.glyph_first_index = 0;
        row.glyph_vertices = {};
        return;
    }
    // Long texts keep their meshes: room for a quad per glyph image (spaces have none), or
    // per glyph in rows that may draw backgrounds or lines too.
    size_t quads = 0;
    if (summary.backgrounds || summary.underlines || summary.strike_lines) {
        quads = row.glyphs.size();
    } else {
        for (const PlacedGlyph& g : row.glyphs) quads += g.has_image() ? 1 : 0;
    }
    row.mesh.reserve_indices(6 * quads);
    row.mesh.reserve_vertices(4 * quads);
    if (summary.backgrounds) add_backgrounds(row, request, snap);
    // Taken after the backgrounds and before the lines, so these marks enclose exactly the glyph
    // quads.
    row.glyph_first_index = row.mesh.indices.size();
    row.glyph_vertices.start = row.mesh.vertex_count();
    for (PlacedGlyph& g : row.glyphs) {
        // Set for glyphs without an image as well; theirs is the index where the next quad begins.
        g.first_vertex = row.mesh.vertex_count();
        if (!g.has_image()) continue;
        Point tl{snap(g.pos.x + g.uv.offset.x), snap(g.pos.y + g.uv.offset.y)};
        // Only the corner is snapped. The image keeps its own size, so rounding cannot stretch it
        // by a pixel.
        Point br = tl + g.uv.size;
        Color colour = g.span < request.spans.size() ? request.spans[g.span].format.colour : Color::PLACEHOLDER;
        bool slanted = g.span < request.spans.size() && request.spans[g.span].format.slanted;
        // The top edge leans right by a quarter of the glyph's height, 4 points for 16, while the
        // bottom edge stays put.
        float shift = slanted ? 0.25f * (br.y - tl.y) : 0.0f;
        Point uv_min{static_cast<float>(g.uv.min[0]), static_cast<float>(g.uv.min[1])};
        Point uv_max{static_cast<float>(g.uv.max[0]), static_cast<float>(g.uv.max[1])};
        add_quad(row.mesh, {tl.x + shift, tl.y}, {br.x + shift, tl.y}, {tl.x, br.y}, br, uv_min, uv_max, colour);
    }
    row.glyph_vertices.end = row.mesh.vertex_count();
    if (summary.underlines) add_lines(row, request, ppp, false);
    if (summary.strike_lines) add_lines(row, request, ppp, true);
    row.ink_bounds = vertex_box(row.mesh);
    // Span indices are cleared last because every pass above looks up its format through them.
    row.first_span = kNoSpan;
    for (PlacedGlyph& g : row.glyphs) g.span = kNoSpan;
}

}  // namespace

// Alignment fixes x, placement fixes y and the row heights, and only then can meshes be built from
// the positions. The rows must come straight from breaking and elision, with their span indices
// still set.
Galley assemble(std::shared_ptr<const TextLayoutRequest> request, BrokenRows broken, Vector natural_size,
                float pixels_per_point, bool finish, float top) {
    const TextLayoutRequest& req = *request;
    Snapper snap{pixels_per_point};
    std::vector<RowPlacement>& rows = broken.rows;
    align_rows(rows, req, snap);
    place_rows(rows, req, snap, top);

    FormatSummary summary;
    for (const TextSpan& span : req.spans) {
        summary.backgrounds = summary.backgrounds || !span.format.background_colour.is_transparent();
        summary.underlines = summary.underlines || !span.format.underline.is_none();
        summary.strike_lines = summary.strike_lines || !span.format.strike_line.is_none();
    }

    Galley galley;
    for (RowPlacement& placed : rows) {
        GalleyRow& row = writable(placed);
        tessellate_row(row, req, summary, pixels_per_point);
        add_row_extent(galley, placed);
    }
    galley.rows = std::move(rows);
    galley.truncated = broken.truncated;
    galley.natural_size = natural_size;
    galley.pixels_per_point = pixels_per_point;
    // req still refers to this object, which the galley now keeps alive.
    galley.request = std::move(request);
    if (finish) finish_galley_ui_grid(galley);
    return galley;
}

}  // namespace kestrine::text::text_layout
