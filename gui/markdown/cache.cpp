#include "gui/markdown/cache.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

#include "kestrine/src/text/fonts.hpp"

namespace gui::markdown {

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
        std::vector<float> natural;
        for (size_t r = 0; r < b.children.size(); ++r) {
            const bool known =
                r < laid.items.size() && (trusted || r < laid.checked || laid.items[r] == b.children[r]);
            if (!known) {
                laid.measured[r] = measure_row(fonts, b.children[r], look, ppp);
                redo[r] = true;
            }
            widen(natural, laid.measured[r]);
        }
        widths = table_column_widths(std::move(natural), std::max(width, 10.0f));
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
    }
}

}  // namespace gui::markdown
