#pragma once
// Shaped words kept between layouts: long texts repeat their words, and shaping each
// occurrence again was most of the cost of laying a long paste out.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrine/src/text/font_face.hpp"

namespace kestrine::text {

// One glyph as the shaper gives it: font units, cluster in bytes from the shaped text's start.
struct ShapedGlyph {
    uint32_t glyph = 0;
    uint32_t cluster = 0;
    int32_t x_advance = 0;
    int32_t x_offset = 0;
    int32_t y_offset = 0;
    friend constexpr bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

// What shapes a text besides its characters. The shaper works in font units, so the
// size is not part of it.
struct ShapeKey {
    FaceKey face = 0;
    uint64_t coordinate_hash = 0;  // the variation location
    uint32_t script = 0;           // the shaper's script tag; the direction follows from it
    uint32_t flags = 0;            // the shaper's buffer flags (text start and end)
    friend constexpr bool operator==(const ShapeKey&, const ShapeKey&) = default;
};

// Least recently used pieces go first once the estimated bytes pass the capacity.
class ShapeCache {
public:
    static constexpr size_t kDefaultCapacity = size_t{4} << 20;
    // Longer pieces rarely repeat; they are shaped each time.
    static constexpr size_t kMaxTextBytes = 48;

    explicit ShapeCache(size_t capacity_bytes = kDefaultCapacity) : capacity_(capacity_bytes) {}

    // The glyphs of a piece shaped before, now the most recently used; null on a miss.
    const std::vector<ShapedGlyph>* find(const ShapeKey& key, std::string_view text);
    // Whether a missed piece is worth keeping: the second time it is missed while still
    // remembered. Text whose words never repeat then costs no more than shaping it.
    bool admits(const ShapeKey& key, std::string_view text);
    // Keeps a piece (not one longer than kMaxTextBytes), dropping the oldest over capacity.
    void insert(const ShapeKey& key, std::string_view text, std::vector<ShapedGlyph> glyphs);

    bool caches(std::string_view text) const { return capacity_ > 0 && text.size() <= kMaxTextBytes; }
    // 0 keeps nothing.
    void set_capacity(size_t bytes);
    size_t capacity() const { return capacity_; }
    size_t bytes() const { return bytes_; }
    size_t size() const { return entries_.size(); }
    uint64_t hits() const { return hits_; }
    uint64_t misses() const { return misses_; }

private:
    struct Entry {
        ShapeKey key;
        std::string text;
        std::vector<ShapedGlyph> glyphs;
        std::list<uint64_t>::iterator age;
    };
    struct IdentityHash {
        size_t operator()(uint64_t k) const { return static_cast<size_t>(k); }
    };

    static uint64_t hash_of(const ShapeKey& key, std::string_view text);
    static size_t cost_of(const Entry& entry);
    void erase(std::unordered_map<uint64_t, Entry, IdentityHash>::iterator it);
    void trim();

    size_t capacity_;
    size_t bytes_ = 0;
    uint64_t hits_ = 0;
    uint64_t misses_ = 0;
    std::unordered_map<uint64_t, Entry, IdentityHash> entries_;
    std::list<uint64_t> ages_;  // front: most recently used
    // Hashes of missed pieces, one per slot, the newer overwriting the older.
    std::vector<uint64_t> missed_ = std::vector<uint64_t>(kMissedSlots, 0);
    static constexpr size_t kMissedSlots = 8192;
};

}  // namespace kestrine::text
