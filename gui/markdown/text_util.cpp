/*
 * Turns raw parser text into valid UTF-8, appending to a string the caller owns. Plain text is
 * scanned for bytes that do not form a sequence, while character references are split into numeric
 * ones, which are computed, and named ones, which are looked up in a sorted table. Both kinds end
 * in the same code point encoder, and a reference that cannot be decoded as either falls back to
 * the plain text path.
 */
#include "gui/markdown/text_util.hpp"

#include "kestrine/src/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace gui::markdown {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t valid_sequence(std::string_view s) {
    // Goes through unsigned char because a plain char may be signed, which would make bytes from
    // 0x80 up negative.
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t len = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the input is invalid; this also keeps the loop below within
    // `s`.
    if (s.size() < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // `min` rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

struct Named {
    std::string_view name;
    unsigned long cp;
};

// The entities seen in practice; md4c only reports names it knows, the rest stay as written.
constexpr std::array<Named, 60> kNamed{{
    {"AElig", 0xC6}, {"Auml", 0xC4}, {"Ouml", 0xD6}, {"Uuml", 0xDC}, {"aacute", 0xE1},
    {"acute", 0xB4}, {"aelig", 0xE6}, {"agrave", 0xE0}, {"amp", 0x26}, {"apos", 0x27},
    {"auml", 0xE4}, {"bull", 0x2022}, {"ccedil", 0xE7}, {"cent", 0xA2}, {"copy", 0xA9},
    {"dagger", 0x2020}, {"darr", 0x2193}, {"deg", 0xB0}, {"divide", 0xF7}, {"eacute", 0xE9},
    {"egrave", 0xE8}, {"euro", 0x20AC}, {"ge", 0x2265}, {"gt", 0x3E}, {"harr", 0x2194},
    {"hellip", 0x2026}, {"iexcl", 0xA1}, {"infin", 0x221E}, {"iquest", 0xBF}, {"laquo", 0xAB},
    {"larr", 0x2190}, {"ldquo", 0x201C}, {"le", 0x2264}, {"lsquo", 0x2018}, {"lt", 0x3C},
    {"mdash", 0x2014}, {"micro", 0xB5}, {"middot", 0xB7}, {"nbsp", 0xA0}, {"ndash", 0x2013},
    {"ne", 0x2260}, {"not", 0xAC}, {"ntilde", 0xF1}, {"ouml", 0xF6}, {"para", 0xB6},
    {"plusmn", 0xB1}, {"pound", 0xA3}, {"quot", 0x22}, {"raquo", 0xBB}, {"rarr", 0x2192},
    {"rdquo", 0x201D}, {"reg", 0xAE}, {"rsquo", 0x2019}, {"sect", 0xA7}, {"szlig", 0xDF},
    {"times", 0xD7}, {"trade", 0x2122}, {"uarr", 0x2191}, {"uuml", 0xFC}, {"yen", 0xA5},
}};
// The binary search in append_entity needs this order, which is by byte, so capitals come before
// small letters.
static_assert(std::is_sorted(kNamed.begin(), kNamed.end(),
                             [](const Named& a, const Named& b) { return a.name < b.name; }));

}  // namespace

void append_clean_utf8(std::string& out, std::string_view in) {
    size_t run = 0;  // start of the pending valid run
    size_t i = 0;
    while (i < in.size()) {
        if (static_cast<unsigned char>(in[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = valid_sequence(in.substr(i));
        if (n > 0) {
            i += n;
            continue;
        }
        out.append(in.data() + run, i - run);
        out += "\xEF\xBF\xBD";
        // Skips one byte only, so that a valid character right after a broken sequence survives:
        // E2 82 41 gives two U+FFFD and then "A".
        ++i;
        run = i;
    }
    out.append(in.data() + run, in.size() - run);
}

void append_code_point(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    kestrine::text::append_utf8(out, static_cast<char32_t>(cp));
}

void append_entity(std::string& out, std::string_view entity) {
    // At least three characters means `body` is never empty, so its front() is valid.
    if (entity.size() < 3 || entity.front() != '&' || entity.back() != ';') {
        append_clean_utf8(out, entity);
        return;
    }
    std::string_view body = entity.substr(1, entity.size() - 2);
    if (body.front() == '#') {
        bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
        std::string_view digits = body.substr(hex ? 2 : 1);
        // Eight digits reach at most 0xFFFFFFFF, so `cp` cannot overflow even where unsigned long
        // has 32 bits.
        if (digits.empty() || digits.size() > 8) {
            append_code_point(out, 0xFFFD);
            return;
        }
        unsigned long cp = 0;
        // Nothing is appended until every digit is read, so a bad one can still leave the whole
        // reference as written.
        for (char c : digits) {
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else { append_clean_utf8(out, entity); return; }
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        }
        append_code_point(out, cp);
        return;
    }
    // Finds the first name not less than `body`, which may be a different one: "foo" lands on
    // "ge", hence the equality test.
    auto it = std::lower_bound(kNamed.begin(), kNamed.end(), body,
                               [](const Named& n, std::string_view key) { return n.name < key; });
    if (it != kNamed.end() && it->name == body) {
        append_code_point(out, it->cp);
    } else {
        append_clean_utf8(out, entity);
    }
}

}  // namespace gui::markdown
