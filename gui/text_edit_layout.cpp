#include "gui/text_edit_layout.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "gui/text_edit_model.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace gui {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kNoBudget = kNone;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to end a piece of a long paragraph that should be about `limit` bytes: after
// a space in its second half, else at a character boundary. The piece's last row is
// laid out again with the next piece, so the cut only has to leave whole rows before it.
size_t cut_point(std::string_view text, size_t start, size_t limit) {
    const size_t half = start + (limit - start) / 2;
    const size_t space = text.substr(0, limit).rfind(' ');
    if (space != std::string_view::npos && space >= half) return space + 1;
    size_t cut = limit;
    while (cut > start + 1 && is_continuation(text[cut])) --cut;
    return cut;
}

TextLayoutRequest request_for(const EditLayoutParams& params, std::string text) {
    TextLayoutRequest r = TextJob::simple(std::move(text), params.font, Color::PLACEHOLDER, params.wrap_width).to_request();
    // As the galley cache does: whole points, so pieces wrap like the rest of the toolkit's text.
    if (std::isfinite(r.wrap.width_limit)) r.wrap.width_limit = std::round(r.wrap.width_limit);
    return r;
}

}  // namespace

std::shared_ptr<const TextBlock> EditLayout::update(kestrine::text::FontSystem& fonts, const EditLayoutParams& params,
                                                    std::string_view text) {
    // A new cache for the scale means a new atlas or new fonts: every row is stale.
    const uint64_t instance = fonts.scale_view(params.pixels_per_point).instance;
    const bool same_setup = m_block && params == m_params && instance == m_cache_instance;
    const bool same_text = same_setup && text == m_text;
    m_laid_out = 0;
    if (same_text && m_short_rows.empty()) return m_block;
    m_params = params;

    if (!same_setup || m_rows.empty()) {
        m_short_rows.clear();
        std::vector<Row> rows;
        lay_out_from(fonts, text, 0, false, 0, 0, kNoBudget, rows);
        m_rows = std::move(rows);
    } else if (!same_text) {
        const std::string_view old = m_text;
        const size_t common = std::min(old.size(), text.size());
        const size_t prefix = text_offsets::common_prefix(old, text);
        const size_t suffix = text_offsets::common_suffix(old, text, common - prefix);
        // From the row before the one holding the change: a shorter first word can move up
        // a row. A row's break was chosen at the glyph that did not fit, which lies in the
        // next row's first word; when that word runs on past the next row (a break inside a
        // word), the row before depends on the change too.
        auto after = std::upper_bound(m_rows.begin(), m_rows.end(), prefix,
                                      [](size_t at, const Row& row) { return at < row.start; });
        size_t r = after == m_rows.begin() ? 0 : static_cast<size_t>(after - m_rows.begin()) - 1;
        if (r > 0 && !m_rows[r - 1].newline_after) --r;
        for (int back = 0; back < kMostRowsBack && r > 0 && !m_rows[r - 1].newline_after && !breaks_between_words(r); ++back)
            --r;
        std::vector<Row> rows(std::make_move_iterator(m_rows.begin()),
                              std::make_move_iterator(m_rows.begin() + static_cast<std::ptrdiff_t>(r)));
        const auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old.size());
        const Pass pass = lay_out_from(fonts, text, m_rows[r].start, true, text.size() - suffix, delta, kBudgetBytes, rows);
        m_rows = std::move(rows);
        note_pass(pass, delta);
    }
    // What budget is left lays out on after the first row that was cut short.
    while (!m_short_rows.empty() && m_laid_out < kBudgetBytes) {
        const size_t at = m_short_rows.front();
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), at,
                                   [](const Row& row, size_t value) { return row.start < value; });
        if (it == m_rows.end() || it->start != at || it->newline_after || it + 1 == m_rows.end()) {
            m_short_rows.erase(m_short_rows.begin());
            continue;
        }
        std::vector<Row> rows(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(it));
        const Pass pass = lay_out_from(fonts, text, at, true, (it + 1)->start, 0, kBudgetBytes - m_laid_out, rows);
        m_rows = std::move(rows);
        note_pass(pass, 0);
    }
    if (!same_text) m_text.assign(text);
    m_cache_instance = instance;
    m_block = assemble(text);
    return m_block;
}

