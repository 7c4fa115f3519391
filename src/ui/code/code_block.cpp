/*
 * Draws a collapsible code block: a header with its toolbar, then one of three bodies, namely
 * highlighted read-only rows, an editor, or rows laid out near the view when a line is very long.
 * collapsible_code picks the body each frame and keeps the collapsed flag, the unsaved text and
 * the time of the last save in the ui's temporary data, under ids made from the ui's id. Two
 * blocks therefore need uis with different ids. Highlighting goes through a cache held by the App.
 * Edited text reaches the caller as the return value, in the frame where Save is clicked.
 */
#include "src/ui/code/code_block.hpp"

#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/code/highlighting.hpp"
#include "src/ui/code/long_line.hpp"
#include "src/ui/code/terminal.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/context.hpp"
#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/text.hpp"
#include "gui/widgets.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/text_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::ui::code {

namespace {

constexpr float kToolbarSize = 12;
constexpr float kHeaderRow = 24;
constexpr uint8_t kRadius = 16;
// How long the Save button reads "Saved" after a click.
constexpr double kSavedSeconds = 1.0;

struct BlockColours {
    gui::Color fill, border, numbers, muted, text;
};

// Muted and text colours follow the palette; fill, border and line numbers are fixed here for each
// mode, so a palette change does not reach them.
BlockColours colours_for(const gui::Ui& ui) {
    const bool dark = ui.visuals().dark_mode;
    Palette pal = palette_for(dark);
    if (dark) return {{0, 0, 0, 255}, {38, 38, 38, 255}, {125, 135, 153, 255}, pal[Muted], pal[Text]};
    return {{255, 255, 255, 255}, {235, 235, 235, 255}, {153, 153, 153, 255}, pal[Muted], pal[Text]};
}

gui::Response toolbar_button(gui::Ui& ui, const std::string& label, gui::Color colour) {
    gui::Response r = ui.add(gui::Button(gui::RichText(label).size(kToolbarSize).color(colour)).frame(false));
    if (r.hovered()) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    return r;
}

enum class Mark : uint8_t { Up, Down, Play };

// Run, Expand and Collapse: their text names them with "\u25B6", "\u2304" and "\u2303", which the
// bundled fonts lack, so the mark is drawn as shapes before the word.
gui::Response marked_button(gui::Ui& ui, Mark mark, const std::string& word, gui::Color colour) {
    const char* symbol = mark == Mark::Up ? "\u2303 " : mark == Mark::Down ? "\u2304 " : "\u25B6 ";
    // The text with its symbol goes to the widget's role description below; on screen the word is
    // painted beside a drawn mark.
    const std::string text = symbol + word;
    auto block = ui.ctx().layout_no_wrap(
        word, kestrine::text::FontSelection{kToolbarSize, kestrine::text::FontFamily::proportional()}, colour);
    constexpr float kMark = 8, kGap = 4;
    const gui::Vec2 padding = ui.spacing().button_padding;
    gui::Vec2 size{kMark + kGap + block->size.x + 2 * padding.x,
                   std::max(block->size.y + 2 * padding.y, ui.spacing().interact_size.y)};
    gui::Rect rect = ui.allocate_space(size);
    gui::Response r = ui.interact_with_role(rect, ui.take_auto_id(), gui::Sense::click_only(), gui::WidgetRole::Button, text);
    // Space and interaction are handled before this test, so a button out of view still keeps its
    // place in the row and just skips the painting.
    if (ui.is_rect_visible(rect)) {
        const float cx = rect.min.x + padding.x + kMark / 2, cy = rect.center().y;
        if (mark == Mark::Play) {
            kestrine::PathShape triangle;
            triangle.points = {{cx - 3.5f, cy - 4}, {cx + 4, cy}, {cx - 3.5f, cy + 4}};
            triangle.closed = true;
            triangle.fill = colour;
            ui.painter().add(kestrine::Shape(std::move(triangle)));
        } else {
            // Screen y grows downwards. For Up, dy is -2: the ends lie at cy + 2 and the tip at cy
            // - 2, so the mark points up. Down swaps the signs.
            const float dy = mark == Mark::Up ? -2.0f : 2.0f;
            gui::Stroke stroke{1.2f, colour};
            ui.painter().line_segment({cx - 4, cy - dy}, {cx, cy + dy}, stroke);
            ui.painter().line_segment({cx, cy + dy}, {cx + 4, cy - dy}, stroke);
        }
        ui.painter().galley({rect.min.x + padding.x + kMark + kGap, cy - block->size.y / 2}, block, colour);
    }
    if (r.hovered()) r.on_hover_cursor(gui::CursorIcon::PointingHand);
    return r;
}

std::string capitalised(std::string_view name) {
    if (name.empty()) return {};
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Taking them along keeps a first
    // letter of several bytes whole: for "é" len goes from 1 to 2 before the upper-casing.
    size_t len = 1;
    while (len < name.size() && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) ++len;
    return core::to_upper_full(name.substr(0, len)) + std::string(name.substr(len));
}

// Everything the header needs, shared by the header and its pinned copy.
struct Header {
    app::App& app;
    std::string_view language;
    std::string_view buffer;
    bool editable;
    bool collapsed;
    BlockColours colours;
    gui::Id collapsed_key;
    // Input time of the last Save click on this block; none until there was one.
    std::optional<double> saved_at;
    // Set by a click in either copy of the header and read by collapsible_code after both were
    // drawn.
    bool save_request = false;
    std::optional<std::string> snippet;  // the commands Run would start

