#include "gui/text_edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gui/painter.hpp"

// [SECTION] STATE
// [SECTION] ROW GEOMETRY
// [SECTION] THE WIDGET

namespace gui {

namespace to = text_offsets;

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

}  // namespace

TextEditState text_edit_state(Context& ctx, Id id) {
    return ctx.data().get_temp<TextEditState>(state_key(id)).value_or(TextEditState{});
}

void set_text_edit_state(Context& ctx, Id id, TextEditState state) { ctx.data().insert_temp(state_key(id), std::move(state)); }

void set_text_edit_cursor(Context& ctx, Id id, size_t char_index) { ctx.data().insert_temp(pending_cursor_key(id), char_index); }

// [SECTION] ROW GEOMETRY

namespace {

// One laid-out row in character indices of the shown text.
struct RowSpan {
    size_t char_start = 0;
    size_t char_end = 0;
    size_t byte_start = 0;
    size_t byte_end = 0;
    Rect rect;
    bool newline = false;
};

class Geometry {
public:
    Geometry(Ui& ui, FontSelection font, const std::string& shown, const TextBlock& block)
        : m_ui(&ui), m_font(std::move(font)), m_shown(&shown) {
        size_t chars = 0;
        size_t byte = 0;
        for (const TextRow& row : block.rows) {
            RowSpan span;
            chars += to::char_count(std::string_view(shown).substr(byte, row.byte_start - std::min(byte, row.byte_start)));
            span.char_start = chars;
            span.byte_start = std::min(row.byte_start, shown.size());
            span.byte_end = std::min(row.byte_end, shown.size());
            chars += to::char_count(std::string_view(shown).substr(span.byte_start, span.byte_end - span.byte_start));
            span.char_end = chars;
            byte = span.byte_end;
            span.rect = row.rect;
            span.newline = row.ends_with_newline;
            m_rows.push_back(span);
        }
        if (m_rows.empty()) m_rows.push_back({0, 0, 0, 0, Rect::from_min_size({0, 0}, {0, row_height()}), false});
    }

    const std::vector<RowSpan>& rows() const { return m_rows; }

    float row_height() {
        return m_ui->ctx().layout_no_wrap("M", m_font, Color::PLACEHOLDER)->size.y;
    }

    // The row a caret at `index` sits on: at a wrap, the start of the next row.
    size_t row_of(size_t index) const {
        for (size_t k = 0; k < m_rows.size(); ++k) {
            const RowSpan& r = m_rows[k];
            if (index < r.char_end || (index == r.char_end && (r.newline || k + 1 == m_rows.size()))) return k;
            if (index == r.char_end && k + 1 < m_rows.size() && m_rows[k + 1].char_start > index) return k;
        }
        return m_rows.size() - 1;
    }

    // Width of the row's text before `index`, points.
    float x_in_row(size_t row, size_t index) {
        const RowSpan& r = m_rows[row];
        index = std::clamp(index, r.char_start, r.char_end);
        if (index == r.char_start) return r.rect.min.x;
        const std::string_view text(*m_shown);
        const size_t end = r.byte_start + to::byte_of_char(text.substr(r.byte_start), index - r.char_start);
        return r.rect.min.x + m_ui->ctx().layout_no_wrap(std::string(text.substr(r.byte_start, end - r.byte_start)), m_font,
                                                        Color::PLACEHOLDER)->size.x;
    }

    Rect caret_rect(size_t index) {
        const size_t row = row_of(index);
        const float x = x_in_row(row, index);
        return Rect{{x, m_rows[row].rect.min.y}, {x, m_rows[row].rect.max.y}};
    }

    // The character index nearest to x on a row.
    size_t index_at_x(size_t row, float x) {
        const RowSpan& r = m_rows[row];
        size_t lo = r.char_start;
        size_t hi = r.char_end;
        while (lo < hi) {  // the last index whose caret is left of x
            const size_t mid = lo + (hi - lo + 1) / 2;
            if (x_in_row(row, mid) <= x) lo = mid;
            else hi = mid - 1;
        }
        if (lo < r.char_end && x - x_in_row(row, lo) > x_in_row(row, lo + 1) - x) ++lo;
        return lo;
    }

    size_t index_at(Pos2 local) {
        size_t row = m_rows.size() - 1;
        for (size_t k = 0; k < m_rows.size(); ++k) {
            if (local.y < m_rows[k].rect.max.y) {
                row = k;
                break;
            }
        }
        return index_at_x(row, local.x);
    }

private:
    Ui* m_ui;
    FontSelection m_font;
    const std::string* m_shown;
    std::vector<RowSpan> m_rows;
};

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