bool EditLayout::breaks_between_words(size_t k) const {
    using kestrine::text::text_layout::is_cjk;
    using kestrine::text::text_layout::is_whitespace;
    const auto& glyphs = m_rows[k].row->glyphs;
    if (glyphs.empty()) return true;
    const char32_t last = glyphs.back().ch;
    if ((is_whitespace(last) && last != 0xA0) || is_cjk(last)) return true;
    return k + 1 < m_rows.size() && !m_rows[k + 1].row->glyphs.empty() && is_cjk(m_rows[k + 1].row->glyphs.front().ch);
}

void EditLayout::note_pass(const Pass& pass, std::ptrdiff_t delta) {
    std::vector<size_t> kept;
    for (size_t at : m_short_rows) {
        const auto moved = static_cast<size_t>(static_cast<std::ptrdiff_t>(at) + delta);
        if (at < pass.from) kept.push_back(at);
        else if (pass.resume != kNone && at >= pass.from && moved >= pass.resume) kept.push_back(moved);
    }
    if (pass.short_row != kNone) kept.push_back(pass.short_row);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    m_short_rows = std::move(kept);
}

EditLayout::Pass EditLayout::lay_out_from(kestrine::text::FontSystem& fonts, std::string_view text, size_t from,
                                          bool meet_old, size_t change_end, std::ptrdiff_t delta, size_t budget,
                                          std::vector<Row>& out) {
    Pass pass;
    pass.from = from;
    auto old_row_at_or_after = [&](size_t at) {
        const auto old_at = static_cast<size_t>(static_cast<std::ptrdiff_t>(at) - delta);
        return std::lower_bound(m_rows.begin(), m_rows.end(), old_at,
                                [](const Row& row, size_t value) { return row.start < value; });
    };
    // The old rows are dropped after the pass: theirs are moved, not copied.
    auto take_old_rows = [&](std::vector<Row>::iterator it) {
        pass.resume = static_cast<size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        out.reserve(out.size() + static_cast<size_t>(m_rows.end() - it));
        for (; it != m_rows.end(); ++it) {
            Row moved = std::move(*it);
            moved.start = static_cast<size_t>(static_cast<std::ptrdiff_t>(moved.start) + delta);
            moved.end = static_cast<size_t>(static_cast<std::ptrdiff_t>(moved.end) + delta);
            out.push_back(std::move(moved));
        }
    };
    // Past the change, a row that starts where an old row started is followed by the old rows.
    auto meet = [&](size_t at) {
        if (!meet_old || at < change_end) return false;
        auto it = old_row_at_or_after(at);
        if (it == m_rows.end() || static_cast<std::ptrdiff_t>(it->start) + delta != static_cast<std::ptrdiff_t>(at))
            return false;
        take_old_rows(it);
        return true;
    };
    // Out of budget: the rest of the old row under `at` becomes a row of its own, cut
    // short, and the old rows follow it. Not when the paragraph ends first.
    auto cut_short = [&](size_t at, size_t para_end) {
        auto it = old_row_at_or_after(at);
        if (it == m_rows.end()) return false;
        const auto resume = static_cast<size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        if (resume <= at || resume > para_end) return false;
        std::vector<Row> rest = lay_out_piece(fonts, text, at, resume);
        pass.short_row = rest.back().start;
        for (Row& row : rest) out.push_back(std::move(row));
        take_old_rows(it);
        return true;
    };

    const bool wraps = std::isfinite(m_params.wrap_width);
    size_t pos = from;
    size_t want = meet_old ? (change_end > pos ? change_end - pos : 0) + kFirstPieceBytes : kPieceBytes;
    size_t laid_at_change = kNone;
    while (true) {
        if (meet(pos)) return pass;
        const size_t newline = text.find('\n', pos);
        const size_t para_end = newline == std::string_view::npos ? text.size() : newline;
        if (meet_old && pos >= change_end) {
            if (laid_at_change == kNone) laid_at_change = m_laid_out;
            if (m_laid_out - laid_at_change >= budget && cut_short(pos, para_end)) return pass;
        }
        size_t piece_end = para_end;
        if (laid_at_change != kNone) {
            // Past the change, pieces stay within what is left of the budget.
            const size_t left = budget - std::min(budget, m_laid_out - laid_at_change);
            want = std::min(want, std::max(left, kFirstPieceBytes));
        }
        if (wraps && para_end - pos > want) piece_end = cut_point(text, pos, pos + want);
        std::vector<Row> piece = lay_out_piece(fonts, text, pos, piece_end);
        const bool whole = piece_end == para_end;
        if (!whole && piece.size() < 2) {
            want *= 2;  // not one whole row yet
            continue;
        }
        // The last row of a piece that ends inside the paragraph is laid out again with
        // the next piece; its start is already right.
        const size_t keep = whole ? piece.size() : piece.size() - 1;
        for (size_t j = 0; j < keep; ++j) {
            if (j > 0 && meet(piece[j].start)) return pass;
            out.push_back(std::move(piece[j]));
        }
        want = meet_old ? std::min(2 * want, kPieceBytes) : kPieceBytes;
        if (!whole) {
            pos = piece.back().start;
            continue;
        }
        out.back().newline_after = para_end < text.size();
        if (para_end >= text.size()) return pass;
        pos = para_end + 1;
    }
}

