#pragma once
// Scope selectors as themes and grammar injections write them:
// "string, comment", "source.css entity.other", "text.html - (comment, meta.tag)", "L:source.js".

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/highlight/result.hpp"

namespace gui::highlight {

// A descendant path: each element is a scope prefix split into atoms ("*" stands for any atom).
struct ScopePath {
    std::vector<std::vector<std::string>> elements;
};

struct SelectorAlternative {
    ScopePath path;
    std::vector<ScopePath> excludes;
    int priority = 0;  // -1 for "L:", 1 for "R:"
};

class ScopeSelector {
public:
    static Result<ScopeSelector> parse(std::string_view text);

    // How well the selector matches a scope stack (outermost scope first), or nothing.
    // Deeper matches weigh more; at the same depth a longer prefix weighs more.
    std::optional<double> match(std::span<const std::string_view> scopes) const;
    // The priority of the best matching alternative ("L:" is -1), or nothing.
    std::optional<int> match_priority(std::span<const std::string_view> scopes) const;

    const std::vector<SelectorAlternative>& alternatives() const { return alternatives_; }

private:
    std::vector<SelectorAlternative> alternatives_;
};

// Whether the selector element (atoms) is a prefix of the scope name, atom by atom.
bool scope_prefix_matches(const std::vector<std::string>& atoms, std::string_view scope);

}  // namespace gui::highlight
