/*
 * Draws command output and diffs as scrolling monospace blocks in which, apart from the samples
 * measured for size, only the rows in view are laid out. Output is first made printable, then cut
 * into rows that are byte ranges of the printable text, then drawn; a diff is split and classified
 * raw, and its lines are made printable one by one as they are drawn. Rows refer to the text they
 * were made from, so it has to stay unchanged until they are drawn. Both drawing paths set the
 * item spacing to zero for equal row steps and restore it afterwards.
 */
#include "src/ui/chat_view/output_blocks.hpp"

#include "src/core/text.hpp"

#include "gui/context.hpp"
#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/widgets.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>

namespace corvane::ui::chat_view {

namespace {

constexpr float kTextSize = 13;

// One font for measuring and drawing, so the measured sizes fit what is painted.
kestrine::text::FontSelection mono() { return {kTextSize, kestrine::text::FontFamily::monospace()}; }

// The width does not shrink to the content but the height does, so a short text gives a low block
// and a long one scrolls at `max_height`.
gui::ScrollArea block_area(float max_height) {
    return gui::ScrollArea::both().auto_shrink(false, true).max_height(max_height);
}

// "@@ -12,3 +12,4 @@": the old and new line counts (1 when a count is left out).
bool hunk_counts(std::string_view line, long& old_count, long& new_count) {
    // Reads "start" or "start,count" after the sign; the start only has to be a number and is then
    // dropped. The search begins behind the "@@".
    auto count_after = [&](char sign, long& count) {
        size_t p = line.find(sign, 2);
        if (p == std::string_view::npos) return false;
        const char* first = line.data() + p + 1;
        const char* last = line.data() + line.size();
        long start = 0;
        auto r = std::from_chars(first, last, start);
        if (r.ec != std::errc()) return false;
        // Stands when no comma follows: "@@ -5 +5,2 @@" gives 1 and 2.
        count = 1;
        if (r.ptr < last && *r.ptr == ',') {
            auto r2 = std::from_chars(r.ptr + 1, last, count);
            if (r2.ec != std::errc()) return false;
        }
        // from_chars accepts a minus sign, so a negative count is turned down here.
        return count >= 0;
    };
    // When the new side does not read, the old count may already be written, so a caller has to go
    // by the result and not by the counts.
    return line.starts_with("@@ -") && count_after('-', old_count) && count_after('+', new_count);
}

// Bounds the marks a full row may still take, so a text of nothing but marks is broken into rows
// too.
constexpr size_t kMarksKept = 16;

bool is_combining_mark(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

}  // namespace

std::vector<DiffLine> diff_lines(std::string_view diff) {
    std::vector<DiffLine> out;
    // Lines still due in the current hunk; a hunk header whose counts do not read keeps
    // every later line inside a hunk, so nothing is hidden by mistake.
    long old_left = 0, new_left = 0;
    // True with nothing due is the state outside a hunk, in which file headers are dropped.
    bool counted = true;
    size_t pos = 0;
    while (pos < diff.size()) {
        size_t nl = diff.find('\n', pos);
        size_t end = nl == std::string_view::npos ? diff.size() : nl;
        std::string_view line = diff.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Moves past the line feed, so a diff that ends in one gives no empty last line.
        pos = nl == std::string_view::npos ? diff.size() : nl + 1;

        // Taken before this line is counted, so the last line of a hunk still belongs to it.
        const bool in_hunk = !counted || old_left > 0 || new_left > 0;
        DiffLineKind kind = DiffLineKind::Context;
        if (!line.empty()) {
            switch (line[0]) {
                case '+': kind = DiffLineKind::Added; break;
                case '-': kind = DiffLineKind::Removed; break;
                case '@': kind = DiffLineKind::Hunk; break;
                default: break;
            }
        }
        // The counts tell a file header from content. With an old line still due, "--- x" is a
        // removed line whose text is "-- x" and stays; with nothing due it is a header and goes.
        if (!in_hunk && (line.starts_with("---") || line.starts_with("+++"))) continue;
        if (kind == DiffLineKind::Hunk && line.starts_with("@@")) {
            counted = hunk_counts(line, old_left, new_left);
        } else if (in_hunk && counted) {
            if (kind == DiffLineKind::Added) {
                --new_left;
            } else if (kind == DiffLineKind::Removed) {
                --old_left;
            } else if (line.empty() || line[0] == ' ') {
                --old_left;
                --new_left;
            }
        }
        out.push_back({line, kind});
    }
    return out;
}

// Bytes that do not decode and control characters other than line feed and tab become U+FFFD. That
// takes three bytes, often in place of one, so offsets into the result do not fit the original
// text.
std::string shown_output_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        // The loop relies on `pos` moving on even when no character is found; otherwise it would
        // not end.
        auto c = core::decode_utf8(text, pos);
        if (!c) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        // Turns "\r\n" into "\n". A carriage return elsewhere falls through and is replaced like
        // other control characters.
        if (*c == '\r' && pos < text.size() && text[pos] == '\n') continue;
        if ((*c < 0x20 && *c != '\n' && *c != '\t') || *c == 0x7F) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// With `row_chars` 4, "abcdef\ng\n" gives "abcd", "ef" marked as continued, and "g". Empty text
// still gives one empty row, which rows_block needs when it looks up the widest. `row_chars` must
// be at least 1, or a row could take nothing and the loop would not move on.
TextRows text_rows(std::string_view text, size_t row_chars) {
    TextRows out;
    size_t widest_chars = 0;
    size_t pos = 0;
    bool continued = false;
    for (;;) {
        const size_t begin = pos;
        size_t chars = 0;
        // Up to the line's end or the row's last character; a few combining marks after it
        // stay with their base.
        while (pos < text.size() && text[pos] != '\n') {
            size_t next = pos;
            const std::optional<char32_t> c = core::decode_utf8(text, next);
            if (chars >= row_chars && (chars >= row_chars + kMarksKept || !(c && is_combining_mark(*c)))) break;
            ++chars;
            pos = next;
        }
        // Widths are compared in characters, and the first of equally long rows is kept.
        if (chars > widest_chars) {
            widest_chars = chars;
            out.widest = out.rows.size();
        }
        out.rows.push_back({begin, pos, continued});
        if (pos >= text.size()) break;
        // A row that did not stop at a line feed was cut for length, so the next one continues it.
        // A line of exactly `row_chars` stops at its line feed and has no continuation.
        continued = text[pos] != '\n';
        if (!continued) ++pos;
        // A last line feed ends a line and starts none.
        if (pos >= text.size() && !continued) break;
    }
    return out;
}

void rows_block(gui::Ui& ui, std::string_view text, const TextRows& rows, gui::Color colour, const Palette& pal,
                float max_height, bool follow_end) {
    ui.set_min_width(ui.available_width());
    // One sample gives the height of all rows; show_rows works out the visible range from it.
    const float row_height = ui.ctx().layout_no_wrap("0", mono(), colour)->size.y;
    const TextRow& widest = rows.rows[rows.widest];
    const float text_width =
        ui.ctx().layout_no_wrap(std::string(text.substr(widest.begin, widest.end - widest.begin)), mono(), colour)->size.x;
    // The 28 is a margin of 14 on both sides. In a view 300 wide, a text of 400 makes rows of 428
    // that scroll sideways, and one of 200 keeps them at 300.
    const float row_width = std::max(ui.available_width(), text_width + 28);
    const float spacing = ui.spacing().item_spacing.y;
    ui.spacing_mut().item_spacing.y = 0;
    block_area(max_height).stick_to_bottom(follow_end).show_rows(ui, row_height, rows.rows.size(), [&](gui::Ui& content, size_t first, size_t end) {
        content.set_min_width(row_width);
        for (size_t i = first; i < end; ++i) {
            const TextRow& row = rows.rows[i];
            const gui::Rect rect = content.allocate_space({row_width, row_height});
            // Marks the rest of a cut line in the left margin, so it is not taken for a line of
            // its own.
            if (row.continued) {
                content.painter().text(rect.min + gui::Vec2{1, 0}, gui::Align2{}, "\u21aa",
                                       {kTextSize - 2, kestrine::text::FontFamily::proportional()}, pal[Muted]);
            }
            // The row's space is already taken, so an empty row can skip the text layout.
            if (row.begin == row.end) continue;
            content.painter().galley(
                rect.min + gui::Vec2{14, 0},
                content.ctx().layout_no_wrap(std::string(text.substr(row.begin, row.end - row.begin)), mono(), colour),
                colour);
        }
    });
    ui.spacing_mut().item_spacing.y = spacing;
}

void output_block(gui::Ui& ui, std::string_view text, bool error, const Palette& pal, float max_height,
                  bool follow_end) {
    const gui::Color colour = error ? pal[Danger] : scaled(pal[Text], 0.9f);
    // One row per line and only the rows in view are laid out, so output that grows
    // every frame (a command still printing) costs what the view shows.
    const std::string shown = shown_output_text(text);
    // The rows are cut from `shown` and drawn from it; with the raw text their offsets could point
    // at other bytes.
    rows_block(ui, shown, text_rows(shown), colour, pal, max_height, follow_end);
}

void diff_block(gui::Ui& ui, std::string_view diff, bool dark, const Palette& pal, float max_height) {
    ui.set_min_width(ui.available_width());
    const auto lines = diff_lines(diff);
    const gui::Color context = scaled(pal[Text], 0.85f);
    const gui::Color added = dark ? gui::Color{74, 222, 128, 255} : gui::Color{22, 163, 74, 255};
    const gui::Color removed = dark ? gui::Color{248, 113, 113, 255} : gui::Color{220, 38, 38, 255};
    const gui::Color hunk{96, 165, 250, 255};
    const gui::Color added_bg = gui::color_unmultiplied(0x22, 0xc5, 0x5e, dark ? 30 : 34);
    const gui::Color removed_bg = gui::color_unmultiplied(0xef, 0x44, 0x44, 30);

    // Rows are one line of monospace each; only those in view are laid out. The widest line
    // by bytes sets the scrollable width.
    const float row_height = ui.ctx().layout_no_wrap("0", mono(), context)->size.y + 3;
    size_t widest = 0;
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].text.size() > lines[widest].text.size()) widest = i;
    // An empty diff has no line to look up, so its text width is 0.
    const float text_width =
        lines.empty() ? 0 : ui.ctx().layout_no_wrap(shown_output_text(lines[widest].text), mono(), context)->size.x;