    // The header inside its margin, `row_width` wide; returns its height with the margin.
    float draw(gui::Ui& ui, float row_width) {
        gui::Frame frame = gui::Frame::none();
        frame.set_inner_margin({14, 12, 6, 2});
        auto shown = frame.show(ui, [&](gui::Ui& inner) {
            inner.allocate_ui_with_layout(gui::Vec2{row_width, kHeaderRow}, gui::Layout::left_to_right(gui::Align::Center),
                                          [&](gui::Ui& row) {
                                              // Without the minimum size the row could shrink to
                                              // its content, and the toolbar would not start at
                                              // the block's right edge.
                                              row.set_min_size({row_width, kHeaderRow});
                                              row.add(gui::Label(gui::RichText(std::string(language))
                                                                     .size(kToolbarSize)
                                                                     .color(colours.muted))
                                                          .wrap(false)
                                                          .selectable(false));
                                              row.with_layout(gui::Layout::right_to_left(gui::Align::Center),
                                                              [&](gui::Ui& bar) { toolbar(bar); });
                                          });
        });
        return shown.response.rect.height();
    }

    // The bar is filled from the right edge leftwards, so Run, when shown, is the rightmost button
    // and Expand or Collapse the leftmost. New buttons go in by that order.
    void toolbar(gui::Ui& bar) {
        bar.spacing_mut().item_spacing.x = 10;
        const gui::Color c = colours.text;
        // Run needs both a folder to start in and commands found in the code; the second is looked
        // up once per frame in collapsible_code.
        if (snippet && app.snippet_folder) {
            const std::string folder = *app.snippet_folder;
            gui::Response run = marked_button(bar, Mark::Play, "Run", c);
            run.on_hover_text("Run in a terminal, in " + folder);
            if (run.clicked()) {
                auto started = run_in_terminal(folder, *snippet);
                if (started) {
                    app.push_toast(app::ToastKind::Success, "Running in " + capitalised(*started));
                } else {
                    app.push_toast(app::ToastKind::Warning, started.error().to_string());
                }
            }
        }
        if (language == "html" || language == "svg") {
            if (toolbar_button(bar, "Preview", c).clicked() && app.open_preview)
                app.open_preview(std::string(language), std::string(buffer));
        }
        if (toolbar_button(bar, "Copy", c).clicked()) {
            bar.ctx().copy_text(std::string(buffer));
            app.push_toast(app::ToastKind::Success, "Copying to clipboard was successful!");
        }
        if (editable) {
            const double now = bar.ctx().input_time();
            // A save at 10.0 reads "Saved" at 10.4 and "Save" again from 11.0 on.
            const bool just_saved = saved_at && now - *saved_at < kSavedSeconds;
            // An idle window draws no frames by itself, so without this request the label could
            // stay at "Saved" until the next input.
            if (just_saved) bar.ctx().request_repaint_after(0.2);
            gui::Response save = toolbar_button(bar, just_saved ? "Saved" : "Save", c);
            save.on_hover_text("Save your edits to this message");
            if (save.clicked()) save_request = true;
        }
        if (marked_button(bar, collapsed ? Mark::Down : Mark::Up, collapsed ? "Expand" : "Collapse", c).clicked()) {
            // The flag was read at the start of the frame, so the body folds or opens in the next
            // one.
            bar.data().insert_temp(collapsed_key, !collapsed);
        }
    }
};

// The line numbers 1..n as one text, remembered for the last n asked.
const std::string& numbers_text(size_t n) {
    // One slot per thread: a call with another n rewrites the text, so the returned reference
    // holds its numbers just until then. Editable blocks of different lengths shown together
    // rebuild it in turn.
    thread_local size_t last_n = 0;
    thread_local std::string text;
    if (n != last_n || text.empty()) {
        text = fmt::format("{}", fmt::join(line_number_strings(n), "\n"));
        last_n = n;
    }
    return text;
}

// Chunks stacked in a column. A chunk measured before under the same key and now out of
// view only takes its place; the others are laid out and shown. A long block streaming in
// below the view therefore lays out only its last chunk each frame.
struct ChunkMemo {
    // For each chunk, by index, the key it was last laid out under and the size it took.
    std::vector<std::pair<uint64_t, gui::Vec2>> sizes;
};

template <class Key, class Layout>
void stacked_chunks(gui::Ui& col, gui::Id memo_id, size_t count, bool selectable, Key&& key_of, Layout&& layout_of) {
    ChunkMemo memo = col.data().get_temp<ChunkMemo>(memo_id).value_or(ChunkMemo{});
    // Entries of chunks that are gone are dropped and new chunks start with a blank entry. The
    // changed memo has to be stored again at the end, as this is a copy.
    memo.sizes.resize(count);
    // With no spacing the chunks join like one text, which keeps the number column level with the
    // code column.
    col.spacing_mut().item_spacing.y = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint64_t key = key_of(i);
        auto& [known_key, size] = memo.sizes[i];
        // The remembered size stands in for the layout, so key_of has to give a new key whenever
        // the chunk's size may have changed.
        if (known_key == key && !col.is_rect_visible(gui::Rect::from_min_size(col.next_widget_position(), size))) {
            col.allocate_space(size);
            continue;
        }
        gui::Response r = col.add(gui::Label(layout_of(i)).wrap(false).selectable(selectable));
        known_key = key;
        size = r.rect.size();
    }
    col.data().insert_temp(memo_id, std::move(memo));
}

