/*
 * Decodes UTF-8 text and builds trimming, cutting, case conversion and line splitting on top. The
 * validity check, the cut, the trims and the case conversions walk the text through one decoder,
 * which moves the position forward on success and failure alike, so their loops end on any input.
 * Case conversion first turns the text into 32-bit values, with undecodable bytes marked so that
 * they come out unchanged. The trimming, cutting and splitting functions return views into the
 * caller's text, which must outlive them.
 */
#include "src/core/text.hpp"

#include <utf8proc.h>

#include <array>
#include <utility>

namespace corvane::core {

// Needs pos < text.size(). Success moves pos past the whole character; failure moves it by exactly
// one byte, so a caller can resume right after a bad byte and no valid character behind it is
// swallowed.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // The lead byte gives the length, its own payload bits and the smallest value that needs that
    // length. Each further byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    size_t length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // Checked before the loop reads any continuation byte, so a sequence cut off at the end of the
    // text is never read past it.
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return c;
}

bool is_valid_utf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos)) return false;
    }
    return true;
}

// Cuts only between decoded units: "aé" is three bytes, so a limit of 2 gives "a". An invalid byte
// counts as a unit of its own.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t end = 0;
    for (size_t pos = 0; pos < text.size();) {
        decode_utf8(text, pos);
        if (pos > max_bytes) break;
        end = pos;
    }
    return text.substr(0, end);
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        auto c = decode_utf8(text, next);
        if (!c || !is_white_space(*c)) break;
        pos = next;
    }
    return text.substr(pos);
}

// The end moves up after each character that is not white space, so trailing white space is left
// out. An invalid byte counts as content and is kept; a text of white space alone gives an empty
// view.
std::string_view trim_end(std::string_view text) {
    // Walk forwards so that a continuation byte is never mistaken for a start.
    size_t end = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        auto c = decode_utf8(text, pos);
        if (!c || !is_white_space(*c)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

namespace {

bool is_cased(char32_t c) {
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL ||
           category == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
        return true;
    default:
        return c == 0x27 || c == 0x2E || c == 0x3A || c == 0xB7 || c == 0x2018 || c == 0x2019 ||
               c == 0x2024 || c == 0x2027;
    }
}

// The characters of a text with the invalid bytes kept in place (as values
// above the Unicode range that carry the byte).
constexpr char32_t RAW_BYTE = 0x80000000u;

std::u32string decode_keeping_bytes(std::string_view text) {
    std::u32string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        auto c = decode_utf8(text, pos);
        out += c ? *c : (RAW_BYTE | static_cast<unsigned char>(text[start]));
    }
    return out;
}

void append_kept(std::string& out, char32_t c) {
    if (c & RAW_BYTE) {
        out += static_cast<char>(c & 0xFF);
    } else {
        append_utf8(out, c);
    }
}

// Whether, walking from `i` by `step`, case-ignorable characters are followed
// by a cased letter.
bool cased_beyond(const std::u32string& chars, size_t i, int step) {
    for (;;) {
        // The index is unsigned, so stepping back from 0 has to be stopped before the addition.
        if (step < 0 && i == 0) return false;
        i += step;
        if (i >= chars.size()) return false;
        char32_t c = chars[i];
        if (c & RAW_BYTE) return false;
        if (is_case_ignorable(c)) continue;
        return is_cased(c);
    }
}

// Unconditional upper-case mappings that yield more than one character.
struct MultiMapping {
    char32_t from;
    std::u32string_view to;
};
constexpr std::array<MultiMapping, 29> UPPER_SPECIAL{{
    {0x00DF, U"SS"},           {0x0149, U"\u02BCN"},      {0x01F0, U"J\u030C"},
    {0x0390, U"\u0399\u0308\u0301"}, {0x03B0, U"\u03A5\u0308\u0301"}, {0x0587, U"\u0535\u0552"},
    {0x1E96, U"H\u0331"},      {0x1E97, U"T\u0308"},      {0x1E98, U"W\u030A"},
    {0x1E99, U"Y\u030A"},      {0x1E9A, U"A\u02BE"},      {0x1F50, U"\u03A5\u0313"},
    {0x1FB6, U"\u0391\u0342"}, {0x1FC6, U"\u0397\u0342"}, {0x1FD6, U"\u0399\u0342"},
    {0x1FE6, U"\u03A5\u0342"}, {0x1FF6, U"\u03A9\u0342"}, {0xFB00, U"FF"},
    {0xFB01, U"FI"},           {0xFB02, U"FL"},           {0xFB03, U"FFI"},
    {0xFB04, U"FFL"},          {0xFB05, U"ST"},           {0xFB06, U"ST"},
    {0xFB13, U"\u0544\u0546"}, {0xFB14, U"\u0544\u0535"}, {0xFB15, U"\u0544\u053B"},
    {0xFB16, U"\u054E\u0546"}, {0xFB17, U"\u0544\u053D"},
}};

}  // namespace

// The result can be longer than the input, as İ grows from two bytes to three; the reserved size
// is only a starting point.
std::string to_lower_full(std::string_view text) {
    std::u32string chars = decode_keeping_bytes(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c & RAW_BYTE) {
            append_kept(out, c);
        } else if (c == 0x0130) {
            out += "i\xCC\x87";  // İ lowers to i with a combining dot above
        } else if (c == 0x03A3) {
            // Sigma takes its final form only with a cased letter before it and none after it,
            // ignorable characters skipped: "ΟΣ" gives "ος", while a lone "Σ" gives "σ".
            bool final_sigma = cased_beyond(chars, i, -1) && !cased_beyond(chars, i, 1);
            append_utf8(out, final_sigma ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

std::string to_upper_full(std::string_view text) {
    std::u32string chars = decode_keeping_bytes(text);
    std::string out;
    out.reserve(text.size());
    for (char32_t c : chars) {
        if (c & RAW_BYTE) {
            append_kept(out, c);
            continue;
        }
        bool special = false;
        // The table goes first because utf8proc_toupper returns a single character and cannot
        // express an expansion such as "ß" to "SS".
        for (const auto& mapping : UPPER_SPECIAL) {
            if (mapping.from == c) {
                for (char32_t m : mapping.to) append_utf8(out, m);
                special = true;
                break;
            }
        }
        if (!special) {
            append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

}  // namespace corvane::core

namespace corvane::core {

// A line break ends a line rather than separating two, so "a\n" gives one line, "a\n\nb" gives
// three and an empty text none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
        // Only a carriage return directly before a line feed is dropped; one at the end of an
        // unterminated last line stays.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

// Only exactly 1 takes the singular; 0 and negative numbers take the plural.
std::string counted(int64_t n, std::string_view one, std::string_view many) {
    std::string out = std::to_string(n);
    out += ' ';
    out += n == 1 ? one : many;
    return out;
}

}  // namespace corvane::core
