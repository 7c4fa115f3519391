#include "gui/markdown/cache.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace gui::markdown {

namespace text = kestrine::text;
using kestrine::text::text_layout::RowStart;

// A long paragraph as the whole paragraph's request, the rows of its whole layout found so
// far, and its pieces: runs of those rows, and beyond them pieces cut after spaces.
struct Cache::LongText {
    struct Range {
        size_t begin = 0;
        size_t end = 0;
        RowStart start;      // where its first row begins
        bool exact = false;  // a run of rows found: it wraps as the whole paragraph does
        float height = 0;    // a run of rows: their height
        friend bool operator==(const Range&, const Range&) = default;
    };
    std::shared_ptr<const text::TextLayoutRequest> request;
    std::vector<LinkRun> links;
    std::vector<RowStart> rows{RowStart{}};  // the last one's height is 0 unless `complete`
    bool complete = false;                   // the rows reach the text's end
    bool exact = true;                       // false: its rows cannot be found (right-to-left text)
    std::vector<Range> ranges;               // one per piece
    float ppp = 1;
    int quotes = 0;  // quotes around it: its text stands right of their bars
    kestrine::Color colour;
};

void Cache::begin_pass(uint64_t pass) {
    if (started_ && pass == pass_) return;
    if (started_) {
        // Whatever the finished pass did not show is gone from the screen.
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.last_pass != pass_) it = entries_.erase(it);
            else ++it;
        }
    }
    pass_ = pass;
    started_ = true;
}

const IncrementalDocument& Cache::document(uint64_t id, std::string_view text, uint64_t pass) {
    begin_pass(pass);
    Entry& entry = entries_[id];
    entry.last_pass = pass;
    entry.document.update(text);
    return entry.document;
}

