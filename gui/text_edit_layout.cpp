#include "gui/text_edit_layout.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "gui/text_edit_model.hpp"
#include "kestrine/src/text/text_layout_types.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace gui {

namespace {

using kestrine::text::text_layout::RowStart;

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr size_t kNoBudget = kNone;
// Points of rows kept laid out above and below a short view.
constexpr float kMarginPoints = 200;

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
                                                    std::string_view text, const EditView& view) {
    // A new cache for the scale means a new atlas or new fonts: every row is stale.
    const uint64_t instance = fonts.scale_view(params.pixels_per_point).instance;
    const bool same_setup = m_block && params == m_params && instance == m_cache_instance;
    const bool same_text = same_setup && text == m_text;
    m_laid_out = 0;
    if (same_text && m_short_rows.empty() && shows_all(view)) return m_block;
    if (!same_setup) m_metrics_known = false;
    m_params = params;
    m_cache_instance = instance;

    if (!same_setup || m_rows.empty()) {
        m_short_rows.clear();
        std::vector<Row> rows;
        if (text.size() > kEstimateBytes) estimate_from(fonts, text, 0, false, 0, 0, rows);
        else lay_out_from(fonts, text, 0, false, 0, 0, kNoBudget, rows);
        m_rows = std::move(rows);
        m_tops_dirty = true;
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
        for (int back = 0; back < kMostRowsBack && r > 0 && !m_rows[r - 1].newline_after && !breaks_between_words(old, r); ++back)
            --r;
        // Not inside a run: its rows are laid out with the row before.
        while (r > 0 && m_rows[r].inside_run && !m_rows[r - 1].newline_after) --r;
        std::vector<Row> rows;
        const auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old.size());
        const size_t change_end = text.size() - suffix;
        // A large insertion (a paste) is estimated; the part of it in view is laid out below.
        const Pass pass = change_end - prefix > kEstimateBytes
                              ? estimate_from(fonts, text, m_rows[r].start, true, change_end, delta, rows)
                              : lay_out_from(fonts, text, m_rows[r].start, true, change_end, delta, kBudgetBytes, rows);
        splice(r, std::move(rows), pass, delta);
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
        std::vector<Row> rows;
        const auto first = static_cast<size_t>(it - m_rows.begin());
        const Pass pass = lay_out_from(fonts, text, at, true, (it + 1)->start, 0, kBudgetBytes - m_laid_out, rows);
        splice(first, std::move(rows), pass, 0);
        note_pass(pass, 0);
    }
    if (!same_text) {
        text_offsets::reserve_room(m_text, text.size());
        m_text.assign(text);
    }
    show(fonts, text, view);
    m_block = assemble(text);
    return m_block;
}

bool EditLayout::shows_all(const EditView& view) {
    const Wanted w = wanted_rows(view);
    for (size_t k = w.first; k < w.end; ++k)
        if (needs_layout(w, k)) return false;
    for (size_t k = w.focus_first; k < w.focus_end; ++k)
        if (needs_layout(w, k)) return false;
    return true;
}

void EditLayout::update_tops() {
    if (!m_tops_dirty && m_tops.size() == m_rows.size() + 1) return;
    m_tops.resize(m_rows.size() + 1);
    // In double: tens of thousands of rows down, a float sum is off by pixels.
    double y = 0;
    for (size_t k = 0; k < m_rows.size(); ++k) {
        m_tops[k] = y;
        y += m_rows[k].size.y;
    }
    m_tops.back() = y;
    m_tops_dirty = false;
}