// The App holds the cache for the screens; made by the first block that needs it.
const std::shared_ptr<HighlightCache>& highlight_cache_of(app::App& app) {
    if (!app.highlight_cache) app.highlight_cache = std::make_shared<HighlightCache>();
    return app.highlight_cache;
}

// Read-only code: the line numbers and the highlighted chunks side by side.
void code_rows(gui::Ui& row, app::App& app, std::string_view language, std::string_view buffer, const BlockColours& c) {
    const bool dark = row.visuals().dark_mode;
    // The callback gives the highlighter a way to ask for another frame.
    auto highlighted = cached_highlight(*highlight_cache_of(app), buffer, language, dark,
                                        [ctx = row.ctx()]() mutable { ctx.request_repaint(); });
    const kestrine::text::FontSelection font{CODE_SIZE, kestrine::text::FontFamily::monospace()};
    const auto& chunks = highlighted->chunks;
    const gui::Id id = row.id();
    row.vertical([&](gui::Ui& col) {
        stacked_chunks(
            col, id.with(std::string_view("number_chunks")), chunks.size(), false,
            [&](size_t i) { return (static_cast<uint64_t>(i) << 32) | (i + 1 == chunks.size() ? highlighted->lines : 0); },
            [&](size_t i) {
                // Line numbers start at 1 and the last chunk may be part full: were CHUNK_LINES
                // 100, chunk 2 of a block with 250 lines would take 201 to 250.
                const size_t first = i * CHUNK_LINES + 1;
                const size_t last = std::min(first + CHUNK_LINES - 1, highlighted->lines);
                return col.ctx().layout_no_wrap(fmt::format("{}", fmt::join(collect_line_numbers(first, last), "\n")),
                                                font, c.numbers);
            });
    });
    row.vertical([&](gui::Ui& col) {
        // Here the chunk's address is the key, so a chunk object carried over from one highlight
        // result to the next keeps its measured size. Selection is on for the code and off for the
        // numbers, so that copied code comes without them.
        stacked_chunks(
            col, id.with(std::string_view("code_chunks")), chunks.size(), true,
            [&](size_t i) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(chunks[i].get())); },
            [&](size_t i) { return col.ctx().layout_request(*chunks[i]); });
    });
}

