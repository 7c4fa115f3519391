/*
 * Turns a glob into a regular expression, compiles it with RE2 and matches whole texts against it.
 * The translation is one pass from left to right, in which wildcards, classes and brace groups
 * become regex syntax and everything else goes through literal escaping. Malformed globs come back
 * as errors before RE2 sees them, and an expression that RE2 refuses is returned as an error too.
 */
#include "src/agent/tools/glob.hpp"

#include "kestrine/src/text/utf8.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <vector>

namespace corvane::agent::tools {
namespace {

std::string describe(char32_t c) {
    std::string out;
    kestrine::text::append_utf8(out, c);
    return out;
}

class Translator {
public:
    explicit Translator(std::string_view pattern) : p_(pattern) {}

    Result<std::string> run() {
        std::string out;
        int alternation = 0;
        size_t pos = 0;
        while (pos < p_.size()) {
            char c = p_[pos];
            if (c == '*') {
                size_t run_end = pos;
                while (run_end < p_.size() && p_[run_end] == '*') ++run_end;
                const bool starts_component = pos == 0 || p_[pos - 1] == '/';
                const bool ends_component = run_end == p_.size() || p_[run_end] == '/';
                // Two stars are special only as a whole path component. In "a**b", or with three
                // stars, the run acts like a single star.
                if (run_end - pos == 2 && starts_component && ends_component) {
                    if (run_end == p_.size()) {
                        out += ".*";
                        pos = run_end;
                    } else {
                        out += "(?:.*/)?";
                        pos = run_end + 1;
                    }
                } else {
                    // A single star crosses slashes as well, so "*.toml" matches "sub/a.toml".
                    out += ".*";
                    pos = run_end;
                }
                continue;
            }
            if (c == '?') {
                out += '.';
                ++pos;
                continue;
            }
            if (c == '[') {
                auto status = bracket(out, pos);
                if (!status) return std::move(status).error();
                continue;
            }
            if (c == '{') {
                out += "(?:";
                // Counts the open groups, so groups can nest. With none open, a comma or "}" is an
                // ordinary character.
                ++alternation;
                ++pos;
                continue;
            }
            if (c == ',' && alternation > 0) {
                out += '|';
                ++pos;
                continue;
            }
            if (c == '}' && alternation > 0) {
                out += ')';
                --alternation;
                ++pos;
                continue;
            }
            // The character after a backslash skips the tests above and is added as a literal, so
            // "\*" matches a star.
            if (c == '\\') {
                ++pos;
                if (pos >= p_.size()) return Error("dangling '\\'");
            }
            append_regex_literal(out, next_char(p_, pos));
        }
        if (alternation > 0) return Error("unclosed alternate group; missing '}'");
        return out;
    }

private:
    // A class from "[" to its "]"; `pos` is at "[" and ends after "]".
    Status bracket(std::string& out, size_t& pos) {
        // Works on a copy of the position; `pos` moves only once the class is complete.
        size_t i = pos + 1;
        bool negated = false;
        if (i < p_.size() && p_[i] == '!') {
            negated = true;
            ++i;
        }
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool first = true;
        while (true) {
            if (i >= p_.size()) return Error("unclosed character class; missing ']'");
            // A "]" in first place, also after "!", is a member rather than the end: "[]a]"
            // matches "]" or "a".
            if (p_[i] == ']' && !first) {
                ++i;
                break;
            }
            first = false;
            if (p_[i] == '\\' && i + 1 < p_.size()) ++i;
            char32_t lo = next_char(p_, i);
            char32_t hi = lo;
            // A "-" makes a range only with a member after it; in "[a-]" it stands for itself.
            if (i + 1 < p_.size() && p_[i] == '-' && p_[i + 1] != ']') {
                ++i;
                if (p_[i] == '\\' && i + 1 < p_.size()) ++i;
                hi = next_char(p_, i);
                if (hi < lo) return Error(fmt::format("invalid range; '{}' > '{}'", describe(lo), describe(hi)));
            }
            ranges.emplace_back(lo, hi);
        }
        out += negated ? "[^" : "[";
        for (auto [lo, hi] : ranges) {
            // Members are written as code points, so "^", "-" or "]" cannot act as class syntax:
            // "[a-z]" becomes "[\x{61}-\x{7a}]".
            out += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(lo));
            if (hi != lo) out += fmt::format("-\\x{{{:x}}}", static_cast<unsigned>(hi));
        }
        out += ']';
        pos = i;
        return {};
    }

    std::string_view p_;
};

}  // namespace

// Decodes one UTF-8 character and moves `pos` past it; `pos` must be inside the text. The lead
// byte gives the length, and each further byte adds six bits: C3 A9 gives 3 * 64 + 0x29 = 0xE9.
// The bytes are not validated.
char32_t next_char(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
    char32_t lead = byte(pos);
    size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    // A character cut off by the end of the text is taken as its single lead byte, so nothing is
    // read past the end.
    if (pos + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (byte(pos + k) & 0x3f);
    pos += length;
    return c;
}

// ASCII punctuation is written as a code point, so it has no regex meaning. Characters beyond
// ASCII have none and go in as UTF-8.
void append_regex_literal(std::string& out, char32_t c) {
    if (c < 0x80) {
        char ch = static_cast<char>(c);
        const bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
        if (word || ch == '/' || ch == ' ' || ch == '-') {
            out += ch;
        } else {
            out += fmt::format("\\x{{{:x}}}", static_cast<unsigned>(c));
        }
        return;
    }
    out += describe(c);
}

Result<Glob> Glob::compile(std::string_view pattern) {
    auto regex = Translator(pattern).run();
    if (!regex) return std::move(regex).error();
    RE2::Options options;
    // A bad expression is reported through the returned error, so RE2 need not log it as well.
    options.set_log_errors(false);
    // Lets "." match a line break, which a file name may contain.
    options.set_dot_nl(true);
    auto re = std::make_shared<const re2::RE2>(*regex, options);
    if (!re->ok()) return Error(re->error());
    return Glob(std::move(*regex), std::move(re));
}

// The expression has no anchors of its own; FullMatch ties it to both ends, so "*.rs" does not
// match "a.rs.bak".
bool Glob::matches(std::string_view text) const { return RE2::FullMatch(text, *re_); }

}  // namespace corvane::agent::tools
