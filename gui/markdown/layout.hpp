#pragma once
// Lays parsed Markdown out as kestrine shapes: text through the galley cache, code blocks
// highlighted, plus the bars, rules, boxes and markers around them. Coordinates are relative
// to the document's top-left corner.

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "gui/markdown/document.hpp"
#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/shape.hpp"
#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {
class FontSystem;
}
namespace gui::highlight {
class LineHighlighter;
}

namespace gui::markdown {

// The renderer's default look. `text` is the scope's text colour, so an overridden colour
// reaches every paragraph.
struct Look {
    float body_size = 14;
    float code_size = 13;
    kestrine::Color text{200, 200, 200, 255};
    kestrine::Color strong{255, 255, 255, 255};
    kestrine::Color weak{140, 140, 140, 255};
    kestrine::Color link{90, 170, 255, 255};
    kestrine::Color code_background{64, 64, 64, 255};
    kestrine::Color rule{90, 90, 90, 255};
    bool dark = true;  // picks the highlighting theme
    float block_spacing = 8;
    float indent = 18;
    // Room kept below a table that scrolls sideways, for its scroll bar.
    float scroll_bar = 0;

    friend bool operator==(const Look&, const Look&) = default;
};

// Characters [begin, end) of a galley that open `target` when clicked.
struct LinkRun {
    size_t begin = 0;
    size_t end = 0;
    std::string target;
};

struct LinkArea {
    kestrine::Point offset;  // galley origin in document coordinates
    std::shared_ptr<const kestrine::text::Galley> galley;
    std::vector<LinkRun> runs;
};

// A place for an image the widget loads by its address; `alt` is shown until it is ready
// and when it fails.
struct ImageSlot {
    kestrine::Rectangle rect;
    std::string uri;
    std::string alt;
};

// Images shown from Markdown: only data the reply carries itself ("data:image/…;base64,")
// and bytes the application registered ("bytes://"). Remote addresses are never fetched
// on their own, so showing a reply tells no third party about it.
bool is_loadable_image(std::string_view uri);
inline constexpr float kImageSlotHeight = 180;

// How a piece of text follows the one before it in the same block when both are copied.
enum class TextJoin : uint8_t { Line, Cell };

// A galley of the block's text, for selecting and copying.
struct TextArea {
    kestrine::Point offset;  // galley origin in block coordinates
    std::shared_ptr<const kestrine::text::Galley> galley;
    size_t shape = 0;  // its text shape in `shapes`
    TextJoin join = TextJoin::Line;
};

// Part of a block that scrolls sideways when it is wider than its room: a table. Its shapes
// and texts are drawn moved left by the scrolled distance and cut at the room's edges.
struct Sideways {
    float left = 0;      // the room's left edge, in block coordinates
    float room = 0;      // its width; 0: as far as the document's right edge
    float top = 0;       // block coordinates; a nested table's bar room is included
    float bottom = 0;
    float content = 0;   // the width of what scrolls
    size_t shapes_begin = 0, shapes_end = 0;
    size_t texts_begin = 0, texts_end = 0;
    // Carries on the part of the block above it: the rows of one top-level table.
    bool continues = false;
};

// One top-level block, or one item of a top-level list or row of a top-level table, laid out
// with its top at y = 0. Items and rows are laid out on their own so that a growing list or
// table costs only its new ones.
struct BlockLayout {
    std::vector<kestrine::Shape> shapes;  // in painting order
    std::vector<TextArea> texts;          // in reading order; list markers are not text
    std::vector<LinkArea> links;
    std::vector<ImageSlot> images;
    std::vector<Sideways> sideways;
    float height = 0;
    // An item or row after the first of its list or table: `gap` above it instead of the
    // spacing between blocks.
    bool continues = false;
    float gap = 0;
    // A piece of a paragraph too long to lay out whole, after its first: its text carries on
    // the piece above's, and copying joins them with nothing between.
    bool run_on = false;
    // Laid out from an estimate only, with no galleys: a piece of a long paragraph out of
    // view. Its one text area holds an empty galley.
    bool hollow = false;
    // The galley cache entries the block's text came from; the layout holds the galleys, so
    // they stay good after the cache lets them go, until the cache itself is replaced.
    std::vector<std::pair<uint64_t, std::shared_ptr<const kestrine::text::Galley>>> galleys;

    std::optional<std::string> link_at(kestrine::Point local) const;
};

struct DocumentLayout {
    std::vector<std::shared_ptr<const BlockLayout>> blocks;  // blocks, items and rows
    std::vector<float> block_tops;  // top of each
    float width = 0;
    float height = 0;

