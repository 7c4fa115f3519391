#include "src/agent/tools/text.hpp"

namespace corvane::agent::tools {
namespace {

// Length of the well-formed sequence at `pos`, or the length of its maximal
// ill-formed subpart as a negative number.
long sequence_length(std::string_view s, size_t pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t need = 0;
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
        if (pos + i >= s.size()) return -static_cast<long>(i);
        unsigned char c = byte(pos + i);
        unsigned char min = (i == 1) ? lo : 0x80, max = (i == 1) ? hi : 0xbf;
        if (c < min || c > max) return -static_cast<long>(i);
    }
    return static_cast<long>(need + 1);
}

char32_t decode_at(std::string_view s, size_t pos, size_t length) {
    auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (length) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1f) << 6) | (b(1) & 0x3f);
        case 3: return ((b(0) & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        long n = sequence_length(bytes, pos);
        if (n < 0) return false;
        pos += static_cast<size_t>(n);
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t run = 0;  // start of the current well-formed run
    size_t pos = 0;
    while (pos < bytes.size()) {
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
    if (count == 0) return text.substr(text.size());
    size_t seen = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (is_continuation(text[i])) continue;
        if (++seen == count) return text.substr(i);
    }
    return text;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

std::string_view trim_end(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        long n = sequence_length(text, start);
        if (n <= 0 || start + static_cast<size_t>(n) != end) break;
        if (!is_white_space(decode_at(text, start, static_cast<size_t>(n)))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        long n = sequence_length(text, start);
        if (n <= 0 || !is_white_space(decode_at(text, start, static_cast<size_t>(n)))) break;
        start += static_cast<size_t>(n);
    }
    return trim_end(text.substr(start));
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

}  // namespace corvane::agent::tools