namespace {

// A block without its children: what a list or table is besides its items or rows.
Block shell(const Block& b) {
    Block s;
    s.kind = b.kind;
    s.spans = b.spans;
    s.level = b.level;
    s.ordered = b.ordered;
    s.tight = b.tight;
    s.start = b.start;
    s.marker = b.marker;
    s.task = b.task;
    s.code = b.code;
    s.language = b.language;
    s.info = b.info;
    s.fenced = b.fenced;
    s.align = b.align;
    s.header = b.header;
    return s;
}

// A 64-bit hash of everything a block is laid out from, so an open block is compared with
// what it was without keeping a copy of it.
class Fingerprint {
public:
    void add(uint64_t v) {
        __uint128_t r = static_cast<__uint128_t>(state_ ^ v) * 0x9E3779B97F4A7C15ull;
        state_ = static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
    }
    void add(std::string_view s) {
        add(s.size());
        add(std::hash<std::string_view>{}(s));
    }
    void add(const Block& b) {
        add(static_cast<uint64_t>(b.kind));
        add(b.spans.size());
        for (const Span& span : b.spans) {
            add(span.text);
            add(span.style);
            add(span.link);
            add(span.image);
        }
        add(static_cast<uint64_t>(static_cast<int64_t>(b.level)));
        add((b.ordered ? 1u : 0u) | (b.tight ? 2u : 0u) | (b.fenced ? 4u : 0u) | (b.header ? 8u : 0u));
        add(b.start);
        add(static_cast<uint64_t>(static_cast<unsigned char>(b.marker)));
        add(static_cast<uint64_t>(b.task));
        add(static_cast<uint64_t>(b.align));
        add(b.code);
        add(b.language);
        add(b.info);
        add(b.children.size());
        for (const Block& child : b.children) add(child);
    }
    uint64_t value() const { return state_; }

private:
    uint64_t state_ = 0x243F6A8885A308D3ull;
};

uint64_t fingerprint(const Block& b) {
    Fingerprint f;
    f.add(b);
    return f.value();
}

bool is_split(const Block& b) {
    return (b.kind == BlockKind::List || b.kind == BlockKind::Table) && !b.children.empty();
}

// A paragraph longer than twice this is laid out in pieces of about this many bytes, each
// a run of whole rows of the paragraph and laid out only while it is in view: a reply of
// megabytes on one line costs what the view shows.
constexpr size_t kPieceBytes = 4096;
// Bytes of a long paragraph's rows found in one pass, at most: a paragraph of megabytes is
// measured over a few frames, its pieces cut after spaces until their rows are found.
constexpr size_t kFindBytesPerPass = 256 * 1024;
// A change in the text can move the row starts this close before it.
constexpr size_t kChangeReach = 128;

bool is_long_paragraph(const Block& b) {
    if (b.kind != BlockKind::Paragraph) return false;
    size_t bytes = 0;
    for (const Span& span : b.spans) {
        bytes += span.text.size();
        if (bytes > 2 * kPieceBytes) return true;
    }
    return false;
}

// The long paragraph a block is, or that it holds inside quotes of one block each ("> " and
// a long line), with the number of those quotes.
const Block* long_paragraph_in(const Block& b, int& quotes) {
    const Block* at = &b;
    quotes = 0;
    while (at->kind == BlockKind::Quote && at->children.size() == 1) {
        at = &at->children[0];
        ++quotes;
    }
    return is_long_paragraph(*at) ? at : nullptr;
}

// The room a quote takes from its text's left edge, as the layout gives it.
constexpr float kQuoteIndent = 12;

// Where a piece that begins at `start` ends while its rows are not found yet: after the
// last space or line break in the second half of its kPieceBytes, else between two ASCII
// characters there (never inside a cluster), else at a character boundary.
size_t provisional_end(std::string_view text, size_t start) {
    if (text.size() - start <= kPieceBytes) return text.size();
    const size_t limit = start + kPieceBytes;
    const size_t half = start + kPieceBytes / 2;
    for (size_t end = limit; end > half; --end) {
        if (text[end - 1] == ' ' || text[end - 1] == '\n') return end;
    }
    for (size_t end = limit; end > half; --end) {
        if (static_cast<unsigned char>(text[end - 1]) < 0x80 && static_cast<unsigned char>(text[end]) < 0x80) return end;
    }
    size_t end = limit;
    while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

// The first byte at which two paragraph requests may lay out differently; SIZE_MAX when
// they are the same.
size_t first_difference(const text::TextLayoutRequest& a, const text::TextLayoutRequest& b) {
    const size_t n = std::min(a.text.size(), b.text.size());
    size_t d = static_cast<size_t>(
        std::mismatch(a.text.begin(), a.text.begin() + static_cast<std::ptrdiff_t>(n), b.text.begin()).first -
        a.text.begin());
    if (d == n && a.text.size() != b.text.size()) d = n;
    else if (d == n) d = SIZE_MAX;
    const size_t spans = std::min(a.spans.size(), b.spans.size());
    for (size_t i = 0; i < spans; ++i) {
        const text::TextSpan& x = a.spans[i];
        const text::TextSpan& y = b.spans[i];
        if (x.text_range.start >= d) return d;
        if (!(x == y)) return std::min(d, std::min(x.text_range.start, y.text_range.start));
    }
    if (a.spans.size() != b.spans.size()) {
        const text::TextSpan& extra = a.spans.size() > spans ? a.spans[spans] : b.spans[spans];
        d = std::min(d, extra.text_range.start);
    }
    if (!(a.wrap == b.wrap)) d = 0;
    return d;
}

uint64_t text_bytes(const Block& b) {
    uint64_t n = b.code.size();
    for (const Span& span : b.spans) n += span.text.size();
    for (const Block& child : b.children) n += text_bytes(child);
    return n;
}

// Characters as the requests count them for links.
size_t link_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

const std::shared_ptr<const kestrine::text::Galley>& empty_galley() {
    static const auto galley = std::make_shared<const kestrine::text::Galley>();
    return galley;
}

// A piece of a long paragraph out of view: its height, and a text area without text so the
// pieces keep their numbers for a selection.
std::shared_ptr<const BlockLayout> hollow_piece(size_t index, float height) {
    auto piece = std::make_shared<BlockLayout>();
    piece->hollow = true;
    piece->height = height;
    piece->continues = piece->run_on = index > 0;
    piece->texts.push_back({{0, 0}, empty_galley(), 0, TextJoin::Line});
    return piece;
}

}  // namespace

const DocumentLayout& Cache::layout(kestrine::text::FontSystem& fonts, uint64_t id, std::string_view text,
                                    const Look& look, float width, float pixels_per_point, uint64_t pass) {
    begin_pass(pass);
    Entry& entry = entries_[id];
    entry.last_pass = pass;
    entry.document.update(text);
    const IncrementalDocument& doc = entry.document;
    // Galleys keep their glyphs' places in the atlas: they stay good until the galley cache of
    // the scale is replaced.
    const uint64_t galley_cache = fonts.scale_view(pixels_per_point).instance;
    const bool same = entry.restarts == doc.restarts() && entry.look == look && entry.width == width &&
                      entry.pixels_per_point == pixels_per_point && entry.galley_cache == galley_cache;
    if (!same) {
        // Every block is laid out again: none of the old pieces stays in the layout.
        entry.laid.clear();
        entry.layout.blocks.clear();
        entry.galley_cache = galley_cache;
        entry.restarts = doc.restarts();
        entry.look = look;
        entry.width = width;
        entry.pixels_per_point = pixels_per_point;
    }
    // The text only grows or starts over, so the same length is the same text.
    const Blocks& blocks = doc.blocks();
    const bool unchanged = same && entry.text_size == doc.text().size() && entry.laid.size() == blocks.size();
    entry.text_size = doc.text().size();
    DocumentLayout& out = entry.layout;
    if (unchanged) return out;

    // Blocks that were finished when laid out keep their pieces in place; work starts after them.
    size_t first = 0;
    while (first < entry.laid.size() && first < blocks.size() && entry.laid[first].trusted) ++first;
    const size_t kept = first < entry.laid.size() ? entry.piece_start[first] : out.blocks.size();
    entry.laid.resize(blocks.size());
    entry.piece_start.resize(blocks.size());
    out.blocks.resize(kept);
    out.width = width;
    for (size_t i = first; i < blocks.size(); ++i) {
        const bool finished = i < doc.finished_count();
        const bool open_code = !finished && i + 1 == blocks.size() && blocks[i].kind == BlockKind::Code;
        lay_block(fonts, entry, i, open_code);
        Laid& laid = entry.laid[i];
        laid.trusted = finished;
        laid.checked = finished ? laid.items.size()
                                : std::min(laid.items.size(), i == doc.finished_count() ? doc.closed_items() : 0);
        entry.piece_start[i] = out.blocks.size();
        out.blocks.insert(out.blocks.end(), laid.pieces.begin(), laid.pieces.end());
    }
    stack_blocks(out, look, kept);
    return out;
}

void Cache::lay_block(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, bool open_code) {
    const Block& b = entry.document.blocks()[index];
    Laid& laid = entry.laid[index];
    const Look& look = entry.look;
    const float width = entry.width;
    const float ppp = entry.pixels_per_point;
    const bool trusted = laid.trusted;

    int quotes = 0;
    if (long_paragraph_in(b, quotes)) return lay_long_paragraph(fonts, entry, index);
    if (laid.long_text) laid = Laid{};

    if (!is_split(b)) {
        const bool whole = laid.pieces.size() == 1 && laid.items.empty() && laid.kind == b.kind;
        if (whole && trusted) return;
        const uint64_t print = fingerprint(b);
        if (whole && laid.fingerprint == print) return;
        // The block as it was (the open tail a frame ago) lends the rows its text kept.
        Piece earlier = whole ? laid.pieces[0] : nullptr;
        laid = Laid{};
        laid.kind = b.kind;
        laid.fingerprint = print;
        laid.pieces.push_back(std::make_shared<const BlockLayout>(
            layout_block(fonts, b, look, width, ppp, open_code ? &entry.growing : nullptr, earlier.get())));
        ++blocks_laid_out_;
        bytes_laid_out_ += text_bytes(b);
        return;
    }

    laid.kind = b.kind;
    laid.fingerprint = 0;
    Block outline = shell(b);
    std::vector<float> widths;
    std::vector<bool> redo(b.children.size(), false);
    if (b.kind == BlockKind::List) {
        widths = {list_indent(b, look)};
    } else {
        // A table's columns follow its widest cells: a row that widens one moves every row.
        laid.measured.resize(b.children.size());
        TableColumns natural;
        for (size_t r = 0; r < b.children.size(); ++r) {
            const bool known =
                r < laid.items.size() && (trusted || r < laid.checked || laid.items[r] == b.children[r]);
            if (!known) {
                laid.measured[r] = measure_row(fonts, b.children[r], look, ppp);
                redo[r] = true;
            }
            widen(natural, laid.measured[r]);
        }
        widths = table_column_widths(natural, std::max(width, 10.0f), look);
    }
    if (!(laid.block == outline)) {
        laid.items.clear();
        laid.pieces.clear();
        laid.checked = 0;
    }
    laid.block = std::move(outline);
    if (laid.widths != widths) {
        // New column widths move every row; cells that fit keep their text as measured.
        std::fill(redo.begin(), redo.end(), true);
        laid.widths = std::move(widths);
    }
    const size_t count = b.children.size();
    laid.items.resize(count);
    laid.pieces.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Block& item = b.children[i];
        if (laid.pieces[i] && !redo[i] && (trusted || i < laid.checked || laid.items[i] == item)) continue;
        laid.pieces[i] = std::make_shared<const BlockLayout>(
            b.kind == BlockKind::List ? layout_list_item(fonts, b, i, look, width, ppp, laid.pieces[i].get())
                                      : layout_table_row(fonts, item, laid.measured[i], i == 0, laid.widths, look, ppp));
        laid.items[i] = item;
        ++blocks_laid_out_;
        bytes_laid_out_ += text_bytes(item);
    }
}

