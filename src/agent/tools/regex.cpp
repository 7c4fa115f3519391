/*
 * Turns a pattern into RE2 syntax, compiles it and finds the lines of a text that it matches. The
 * translator walks the pattern once, from left to right, copying what RE2 understands and
 * rewriting the rest; most syntax errors are left for RE2 to report. Compiling yields a per-line
 * form and, where the pattern allows it, a multi-line form for the whole text. The second only
 * proposes candidate lines, and the first has the last word on each. A compiled expression is not
 * changed afterwards, and its copies share both forms.
 */
#include "src/agent/tools/regex.hpp"

#include <re2/re2.h>

#include <vector>

#include "src/agent/tools/text.hpp"

namespace corvane::agent::tools {
namespace {

// Class items without brackets of their own, so that the same text serves both a standalone \w and
// a \w inside a class. They cover letters, marks, decimal digits and connector punctuation such as
// "_".
constexpr std::string_view WORD_ITEMS = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view SPACE_ITEMS = "\\t\\n\\x{0B}\\f\\r \\x{85}\\p{Z}";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class RegexTranslator {
public:
    explicit RegexTranslator(std::string_view p) : p_(p) {}

    Result<std::string> run() {
        // The bottom entry stands for the pattern outside any group and is never popped, so
        // extended() always has an entry to read.
        scopes_.push_back(false);
        while (pos_ < p_.size()) {
            char c = p_[pos_];
            // RE2 has no extended mode, so its effect is produced here by leaving out the ignored
            // characters: "(?x)a b" becomes "ab".
            if (extended() && is_space(c)) {
                ++pos_;
                continue;
            }
            // Skips up to the newline, which the whitespace rule above then drops.
            if (extended() && c == '#') {
                while (pos_ < p_.size() && p_[pos_] != '\n') ++pos_;
                continue;
            }
            // A backslash is consumed together with the character after it, so an escaped "(", "["
            // or "#" does not open a group, class or comment.
            if (c == '\\') {
                escape_outside();
                continue;
            }
            if (c == '[') {
                auto status = bracket();
                if (!status) return std::move(status).error();
                continue;
            }
            if (c == '(') {
                group();
                continue;
            }
            if (c == ')') {
                // Extended mode set inside a group ends with it. A surplus ")" leaves the bottom
                // entry alone and is still copied, so RE2 can refuse it.
                if (scopes_.size() > 1) scopes_.pop_back();
                out_ += c;
                ++pos_;
                continue;
            }
            out_ += c;
            ++pos_;
        }
        return out_;
    }

private:
    bool extended() const { return scopes_.back(); }

    void escape_outside() {
        if (pos_ + 1 >= p_.size()) {
            out_ += '\\';  // RE2 reports the trailing backslash
            ++pos_;
            return;
        }
        char e = p_[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case 'd': out_ += "\\p{Nd}"; return;
            case 'D': out_ += "\\P{Nd}"; return;
            case 'w': out_ += "[" + std::string(WORD_ITEMS) + "]"; return;
            case 'W': out_ += "[^" + std::string(WORD_ITEMS) + "]"; return;
            case 's': out_ += "[" + std::string(SPACE_ITEMS) + "]"; return;
            case 'S': out_ += "[^" + std::string(SPACE_ITEMS) + "]"; return;
            default: break;
        }
        // Other escapes are copied as they stand, and RE2 decides whether it knows them.
        out_ += '\\';
        out_ += e;
    }

    // Copies a bracket class, widening the shorthands inside it.
    Status bracket() {
        out_ += '[';
        ++pos_;
        if (pos_ < p_.size() && p_[pos_] == '^') {
            out_ += '^';
            ++pos_;
        }
        // A "]" in first place is a literal member, not the end of the class: "[]a]" becomes
        // "[\]a]".
        if (pos_ < p_.size() && p_[pos_] == ']') {
            out_ += "\\]";
            ++pos_;
        }
        while (pos_ < p_.size()) {
            char c = p_[pos_];
            if (c == ']') {
                out_ += ']';
                ++pos_;
                return {};
            }
            // A named class such as [:alpha:] is copied whole, so its "]" does not end the outer
            // class. Another "[" has to be escaped to be a member.
            if (c == '[') {
                if (pos_ + 1 < p_.size() && p_[pos_ + 1] == ':') {
                    size_t close = p_.find(":]", pos_ + 2);
                    if (close != std::string_view::npos) {
                        out_.append(p_.substr(pos_, close + 2 - pos_));
                        pos_ = close + 2;
                        continue;
                    }
                }
                return Error("nested character classes are not supported");
            }
            if ((c == '&' || c == '~') && pos_ + 1 < p_.size() && p_[pos_ + 1] == c)
                return Error("character class set operations are not supported");
            if (c == '-' && pos_ + 1 < p_.size() && p_[pos_ + 1] == '-')
                return Error("character class set operations are not supported");
            // The items go in without brackets because a class is already open: "[\w-]" becomes
            // "[\p{L}\p{M}\p{Nd}\p{Pc}-]".
            if (c == '\\' && pos_ + 1 < p_.size()) {
                char e = p_[pos_ + 1];
                pos_ += 2;
                if (e == 'd') {
                    out_ += "\\p{Nd}";
                } else if (e == 'w') {
                    out_ += WORD_ITEMS;
                } else if (e == 's') {
                    out_ += SPACE_ITEMS;
                } else {
                    out_ += '\\';
                    out_ += e;
                }
                continue;
            }
            out_ += c;
            ++pos_;
        }
        return {};  // unclosed: RE2 reports it
    }

    // "(" and what may follow it: flags, named groups, plain groups.
    void group() {
        ++pos_;
        // Each opened group pushes one scope that starts with the mode around it, matching the pop
        // at its ")".
        if (pos_ >= p_.size() || p_[pos_] != '?') {
            scopes_.push_back(extended());
            out_ += '(';
            return;
        }
        // (?<name>...) is RE2's (?P<name>...); look-behind is left for RE2 to refuse.
        if (pos_ + 1 < p_.size() && p_[pos_ + 1] == '<' && pos_ + 2 < p_.size() && p_[pos_ + 2] != '=' &&
            p_[pos_ + 2] != '!') {
            scopes_.push_back(extended());
            out_ += "(?P<";
            // Steps over "?<" only; the name and its ">" are copied by the main loop.
            pos_ += 2;
            return;
        }
        // Inline flags: (?flags) or (?flags:...)
        size_t i = pos_ + 1;
        while (i < p_.size() && std::string_view("imsUxu-").find(p_[i]) != std::string_view::npos) ++i;
        // At least one flag is required, so "(?:" falls through to the end, where "(" is written
        // and "?:" is copied later.
        if (i < p_.size() && i > pos_ + 1 && (p_[i] == ')' || p_[i] == ':')) {
            bool negate = false;
            bool x = extended();
            std::string on, off;
            // Sorts the flags by the side of the minus they stand on. "x" is kept in the scope and
            // "u" is dropped, so neither reaches RE2: "(?ix-s:" becomes "(?i-s:" with extended
            // mode on.
            for (size_t k = pos_ + 1; k < i; ++k) {
                char f = p_[k];
                if (f == '-') {
                    negate = true;
                } else if (f == 'x') {
                    x = !negate;
                } else if (f != 'u') {
                    (negate ? off : on) += f;
                }
            }
            std::string flags = on + (off.empty() ? "" : "-" + off);
            // This form opens no group: it changes the current scope up to its closing
            // parenthesis. A lone "(?x)" writes nothing at all.
            if (p_[i] == ')') {
                scopes_.back() = x;
                if (!flags.empty()) out_ += "(?" + flags + ")";
            } else {
                scopes_.push_back(x);
                out_ += "(?" + flags + ":";
            }
            pos_ = i + 1;
            return;
        }
        scopes_.push_back(extended());
        out_ += '(';
    }

    std::string_view p_;
    size_t pos_ = 0;
    std::string out_;
    std::vector<bool> scopes_;  // extended mode per open group
};

// A search over the whole text in multi-line mode finds every line that
// matches on its own, unless the pattern pins the start or end of the text
// or turns multi-line mode off.
bool whole_text_search_is_exact(std::string_view pattern) {
    for (size_t i = 0; i + 1 < pattern.size(); ++i) {
        // Skipping the escaped character keeps an escaped backslash followed by "A" from being
        // taken for \A.
        if (pattern[i] == '\\') {
            if (pattern[i + 1] == 'A' || pattern[i + 1] == 'z') return false;
            ++i;
            continue;
        }
        // Only an "m" after the minus matters: "(?i-m)" rules the whole-text search out, "(?m-i)"
        // does not.
        if (pattern[i] == '(' && pattern[i + 1] == '?') {
            size_t end = pattern.find_first_of(":)", i + 2);
            std::string_view flags = pattern.substr(i + 2, end == std::string_view::npos ? std::string_view::npos : end - i - 2);
            size_t minus = flags.find('-');
            if (minus != std::string_view::npos && flags.find('m', minus) != std::string_view::npos) return false;
        }
    }
    return true;
}

}  // namespace

Result<std::string> translate_regex(std::string_view pattern) { return RegexTranslator(pattern).run(); }

Result<Regex> Regex::compile(std::string_view pattern, bool case_insensitive) {
    auto translated = translate_regex(pattern);
    if (!translated) return std::move(translated).error();
    RE2::Options options;
    // A bad pattern is reported through the returned error, so RE2 need not log it as well.
    options.set_log_errors(false);
    options.set_case_sensitive(!case_insensitive);
    auto re = std::make_shared<const re2::RE2>(*translated, options);
    if (!re->ok()) return Error(re->error());
    std::shared_ptr<const re2::RE2> whole;
    // The check reads the pattern as written, while the form compiled below is built from the
    // translation.
    if (whole_text_search_is_exact(pattern)) {
        whole = std::make_shared<const re2::RE2>("(?m)(?:" + *translated + ")", options);
        // Not a failure of the call: without this form matching_lines tries the lines one by one.
        if (!whole->ok()) whole.reset();
    }
    return Regex(std::move(re), std::move(whole));
}

bool Regex::search(std::string_view text) const { return RE2::PartialMatch(text, *re_); }

std::vector<size_t> Regex::matching_lines(std::string_view text, size_t limit) const {
    std::vector<size_t> found;
    const std::vector<std::string_view> lines = split_lines(text);
    // "$" before "\r\n" differs between a line and the whole text.
    if (!whole_ || text.find('\r') != std::string_view::npos) {
        for (size_t i = 0; i < lines.size() && found.size() < limit; ++i)
            if (search(lines[i])) found.push_back(i + 1);
        return found;
    }
    // Works because the lines are views into text, so the distance between the pointers is the
    // offset of the line.
    auto start_of = [&](size_t i) { return static_cast<size_t>(lines[i].data() - text.data()); };
    size_t i = 0;
    while (i < lines.size() && found.size() < limit) {
        re2::StringPiece match;
        // A line that matches alone also matches here at the same place, so no match from this
        // point on means that no remaining line can match.
        if (!whole_->Match(text, start_of(i), text.size(), RE2::UNANCHORED, &match, 1)) break;
        // Moves on to the line in which the match starts. With lines starting at 0, 3 and 6, a
        // match at 4 takes i from 0 to 1; the lines passed over held no start of a match.
        const size_t at = static_cast<size_t>(match.data() - text.data());
        while (i + 1 < lines.size() && start_of(i + 1) <= at) ++i;
        // The match may have run across a line break, as \s+ can, so the line has to match by
        // itself before it counts.
        if (search(lines[i])) found.push_back(i + 1);
        // Goes on by one line even if the check failed, since a line inside the span of that match
        // may still match alone.
        ++i;
    }
    return found;
}

}  // namespace corvane::agent::tools
