#pragma once
// The renderer's memory between frames, one per application: the parse of each shown text,
// kept under the id of the place that shows it so a growing reply re-parses only its tail.
// Entries not used during a pass are dropped at the start of the next one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gui/markdown/incremental.hpp"
#include "gui/markdown/layout.hpp"

namespace gui::markdown {

class Cache {
public:
    struct LongText;  // a long text laid out a run of rows at a time

    // The parse of `text` shown under `id` in pass `pass` (the toolkit's frame number).
    const IncrementalDocument& document(uint64_t id, std::string_view text, uint64_t pass);

    // The layout of `text` shown under `id`: every block whose text is unchanged keeps its
    // layout from earlier passes while width, look and scale stay the same, the last one too;
    // top-level lists and tables keep it item by item and row by row.
    const DocumentLayout& layout(kestrine::text::FontSystem& fonts, uint64_t id, std::string_view text,
                                 const Look& look, float width, float pixels_per_point, uint64_t pass);

    // Lays out the pieces of long texts that lie in view, between `top` and `bottom` of
    // the layout of `id` (and in the blocks `held`, a selection's), and lets go of the galleys
    // of those far from it. Returns whether the layout changed or still has rows in view to
    // find (the caller asks for another frame).
    bool fill(kestrine::text::FontSystem& fonts, uint64_t id, float top, float bottom,
              std::optional<std::pair<size_t, size_t>> held = std::nullopt);

    // Glyphs the kept layouts hold (tests: what a shown text costs in memory).
    size_t glyphs_held() const;

    // Blocks, list items and table rows laid out since the cache was made (tests and benchmarks).
    uint64_t blocks_laid_out() const { return blocks_laid_out_; }
    // Bytes of text in the blocks, items, rows and pieces laid out since then.
    uint64_t bytes_laid_out() const { return bytes_laid_out_; }

    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    using Piece = std::shared_ptr<const BlockLayout>;
    // What one top-level block was laid out from, and its layout.
    struct Laid {
        Block block;               // a list or table without its items or rows; empty for other blocks
        uint64_t fingerprint = 0;  // another block: what it was laid out from, hashed
        BlockKind kind = BlockKind::Paragraph;
        std::vector<Block> items;  // its items or rows as laid out
        std::vector<Piece> pieces; // one per item or row; one piece for any other block
        // Per item or row (one for any other block): the long text it holds, laid out a run of
        // rows at a time in pieces of its own, which stand in for its piece.
        std::vector<std::shared_ptr<LongText>> longs;
        std::vector<std::vector<MeasuredCell>> measured;  // a table's cells on one line, per row
        std::vector<float> widths;                         // a table's column widths (a list's indent)
        bool trusted = false;      // finished when laid out: the text cannot change it
        size_t checked = 0;        // leading items or rows that were closed when last compared
    };
    struct Entry {
        IncrementalDocument document;
        uint64_t last_pass = 0;
        std::vector<Laid> laid;
        std::vector<size_t> piece_start;  // where each block's pieces begin in `layout`
        uint64_t restarts = 0;
        size_t text_size = 0;      // the text the layout is of
        // The galley cache the layouts' galleys came from; a new one means a rebuilt glyph
        // atlas or new fonts, and everything is laid out again.
        uint64_t galley_cache = 0;
        Look look;
        float width = -1;
        float pixels_per_point = 0;
        DocumentLayout layout;
        GrowingCode growing;  // the open last block's highlighting, when it is code
    };
    void begin_pass(uint64_t pass);
    void lay_block(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, bool open_code);
    // Item or row `slot` of block `index` (the block itself when it is not split) with room
    // left for its long text.
    BlockLayout lay_frame(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot,
                          LongTextHole& hole, bool open_code);
    // Lays out the slot holding a long text: its frame and pieces. When no text of it is laid
    // out apart after all, returns the slot laid out whole.
    Piece lay_long(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot, bool open_code);
    // Plans a long text's pieces again; pieces of ranges that stay, before byte
    // `unchanged_before` of the text, are kept.
    void plan_pieces(kestrine::text::FontSystem& fonts, const Entry& entry, LongText& lt, size_t unchanged_before);
    void lay_range(kestrine::text::FontSystem& fonts, const Entry& entry, LongText& lt, size_t index);
    // Makes the long text's pieces from its frame and laid out ranges, laying the frame out
    // again when the text's height changed.
    void compose(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot, LongText& lt);
    // Finds rows of a long text toward what is in view and lays out the pieces in view; its
    // pieces begin at `first` in the layout. Returns whether they changed, and sets `more`
    // when rows in view are still to find.
    bool fill_long(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot, size_t first,
                   float top, float bottom, std::optional<std::pair<size_t, size_t>> held, bool& more);

    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t pass_ = 0;
    bool started_ = false;
    uint64_t blocks_laid_out_ = 0;
    uint64_t bytes_laid_out_ = 0;
};

}  // namespace gui::markdown