EditLayout::Wanted EditLayout::wanted_rows(const EditView& view) {
    const size_t n = m_rows.size();
    Wanted w;
    if (view.everything()) {
        w.end = w.seen_end = n;
        return w;
    }
    update_tops();
    // The row holding y (the first or last row beyond the text).
    auto row_at = [&](float y) {
        const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + static_cast<std::ptrdiff_t>(n), y);
        return it == m_tops.begin() ? size_t{0} : static_cast<size_t>(it - m_tops.begin()) - 1;
    };
    if (n > 0 && view.top <= view.bottom) {
        // A view's height above and below, so a turn of the wheel finds its rows ready.
        const float margin = std::max(view.bottom - view.top, kMarginPoints);
        w.first = row_at(view.top - margin);
        w.end = std::min(n, row_at(view.bottom + margin) + 1);
        w.seen_first = row_at(view.top);
        w.seen_end = std::min(n, row_at(view.bottom) + 1);
    }
    if (n > 0 && view.focus != kNone) {
        auto it = std::upper_bound(m_rows.begin(), m_rows.end(), view.focus,
                                   [](size_t at, const Row& row) { return at < row.start; });
        const size_t k = it == m_rows.begin() ? 0 : static_cast<size_t>(it - m_rows.begin()) - 1;
        w.focus = k;
        w.focus_first = k - std::min(k, kCaretRows);
        w.focus_end = std::min(n, k + kCaretRows + 1);
    }
    return w;
}

void EditLayout::show(kestrine::text::FontSystem& fonts, std::string_view text, const EditView& view) {
    // Each round lays out one run of rows; the rows' heights may change, so the rows in
    // view are looked for again.
    m_found_now = 0;
    m_finding = false;
    for (size_t round = 0; round < 4 * kCaretRows + 64; ++round) {
        const Wanted w = wanted_rows(view);
        size_t a = kNone;
        for (size_t k = w.first; k < w.end && a == kNone; ++k)
            if (needs_layout(w, k)) a = k;
        for (size_t k = w.focus_first; k < w.focus_end && a == kNone; ++k)
            if (needs_layout(w, k)) a = k;
        if (a == kNone) break;
        // A row on the screen is laid out on from an anchored row: the whole layout's.
        size_t b = a + 1;
        while (b < m_rows.size() && needs_layout(w, b) && w.contains(b)) ++b;
        // The rows between the last anchored row of the paragraph and the view are laid out
        // on the way, and let go of their glyphs at once.
        size_t wanted_first = w.first < w.end ? std::min(a, w.first) : a;
        if (w.focus_first < w.focus_end) wanted_first = std::min(wanted_first, w.focus_first);
        m_glyphs_from = m_rows[wanted_first].start;
        const size_t target = a;
        while (a > 0 && !starts_layout(a)) --a;
        // Far from the last anchored row, the rows on the way are only found (shaped and
        // broken a stretch at a time, no glyphs), as a long paragraph in a reply is.
        // A frame finds so many bytes at most; the rows beyond wait, without glyphs, for the next.
        if (m_rows[target].start - m_rows[a].start > kWalkBytes) {
            if (m_found_now >= kFindBytesPerUpdate) {
                m_finding = true;
                break;
            }
            if (find_rows(fonts, text, a, target, kFindBytesPerUpdate - m_found_now)) continue;
        }
        // Whole paragraphs that are not long, as laying the text out at once does.
        size_t first = a;
        while (first > 0 && !m_rows[first - 1].newline_after && m_rows[a].start - m_rows[first - 1].start <= kPieceBytes)
            --first;
        if (first == 0 || m_rows[first - 1].newline_after) a = first;
        size_t last = b - 1;
        while (last + 1 < m_rows.size() && !m_rows[last].newline_after && m_rows[last + 1].end - m_rows[b - 1].end <= kPieceBytes)
            ++last;
        if (last + 1 == m_rows.size() || m_rows[last].newline_after) b = last + 1;
        std::vector<Row> rows;
        const Pass pass = lay_out_from(fonts, text, m_rows[a].start, true, m_rows[b - 1].end, 0, kBudgetBytes, rows);
        m_glyphs_from = 0;
        splice(a, std::move(rows), pass, 0);
        note_pass(pass, 0);
    }
    if (m_kept_chars + m_laid_out <= kKeptChars) return;
    const Wanted w = wanted_rows(view);
    for (size_t k = 0; k < m_rows.size(); ++k)
        if (m_rows[k].row && !w.contains(k)) m_rows[k].row.reset();
}

