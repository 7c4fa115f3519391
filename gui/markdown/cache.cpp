#include "gui/markdown/cache.hpp"

#include <algorithm>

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
    const bool same = entry.restarts == doc.restarts() && entry.look == look && entry.width == width &&
                      entry.pixels_per_point == pixels_per_point;
    if (!same) {
        entry.laid.clear();
        entry.restarts = doc.restarts();
        entry.look = look;
        entry.width = width;
        entry.pixels_per_point = pixels_per_point;
    }
    // The text only grows or starts over, so the same length is the same text.
    const bool unchanged = same && entry.text_size == doc.text().size();
    entry.text_size = doc.text().size();

    const Blocks& blocks = doc.blocks();
    entry.laid.resize(blocks.size());
    DocumentLayout& out = entry.layout;
    out.blocks.clear();
    out.width = width;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const bool finished = i < doc.finished_count();
        const bool open_code = !finished && i + 1 == blocks.size() && blocks[i].kind == BlockKind::Code;
        lay_block(fonts, entry, i, open_code, unchanged);
        Laid& laid = entry.laid[i];
        laid.trusted = finished;
        out.blocks.insert(out.blocks.end(), laid.pieces.begin(), laid.pieces.end());
    }
    stack_blocks(out, look);
    return out;
}

void Cache::lay_block(kestrine::text::FontSystem& fonts, Entry& entry, size_t index, bool open_code, bool unchanged) {
    const Block& b = entry.document.blocks()[index];
    Laid& laid = entry.laid[index];
    const Look& look = entry.look;
    const float width = entry.width;
    const float ppp = entry.pixels_per_point;
    const bool trusted = unchanged || laid.trusted;
    auto kept = [&](size_t piece) { return keep_galleys(fonts, *laid.pieces[piece], ppp); };

    if (!is_split(b)) {
        if (laid.pieces.size() == 1 && laid.items.empty() && (trusted || laid.block == b) && kept(0)) return;
        laid = Laid{};
        laid.block = b;
        laid.pieces.push_back(std::make_shared<const BlockLayout>(
            layout_block(fonts, b, look, width, ppp, open_code ? &entry.growing : nullptr)));
        ++blocks_laid_out_;
        return;
    }

    Block outline = shell(b);
    std::vector<float> widths;
    std::vector<bool> redo(b.children.size(), false);
    if (b.kind == BlockKind::List) {
        widths = {list_indent(b, look)};
    } else {
        // A table's columns follow its widest cells: a row that widens one moves every row.
        laid.natural.resize(b.children.size());
        std::vector<float> natural;
        for (size_t r = 0; r < b.children.size(); ++r) {
            const bool known = r < laid.items.size() && (trusted || laid.items[r] == b.children[r]);
            if (!known) {
                laid.natural[r] = row_natural_widths(fonts, b.children[r], look, ppp);
                redo[r] = true;
            }
            const std::vector<float>& cells = laid.natural[r];
            if (natural.size() < cells.size()) natural.resize(cells.size(), 0);
            for (size_t c = 0; c < cells.size(); ++c) natural[c] = std::max(natural[c], cells[c]);
        }
        widths = table_column_widths(std::move(natural), std::max(width, 10.0f));
    }
    if (!(laid.block == outline) || laid.widths != widths) {
        laid.block = std::move(outline);
        laid.widths = std::move(widths);
        laid.items.clear();
        laid.pieces.clear();
    }
    const size_t count = b.children.size();
    laid.items.resize(count);
    laid.pieces.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const Block& item = b.children[i];
        if (laid.pieces[i] && !redo[i] && (trusted || laid.items[i] == item) && kept(i)) continue;
        laid.pieces[i] = std::make_shared<const BlockLayout>(
            b.kind == BlockKind::List ? layout_list_item(fonts, b, i, look, width, ppp)
                                      : layout_table_row(fonts, item, i == 0, laid.widths, look, ppp));
        laid.items[i] = item;
        ++blocks_laid_out_;
    }
}

}  // namespace gui::markdown
