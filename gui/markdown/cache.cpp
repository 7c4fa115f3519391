#include "gui/markdown/cache.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace gui::markdown {

namespace text = kestrine::text;
using kestrine::text::text_layout::RowStart;

// A long text (a paragraph, a heading, a code block's text, a table cell) as its whole
// request, the rows of its whole layout found so far, and its pieces: runs of those rows, and
// beyond them pieces cut after spaces. The block, item or row around it is laid out as its
// frame, with room for the text as tall as the pieces are, and each piece shows the slice of
// the frame beside its rows.
struct Cache::LongText {
    struct Range {
        size_t begin = 0;
        size_t end = 0;
        RowStart start;      // where its first row begins
        bool exact = false;  // a run of rows found: it wraps as the whole text does
        float height = 0;    // a run of rows: their height
        friend bool operator==(const Range&, const Range&) = default;
    };
    // A range's rows as laid out while near the view; a range let go keeps its height.
    struct Shown {
        std::shared_ptr<const text::Galley> galley;
        std::vector<LinkRun> links;
        float height = -1;
    };
    std::shared_ptr<const text::TextLayoutRequest> request;
    std::vector<LinkRun> links;
    std::vector<RowStart> rows{RowStart{}};  // the last one's height is 0 unless `complete`
    bool complete = false;                   // the rows reach the text's end
    bool exact = true;                       // false: its rows cannot be found
    std::vector<Range> ranges;
    std::vector<Shown> shown;                // one per range
    float ppp = 1;
    BlockLayout frame;
    LongTextHole hole;      // where the frame leaves room for the text, and how tall
    bool framed = false;    // `frame` is laid out for the text's current height
    std::vector<Piece> pieces;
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

// A long text is laid out in pieces of about this many bytes, each a run of whole rows of
// the text and laid out only while it is in view: a reply of megabytes on one line costs what
// the view shows, wherever the line stands.
constexpr size_t kPieceBytes = kLongTextBytes / 2;
// Bytes of a long text's rows found in one pass, at most: a text of megabytes is measured
// over a few frames, its pieces cut after spaces until their rows are found.
constexpr size_t kFindBytesPerPass = 256 * 1024;
// A change in the text can move the row starts this close before it.
constexpr size_t kChangeReach = 128;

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

// A piece of a long text out of view: its height, and a text area without text so the
// pieces keep their numbers for a selection.
std::shared_ptr<const BlockLayout> hollow_piece(size_t index, float height, const BlockLayout& frame) {
    auto piece = std::make_shared<BlockLayout>();
    piece->hollow = true;
    piece->height = height;
    piece->continues = index > 0 || frame.continues;
    piece->gap = index > 0 ? 0.0f : frame.gap;
    piece->run_on = index > 0;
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
        for (size_t slot = 0; slot < std::max(laid.pieces.size(), laid.longs.size()); ++slot) {
            if (slot < laid.longs.size() && laid.longs[slot]) {
                const auto& pieces = laid.longs[slot]->pieces;
                out.blocks.insert(out.blocks.end(), pieces.begin(), pieces.end());
            } else if (slot < laid.pieces.size() && laid.pieces[slot]) {
                out.blocks.push_back(laid.pieces[slot]);
            }
        }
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

    if (!is_split(b)) {
        if (holds_long_text(b)) {
            if (laid.kind != b.kind || laid.longs.size() != 1 || !laid.items.empty()) {
                laid = Laid{};
                laid.kind = b.kind;
                laid.longs.resize(1);
            }
            laid.pieces.assign(1, nullptr);
            if (Piece whole = lay_long(fonts, entry, index, 0, open_code)) laid.pieces[0] = std::move(whole);
            ++blocks_laid_out_;
            return;
        }
        if (!laid.longs.empty()) laid = Laid{};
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
        laid.longs.clear();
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
    laid.longs.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Block& item = b.children[i];
        const bool laid_out = laid.pieces[i] || laid.longs[i];
        if (laid_out && !redo[i] && (trusted || i < laid.checked || laid.items[i] == item)) continue;
        laid.items[i] = item;
        ++blocks_laid_out_;
        if (holds_long_text(item)) {
            laid.pieces[i] = lay_long(fonts, entry, index, i, false);
            continue;
        }
        const Piece earlier = laid.longs[i] ? nullptr : laid.pieces[i];
        laid.longs[i].reset();
        laid.pieces[i] = std::make_shared<const BlockLayout>(
            b.kind == BlockKind::List ? layout_list_item(fonts, b, i, look, width, ppp, earlier.get())
                                      : layout_table_row(fonts, item, laid.measured[i], i == 0, laid.widths, look, ppp));
        bytes_laid_out_ += text_bytes(item);
    }
}

BlockLayout Cache::lay_frame(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot,
                             LongTextHole& hole, bool open_code) {
    const Block& b = entry.document.blocks()[index];
    const Look& look = entry.look;
    const float ppp = entry.pixels_per_point;
    if (!is_split(b)) {
        return layout_block(fonts, b, look, entry.width, ppp, open_code ? &entry.growing : nullptr, nullptr, &hole);
    }
    if (b.kind == BlockKind::List) return layout_list_item(fonts, b, slot, look, entry.width, ppp, nullptr, &hole);
    const Laid& laid = entry.laid[index];
    return layout_table_row(fonts, b.children[slot], laid.measured[slot], slot == 0, laid.widths, look, ppp, &hole);
}

namespace {

// The pieces of the text: runs of about kPieceBytes of the rows found, then, past them,
// pieces cut after spaces, laid out from where the last run ends.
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
        start = RowStart{at, 0, true, 0, 0, 0};
    } while (at < text.size());
    return out;
}

