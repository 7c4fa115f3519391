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

// A paragraph longer than twice this is laid out in pieces of about this many bytes, each
// only while it is in view: a reply of megabytes on one line costs what the view shows.
constexpr size_t kPieceBytes = 4096;

bool is_long_paragraph(const Block& b) {
    if (b.kind != BlockKind::Paragraph) return false;
    size_t bytes = 0;
    for (const Span& span : b.spans) {
        bytes += span.text.size();
        if (bytes > 2 * kPieceBytes) return true;
    }
    return false;
}

// Where each piece of the text ends: after the last space or line break in the second half
// of its kPieceBytes, else at a character boundary there. An end depends only on the text
// before it, so the pieces before a growing paragraph's end stay as they are.
std::vector<size_t> piece_ends(std::string_view text) {
    std::vector<size_t> ends;
    size_t start = 0;
    while (text.size() - start > kPieceBytes) {
        const size_t limit = start + kPieceBytes;
        size_t end = limit;
        while (end > start + kPieceBytes / 2 && text[end - 1] != ' ' && text[end - 1] != '\n') --end;
        if (end == start + kPieceBytes / 2) {
            end = limit;
            while (end > start + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        }
        ends.push_back(end);
        start = end;
    }
    ends.push_back(text.size());
    return ends;
}

// The paragraph's spans cut at those ends, one paragraph per piece.
std::vector<Block> cut_paragraph(const Block& b) {
    std::string all;
    for (const Span& span : b.spans) all += span.text;
    std::vector<Block> out;
    size_t span = 0;
    size_t offset = 0;  // into the span's text
    size_t at = 0;
    for (const size_t end : piece_ends(all)) {
        Block piece;
        piece.kind = BlockKind::Paragraph;
        while (at < end && span < b.spans.size()) {
            const Span& from = b.spans[span];
            const size_t take = std::min(from.text.size() - offset, end - at);
            if (take > 0) {
                Span part;
                part.text = from.text.substr(offset, take);
                part.style = from.style;
                part.link = from.link;
                part.image = from.image;
                piece.spans.push_back(std::move(part));
            }
            at += take;
            offset += take;
            if (offset == from.text.size()) {
                ++span;
                offset = 0;
            }
        }
        out.push_back(std::move(piece));
    }
    return out;
}

uint64_t text_bytes(const Block& b) {
    uint64_t n = b.code.size();
    for (const Span& span : b.spans) n += span.text.size();
    for (const Block& child : b.children) n += text_bytes(child);
    return n;
}

size_t count_chars(const Block& b) {
    size_t n = 0;
    for (const Span& span : b.spans) {
        for (char c : span.text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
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

    if (is_long_paragraph(b)) return lay_long_paragraph(fonts, entry, index);
    if (laid.pieces_of_text) laid = Laid{};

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
        bytes_laid_out_ += text_bytes(item);
    }
}

Cache::Piece Cache::lay_text_piece(kestrine::text::FontSystem& fonts, const Entry& entry, Laid& laid, size_t index) {
    const Piece& before = laid.pieces[index];
    // The same piece a frame ago (the growing end) lends the rows its text kept.
    const BlockLayout* earlier = before && !before->hollow ? before.get() : nullptr;
    BlockLayout piece = layout_block(fonts, laid.items[index], entry.look, entry.width, entry.pixels_per_point,
                                     nullptr, earlier);
    piece.continues = piece.run_on = index > 0;
    const size_t chars = count_chars(laid.items[index]);
    if (chars >= kPieceBytes / 4) laid.height_per_char = piece.height / static_cast<float>(chars);
    ++blocks_laid_out_;
    bytes_laid_out_ += text_bytes(laid.items[index]);
    return std::make_shared<const BlockLayout>(std::move(piece));
}

void Cache::lay_long_paragraph(kestrine::text::FontSystem& fonts, Entry& entry, size_t index) {
    const Block& b = entry.document.blocks()[index];
    Laid& laid = entry.laid[index];
    if (!laid.pieces_of_text) {
        laid = Laid{};
        laid.pieces_of_text = true;
        laid.kind = b.kind;
    }
    std::vector<Block> cut = cut_paragraph(b);
    const size_t had = laid.pieces.size();
    laid.items.resize(cut.size());
    laid.pieces.resize(cut.size());
    for (size_t i = 0; i < cut.size(); ++i) {
        if (laid.pieces[i] && laid.items[i] == cut[i]) continue;
        // Laid out now: the first piece (it measures the others), one that was shown, and the
        // one after the growing end when that was shown; the others when they come into view.
        const bool shown = laid.pieces[i] ? !laid.pieces[i]->hollow
                                          : i > 0 && i >= had && laid.pieces[i - 1] && !laid.pieces[i - 1]->hollow;
        laid.items[i] = std::move(cut[i]);
        if (i == 0 || shown || laid.height_per_char <= 0) {
            laid.pieces[i] = lay_text_piece(fonts, entry, laid, i);
        } else {
            laid.pieces[i] = hollow_piece(i, laid.height_per_char * static_cast<float>(count_chars(laid.items[i])));
        }
    }
}

bool Cache::fill(kestrine::text::FontSystem& fonts, uint64_t id, float top, float bottom,
                 std::optional<std::pair<size_t, size_t>> held) {
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    Entry& entry = found->second;
    DocumentLayout& out = entry.layout;
    // Galleys are kept a view's height beyond the view, so a small scroll lays nothing out.
    const float margin = std::max(bottom - top, 200.0f);
    size_t changed = out.blocks.size();
    for (size_t b = 0; b < entry.laid.size() && b < entry.piece_start.size(); ++b) {
        Laid& laid = entry.laid[b];
        if (!laid.pieces_of_text) continue;
        for (size_t k = 0; k < laid.pieces.size(); ++k) {
            const size_t p = entry.piece_start[b] + k;
            if (p >= out.blocks.size() || p >= out.block_tops.size()) break;
            const float y0 = out.block_tops[p];
            const float y1 = y0 + out.blocks[p]->height;
            const bool pinned = held && p >= held->first && p <= held->second;
            if (laid.pieces[k]->hollow && (pinned || (y1 >= top && y0 <= bottom))) {
                laid.pieces[k] = lay_text_piece(fonts, entry, laid, k);
                if (laid.pieces[k]->height != out.blocks[p]->height) changed = std::min(changed, p);
                out.blocks[p] = laid.pieces[k];
            } else if (!laid.pieces[k]->hollow && !pinned && (y1 < top - margin || y0 > bottom + margin)) {
                laid.pieces[k] = hollow_piece(k, laid.pieces[k]->height);
                out.blocks[p] = laid.pieces[k];
            }
        }
    }
    if (changed == out.blocks.size()) return false;
    stack_blocks(out, entry.look, changed);
    return true;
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
