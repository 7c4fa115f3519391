/*
 * Turns pointer, keyboard and typed input into changes of a bound number, drawn as a rail with a
 * knob or as a box of text. Each new value goes through the same clamp and snap before it is
 * written back, and the returned response is marked as changed. The widgets are const and keep
 * nothing between frames themselves: the typed text, the value at the start of a drag and the last
 * focus state live in the Ui's temporary data, under keys derived from the box's id. A slider
 * handles its rail first, then adds a drag box bound to the same number.
 */
#include "gui/slider.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "gui/painter.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

namespace gui {

// Snapping comes before integer rounding, so a fractional step still ends on a whole number: 3 in
// 0..10 with step 2.5 snaps to 2.5, then rounds to 3.
double clamp_and_snap(double value, double min, double max, double step, bool integer) {
    const double lo = std::min(min, max);
    const double hi = std::max(min, max);
    // Comparisons with NaN are false, so std::clamp would pass it through; the low end replaces
    // it.
    if (std::isnan(value)) value = lo;
    double v = std::clamp(value, lo, hi);
    // Steps count from the low end, not from zero. The second clamp catches rounding past the high
    // end: 10 in 0..10 with step 4 is 2.5 steps, rounded to 3, which gives 12 and is cut back to
    // 10.
    if (step > 0) v = std::clamp(lo + std::round((v - lo) / step) * step, lo, hi);
    // The bounds are pulled in to whole numbers so the clamp can't bring a fraction back: in
    // 0.5..3.5, 3.5 rounds to 4 and ends as 3.
    if (integer) v = std::clamp(std::round(v), std::ceil(lo), std::floor(hi));
    return v;
}

std::string format_number(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 12), value);
    std::string text = buffer;
    // Only signs, zeros and a point left means the value rounded to zero: -0.004 with 2 places
    // prints "-0.00" and becomes "0.00".
    if (text == "-0" || text.find_first_not_of("-0.") == std::string::npos) {
        if (text.front() == '-') text.erase(0, 1);  // no "-0.00"
    }
    return text;
}

