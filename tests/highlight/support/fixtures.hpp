#pragma once
// Small helpers for the highlighter tests: one-grammar syntax sets and readable token lists.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/highlight/highlighter.hpp"
#include "gui/highlight/syntax_set.hpp"
#include "gui/highlight/theme.hpp"

namespace hl_test {

// A set holding Plain Text plus the given grammars; the first is offered as syntax "T".
gui::highlight::SyntaxSet set_of(const std::vector<std::string>& grammars);

// "text" and its scopes below the grammar's own, joined by spaces; neighbours with the same
// scopes are merged.
using Tokens = std::vector<std::pair<std::string, std::string>>;
Tokens tokens(gui::highlight::LineHighlighter& h, std::string_view line);

// A theme holding no rules, for walking scopes.
const gui::highlight::Theme& blank_theme();

std::string hex(const gui::highlight::Color& c);

// The built-in sets, loaded once for all tests.
const gui::highlight::SyntaxSet& builtin_syntaxes();
const gui::highlight::ThemeSet& builtin_themes();

}  // namespace hl_test