// A range's height: its rows', else as laid out or estimated.
float range_height(const Cache::LongText& lt, size_t k) {
    const Cache::LongText::Range& r = lt.ranges[k];
    if (r.exact) return r.height;
    if (k < lt.shown.size() && lt.shown[k].height >= 0) return lt.shown[k].height;
    // Past the rows found: their height per byte so far, or a guess at a row per line of text.
    const RowStart& last = lt.rows.back();
    const float size = lt.request->spans.empty() ? 14.0f : lt.request->spans[0].format.font.size;
    const float width = std::isfinite(lt.request->wrap.width_limit) ? lt.request->wrap.width_limit : 1000.0f;
    const float per_byte = last.byte > kPieceBytes ? last.y / static_cast<float>(last.byte)
                                                   : size * 1.4f / std::max(width / (size * 0.5f), 1.0f);
    return per_byte * static_cast<float>(r.end - r.begin);
}

// Where a shape stands for cutting a frame into slices: a rectangle spans its height and is
// cut with them; anything else belongs to the slice its top is in.
float top_of(const kestrine::Shape& shape) {
    if (const auto* t = std::get_if<kestrine::TextShape>(&shape.value)) return t->position.y;
    if (const auto* l = std::get_if<kestrine::Shape::LineSegment>(&shape.value)) {
        return std::min(l->points[0].y, l->points[1].y);
    }
    return -std::numeric_limits<float>::infinity();  // none in a Markdown layout: the first slice
}

}  // namespace

void Cache::lay_range(kestrine::text::FontSystem& fonts, const Entry& entry, LongText& lt, size_t index) {
    const LongText::Range& r = lt.ranges[index];
    std::optional<text::Galley> laid;
    if (lt.exact) laid = text::text_layout::layout_rows(fonts, *lt.request, entry.pixels_per_point, r.start, r.end);
    LongText::Shown& shown = lt.shown[index];
    if (laid) {
        shown.galley = std::make_shared<const text::Galley>(std::move(*laid));
    } else {
        // Rows that cannot be found (a row begins inside a right-to-left run): the piece wraps
        // as a paragraph of its own.
        shown.galley = text::layout_galley(fonts, text::text_layout::request_between(*lt.request, r.begin, r.end),
                                           entry.pixels_per_point);
    }
    shown.height = r.exact ? r.height : shown.galley->size().y;
    shown.links.clear();
    if (!lt.links.empty()) {
        const std::string_view all(lt.request->text);
        const size_t before = link_chars(all.substr(0, r.begin));
        const size_t chars = link_chars(all.substr(r.begin, r.end - r.begin));
        for (const LinkRun& run : lt.links) {
            if (run.end <= before || run.begin >= before + chars) continue;
            shown.links.push_back({std::max(run.begin, before) - before, std::min(run.end, before + chars) - before,
                                   run.target});
        }
    }
    ++blocks_laid_out_;
    bytes_laid_out_ += r.end - r.begin;
}