// A block with a line too long to lay out whole: its lines as rows of one height, of which
// only those in view are laid out, each long line only near the sideways view.
struct LongRows {
    // One line of the code: the index of its chunk and its bytes there, without the newline.
    struct Line {
        uint32_t chunk = 0;
        size_t begin = 0, end = 0;  // bytes of the chunk
    };
    // The highlight result the rows were built from. long_rows_for compares it by pointer to tell
    // whether they still fit.
    std::shared_ptr<const HighlightedCode> code;
    std::vector<Line> lines;
    std::unordered_map<size_t, std::shared_ptr<UnwrappedLine>> long_lines;  // by line
    float widest_short = 0;  // points, of the short lines shown so far
};

std::shared_ptr<LongRows> long_rows_for(gui::Ui& ui, gui::Id id, const std::shared_ptr<const HighlightedCode>& code) {
    auto held = ui.data().get_temp<std::shared_ptr<LongRows>>(id);
    // The rows are shared through a pointer, so changes such as a new widest_short last without
    // storing them again. Another highlight result drops them all, including the prepared long
    // lines.
    if (held && *held && (*held)->code == code) return *held;
    auto rows = std::make_shared<LongRows>();
    rows->code = code;
    for (uint32_t c = 0; c < code->chunks.size(); ++c) {
        const std::string& text = code->chunks[c]->text;
        size_t pos = 0;
        // Each pass adds one line, even for an empty text. For "a\n" the first is bytes 0 to 1;
        // then pos is 2, the search covers no bytes and finds nothing, and an empty line from 2 to
        // 2 ends the loop.
        for (;;) {
            const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
            const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
            // The key is the index the line is about to get, so this has to come before the
            // push_back.
            if (end - pos > LONG_LINE_BYTES)
                rows->long_lines.emplace(rows->lines.size(), std::make_shared<UnwrappedLine>(code->chunks[c], pos, end));
            rows->lines.push_back({c, pos, end});
            if (!nl) break;
            pos = end + 1;
        }
    }
    ui.data().insert_temp(id, rows);
    return rows;
}

