#pragma once
// The records of text layout: what to lay out (a request of formatted spans) and
// what comes out (a galley of positioned rows, each with its ready mesh).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/mesh.hpp"
#include "kestrine/src/text/font_records.hpp"

namespace kestrine::text {

inline constexpr uint32_t kNoSpan = 0xFFFFFFFF;

enum class RowAlign : uint8_t { Left = 0, Center = 1, Right = 2 };
enum class VerticalAlign : uint8_t { Top = 0, Center = 1, Bottom = 2 };

// A line under or through text. Width 0 with the transparent colour is the empty style.
struct LineStyle {
    float width = 0;  // points
    Color colour;

    static constexpr LineStyle none() { return {}; }
    constexpr bool is_none() const { return width == 0 && colour.is_transparent(); }
    constexpr bool draws_nothing() const { return width <= 0 || colour.is_transparent(); }
    friend constexpr bool operator==(const LineStyle&, const LineStyle&) = default;
};

using FontVariation = std::pair<uint32_t, float>;  // (OpenType axis tag, value in user units)

struct TextSpanFormat {
    FontSelection font;
    float letter_spacing = 0;  // points, before each cluster but a paragraph's first
    std::optional<float> line_height_override;  // points
    Color colour = Color::PLACEHOLDER;  // the placeholder takes the text shape's fallback colour
    Color background_colour = Color::TRANSPARENT;
    float background_margin = 0;
    std::vector<FontVariation> font_variations;
    bool slanted = false;
    LineStyle underline;
    LineStyle strike_line;
    VerticalAlign vertical_align = VerticalAlign::Bottom;