void Cache::plan_pieces(kestrine::text::FontSystem& fonts, const Entry& entry, LongText& lt, size_t unchanged_before) {
    std::vector<LongText::Range> ranges = plan_ranges(lt);
    std::swap(lt.ranges, ranges);  // `ranges` holds the old ones now
    std::vector<LongText::Shown> before(lt.ranges.size());
    std::swap(lt.shown, before);
    for (size_t k = 0; k < lt.ranges.size(); ++k) {
        if (k >= before.size() || !before[k].galley) continue;
        if (k < ranges.size() && ranges[k] == lt.ranges[k] && lt.ranges[k].end + kChangeReach <= unchanged_before) {
            lt.shown[k] = std::move(before[k]);
            continue;
        }
        // A piece that was shown is laid out again at once; the others when they come into view.
        lay_range(fonts, entry, lt, k);
    }
    lt.framed = false;
}

void Cache::compose(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot, LongText& lt) {
    const size_t count = lt.ranges.size();
    // Each range's top in the text: found rows keep their own, the others follow.
    std::vector<float> tops(count + 1, 0.0f);
    for (size_t k = 0; k < count; ++k) {
        tops[k + 1] = k + 1 < count && lt.ranges[k + 1].exact ? lt.ranges[k + 1].start.y : tops[k] + range_height(lt, k);
    }
    const float height = tops[count];
    if (!lt.framed || lt.hole.height != height) {
        LongTextHole hole;
        hole.height = height;
        hole.request = lt.request;
        hole.links = lt.links;
        lt.frame = lay_frame(fonts, entry, index, slot, hole, false);
        lt.hole = std::move(hole);
        lt.framed = true;
    }
    const BlockLayout& frame = lt.frame;
    const LongTextHole& hole = lt.hole;
    // The frame is cut where the text's ranges meet; the first slice holds what stands above
    // the text, the last what stands below it.
    std::vector<float> cuts(count + 1);
    cuts[0] = 0;
    for (size_t k = 1; k < count; ++k) cuts[k] = hole.at.y + tops[k];
    cuts[count] = std::max(frame.height, count > 1 ? cuts[count - 1] : 0.0f);

    lt.pieces.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const float y0 = cuts[k];
        const float y1 = cuts[k + 1];
        const LongText::Shown& shown = lt.shown[k];
        if (!shown.galley) {
            lt.pieces[k] = hollow_piece(k, y1 - y0, frame);
            continue;
        }
        const bool first = k == 0;
        const bool last = k + 1 == count;
        auto piece = std::make_shared<BlockLayout>();
        piece->height = y1 - y0;
        piece->continues = !first || frame.continues;
        piece->gap = first ? frame.gap : 0.0f;
        piece->run_on = !first;
        const kestrine::ScaleTranslate up{1, {0, -y0}};
        auto in_slice = [&](float y) { return (y >= y0 || first) && (y < y1 || last); };
        size_t text = 0;  // the frame's next text area
        auto add_text_here = [&]() {
            // The text's rows as the whole text places them, moved to where its range stands.
            const float galley_top = lt.ranges[k].exact ? lt.ranges[k].start.y : 0.0f;
            const kestrine::Point at{hole.at.x, hole.at.y + tops[k] - galley_top - y0};
            kestrine::TextShape shape;
            shape.position = at;
            shape.galley = shown.galley;
            shape.fallback_color = hole.colour;
            piece->texts.push_back({at, shown.galley, piece->shapes.size(), first ? hole.join : TextJoin::Line});
            piece->shapes.emplace_back(std::move(shape));
            if (!shown.links.empty()) piece->links.push_back({at, shown.galley, shown.links});
            piece->galleys.emplace_back(0, shown.galley);
        };
        for (size_t i = 0; i <= frame.shapes.size(); ++i) {
            if (i == hole.shape) add_text_here();
            if (i == frame.shapes.size()) break;
            const kestrine::Shape& shape = frame.shapes[i];
            const bool has_text = text < frame.texts.size() && frame.texts[text].shape == i;
            if (const auto* rect = std::get_if<kestrine::RectShape>(&shape.value); rect && !has_text) {
                // Backgrounds and bars beside the text are cut with it.
                kestrine::RectShape cut = *rect;
                cut.rect.min.y = first ? rect->rect.min.y : std::max(rect->rect.min.y, y0);
                cut.rect.max.y = last ? rect->rect.max.y : std::min(rect->rect.max.y, y1);
                if (cut.rect.max.y > cut.rect.min.y || (cut.rect.max.y == cut.rect.min.y && in_slice(rect->rect.min.y))) {
                    if (cut.rect.min.y > rect->rect.min.y) cut.corner_radius.nw = cut.corner_radius.ne = 0;
                    if (cut.rect.max.y < rect->rect.max.y) cut.corner_radius.sw = cut.corner_radius.se = 0;
                    kestrine::Shape moved{std::move(cut)};
                    moved.transform(up);
                    piece->shapes.push_back(std::move(moved));
                }
                continue;
            }
            if (in_slice(top_of(shape))) {
                if (has_text) {
                    TextArea area = frame.texts[text];
                    area.offset.y -= y0;
                    area.shape = piece->shapes.size();
                    piece->texts.push_back(std::move(area));
                }
                kestrine::Shape moved = shape;
                moved.transform(up);
                piece->shapes.push_back(std::move(moved));
            }
            if (has_text) ++text;
        }
        for (const LinkArea& area : frame.links) {
            if (!in_slice(area.offset.y)) continue;
            LinkArea moved = area;
            moved.offset.y -= y0;
            piece->links.push_back(std::move(moved));
        }
        for (const ImageSlot& image : frame.images) {
            if (!in_slice(image.rect.min.y)) continue;
            ImageSlot moved = image;
            moved.rect = moved.rect.translate({0, -y0});
            piece->images.push_back(std::move(moved));
        }
        if (first) piece->galleys.insert(piece->galleys.end(), frame.galleys.begin(), frame.galleys.end());
        lt.pieces[k] = std::move(piece);
    }
}

