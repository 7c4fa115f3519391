#pragma once
// Laid-out text kept between passes: each request is laid out once per scale, long
// texts paragraph by paragraph, and galleys no pass asked for are dropped.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrine/src/text/text_layout_types.hpp"

namespace kestrine::text {

class FontSystem;

struct CachedGalley {
    std::shared_ptr<const Galley> galley;
    // For a galley joined from paragraphs: the hashes of its paragraph entries.
    std::shared_ptr<const std::vector<uint64_t>> children;
    uint32_t last_used = 0;  // the generation of the pass that last used the entry
};

// The request hash: every field in declared order, then pixels_per_point;
// -0.0 hashes as +0.0 and every NaN alike.
uint64_t hash_layout_request(const TextLayoutRequest& request, float pixels_per_point);

struct GalleyCache {
    struct KeyHash {
        size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
    };

    std::unordered_map<uint64_t, CachedGalley, KeyHash> entries;  // by request hash
    uint32_t generation = 0;
    // Unique among all caches of the process. Galleys kept by their callers since an
    // older instance are stale: a new cache means a rebuilt atlas or new fonts.
    uint64_t instance = next_instance();
    uint8_t used = 0;  // set by callers whenever they lay text out through the cache

    // The cached galley for the request, laying it out on a miss. A finite width limit
    // is rounded to whole points first. On a miss, `earlier` (a galley of this cache's atlas
    // laid out from an earlier state of the same text) lends the rows that stay as they were.
    std::pair<uint64_t, std::shared_ptr<const Galley>> layout(FontSystem& fonts, TextLayoutRequest request,
                                                              bool split_paragraphs, float pixels_per_point,
                                                              const Galley* earlier = nullptr);

    // Marks the entry and its paragraph entries used in this pass, as a hit does: for
    // callers that keep a galley between passes and show it again. False when it is gone.
    bool touch(uint64_t key);
    // Drops one entry and its shared values.
    void remove(uint64_t key) { entries.erase(key); }
    // Drops the entries that no layout used since the last call, then opens the next pass.
    void evict_stale();

    static uint64_t next_instance();
};

// What the toolkit calls per text: the galley from the view of that scale, marking it used.
std::shared_ptr<const Galley> layout_galley(FontSystem& fonts, TextLayoutRequest request, float pixels_per_point);
// The same with the cache key, for callers that keep the galley and touch it when they reuse it.
std::pair<uint64_t, std::shared_ptr<const Galley>> layout_galley_keyed(FontSystem& fonts, TextLayoutRequest request,
                                                                       float pixels_per_point);
// Marks a galley kept by the caller used in this pass; false when the cache no longer has it.
bool touch_galley(FontSystem& fonts, uint64_t key, float pixels_per_point);

}  // namespace kestrine::text