namespace {

// Rounds as the galley cache does, so pieces wrap as the whole paragraph would.
float paragraph_width(float width) { return std::round(std::max(width, 10.0f)); }

// A run of found rows or a piece cut after a space, laid out. Its rows keep the places the
// whole paragraph gives them, from `top` down, so they paint where its rows would.
std::shared_ptr<const BlockLayout> text_piece(std::shared_ptr<const text::Galley> galley, std::vector<LinkRun> links,
                                              size_t index, float top, float height, kestrine::Color colour,
                                              int quotes, kestrine::Color rule) {
    auto piece = std::make_shared<BlockLayout>();
    const kestrine::Point at{kQuoteIndent * static_cast<float>(quotes), -top};
    kestrine::TextShape shape;
    shape.position = at;
    shape.galley = galley;
    shape.fallback_color = colour;
    piece->texts.push_back({at, galley, 0, TextJoin::Line});
    piece->shapes.emplace_back(std::move(shape));
    if (!links.empty()) piece->links.push_back({at, galley, std::move(links)});
    piece->galleys.emplace_back(0, std::move(galley));
    for (int q = 0; q < quotes; ++q) {
        kestrine::RectShape bar;
        const float x = kQuoteIndent * static_cast<float>(q);
        bar.rect = kestrine::Rectangle{{x + 2, 0}, {x + 5, height}};
        bar.fill = rule;
        bar.corner_radius = kestrine::CornerRadius::same(0);
        piece->shapes.emplace_back(std::move(bar));
    }
    piece->height = height;
    piece->continues = piece->run_on = index > 0;
    return piece;
}

// The pieces of the paragraph: runs of about kPieceBytes of the rows found, then, past
// them, pieces cut after spaces, laid out from where the last run ends.
std::vector<Cache::LongText::Range> plan_ranges(const Cache::LongText& lt) {
    using Range = Cache::LongText::Range;
    std::vector<Range> out;
    const std::string_view text(lt.request->text);
    const std::vector<RowStart>& rows = lt.rows;
    size_t a = 0;
    if (lt.exact) {
        while (true) {
            size_t b = a + 1;
            while (b < rows.size() && rows[b].byte < rows[a].byte + kPieceBytes) ++b;
            if (b < rows.size()) {
                out.push_back({rows[a].byte, rows[b].byte, rows[a], true, rows[b].y - rows[a].y});
                a = b;
                continue;
            }
            if (lt.complete) {
                const RowStart& last = rows.back();
                const float bottom = text::snap_to_ui_grid(last.y + text::snap_to_ui_grid(last.height));
                out.push_back({rows[a].byte, text.size(), rows[a], true, bottom - rows[a].y});
                return out;
            }
            break;
        }
    }
    RowStart start = lt.exact ? rows[a] : RowStart{};
    size_t at = start.byte;
    do {
        const size_t end = provisional_end(text, at);
        out.push_back({at, end, start, false, 0});
        at = end;
        start = RowStart{at, 0, true, 0, 0};
    } while (at < text.size());
    return out;
}

}  // namespace