std::vector<EditLayout::Row> EditLayout::lay_out_piece(kestrine::text::FontSystem& fonts, std::string_view text,
                                                       size_t start, size_t end) {
    auto request = std::make_shared<const TextLayoutRequest>(request_for(m_params, std::string(text.substr(start, end - start))));
    kestrine::text::Galley galley = kestrine::text::text_layout::layout(fonts, request, m_params.pixels_per_point);
    m_laid_out += end - start;
    m_total_laid_out += end - start;
    // One glyph per character: the rows' bytes follow from their glyph counts.
    const std::string_view piece = text.substr(start, end - start);
    std::vector<Row> rows;
    rows.reserve(galley.rows.size());
    size_t at = 0;
    for (kestrine::text::RowPlacement& placed : galley.rows) {
        Row row;
        row.start = start + at;
        const size_t glyphs = placed.row ? placed.row->glyphs.size() : 0;
        for (size_t g = 0; g < glyphs && at < piece.size(); ++g) at += text_offsets::byte_of_char(piece.substr(at), 1);
        row.end = start + at;
        row.origin_x = placed.origin.x;
        row.row = std::move(placed.row);
        rows.push_back(std::move(row));
    }
    if (rows.empty()) rows.push_back(Row{start, start, false, std::make_shared<kestrine::text::GalleyRow>(), 0});
    rows.back().end = end;
    return rows;
}

std::shared_ptr<const TextBlock> EditLayout::assemble(std::string_view text) const {
    auto request = std::make_shared<const TextLayoutRequest>(request_for(m_params, std::string(text)));
    std::vector<kestrine::text::RowPlacement> placed;
    placed.reserve(m_rows.size());
    for (const Row& row : m_rows) placed.push_back({row.row, {row.origin_x, 0}, row.newline_after});
    auto galley = std::make_shared<const kestrine::text::Galley>(
        kestrine::text::Galley::stack_rows(std::move(request), std::move(placed), m_params.pixels_per_point));
    auto block = std::make_shared<TextBlock>();
    block->rows.reserve(m_rows.size());
    for (size_t k = 0; k < m_rows.size(); ++k) {
        const Row& row = m_rows[k];
        block->rows.push_back(TextRow{galley->rows[k].rect(), row.start, row.end, row.newline_after});
    }
    block->size = galley->size();
    block->shown.assign(text);
    block->galley = std::move(galley);
    return block;
}

}  // namespace gui
