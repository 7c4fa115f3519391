/*
 * Lays out, senses and paints the basic widgets. Styled text is first resolved against the current
 * style and turned into a laid-out block, whose size then decides how much room the text widgets
 * ask for. The ui() methods reserve space, obtain a Response, and paint if the rect is visible, so
 * layout and input go on for widgets scrolled out of view. Interactive colours come from the
 * Response through one shared state lookup, which is why painting comes after the interaction.
 * Nothing is stored here between frames.
 */
#include "gui/widgets.hpp"

#include "gui/text_selection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gui {

FontSelection RichText::font(const Style& style, TextStyle fallback) const {
    // The text's own style wins, then the style-wide override, then the widget's fallback. An
    // explicit size or family then replaces just that part of the font found.
    FontSelection f = style.font(style_.value_or(style.override_text_style.value_or(fallback)));
    if (size_) f.size = *size_;
    if (family_) f.family = *family_;
    return f;
}

// An explicit colour beats strong, and strong beats weak. An empty result means the text has no
// opinion, which lets each widget choose a colour by its own state.
std::optional<Color> RichText::resolved_color(const Style& style) const {
    if (color_) return color_;
    if (strong_) return style.visuals.strong_text_color();
    if (weak_) return style.visuals.weak_text_color();
    return std::nullopt;
}

TextJob RichText::into_job(const Style& style, TextStyle fallback, float wrap_width) const {
    TextJob job;
    job.wrap_width = wrap_width;
    TextFormat f;
    f.font = font(style, fallback);
    // The placeholder stands for "no colour chosen" when the text is laid out. The widgets hand
    // the painter a fallback colour along with the block, so hover or selection can recolour text
    // without a different job.
    f.color = resolved_color(style).value_or(Color::PLACEHOLDER);
    f.underline = underline_;
    f.strikethrough = strikethrough_;
    f.background = background_.value_or(Color::TRANSPARENT);
    job.append(text_, f);
    return job;
}

std::string WidgetText::text() const {
    if (const auto* r = std::get_if<RichText>(&value_)) return r->text();
    if (const auto* j = std::get_if<TextJob>(&value_)) return j->text;
    if (const auto* q = std::get_if<TextLayoutRequest>(&value_)) return q->text;
    const auto& b = std::get<std::shared_ptr<const TextBlock>>(value_);
    // A null block counts as empty text.
    return b ? b->shown : std::string();
}

std::shared_ptr<const TextBlock> WidgetText::layout(Ui& ui, TextStyle fallback, float wrap_width, size_t max_rows,
                                                    bool break_anywhere) const {
    // A finished block is returned as it is: the fallback style, wrap width and row limit have no
    // effect on it.
    if (const auto* b = std::get_if<std::shared_ptr<const TextBlock>>(&value_)) return *b;
    if (const auto* q = std::get_if<TextLayoutRequest>(&value_)) {
        TextLayoutRequest r = *q;
        // Only an unlimited request takes the widget's width. A request limited to 200 points
        // stays at 200 even where the widget offers 120.
        if (!std::isfinite(r.wrap.width_limit)) r.wrap.width_limit = wrap_width;
        // SIZE_MAX means the caller sets no row limit. The request then keeps its own limit and
        // break rule, and break_anywhere is ignored.
        if (max_rows != SIZE_MAX) {
            r.wrap.row_limit = max_rows;
            r.wrap.break_at_any_char = break_anywhere;
        }
        return ui.ctx().layout_request(std::move(r));
    }
    TextJob job = std::holds_alternative<RichText>(value_)
                      ? std::get<RichText>(value_).into_job(ui.style(), fallback, wrap_width)
                      : std::get<TextJob>(value_);
    // Rich text already received wrap_width in into_job(); a ready-made job takes it only if it
    // has no finite width of its own.
    if (std::holds_alternative<TextJob>(value_) && !std::isfinite(job.wrap_width)) job.wrap_width = wrap_width;
    if (max_rows != SIZE_MAX) {
        job.max_rows = max_rows;
        job.break_anywhere = break_anywhere;
    }
    return ui.ctx().layout(job);
}

