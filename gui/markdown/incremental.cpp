#include "gui/markdown/incremental.hpp"

#include <algorithm>
#include <iterator>

namespace gui::markdown {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), is_space);
}

// Length of a list marker ("-", "+", "*", "12.", "3)") followed by white space or the line
// end, or 0.
size_t list_marker(std::string_view line) {
    if (line.empty()) return 0;
    size_t n = 0;
    if (line[0] == '-' || line[0] == '+' || line[0] == '*') {
        n = 1;
    } else {
        while (n < line.size() && n < 10 && line[n] >= '0' && line[n] <= '9') ++n;
        if (n == 0 || n > 9 || n >= line.size() || (line[n] != '.' && line[n] != ')')) return 0;
        ++n;
    }
    if (n < line.size() && !is_space(line[n])) return 0;
    return n;
}

// A line that, after a blank line, can only start a new top-level block: it is complete, not
// indented and not a list item (which could continue a list above).
bool may_start_top_level(std::string_view line) {
    if (line.empty() || is_space(line[0])) return false;
    return list_marker(line) == 0;
}

}  // namespace

void IncrementalDocument::reset() {
    text_.clear();
    blocks_.clear();
    finished_ = 0;
    boundary_ = 0;
    scan_ = 0;
    previous_blank_ = true;
    bracket_since_blank_ = false;
    whole_ = false;
}

Blocks IncrementalDocument::parse_counted(size_t begin, size_t end) {
    ++parse_calls_;
    parsed_bytes_ += end - begin;
    return parse(std::string_view(text_).substr(begin, end - begin));
}

void IncrementalDocument::update(std::string_view text) {
    if (valid_ && text.size() == text_.size() && text == text_) return;
    if (!valid_ || text.size() < text_.size() || text.compare(0, text_.size(), text_) != 0) {
        reset();
        ++restarts_;
        text_.assign(text);
    } else {
        text_.append(text.substr(text_.size()));
    }
    valid_ = true;

    scan_complete_lines();
    if (!whole_ && scan_ < text_.size()) {
        // The unfinished last line counts for definitions too; its scan is redone next time.
        bool bracket = bracket_since_blank_;
        note_reference_line(std::string_view(text_).substr(scan_), bracket);
    }
    if (whole_) {
        blocks_ = parse_counted(0, text_.size());
        finished_ = 0;
        boundary_ = 0;
        return;
    }
    blocks_.resize(finished_);
    Blocks tail = parse_counted(boundary_, text_.size());
    blocks_.insert(blocks_.end(), std::make_move_iterator(tail.begin()),
                   std::make_move_iterator(tail.end()));
}

// A link reference definition anywhere changes links everywhere, so once one may exist the
// text is always parsed whole. A definition's label cannot span a blank line.
void IncrementalDocument::note_reference_line(std::string_view line, bool& bracket_seen) {
    if (is_blank(line)) {
        bracket_seen = false;
        return;
    }
    std::string_view rest = line;
    for (;;) {
        size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
        rest.remove_prefix(i);
        if (!rest.empty() && rest[0] == '>') {
            rest.remove_prefix(1);
            continue;
        }
        size_t marker = list_marker(rest);
        if (marker > 0) {
            rest.remove_prefix(marker);
            continue;
        }
        break;
    }
    if (!rest.empty() && rest[0] == '[') bracket_seen = true;
    if (bracket_seen && line.find("]:") != std::string_view::npos) whole_ = true;
}

void IncrementalDocument::scan_complete_lines() {
    std::string_view all(text_);
    while (scan_ < all.size()) {
        size_t nl = all.find('\n', scan_);
        if (nl == std::string_view::npos) break;
        std::string_view line = all.substr(scan_, nl - scan_);
        note_reference_line(line, bracket_since_blank_);
        if (!whole_ && previous_blank_ && scan_ > boundary_ && may_start_top_level(line)) {
            try_boundary(scan_, nl + 1);
        }
        previous_blank_ = is_blank(line);
        scan_ = nl + 1;
    }
}

// The line at `line_start` becomes the new tail start when parsing up to its end gives the
// blocks before it followed by the blocks of the line alone. Everything before a blank line
// then closes at that line, and nothing appended later can reopen it.
bool IncrementalDocument::try_boundary(size_t line_start, size_t line_end) {
    Blocks combined = parse_counted(boundary_, line_end);
    Blocks before = parse_counted(boundary_, line_start);
    if (combined.size() < before.size() ||
        !std::equal(before.begin(), before.end(), combined.begin())) {
        return false;
    }
    Blocks line = parse_counted(line_start, line_end);
    if (combined.size() != before.size() + line.size() ||
        !std::equal(line.begin(), line.end(), combined.begin() + static_cast<std::ptrdiff_t>(before.size()))) {
        return false;
    }
    blocks_.resize(finished_);
    blocks_.insert(blocks_.end(), std::make_move_iterator(before.begin()),
                   std::make_move_iterator(before.end()));
    finished_ = blocks_.size();
    boundary_ = line_start;
    return true;
}

}  // namespace gui::markdown