int decimals_for_step(double step) {
    // Written as a negation so that NaN, like zero and negative steps, takes the default of 2
    // places.
    if (!(step > 0)) return 2;
    for (int d = 0; d <= 6; ++d) {
        const double scaled = step * std::pow(10.0, d);
        // The tolerance absorbs binary rounding and grows with the scaled step. A step of 0.25
        // gives 0.25, 2.5, then 25, so it needs 2 places.
        if (std::abs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return d;
    }
    return 6;
}

namespace {

// Arrow keys change a focused number by one step; returns the steps taken.
int arrow_steps(Ui& ui) {
    int steps = 0;
    auto& input = ui.input_mut();
    // Consuming the keys keeps widgets built later in the frame from acting on the same press.
    // Opposite arrows cancel out.
    steps += static_cast<int>(input.consume_key(Modifiers::none(), Key::ArrowRight));
    steps += static_cast<int>(input.consume_key(Modifiers::none(), Key::ArrowUp));
    steps -= static_cast<int>(input.consume_key(Modifiers::none(), Key::ArrowLeft));
    steps -= static_cast<int>(input.consume_key(Modifiers::none(), Key::ArrowDown));
    return steps;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The length is checked after trimming, so surrounding blanks don't count towards the 64
    // characters.
    if (text.empty() || text.size() > 64) return std::nullopt;
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed) return std::nullopt;  // no hexadecimal, infinity or NaN spellings
    }
    // strtod needs a terminated string, which a string_view doesn't promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // The end check refuses text that is only partly a number, such as "1-2" or a lone "-"; the
    // finite check refuses overflow such as "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

Response DragValue::ui(Ui& ui) const {
    const Style& style = ui.style();
    const double current = value_.get();
    const int decimals = decimals_.value_or(value_.integer() ? 0 : decimals_for_step(step_));
    const std::string text = prefix_ + format_number(current, decimals) + suffix_;
    auto block = WidgetText(text).layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
    const Vec2 padding = style.spacing.button_padding;
    const Vec2 desired{std::max(block->size.x + padding.x * 2, style.spacing.interact_size.x),
                       std::max(block->size.y + padding.y * 2, style.spacing.interact_size.y)};
    // Taken before the typed-entry branch, so the box and its text field use up one automatic id
    // alike and the keys below match from frame to frame.
    const Id id = ui.take_auto_id();
    const Id typed_key = id.with("typed");
    // The field takes the value's own id, so a press on it right after the click that
    // opened it (a double click) and the focus go to it.
    const Id field_id = id;
    const Id focused_key = id.with("had_focus");

    // Typed entry: a text field until Enter or leaving it applies the number, or Escape drops it.
    if (auto typed = ui.data().get_temp<std::string>(typed_key)) {
        Response field = TextEdit::singleline(*typed).id(field_id).desired_width(desired.x).min_height(desired.y).ui(ui);
        const bool escape = field.has_focus() && ui.input_mut().consume_key_exact(Modifiers::none(), Key::Escape) > 0;
        if (!escape && field.has_focus()) {
            // The field edits a local copy, so the text must be stored again or this frame's
            // typing is lost. The stored entry is also what keeps the typed mode on.
            ui.data().insert_temp(typed_key, *typed);
            return field;
        }
        ui.data().remove_temp(typed_key);
        ui.ctx().memory().surrender_focus(field_id);
        // Cleared so that the next focus from the keyboard counts as new and opens the field
        // again.
        ui.data().insert_temp(focused_key, false);
        if (!escape) {
            // Text that doesn't parse is dropped and the number keeps its value.
            if (auto number = parse_number(*typed)) {
                const double next = clamp_and_snap(*number, min_, max_, step_, value_.integer());
                if (next != current) {
                    value_.set(next);
                    field.mark_changed();
                }
            }
        }
        ui.ctx().request_repaint();
        return field;
    }

    Rect rect = ui.allocate_space(desired);
    Response response = ui.interact_with_role(rect, id, Sense::click_and_drag(), WidgetRole::DragValue, text);
    if (response.hovered() || response.dragged()) ui.ctx().set_cursor_icon(CursorIcon::ResizeHorizontal);
    if (response.clicked() || response.drag_started()) response.request_focus();

    // A click, a double click or focus from the keyboard starts typed entry, from the next frame.
    const bool had_focus = ui.data().get_temp<bool>(focused_key).value_or(false);
    // Starting a drag requests focus too; without this test that focus would look like the
    // keyboard's and open the text field in the middle of the drag.
    const bool pointer_on = response.dragged() || response.drag_started() || response.is_pointer_button_down_on();
    const bool keyboard_focus = response.has_focus() && !had_focus && !pointer_on;
    ui.data().insert_temp(focused_key, response.has_focus());
    if (response.clicked() || response.double_clicked() || keyboard_focus) {
        // Prefix and suffix are left out because parse_number would refuse them.
        const std::string typed = format_number(current, decimals);
        ui.data().insert_temp(typed_key, typed);
        TextEditState state;
        state.cursor = {typed.size(), 0};  // all of it selected: typing replaces it
        set_text_edit_state(ui.ctx(), field_id, std::move(state));
        ui.ctx().memory().request_focus(field_id);
        ui.ctx().request_repaint();
    }

    double next = current;
    const Id start_key = id.with("drag_start");
    // The drag is measured from its start, not frame by frame, so small moves aren't lost to
    // snapping. From 10 in 0..100 with step 5 and speed 1, 3 points give 13, which snaps to 15;
    // single points added to the snapped value would fall back to 10 each time.
    if (response.drag_started()) ui.data().insert_temp(start_key, current);
    const PointerState& pointer = ui.input().pointer;
    if (response.dragged() && pointer.press_origin && pointer.latest_pos) {
        const double start = ui.data().get_temp<double>(start_key).value_or(current);
        next = start + static_cast<double>(pointer.latest_pos->x - pointer.press_origin->x) * speed_;
    }
    if (response.has_focus()) {
        const int steps = arrow_steps(ui);
        // Without a step, an integer moves by at least 1, since a speed of 0.25 would be rounded
        // away.
        if (steps != 0) next += steps * (step_ > 0 ? step_ : (value_.integer() ? std::max(1.0, speed_) : speed_));
    }
    // Runs without any input as well, so a bound number outside the range is corrected as soon as
    // the box is drawn.
    next = clamp_and_snap(next, min_, max_, step_, value_.integer());
    if (next != current) {
        value_.set(next);
        response.mark_changed();
    }

    if (ui.is_rect_visible(rect)) {
        const WidgetVisuals& v = widget_visuals(style, response, response.has_focus());
        ui.painter().rect(rect.expand(v.expansion), v.corner_radius, v.bg_fill, v.bg_stroke);
        // The rect was sized for the old text; a changed number is laid out again and centered in
        // that rect until the next frame.
        auto shown = next == current ? block
                                     : WidgetText(prefix_ + format_number(next, decimals) + suffix_)
                                           .layout(ui, TextStyle::Button, std::numeric_limits<float>::infinity());
        ui.painter().galley(Align2::center_center().align_size_within_rect(shown->size, rect).min, shown, v.text_color());
    }
    return response;
}

Response Slider::ui(Ui& ui) const {
    const Style& style = ui.style();
    const double lo = std::min(min_, max_);
    const double hi = std::max(min_, max_);
    const bool integer = value_.integer();
    const double before = value_.get();
    double value = clamp_and_snap(before, lo, hi, step_, integer);
    // Out-of-range values are clamped as soon as the slider is drawn, and written back.
    bool changed = value != before || std::isnan(before);
    if (changed) value_.set(value);

    const int decimals = decimals_.value_or(integer ? 0 : decimals_for_step(step_));
    auto row = ui.horizontal([&](Ui& row) {
        const float width = width_.value_or(style.spacing.slider_width);
        const float height = style.spacing.interact_size.y;
        Rect rect = row.allocate_space({width, height});
        Response response = row.interact_with_role(rect, row.take_auto_id(), Sense::click_and_drag(), WidgetRole::Slider,
                                                   format_number(value, decimals) + suffix_);
        if (response.clicked() || response.drag_started()) response.request_focus();
        const float radius = height / 2.5f;
        const float left = rect.min.x + radius;
        // The knob's center stays one radius inside each end. The max keeps a very narrow rail
        // from turning inside out, and the right > left test below then avoids dividing by zero.
        const float right = std::max(left, rect.max.x - radius);
        const PointerState& pointer = row.input().pointer;
        if ((response.is_pointer_button_down_on() || response.dragged()) && pointer.latest_pos && right > left) {
            // A press alone moves the knob, and a pointer beyond the rail holds the end value.
            // With width 100 and height 20 the knob runs from 8 to 92, so a pointer at 50 gives t
            // = 0.5, or 5 in 0..10.
            const double t = std::clamp(static_cast<double>((pointer.latest_pos->x - left) / (right - left)), 0.0, 1.0);
            value = clamp_and_snap(lo + t * (hi - lo), lo, hi, step_, integer);
        }
        if (response.has_focus()) {
            const int steps = arrow_steps(row);
            // Without a step, a fractional number moves by a hundredth of the range: 0.5 for
            // 0..50.
            const double unit = step_ > 0 ? step_ : (integer ? 1.0 : (hi - lo) / 100.0);
            if (steps != 0) value = clamp_and_snap(value + steps * unit, lo, hi, step_, integer);
        }
        if (value != value_.get()) {
            value_.set(value);
            changed = true;
        }
        if (row.is_rect_visible(rect)) {
            const WidgetVisuals& v = widget_visuals(style, response);
            const float rail_height = style.spacing.slider_rail_height;
            const Rect rail{{rect.min.x, rect.center().y - rail_height / 2}, {rect.max.x, rect.center().y + rail_height / 2}};
            // An empty range would divide by zero, so its knob rests at the left end.
            const float t = hi > lo ? static_cast<float>((value - lo) / (hi - lo)) : 0.0f;
            const float x = left + t * (right - left);
            row.painter().rect_filled(rail, CornerRadius::same(static_cast<uint8_t>(std::min(rail_height / 2, 255.0f))),
                                      style.visuals.widgets.inactive.bg_fill);
            row.painter().rect_filled(Rect{rail.min, {x, rail.max.y}},
                                      CornerRadius::same(static_cast<uint8_t>(std::min(rail_height / 2, 255.0f))),
                                      style.visuals.selection.bg_fill);
            row.painter().circle_filled({x, rect.center().y}, radius + v.expansion, v.bg_fill);
            row.painter().circle_stroke({x, rect.center().y}, radius + v.expansion, v.fg_stroke);
        }
        if (!show_value_) return response;
        // The copy keeps the same getter and setter, so the box reads what the rail just wrote and
        // writes to the same number.
        BoundNumber bound = value_;
        Response box = row.add(DragValue(bound)
                                   .range(lo, hi)
                                   .step(step_)
                                   .speed(width > 0 ? (hi - lo) / width : 1)
                                   .decimals(decimals)
                                   .suffix(suffix_));
        if (box.changed()) changed = true;
        return response | box;
    });
    Response response = row.inner;
    if (changed) response.mark_changed();
    return response;
}

}  // namespace gui
