/*
 * Drives a toolkit context frame by frame with scripted input. Gestures queue events and call
 * run(), which hands the queue to one pass, lets the app draw, and keeps the output, its shapes
 * and its textures. Widget and text queries read what the context recorded in that pass, while
 * render() and primitives() tessellate the kept shapes on demand. All of them describe the last
 * frame, so a test must run one before it looks for anything.
 */
#include "gui/testing/harness.hpp"

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cmath>

#include "gui/frame.hpp"
#include "gui/panel.hpp"

namespace gui::testing {

Harness::Harness(std::function<void(Context&)> app, Vec2 screen_size) : app_(std::move(app)), screen_(screen_size) {
    ctx_.set_record_widgets(true);
    ctx_.set_report_id_clashes(true);
    // Work budgets count readings of this clock, not the machine's time: a pass gets the
    // same done on a busy machine as on an idle one.
    ctx_.set_work_clock([now = 0.0]() mutable { return now += kWorkClockStep; });
}

Harness Harness::for_ui(std::function<void(Ui&)> body, Vec2 screen_size) {
    return Harness(
        [body = std::move(body)](Context& ctx) {
            CentralPanel().frame(Frame::central_panel(ctx.style()).set_inner_margin(Margin::same(0))).show(ctx, [&](Ui& ui) {
                body(ui);
            });
        },
        screen_size);
}

const FullOutput& Harness::run() {
    time_ += step_;
    RawInput raw;
    raw.screen_rect = Rect::from_min_size({0, 0}, screen_);
    raw.native_pixels_per_point = ppp_;
    raw.time = time_;
    raw.events = std::move(events_);
    // A moved-from vector has no guaranteed content, so it is cleared to make sure that no event
    // is delivered twice.
    events_.clear();
    raw.dropped_files = std::move(dropped_);
    dropped_.clear();
    raw.modifiers = modifiers_;
    raw.focused = true;
    raw.max_texture_side = max_texture_side_;
    ctx_.begin_pass(std::move(raw));
    app_(ctx_);
    output_ = ctx_.end_pass();
    // Texture changes are increments, so they are applied in every frame, even when nothing is
    // rendered. A skipped frame could leave later partial updates without their base texture.
    renderer_.apply(output_.textures_delta);
    last_shapes_ = output_.shapes;
    // Called last, when output, shapes and textures are already stored, so the check can query or
    // render this very frame.
    if (after_frame_) after_frame_(output_);
    return output_;
}

void Harness::drop_files(std::vector<DroppedFile> files) {
    for (DroppedFile& file : files) dropped_.push_back(std::move(file));
}

void Harness::run_frames(size_t count) {
    for (size_t i = 0; i < count; ++i) run();
}

// Runs at least one frame, even for a limit of zero, and returns how many ran. If the third frame
// is the first that does not ask for an immediate repaint, the result is 3.
size_t Harness::run_until_settled(size_t max_frames) {
    size_t n = 0;
    do {
        run();
        ++n;
    } while (n < max_frames && output_.repaint_delay == 0);
    return n;
}

// Only queues; the caller runs the frame. The move goes in ahead of the button event so that the
// pointer is in place when the button changes.
void Harness::pointer_event(Pos2 pos, PointerButton button, bool pressed) {
    pointer_ = pos;
    events_.push_back(PointerMoved{pos});
    events_.push_back(PointerButtonEvent{pos, button, pressed, modifiers_});
}

void Harness::hover(Pos2 pos) {
    pointer_ = pos;
    events_.push_back(PointerMoved{pos});
    run();
    run();  // hover resolves against the frame drawn with the pointer in place
}

void Harness::press(Pos2 pos, PointerButton button) {
    // Hovering first gives the widget its hover frames before the press. It is skipped when the
    // pointer is already there, as after an earlier gesture at the same place.
    if (!(pointer_ == pos)) hover(pos);
    pointer_event(pos, button, true);
    run();
}

void Harness::release(Pos2 pos, PointerButton button) {
    pointer_event(pos, button, false);
    run();
}

void Harness::click_at(Pos2 pos, PointerButton button) {
    press(pos, button);
    release(pos, button);
    // One more frame, so that what the app changed in response to the release is visible to
    // queries.
    run();
}

// Hovers once and then gives each press and release a frame of its own. At the default step the
// second press comes two frames after the first, about 33 ms, so a much longer frame step also
// spreads the clicks apart.
void Harness::double_click_at(Pos2 pos) {
    hover(pos);
    pointer_event(pos, PointerButton::Primary, true);
    run();
    pointer_event(pos, PointerButton::Primary, false);
    run();
    pointer_event(pos, PointerButton::Primary, true);
    run();
    pointer_event(pos, PointerButton::Primary, false);
    run();
    run();
}

void Harness::drag(Pos2 from, Pos2 to, size_t steps) {
    press(from);
    for (size_t i = 1; i <= steps; ++i) {
        // The pointer moves in equal parts with one frame each: from 0 to 100 in five steps it
        // visits 20, 40, 60, 80 and 100. With zero steps it jumps to the end with the release.
        float t = static_cast<float>(i) / static_cast<float>(steps);
        Pos2 p{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        pointer_ = p;
        events_.push_back(PointerMoved{p});
        run();
    }
    release(to);
    run();
}

void Harness::scroll(Vec2 delta, WheelUnit unit) {
    // The position is sent again so that the wheel event applies to the place where the pointer
    // was last put.
    events_.push_back(PointerMoved{pointer_});
    events_.push_back(WheelEvent{unit, delta, TouchPhase::Move, modifiers_});
    run();
    // Wheel movement can be spread over several frames, so further ones run until it settles or
    // the default limit is reached.
    run_until_settled();
}

void Harness::type_text(std::string text) {
    events_.push_back(TextEvent{std::move(text)});
    run();
}

// Press and release arrive in the same frame. The event carries the modifiers passed here, not
// those from set_modifiers.
void Harness::press_key(Key key, Modifiers modifiers) {
    events_.push_back(KeyEvent{key, true, false, modifiers});
    events_.push_back(KeyEvent{key, false, false, modifiers});
    run();
}

void Harness::quick_click(Pos2 pos, PointerButton button) {
    pointer_ = pos;
    events_.push_back(PointerMoved{pos});
    run_until_settled();
    events_.push_back(PointerButtonEvent{pos, button, true, modifiers_});
    events_.push_back(PointerButtonEvent{pos, button, false, modifiers_});
    run_until_settled();
}

void Harness::quick_key(Key key, Modifiers modifiers) {
    events_.push_back(KeyEvent{key, true, false, modifiers});
    events_.push_back(KeyEvent{key, false, false, modifiers});
    run_until_settled();
}

void Harness::pointer_gone() {
    // Parked off screen, so the next press on a widget hovers first again.
    pointer_ = {-1000, -1000};
    events_.push_back(PointerGone{});
    run();
}

std::optional<WidgetInfo> Harness::find(std::string_view text, std::optional<WidgetRole> role) const {
    auto all = find_all(text, role);
    if (all.empty()) return std::nullopt;
    // When several widgets share the text, the one recorded last wins.
    return all.back();
}

std::vector<WidgetInfo> Harness::find_all(std::string_view text, std::optional<WidgetRole> role) const {
    std::vector<WidgetInfo> out;
    for (const WidgetInfo& w : widgets())
        if (w.text == text && (!role || w.role == *role)) out.push_back(w);
    return out;
}

std::vector<WidgetInfo> Harness::find_by_role(WidgetRole role) const {
    std::vector<WidgetInfo> out;
    for (const WidgetInfo& w : widgets())
        if (w.role == role) out.push_back(w);
    return out;
}

// Returns the first match, unlike find(), and matches any part of a text; an empty part matches
// the first text shown.
std::optional<ShownText> Harness::find_text(std::string_view part) const {
    for (const ShownText& t : texts())
        if (t.text.find(part) != std::string::npos) return t;
    return std::nullopt;
}

bool Harness::click(std::string_view text, std::optional<WidgetRole> role) {
    auto w = find(text, role);
    if (!w) return false;
    // Aims at the place the widget had in the last frame. True means that it was found and
    // clicked, not that it reacted.
    click_at(w->rect.center());
    return true;
}

bool Harness::hover_over(std::string_view text) {
    auto w = find(text);
    if (!w) return false;
    hover(w->rect.center());
    return true;
}

std::vector<kestrine::ClipPrimitive> Harness::primitives() {
    return ctx_.tessellate(last_shapes_, output_.pixels_per_point);
}

kestrine::PixelImage Harness::render() {
    float ppp = output_.pixels_per_point;
    auto prims = ctx_.tessellate(last_shapes_, ppp);
    // Rounded up so that a partly covered last pixel is kept: 801 points at a scale of 1.25 give
    // 1001.25, so 1002 pixels.
    size_t w = static_cast<size_t>(std::ceil(screen_.x * ppp_));
    size_t h = static_cast<size_t>(std::ceil(screen_.y * ppp_));
    return renderer_.render(prims, w, h, ppp, kestrine::Color::BLACK);
}

}  // namespace gui::testing