Cache::Piece Cache::lay_long(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot,
                             bool open_code) {
    Laid& laid = entry.laid[index];
    if (laid.longs.size() <= slot) laid.longs.resize(slot + 1);
    std::shared_ptr<LongText>& held = laid.longs[slot];
    // The frame around the text, and the text's request as it stands now.
    LongTextHole hole;
    hole.height = held && held->framed ? held->hole.height : 0.0f;
    BlockLayout frame = lay_frame(fonts, entry, index, slot, hole, open_code);
    if (!hole.found) {
        // Its long text is laid out by the block itself (an image's alt text).
        held.reset();
        return std::make_shared<const BlockLayout>(std::move(frame));
    }
    if (!held) held = std::make_shared<LongText>();
    LongText& lt = *held;
    size_t unchanged_before = 0;
    bool same_text = false;
    if (lt.request) {
        unchanged_before = first_difference(*lt.request, *hole.request);
        same_text = unchanged_before == SIZE_MAX && lt.ppp == entry.pixels_per_point;
        if (!same_text) {
            // Row j's start stands while the row after it starts well before the change: the
            // glyph that ended row j came before that.
            size_t keep = 1;
            while (keep + 1 < lt.rows.size() && lt.rows[keep + 1].byte + kChangeReach <= unchanged_before) ++keep;
            if (lt.ppp != entry.pixels_per_point) keep = 1, unchanged_before = 0;
            lt.rows.resize(keep);
            lt.rows.back().height = 0.0f;
            if (keep == 1) lt.rows[0] = RowStart{};
            lt.complete = false;
        }
    }
    if (!same_text) {
        lt.request = hole.request;
        lt.links = hole.links;
        lt.ppp = entry.pixels_per_point;
        lt.exact = text::text_layout::lays_out_in_stretches(*lt.request);
        plan_pieces(fonts, entry, lt, unchanged_before);
    }
    // What stands around the text may have changed with it: the frame is laid out again.
    lt.frame = std::move(frame);
    lt.hole = std::move(hole);
    lt.hole.request = lt.request;
    lt.framed = true;
    compose(fonts, entry, index, slot, lt);
    return nullptr;
}

