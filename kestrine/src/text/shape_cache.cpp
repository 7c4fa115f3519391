/*
 * Stores the shaped glyphs of short texts under a 64-bit hash and evicts the least recently used.
 * entries_ and ages_ change together: each entry holds the iterator of its own node in ages_, and
 * bytes_ is the sum of all entry costs. A caller tries find(), asks admits() after a miss, and
 * then calls insert().
 */
#include "kestrine/src/text/shape_cache.hpp"

#include <functional>

namespace kestrine::text {

uint64_t ShapeCache::hash_of(const ShapeKey& key, std::string_view text) {
    uint64_t h = std::hash<std::string_view>{}(text);
    auto mix = [&h](uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    };
    mix(key.face);
    mix(key.coordinate_hash);
    mix((static_cast<uint64_t>(key.script) << 32) | key.flags);
    return h;
}

size_t ShapeCache::cost_of(const Entry& entry) {
    // The map node, the age node and the heap blocks, roughly.
    return 128 + (entry.text.size() > 15 ? entry.text.size() : 0) + entry.glyphs.size() * sizeof(ShapedGlyph);
}

const std::vector<ShapedGlyph>* ShapeCache::find(const ShapeKey& key, std::string_view text) {
    if (!caches(text)) return nullptr;
    auto it = entries_.find(hash_of(key, text));
    // The hash alone proves nothing, so key and text are compared too; a collision counts as a
    // miss.
    if (it == entries_.end() || !(it->second.key == key) || it->second.text != text) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    // splice() moves the node without invalidating the stored iterator. The returned pointer lasts
    // only until the entry is erased, which insert() or set_capacity() may do.
    ages_.splice(ages_.begin(), ages_, it->second.age);
    return &it->second.glyphs;
}

bool ShapeCache::admits(const ShapeKey& key, std::string_view text) {
    if (!caches(text)) return false;
    const uint64_t h = hash_of(key, text) | 1;  // never the empty slot's 0
    uint64_t& slot = missed_[h % kMissedSlots];
    if (slot == h) return true;
    slot = h;
    return false;
}

void ShapeCache::insert(const ShapeKey& key, std::string_view text, std::vector<ShapedGlyph> glyphs) {
    if (!caches(text)) return;
    const uint64_t h = hash_of(key, text);
    // A different piece under the same hash gives way to the newer one.
    if (auto old = entries_.find(h); old != entries_.end()) erase(old);
    ages_.push_front(h);
    Entry entry{key, std::string(text), std::move(glyphs), ages_.begin()};
    entry.glyphs.shrink_to_fit();
    // Entries must not change after this, since erase() subtracts the cost computed anew.
    bytes_ += cost_of(entry);
    entries_.emplace(h, std::move(entry));
    // An entry that alone costs more than the capacity is dropped again here.
    trim();
}

void ShapeCache::set_capacity(size_t bytes) {
    capacity_ = bytes;
    trim();
}

void ShapeCache::erase(std::unordered_map<uint64_t, Entry, IdentityHash>::iterator it) {
    bytes_ -= cost_of(it->second);
    ages_.erase(it->second.age);
    // Must come last, as it destroys the entry the lines above read.
    entries_.erase(it);
}

void ShapeCache::trim() {
    while (bytes_ > capacity_ && !ages_.empty()) erase(entries_.find(ages_.back()));
}

}  // namespace kestrine::text