    TextEditState state = text_edit_state(ctx, id);
    const TextEditOptions options{.multiline = multiline_,
                                  .tab_inserts = tab_inserts_,
                                  .char_limit = char_limit_,
                                  .password = password_,
                                  .time = ui.input().time};
    TextEditor editor(*text_, state, options);
    if (auto pending = ctx.data().get_temp<size_t>(pending_cursor_key(id))) {
        editor.set_cursor_char(*pending);
        ctx.data().remove_temp(pending_cursor_key(id));
    }

    // Width: the desired width within what is available; the text wraps inside it.
    float width = desired_width_.value_or(style.spacing.text_edit_width);
    if (std::isfinite(width)) width = std::min(width, std::max(ui.available_width(), 0.0f));
    const float wrap_width =
        multiline_ && std::isfinite(width) ? std::max(width - margin.sum().x, 0.0f) : std::numeric_limits<float>::infinity();

    auto layout = [&](const std::string& shown) {
        if (layouter_) return layouter_(ui, shown, wrap_width);
        TextJob job = TextJob::simple(shown, font, Color::PLACEHOLDER, wrap_width);
        return ctx.layout(job);
    };

    // Keyboard and input method, while focused.
    bool submitted = false;
    bool tab_taken = false;  // a tab typed into the text is not a focus move
    bool had_focus = ctx.memory().has_focus(id) && interactive_;
    if (had_focus) {
        ContextClipboard clipboard(ctx);
        std::string shown_for_rows;
        std::shared_ptr<const TextBlock> rows_block;
        auto geometry = [&]() {
            shown_for_rows = editor.shown_text().text;
            rows_block = layout(shown_for_rows);
            return Geometry(ui, font, shown_for_rows, *rows_block);
        };
        RowNavigator rows;
        rows.row_start = [&](size_t i) {
            Geometry g = geometry();
            return g.rows()[g.row_of(i)].char_start;
        };
        rows.row_end = [&](size_t i) {
            Geometry g = geometry();
            return g.rows()[g.row_of(i)].char_end;
        };
        auto vertical = [&](size_t i, std::optional<float> x, int direction) {
            Geometry g = geometry();
            const size_t row = g.row_of(i);
            const float h = x.value_or(g.caret_rect(i).min.x);
            if (direction < 0 && row == 0) return std::pair<size_t, std::optional<float>>{0, std::nullopt};
            if (direction > 0 && row + 1 >= g.rows().size())
                return std::pair<size_t, std::optional<float>>{g.rows().back().char_end, std::nullopt};
            const size_t target = direction < 0 ? row - 1 : row + 1;
            return std::pair<size_t, std::optional<float>>{g.index_at_x(target, h), h};
        };
        rows.row_up = [&](size_t i, std::optional<float> x) { return vertical(i, x, -1); };
        rows.row_down = [&](size_t i, std::optional<float> x) { return vertical(i, x, 1); };

        for (const Event& event : ui.input().events) {
            if (const auto* key = std::get_if<KeyEvent>(&event)) {
                const KeyOutcome outcome = editor.handle_key(*key, &clipboard, multiline_ ? &rows : nullptr);
                if (outcome == KeyOutcome::Submit) submitted = true;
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
                MemoryClipboard pasted;
                pasted.set_text(paste->text);
                editor.paste(pasted);
            }
        }
    }

    if (tab_taken) ui.input_mut().consume_key(Modifiers::none(), Key::Tab);

    // Layout of what is shown now, then the space for it.
    EditDisplay shown = editor.shown_text();
    std::shared_ptr<const TextBlock> block = layout(shown.text);
    Geometry geometry(ui, font, shown.text, *block);
    const float row_height = geometry.row_height();
    const size_t rows = desired_rows_.value_or(multiline_ ? 4 : 1);
    Vec2 content{std::isfinite(width) ? width - margin.sum().x : block->size.x,
                 std::max(block->size.y, row_height * static_cast<float>(rows))};
    Vec2 desired = content + margin.sum();
    desired.y = std::max(desired.y, min_height_);
    if (!std::isfinite(width)) desired.x = std::max(desired.x, style.spacing.interact_size.x);
    Rect rect = ui.allocate_space(desired);
    Response response = ui.interact_with_role(rect, id, interactive_ ? Sense::click_and_drag() : Sense::hover_only(),
                                              WidgetRole::TextEdit, password_ ? shown.text : *text_);
    const Rect text_rect = Rect::from_min_size(
        {rect.min.x + margin.left, rect.min.y + margin.top + std::max(0.0f, (rect.height() - margin.sum().y - std::max(block->size.y, row_height * static_cast<float>(rows))) / 2)},
        content);

