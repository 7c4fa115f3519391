#pragma once
// Regular expressions of the search tool: Perl-style syntax without
// look-around or backreferences, matched in linear time by RE2. A small
// translation brings the dialect to RE2: Unicode-aware \d \w \s, named
// groups written (?<name>...), and the extended flag (?x), which RE2 lacks.
// Class set operations (&&, --, ~~) and nested classes are refused; \b and
// the negated shorthands inside a bracket class stay ASCII-only in RE2.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/core/error.hpp"

namespace re2 {
class RE2;
}

namespace corvane::agent::tools {

// The RE2 form of a pattern, or the reason it cannot have one.
Result<std::string> translate_regex(std::string_view pattern);

class Regex {
public:
    static Result<Regex> compile(std::string_view pattern, bool case_insensitive);
    // True when the pattern matches anywhere in the text.
    bool search(std::string_view text) const;
    // The numbers (from 1) of the lines of `text` (as split_lines splits
    // it) in which the pattern matches, at most `limit` of them. Each line
    // is matched on its own; a search over the whole text first skips the
    // lines that cannot match.
    std::vector<size_t> matching_lines(std::string_view text, size_t limit) const;

private:
    Regex(std::shared_ptr<const re2::RE2> re, std::shared_ptr<const re2::RE2> whole)
        : re_(std::move(re)), whole_(std::move(whole)) {}
    std::shared_ptr<const re2::RE2> re_;
    // The same pattern in multi-line mode, when that finds every line the
    // per-line form finds (no \A, \z or switched-off multi-line flag).
    std::shared_ptr<const re2::RE2> whole_;
};

}  // namespace corvane::agent::tools
