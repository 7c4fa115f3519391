/*
 * Builds the inputs the highlighter tests run on and turns results into text that is easy to
 * compare. Grammar texts go through a builder into a syntax set, scoped lines come back as text
 * and scope pairs, and colours become hex strings. The built-in sets, the blank theme and the dark
 * theme's text are function statics, made on first use and shared by reference from then on. Theme
 * text is put together from the inside out: a setting goes into a rule, and the rules go into a
 * property list.
 */
#include "tests/highlight/support/fixtures.hpp"

#include <cstdio>
#include <gtest/gtest.h>

namespace hl_test {

using namespace gui::highlight;

SyntaxSet set_of(const std::vector<std::string>& grammars) {
    SyntaxSetBuilder b;
    b.add_plain_text();
    for (size_t i = 0; i < grammars.size(); ++i) {
        // Only the first grammar gets a name and an extension to be looked up by, so a test passes
        // the one it highlights with first and the grammars it includes after it.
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
        // Starts at 1 to leave out the grammar's own scope, so text that no rule matched has an
        // empty string.
        for (size_t i = 1; i < p.scopes.size(); ++i) {
            if (!scopes.empty()) scopes += ' ';
            scopes += p.scopes[i];
        }
        if (!out.empty() && out.back().second == scopes) out.back().first += p.text;
        else out.emplace_back(std::string(p.text), scopes);
    }
    return out;
}

HighlightLimits relaxed() {
    HighlightLimits limits;
    // The byte and retry limits keep their defaults, and a test that needs others sets them on the
    // copy it gets.
    limits.time_limit = std::chrono::minutes(10);
    return limits;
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

std::string rule(const char* scope, const char* settings) {
    // The arguments go into the XML unescaped, so they must already be valid there; `settings` is
    // itself markup, such as the result of fg().
    return std::string("<dict><key>scope</key><string>") + scope + "</string><key>settings</key><dict>" + settings +
           "</dict></dict>";
}
std::string fg(const char* color) { return std::string("<key>foreground</key><string>") + color + "</string>"; }

std::string plist(const std::string& rules, const char* name) {
    // The first entry of the settings array has no scope and holds the theme's general colours;
    // the rules follow it in the same array.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>name</key><string>)") + name + R"(</string>
  <key>settings</key><array>
    <dict><key>settings</key><dict>
      <key>background</key><string>#000000</string>
      <key>foreground</key><string>#abb2bf</string>
      <key>caret</key><string>#528bff</string>
      <key>selection</key><string>#3e4451</string>
    </dict></dict>)" + rules + "</array></dict></plist>";
}

const std::string& fixture_dark() {
    // The strings behind the c_str() calls live until the whole expression ends, and rule() copies
    // what it is given, so nothing in the finished text refers back to them.
    static const std::string text = plist(
        rule("comment, punctuation.definition.comment", fg("#7d8799").c_str()) +
        rule("string, string.quoted, punctuation.definition.string, markup.inserted", fg("#98c379").c_str()) +
        rule("constant.numeric, entity.name.type, entity.name.class, support.class, support.type, storage.modifier, "
             "entity.name.namespace, variable.language.this, variable.language.self",
             fg("#e5c07b").c_str()) +
        rule("constant.language, constant.other, support.constant, entity.other.attribute-name, constant.character",
             fg("#d19a66").c_str()) +
        rule("keyword, storage, storage.type, keyword.control, keyword.other", fg("#c678dd").c_str()) +
        rule("keyword.operator, constant.character.escape, string.regexp, markup.underline.link, "
             "punctuation.separator.key-value",
             fg("#56b6c2").c_str()) +
        rule("entity.name.function, support.function, meta.function-call entity.name.function, variable.function",
             fg("#61afef").c_str()) +
        rule("variable, variable.other, variable.other.property, support.variable, entity.name.tag, meta.property-name, "
             "support.type.property-name, markup.deleted, variable.parameter",
             fg("#e06c75").c_str()) +
        rule("markup.heading, entity.name.section", (fg("#e06c75") + "<key>fontStyle</key><string>bold</string>").c_str()) +
        rule("punctuation, meta.brace, meta.delimiter", fg("#abb2bf").c_str()));
    return text;
}

}  // namespace hl_test
