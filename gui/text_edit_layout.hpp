#pragma once
// The laid-out text of a text edit, kept between frames. A change lays out again only
// the rows around it: from a row start just before the change until a new row starts
// where an old row started after it; the old rows are taken from there on. Long
// paragraphs are laid out in pieces of whole rows, so a keystroke in one very long
// paragraph lays out a few rows, not the paragraph.
//
// When the rows after a change do not meet the old ones within a byte budget (a word
// pushed from row to row through a long paragraph), the old rows are taken anyway
// after one short row, and the following updates lay out on from there, a budget at a
// time, until the rows meet or the paragraph ends.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/text.hpp"

namespace kestrine::text {
class FontSystem;
}

namespace gui {

struct EditLayoutParams {
    FontSelection font;
    float wrap_width = std::numeric_limits<float>::infinity();  // points; infinity: one row per paragraph
    float pixels_per_point = 1;
    friend bool operator==(const EditLayoutParams&, const EditLayoutParams&) = default;
};

class EditLayout {
public:
    // Brings the layout up to `text` and returns the block to paint and hit-test; the
    // galley's character positions are those of the text (one per character, one per
    // line feed).
    std::shared_ptr<const TextBlock> update(kestrine::text::FontSystem& fonts, const EditLayoutParams& params,
                                            std::string_view text);
    // Whether rows wait for a later update to be laid out on (the caller asks for a frame).
    bool has_pending_rows() const { return !m_short_rows.empty(); }
    // Bytes of text the last update laid out (0 when it reused everything).
    size_t last_laid_out_bytes() const { return m_laid_out; }
    // Bytes laid out by every update so far.
    size_t total_laid_out_bytes() const { return m_total_laid_out; }

    // Bytes laid out per update beyond the change itself.
    static constexpr size_t kBudgetBytes = 768;
    // Pieces of a long paragraph laid out at once, bytes.
    static constexpr size_t kPieceBytes = 2048;
    // After the change, pieces start this small: usually the rows meet the old ones at once.
    static constexpr size_t kFirstPieceBytes = 256;

private:
    // One row and the bytes of the text it shows; a paragraph's line feed belongs to no row.
    struct Row {
        size_t start = 0;
        size_t end = 0;
        bool newline_after = false;
        std::shared_ptr<kestrine::text::GalleyRow> row;
        float origin_x = 0;
        // The row's measures, noted when it is laid out: stacking the rows of a long
        // text reads these, not the rows themselves.
        kestrine::Vector size;
        kestrine::Rectangle ink = kestrine::Rectangle::nothing();
        size_t glyphs = 0;
        uint32_t vertices = 0;
        uint32_t indices = 0;
    };
    // What one pass over the rows changed.
    struct Pass {
        size_t from = 0;  // the first byte laid out again
        size_t resume = std::numeric_limits<size_t>::max();  // where old rows were taken again (new bytes)
        size_t short_row = std::numeric_limits<size_t>::max();  // a row cut short by the budget
        size_t old_from = std::numeric_limits<size_t>::max();  // the first old row taken again
    };

    // Lays out text from byte `from` (a row start) on into `out`. With old rows to meet:
    // bytes before `change_end` are new; after it, a row starting where an old row started
    // (shifted by `delta`) ends the pass, and so does the budget; the old rows from there
    // on are taken again by splice().
    Pass lay_out_from(kestrine::text::FontSystem& fonts, std::string_view text, size_t from, bool meet_old,
                      size_t change_end, std::ptrdiff_t delta, size_t budget, std::vector<Row>& out);
    // Puts a pass's rows in place of the old rows from row `first` to those taken again,
    // which move by `delta` bytes.
    void splice(size_t first, std::vector<Row> fresh, const Pass& pass, std::ptrdiff_t delta);
    // The rows of text[start, end) laid out as one paragraph.
    std::vector<Row> lay_out_piece(kestrine::text::FontSystem& fonts, std::string_view text, size_t start, size_t end);
    // Whether row k ended at a break between words (white space, East Asian text), so
    // the rows before it do not depend on what follows it.
    bool breaks_between_words(size_t k) const;
    // How far before a change rows that end inside words are laid out again.
    static constexpr int kMostRowsBack = 16;
    // Keeps the short rows that a pass left alone (shifted) and adds its own.
    void note_pass(const Pass& pass, std::ptrdiff_t delta);
    // The block for the rows; the last block's storage is reused when nothing else holds
    // it, so only the rows that changed are put in and the rest moved.
    std::shared_ptr<const TextBlock> assemble(std::string_view text);

    EditLayoutParams m_params;
    uint64_t m_cache_instance = 0;
    std::string m_text;
    std::vector<Row> m_rows;
    // Starts of rows that end early because a pass ran out of budget, ascending.
    std::vector<size_t> m_short_rows;
    std::shared_ptr<const TextBlock> m_block;
    size_t m_laid_out = 0;
    size_t m_total_laid_out = 0;
};

}  // namespace gui