    // Rows as wide as the view, or as the widest line and its margins.
    const float row_width = std::max(ui.available_width(), text_width + 28);
    // The rows sit edge to edge; the area counts them with the spacing it is given.
    const float spacing = ui.spacing().item_spacing.y;
    ui.spacing_mut().item_spacing.y = 0;
    block_area(max_height).show_rows(ui, row_height, lines.size(), [&](gui::Ui& content, size_t first, size_t end) {
        content.set_min_width(row_width);
        for (size_t i = first; i < end; ++i) {
            const DiffLine& line = lines[i];
            gui::Color colour = context;
            std::optional<gui::Color> fill;
            switch (line.kind) {
                case DiffLineKind::Added: colour = added; fill = added_bg; break;
                case DiffLineKind::Removed: colour = removed; fill = removed_bg; break;
                case DiffLineKind::Hunk: colour = hunk; break;
                case DiffLineKind::Context: break;
            }
            auto block = content.ctx().layout_no_wrap(shown_output_text(line.text), mono(), colour);
            const gui::Rect rect = content.allocate_space({row_width, row_height});
            // Filled across the whole row width and before the text, so the tint reaches to the
            // end when scrolled sideways and lies under the letters.
            if (fill) content.painter().rect_filled(rect, gui::CornerRadius{}, *fill);
            // 1.5 is half of the 3 added to the row height, which centres the line; 14 is the left
            // margin.
            content.painter().galley(rect.min + gui::Vec2{14, 1.5f}, block, colour);
        }
    });
    ui.spacing_mut().item_spacing.y = spacing;
}

}  // namespace corvane::ui::chat_view