// Only rich text reports a colour. The other kinds yield nothing, so widgets pass their state
// colour as the fallback for them.
std::optional<Color> WidgetText::color(const Style& style) const {
    if (const auto* r = std::get_if<RichText>(&value_)) return r->resolved_color(style);
    return std::nullopt;
}

// The order of the tests is the priority: disabled or non-interactive hides every other state, and
// pressed goes before hovered because a pressed widget is usually under the pointer too. `open`
// shows only when neither applies.
const WidgetVisuals& widget_visuals(const Style& style, const Response& r, bool open) {
    const WidgetStates& w = style.visuals.widgets;
    if (!r.enabled || !r.sense.interactive()) return w.noninteractive;
    if (r.is_active()) return w.active;
    if (r.hovered()) return w.hovered;
    if (open) return w.open;
    return w.inactive;
}

Response Label::ui(Ui& ui) const {
    // An explicit wrap setting wins. Otherwise text wraps only if the style allows it and the
    // layout is vertical or wraps its main direction.
    bool wrap = wrap_.value_or(ui.style().wrap && (ui.layout().is_vertical() || ui.layout().main_wrap));
    float avail = ui.available_width();
    // Infinity means a single unbroken line; the floor of zero keeps an overfull layout from
    // giving a negative width.
    float wrap_width = (wrap || truncate_) ? std::max(avail, 0.0f) : std::numeric_limits<float>::infinity();
    if (ui.layout().is_horizontal() && truncate_) wrap_width = std::max(ui.available_rect_before_wrap().width(), 0.0f);
    auto block = truncate_ ? text_.layout(ui, TextStyle::Body, wrap_width, 1, true)
                           : text_.layout(ui, TextStyle::Body, wrap_width);
    // Selection works on the galley's glyphs, so a block without one is shown as a plain label.
    const bool selectable = selectable_ && block->galley;
    Sense sense = selectable ? sense_ | kSelectableTextSense : sense_;
    auto [rect, response] = ui.allocate_exact_size(block->size, sense);
    std::optional<SingleTextPiece> piece;
    std::optional<TextSelection> selection;
    if (selectable) {
        piece.emplace(*block->galley, rect.min);
        // Runs before painting so that the highlight drawn below is this frame's selection.
        selection = select_text(ui, response, *piece);
    }
    if (ui.is_rect_visible(rect)) {
        // Later assignments win: the Ui's text colour, then the widget state's colour for a
        // clickable label, then the global override. All are only fallbacks for text without a
        // colour of its own.
        Color fallback = ui.text_color();
        // Selectable text keeps the text colour; only a label made clickable looks it.
        if (sense_.interactive()) fallback = widget_visuals(ui.style(), response).text_color();
        if (ui.visuals().override_text_color) fallback = *ui.visuals().override_text_color;
        // Painted before the galley so the highlight lies under the glyphs.
        if (selection) paint_selection(ui.painter(), ui.visuals(), *piece, *selection, 0);
        ui.painter().galley(rect.min, block, fallback);
    }
    if (ui.ctx().recording_widgets() && ui.is_rect_visible(rect))
        ui.ctx().record_widget({response.id, ui.layer_id(), WidgetRole::Label, text_.text(), rect, ui.is_enabled(), {}, {}});
    // Text cut short by truncation can still be read in full on hover.
    if (block->elided) response.on_hover_text(text_.text());
    return response;
}

