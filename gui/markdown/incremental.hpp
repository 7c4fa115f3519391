#pragma once
// Parse of a text that grows at its end, as a streamed reply does. The text is cut into a
// finished part, whose blocks can no longer change whatever is appended, and the open tail;
// a longer text only re-parses the tail. A list or table at the start of the tail is cut the
// same way between its items or rows, so a growing one re-parses only its open item. The
// result always equals a parse of the whole text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/markdown/document.hpp"

namespace gui::markdown {

class IncrementalDocument {
public:
    // Brings the parse up to `text`. A text that does not extend the previous one is parsed
    // afresh; the same text again costs nothing.
    void update(std::string_view text);

    const Blocks& blocks() const { return blocks_; }
    // The first finished_count() blocks stay as they are while the text only grows.
    size_t finished_count() const { return finished_; }
    // How many items (or rows, the head row included) of the first open block, a list or
    // table, can no longer change.
    size_t closed_items() const { return continued_ ? continued_->closed : 0; }
    // Byte offset where the open tail starts.
    size_t tail_offset() const { return boundary_; }
    const std::string& text() const { return text_; }

    // Counts the times the text was replaced rather than extended; finished blocks from
    // before a replacement are not the same blocks.
    uint64_t restarts() const { return restarts_; }

    // Parser calls and bytes handed to the parser so far (for tests and benchmarks).
    uint64_t parse_calls() const { return parse_calls_; }
    uint64_t parsed_bytes() const { return parsed_bytes_; }

private:
    // The list or table that begins the tail: its first `closed` items (a table's head row
    // included) can no longer change; the open ones from `resume` on are parsed alone, after
    // `prefix` (a table's head and delimiter rows).
    struct Continued {
        size_t closed = 0;
        size_t resume = 0;
        std::string prefix;
        bool closed_tight = true;    // a list: no blank line between its closed items
        bool junction_tight = true;  // nor between the last closed item and the first open one
    };

    void reset();
    Blocks parse_counted(size_t begin, size_t end);
    Blocks parse_open(size_t begin, size_t end);
    void scan_complete_lines();
    bool try_boundary(size_t line_start, size_t line_end);
    bool try_item(size_t line_start, size_t line_end);
    bool reparse_continued();
    void note_reference_line(std::string_view line, bool& bracket_seen);

    std::string text_;
    Blocks blocks_;
    size_t finished_ = 0;
    size_t boundary_ = 0;       // start of the open tail
    size_t scan_ = 0;           // start of the next complete line to look at
    bool previous_blank_ = true;
    bool bracket_since_blank_ = false;
    bool whole_ = false;        // link reference definitions may exist: parse everything
    std::optional<Continued> continued_;
    bool valid_ = false;
    uint64_t restarts_ = 0;
    uint64_t parse_calls_ = 0;
    uint64_t parsed_bytes_ = 0;
};

}  // namespace gui::markdown
