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
//
// A long text pays for the rows in view: a large paste, or any text laid out afresh
// past a size, is cut into rows estimated from its characters' advances by the same
// break rules (no shaping, no glyphs), and only the rows in view and around the caret
// are laid out and kept with their glyphs and meshes. Rows that leave the view let go
// of their glyphs and keep their place, size and bytes. A row shown is always the row
// laying its whole paragraph out gives: it is laid out on from the last row of the
// paragraph whose start and pen are known to be the whole layout's (the paragraph's
// start at worst), and estimates stand only for rows out of view.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/text.hpp"
#include "kestrine/src/text/text_layout.hpp"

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

// What the caller shows of the text: the rows between `top` and `bottom` (points from
// the galley's top) and those around byte `focus` (the caret) are laid out with their
// glyphs. The default shows everything.
struct EditView {
    float top = -std::numeric_limits<float>::infinity();
    float bottom = std::numeric_limits<float>::infinity();
    size_t focus = std::numeric_limits<size_t>::max();

    bool everything() const { return top == -std::numeric_limits<float>::infinity() && bottom == std::numeric_limits<float>::infinity(); }
};

class EditLayout {
public:
    // Brings the layout up to `text` and returns the block to paint and hit-test; the
    // galley's character positions are those of the text (one per character, one per
    // line feed). Rows outside the view may be kept without glyphs: the galley counts
    // their characters by its row index and paints nothing for them.
    std::shared_ptr<const TextBlock> update(kestrine::text::FontSystem& fonts, const EditLayoutParams& params,
                                            std::string_view text, const EditView& view = {});
    // Whether rows wait for a later update to be laid out on (the caller asks for a frame).
    bool has_pending_rows() const { return !m_short_rows.empty() || m_finding; }
    // Bytes of text the last update laid out (0 when it reused everything).
    size_t last_laid_out_bytes() const { return m_laid_out; }
    // Bytes laid out by every update so far.
    size_t total_laid_out_bytes() const { return m_total_laid_out; }
    // Rows kept with their glyphs and meshes, and the characters they hold.
    size_t kept_rows() const { return m_kept_rows; }
    size_t kept_chars() const { return m_kept_chars; }