Cache::Piece Cache::lay_range(kestrine::text::FontSystem& fonts, const Entry& entry, const LongText& lt, size_t index) {
    const LongText::Range& r = lt.ranges[index];
    std::optional<text::Galley> laid;
    if (lt.exact) laid = text::text_layout::layout_rows(fonts, *lt.request, entry.pixels_per_point, r.start, r.end);
    std::shared_ptr<const text::Galley> galley;
    float top = 0;
    if (laid) {
        galley = std::make_shared<const text::Galley>(std::move(*laid));
        top = r.start.y;
    } else {
        // Rows that cannot be found (right-to-left text): the piece wraps as a paragraph.
        galley = text::layout_galley(fonts, text::text_layout::request_between(*lt.request, r.begin, r.end),
                                     entry.pixels_per_point);
    }
    std::vector<LinkRun> links;
    if (!lt.links.empty()) {
        const std::string_view all(lt.request->text);
        const size_t before = link_chars(all.substr(0, r.begin));
        const size_t chars = link_chars(all.substr(r.begin, r.end - r.begin));
        for (const LinkRun& run : lt.links) {
            if (run.end <= before || run.begin >= before + chars) continue;
            links.push_back({std::max(run.begin, before) - before, std::min(run.end, before + chars) - before, run.target});
        }
    }
    ++blocks_laid_out_;
    bytes_laid_out_ += r.end - r.begin;
    const float height = r.exact ? r.height : galley->size().y;
    return text_piece(std::move(galley), std::move(links), index, top, height, lt.colour, lt.quotes, entry.look.rule);
}