// The rows of a block with a long line, in the sideways scroll area's content. `view` is the
// visible part in content coordinates and `origin_x` the area's left edge on screen: places
// far along a line are taken relative to the view, in doubles.
void long_code_rows(gui::Ui& content, gui::Rect view, float origin_x, app::App& app, std::string_view language,
                    std::string_view buffer, const BlockColours& c) {
    const bool dark = content.visuals().dark_mode;
    auto highlighted = cached_highlight(*highlight_cache_of(app), buffer, language, dark,
                                        [ctx = content.ctx()]() mutable { ctx.request_repaint(); });
    const gui::Id id = content.id().with(std::string_view("long_rows"));
    std::shared_ptr<LongRows> rows = long_rows_for(content, id, highlighted);
    const kestrine::text::FontSelection font{CODE_SIZE, kestrine::text::FontFamily::monospace()};
    gui::Context ctx = content.ctx();
    const float ppp = ctx.pixels_per_point();
    kestrine::text::FontSystem& fonts = ctx.fonts();

    const size_t count = rows->lines.size();
    // All rows share the height of one digit, which lets a row be found by division. The count is
    // the longest number in a monospace font, so its width serves for the whole column.
    const float pitch = ctx.layout_no_wrap("0", font, c.numbers)->size.y;
    const float numbers_width = ctx.layout_no_wrap(std::to_string(count), font, c.numbers)->size.x;
    // The 14 is the same gap that the row layout in collapsible_code puts between numbers and
    // code.
    const double code_left = numbers_width + 14.0;
    // Long lines are measured in pixels and divided back to points. Short ones count from the time
    // they are first shown, so the content can grow wider while the user scrolls down.
    double widest = rows->widest_short;
    for (auto& [index, line] : rows->long_lines) widest = std::max(widest, line->width(fonts, ppp) / ppp);
    // Space is taken for every row, drawn or not, so that the scroll range fits the whole block.
    const gui::Rect rect =
        content.allocate_space({static_cast<float>(code_left + widest), pitch * static_cast<float>(count)});
    const gui::Rect clip = content.clip_rect();
    // The test on pitch also guards the divisions below.
    if (!content.is_rect_visible(rect) || pitch <= 0) return;

    // Content x to screen x, in doubles: the view's offset is the only large number.
    const double view_x = view.min.x;
    // Floats near 100,000,000 lie 8 apart, so positions that far along a line would jump. Taking
    // the difference first keeps them exact: x = 100,000,050 with the view at 100,000,000 and the
    // area at 300 lands on 350.
    auto screen_x = [&](double x) { return static_cast<float>(static_cast<double>(origin_x) + (x - view_x)); };
    // With rows 20 high and a clip from 95 to 200 below the block's top, first is floor(4.75) = 4
    // and last is ceil(10) = 10, so rows 4 to 9 are drawn. The clamp comes before the cast because
    // a negative float has no defined value as size_t.
    const auto first = static_cast<size_t>(std::clamp(std::floor((clip.min.y - rect.min.y) / pitch), 0.0f, static_cast<float>(count)));
    const auto last = static_cast<size_t>(std::clamp(std::ceil((clip.max.y - rect.min.y) / pitch), 0.0f, static_cast<float>(count)));
    // The visible span in pixels, counted from where the code starts. x0 is negative while the
    // numbers are in view: view_x 0, code_left 50 and 2 pixels per point give -100.
    const double x0 = (view_x - code_left) * ppp, x1 = (static_cast<double>(view.max.x) - code_left) * ppp;
    gui::Painter& painter = content.painter();
    for (size_t i = first; i < last; ++i) {
        const float y = rect.min.y + pitch * static_cast<float>(i);
        // The numbers scroll sideways with the code and are skipped once the view starts to the
        // right of them.
        if (view_x < numbers_width)
            painter.galley({screen_x(0), y}, ctx.layout_no_wrap(std::to_string(i + 1), font, c.numbers), c.numbers);
        const LongRows::Line& line = rows->lines[i];
        if (auto it = rows->long_lines.find(i); it != rows->long_lines.end()) {
            for (const UnwrappedLine::Piece& piece : it->second->pieces_between(fonts, ppp, x0, x1)) {
                // The pen position is cut to a whole pixel before it becomes points: 101.7 at 2
                // pixels per point gives 101, hence 50.5.
                const float x = screen_x(code_left + std::floor(piece.pen) / ppp);
                painter.galley({x, y}, gui::block_from_galley(piece.galley), c.text);
            }
            continue;
        }
        auto block = ctx.layout_request(kestrine::text::text_layout::request_between(
            *highlighted->chunks[line.chunk], line.begin, line.end));
        // Recorded before the sideways test, so a short line that is scrolled out to the left
        // still counts towards the content width of the next frame.
        if (block->size.x > rows->widest_short) rows->widest_short = block->size.x;
        if (x1 > 0 && x0 < block->size.x * ppp) painter.galley({screen_x(code_left), y}, block, c.text);
    }
}

}  // namespace

