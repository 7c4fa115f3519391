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

// Default limits without the time limit, so a busy machine cannot fail a line.
gui::highlight::HighlightLimits relaxed();

// A theme holding no rules, for walking scopes.
const gui::highlight::Theme& blank_theme();

std::string hex(const gui::highlight::Color& c);

// The built-in sets, loaded once for all tests.
const gui::highlight::SyntaxSet& builtin_syntaxes();
const gui::highlight::ThemeSet& builtin_themes();

// Theme text: one rule, a foreground setting, a whole property list around rules.
std::string rule(const char* scope, const char* settings);
std::string fg(const char* color);
std::string plist(const std::string& rules, const char* name = "Fixture Dark");
// A dark theme in the shape the chat view stores: ten rules with comma lists and a descendant path.
const std::string& fixture_dark();

}  // namespace hl_test
