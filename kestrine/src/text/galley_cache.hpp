#pragma once
// The per-view cache of laid-out text, as far as the font system manages it:
// entries stamped with the generation of the pass that last used them.

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace kestrine::text {

struct Galley;

struct GalleyCacheEntry {
    std::shared_ptr<const Galley> galley;
    std::shared_ptr<const void> extra;  // a further shared value the layout may keep
    uint32_t generation = 0;
};

struct GalleyCache {
    struct KeyHash {
        size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
    };

    std::unordered_map<uint64_t, GalleyCacheEntry, KeyHash> entries;  // by request hash
    uint32_t generation = 0;
    uint8_t used = 0;  // set by callers whenever they lay text out through the cache

    // Drops one entry and its shared values.
    void remove(uint64_t key) { entries.erase(key); }
    // Drops the entries that no layout stamped since the last pass, then opens the next one.
    void evict_stale() {
        for (auto it = entries.begin(); it != entries.end();) {
            it = it->second.generation != generation ? entries.erase(it) : std::next(it);
        }
        ++generation;
    }
};

}  // namespace kestrine::text
