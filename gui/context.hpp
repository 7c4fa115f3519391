#pragma once
// The toolkit's shared context: one per window. A cheap handle; copies share the
// same state. Only the GUI thread runs passes and reads or writes frame state;
// repaint requests may come from any thread.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/input.hpp"
#include "gui/memory.hpp"
#include "gui/style.hpp"
#include "gui/text.hpp"
#include "gui/types.hpp"
#include "kestrine/src/paint_counters.hpp"
#include "kestrine/src/shape.hpp"
#include "kestrine/src/tessellator.hpp"
#include "kestrine/src/text/font_provider.hpp"
#include "kestrine/src/text/font_records.hpp"
#include "kestrine/src/texture_registry.hpp"

namespace kestrine::text {
class FontSystem;
class FontDefinitions;
}  // namespace kestrine::text

namespace gui {

class Ui;
class Painter;
class Response;

// Pointer state of the frame, derived from the events.
struct PointerState {
    std::optional<Pos2> latest_pos;    // where the pointer is, if over the window
    std::optional<Pos2> interact_pos;  // where the current or last press happened
    std::optional<Pos2> press_origin;  // where the primary button went down, while held
    double press_start_time = 0;
    std::array<bool, kPointerButtonCount> down{};
    std::array<bool, kPointerButtonCount> pressed{};   // went down this frame
    std::array<bool, kPointerButtonCount> released{};  // went up this frame
    Vec2 delta;          // movement this frame
    bool moved = false;  // moved this frame
    bool primary_click = false;  // the primary button went up this frame ending a click, not a drag

    std::optional<Pos2> hover_pos() const { return latest_pos; }
    bool any_down() const;
    bool any_pressed() const;
    bool button_down(PointerButton b) const { return down[static_cast<size_t>(b)]; }
    bool button_pressed(PointerButton b) const { return pressed[static_cast<size_t>(b)]; }
    bool button_released(PointerButton b) const { return released[static_cast<size_t>(b)]; }
    bool primary_pressed() const { return button_pressed(PointerButton::Primary); }
    bool primary_released() const { return button_released(PointerButton::Primary); }
    bool primary_down() const { return button_down(PointerButton::Primary); }
};

// The input of the current frame: the events (which shortcut checks may consume) and
// everything derived from them.
struct InputState : FrameInput {
    Rect screen_rect;
    double time = 0;         // the GUI clock in seconds
    float unstable_dt = 0;   // seconds since the previous frame
    float stable_dt = 1.0f / 60.0f;  // the same, bounded for animations
    float pixels_per_point = 1;
    Modifiers modifiers;
    PointerState pointer;
    Vec2 raw_scroll_delta;     // points this frame, positive y towards the top
    Vec2 smooth_scroll_delta;  // the wheel's share for this frame, eased over a few frames
    std::vector<DroppedFile> dropped_files;
    bool focused = true;
    std::vector<std::string> text_typed;  // text and IME commits, in order

