#pragma once
// A TextMate grammar as read from its JSON form, before any regular expression is compiled.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/highlight/result.hpp"

namespace gui::highlight {

struct RawGrammar;
struct RawRule;

// The repositories visible from a rule: its own, then the enclosing ones.
struct RawRepository {
    const RawRepository* parent = nullptr;
    std::map<std::string, const RawRule*, std::less<>> rules;

    const RawRule* find(std::string_view name) const;
};

struct RawCapture {
    int index = 0;
    const RawRule* rule = nullptr;
};

struct RawRule {
    const RawGrammar* grammar = nullptr;
    const RawRepository* repository = nullptr;  // for resolving "#name" includes

    std::string include;
    std::string name, content_name;
    std::string match, begin, end, while_;
    bool has_match = false, has_begin = false, has_end = false, has_while = false;
    std::vector<RawCapture> captures, begin_captures, end_captures, while_captures;
    std::vector<const RawRule*> patterns;
    bool has_patterns = false;
    bool apply_end_pattern_last = false;
};

struct RawInjection {
    std::string selector;
    const RawRule* rule = nullptr;
};

struct RawGrammar {
    std::string scope_name;
    std::string display_name;
    const RawRule* root = nullptr;  // the top-level patterns
    const RawRepository* repository = nullptr;
    std::vector<RawInjection> injections;

    // Storage for everything above.
    std::deque<RawRule> rules;
    std::deque<RawRepository> repositories;
};

// Reads a grammar in JSON form. Every regular-expression text is kept as written.
Result<std::unique_ptr<RawGrammar>> parse_grammar_json(std::string_view json_text);

// A grammar that matches nothing, under the given scope.
std::unique_ptr<RawGrammar> empty_grammar(std::string scope_name);

}  // namespace gui::highlight
