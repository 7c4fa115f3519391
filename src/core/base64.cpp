/*
 * Converts between bytes and padded Base64 text, three bytes to four characters at a time. Both
 * directions pack a group into one 24-bit number and cut it into pieces of 6 or 8 bits. A short
 * last group is filled with zero bits and marked with '='.
 */
#include "src/core/base64.hpp"

namespace corvane::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of `kAlphabet`; -1 means no such character, which includes '='. `decode` uses -2 for
// padding, so the two must stay different.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over their
        // neighbours.
        uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    size_t rest = bytes.size() - i;
    // One left-over byte gives two characters and "==", two give three and "=": "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    if (rest > 0) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text) {
    // An empty text passes and decodes to an empty vector, not to none.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = value_of(text[i]), b = value_of(text[i + 1]);
        // '=' counts as padding only in the last group; earlier it stays -1 and the text is
        // refused.
        int c = text[i + 2] == '=' && last ? -2 : value_of(text[i + 2]);
        int d = text[i + 3] == '=' && last ? -2 : value_of(text[i + 3]);
        // The last test refuses a group such as "TQ=x", where a character follows the padding.
        if (a < 0 || b < 0 || c == -1 || d == -1 || (c == -2 && d != -2)) return std::nullopt;
        uint32_t n = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c < 0 ? 0 : c) << 6) | uint32_t(d < 0 ? 0 : d);
        out.push_back(uint8_t(n >> 16));
        if (c >= 0) out.push_back(uint8_t((n >> 8) & 255));
        if (d >= 0) out.push_back(uint8_t(n & 255));
    }
    return out;
}

}  // namespace corvane::base64
