#include "gui/markdown/cache.hpp"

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

const DocumentLayout& Cache::layout(kestrine::text::FontSystem& fonts, uint64_t id, std::string_view text,
                                    const Look& look, float width, float pixels_per_point, uint64_t pass) {
    begin_pass(pass);
    Entry& entry = entries_[id];
    entry.last_pass = pass;
    entry.document.update(text);
    const IncrementalDocument& doc = entry.document;
    if (entry.restarts != doc.restarts() || !(entry.look == look) || entry.width != width ||
        entry.pixels_per_point != pixels_per_point) {
        entry.finished.clear();
        entry.restarts = doc.restarts();
        entry.look = look;
        entry.width = width;
        entry.pixels_per_point = pixels_per_point;
    }
    const Blocks& blocks = doc.blocks();
    DocumentLayout& out = entry.layout;
    out.blocks.clear();
    out.width = width;
    for (size_t i = 0; i < blocks.size(); ++i) {
        bool finished = i < doc.finished_count();
        if (finished && i < entry.finished.size() && keep_galleys(fonts, *entry.finished[i], pixels_per_point)) {
            out.blocks.push_back(entry.finished[i]);
            continue;
        }
        bool open_code = !finished && i + 1 == blocks.size() && blocks[i].kind == BlockKind::Code;
        auto laid = std::make_shared<const BlockLayout>(
            layout_block(fonts, blocks[i], look, width, pixels_per_point, open_code ? &entry.growing : nullptr));
        ++blocks_laid_out_;
        if (finished) {
            if (i < entry.finished.size()) entry.finished[i] = laid;
            else if (i == entry.finished.size()) entry.finished.push_back(laid);
        }
        out.blocks.push_back(std::move(laid));
    }
    stack_blocks(out, look);
    return out;
}

}  // namespace gui::markdown