    // Bytes laid out per update beyond the change itself.
    static constexpr size_t kBudgetBytes = 768;
    // Pieces of a long paragraph laid out at once, bytes.
    static constexpr size_t kPieceBytes = 2048;
    // After the change, pieces start this small: usually the rows meet the old ones at once.
    static constexpr size_t kFirstPieceBytes = 256;
    // New text longer than this is cut into estimated rows; only what is shown is laid out.
    static constexpr size_t kEstimateBytes = 32 * 1024;
    // Rows keep their glyphs while they hold fewer characters than this in all; past it,
    // rows away from the view and the caret let go of theirs.
    static constexpr size_t kKeptChars = 24 * 1024;
    // Rows on each side of the caret's row that are kept laid out.
    static constexpr size_t kCaretRows = 8;
    // Rows farther than this from the last anchored row of their paragraph are reached by
    // finding the row starts on the way, not by laying the rows out.
    static constexpr size_t kWalkBytes = 8 * 1024;
    // Bytes whose row starts one update finds, about: a paste of megabytes with the caret at
    // its end is shown over a few frames, each within a fraction of a second.
    static constexpr size_t kFindBytesPerUpdate = 256 * 1024;
    // Bytes whose row starts were found (not laid out) by every update so far.
    size_t total_found_bytes() const { return m_found; }

private:
    // One row and the bytes of the text it shows; a paragraph's line feed belongs to no row.
    struct Row {
        size_t start = 0;
        size_t end = 0;
        bool newline_after = false;
        // The row starts where, and with the pen at which, laying its whole paragraph out
        // starts it (physical pixels from the paragraph's start), so rows laid out on from it
        // are the whole layout's. Estimated rows are not, but for a paragraph's first; in a
        // paragraph those that are come first.
        bool anchored = false;
        double pen = 0;
        // The shaper's script for the run the row begins inside (0: the row begins one), so
        // that rows laid out on from it shape that run as the whole layout does.
        uint32_t script = 0;
        // The row begins inside a right-to-left run or a cluster: it goes with the row before,
        // and nothing is laid out on from it.
        bool inside_run = false;
        std::shared_ptr<kestrine::text::GalleyRow> row;  // the glyphs and mesh, when kept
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
        // The row of the pass that met the old one taken again: whether it is anchored, its pen
        // and script.
        bool resume_anchored = false;
        double resume_pen = 0;
        uint32_t resume_script = 0;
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
    // The rows of text[start, end): a paragraph, or rows going on from an anchored row
    // that begins there as `from` has it (anchored ones then).
    std::vector<Row> lay_out_piece(kestrine::text::FontSystem& fonts, std::string_view text, size_t start, size_t end,
                                   std::optional<kestrine::text::text_layout::RowStart> from);
    // How the row that starts at byte `at` begins when rows can be laid out on from it
    // (anchored, not inside a run; fresh at a paragraph's start), looked up among the rows.
    std::optional<kestrine::text::text_layout::RowStart> anchored_start(std::string_view text, size_t at) const;
    // How an anchored row in the middle of a paragraph begins, for laying out on from it.
    static kestrine::text::text_layout::RowStart start_of(const Row& row);
    // Whether rows can be laid out on from row k: it is the whole layout's, and begins a run
    // or with the script of the run it lies in known.
    bool starts_layout(size_t k) const { return m_rows[k].anchored && !m_rows[k].inside_run; }
    // Like lay_out_from without a budget, but rows are estimated from the characters'
    // advances and have no glyphs.
    Pass estimate_from(kestrine::text::FontSystem& fonts, std::string_view text, size_t from, bool meet_old,
                       size_t change_end, std::ptrdiff_t delta, std::vector<Row>& out);
    // The advance of a character in points, and the row height, for estimates.
    float advance_of(kestrine::text::FontSystem& fonts, char32_t c);
    void learn_metrics(kestrine::text::FontSystem& fonts);
    // Replaces the rows of row a's paragraph from row a (anchored) to about row `target`
    // with the whole layout's, found without glyphs. False when they cannot be found
    // (right-to-left text). Finds up to about `most` bytes past row a.
    bool find_rows(kestrine::text::FontSystem& fonts, std::string_view text, size_t a, size_t target, size_t most);
    // Lays out the rows in view and around the focus that have no glyphs, and lets go of
    // the glyphs of rows far from both once many are kept.
    void show(kestrine::text::FontSystem& fonts, std::string_view text, const EditView& view);
    // Rows [first, end) wanted with glyphs for the view (a second range for the focus).
    // Of those, rows [seen_first, seen_end) and the caret's row `focus` are on the screen:
    // they must be the whole layout's rows; the rest only need glyphs.
    struct Wanted {
        size_t first = 0, end = 0, focus_first = 0, focus_end = 0;
        size_t seen_first = 0, seen_end = 0, focus = std::numeric_limits<size_t>::max();
        bool contains(size_t k) const { return (first <= k && k < end) || (focus_first <= k && k < focus_end); }
        bool seen(size_t k) const { return (seen_first <= k && k < seen_end) || k == focus; }
    };
    Wanted wanted_rows(const EditView& view);
    // Whether row k must be laid out (again) for the view.
    bool needs_layout(const Wanted& w, size_t k) const {
        return !m_rows[k].row || (!m_rows[k].anchored && w.seen(k));
    }
    // Whether every row the view wants has its glyphs.
    bool shows_all(const EditView& view);
    // The top of every row and, last, the bottom of the text, unsnapped.
    void update_tops();
    // Whether row k ended at a break between words (white space, East Asian text), so
    // the rows before it do not depend on what follows it. `text` is what the rows show.
    bool breaks_between_words(std::string_view text, size_t k) const;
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
    // Rows laid out that end before this byte let go of their glyphs at once: a walk from
    // an anchored row to the view lays out rows nobody looks at.
    size_t m_glyphs_from = 0;
    // Starts of rows that end early because a pass ran out of budget, ascending.
    std::vector<size_t> m_short_rows;
    std::shared_ptr<const TextBlock> m_block;
    size_t m_laid_out = 0;
    size_t m_total_laid_out = 0;
    size_t m_found = 0;
    size_t m_found_now = 0;  // by this update
    bool m_finding = false;  // the rows wanted lie past what this update could find
    // Where the rows in view were last looked for; rows since then changed when dirty.
    std::vector<double> m_tops;
    bool m_tops_dirty = true;
    size_t m_kept_rows = 0;
    size_t m_kept_chars = 0;
    // Estimates: advances in points (ASCII by table, the rest as met) and the row height.
    bool m_metrics_known = false;
    float m_ascii_advance[128] = {};
    std::unordered_map<char32_t, float> m_advances;
    float m_row_height = 0;
    // Stands for every row kept without glyphs: as tall as a row, no mesh.
    std::shared_ptr<kestrine::text::GalleyRow> m_blank;
};

}  // namespace gui
