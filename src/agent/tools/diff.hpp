#pragma once
// Unified diffs in GNU diff's format, from Myers' difference algorithm
// (linear-space, no time limit), with 3 lines of context.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::agent::tools {

// "--- a/{path}", "+++ b/{path}", then the hunks; empty when nothing differs.
// A line is compared together with its line break, and a last line without
// one is followed by "\ No newline at end of file".
std::string unified_diff(std::string_view display_path, std::string_view before, std::string_view after);

struct DiffCounts {
    size_t added = 0;
    size_t removed = 0;
    friend bool operator==(const DiffCounts&, const DiffCounts&) = default;
};
// Lines beginning with "+" and "-", the file header lines not counted.
DiffCounts count_diff_lines(std::string_view diff);

}  // namespace corvane::agent::tools
