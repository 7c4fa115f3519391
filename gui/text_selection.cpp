/*
 * Keeps the text selection in the context's temporary data: one entry names the owning widget, and
 * another, keyed by that widget's id, holds its anchor and focus. Each frame select_text loads
 * what the widget holds, applies the pointer input, stores any change and serves copying. The
 * selection it returns can go to paint_selection with the same pieces. Positions are character
 * indices within a piece, and painting and copying clamp them to the current text.
 */
#include "gui/text_selection.hpp"

#include <algorithm>
#include <cmath>

#include "gui/popup.hpp"
#include "gui/text_edit_model.hpp"
#include "kestrine/src/text/index.hpp"

namespace gui {

namespace {

namespace to = text_offsets;
using kestrine::text::CCursor;

Id owner_key() { return Id::make("gui::text_selection::owner"); }
Id selection_key(Id widget) { return widget.with("text_selection"); }

// The widget that holds the one selection.
std::optional<Id> owner(Context ctx) { return ctx.data().get_temp<Id>(owner_key()); }

TextPoint point_at(const TextPieces& pieces, Pos2 p) {
    // Needs at least one piece: with none, count() - 1 would wrap to a huge index. select_text
    // returns early in that case.
    const size_t piece = std::min(pieces.piece_at(p), pieces.count() - 1);
    const Pos2 o = pieces.origin(piece);
    return {piece, pieces.galley(piece).cursor_at_point(Pos2{p.x - o.x, p.y - o.y}).index};
}

// The word under a point, or the one character there when it is no word.
TextSelection word_at(const TextPieces& pieces, TextPoint at) {
    const Galley& g = pieces.galley(at.piece);
    const std::string& text = g.text();
    const size_t byte = std::min(to::byte_of_char(g.text(), at.index), text.size());
    const auto [start, end] = to::word_range_at(text, byte);
    const std::string_view view(text);
    // The word range is in bytes but a TextPoint counts characters, so both sides are converted.
    // In "été ok" with index 1, byte is 2; a range of bytes 0 to 5 gives before 1 and within 2,
    // hence characters 0 to 3.
    const size_t before = to::char_count(view.substr(start, byte - start));
    const size_t within = to::char_count(view.substr(byte, end - byte));
    return {{at.piece, at.index - std::min(before, at.index)}, {at.piece, at.index + within}};
}

TextSelection paragraph_at(const TextPieces& pieces, TextPoint at) {
    const Galley& g = pieces.galley(at.piece);
    const CCursor c{at.index, false};
    return {{at.piece, g.cursor_paragraph_start(c).index}, {at.piece, g.cursor_paragraph_end(c).index}};
}

// While a drag holds the pointer beyond the visible part, the enclosing scroll area moves
// towards it, faster the farther it is.
void follow_pointer(Ui& ui, Pos2 pointer) {
    const Rect clip = ui.clip_rect();
    float beyond = 0;
    if (pointer.y < clip.min.y) beyond = pointer.y - clip.min.y;
    if (pointer.y > clip.max.y) beyond = pointer.y - clip.max.y;
    if (beyond == 0) return;
    // A quarter of the distance, held between 1 and 40, with the direction put back: 100 below the
    // view gives 25, 2 gives 1 and 400 gives 40.
    const float step = std::copysign(std::clamp(std::fabs(beyond) / 4, 1.0f, 40.0f), beyond);
    const float y = (beyond < 0 ? clip.min.y : clip.max.y) + step;
    ui.ctx().set_scroll_target(1, {Rect{{clip.min.x, y}, {clip.min.x, y}}, std::nullopt, false});
    // The pointer may be held still outside the view, so another frame is requested to keep the
    // scrolling going.
    ui.ctx().request_repaint();
}

}  // namespace

std::optional<TextSelection> text_selection(const Context& ctx, Id widget) {
    Context handle = ctx;  // a handle: copies share the one context
    // A widget that takes ownership leaves the former owner's entry in place, so the owner is
    // checked first and a stale entry is not returned.
    if (owner(handle) != widget) return std::nullopt;
    return handle.data().get_temp<TextSelection>(selection_key(widget));
}

bool has_text_selection(const Context& ctx) {
    Context handle = ctx;
    return owner(handle).has_value();
}

std::optional<TextSelection> select_text(Ui& ui, const Response& response, const TextPieces& pieces) {
    Context& ctx = ui.ctx();
    const Id id = response.id;
    if (pieces.count() == 0 || !ui.is_visible()) return std::nullopt;
    std::optional<TextSelection> selection = text_selection(ctx, id);
    const std::optional<TextSelection> before = selection;
    const PointerState& pointer = ui.input().pointer;
    const bool menu_open = context_menu_open(response);

    // A press anywhere else ends the selection (but not one in its own context menu).
    if (pointer.primary_pressed() && !response.is_pointer_button_down_on() && !menu_open) selection.reset();

    if (response.hovered()) ctx.set_cursor_icon(CursorIcon::Text);
    if (const auto at = pointer.latest_pos; at && response.sense.interactive()) {
        if (response.triple_clicked()) {
            selection = paragraph_at(pieces, point_at(pieces, *at));
        } else if (response.double_clicked()) {
            selection = word_at(pieces, point_at(pieces, *at));
        } else if (response.is_pointer_button_down_on() && pointer.primary_pressed()) {
            // A plain press stores an empty selection at this point. It is not painted or copied,
            // but it is the anchor that a following drag or shift-click extends.
            const TextPoint p = point_at(pieces, *at);
            if (ui.input().modifiers.shift && selection) selection->focus = p;
            else selection = TextSelection{p, p};
        } else if (response.is_pointer_button_down_on() && selection) {
            // The anchor stays put, so the focus may end up before it; start() and end() put the
            // two in order.
            selection->focus = point_at(pieces, *at);
            follow_pointer(ui, *at);
        }
    }

    if (selection != before) {
        if (selection) {
            // Replacing the owner entry is what ends a selection held by another widget.
            ctx.data().insert_temp(owner_key(), id);
            ctx.data().insert_temp(selection_key(id), *selection);
        } else {
            ctx.data().remove_temp(selection_key(id));
        }
    }

    const bool has = selection && !selection->is_empty();
    if (has) {
        // Copy goes to a focused widget's own selection first.
        const auto focused = ctx.memory().focused_id();
        if (!focused || *focused == id) {
            for (const Event& event : ui.input().events) {
                if (std::holds_alternative<CopyEvent>(event)) ctx.copy_text(selected_text(pieces, *selection));
            }
        }
    }
    // An open menu is still built when nothing is selected; Copy then just closes it.
    if (has || menu_open) {
        context_menu(response, [&](Ui& menu) {
            if (menu.button("Copy").clicked()) {
                if (has) ctx.copy_text(selected_text(pieces, *selection));
                close_menu(menu);
            }
        });
    }
    if (!has) return std::nullopt;
    return selection;
}

std::optional<std::pair<size_t, size_t>> selected_chars(const TextSelection& selection, size_t piece,
                                                        size_t piece_chars) {
    const TextPoint s = selection.start();
    const TextPoint e = selection.end();
    if (piece < s.piece || piece > e.piece) return std::nullopt;
    // From piece 1, index 4, to piece 3, index 2: a ten-character piece 1 gives 4 to 10, piece 2
    // is taken whole and piece 3 gives 0 to 2.
    const size_t first = piece == s.piece ? std::min(s.index, piece_chars) : 0;
    const size_t last = piece == e.piece ? std::min(e.index, piece_chars) : piece_chars;
    // A selection that ends at index 0 of a piece reaches it but covers no character there.
    if (first >= last) return std::nullopt;
    return std::pair<size_t, size_t>{first, last};
}

void paint_selection(Painter& painter, const Visuals& visuals, const TextPieces& pieces,
                     const TextSelection& selection, size_t piece) {
    const Galley& g = pieces.galley(piece);
    const auto chars = selected_chars(selection, piece, g.char_count());
    if (!chars || g.rows.empty() || !g.rows.front().row) return;
    const float newline_width = std::round(g.rows.front().row->size.y * 0.3f);
    const Pos2 o = pieces.origin(piece);
    for (const Rect& r : g.range_rects(chars->first, chars->second, newline_width)) {
        painter.rect_filled(r.translate({o.x, o.y}), {}, visuals.selection.bg_fill);
    }
}

std::string selected_text(const TextPieces& pieces, const TextSelection& selection) {
    std::string out;
    const TextPoint s = selection.start();
    const TextPoint e = selection.end();
    for (size_t p = s.piece; p <= e.piece && p < pieces.count(); ++p) {
        const Galley& g = pieces.galley(p);
        const size_t chars = g.char_count();
        const size_t a = p == s.piece ? std::min(s.index, chars) : 0;
        const size_t b = p == e.piece ? std::min(e.index, chars) : chars;
        // Added even when this piece contributes no characters, so a selection ending at index 0
        // of a piece still copies the separator before it.
        if (p != s.piece) out += pieces.separator(p);
        if (b > a) out += kestrine::text::index::slice_char_range(g.text(), a, b);
    }
    return out;
}

}  // namespace gui
