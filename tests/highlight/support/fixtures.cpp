#include "tests/highlight/support/fixtures.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace hl_test {

using namespace gui::highlight;

SyntaxSet set_of(const std::vector<std::string>& grammars) {
    SyntaxSetBuilder b;
    b.add_plain_text();
    for (size_t i = 0; i < grammars.size(); ++i) {
        Status st = i == 0 ? b.add_syntax(grammars[i], "T", {"t"}) : b.add_embedded_grammar(grammars[i]);
        EXPECT_TRUE(st.ok()) << st.error().message;
    }
    return std::move(b).build();
}

Tokens tokens(LineHighlighter& h, std::string_view line) {
    Tokens out;
    auto r = h.scope_line(line);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    if (!r.ok()) return out;
    for (const auto& p : *r) {
        std::string scopes;
        for (size_t i = 1; i < p.scopes.size(); ++i) {
            if (!scopes.empty()) scopes += ' ';
            scopes += p.scopes[i];
        }
        if (!out.empty() && out.back().second == scopes) out.back().first += p.text;
        else out.emplace_back(std::string(p.text), scopes);
    }
    return out;
}

const Theme& blank_theme() {
    static const Theme theme;
    return theme;
}

std::string hex(const Color& c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

const SyntaxSet& builtin_syntaxes() {
    static const SyntaxSet set = SyntaxSet::load_defaults();
    return set;
}

const ThemeSet& builtin_themes() {
    static const ThemeSet set = ThemeSet::load_defaults();
    return set;
}

}  // namespace hl_test
