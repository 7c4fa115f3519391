#pragma once
// The renderer's memory between frames, one per application: the parse of each shown text,
// kept under the id of the place that shows it so a growing reply re-parses only its tail.
// Entries not used during a pass are dropped at the start of the next one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <memory>
#include <vector>

#include "gui/markdown/incremental.hpp"
#include "gui/markdown/layout.hpp"

namespace gui::markdown {

class Cache {
public:
    // The parse of `text` shown under `id` in pass `pass` (the toolkit's frame number).
    const IncrementalDocument& document(uint64_t id, std::string_view text, uint64_t pass);

    // The layout of `text` shown under `id`: finished blocks keep their layout from earlier
    // passes while width, look and scale stay the same; the open tail is laid out again.
    const DocumentLayout& layout(kestrine::text::FontSystem& fonts, uint64_t id, std::string_view text,
                                 const Look& look, float width, float pixels_per_point, uint64_t pass);

    // Blocks laid out since the cache was made (tests and benchmarks).
    uint64_t blocks_laid_out() const { return blocks_laid_out_; }

    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        IncrementalDocument document;
        uint64_t last_pass = 0;
        // Layout of the finished blocks and what it was made for.
        std::vector<std::shared_ptr<const BlockLayout>> finished;
        uint64_t restarts = 0;
        Look look;
        float width = -1;
        float pixels_per_point = 0;
        DocumentLayout layout;
        GrowingCode growing;  // the open last block's highlighting, when it is code
    };
    void begin_pass(uint64_t pass);

    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t pass_ = 0;
    bool started_ = false;
    uint64_t blocks_laid_out_ = 0;
};

}  // namespace gui::markdown
