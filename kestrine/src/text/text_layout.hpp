#pragma once
// Text layout: a request becomes a galley for one scale. Paragraphs are shaped into
// glyphs with font fallback, broken into rows (word and East Asian rules, row limit,
// elision), aligned, placed and tessellated on the pixel grid.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {
class FontSystem;
class ShapeCache;
}

namespace kestrine::text::text_layout {

// Lays the request out at pixels_per_point. Changes only the font system (atlas, caches).
Galley layout(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, float pixels_per_point);

// Lays the request out by reusing the rows of `before`, an earlier layout of a one-paragraph
// text with the same settings, up to shortly before the first byte or format that differs:
// only the rest is shaped and broken again, so a paragraph that grows at its end costs what
// its new text costs. The result equals layout()'s. Nothing when `before` cannot serve (other
// settings, several paragraphs, a row limit, alignment other than left, no row to keep).
// `before` must come from the same glyph atlas.
std::optional<Galley> layout_after(FontSystem& fonts, const Galley& before,
                                   std::shared_ptr<const TextLayoutRequest> request, float pixels_per_point);

// Lays out a one-paragraph request that goes on from a row of a longer paragraph, the row
// that began with the pen at `pen` (physical pixels; GalleyRow::pen_start): its first glyph
// starts a row, and its rows are those the whole paragraph has from there on.
Galley layout_continued(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, double pen,
                        float pixels_per_point);

// Where a row of a text's whole layout begins: its byte, the pen (physical pixels) at its
// first glyph, and whether it begins a paragraph (line feeds part them) rather than going on
// from the row before. `y` is the row's top as the whole layout places it and `height` its
// height on the pixel grid (the next row's top is y + height on that grid), in points.
// `script` is the shaper's script (a HarfBuzz tag) for the run of one face the row begins
// inside of, which its first letter may not share; 0 when the row begins a run.
struct RowStart {
    size_t byte = 0;
    double pen = 0;
    bool fresh = true;
    float y = 0;
    float height = 0;
    uint32_t script = 0;
    friend bool operator==(const RowStart&, const RowStart&) = default;
};

// Lays out a one-paragraph request that begins at the row start `from` of a longer paragraph
// (its byte is the request's first; its y and height are not read): the rows are those the
// whole paragraph has from there on, as far as the request's text reaches. `starts` gets,
// for each row, where it begins as find_row_starts() has it (bytes into the request, no y or
// height), or nothing for a row that goes with the row before (it begins inside a run, so no
// layout may begin there); it stays empty when the rows cannot be told apart so (their
// characters do not follow the text, elision).
Galley layout_from(FontSystem& fonts, std::shared_ptr<const TextLayoutRequest> request, RowStart from,
                   float pixels_per_point, std::vector<std::optional<RowStart>>* starts = nullptr);

// The text [begin, end) of a request with its spans (cut to it) and its settings; a span
// begun before it has spent its leading gap.
TextLayoutRequest request_between(const TextLayoutRequest& request, size_t begin, size_t end);

// Whether a text's rows can be found and laid out a stretch at a time (left-aligned, no row
// limit, spans covering the text in order).
bool lays_out_in_stretches(const TextLayoutRequest& request);

// The starts of the rows of the request's whole layout from `from` (one of them) on, in
// order, up to the first at or past byte `until` or the text's end. The text is shaped a
// stretch at a time, with some text after each for the shaper's context, so the rows equal
// layout()'s. Nothing when the rows do not follow the text (a row that begins inside a
// right-to-left run).
struct FoundRows {
    std::vector<RowStart> starts;  // `from` first; the last one's height is 0 unless `complete`
    bool complete = false;         // the last start's row ends the text
};
inline constexpr size_t kRowStretchBytes = 16 * 1024;
std::optional<FoundRows> find_row_starts(FontSystem& fonts, const TextLayoutRequest& request, float pixels_per_point,
                                         RowStart from, size_t until, size_t stretch_bytes = kRowStretchBytes);

// The rows of the request's whole layout from the row start `from` to the row start at byte
// `to` (or the text's end), alone: the same glyphs, sizes, meshes and places as those rows
// in layout()'s galley (the first at `from.y`; the galley's bounds begin there). The
// galley's request holds the text between.
std::optional<Galley> layout_rows(FontSystem& fonts, const TextLayoutRequest& request, float pixels_per_point,
                                  RowStart from, size_t to);

// The shaped words that the font system's layouts share.
ShapeCache& shape_cache(FontSystem& fonts);

// A face's metrics at a size with its own and the given variations; coordinates are
// left out when they are all 0. Default metrics when the key names no loaded face.
FontMetrics face_metrics(FontSystem& fonts, uint64_t face, const std::vector<FontVariation>& variations,
                         float pixels_per_point, float size);

// What the shaping stage keeps per span while it pushes glyphs.
struct SpanConstants {
    uint32_t span = 0;
    float pixels_per_point = 1;
    float line_height = 0;
    float font_ascent = 0;
    float font_height = 0;
};

// One paragraph while it is shaped: x in points from the paragraph start, y NaN.
struct LayoutParagraph {
    std::vector<PlacedGlyph> glyphs;
    // The pen in physical pixels, summed in double: a long line's rows restart from it and
    // must meet the whole layout's glyphs far along.
    std::vector<double> pens;  // at each glyph
    double pen_x = 0;
    uint32_t first_span = 0;
    float empty_height = 0;  // points
    // The paragraph goes on from a row of an earlier layout: its first glyph starts a row
    // and keeps the x it had there.
    bool continues_row = false;

    // Zero-advance records at the pen for the characters of a cluster after the first `skip`.
    void push_cluster_tail(const SpanConstants& span, std::string_view cluster, size_t skip, float face_ascent,
                           float face_height);
};

// Characters of the break rules.
bool is_cjk(char32_t c);
bool is_whitespace(char32_t c);  // the Unicode White_Space property
bool is_no_line_start(char32_t c);
// The characters that may not begin a row after a CJK character, in their listed order.
extern const std::string_view NO_LINE_START_CHARS;

// Where a row may end, by the break rules: the latest glyph of each kind seen since the
// row began. Row breaking and estimates of rows without shaping both use it.
struct BreakCandidates {
    std::optional<size_t> whitespace, cjk, before_cjk, hyphen, punctuation, any;

    // Glyph i shows `c`; `next` is the following glyph's character unless i is the last.
    void add(size_t i, char32_t c, bool last, char32_t next);
    // After a break the new row starts at `row_start`: only candidates before it are gone.
    void forget_before(size_t row_start);
    bool has_good(bool any_char) const;
    // The glyph after which to break; none before the first candidate.
    std::optional<size_t> index(bool any_char) const;
};

struct BrokenRows {
    std::vector<RowPlacement> rows;
    bool truncated = false;
};

// Rows from shaped paragraphs (consumed): heights 0, y not yet placed, no elision.
BrokenRows break_rows(std::vector<LayoutParagraph>& paragraphs, const TextLayoutRequest& request,
                      float pixels_per_point);
// Replaces the end of the last row with the elision character when text was cut off.
void elide(FontSystem& fonts, BrokenRows& broken, const TextLayoutRequest& request, float pixels_per_point);
// Alignment, vertical placement, row meshes and totals; `finish` puts sizes on the toolkit's
// grid when the request asks for it. Rows are placed down from `top`.
Galley assemble(std::shared_ptr<const TextLayoutRequest> request, BrokenRows broken, Vector natural_size,
                float pixels_per_point, bool finish = true, float top = 0);

}  // namespace kestrine::text::text_layout
