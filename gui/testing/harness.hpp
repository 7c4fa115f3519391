#pragma once
// Headless harness: runs frames with scripted input on a fake clock, without a
// window or GL, and reads back what the last frame showed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "gui/testing/raster.hpp"
#include "gui/ui.hpp"

namespace gui::testing {

class Harness {
public:
    // The app draws the whole frame from the context.
    explicit Harness(std::function<void(Context&)> app, Vec2 screen_size = {800, 600});
    // The body draws into a central panel without margin.
    static Harness for_ui(std::function<void(Ui&)> body, Vec2 screen_size = {800, 600});

    Context& ctx() { return ctx_; }
    void set_screen_size(Vec2 size) { screen_ = size; }
    void set_pixels_per_point(float ppp) { ppp_ = ppp; }
    void set_frame_step(double seconds) { step_ = seconds; }
    // The renderer's largest texture side, reported with each frame's input as the runner does.
    void set_max_texture_side(size_t side) { max_texture_side_ = side; }
    double time() const { return time_; }
    void advance_time(double seconds) { time_ += seconds; }
    // Each reading of the context's work clock moves it by this many seconds (a list
    // measures about budget / step rows a frame, as a fast machine does).
    static constexpr double kWorkClockStep = 10e-6;

    // One frame with the queued events; the clock moves by the frame step first.
    const FullOutput& run();
    void run_frames(size_t count);
    // Runs frames while the toolkit asks for an immediate repaint (at most `max_frames`).
    size_t run_until_settled(size_t max_frames = 20);
    const FullOutput& last_output() const { return output_; }
    // Called after every frame the harness runs, gestures' frames included.
    void set_after_frame(std::function<void(const FullOutput&)> check) { after_frame_ = std::move(check); }
    // The last frame's meshes, and the renderer that holds its textures.
    std::vector<kestrine::ClipPrimitive> primitives();
    const SoftwareRenderer& renderer() const { return renderer_; }

    // Scripted input; each gesture runs the frames it needs.
    void push_event(Event event) { events_.push_back(std::move(event)); }
    void set_modifiers(Modifiers m) { modifiers_ = m; }
    void hover(Pos2 pos);
    void press(Pos2 pos, PointerButton button = PointerButton::Primary);
    void release(Pos2 pos, PointerButton button = PointerButton::Primary);
    void click_at(Pos2 pos, PointerButton button = PointerButton::Primary);
    void double_click_at(Pos2 pos);
    void right_click_at(Pos2 pos) { click_at(pos, PointerButton::Secondary); }
    void drag(Pos2 from, Pos2 to, size_t steps = 5);
    void scroll(Vec2 delta, WheelUnit unit = WheelUnit::Line);
    void type_text(std::string text);
    void press_key(Key key, Modifiers modifiers = {});
    void pointer_gone();
    // Files dropped on the window, handed to the next frame as the runner hands them.
    void drop_files(std::vector<DroppedFile> files);
    // As the window delivers a fast click or key stroke: the pointer moves there
    // (one batch), then the press and the release come in one batch; after each
    // batch frames follow only while the toolkit asks for an immediate repaint.
    void quick_click(Pos2 pos, PointerButton button = PointerButton::Primary);
    void quick_key(Key key, Modifiers modifiers = {});
    Pos2 pointer() const { return pointer_; }

    // What the last frame showed.
    const std::vector<WidgetInfo>& widgets() const { return ctx_.widgets_shown(); }
    const std::vector<ShownText>& texts() const { return ctx_.texts_shown(); }
    // The last widget whose text is exactly `text` (optionally of a role).
    std::optional<WidgetInfo> find(std::string_view text, std::optional<WidgetRole> role = std::nullopt) const;
    std::vector<WidgetInfo> find_all(std::string_view text, std::optional<WidgetRole> role = std::nullopt) const;
    std::vector<WidgetInfo> find_by_role(WidgetRole role) const;
    // Widgets of the last frame that shared an id (reported in every harness).
    const std::vector<IdClash>& id_clashes() const { return ctx_.id_clashes(); }
    // A painted text containing `part`.
    std::optional<ShownText> find_text(std::string_view part) const;
    bool shows_text(std::string_view part) const { return find_text(part).has_value(); }
    // Clicks the middle of the widget with this text; false when it is not shown.
    bool click(std::string_view text, std::optional<WidgetRole> role = std::nullopt);
    bool hover_over(std::string_view text);

    // Rasterises the last frame (pixels = points × pixels per point).
    kestrine::PixelImage render();
    bool save_png(const std::string& path) { return write_png(path, render()); }

private:
    void pointer_event(Pos2 pos, PointerButton button, bool pressed);

    Context ctx_;
    std::function<void(Context&)> app_;
    Vec2 screen_;
    float ppp_ = 1;
    std::optional<size_t> max_texture_side_;
    double time_ = 0;
    double step_ = 1.0 / 60.0;
    Pos2 pointer_{-1000, -1000};
    Modifiers modifiers_;
    std::vector<Event> events_;
    std::vector<DroppedFile> dropped_;
    FullOutput output_;
    std::vector<kestrine::ClipShape> last_shapes_;
    SoftwareRenderer renderer_;
    std::function<void(const FullOutput&)> after_frame_;
};

}  // namespace gui::testing