// An empty buffer has one line and "a\n" has two, as an editor shows them.
size_t line_count(std::string_view buffer) { return static_cast<size_t>(std::count(buffer.begin(), buffer.end(), '\n')) + 1; }

std::vector<std::string> collect_line_numbers(size_t first, size_t last) {
    std::vector<std::string> out;
    // Covers line_number_strings(0), which asks for 1 to 0; without it the size computed for
    // reserve would make no sense for a reversed range.
    if (first > last) return out;
    out.reserve(last - first + 1);
    for (size_t i = first; i <= last; ++i) out.push_back(std::to_string(i));
    return out;
}

std::vector<std::string> line_number_strings(size_t n) { return collect_line_numbers(1, n); }

// The forms taking a scope let code without the block's ui reach the same state, given that ui's
// id.
gui::Id collapsed_id(gui::Id scope) { return scope.with(std::string_view("code_collapsed")); }
gui::Id edit_buffer_id(gui::Id scope) { return scope.with(std::string_view("code_edit_buffer")); }
gui::Id collapsed_id(const gui::Ui& ui) { return collapsed_id(ui.id()); }
gui::Id edit_buffer_id(const gui::Ui& ui) { return edit_buffer_id(ui.id()); }
gui::Id saved_at_id(const gui::Ui& ui) { return ui.id().with(std::string_view("code_saved_at")); }