// The label is laid out without wrapping, then padded and raised to the minimum sizes. Text of 40
// x 14 with padding 8 x 4 gives 56 x 22; an interact height of 24 makes that 56 x 24.
Response Button::ui(Ui& ui) const {
    const Style& style = ui.style();
    Vec2 padding = style.spacing.button_padding;
    // A small button drops both the vertical padding and the interact height, so it fits in a line
    // of text. The minimum size still applies.
    if (small_) padding.y = 0;
    auto block = text_.layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    Vec2 desired = block->size + padding * 2;
    if (!small_) desired.y = std::max(desired.y, style.spacing.interact_size.y);
    desired.x = std::max(desired.x, min_size_.x);
    desired.y = std::max(desired.y, min_size_.y);
    Rect slot = ui.allocate_space(desired);
    Rect rect = slot;
    // An unselected button passes no selected state at all rather than false, unlike
    // SelectableLabel, which passes its state either way.
    Response response = ui.interact_with_role(rect, ui.take_auto_id(), sense_, WidgetRole::Button, text_.text(),
                                              selected_ ? std::optional<bool>(true) : std::nullopt);
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, response);
        // Expansion changes only what is painted. The allocated and interactive rect stays the
        // same, so neighbours don't move on hover.
        Rect painted = rect.expand(v.expansion);
        CornerRadius radius = radius_.value_or(v.corner_radius);
        // Selection takes precedence over custom fill and stroke. A frameless button gets a
        // background only while hovered or pressed.
        if (selected_) {
            ui.painter().rect(painted, radius, style.visuals.selection.bg_fill, style.visuals.selection.stroke);
        } else if (frame_) {
            Color fill = fill_.value_or(v.weak_bg_fill);
            Stroke stroke = stroke_.value_or(v.bg_stroke);
            ui.painter().rect(painted, radius, fill, stroke);
        } else if (response.hovered() || response.is_active()) {
            ui.painter().rect(painted, radius, v.weak_bg_fill, v.bg_stroke);
        }
        Color text_color = text_.color(style).value_or(selected_ ? style.visuals.selection.stroke.color : v.text_color());
        // The global override replaces the state or selection colour, but not a colour the text
        // chose itself.
        if (style.visuals.override_text_color && !text_.color(style)) text_color = *style.visuals.override_text_color;
        Pos2 text_pos = Align2::center_center().align_size_within_rect(block->size, shrink2(rect, padding)).min;
        ui.painter().galley(text_pos, block, text_color);
    }
    return response;
}

Response SelectableLabel::ui(Ui& ui) const {
    const Style& style = ui.style();
    Vec2 padding = style.spacing.button_padding;
    auto block = text_.layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    Vec2 desired = block->size + padding * 2;
    desired.y = std::max(desired.y, style.spacing.interact_size.y);
    Rect rect = ui.allocate_space(desired);
    Response response = ui.interact_with_role(rect, ui.take_auto_id(), Sense::click_only(),
                                              WidgetRole::SelectableLabel, text_.text(), selected_);
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, response);
        // Unlike a framed button, an idle unselected label has no background.
        if (selected_ || response.hovered() || response.is_active()) {
            Color fill = selected_ ? style.visuals.selection.bg_fill : v.weak_bg_fill;
            ui.painter().rect(rect.expand(v.expansion), v.corner_radius, fill, selected_ ? Stroke{} : v.bg_stroke);
        }
        Color text_color = text_.color(style).value_or(selected_ ? style.visuals.selection.stroke.color : v.text_color());
        Rect inner = shrink2(rect, padding);
        // The text follows the layout's horizontal alignment instead of being centred, so labels
        // stacked in a left-aligned column line up.
        Pos2 pos = Align2{ui.layout().horizontal_align(), Align::Center}.align_size_within_rect(block->size, inner).min;
        ui.painter().galley(pos, block, text_color);
    }
    return response;
}