    bool key_down(Key key) const;
};

struct OpenUrl {
    std::string url;
    bool new_tab = false;
};

struct ImeOutput {
    Rect rect;         // the text edit
    Rect cursor_rect;  // the caret
};

struct PlatformOutput {
    CursorIcon cursor_icon = CursorIcon::Default;
    std::vector<std::string> copied_text;
    std::vector<OpenUrl> open_urls;
    std::optional<ImeOutput> ime;
};

enum class ViewportCommand : uint8_t { Close, Focus, Minimize };

// What one pass hands the runner.
// A scroll area as the pass drew it: where it shows its content, and how far that
// content is scrolled (the painter may move the pixels it kept instead of repainting).
struct ScrollPlace {
    Id id;
    Rect clip;
    Vec2 offset;
};

struct FullOutput {
    PlatformOutput platform_output;
    kestrine::TextureChanges textures_delta;
    std::vector<kestrine::ClipShape> shapes;
    float pixels_per_point = 1;
    double repaint_delay = std::numeric_limits<double>::infinity();  // seconds; 0 means at once
    // Of repaint_delay, what asks for a whole pass. What comes sooner only animations that
    // time alone changes ask for (Context::paint_animation): that frame may repaint just
    // them (Context::repaint_animations).
    double pass_delay = std::numeric_limits<double>::infinity();
    // The next frame is asked for at once only by other threads (work done in the
    // background, such as streamed events): the runner may let it wait for its pace.
    bool repaint_for_background = false;
    std::vector<ViewportCommand> viewport_commands;
    std::vector<ScrollPlace> scroll_places;
};

enum class ThemePreference : uint8_t { System, Dark, Light };

// Kinds of widgets, for tests and accessibility-like queries.
enum class WidgetRole : uint8_t {
    Unknown,
    Label,
    Button,
    SelectableLabel,
    Checkbox,
    Image,
    Spinner,
    ProgressBar,
    Separator,
    Link,
    TextEdit,
    ScrollBar,
    ResizeHandle,
    Panel,
    Slider,
    DragValue,
};

// A widget as the last pass showed it.
struct WidgetInfo {
    Id id;
    LayerId layer;
    WidgetRole role = WidgetRole::Unknown;
    std::string text;
    Rect rect;
    bool enabled = true;
    std::optional<bool> selected;
    std::string tooltip;
};

// A painted text with where it went.
struct ShownText {
    std::string text;
    Rect rect;
    LayerId layer;
    Color color;
};

// A reserved place in a layer's shape list, filled later.
struct ShapeIdx {
    LayerId layer;
    size_t index = 0;
};

// A widget's registration with the interaction system.
struct WidgetRect {
    Id id;
    LayerId layer;
    Rect rect;           // as allocated
    Rect interact_rect;  // clipped to what is visible
    Sense sense;
    bool enabled = true;
};

// Two widgets with one id in one pass.
struct IdClash {
    Id id;
    Rect first, second;
};

inline constexpr float MIN_ZOOM = 0.2f;
inline constexpr float MAX_ZOOM = 5.0f;

class Context {
public:
    Context();

    // One pass: begin with the raw input, run the callback, end and return the output.
    FullOutput run(RawInput input, const std::function<void(Context&)>& run_ui);
    void begin_pass(RawInput input);
    FullOutput end_pass();
    uint64_t frame_number() const;

    // Turns a pass's shapes into clipped meshes for the renderer.
    std::vector<kestrine::ClipPrimitive> tessellate(std::vector<kestrine::ClipShape> shapes, float pixels_per_point);
    // What the last tessellated pass submitted and produced.
    const kestrine::PaintCounters& paint_counters() const;

    // Input.
    const InputState& input() const;
    InputState& input_mut();
    double input_time() const { return input().time; }
    Rect screen_rect() const { return input().screen_rect; }
    float pixels_per_point() const;
    float native_pixels_per_point() const;
    // Also changed by Ctrl+Plus and Ctrl+Minus, in steps of 0.1 within MIN_ZOOM ... MAX_ZOOM.
    float zoom_factor() const;
    void set_zoom_factor(float zoom);
    std::optional<bool> window_focused() const;
    const std::vector<DroppedFile>& dropped_files() const { return input().dropped_files; }
    std::optional<Pos2> pointer_hover_pos() const { return input().pointer.hover_pos(); }
    std::optional<Pos2> pointer_interact_pos() const { return input().pointer.interact_pos; }

    // Memory.
    Memory& memory();
    IdData& data() { return memory().data; }

    // Style.
    const Style& style() const;
    void set_style(Style style);
    void set_visuals(Visuals visuals);
    void set_visuals_of(Theme theme, Visuals visuals);
    Visuals& visuals_mut();
    bool dark_mode() const;
    void set_theme_preference(ThemePreference preference);
    ThemePreference theme_preference() const;
    Theme theme() const;  // the preference resolved against the system's report
    std::optional<Theme> system_theme() const;
    // The desktop's dark or light preference (none: not known, which reads as dark);
    // with the System preference the visuals follow it at once.
    void set_system_theme(std::optional<Theme> theme);

    // Fonts: definitions, and providers asked after them (on-demand fallbacks), and
    // options take effect at the next pass.
    void set_fonts(kestrine::text::FontDefinitions definitions,
                   std::vector<std::shared_ptr<kestrine::text::FontProvider>> providers = {});
    // Rasterising options; the atlas width follows the renderer's largest texture
    // (which the runner reports), not this value's.
    void set_font_options(kestrine::text::FontOptions options);
    kestrine::text::FontOptions font_options() const;
    // The largest texture side the renderer takes; the glyph atlas is as wide as
    // that, up to kAtlasWidth.
    void set_max_texture_side(size_t side);
    static constexpr size_t kAtlasWidth = 2048;
    void set_tessellation_options(kestrine::TessellationOptions options);
    const kestrine::TessellationOptions& tessellation_options() const;
    kestrine::text::FontSystem& fonts();
    std::shared_ptr<const TextBlock> layout(const TextJob& job);
    std::shared_ptr<const TextBlock> layout_no_wrap(std::string text, FontSelection font, Color color);
    // A request built by the caller, laid out through the font system's cache.
    std::shared_ptr<const TextBlock> layout_request(TextLayoutRequest request);

