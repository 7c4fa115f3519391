#include "src/chat/text.hpp"

#include <utf8proc.h>

namespace corvane::chat {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the bytes
// there are not a valid sequence (overlong forms and surrogates included).
size_t decode_at(std::string_view s, size_t pos, char32_t& out) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// Length of the longest prefix of an invalid sequence that a decoder would
// treat as one error (the lead byte and the continuation bytes that fit it).
size_t invalid_length(std::string_view s, size_t pos) {
    unsigned char b0 = static_cast<unsigned char>(s[pos]);
    size_t want = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    size_t n = 1;
    while (n < want && pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) ++n;
    return n;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The last character of `s` when it is valid UTF-8 white space, with its length.
size_t white_space_suffix(std::string_view s) {
    // A white-space character is at most 3 bytes long.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        char32_t cp;
        if (decode_at(s, s.size() - len, cp) == len) return is_white_space(cp) ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        size_t len = decode_at(text, pos, cp);
        if (len == 0 || !is_white_space(cp)) break;
        pos += len;
    }
    return text.substr(pos);
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (size_t len = white_space_suffix(text)) text.remove_suffix(len);
    return text;
}

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        char32_t cp;
        size_t len = decode_at(bytes, pos, cp);
        if (len) {
            out.append(bytes.substr(pos, len));
            pos += len;
        } else {
            out += "\xEF\xBF\xBD";
            pos += invalid_length(bytes, pos);
        }
    }
    return out;
}

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp;
        size_t len = decode_at(text, pos, cp);
        if (len == 0) {
            out += text[pos++];
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
        }
        pos += len;
    }
    return out;
}

}  // namespace corvane::chat