// Flips the caller's bool through checked_, which must point to a live value during this call.
Response Checkbox::ui(Ui& ui) const {
    const Style& style = ui.style();
    float icon = style.spacing.icon_width;
    float gap = style.spacing.icon_spacing;
    std::string label = text_.text();
    // An empty label leaves the block null, and the gap goes with it. With icon 14, gap 4 and text
    // 50 wide the widget is 68 wide; without text it is 14.
    auto block = label.empty() ? nullptr : text_.layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    Vec2 desired{icon + (block ? gap + block->size.x : 0), std::max(style.spacing.interact_size.y, block ? block->size.y : 0)};
    auto [rect, response_] = ui.allocate_exact_size(desired, Sense::none());
    // The allocation above senses nothing; clicks are taken here over the whole rect, text
    // included, under a derived id that keeps the two interactions apart.
    Response response = ui.interact_with_role(rect, response_.id.with("checkbox"), Sense::click_only(), WidgetRole::Checkbox,
                                              label, *checked_);
    // Toggled before painting, so the mark shows the new state in the same frame as the click. The
    // interaction above was given the old value.
    if (response.clicked()) {
        *checked_ = !*checked_;
        response.mark_changed();
    }
    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, response);
        Rect box = Rect::from_min_size({rect.min.x, rect.center().y - icon / 2}, {icon, icon});
        ui.painter().rect(box.expand(v.expansion), v.corner_radius, v.bg_fill, v.bg_stroke);
        if (*checked_) {
            // A negative expansion shrinks the box by 3 on each side, so a 14-point box leaves 8
            // points for the mark.
            Rect in = box.expand(-3);
            kestrine::PathShape mark;
            // Left middle, bottom centre, top right; y grows downwards.
            mark.points = {{in.min.x, in.center().y}, {in.center().x, in.max.y}, {in.max.x, in.min.y}};
            mark.stroke = kestrine::PathStroke{v.fg_stroke.width, kestrine::ColorMode::solid(v.fg_stroke.color)};
            ui.painter().add(std::move(mark));
        }
        if (block) {
            Pos2 pos{box.max.x + gap, rect.center().y - block->size.y / 2};
            ui.painter().galley(pos, block, text_.color(style).value_or(v.text_color()));
        }
    }
    return response;
}

void Spinner::paint_at(Ui& ui, Rect rect) const {
    if (!ui.is_rect_visible(rect)) return;
    // Keeps the animation running. It comes after the visibility test, so a spinner out of view
    // does not ask for frames.
    ui.ctx().request_repaint();
    Color color = color_.value_or(ui.visuals().strong_text_color());
    // The 2 points of inset leave room for the outer half of the 3-point stroke.
    float radius = rect.height() / 2 - 2;
    Pos2 c = rect.center();
    double time = ui.input().time;
    // Angles are in radians: 2.5 pi per second is one and a quarter turns per second.
    float start = static_cast<float>(time * 2.5 * std::numbers::pi);
    // The sine term ranges from 0.5 to 1, so the arc's length swings between 120 and 240 degrees
    // while it turns.
    float end = start + 240.0f * std::numbers::pi_v<float> / 180.0f * static_cast<float>(std::sin(time * 1.3) * 0.25 + 0.75);
    kestrine::PathShape arc;
    // Larger arcs get more segments. A rect 24 high has radius 10, hence 10 segments and 11
    // points; the lower bound also keeps the division below away from zero.
    const int n = std::clamp(static_cast<int>(radius), 8, 64);
    for (int i = 0; i <= n; ++i) {
        float a = start + (end - start) * static_cast<float>(i) / static_cast<float>(n);
        arc.points.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a)});
    }
    arc.stroke = kestrine::PathStroke{3.0f, kestrine::ColorMode::solid(color)};
    ui.painter().add(std::move(arc));
}

Response Spinner::ui(Ui& ui) const {
    float s = size_.value_or(ui.spacing().interact_size.y);
    auto [rect, response] = ui.allocate_exact_size({s, s}, Sense::hover_only());
    if (ui.ctx().recording_widgets() && ui.is_rect_visible(rect))
        ui.ctx().record_widget({response.id, ui.layer_id(), WidgetRole::Spinner, {}, rect, ui.is_enabled(), {}, {}});
    paint_at(ui, rect);
    return response;
}

