#pragma once
// Glob patterns of the find_files tool and the search tool's filter: "*"
// matches any run of characters ("/" included), "?" one character, "[...]"
// a class with ranges ("[!...]" negated), "{a,b}" alternatives, "**" as a
// whole path component any number of folders (none included), "\" quotes
// the next character. The whole text must match, case-sensitively.
// Patterns are translated to RE2, so matching takes linear time.

#include <memory>
#include <string>
#include <string_view>

#include "src/core/error.hpp"

namespace re2 {
class RE2;
}

namespace corvane::agent::tools {

class Glob {
public:
    // The error's text describes the fault ("unclosed character class; missing ']'").
    static Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    // The regular expression the pattern became.
    const std::string& regex() const { return regex_; }

private:
    Glob(std::string regex, std::shared_ptr<const re2::RE2> re) : regex_(std::move(regex)), re_(std::move(re)) {}
    std::string regex_;
    std::shared_ptr<const re2::RE2> re_;
};

// Appends `c` to a regular expression as a literal.
void append_regex_literal(std::string& out, char32_t c);
// Decodes one character of valid UTF-8 at `pos`, advancing past it.
char32_t next_char(std::string_view text, size_t& pos);

}  // namespace corvane::agent::tools