float Cache::estimate(const LongText& lt, size_t index, const Look& look, float width) {
    const LongText::Range& r = lt.ranges[index];
    if (r.exact) return r.height;
    // Past the rows found: their height per byte so far, or a guess at a row per line of text.
    const RowStart& last = lt.rows.back();
    const float per_byte = last.byte > kPieceBytes ? last.y / static_cast<float>(last.byte)
                                                   : look.body_size * 1.4f / std::max(width / (look.body_size * 0.5f), 1.0f);
    return per_byte * static_cast<float>(r.end - r.begin);
}

void Cache::plan_pieces(kestrine::text::FontSystem& fonts, const Entry& entry, Laid& laid, size_t unchanged_before) {
    LongText& lt = *laid.long_text;
    std::vector<LongText::Range> ranges = plan_ranges(lt);
    std::vector<Piece> pieces(ranges.size());
    std::swap(lt.ranges, ranges);  // `ranges` holds the old ones now
    for (size_t k = 0; k < lt.ranges.size(); ++k) {
        const Piece before = k < laid.pieces.size() ? laid.pieces[k] : nullptr;
        if (before && k < ranges.size() && ranges[k] == lt.ranges[k] && lt.ranges[k].end + kChangeReach <= unchanged_before) {
            pieces[k] = before;
            continue;
        }
        // A piece that was shown is laid out again at once; the others when they come into view.
        if (before && !before->hollow) {
            pieces[k] = lay_range(fonts, entry, lt, k);
        } else {
            pieces[k] = hollow_piece(k, estimate(lt, k, entry.look, entry.width));
        }
    }
    laid.pieces = std::move(pieces);
}

void Cache::lay_long_paragraph(kestrine::text::FontSystem& fonts, Entry& entry, size_t index) {
    const Block& block = entry.document.blocks()[index];
    int quotes = 0;
    const Block& b = *long_paragraph_in(block, quotes);
    Laid& laid = entry.laid[index];
    if (!laid.long_text || laid.long_text->quotes != quotes || laid.kind != block.kind) {
        laid = Laid{};
        laid.kind = block.kind;
        laid.long_text = std::make_shared<LongText>();
    }
    LongText& lt = *laid.long_text;
    // Each quote takes its indent from the width, as the layout does, never below 10 points.
    float width = std::max(entry.width, 10.0f);
    for (int q = 0; q < quotes; ++q) width = std::max(width - kQuoteIndent, 10.0f);
    lt.quotes = quotes;
    lt.colour = quotes > 0 ? entry.look.weak : entry.look.text;
    std::vector<LinkRun> links;
    auto request = std::make_shared<const text::TextLayoutRequest>(
        spans_request(b.spans, entry.look, entry.look.body_size, lt.colour, paragraph_width(width), &links));
    size_t unchanged_before = 0;
    if (lt.request) {
        unchanged_before = first_difference(*lt.request, *request);
        if (unchanged_before == SIZE_MAX && lt.ppp == entry.pixels_per_point) return;
        // Row j's start stands while the row after it starts well before the change: the
        // glyph that ended row j came before that.
        size_t keep = 1;
        while (keep + 1 < lt.rows.size() && lt.rows[keep + 1].byte + kChangeReach <= unchanged_before) ++keep;
        if (lt.ppp != entry.pixels_per_point) keep = 1, unchanged_before = 0;
        lt.rows.resize(keep);
        lt.rows.back().height = keep == 1 && lt.rows.size() == 1 ? lt.rows.back().height : 0.0f;
        if (keep == 1) lt.rows[0] = RowStart{};
        lt.complete = false;
    }
    lt.request = std::move(request);
    lt.links = std::move(links);
    lt.ppp = entry.pixels_per_point;
    lt.exact = text::text_layout::lays_out_in_stretches(*lt.request);
    plan_pieces(fonts, entry, laid, unchanged_before);
}

