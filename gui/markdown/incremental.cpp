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

bool is_container(const Block& b) { return b.kind == BlockKind::List || b.kind == BlockKind::Table; }

// Whether `open` (parsed alone) goes on where `head` stops: a list of the same kind and marker, or
// a table under the same head row.
bool continues(const Block& head, const Block& open) {
    if (head.kind != open.kind) return false;
    if (head.kind == BlockKind::List) return head.ordered == open.ordered && head.marker == open.marker;
    return head.kind == BlockKind::Table && !head.children.empty() && !open.children.empty() &&
           head.children[0] == open.children[0];
}

// Rows of a table parsed alone after its head rows begin after that head row.
size_t skipped_children(const Block& b) { return b.kind == BlockKind::Table ? 1 : 0; }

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
    continued_.reset();
}

Blocks IncrementalDocument::parse_counted(size_t begin, size_t end) {
    ++parse_calls_;
    parsed_bytes_ += end - begin;
    return parse(std::string_view(text_).substr(begin, end - begin));
}

// The text from `begin` parsed alone, after the continued table's head rows when there is one.
Blocks IncrementalDocument::parse_open(size_t begin, size_t end) {
    if (!continued_ || continued_->prefix.empty()) return parse_counted(begin, end);
    ++parse_calls_;
    parsed_bytes_ += continued_->prefix.size() + end - begin;
    std::string text = continued_->prefix;
    text.append(text_, begin, end - begin);
    return parse(text);
}

// Brings the continued list or table up to the text: its closed items stay, the open ones are
// parsed anew. False when the open part no longer continues it.
bool IncrementalDocument::reparse_continued() {
    Blocks open = parse_open(continued_->resume, text_.size());
    Block& head = blocks_[finished_];
    if (open.empty() || !continues(head, open[0])) return false;
    head.children.resize(continued_->closed);
    Block& first = open[0];
    head.children.insert(head.children.end(),
                         std::make_move_iterator(first.children.begin() + static_cast<std::ptrdiff_t>(skipped_children(first))),
                         std::make_move_iterator(first.children.end()));
    if (head.kind == BlockKind::List) {
        head.tight = continued_->closed_tight && continued_->junction_tight && first.tight;
    }
    blocks_.resize(finished_ + 1);
    blocks_.insert(blocks_.end(), std::make_move_iterator(open.begin() + 1), std::make_move_iterator(open.end()));
    return true;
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
        continued_.reset();
        return;
    }
    if (continued_) {
        if (reparse_continued()) return;
        continued_.reset();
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
        // A line that may add an item or row to a list or table at the start of the tail.
        const bool item = !whole_ && !line.empty() && !is_space(line[0]) &&
                          scan_ > (continued_ ? continued_->resume : boundary_) && blocks_.size() > finished_ &&
                          is_container(blocks_.back()) &&
                          (list_marker(line) > 0 || line.find('|') != std::string_view::npos);
        if (item && try_item(scan_, nl + 1)) {
            // the list or table goes on
        } else if (!whole_ && previous_blank_ && scan_ > boundary_ &&
                   (may_start_top_level(line) || (!line.empty() && !is_space(line[0]) && list_marker(line) > 0))) {
            // A list item may start a list after a paragraph; one that continues a list above
            // fails the check inside.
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
    continued_.reset();
    return true;
}

// The line at `line_start` becomes the start of the open items when it adds one item (or row) to
// the list (or table) that the open part consists of: parsing up to its end gives that container
// with the items before and the line's own item after them. Items before a new item of the same
// list at the left margin are closed for good; a table row depends only on the head rows.
bool IncrementalDocument::try_item(size_t line_start, size_t line_end) {
    const size_t begin = continued_ ? continued_->resume : boundary_;
    Blocks before = parse_open(begin, line_start);
    if (before.size() != 1 || !is_container(before[0])) return false;
    const Block& a = before[0];
    if (continued_ && !continues(blocks_[finished_], a)) return false;

    std::string prefix;
    if (continued_) {
        prefix = continued_->prefix;
    } else if (a.kind == BlockKind::Table) {
        // The table starts the open part: its head is the first two lines.
        size_t first = text_.find('\n', begin);
        size_t second = first == std::string::npos ? first : text_.find('\n', first + 1);
        if (second == std::string::npos || second >= line_start) return false;
        prefix = text_.substr(begin, second + 1 - begin);
    }
    Blocks combined = parse_open(begin, line_end);
    Blocks line;
    if (prefix.empty()) {
        line = parse_counted(line_start, line_end);
    } else {
        ++parse_calls_;
        parsed_bytes_ += prefix.size() + line_end - line_start;
        line = parse(prefix + text_.substr(line_start, line_end - line_start));
    }
    if (combined.size() != 1 || line.size() != 1 || !continues(a, line[0]) || !continues(a, combined[0])) {
        return false;
    }
    const Block& c = combined[0];
    const Block& b = line[0];
    const size_t skip = skipped_children(b);
    if (c.children.size() != a.children.size() + b.children.size() - skip ||
        !std::equal(a.children.begin(), a.children.end(), c.children.begin()) ||
        !std::equal(b.children.begin() + static_cast<std::ptrdiff_t>(skip), b.children.end(),
                    c.children.begin() + static_cast<std::ptrdiff_t>(a.children.size()))) {
        return false;
    }
    if (a.kind == BlockKind::List) {
        // Ordered lists keep their first number; the rest of the list's own fields must agree.
        Block shape_a = a, shape_c = c;
        shape_a.children.clear();
        shape_c.children.clear();
        shape_a.tight = shape_c.tight = true;
        if (!(shape_a == shape_c)) return false;
    }

    if (!continued_) {
        blocks_.resize(finished_);
        blocks_.push_back(a);
        continued_ = Continued{a.children.size(), line_start, std::move(prefix), a.tight, true};
    } else {
        // The items that close now replace what the last update parsed of them.
        Block& head = blocks_[finished_];
        head.children.resize(continued_->closed);
        head.children.insert(head.children.end(), a.children.begin() + static_cast<std::ptrdiff_t>(skipped_children(a)),
                             a.children.end());
        const bool tight = continued_->closed_tight && continued_->junction_tight;
        continued_->closed += a.children.size() - skipped_children(a);
        continued_->closed_tight = tight && a.tight;
        continued_->resume = line_start;
    }
    // A blank line between the two items makes the list loose; it shows only when both are tight.
    continued_->junction_tight = c.tight || !a.tight || !b.tight;
    return true;
}

}  // namespace gui::markdown