    // Textures.
    std::shared_ptr<kestrine::SharedTextureRegistry> textures() const;
    kestrine::TextureHandle load_texture(std::string name, kestrine::PixelImage image,
                                         kestrine::TextureOptions options = kestrine::TextureOptions::linear());
    // Replaces a texture's whole image (its size may change).
    void set_texture(const kestrine::TextureHandle& handle, kestrine::PixelImage image,
                     kestrine::TextureOptions options = kestrine::TextureOptions::linear());

    // Animation: 0..1 towards the target over the style's animation time (or the given one).
    float animate_bool(Id id, bool value);
    float animate_bool_with_time(Id id, bool value, float seconds);
    float animate_bool_with_times(Id id, bool value, float on_seconds, float off_seconds);
    float animate_value_with_time(Id id, float target, float seconds);

    // Repaints, from any thread. Asked for by another thread than the one running the
    // passes, a repaint counts as background work, whose frames the runner paces.
    void request_repaint();
    // A visible scroll area drew its content scrolled by `offset` within `clip`.
    void note_scroll_place(Id id, Rect clip, Vec2 offset);
    // A repaint that follows from background work (a list following its growing end):
    // paced like one asked for from another thread.
    void request_repaint_soon();
    void request_repaint_after(double seconds);
    // The runner's wake-up: called (from any thread) with the delay of each request.
    void set_request_repaint_callback(std::function<void(double delay)> callback);
    // The delay the next end_pass would report, without clearing it.
    double pending_repaint_delay() const;
    // Whether that delay is 0 only because other threads than the one running the
    // passes asked for a frame.
    bool pending_repaint_for_background() const;

    // The clock that a pass's work budgets count on (rows a list measures per frame):
    // seconds of the monotonic clock unless set. A test harness sets one it drives, so
    // that what a pass gets done does not depend on the machine's speed or load.
    double work_clock() const;
    void set_work_clock(std::function<double()> clock);

    // Output.
    void copy_text(std::string text);
    void open_url(OpenUrl url);
    void set_cursor_icon(CursorIcon icon);
    void send_viewport_cmd(ViewportCommand command);
    void set_ime_output(ImeOutput ime);
    PlatformOutput& output_mut();

    // Animations that time alone changes (a decoration over the screen), each on a layer
    // nothing else paints on: `paint` draws one at a time given in seconds of the GUI
    // clock and returns the seconds until its picture changes next (infinity: never). The
    // pass runs it at once; a frame that nothing but these asks for runs them again over
    // the last pass's meshes instead of running the pass (repaint_animations).
    using AnimationPainter = std::function<double(Painter&, double time)>;
    void paint_animation(LayerId layer, Rect clip, AnimationPainter paint);
    // Paints the last pass's animations again at `time` and puts their meshes in place of
    // theirs in `primitives` (what tessellate made of that pass's shapes, or what this left
    // of it): the frame that pass would paint at `time`, as nothing else changed. Returns
    // the seconds until they change next; none, leaving `primitives` as they are, when
    // the last pass cannot be repainted so (a whole pass is due). With `kept`, it also
    // tells for each primitive now in `primitives` where it was before, untouched, or -1
    // for those painted again.
    std::optional<double> repaint_animations(double time, std::vector<kestrine::ClipPrimitive>& primitives,
                                             std::vector<int64_t>* kept = nullptr);