bool Cache::fill_long(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, size_t slot, size_t first,
                      float top, float bottom, std::optional<std::pair<size_t, size_t>> held, bool& more) {
    LongText& lt = *entry.laid[index].longs[slot];
    DocumentLayout& out = entry.layout;
    if (first + lt.pieces.size() > out.blocks.size() || out.block_tops.size() != out.blocks.size()) return false;
    const float margin = std::max(bottom - top, 200.0f);
    auto in_view = [&](size_t k, float extra) {
        const size_t p = first + k;
        const float y0 = out.block_tops[p];
        const float y1 = y0 + out.blocks[p]->height;
        return (held && p >= held->first && p <= held->second) || (y1 >= top - extra && y0 <= bottom + extra);
    };
    // The long text's pieces in the document change places with its new ones.
    auto replace = [&](size_t had) {
        compose(fonts, entry, index, slot, lt);
        out.blocks.erase(out.blocks.begin() + static_cast<std::ptrdiff_t>(first),
                         out.blocks.begin() + static_cast<std::ptrdiff_t>(first + had));
        out.blocks.insert(out.blocks.begin() + static_cast<std::ptrdiff_t>(first), lt.pieces.begin(), lt.pieces.end());
        for (size_t b = index + 1; b < entry.piece_start.size(); ++b) {
            entry.piece_start[b] = entry.piece_start[b] - had + lt.pieces.size();
        }
        stack_blocks(out, entry.look, first);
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
        const size_t had = lt.pieces.size();
        plan_pieces(fonts, entry, lt, SIZE_MAX);
        replace(had);
        changed = true;
        more = more || (lt.exact && !lt.complete && lt.rows.back().byte < wanted);
    }

    bool shown = false;
    for (size_t k = 0; k < lt.ranges.size(); ++k) {
        LongText::Shown& range = lt.shown[k];
        if (!range.galley && in_view(k, 0)) {
            lay_range(fonts, entry, lt, k);
            shown = true;
        } else if (range.galley && !in_view(k, margin)) {
            range.galley.reset();
            range.links.clear();
            shown = true;
        }
    }
    if (shown) {
        replace(lt.pieces.size());
        changed = true;
    }
    return changed;
}

bool Cache::fill(kestrine::text::FontSystem& fonts, uint64_t id, float top, float bottom,
                 std::optional<std::pair<size_t, size_t>> held) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    // Only the layout of the text as it stands (its frames are laid out from the blocks).
    if (entry.text_size != entry.document.text().size()) return false;
    bool changed = false;
    bool more = false;
    for (size_t b = 0; b < entry.laid.size() && b < entry.piece_start.size(); ++b) {
        const Laid& laid = entry.laid[b];
        if (laid.longs.empty()) continue;
        size_t at = entry.piece_start[b];
        for (size_t slot = 0; slot < std::max(laid.pieces.size(), laid.longs.size()); ++slot) {
            if (slot < laid.longs.size() && laid.longs[slot]) {
                changed = fill_long(fonts, entry, b, slot, at, top, bottom, held, more) || changed;
                at += laid.longs[slot]->pieces.size();
            } else if (slot < laid.pieces.size() && laid.pieces[slot]) {
                ++at;
            }
        }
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