    static TextSpanFormat simple(FontSelection font, Color colour) {
        TextSpanFormat f;
        f.font = std::move(font);
        f.colour = colour;
        return f;
    }
    // Floats compare by value, so a NaN anywhere never matches.
    friend bool operator==(const TextSpanFormat&, const TextSpanFormat&) = default;
};

struct ByteRange {
    size_t start = 0;
    size_t end = 0;  // exclusive
    friend constexpr bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct TextSpan {
    float leading_gap = 0;  // points of space before the span's first glyph
    ByteRange text_range;
    TextSpanFormat format;

    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct TextWrapRules {
    float width_limit = std::numeric_limits<float>::infinity();  // points; infinity: no wrapping
    size_t row_limit = std::numeric_limits<size_t>::max();       // all ones: unlimited
    bool break_at_any_char = false;
    std::optional<char32_t> elision_char = U'\u2026';

    friend bool operator==(const TextWrapRules&, const TextWrapRules&) = default;
};

struct TextLayoutRequest {
    std::string text;
    std::vector<TextSpan> spans;
    TextWrapRules wrap;
    float min_first_row_height = 0;
    bool split_on_newline = true;
    RowAlign row_align = RowAlign::Left;
    bool justify_rows = false;
    bool round_to_ui_grid = true;
    bool align_trailing_space = false;

    // One span over the whole text, wrapped at the width.
    static TextLayoutRequest simple(std::string text, FontSelection font, Color colour, float wrap_width);
    // One span, one row: no wrapping, line feeds kept as paragraphs.
    static TextLayoutRequest simple_singleline(std::string text, FontSelection font, Color colour);
    static TextLayoutRequest single_span(std::string text, TextSpanFormat format);

    // Appends text in a format, extending the last span when the gap is 0 and the format equal.
    void append(std::string_view more, float leading_gap, TextSpanFormat format);

    friend bool operator==(const TextLayoutRequest&, const TextLayoutRequest&) = default;
};

// One glyph of a row. Characters that share a shaped glyph get zero-advance records,
// so a galley has one record per character (line feeds ending paragraphs excepted).
struct PlacedGlyph {
    char32_t ch = 0;
    Point pos;  // x: left edge of the advance box; y: baseline (NaN until rows are placed)
    float advance = 0;
    float line_height = 0;
    float font_ascent = 0;
    float font_height = 0;
    float face_ascent = 0;
    float face_height = 0;
    GlyphUv uv;  // texel min == max: no image
    uint32_t span = 0;  // kNoSpan once the row is tessellated
    uint32_t first_vertex = 0;
    bool colour_image = false;

    bool has_image() const { return uv.min[0] != uv.max[0] || uv.min[1] != uv.max[1]; }
    float logical_top() const { return pos.y - font_ascent; }
    Rectangle logical_rect() const {
        return {{pos.x, pos.y - font_ascent}, {pos.x + advance, pos.y - font_ascent + line_height}};
    }
};

struct VertexRange {
    uint32_t start = 0;
    uint32_t end = 0;  // exclusive
    friend constexpr bool operator==(const VertexRange&, const VertexRange&) = default;
};

// One row of glyphs with its mesh, in row coordinates. Shared between galleys.
struct GalleyRow {
    uint32_t first_span = 0;
    std::vector<PlacedGlyph> glyphs;
    Mesh mesh;  // backgrounds, glyph quads, then lines; on the font atlas
    Rectangle ink_bounds = Rectangle::nothing();
    size_t glyph_first_index = 0;
    VertexRange glyph_vertices;
    Vector size;
    // Where the row's text begins in the text it was laid out from (kNoText when unknown), and
    // the paragraph's pen in physical pixels at its first glyph: enough to lay out again from
    // this row on when only later text changed.
    size_t text_start = kNoText;
    double pen_start = 0;

    static constexpr size_t kNoText = static_cast<size_t>(-1);
    size_t char_count() const { return glyphs.size(); }
};

struct RowPlacement {
    std::shared_ptr<GalleyRow> row;  // copied before a change while shared
    Point origin;
    bool newline_after = false;

    Rectangle rect() const { return Rectangle::from_min_size(origin, row ? row->size : Vector{}); }
    size_t char_count() const { return (row ? row->glyphs.size() : 0) + (newline_after ? 1 : 0); }
};

// A character position in a galley: one per glyph and one per row ending in a line feed.
struct CCursor {
    size_t index = 0;
    bool prefer_next_row = false;  // at a wrap, the start of the next row
    friend constexpr bool operator==(const CCursor&, const CCursor&) = default;
};

// Laid-out text: immutable once built and shared by reference count.
struct Galley {
    std::shared_ptr<const TextLayoutRequest> request;
    std::vector<RowPlacement> rows;
    bool truncated = false;
    Rectangle bounds{{0, 0}, {0, 0}};
    Rectangle ink_bounds = Rectangle::nothing();
    size_t vertex_count = 0;
    size_t index_count = 0;
    Vector natural_size;
    float pixels_per_point = 1;
    // Filled by stack_rows, for long edited texts: the character index at each row's
    // start and, last, the count, so cursor arithmetic finds rows by search; and how far
    // any row's ink reaches beyond its row, so painting finds the rows in view by search.
    // Empty and infinite elsewhere: rows are then walked one by one.
    std::vector<size_t> row_char_starts;
    float row_ink_overhang = std::numeric_limits<float>::infinity();

    const std::string& text() const;
    Vector size() const { return bounds.size(); }
    bool is_empty() const { return rows.empty(); }
    // Characters in cursor arithmetic.
    size_t char_count() const;

    // Stacks paragraph galleys; rows stay shared with the inputs.
    static Galley concat(std::shared_ptr<const TextLayoutRequest> request,
                         const std::vector<std::shared_ptr<const Galley>>& galleys, float pixels_per_point);
    // Stacks rows top to bottom in the given order (each keeps its x and its line-feed
    // flag); the natural size is the widest row by the total height.
    static Galley stack_rows(std::shared_ptr<const TextLayoutRequest> request, std::vector<RowPlacement> rows,
                             float pixels_per_point);
    // Appends one galley's rows moved down by y_offset and snapped to pixels.
    static void join_rows(std::vector<RowPlacement>& joined, const Galley& galley, float y_offset,
                          float pixels_per_point, Rectangle& bounds, Rectangle& ink_bounds, bool last);

    CCursor begin_cursor() const { return {0, false}; }
    CCursor end_cursor() const;
    CCursor cursor_at_point(Point p) const;
    CCursor cursor_at_point(float x, float y) const { return cursor_at_point(Point{x, y}); }
    Rectangle cursor_rect(CCursor cursor) const;
    CCursor normalize_cursor(CCursor cursor) const;
    CCursor cursor_row_start(CCursor cursor) const;
    CCursor cursor_row_end(CCursor cursor) const;
    CCursor cursor_paragraph_start(CCursor cursor) const;
    CCursor cursor_paragraph_end(CCursor cursor) const;
    std::pair<CCursor, std::optional<float>> cursor_one_row_up(CCursor cursor, std::optional<float> h = {}) const;
    std::pair<CCursor, std::optional<float>> cursor_one_row_down(CCursor cursor, std::optional<float> h = {}) const;
    // One rectangle per row for the characters [from, to), in galley coordinates, each
    // as tall as its row: a selection's highlight. A line feed inside the range adds
    // `newline_width` after its row; a range that only touches a row's end skips it.
    std::vector<Rectangle> range_rects(size_t from, size_t to, float newline_width = 0) const;

    // (row, column) of a cursor; (0, 0) for a galley without rows.
    std::pair<size_t, size_t> layout_position(CCursor cursor) const;
    CCursor cursor_from_layout(size_t row, size_t column) const;
    // First character index of a row.
    size_t row_start_index(size_t row) const;
    // Characters of a row's glyphs (its line feed not counted). With the row index this
    // is the index's count, so a row kept without its glyphs still counts its characters.
    size_t row_glyph_count(size_t row) const;
    // Whether row_char_starts holds the rows' starts (then rows are also top to bottom).
    bool has_row_index() const { return row_char_starts.size() == rows.size() + 1; }
    // The first row whose bottom is at or below y, for a galley with the row index.
    size_t first_row_reaching(float y) const;
};

// Adds a placed row to the galley's bounds, ink bounds and mesh totals.
void add_row_extent(Galley& galley, const RowPlacement& placed);

// With the request's round_to_ui_grid: row sizes and bounds on the 1/32 grid, the right
// edge held to the width limit unless the text overflowed it by more than a point.
void finish_galley_ui_grid(Galley& galley);
// The same for a galley whose rows are on the grid already: only its bounds.
void finish_galley_bounds_ui_grid(Galley& galley);

// Rounds to the 1/32-point grid of the toolkit, halves away from zero.
inline float snap_to_ui_grid(float v) { return std::round(v * 32.0f) * (1.0f / 32.0f); }

}  // namespace kestrine::text