bool Cache::fill_long_paragraph(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, float top, float bottom,
                                std::optional<std::pair<size_t, size_t>> held, bool& more) {
    Laid& laid = entry.laid[index];
    LongText& lt = *laid.long_text;
    DocumentLayout& out = entry.layout;
    const size_t first = entry.piece_start[index];
    if (first + laid.pieces.size() > out.blocks.size() || out.block_tops.size() != out.blocks.size()) return false;
    const float margin = std::max(bottom - top, 200.0f);
    auto in_view = [&](size_t k, float extra) {
        const size_t p = first + k;
        const float y0 = out.block_tops[p];
        const float y1 = y0 + out.blocks[p]->height;
        return (held && p >= held->first && p <= held->second) || (y1 >= top - extra && y0 <= bottom + extra);
    };

    // Rows are found as far as the pieces in view reach, within a pass's budget.
    size_t wanted = 0;
    for (size_t k = 0; k < lt.ranges.size(); ++k) {
        if (!lt.ranges[k].exact && in_view(k, 0)) wanted = std::max(wanted, lt.ranges[k].end);
    }
    bool changed = false;
    if (wanted > 0 && lt.exact && !lt.complete) {
        const RowStart from = lt.rows.back();
        const size_t until = std::min(wanted + kPieceBytes, from.byte + kFindBytesPerPass);
        auto found = text::text_layout::find_row_starts(fonts, *lt.request, entry.pixels_per_point, from, until);
        if (found) {
            lt.rows.pop_back();
            lt.rows.insert(lt.rows.end(), found->starts.begin(), found->starts.end());
            lt.complete = found->complete;
        } else {
            lt.exact = false;
        }
        const size_t had = laid.pieces.size();
        plan_pieces(fonts, entry, laid, SIZE_MAX);
        // The block's pieces in the document change places with the new ones.
        out.blocks.erase(out.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                         out.blocks.begin() + static_cast<std::ptrdiff_t>(first + had));
        out.blocks.insert(out.blocks.begin() + static_cast<std::ptrdiff_t>(first), laid.pieces.begin(), laid.pieces.end());
        for (size_t b = index + 1; b < entry.piece_start.size(); ++b) entry.piece_start[b] = entry.piece_start[b] - had + laid.pieces.size();
        stack_blocks(out, entry.look, first);
        changed = true;
        more = more || (lt.exact && !lt.complete && lt.rows.back().byte < wanted);
    }

    size_t moved = out.blocks.size();
    for (size_t k = 0; k < laid.pieces.size(); ++k) {
        const size_t p = first + k;
        if (laid.pieces[k]->hollow && in_view(k, 0)) {
            laid.pieces[k] = lay_range(fonts, entry, lt, k);
            if (laid.pieces[k]->height != out.blocks[p]->height) moved = std::min(moved, p);
            out.blocks[p] = laid.pieces[k];
            changed = true;
        } else if (!laid.pieces[k]->hollow && !in_view(k, margin)) {
            laid.pieces[k] = hollow_piece(k, laid.pieces[k]->height);
            out.blocks[p] = laid.pieces[k];
        }
    }
    if (moved < out.blocks.size()) stack_blocks(out, entry.look, moved);
    return changed;
}

bool Cache::fill(kestrine::text::FontSystem& fonts, uint64_t id, float top, float bottom,
                 std::optional<std::pair<size_t, size_t>> held) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    bool changed = false;
    bool more = false;
    for (size_t b = 0; b < entry.laid.size() && b < entry.piece_start.size(); ++b) {
        if (!entry.laid[b].long_text) continue;
        changed = fill_long_paragraph(fonts, entry, b, top, bottom, held, more) || changed;
    }
    return changed || more;
}

size_t Cache::glyphs_held() const {
    size_t glyphs = 0;
    for (const auto& [id, entry] : entries_) {
        for (const auto& block : entry.layout.blocks) {
            for (const TextArea& text : block->texts) {
                for (const auto& row : text.galley->rows) glyphs += row.row ? row.row->glyphs.size() : 0;
            }
        }
    }
    return glyphs;
}

}  // namespace gui::markdown
