#pragma once
// The galley cache's key hash: a fixed seed, eight bytes per step.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kestrine::text {

// A fixed-seed hash that eats eight bytes per step, so long texts hash quickly.
class RequestHasher {
public:
    void u64(uint64_t v) { state_ = mix(state_ ^ v, 0x9E3779B97F4A7C15ull); }
    void u32(uint32_t v) { u64(v); }
    void boolean(bool v) { u64(v ? 1 : 0); }
    void f32(float v) {
        uint32_t bits = std::isnan(v) ? 0x7FC00000u : std::bit_cast<uint32_t>(v + 0.0f);
        u64(bits);
    }
    void bytes(std::string_view s) {
        u64(s.size());
        const char* p = s.data();
        size_t n = s.size();
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            state_ = mix(state_ ^ w, 0xBF58476D1CE4E5B9ull);
            p += 8;
            n -= 8;
        }
        uint64_t tail = 0;
        // An empty view may have no bytes behind it at all (a null pointer).
        if (n > 0) std::memcpy(&tail, p, n);
        state_ = mix(state_ ^ tail ^ (uint64_t{n} << 56), 0x94D049BB133111EBull);
    }
    uint64_t finish() const { return mix(state_, 0xD6E8FEB86659FD93ull); }

private:
    static uint64_t mix(uint64_t a, uint64_t b) {
        __uint128_t r = static_cast<__uint128_t>(a) * b;
        return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
    }
    uint64_t state_ = 0x243F6A8885A308D3ull;
};

}  // namespace kestrine::text