std::optional<std::string> collapsible_code(app::App& app, gui::Ui& ui, std::string_view language,
                                            std::string_view code, bool editable) {
    const gui::Id collapsed_key = collapsed_id(ui);
    const gui::Id buffer_key = edit_buffer_id(ui);
    const gui::Id saved_key = saved_at_id(ui);
    const bool collapsed = ui.data().get_temp<bool>(collapsed_key).value_or(false);
    // Only an editable block holds a copy; a streaming one shows the message's text as it is.
    std::string edited;
    bool held_edit = false;
    if (editable) {
        // A copy is held just while the text differs from the message. Without one the block
        // starts from `code`, so a message changed elsewhere shows up unless an unsaved edit is in
        // the way.
        auto held = ui.data().get_temp<std::string>(buffer_key);
        held_edit = held.has_value();
        edited = held ? std::move(*held) : std::string(code);
    }
    std::string_view buffer = editable ? std::string_view(edited) : code;
    const BlockColours c = colours_for(ui);
    // A line too long to lay out whole is shown read-only, near the view only; the editor
    // would lay all of it out on every change.
    const bool long_lines = has_long_line(buffer);

    Header header{app, language, buffer, editable, collapsed, c, collapsed_key,
                  ui.data().get_temp<double>(saved_key), false, std::nullopt};
    // The code is searched for commands just when there is a folder to run them in, since Run
    // needs both.
    if (app.snippet_folder) header.snippet = runnable_snippet(language, buffer);

    float header_height = 0;
    gui::Frame frame = gui::Frame::none();
    frame.set_fill(c.fill);
    frame.set_stroke({1, c.border});
    frame.set_corner_radius(gui::CornerRadius::same(kRadius));
    const float width = ui.available_width();
    auto block = frame.show(ui, [&](gui::Ui& inner) {
        // Makes the block fill the column even when its code is narrow.
        inner.set_min_width(width);
        inner.spacing_mut().item_spacing.y = 0;
        // The 26 is the header frame's left and right margin, 14 + 12; the pinned copy below
        // subtracts the same.
        header_height = header.draw(inner, std::max(width - 26, 0.0f));
        if (collapsed) {
            gui::Frame note = gui::Frame::none();
            note.set_inner_margin({16, 16, 2, 10});
            note.show(inner, [&](gui::Ui& n) {
                n.add(gui::Label(gui::RichText(std::to_string(line_count(buffer)) + " hidden lines")
                                     .size(kToolbarSize)
                                     .color(c.muted))
                          .selectable(false));
            });
            // This leaves the drawing function alone; the handling of Save further down still runs
            // for a collapsed block.
            return;
        }
        gui::Frame body = gui::Frame::none();
        body.set_inner_margin({8, 12, 4, 12});
        body.show(inner, [&](gui::Ui& b) {
            auto area = gui::ScrollArea::horizontal().id_salt(gui::Id::make("code_scroll")).auto_shrink(false, true);
            if (long_lines) {
                // Read outside the scroll area, since positions inside it move with the scrolling.
                const float origin_x = b.available_rect_before_wrap().min.x;
                area.show_viewport(b, [&](gui::Ui& content, gui::Rect view) {
                    long_code_rows(content, view, origin_x, app, language, buffer, c);
                });
                return;
            }
            area.show(b, [&](gui::Ui& content) {
                    content.with_layout(gui::Layout::left_to_right(gui::Align::Min), [&](gui::Ui& row) {
                        row.spacing_mut().item_spacing.x = 14;
                        if (!editable) {
                            code_rows(row, app, language, buffer, c);
                            return;
                        }
                        kestrine::text::FontSelection font{CODE_SIZE, kestrine::text::FontFamily::monospace()};
                        // The numbers are laid out before the editor runs, so a line typed in this
                        // frame gets its number in the next.
                        row.add(gui::Label(row.ctx().layout_no_wrap(numbers_text(line_count(buffer)), font, c.numbers))
                                    .wrap(false)
                                    .selectable(false));
                        std::string lang(language);
                        auto cache = highlight_cache_of(app);
                        const gui::Id editor_id = row.id().with(std::string_view("code_editor"));
                        // Typed text is coloured at once; a block only shown may wait a frame.
                        const bool editing = held_edit || row.ctx().memory().has_focus(editor_id);
                        // The editor changes `edited` in place, and the end of the function
                        // compares it with `code`. The endless width prevents wrapping, which
                        // keeps each line beside its number and leaves long ones to the sideways
                        // scrolling.
                        gui::TextEdit::multiline(edited)
                            .id(editor_id)
                            .frame(false)
                            .margin(gui::Margin{})
                            .desired_width(std::numeric_limits<float>::infinity())
                            .desired_rows(1)
                            .tab_inserts(true)
                            .layouter([cache, lang, editing](gui::Ui& u, const std::string& text, float) {
                                return highlight_layout(u, *cache, text, lang, editing);
                            })
                            .show(row);
                    });
                });
        });
    });
    const gui::Rect r = block.response.rect;

    // The pinned copy of the header while the block's top is scrolled out of view.
    const float top = ui.clip_rect().min.y;
    // The copy is shown while more than two header heights of the block remain below the clip's
    // top. With a header of 32 and the top at 0, a block from -300 to 500 gets it, as 500 - 64 is
    // above 0; once the block ends at 60 it does not.
    if (top > r.min.y && !collapsed && r.max.y - 2 * header_height > top) {
        const float y0 = std::min(top, r.max.y - header_height);
        gui::Rect pinned = gui::Rect{{r.min.x, y0}, {r.max.x, y0 + header_height}};
        // The opaque fill hides the code that scrolls beneath the pinned header.
        ui.painter().rect(pinned, gui::CornerRadius{16, 16, 0, 0}, c.fill, gui::Stroke{});
        // An id of its own keeps the buttons of this second header apart from those of the first,
        // which is drawn in the same frame.
        gui::Ui overlay = ui.child_ui_with_id(pinned, gui::Layout::top_down(), ui.id().with(std::string_view("pinned")));
        header.draw(overlay, std::max(r.width() - 26, 0.0f));
    }

    if (!editable) return std::nullopt;
    if (header.save_request) {
        // With the held copy gone, the next frame starts from `code` again. The caller therefore
        // has to put the returned text into the message, or the block goes back to the old one.
        ui.data().remove_temp(buffer_key);
        // Set even when nothing was changed, so each click on Save is answered with "Saved".
        ui.data().insert_temp(saved_key, ui.ctx().input_time());
        if (edited != code) return edited;
        return std::nullopt;
    }
    if (edited != code) {
        ui.data().insert_temp(buffer_key, edited);
    } else {
        // Typing something and taking it back ends the edit, and the block follows the message
        // again.
        ui.data().remove_temp(buffer_key);
    }
    return std::nullopt;
}

}  // namespace corvane::ui::code