bool EditLayout::find_rows(kestrine::text::FontSystem& fonts, std::string_view text, size_t a, size_t target,
                           size_t most) {
    namespace tl = kestrine::text::text_layout;
    const size_t base = m_rows[a].start;
    const size_t newline = text.find('\n', base);
    const size_t para_end = newline == std::string_view::npos ? text.size() : newline;
    // The paragraph's last row.
    size_t last = a;
    while (last + 1 < m_rows.size() && !m_rows[last].newline_after) ++last;
    const TextLayoutRequest request = request_for(m_params, std::string(text.substr(base, para_end - base)));
    tl::RowStart from;
    from.fresh = base == 0 || text[base - 1] == '\n';
    from.pen = from.fresh ? 0.0 : m_rows[a].pen;
    from.script = from.fresh ? 0 : m_rows[a].script;
    const auto found = tl::find_row_starts(fonts, request, m_params.pixels_per_point, from,
                                              std::min(m_rows[target].start - base, most));
    if (!found || found->starts.size() < 2) return false;
    learn_metrics(fonts);
    const std::vector<tl::RowStart>& starts = found->starts;
    const float width = std::isfinite(m_params.wrap_width) ? std::round(m_params.wrap_width) : 0.0f;
    auto found_row = [&](const tl::RowStart& s, size_t end) {
        Row row;
        row.start = base + s.byte;
        row.end = end;
        row.anchored = true;
        row.pen = s.pen;
        row.script = s.script;
        // A start may stand for several rows (those that begin inside a run go with it):
        // laying it out gives them all.
        row.size = {width, s.height > 0 ? s.height : m_row_height};
        row.glyphs = text_offsets::char_count(text.substr(row.start, end - row.start));
        return row;
    };
    std::vector<Row> rows;
    rows.reserve(starts.size());
    for (size_t j = 0; j + 1 < starts.size(); ++j) rows.push_back(found_row(starts[j], base + starts[j + 1].byte));
    // The last start found: an old row that starts there is anchored now; else a row up to
    // the next old row stands for the rows between (laid out on when shown).
    const size_t at = base + starts.back().byte;
    size_t m = a + 1;
    while (m <= last && m_rows[m].start < at) ++m;
    if (m <= last && m_rows[m].start == at) {
        Row& met = m_rows[m];
        if (!met.anchored || met.pen != starts.back().pen || met.script != starts.back().script || met.inside_run)
            met.row.reset();
        met.anchored = true;
        met.pen = starts.back().pen;
        met.script = starts.back().script;
        met.inside_run = false;
    } else if (at < para_end || m > last) {
        Row row = found_row(starts.back(), m <= last ? m_rows[m].start : para_end);
        row.newline_after = m > last && m_rows[last].newline_after;
        rows.push_back(std::move(row));
    }
    m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(a), m_rows.begin() + static_cast<std::ptrdiff_t>(m));
    m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(a), std::make_move_iterator(rows.begin()),
                  std::make_move_iterator(rows.end()));
    std::erase_if(m_short_rows, [&](size_t s) { return s >= base && s < at; });
    m_tops_dirty = true;
    m_found += at - base;
    m_found_now += at - base;
    return true;
}