    // Layers and painting.
    Painter layer_painter(LayerId layer);
    Painter debug_painter();
    // Shapes of a layer, in paint order, for this pass so far.
    const std::vector<kestrine::ClipShape>& layer_shapes(LayerId layer) const;
    ShapeIdx add_shape(LayerId layer, kestrine::ClipShape shape);
    void set_shape(ShapeIdx idx, kestrine::ClipShape shape);
    // How far a layer's shapes, the widgets and the recorded texts have come
    // this pass; `shift_since` moves what came after.
    struct PassMark {
        size_t shapes = 0;
        size_t widgets = 0;
        size_t widget_infos = 0;
        size_t texts = 0;
    };
    PassMark pass_mark(LayerId layer) const;
    // Moves what `layer` got since `mark` by `delta` (shapes, widgets and
    // recorded texts) and clips its shapes and widgets to `clip`: content laid
    // out before its final place was known goes there in the same pass.
    void shift_since(LayerId layer, const PassMark& mark, Vec2 delta, Rect clip);
    // Registers an area on a layer (its rect takes the pointer from lower layers).
    void register_area(LayerId layer, Rect rect, bool interactable);
    void move_to_top(LayerId layer);
    // Order within an order: beneath every other layer of its order (under the
    // panels, for the background order), or just beneath another layer.
    void move_to_bottom(LayerId layer);
    void move_below(LayerId layer, LayerId reference);
    // Draws a layer scaled and moved (kept until changed; identity removes it).
    // Its widgets keep their own points: the pointer is mapped back through the
    // inverse for hovering, clicks and hit tests.
    void set_layer_transform(LayerId layer, kestrine::ScaleTranslate transform);
    kestrine::ScaleTranslate layer_transform(LayerId layer) const;
    // The pointer in a layer's own points.
    std::optional<Pos2> pointer_hover_pos_in(LayerId layer) const;
    std::optional<Pos2> pointer_interact_pos_in(LayerId layer) const;
    // The top interactable layer under a point, by the last pass's areas.
    std::optional<LayerId> layer_id_at(Pos2 pos) const;
    // Rect left for panels and central content.
    Rect available_rect() const;
    void set_available_rect(Rect rect);
    // The part of the screen used by panels so far this pass.
    Rect used_rect() const;

    // Interaction.
    Response interact(const WidgetRect& widget);
    // Whether the pointer is in the rect and on that layer, regardless of widgets.
    bool rect_contains_pointer(LayerId layer, Rect rect) const;
    bool is_being_dragged(Id id) const;
    std::optional<Id> dragged_id() const;
    void stop_dragging();
    bool is_pointer_over_area() const;
    // Last pass's widget under the pointer (the exclusive hover).
    std::optional<Id> hovered_id() const;
    // Whether any widget of this or last pass has this id.
    bool widget_seen(Id id) const;
    std::optional<WidgetRect> widget_rect(Id id) const;

    // Scroll requests from widgets inside scroll areas.
    struct ScrollTarget {
        Rect rect;
        std::optional<Align> align;
        bool animate = true;
    };
    void set_scroll_target(size_t axis, ScrollTarget target);
    std::optional<ScrollTarget> take_scroll_target(size_t axis);
    // Consumes the frame's wheel scroll for one scroll area.
    Vec2 take_scroll_delta(Vec2 mask);

    // The topmost modal window's layer, set by the modal each pass: focus, Tab
    // and typed keys stay in it and the layers above it.
    void set_modal_layer(LayerId layer);
    std::optional<LayerId> modal_layer() const;  // this pass's, else the last one's
    // True for a layer beneath that modal: its widgets take no keys, even one
    // that still holds the focus from before the modal opened.
    bool keyboard_blocked(LayerId layer) const;
    // Whether the focused widget got the focus by Tab and so shows a ring.
    bool focus_visible() const;
    // Where the last finished pass drew the focus ring.
    std::optional<Rect> focus_ring_shown() const;

    // Widget id clashes: a warning once per id, and the last pass's list. On
    // by default in debug builds.
    void set_report_id_clashes(bool report);
    const std::vector<IdClash>& id_clashes() const;

    // Tooltips shown this pass, keyed by widget, drawn at the end of the pass.
    void show_tooltip_text(Id widget, Rect widget_rect, std::string text);
    // No tooltip for this widget in this pass (a widget whose menu is open): one already
    // asked for goes, later ones are not shown.
    void hide_tooltip(Id widget);

    // Inspection of the last finished pass (and the current one), for tests.
    void set_record_widgets(bool record);
    bool recording_widgets() const;
    void record_widget(WidgetInfo info);
    void record_text(ShownText text);
    const std::vector<WidgetInfo>& widgets_shown() const;  // last finished pass
    const std::vector<ShownText>& texts_shown() const;     // last finished pass

    // Called at the end of every pass until the context goes; a later hook under
    // the same key replaces it.
    void add_end_pass_hook(Id key, std::function<void(Context&)> hook);

    // Save the persisted memory (the runner's state file).
    std::string save_memory() const;
    bool load_memory(std::string_view text);

    struct Impl;
    Impl& impl() const { return *impl_; }
    friend bool operator==(const Context& a, const Context& b) { return a.impl_ == b.impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace gui
