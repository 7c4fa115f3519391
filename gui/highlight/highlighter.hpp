#pragma once
// Highlights text one line at a time with a syntax and a theme, keeping the parse state
// from one line to the next.

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/highlight/result.hpp"
#include "gui/highlight/syntax_set.hpp"
#include "gui/highlight/theme.hpp"

namespace gui::highlight {

struct Piece {
    Style style;
    std::string_view text;  // a slice of the line handed in
};

// A run of text with its scopes, outermost first (the names live as long as the highlighter).
struct ScopedPiece {
    std::string_view text;
    std::vector<std::string_view> scopes;
};

// Bounds on the work one line may take; past them the line fails and is left unhighlighted.
struct HighlightLimits {
    size_t max_line_bytes = 10000;
    unsigned long retry_limit = 200000;  // Oniguruma backtracking steps per match attempt
    std::chrono::milliseconds time_limit{100};
};

// Reads the syntax's grammar and compiles its own rules ahead of use, so a later highlighter
// of it compiles nothing until it reaches an included grammar. Safe from any thread.
void prepare_syntax(const Syntax& syntax);

class LineHighlighter {
public:
    // The syntax set and the theme must outlive the highlighter.
    LineHighlighter(const Syntax& syntax, const Theme& theme, HighlightLimits limits = {});
    ~LineHighlighter();
    LineHighlighter(const LineHighlighter&) = delete;
    LineHighlighter& operator=(const LineHighlighter&) = delete;

    // Styled pieces that together are exactly `line` (normally ending with its line feed).
    // On failure the state is as it was before the line, so the next line goes on from there.
    Result<std::vector<Piece>> highlight_line(std::string_view line);
    // The same, but the next line goes on from the state before this one (a line still
    // being written).
    Result<std::vector<Piece>> peek_line(std::string_view line);
    // The same walk, giving scopes instead of styles.
    Result<std::vector<ScopedPiece>> scope_line(std::string_view line);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gui::highlight