void EditLayout::splice(size_t first, std::vector<Row> fresh, const Pass& pass, std::ptrdiff_t delta) {
    m_tops_dirty = true;
    const size_t taken = std::clamp(pass.old_from, first, m_rows.size());
    for (size_t k = taken; k < m_rows.size(); ++k) {
        m_rows[k].start = static_cast<size_t>(static_cast<std::ptrdiff_t>(m_rows[k].start) + delta);
        m_rows[k].end = static_cast<size_t>(static_cast<std::ptrdiff_t>(m_rows[k].end) + delta);
    }
    const size_t replaced = taken - first;
    const size_t in_place = std::min(replaced, fresh.size());
    std::move(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(in_place),
              m_rows.begin() + static_cast<std::ptrdiff_t>(first));
    if (fresh.size() > replaced) {
        m_rows.insert(m_rows.begin() + static_cast<std::ptrdiff_t>(taken),
                      std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(in_place)),
                      std::make_move_iterator(fresh.end()));
    } else {
        m_rows.erase(m_rows.begin() + static_cast<std::ptrdiff_t>(first + in_place),
                     m_rows.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    // The old rows taken again went on from the pen the old text had there; when the pass
    // reached their first with another pen (text before it changed), the rest of their
    // paragraph is no longer the whole layout's.
    size_t k = first + fresh.size();
    if (k >= m_rows.size() || (k > 0 && m_rows[k - 1].newline_after) || k == 0) return;
    if (pass.resume_anchored && starts_layout(k) && m_rows[k].pen == pass.resume_pen &&
        m_rows[k].script == pass.resume_script) {
        return;
    }
    for (; k < m_rows.size() && m_rows[k].anchored; ++k) {
        m_rows[k].anchored = false;
        if (m_rows[k].newline_after) break;
    }
}

RowStart EditLayout::start_of(const Row& row) {
    RowStart start;
    start.fresh = false;
    start.pen = row.pen;
    start.script = row.script;
    return start;
}

std::optional<kestrine::text::text_layout::RowStart> EditLayout::anchored_start(std::string_view text,
                                                                                 size_t at) const {
    if (at == 0 || text[at - 1] == '\n') return kestrine::text::text_layout::RowStart{};
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), at,
                                     [](const Row& row, size_t value) { return row.start < value; });
    if (it == m_rows.end() || it->start != at || !starts_layout(static_cast<size_t>(it - m_rows.begin())))
        return std::nullopt;
    return start_of(*it);
}

bool EditLayout::breaks_between_words(std::string_view text, size_t k) const {
    using kestrine::text::text_layout::is_cjk;
    using kestrine::text::text_layout::is_whitespace;
    const Row& row = m_rows[k];
    if (row.end <= row.start) return true;
    size_t at = row.end - 1;
    while (at > row.start && is_continuation(text[at])) --at;
    const char32_t last = next_code_point(text, at);
    if ((is_whitespace(last) && last != 0xA0) || is_cjk(last)) return true;
    if (k + 1 >= m_rows.size() || m_rows[k + 1].end <= m_rows[k + 1].start) return false;
    size_t next = m_rows[k + 1].start;
    return is_cjk(next_code_point(text, next));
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
    // The old rows from `it` on follow the pass's rows; splice() puts them together. The
    // pass's row that meets them: how it begins when it is anchored.
    auto take_old_rows = [&](std::vector<Row>::iterator it, std::optional<RowStart> start) {
        pass.resume = static_cast<size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        pass.old_from = static_cast<size_t>(it - m_rows.begin());
        pass.resume_anchored = start.has_value();
        pass.resume_pen = start ? start->pen : 0.0;
        pass.resume_script = start ? start->script : 0;
    };
    // Past the change, a row that starts where an old row started is followed by the old rows.
    auto meet = [&](size_t at, std::optional<RowStart> start) {
        if (!meet_old || at < change_end) return false;
        auto it = old_row_at_or_after(at);
        if (it == m_rows.end() || static_cast<std::ptrdiff_t>(it->start) + delta != static_cast<std::ptrdiff_t>(at))
            return false;
        take_old_rows(it, start);
        return true;
    };
    // How the row at `pos` begins when it is anchored.
    std::optional<RowStart> anchor = anchored_start(text, from);
    auto at_paragraph_start = [&](size_t at) { return at == 0 || text[at - 1] == '\n'; };
    // Out of budget: the rest of the old row under `at` becomes a row of its own, cut
    // short, and the old rows follow it. Not when the paragraph ends first.
    auto cut_short = [&](size_t at, size_t para_end) {
        auto it = old_row_at_or_after(at);
        if (it == m_rows.end()) return false;
        const auto resume = static_cast<size_t>(static_cast<std::ptrdiff_t>(it->start) + delta);
        if (resume <= at || resume > para_end) return false;
        std::vector<Row> rest = lay_out_piece(fonts, text, at, resume, anchor);
        pass.short_row = rest.back().start;
        for (Row& row : rest) out.push_back(std::move(row));
        // The old row after the short one cannot be anchored: what came before it differs.
        take_old_rows(it, std::nullopt);
        return true;
    };
    auto keep = [&](Row&& row) {
        if (row.end < m_glyphs_from && row.end > row.start) row.row.reset();
        out.push_back(std::move(row));
    };

    const bool wraps = std::isfinite(m_params.wrap_width);
    size_t pos = from;
    size_t want = meet_old ? (change_end > pos ? change_end - pos : 0) + kFirstPieceBytes : kPieceBytes;
    size_t laid_at_change = kNone;
    while (true) {
        if (at_paragraph_start(pos)) anchor = RowStart{};
        if (meet(pos, anchor)) return pass;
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
        std::vector<Row> piece = lay_out_piece(fonts, text, pos, piece_end, anchor);
        const bool whole = piece_end == para_end;
        // The last row of a piece that ends inside the paragraph is laid out again with the
        // next piece, from where it begins (its start, pen and script are already right), and
        // so are the rows that go with it: a piece cannot begin inside a run.
        size_t next = piece.size() - 1;
        while (!whole && next > 0 && piece[next].inside_run) --next;
        if (!whole && next == 0) {
            want *= 2;  // not one whole row yet
            continue;
        }
        const size_t kept = whole ? piece.size() : next;
        for (size_t j = 0; j < kept; ++j) {
            if (j > 0 && !piece[j].inside_run &&
                meet(piece[j].start, piece[j].anchored ? std::optional<RowStart>(start_of(piece[j])) : std::nullopt)) {
                return pass;
            }
            keep(std::move(piece[j]));
        }
        want = meet_old ? std::min(2 * want, kPieceBytes) : kPieceBytes;
        if (!whole) {
            pos = piece[next].start;
            anchor = piece[next].anchored ? std::optional<RowStart>(start_of(piece[next])) : std::nullopt;
            continue;
        }
        out.back().newline_after = para_end < text.size();
        if (para_end >= text.size()) return pass;
        pos = para_end + 1;
    }
}