Response ProgressBar::ui(Ui& ui) const {
    // NaN is replaced first because std::clamp would pass it through.
    float p = std::clamp(std::isnan(progress_) ? 0.0f : progress_, 0.0f, 1.0f);
    float w = width_.value_or(ui.available_width());
    float h = height_.value_or(ui.spacing().interact_size.y);
    auto [rect, response] = ui.allocate_exact_size({w, h}, Sense::hover_only());
    if (ui.ctx().recording_widgets() && ui.is_rect_visible(rect))
        ui.ctx().record_widget({response.id, ui.layer_id(), WidgetRole::ProgressBar, text_, rect, ui.is_enabled(), {}, {}});
    if (ui.is_rect_visible(rect)) {
        // Half the height rounds the ends fully; the cap at 255 keeps the value within uint8_t.
        CornerRadius r = radius_.value_or(CornerRadius::same(static_cast<uint8_t>(std::min(h / 2, 255.0f))));
        ui.painter().rect_filled(rect, r, ui.visuals().extreme_bg_color);
        if (p > 0) {
            // The fill is at least as wide as the bar is high, so its round ends keep their shape,
            // but never wider than the bar. At 200 x 20, progress 0.02 would be 4 points and is
            // drawn as 20. Zero progress draws no fill.
            Rect filled{rect.min, {rect.min.x + std::max(rect.width() * p, std::min(h, rect.width())), rect.max.y}};
            ui.painter().rect_filled(filled, r, fill_.value_or(ui.visuals().selection.bg_fill));
        }
        if (!text_.empty())
            ui.painter().text({rect.min.x + 4, rect.center().y}, Align2::left_center(), text_,
                              ui.style().font(TextStyle::Button), ui.visuals().text_color());
    }
    return response;
}

Response Separator::ui(Ui& ui) const {
    // The line runs across the layout's direction: horizontal between stacked items, vertical
    // between items side by side.
    bool horizontal_line = ui.layout().is_vertical();
    Vec2 size = horizontal_line ? Vec2{ui.available_width(), spacing_} : Vec2{spacing_, ui.available_height()};
    if (!horizontal_line) size.y = std::max(size.y, ui.spacing().interact_size.y);
    Rect rect = ui.allocate_space(size);
    Response response = ui.interact_with_role(rect, ui.take_auto_id(), Sense::none(), WidgetRole::Separator);
    Stroke stroke = ui.visuals().widgets.noninteractive.bg_stroke;
    if (horizontal_line) {
        // The line spans the Ui's full max_rect, which can be wider than the space allocated for
        // it.
        Rect avail = ui.max_rect();
        ui.painter().hline(avail.min.x, avail.max.x, std::round(rect.center().y), stroke);
    } else {
        ui.painter().vline(std::round(rect.center().x), rect.min.y, rect.max.y, stroke);
    }
    return response;
}

Vec2 Image::shown_size(Vec2 available) const {
    Vec2 s = size_;
    Vec2 limit = max_size_.value_or(Vec2{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()});
    limit.x = std::min(limit.x, available.x);
    // Available height limits nothing unless a maximum size is set; available width does in either
    // case.
    limit.y = std::min(limit.y, max_size_ ? limit.y : std::numeric_limits<float>::infinity());
    // Each step only shrinks and scales both sides, keeping the proportions. A 400 x 300 image
    // with 200 available and a maximum of 300 x 90 becomes 200 x 150, then 120 x 90. The tests for
    // a positive side avoid dividing by zero when the limit is negative.
    if (s.x > limit.x && s.x > 0) s = s * (limit.x / s.x);
    if (s.y > limit.y && s.y > 0) s = s * (limit.y / s.y);
    return s;
}

Response Image::ui(Ui& ui) const {
    Vec2 size = shown_size(ui.available_size());
    auto [rect, response] = ui.allocate_exact_size(size, sense_);
    if (ui.ctx().recording_widgets() && ui.is_rect_visible(rect))
        ui.ctx().record_widget({response.id, ui.layer_id(), WidgetRole::Image, {}, rect, ui.is_enabled(), {}, {}});
    if (ui.is_rect_visible(rect)) ui.painter().image(texture_, rect, uv_, tint_, radius_);
    return response;
}

}  // namespace gui