    // Pointer: place the caret, extend with shift or by dragging, words and lines by double and triple clicks.
    if (interactive_) {
        if (response.hovered()) ctx.set_cursor_icon(CursorIcon::Text);
        const PointerState& pointer = ui.input().pointer;
        if (response.is_pointer_button_down_on() || response.clicked()) response.request_focus();
        if (pointer.latest_pos) {
            auto index = [&] {
                const Pos2 local{pointer.latest_pos->x - text_rect.min.x, pointer.latest_pos->y - text_rect.min.y};
                return std::min(geometry.index_at(local), to::char_count(*text_));
            };
            if (response.triple_clicked()) {
                editor.select_line_at(index());
            } else if (response.double_clicked()) {
                editor.select_word_at(index());
            } else if (response.is_pointer_button_down_on() && pointer.primary_pressed()) {
                editor.pointer_press(index(), ui.input().modifiers.shift);
            } else if (response.dragged()) {
                editor.pointer_drag(index());
            }
        }
    }

    if (editor.changed()) {
        response.mark_changed();
        // The text changed under the layout: lay it out again for painting.
        shown = editor.shown_text();
        block = layout(shown.text);
        geometry = Geometry(ui, font, shown.text, *block);
    }
    const bool focused = ctx.memory().has_focus(id);
    response.flags.has_focus = focused;
    if (submitted && focused) {
        // Enter leaves a single-line edit in this very frame.
        ctx.memory().surrender_focus(id);
        response.flags.has_focus = false;
        response.flags.lost_focus = true;
    }
    if (!focused && !had_focus && state.is_composing()) state.preedit.clear();

    // Painting: frame, selection, text or hint, pre-edit underline, caret.
    if (ui.is_rect_visible(rect)) {
        Painter& painter = ui.painter();
        if (frame_) {
            const WidgetVisuals& v = widget_visuals(style, response);
            const Stroke stroke = response.flags.has_focus ? style.visuals.selection.stroke : v.bg_stroke;
            painter.rect(rect, v.corner_radius, style.visuals.extreme_bg_color, stroke);
        }
        const CharRange range = editor.char_range();
        const size_t sel_start = shown.to_shown(std::min(range.primary, range.secondary));
        const size_t sel_end = shown.to_shown(std::max(range.primary, range.secondary));
        if (response.flags.has_focus && sel_start != sel_end) {
            for (size_t k = 0; k < geometry.rows().size(); ++k) {
                const RowSpan& r = geometry.rows()[k];
                if (r.char_end < sel_start || r.char_start > sel_end) continue;
                if (r.char_end == sel_start && !(r.newline && sel_end > sel_start)) continue;
                const float x0 = geometry.x_in_row(k, std::max(sel_start, r.char_start));
                float x1 = geometry.x_in_row(k, std::min(sel_end, r.char_end));
                if (sel_end > r.char_end && r.newline) x1 += row_height * 0.3f;  // the selected line break
                painter.rect_filled(Rect{{text_rect.min.x + x0, text_rect.min.y + r.rect.min.y},
                                         {text_rect.min.x + x1, text_rect.min.y + r.rect.max.y}},
                                    {}, style.visuals.selection.bg_fill);
            }
        }
        if (text_->empty() && !state.is_composing() && hint_) {
            auto hint = hint_->layout(ui, TextStyle::Body, wrap_width);
            painter.galley(text_rect.min, hint, hint_->color(style).value_or(style.visuals.weak_text_color()));
        } else {
            painter.galley(text_rect.min, block, text_color);
        }
        if (state.is_composing()) {
            for (size_t k = 0; k < geometry.rows().size(); ++k) {
                const RowSpan& r = geometry.rows()[k];
                if (r.char_end < shown.preedit_start || r.char_start > shown.preedit_end) continue;
                const float x0 = geometry.x_in_row(k, std::max(shown.preedit_start, r.char_start));
                const float x1 = geometry.x_in_row(k, std::min(shown.preedit_end, r.char_end));
                const float y = text_rect.min.y + r.rect.max.y - 1;
                painter.line_segment({text_rect.min.x + x0, y}, {text_rect.min.x + x1, y}, {1, text_color});
            }
        }
        if (response.flags.has_focus) {
            const size_t caret = state.is_composing() ? shown.preedit_end : shown.to_shown(range.primary);
            const Rect c = geometry.caret_rect(caret).translate({text_rect.min.x, text_rect.min.y});
            painter.line_segment(c.min, c.max, {2, style.visuals.selection.stroke.color});
            ctx.set_ime_output({rect, c});
        }
    }

    TextEditOutput output{response, block, text_rect, editor.char_range()};
    set_text_edit_state(ctx, id, std::move(state));
    return output;
}

}  // namespace gui