void EditLayout::learn_metrics(kestrine::text::FontSystem& fonts) {
    if (m_metrics_known) return;
    // Each printable ASCII character and the tab alone in a paragraph: their advances as
    // the layout gives them, and the height of a row.
    std::string sample = "\t";
    for (char c = ' '; c <= '~'; ++c) {
        sample += '\n';
        sample += c;
    }
    auto request = std::make_shared<const TextLayoutRequest>(request_for(m_params, sample));
    const kestrine::text::Galley galley = kestrine::text::text_layout::layout(fonts, request, m_params.pixels_per_point);
    std::fill(std::begin(m_ascii_advance), std::end(m_ascii_advance), -1.0f);
    m_row_height = 0;
    for (const kestrine::text::RowPlacement& placed : galley.rows) {
        if (!placed.row) continue;
        m_row_height = std::max(m_row_height, placed.row->size.y);
        for (const kestrine::text::PlacedGlyph& g : placed.row->glyphs)
            if (g.ch < 128) m_ascii_advance[g.ch] = g.advance;
    }
    for (char32_t c = 0; c < 128; ++c)
        if (m_ascii_advance[c] < 0) m_ascii_advance[c] = fonts.glyph_advance(m_params.font, c);
    m_advances.clear();
    m_metrics_known = true;
}

float EditLayout::advance_of(kestrine::text::FontSystem& fonts, char32_t c) {
    if (c < 128) return m_ascii_advance[c];
    auto [it, added] = m_advances.try_emplace(c, 0.0f);
    if (added) it->second = fonts.glyph_advance(m_params.font, c);
    return it->second;
}