    // The link under a point, if any.
    std::optional<std::string> link_at(kestrine::Point p) const;
    // Every shape moved to its block's place (tests and small texts; painting walks the blocks).
    std::vector<kestrine::Shape> shapes() const;
};

// Highlighting of a code block that is still being written: lines are highlighted once, in
// order, as the next one begins; the last line shows plain until then.
struct GrowingCode {
    std::shared_ptr<highlight::LineHighlighter> highlighter;
    std::string language;
    Look look;
    std::string done;                            // the lines highlighted so far
    kestrine::text::TextLayoutRequest request;   // their spans
};

// A text longer than this is too long to lay out whole in a frame: inside a block it is left
// to the caller (LongText), which lays it out a run of rows at a time near the view.
inline constexpr size_t kLongTextBytes = 8192;

// The room left in a block for its first long text, which the caller lays out: the block is
// laid out around it as if the text were `height` tall.
struct LongTextHole {
    float height = 0;
    // Made on first use (the text's request at its wrap width); kept while the block stays.
    std::shared_ptr<const kestrine::text::TextLayoutRequest> request;
    std::vector<LinkRun> links;
    // Where the layout put it.
    bool found = false;
    kestrine::Point at;     // the text's galley origin in block coordinates
    kestrine::Color colour;
    size_t shape = 0;       // its place among the block's shapes
    size_t text = 0;        // and among its texts
    TextJoin join = TextJoin::Line;
};

// Whether a block holds a text longer than kLongTextBytes.
bool holds_long_text(const Block& block);

// Lays one block out at `width` points. Text goes through the galley cache of the scale.
// A top-level code block that grows frame by frame may carry its highlighting in `growing`.
// `earlier`, the layout of an earlier state of the same block in the same look, width and
// atlas, lends its text the rows that stay as they were.
BlockLayout layout_block(kestrine::text::FontSystem& fonts, const Block& block, const Look& look, float width,
                         float pixels_per_point, GrowingCode* growing = nullptr, const BlockLayout* earlier = nullptr,
                         LongTextHole* hole = nullptr);

// Item `index` of a top-level list, at the list's left edge.
BlockLayout layout_list_item(kestrine::text::FontSystem& fonts, const Block& list, size_t index, const Look& look,
                             float width, float pixels_per_point, const BlockLayout* earlier = nullptr,
                             LongTextHole* hole = nullptr);
// The room left of a list's items for their markers (the widest number of an ordered list).
float list_indent(const Block& list, const Look& look);

// A table cell laid out on one line: its natural width (padding included) and the text as shown
// whenever its column is at least that wide. A cell of a long text is not laid out on one
// line: it is given a width no column reaches (it wraps) and no galley.
inline constexpr float kLongCellWidth = 1e6f;
struct MeasuredCell {
    float width = 0;
    float word = 0;  // the narrowest column that breaks no word of it (within a limit), padding included
    std::shared_ptr<const kestrine::text::Galley> galley;
    std::vector<LinkRun> links;
};
std::vector<MeasuredCell> measure_row(kestrine::text::FontSystem& fonts, const Block& row, const Look& look,
                                      float pixels_per_point);
// What each column of a table needs: the width that shows every cell on one line, and the
// least that breaks no word.
struct TableColumns {
    std::vector<float> natural;
    std::vector<float> least;
};
// Raises each column's needs to the row's cell where that needs more.
void widen(TableColumns& columns, const std::vector<MeasuredCell>& row);
// Column widths: the natural ones when they fit in `width`, else shrunk toward the least
// ones in proportion to what each can give (the cells then wrap between words). A table
// whose least widths do not fit scrolls sideways, its columns as wide as they need up to a
// readable measure (and never below their least).
std::vector<float> table_column_widths(const TableColumns& columns, float width, const Look& look);
// One row of a top-level table in the given column widths, with its rules; only cells wider
// than their column are laid out again.
BlockLayout layout_table_row(kestrine::text::FontSystem& fonts, const Block& row, const std::vector<MeasuredCell>& cells,
                             bool first, const std::vector<float>& widths, const Look& look, float pixels_per_point,
                             LongTextHole* hole = nullptr);

// Whether a part of a block scrolls sideways in a document `width` points wide.
bool scrolls_sideways(const Sideways& part, float width);

// Stacks the block layouts with the look's spacing, items and rows with their own gap; those
// before `from` are in place already. A top-level table that scrolls sideways keeps room for
// its bar below its last row.
void stack_blocks(DocumentLayout& layout, const Look& look, size_t from = 0);

// Lays the blocks out at `width` points, top-level lists and tables item by item.
DocumentLayout layout_document(kestrine::text::FontSystem& fonts, const Blocks& blocks, const Look& look,
                               float width, float pixels_per_point);

// The layout request of a run of spans in the look (exposed for tests).
kestrine::text::TextLayoutRequest spans_request(const std::vector<Span>& spans, const Look& look, float size,
                                                kestrine::Color colour, float wrap_width,
                                                std::vector<LinkRun>* links = nullptr);

// The text of a code block as a request, highlighted when a syntax matches the language.
kestrine::text::TextLayoutRequest code_request(const std::string& code, const std::string& language,
                                               const Look& look, float wrap_width, GrowingCode* growing = nullptr);

}  // namespace gui::markdown
