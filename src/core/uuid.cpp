/*
 * Makes random identifiers and checks that a text has exactly the form the generator writes. The
 * two functions must agree on case, hyphen places and the version and variant digits.
 */
#include "src/core/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace corvane {
namespace {

void fill_random(std::array<std::uint8_t, 16>& bytes) {
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            // A signal can interrupt the call before it gives any bytes, so it is tried again;
            // other errors leave the loop for the fallback.
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < bytes.size()) {
        // getrandom is missing only on very old kernels; the device is the fallback.
        std::random_device device;
        // Refills the whole array, including bytes already received.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    }
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string new_uuid_v4() {
    std::array<std::uint8_t, 16> bytes{};
    fill_random(bytes);
    // Only the top bits are fixed: 0xff becomes 0x4f here and 0xbf in byte 8, whose first digit is
    // thus 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

bool is_canonical_uuid_v4(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
        } else if (!is_lower_hex(text[i])) {
            return false;
        }
    }
    // Twelve digits and two hyphens precede byte 6, hence index 14; byte 8 starts at 19.
    if (text[14] != '4') return false;
    char variant = text[19];
    return variant == '8' || variant == '9' || variant == 'a' || variant == 'b';
}

}  // namespace corvane