EditLayout::Pass EditLayout::estimate_from(kestrine::text::FontSystem& fonts, std::string_view text, size_t from,
                                           bool meet_old, size_t change_end, std::ptrdiff_t delta,
                                           std::vector<Row>& out) {
    learn_metrics(fonts);
    Pass pass;
    pass.from = from;
    // Past the change, a row that starts where an old row started is followed by the old rows.
    auto meet = [&](size_t at) {
        if (!meet_old || at < change_end) return false;
        const auto old_at = static_cast<size_t>(static_cast<std::ptrdiff_t>(at) - delta);
        auto it = std::lower_bound(m_rows.begin(), m_rows.end(), old_at,
                                   [](const Row& row, size_t value) { return row.start < value; });
        if (it == m_rows.end() || it->start != old_at) return false;
        pass.resume = at;
        pass.old_from = static_cast<size_t>(it - m_rows.begin());
        // Only a paragraph's start is where the estimate knows the whole layout's pen.
        pass.resume_anchored = at == 0 || text[at - 1] == '\n';
        return true;
    };
    // As the layout breaks rows (the glyph that overflows ends the row at the latest
    // candidate before it), with positions summed from advances.
    const float width = std::isfinite(m_params.wrap_width) ? std::round(m_params.wrap_width) + 0.5f
                                                           : std::numeric_limits<float>::infinity();
    struct Glyph {
        size_t byte = 0;
        float x = 0;
        float advance = 0;
        char32_t ch = 0;
    };
    std::vector<Glyph> glyphs;  // from the current row's first glyph on
    {
        // Room for the rows at once: a paste of megabytes has tens of thousands.
        const size_t until = meet_old ? std::clamp(change_end, from, text.size()) : text.size();
        const std::string_view rest = text.substr(from, until - from);
        const float row_bytes = std::isfinite(width) ? std::max(width / std::max(m_ascii_advance[static_cast<unsigned char>('n')], 1.0f), 8.0f)
                                                     : std::numeric_limits<float>::infinity();
        const auto paragraphs = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1;
        out.reserve(out.size() + paragraphs + static_cast<size_t>(static_cast<float>(rest.size()) / row_bytes));
    }
    auto push_row = [&](size_t start, size_t end, float row_width, size_t chars) {
        Row row;
        row.start = start;
        row.end = end;
        row.size = {row_width, m_row_height};
        row.glyphs = chars;
        row.anchored = start == 0 || text[start - 1] == '\n';
        out.push_back(std::move(row));
    };
    size_t pos = from;
    while (true) {
        if (meet(pos)) return pass;
        const size_t newline = text.find('\n', pos);
        const size_t para_end = newline == std::string_view::npos ? text.size() : newline;
        kestrine::text::text_layout::BreakCandidates candidates;
        glyphs.clear();
        size_t first = 0;  // the paragraph's glyph index of glyphs[0]
        size_t row_start = 0;
        float row_start_x = 0;
        float pen = 0;
        size_t at = pos;
        for (size_t i = 0;; ++i) {
            // Glyph i and the one after it, for the break rules.
            while (first + glyphs.size() <= i + 1 && at < para_end) {
                const size_t byte = at;
                const char32_t c = next_code_point(text.substr(0, para_end), at);
                const float advance = advance_of(fonts, c);
                glyphs.push_back({byte, pen, advance, c});
                pen += advance;
            }
            if (i >= first + glyphs.size()) break;
            const Glyph g = glyphs[i - first];
            if (g.x + g.advance - row_start_x > width) {
                if (auto b = candidates.index(false)) {
                    const Glyph& last = glyphs[*b - first];
                    const Glyph& next = glyphs[*b + 1 - first];
                    push_row(glyphs[row_start - first].byte, next.byte, last.x + last.advance - row_start_x, *b + 1 - row_start);
                    row_start = *b + 1;
                    row_start_x = next.x;
                    candidates.forget_before(row_start);
                    glyphs.erase(glyphs.begin(), glyphs.begin() + static_cast<std::ptrdiff_t>(row_start - first));
                    first = row_start;
                    if (meet(glyphs.front().byte)) return pass;
                }
            }
            const bool last = i + 1 == first + glyphs.size() && at >= para_end;
            candidates.add(i, g.ch, last, last ? 0 : glyphs[i + 1 - first].ch);
        }
        if (glyphs.empty()) push_row(pos, para_end, 0, 0);
        else push_row(glyphs.front().byte, para_end, pen - row_start_x, first + glyphs.size() - row_start);
        out.back().newline_after = para_end < text.size();
        if (para_end >= text.size()) return pass;
        pos = para_end + 1;
    }
}

