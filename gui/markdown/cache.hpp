#pragma once
// The renderer's memory between frames, one per application: the parse of each shown text,
// kept under the id of the place that shows it so a growing reply re-parses only its tail.
// Entries not used during a pass are dropped at the start of the next one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "gui/markdown/incremental.hpp"

namespace gui::markdown {

class Cache {
public:
    // The parse of `text` shown under `id` in pass `pass` (the toolkit's frame number).
    const IncrementalDocument& document(uint64_t id, std::string_view text, uint64_t pass);

    size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        IncrementalDocument document;
        uint64_t last_pass = 0;
    };
    void begin_pass(uint64_t pass);

    std::unordered_map<uint64_t, Entry> entries_;
    uint64_t pass_ = 0;
    bool started_ = false;
};

}  // namespace gui::markdown
