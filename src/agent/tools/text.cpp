/*
 * Decodes bytes that may not be valid UTF-8 and counts and cuts text by characters. lossy_utf8
 * lets sequence_length judge the bytes at each position and copies well-formed runs whole. The
 * counting and cutting functions skip continuation bytes instead of validating, so they expect
 * valid text, such as lossy_utf8 returns. The cuts are views into the caller's text and last no
 * longer than it does.
 */
#include "src/agent/tools/text.hpp"

#include <cstdint>
#include <cstring>

namespace corvane::agent::tools {
namespace {

// Length of the well-formed sequence at `pos`, or the length of its maximal
// ill-formed subpart as a negative number.
long sequence_length(std::string_view s, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t need = 0;
    // These bounds apply to the second byte only. The four special leads narrow them to shut out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        need = 1;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        need = 2;
        if (lead == 0xe0) lo = 0xa0;
        if (lead == 0xed) hi = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        need = 3;
        if (lead == 0xf0) lo = 0x90;
        if (lead == 0xf4) hi = 0x8f;
    } else {
        return -1;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        // The text ends too early: E2 82 at the end gives -2, so both bytes become one replacement
        // character.
        if (pos + i >= s.size()) return -static_cast<long>(i);
        unsigned char c = byte(pos + i);
        unsigned char min = (i == 1) ? lo : 0x80, max = (i == 1) ? hi : 0xbf;
        // The offending byte is not counted, so it is read again as a possible start: E2 41 gives
        // -1, and the "A" survives.
        if (c < min || c > max) return -static_cast<long>(i);
    }
    return static_cast<long>(need + 1);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t run = 0;  // start of the current well-formed run
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Runs of ASCII are the common case: skip them eight bytes at a time.
        while (pos + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        // The fast loop can stop exactly at the end, where sequence_length would read past the
        // text.
        if (pos >= bytes.size()) break;
        long n = sequence_length(bytes, pos);
        if (n > 0) {
            pos += static_cast<size_t>(n);
            continue;
        }
        out.append(bytes.substr(run, pos - run));
        out += "\xef\xbf\xbd";
        pos += static_cast<size_t>(-n);
        run = pos;
    }
    out.append(bytes.substr(run));
    return out;
}

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += !is_continuation(c);
    return count;
}

std::string_view first_chars(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_continuation(text[i])) continue;
        if (seen == count) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string_view last_chars(std::string_view text, size_t count) {
    // The loop tests the count after raising it, so a count of 0 would not match and the whole
    // text would be returned.
    if (count == 0) return text.substr(text.size());
    size_t seen = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (is_continuation(text[i])) continue;
        if (++seen == count) return text.substr(i);
    }
    return text;
}

}  // namespace corvane::agent::tools