std::vector<EditLayout::Row> EditLayout::lay_out_piece(kestrine::text::FontSystem& fonts, std::string_view text,
                                                       size_t start, size_t end, std::optional<RowStart> from) {
    auto request = std::make_shared<const TextLayoutRequest>(request_for(m_params, std::string(text.substr(start, end - start))));
    const bool paragraph_start = start == 0 || text[start - 1] == '\n';
    if (paragraph_start) from = RowStart{};
    // Glyphs take their subpixel phase from the pen, and the run the piece begins inside its
    // script, so rows in the middle of a paragraph go on as the whole paragraph has them.
    std::vector<std::optional<RowStart>> starts;
    kestrine::text::Galley galley = kestrine::text::text_layout::layout_from(
        fonts, request, from.value_or(RowStart{}), m_params.pixels_per_point, &starts);
    const bool anchored = from.has_value();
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
        row.anchored = anchored;
        if (starts.size() == galley.rows.size()) {
            const std::optional<RowStart>& begins = starts[rows.size()];
            row.inside_run = !begins;
            row.script = begins ? begins->script : 0;
        }
        row.origin_x = placed.origin.x;
        if (placed.row) {
            row.size = placed.row->size;
            row.ink = placed.row->ink_bounds;
            row.glyphs = placed.row->glyphs.size();
            row.vertices = static_cast<uint32_t>(placed.row->mesh.vertices.size());
            row.indices = static_cast<uint32_t>(placed.row->mesh.indices.size());
            row.pen = placed.row->pen_start;
        } else {
            placed.row = std::make_shared<kestrine::text::GalleyRow>();
        }
        row.row = std::move(placed.row);
        rows.push_back(std::move(row));
    }
    if (rows.empty()) {
        Row empty;
        empty.anchored = anchored;
        empty.pen = from ? from->pen : 0.0;
        empty.script = from ? from->script : 0;
        empty.start = empty.end = start;
        empty.row = std::make_shared<kestrine::text::GalleyRow>();
        rows.push_back(std::move(empty));
    }
    rows.back().end = end;
    return rows;
}

