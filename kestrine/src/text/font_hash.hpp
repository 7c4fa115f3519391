/*
 * Folds typed values into a running 64-bit state and scrambles it once more at the end, so the
 * order of calls is part of the key.
 */
#pragma once
// A small streaming 64-bit hash for the font caches' keys (stable within a run).

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrine::text {

class Hasher64 {
public:
    Hasher64& u8(uint8_t v) { return mix(v); }
    Hasher64& u32(uint32_t v) { return mix(v); }
    Hasher64& u64(uint64_t v) { return mix(v); }
    // Hashes the bit pattern, so 0.0 and -0.0 give different keys.
    Hasher64& f32(float v) { return mix(std::bit_cast<uint32_t>(v)); }
    Hasher64& bytes(std::string_view s) {
        // The length goes in first, so "ab" then "c" differs from "a" then "bc".
        mix(s.size());
        for (unsigned char c : s) state_ = (state_ ^ c) * 0x100000001b3ull;
        return *this;
    }
    uint64_t finish() const { return splitmix64(state_); }

    static constexpr uint64_t splitmix64(uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

private:
    Hasher64& mix(uint64_t v) {
        state_ = splitmix64(state_ ^ v) ;
        return *this;
    }
    uint64_t state_ = 0xcbf29ce484222325ull;
};

}  // namespace kestrine::text
