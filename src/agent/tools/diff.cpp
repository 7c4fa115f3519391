/*
 * Compares two texts line by line and prints the differences as hunks, then counts changed lines
 * by reading such a diff back. Each distinct line is first given a number, so the search compares
 * integers instead of strings. Differ marks deleted and inserted lines, a walk over both texts
 * gathers the marks into changes, and nearby changes are joined into one hunk. The lines are views
 * into the caller's texts, which must stay alive until the diff is built.
 */
#include "src/agent/tools/diff.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <vector>

namespace corvane::agent::tools {
namespace {

constexpr long CONTEXT = 3;

// Lines with their line breaks; the last may have none.
std::vector<std::string_view> lines_with_breaks(std::string_view text) {
    // An empty text gives no lines, and "a\nb" gives "a\n" and "b". Keeping the break makes "b"
    // and "b\n" different lines, so a change in the final line break shows up in the diff.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Myers' algorithm with the middle-snake split, marking changed lines.
class Differ {
public:
    // The constructor does the whole comparison; afterwards only the two mark vectors matter. The
    // inputs are held by reference and must outlive the object. Diagonals run from negative to
    // positive, so each work array has its zero in the middle, at offset_, with room for the k - 1
    // and k + 1 neighbours.
    Differ(const std::vector<int>& a, const std::vector<int>& b)
        : a_(a), b_(b), deleted(a.size(), false), inserted(b.size(), false) {
        const size_t size = a.size() + b.size() + 3;
        forward_.resize(2 * size + 1);
        backward_.resize(2 * size + 1);
        offset_ = static_cast<long>(size);
        compare(0, static_cast<long>(a.size()), 0, static_cast<long>(b.size()));
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    // Indexed by line of the first text, while `inserted` is indexed by line of the second. Lines
    // left unmarked pair up in order.
    std::vector<bool> deleted;
    std::vector<bool> inserted;

private:
    void compare(long a0, long a1, long b0, long b1) {
        while (true) {
            while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
            while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
            // With nothing left on the old side, the rest of the new side is all insertion; the
            // next test is the mirror case.
            if (a0 == a1) {
                for (long j = b0; j < b1; ++j) inserted[j] = true;
                return;
            }
            if (b0 == b1) {
                for (long i = a0; i < a1; ++i) deleted[i] = true;
                return;
            }
            // Both sides are non-empty here and differ in their first and last lines. The split
            // point divides the box into two smaller ones, which is what makes the loop end.
            auto [x, y] = split(a0, a1, b0, b1);
            // Recurse on the smaller half, loop on the other.
            if ((x - a0) + (y - b0) < (a1 - x) + (b1 - y)) {
                // The recursive half holds at most half of the remaining lines, so the stack depth
                // stays logarithmic even for large files.
                compare(a0, x, b0, y);
                a0 = x;
                b0 = y;
            } else {
                compare(x, a1, y, b1);
                a1 = x;
                b1 = y;
            }
        }
    }

    // A point on a shortest edit path through the box, strictly inside it.
    std::pair<long, long> split(long a0, long a1, long b0, long b1) {
        // Works in coordinates relative to the box. For old lines X, Y and new lines Y, X, n and m
        // are 2 and delta is 0; the paths meet in round d = 1 and the result is (1, 0): delete X,
        // keep Y, insert X.
        const long n = a1 - a0, m = b1 - b0;
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        long* vf = forward_.data() + offset_;   // furthest x per diagonal k = x - y, from the start
        long* vb = backward_.data() + offset_;  // furthest x per diagonal, from the end, reversed
        // Seeds round 0, which reads diagonal 1. Entries left by earlier splits do no harm, since
        // each round reads only diagonals written by this call.
        vf[1] = 0;
        vb[1] = 0;
        for (long d = 0; d <= (n + m + 1) / 2; ++d) {
            for (long k = -d; k <= d; k += 2) {
                // Takes the neighbour that reaches further: from k + 1 an insertion, which keeps
                // x, or from k - 1 a deletion, which adds one. The outermost diagonals have only
                // one neighbour.
                long x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
                long y = x - k;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
                vf[k] = x;
                const long kr = delta - k;
                // The shortest edit count has the parity of delta, so an odd one can only be met
                // in the forward half, against the backward paths of the previous round. kr is the
                // same diagonal counted from the other end.
                if (odd && kr >= -(d - 1) && kr <= d - 1 && vf[k] + vb[kr] >= n) return {a0 + x, b0 + y};
            }
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
                long y = x - k;
                while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) ++x, ++y;
                vb[k] = x;
                const long kf = delta - k;
                if (!odd && kf >= -d && kf <= d && vb[k] + vf[kf] >= n) return {a1 - x, b1 - y};
            }
        }
        return {a0, b0};  // not reached: the paths always meet
    }

    std::vector<long> forward_;
    std::vector<long> backward_;
    long offset_ = 0;
};

// For a pure insertion `deleted` is 0 and `a` is the old line before which the new ones go.
struct Change {
    long a = 0, b = 0;          // first line of the change in each text (0-based)
    long deleted = 0, inserted = 0;
};

// Line numbers are 1-based, except that an empty range names the line before it, which is the
// unshifted start. So (0, 0) gives "0,0", (4, 1) gives "5" and (4, 7) gives "5,7".
std::string range(long start, long count) {
    if (count == 0) return fmt::format("{},0", start);
    if (count == 1) return fmt::format("{}", start + 1);
    return fmt::format("{},{}", start + 1, count);
}

void append_line(std::string& out, char mark, std::string_view line) {
    out += mark;
    out.append(line);
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view display_path, std::string_view before, std::string_view after) {
    if (before == after) return {};
    const auto old_lines = lines_with_breaks(before);
    const auto new_lines = lines_with_breaks(after);
    // One table serves both texts, so equal lines get equal numbers across them. A new line takes
    // the table's current size, and a known one keeps its first number: "a\nb\na\n" becomes 0, 1,
    // 0.
    std::unordered_map<std::string_view, int> ids;
    auto intern = [&](const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (auto line : lines) out.push_back(ids.emplace(line, static_cast<int>(ids.size())).first->second);
        return out;
    };
    const std::vector<int> a = intern(old_lines);
    const std::vector<int> b = intern(new_lines);
    Differ differ(a, b);

    std::vector<Change> changes;
    const long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
    // Moves through both texts in step. Adjacent deletions and insertions fall into one change,
    // deletions first; an unmarked line advances both sides.
    for (long i = 0, j = 0; i < n || j < m;) {
        if ((i < n && differ.deleted[i]) || (j < m && differ.inserted[j])) {
            Change c{i, j, 0, 0};
            while (i < n && differ.deleted[i]) ++i, ++c.deleted;
            while (j < m && differ.inserted[j]) ++j, ++c.inserted;
            changes.push_back(c);
        } else {
            ++i, ++j;
        }
    }
    if (changes.empty()) return {};

    std::string out = fmt::format("--- a/{}\n+++ b/{}\n", display_path, display_path);
    for (size_t first = 0; first < changes.size();) {
        size_t last = first;
        while (last + 1 < changes.size() &&
               changes[last + 1].a - (changes[last].a + changes[last].deleted) <= 2 * CONTEXT)
            ++last;
        // Both starts clamp alike: only the first change can lie near the top, and the lines
        // before it are common to both texts.
        const long a_start = std::max(0L, changes[first].a - CONTEXT);
        const long b_start = std::max(0L, changes[first].b - CONTEXT);
        const long a_end = std::min(n, changes[last].a + changes[last].deleted + CONTEXT);
        const long b_end = std::min(m, changes[last].b + changes[last].inserted + CONTEXT);
        out += fmt::format("@@ -{} +{} @@\n", range(a_start, a_end - a_start), range(b_start, b_end - b_start));
        long i = a_start;
        for (size_t c = first; c <= last; ++c) {
            // Context is taken from the old text alone, as unchanged lines are identical in both.
            for (; i < changes[c].a; ++i) append_line(out, ' ', old_lines[i]);
            for (long k = 0; k < changes[c].deleted; ++k) append_line(out, '-', old_lines[changes[c].a + k]);
            for (long k = 0; k < changes[c].inserted; ++k) append_line(out, '+', new_lines[changes[c].b + k]);
            i = changes[c].a + changes[c].deleted;
        }
        for (; i < a_end; ++i) append_line(out, ' ', old_lines[i]);
        first = last + 1;
    }
    return out;
}

DiffCounts count_diff_lines(std::string_view diff) {
    DiffCounts counts;
    bool in_hunks = false;
    size_t start = 0;
    while (start < diff.size()) {
        size_t nl = diff.find('\n', start);
        std::string_view line = diff.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? diff.size() : nl + 1;
        // File headers are skipped only before the first hunk. Inside one, a removed line "-- x"
        // appears as "--- x" and must count as removed.
        if (!in_hunks) {
            if (line.starts_with("@@")) {
                in_hunks = true;
                continue;
            }
            if (line.starts_with("--- ") || line.starts_with("+++ ")) continue;
        }
        if (line.starts_with("+")) ++counts.added;
        if (line.starts_with("-")) ++counts.removed;
    }
    return counts;
}

}  // namespace corvane::agent::tools