std::shared_ptr<const TextBlock> EditLayout::assemble(std::string_view text) {
    using kestrine::text::Galley;
    using kestrine::text::RowPlacement;
    // Take the last block apart when this layout holds the only reference to it.
    std::shared_ptr<TextBlock> block;
    std::shared_ptr<Galley> galley;
    std::vector<RowPlacement> placed;
    std::string shown;
    std::string request_text;
    std::vector<TextRow> text_rows;
    std::vector<size_t> row_char_starts;
    if (m_block && m_block.use_count() == 1) {
        block = std::const_pointer_cast<TextBlock>(std::move(m_block));
        shown = std::move(block->shown);
        text_rows = std::move(block->rows);
        if (block->galley && block->galley.use_count() == 1) {
            galley = std::const_pointer_cast<Galley>(std::move(block->galley));
            placed = std::move(galley->rows);
            row_char_starts = std::move(galley->row_char_starts);
            if (galley->request && galley->request.use_count() == 1) {
                request_text = std::move(std::const_pointer_cast<TextLayoutRequest>(std::move(galley->request))->text);
            }
        } else if (block->galley) {
            placed = block->galley->rows;
        }
        *block = TextBlock{};
        if (galley) *galley = Galley{};
    } else if (m_block) {
        placed = m_block->galley->rows;
    }
    m_block.reset();
    if (!block) block = std::make_shared<TextBlock>();
    if (!galley) galley = std::make_shared<Galley>();

    // Rows without glyphs stand in the galley as a blank row of their height.
    for (const Row& row : m_rows) {
        if (row.row) continue;
        if (!m_blank || m_blank->size.y != row.size.y) {
            m_blank = std::make_shared<kestrine::text::GalleyRow>();
            m_blank->size = {0, row.size.y};
        }
        break;
    }
    auto row_of = [&](const Row& row) { return row.row ? row.row : m_blank; };
    // The rows that are not the old ones in their place go in; the rest stay.
    const size_t old_count = placed.size(), count = m_rows.size();
    size_t same_before = 0;
    while (same_before < old_count && same_before < count && placed[same_before].row == row_of(m_rows[same_before])) ++same_before;
    size_t same_after = 0;
    while (same_after < old_count - same_before && same_after < count - same_before &&
           placed[old_count - 1 - same_after].row == row_of(m_rows[count - 1 - same_after])) {
        ++same_after;
    }
    placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(same_before),
                 placed.begin() + static_cast<std::ptrdiff_t>(old_count - same_after));
    placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(same_before), count - same_after - same_before, RowPlacement{});
    for (size_t k = same_before; k < count - same_after; ++k) placed[k].row = row_of(m_rows[k]);

    // Stacked top to bottom as Galley::stack_rows does, from the noted measures.
    TextLayoutRequest request = request_for(m_params, std::string());
    text_offsets::reserve_room(request_text, text.size());
    request_text.assign(text);
    request.text = std::move(request_text);
    for (kestrine::text::TextSpan& span : request.spans) span.text_range = {0, request.text.size()};
    galley->request = std::make_shared<TextLayoutRequest>(std::move(request));
    galley->pixels_per_point = m_params.pixels_per_point;
    const float ppp = m_params.pixels_per_point;
    auto snap = [ppp](float v) { return std::round(v * ppp) / ppp; };
    auto unite = [](const kestrine::Rectangle& a, const kestrine::Rectangle& b) {
        return kestrine::Rectangle{{std::fmin(a.min.x, b.min.x), std::fmin(a.min.y, b.min.y)},
                                   {std::fmax(a.max.x, b.max.x), std::fmax(a.max.y, b.max.y)}};
    };
    row_char_starts.resize(count + 1);
    row_char_starts[0] = 0;
    galley->row_ink_overhang = 0;
    text_rows.resize(count);
    size_t kept_rows = 0, kept_chars = 0;
    // Placed down step by step as the whole layout places them, in double so that a row
    // far down stands on the same pixel.
    auto snap_down = [ppp](double v) { return std::round(v * ppp) / ppp; };
    double y = 0;
    for (size_t k = 0; k < count; ++k) {
        const Row& row = m_rows[k];
        RowPlacement& place = placed[k];
        place.origin = {snap(row.origin_x), static_cast<float>(y)};
        place.newline_after = row.newline_after;
        const kestrine::Rectangle rect = kestrine::Rectangle::from_min_size(place.origin, row.size);
        galley->bounds = unite(galley->bounds, rect);
        galley->natural_size.x = std::fmax(galley->natural_size.x, row.size.x);
        // Only the rows with glyphs paint.
        if (row.row) {
            const kestrine::Vector at = place.origin.to_vector();
            galley->ink_bounds = unite(galley->ink_bounds, row.ink.translate(at));
            galley->vertex_count += row.vertices;
            galley->index_count += row.indices;
            if (row.vertices > 0) {
                galley->row_ink_overhang =
                    std::fmax(galley->row_ink_overhang, std::fmax(-row.ink.min.y, row.ink.max.y - row.size.y));
            }
            ++kept_rows;
            kept_chars += row.glyphs;
        }
        row_char_starts[k + 1] = row_char_starts[k] + row.glyphs + (row.newline_after ? 1 : 0);
        text_rows[k] = TextRow{rect, row.start, row.end, row.newline_after};
        y = snap_down(y + row.size.y);
    }
    galley->natural_size.y = static_cast<float>(y);
    m_kept_rows = kept_rows;
    m_kept_chars = kept_chars;
    galley->rows = std::move(placed);
    galley->row_char_starts = std::move(row_char_starts);
    block->rows = std::move(text_rows);
    // The rows came from finished layouts, so their sizes are on the grid already.
    kestrine::text::finish_galley_bounds_ui_grid(*galley);
    block->size = galley->size();
    text_offsets::reserve_room(shown, text.size());
    shown.assign(text);
    block->shown = std::move(shown);
    block->galley = std::move(galley);
    return block;
}

}  // namespace gui
