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

private:
    explicit Regex(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
    std::shared_ptr<const re2::RE2> re_;
};

}  // namespace corvane::agent::tools
