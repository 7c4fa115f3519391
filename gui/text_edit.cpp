#include "gui/text_edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "gui/painter.hpp"
#include "gui/text_edit_layout.hpp"

// [SECTION] STATE
// [SECTION] GALLEY GEOMETRY
// [SECTION] THE WIDGET

namespace gui {

namespace to = text_offsets;
using kestrine::text::CCursor;

// [SECTION] STATE

namespace {

Id state_key(Id id) { return id.with("text_edit_state"); }
Id pending_cursor_key(Id id) { return id.with("text_edit_pending_cursor"); }

// Copy and cut go to the platform through the context; pasted text arrives as
// paste events, so this clipboard has nothing to give.
class ContextClipboard final : public Clipboard {
public:
    explicit ContextClipboard(Context& ctx) : m_ctx(ctx) {}
    void set_text(std::string text) override { m_ctx.copy_text(std::move(text)); }
    std::optional<std::string> text() override { return std::nullopt; }

private:
    Context& m_ctx;
};

// What an edit keeps about its text between frames: the laid-out rows and the
// character index.
struct EditKept {
    EditLayout layout;
    CharIndex index;
};

// The kept text of every edit, kept while the edit is shown and for a while after.
class EditLayouts {
public:
    std::shared_ptr<EditKept> get(Id id, double now, uint64_t frame) {
        // Swept once a second, not every frame: a long chat's code blocks make thousands.
        if (frame != m_swept_frame && !(std::fabs(now - m_swept_at) < kSweepSeconds)) {
            m_swept_frame = frame;
            m_swept_at = now;
            std::erase_if(m_entries, [&](const auto& entry) { return now - entry.second.last_used > kKeepSeconds; });
        }
        Entry& entry = m_entries[id];
        if (!entry.kept) entry.kept = std::make_shared<EditKept>();
        entry.last_used = now;
        return entry.kept;
    }

private:
    // An edit not shown for this long lays its text out afresh when it comes back.
    static constexpr double kKeepSeconds = 60;
    static constexpr double kSweepSeconds = 1;
    struct Entry {
        std::shared_ptr<EditKept> kept;
        double last_used = 0;
    };
    std::unordered_map<Id, Entry> m_entries;
    uint64_t m_swept_frame = std::numeric_limits<uint64_t>::max();
    double m_swept_at = -std::numeric_limits<double>::infinity();
};

std::shared_ptr<EditKept> edit_kept(Context& ctx, Id id) {
    auto& layouts = ctx.data().get_temp_mut_or<std::shared_ptr<EditLayouts>>(Id::make("gui::text_edit_layouts"),
                                                                              std::make_shared<EditLayouts>());
    return layouts->get(id, ctx.input().time, ctx.frame_number());
}

// The state moved out of the context's memory: its undo history may hold a long paste,
// so it is not copied every frame.
TextEditState take_text_edit_state(Context& ctx, Id id) {
    TextEditState& kept = ctx.data().get_temp_mut_or<TextEditState>(state_key(id), TextEditState{});
    return std::move(kept);
}

}  // namespace

TextEditState text_edit_state(Context& ctx, Id id) {
    return ctx.data().get_temp<TextEditState>(state_key(id)).value_or(TextEditState{});
}

void set_text_edit_state(Context& ctx, Id id, TextEditState state) { ctx.data().insert_temp(state_key(id), std::move(state)); }

void set_text_edit_cursor(Context& ctx, Id id, size_t char_index) { ctx.data().insert_temp(pending_cursor_key(id), char_index); }

size_t text_edit_laid_out_bytes(Context& ctx, Id id) { return edit_kept(ctx, id)->layout.total_laid_out_bytes(); }

TextEditKeptRows text_edit_kept_rows(Context& ctx, Id id) {
    const EditLayout& layout = edit_kept(ctx, id)->layout;
    return {layout.kept_rows(), layout.kept_chars()};
}

// [SECTION] GALLEY GEOMETRY

namespace {

// The caret's cursor: at a wrap it stands at the start of the lower row unless it was
// put at the end of the upper one.
CCursor caret_cursor(size_t index, const TextEditState& state) { return {index, !state.caret_at_row_end}; }

}  // namespace

// [SECTION] THE WIDGET

TextEditOutput TextEdit::show(Ui& ui) {
    Context& ctx = ui.ctx();
    const Style& style = ui.style();
    const Id id = id_.value_or(ui.take_auto_id());
    FontSelection font = font_.value_or(style.font(TextStyle::Body));
    if (font_size_) font.size = *font_size_;
    const Margin margin = margin_.value_or(frame_ ? Margin::symmetric(4, 2) : Margin{});
    const Color text_color = text_color_.value_or(style.visuals.widgets.inactive.text_color());

    TextEditState state = take_text_edit_state(ctx, id);
    const std::shared_ptr<EditKept> kept = edit_kept(ctx, id);
    const TextEditOptions options{.multiline = multiline_,
                                  .tab_inserts = tab_inserts_,
                                  .char_limit = char_limit_,
                                  .password = password_,
                                  .time = ui.input().time,
                                  .char_index = &kept->index};
    TextEditor editor(*text_, state, options);
    const CharRange range_before = editor.char_range();
    if (auto pending = ctx.data().get_temp<size_t>(pending_cursor_key(id))) {
        editor.set_cursor_char(*pending);
        ctx.data().remove_temp(pending_cursor_key(id));
    }

    // Width: the desired width within what is available; the text wraps inside it.
    float width = desired_width_.value_or(style.spacing.text_edit_width);
    if (std::isfinite(width)) width = std::min(width, std::max(ui.available_width(), 0.0f));
    const float wrap_width =
        multiline_ && std::isfinite(width) ? std::max(width - margin.sum().x, 0.0f) : std::numeric_limits<float>::infinity();

    // The text is laid out incrementally: a keystroke lays out the rows around it, and of a
    // long text only the rows in view (the clip rectangle seen from where the text will
    // start) and around the caret are laid out with their glyphs.
    EditLayout* kept_layout = layouter_ ? nullptr : &kept->layout;
    const EditLayoutParams params{font, wrap_width, ctx.pixels_per_point()};
    const Rect clip_now = ui.clip_rect();
    const float text_top = ui.available_rect_before_wrap().min.y + margin.top;
    auto layout = [&](const std::string& shown, size_t focus_char) {
        if (layouter_) return layouter_(ui, shown, wrap_width);
        EditView view{clip_now.min.y - text_top, clip_now.max.y - text_top};
        view.focus = editor.shows_text_as_is() ? kept->index.byte_of_char(focus_char)
                                               : to::byte_of_char(shown, focus_char);
        return kept_layout->update(ctx.fonts(), params, shown, view);
    };
    // What is shown; text shown as it is is laid out from the string itself, not a copy.
    auto shown_now = [&] { return editor.shows_text_as_is() ? EditDisplay{} : editor.shown_text(); };
    auto shown_string = [&](const EditDisplay& shown) -> const std::string& {
        return editor.shows_text_as_is() ? *text_ : shown.text;
    };
    auto caret_shown = [&](const EditDisplay& shown) {
        return state.is_composing() ? shown.preedit_end : shown.to_shown(editor.char_range().primary);
    };
    // The galley with the rows around character i laid out.
    auto galley_around = [&](size_t i) {
        const EditDisplay shown = shown_now();
        return layout(shown_string(shown), i)->galley;
    };

    // Keyboard and input method, while focused.
    bool submitted = false;
    bool key_taken = false;  // an editing or caret key, even one that moved nothing (Ctrl+End at the end)
    bool tab_taken = false;  // a tab typed into the text is not a focus move
    const bool blocked = ctx.keyboard_blocked(ui.layer_id());
    bool had_focus = ctx.memory().has_focus(id) && interactive_ && !blocked;
    if (had_focus) {
        ContextClipboard clipboard(ctx);
        RowNavigator rows;
        rows.row_start = [&](size_t i) { return galley_around(i)->cursor_row_start(caret_cursor(i, state)).index; };
        rows.row_end = [&](size_t i) { return galley_around(i)->cursor_row_end(caret_cursor(i, state)).index; };
        rows.row_up = [&](size_t i, std::optional<float> x) {
            auto [c, h] = galley_around(i)->cursor_one_row_up(caret_cursor(i, state), x);
            return RowNavigator::Move{c.index, h, !c.prefer_next_row};
        };
        rows.row_down = [&](size_t i, std::optional<float> x) {
            auto [c, h] = galley_around(i)->cursor_one_row_down(caret_cursor(i, state), x);
            return RowNavigator::Move{c.index, h, !c.prefer_next_row};
        };

        for (const Event& event : ui.input().events) {
            if (const auto* key = std::get_if<KeyEvent>(&event)) {
                const KeyOutcome outcome = editor.handle_key(*key, &clipboard, multiline_ ? &rows : nullptr);
                if (outcome == KeyOutcome::Submit) submitted = true;
                if (outcome == KeyOutcome::Handled && key->pressed) key_taken = true;
                if (outcome == KeyOutcome::Handled && key->key == Key::Tab) tab_taken = true;
            } else if (const auto* typed = std::get_if<TextEvent>(&event)) {
                // An input method's commit arrives as typed text while its pre-edit
                // still shows: it replaces the pre-edit.
                editor.ime_commit(typed->text);
            } else if (const auto* ime = std::get_if<ImeEvent>(&event)) {
                switch (ime->kind) {
                    case ImeEvent::Kind::Preedit: editor.ime_preedit(ime->text); break;
                    case ImeEvent::Kind::Commit: editor.ime_commit(ime->text); break;
                    case ImeEvent::Kind::Enabled:
                    case ImeEvent::Kind::Disabled: editor.ime_preedit({}); break;
                }
            } else if (std::holds_alternative<CopyEvent>(event)) {
                editor.copy(clipboard);
            } else if (std::holds_alternative<CutEvent>(event)) {
                editor.cut(clipboard);
            } else if (const auto* paste = std::get_if<PasteEvent>(&event)) {
                editor.paste_text(paste->text);
            }
        }
    }

    if (tab_taken) ui.input_mut().consume_key(Modifiers::none(), Key::Tab);

    // Layout of what is shown now, then the space for it.
    EditDisplay shown = shown_now();
    std::shared_ptr<const TextBlock> block = layout(shown_string(shown), caret_shown(shown));
    const bool changed_before_layout = editor.changed();
    const float row_height = ctx.layout_no_wrap("M", font, Color::PLACEHOLDER)->size.y;
    const size_t rows = desired_rows_.value_or(multiline_ ? 4 : 1);
    Vec2 content{std::isfinite(width) ? width - margin.sum().x : block->size.x,
                 std::max(block->size.y, row_height * static_cast<float>(rows))};
    Vec2 desired = content + margin.sum();
    desired.y = std::max(desired.y, min_height_);
    if (!std::isfinite(width)) desired.x = std::max(desired.x, style.spacing.interact_size.x);
    Rect rect = ui.allocate_space(desired);
    Response response = ui.interact_with_role(rect, id, interactive_ ? Sense::click_and_drag() : Sense::hover_only(),
                                              WidgetRole::TextEdit,
                                              ctx.recording_widgets() ? (password_ ? shown_string(shown) : *text_) : std::string());
    const Rect text_rect = Rect::from_min_size(
        {rect.min.x + margin.left, rect.min.y + margin.top + std::max(0.0f, (rect.height() - margin.sum().y - std::max(block->size.y, row_height * static_cast<float>(rows))) / 2)},
        content);

    // Pointer: place the caret, extend with shift or by dragging, words and lines by double and triple clicks.
    if (interactive_) {
        if (response.hovered()) ctx.set_cursor_icon(CursorIcon::Text);
        const PointerState& pointer = ui.input().pointer;
        if (response.is_pointer_button_down_on() || response.clicked()) response.request_focus();
        if (pointer.latest_pos) {
            // The text is painted scrolled sideways by the last frame's offset.
            const Pos2 local{pointer.latest_pos->x - text_rect.min.x + state.scroll_x, pointer.latest_pos->y - text_rect.min.y};
            auto hit = [&] {
                CCursor c = block->galley ? block->galley->cursor_at_point(local.x, local.y) : CCursor{};
                c.index = std::min(c.index, kept->index.char_count());
                return c;
            };
            if (response.triple_clicked()) {
                editor.select_line_at(hit().index);
            } else if (response.double_clicked()) {
                editor.select_word_at(hit().index);
            } else if (response.is_pointer_button_down_on() && pointer.primary_pressed()) {
                const CCursor c = hit();
                editor.pointer_press(c.index, ui.input().modifiers.shift);
                state.caret_at_row_end = !c.prefer_next_row;
            } else if (response.dragged()) {
                const CCursor c = hit();
                editor.pointer_drag(c.index);
                state.caret_at_row_end = !c.prefer_next_row;
            }
        }
    }

    if (editor.changed()) {
        response.mark_changed();
        // The text changed under the layout: lay it out again for painting. Text shown as
        // it is was laid out after the keys already; the pointer moves only the caret.
        if (!changed_before_layout || !editor.shows_text_as_is()) {
            shown = shown_now();
            // Let go of the old block first, so the layout can reuse its storage.
            block.reset();
            block = layout(shown_string(shown), caret_shown(shown));
        }
    }
    // Rows the budget left for later are laid out in the next frames.
    if (kept_layout && kept_layout->has_pending_rows()) ctx.request_repaint();
    const bool focused = ctx.memory().has_focus(id) && !blocked;
    response.flags.has_focus = focused;
    if (submitted && focused) {
        // Enter leaves a single-line edit in this very frame.
        ctx.memory().surrender_focus(id);
        response.flags.has_focus = false;
        response.flags.lost_focus = true;
    }
    if (!focused && !had_focus && state.is_composing()) state.preedit.clear();

    // Sideways scrolling: text wider than the field moves so the caret stays in view.
    const CharRange range = editor.char_range();
    const size_t caret = state.is_composing() ? shown.preedit_end : shown.to_shown(range.primary);
    const Galley* galley = block->galley.get();
    const Rect caret_in_text = galley ? galley->cursor_rect(caret_cursor(caret, state)) : Rect{};
    {
        constexpr float kCaretRoom = 2;  // the caret's width, so it is not cut at the far edge
        const float text_width = galley ? galley->size().x : 0;
        // Only text wider than the field scrolls; an edit as wide as its text never does.
        const float overflow = text_width - content.x;
        const float max_scroll = overflow > 0 ? overflow + kCaretRoom : 0.0f;
        float scroll = std::clamp(state.scroll_x, 0.0f, max_scroll);
        if (response.flags.has_focus) {
            if (caret_in_text.min.x < scroll) scroll = caret_in_text.min.x;
            if (caret_in_text.min.x + kCaretRoom > scroll + content.x) scroll = caret_in_text.min.x + kCaretRoom - content.x;
            scroll = std::clamp(scroll, 0.0f, max_scroll);
        }
        state.scroll_x = scroll;
    }
    const Pos2 galley_pos{text_rect.min.x - state.scroll_x, text_rect.min.y};
    // Inside a scroll area the caret stays in sight when typing or a key moved it (as a
    // single-line edit keeps it in sight sideways itself); scrolling alone leaves it be.
    // Only a caret outside the visible part asks, so an edit in full view never moves an
    // area it is not in.
    if (response.flags.has_focus && galley && (key_taken || editor.changed() || editor.char_range() != range_before)) {
        const Rect caret = caret_in_text.translate(galley_pos.to_vector()).expand(2);
        const Rect clip = ui.clip_rect();
        if (caret.min.y < clip.min.y || caret.max.y > clip.max.y) ctx.set_scroll_target(1, {caret, std::nullopt, false});
    }

    // Painting: frame, then clipped to the field: selection, text or hint, pre-edit underline, caret.
    if (ui.is_rect_visible(rect)) {
        if (frame_) {
            const WidgetVisuals& v = widget_visuals(style, response);
            const Stroke stroke = response.flags.has_focus ? style.visuals.selection.stroke : v.bg_stroke;
            ui.painter().rect(rect, v.corner_radius, style.visuals.extreme_bg_color, stroke);
        }
        // Inside the frame's stroke, and sideways to the text area with room for the caret.
        const float inset = frame_ ? 1.0f : 0.0f;
        Rect clip = shrink2(rect, {inset, inset});
        clip.min.x = std::max(clip.min.x, text_rect.min.x - 2);
        clip.max.x = std::min(clip.max.x, text_rect.max.x + 2);
        Painter painter = ui.painter().with_clip_rect(clip);
        const Rect visible = painter.clip_rect();
        const size_t sel_start = shown.to_shown(std::min(range.primary, range.secondary));
        const size_t sel_end = shown.to_shown(std::max(range.primary, range.secondary));
        if (galley && response.flags.has_focus && sel_start != sel_end) {
            for (const Rect& part : galley->range_rects(sel_start, sel_end, row_height * 0.3f)) {
                const Rect r = part.translate(galley_pos.to_vector());
                if (r.intersects(visible)) painter.rect_filled(r, {}, style.visuals.selection.bg_fill);
            }
        }
        if (text_->empty() && !state.is_composing() && hint_) {
            auto hint = hint_->layout(ui, TextStyle::Body, wrap_width);
            painter.galley(text_rect.min, hint, hint_->color(style).value_or(style.visuals.weak_text_color()));
        } else {
            painter.galley(galley_pos, block, text_color);
        }
        if (galley && state.is_composing()) {
            for (const Rect& part : galley->range_rects(shown.preedit_start, shown.preedit_end)) {
                const Rect r = part.translate(galley_pos.to_vector());
                painter.line_segment({r.min.x, r.max.y - 1}, {r.max.x, r.max.y - 1}, {1, text_color});
            }
        }
        if (response.flags.has_focus) {
            const Rect c = caret_in_text.translate(galley_pos.to_vector());
            painter.line_segment(c.min, c.max, {2, style.visuals.selection.stroke.color});
            ctx.set_ime_output({rect, c});
        }
    }

    TextEditOutput output{response, block, text_rect, editor.char_range(), galley_pos};
    set_text_edit_state(ctx, id, std::move(state));
    return output;
}

}  // namespace gui
