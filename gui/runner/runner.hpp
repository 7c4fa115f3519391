#pragma once
// The native window runner: an SDL2 window with an OpenGL 3.3 core painter. It turns
// SDL events into the toolkit's input, runs the application once per frame, paints
// the result, sleeps until an event or a repaint deadline, and keeps its own state
// file with the window geometry and the persisted UI memory.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "gui/runner/state_file.hpp"
#include "kestrine/src/image.hpp"

struct SDL_MouseWheelEvent;
struct SDL_DropEvent;

namespace gui::runner {

// The shortest time between two frames that only background work asked for.
inline constexpr double kBackgroundFrameInterval = 1.0 / 30;

// A frame as the runner painted it.
struct PaintedFrame {
    uint64_t frame = 0;
    std::array<uint32_t, 2> screen_px{};
    float pixels_per_point = 1;
    std::array<float, 4> clear{};  // premultiplied
    const std::vector<kestrine::ClipPrimitive>* primitives = nullptr;
    const kestrine::TextureChanges* textures = nullptr;  // given to the painter before it
    bool presented = false;  // put on the screen
    bool partial = false;    // painted within damaged boxes over the kept frame
    // False when only the animations were painted again over the last pass's meshes
    // (Context::repaint_animations): nothing but they asked for the frame.
    bool pass = true;
    bool moved = false;  // with kept pixels of a scroll area moved along
};

struct NativeOptions {
    std::string title = "App";
    std::string app_id = "app";  // Wayland app id and X11 WM_CLASS
    Vec2 inner_size{1200, 800};  // points
    Vec2 min_inner_size{520, 420};  // points
    // Gives the window icon (premultiplied RGBA; none leaves the default). Called once the
    // first frame is on the screen, which the decoding and the transfer would only delay.
    std::function<std::optional<kestrine::PixelImage>()> icon;
    double auto_save_interval = 30;  // seconds
    std::string state_path;  // empty: default_state_path(app_id)
    // Where the painter keeps its shader program between runs: none gives
    // default_program_cache_path(app_id), an empty path keeps nothing.
    std::optional<std::string> program_cache_path;
    // For tools and tests: stop after this many frames, handing the last one's pixels
    // (premultiplied RGBA, rows from the top) to `screenshot` when set.
    std::optional<uint64_t> max_frames;
    std::function<void(const kestrine::PixelImage&)> screenshot;
    // Called once, right after the first frame was handed to the display.
    std::function<void()> first_frame_swapped;
    // For tests of the painting: called after every frame was painted (and presented,
    // when it was), on the GUI thread with the window's OpenGL context current.
    std::function<void(const PaintedFrame&)> frame_painted;
    // For tests of the painting: the frame is kept off-screen, as with hardware OpenGL,
    // even where the window's back buffer could keep it.
    bool frame_off_screen = false;
    // A quit asked by SIGTERM, SIGINT or SIGHUP ends the loop as a close does (the state is
    // saved, the application told). When the process has not ended `quit_grace` seconds
    // after the signal (a frame that runs on, a teardown that waits), `quit_overdue` is
    // called on another thread and the process ends at once (QuitWatch).
    double quit_grace = 0.4;
    std::function<void()> quit_overdue;
};

// How long a frame took, seconds: from taking the input to the swapped buffer.
struct FrameTiming {
    uint64_t frame = 0;
    double input = 0;       // gathering the input and the raw-input hook
    double update = 0;      // the application's logic and drawing
    double tessellate = 0;  // shapes into meshes
    double paint = 0;       // textures, painting and the buffer swap
    double total = 0;
    double cpu = 0;         // the GUI thread's CPU time over the same span
    bool presented = true;  // false when nothing visible changed and nothing was swapped
};

// What the runner calls; every call happens on the GUI thread.
class App {
public:
    virtual ~App() = default;
    // Before each frame's update (input already in the context).
    virtual void logic(Context&) {}
    // Draws the frame.
    virtual void update(Context& ctx) = 0;
    // Every auto_save_interval and at exit.
    virtual void save(Storage&) {}
    virtual void on_exit() {}
    // Premultiplied RGBA in 0..1.
    virtual std::array<float, 4> clear_color(const Visuals& visuals) const;
    // Whether the runner keeps the toolkit's persisted memory in its state file.
    virtual bool persist_ui_memory() const { return true; }
    // May change the raw input before the frame starts.
    virtual void raw_input_hook(Context&, RawInput&) {}
    // The time on the GUI clock at which a frame that only the animations asked for paints
    // them (Context::repaint_animations); may change it as raw_input_hook changes a
    // pass's time.
    virtual double animation_time(Context&, double now) { return now; }
    // After the frame is on the screen, when CORVANE_FRAME_TIMING is set; the
    // default writes one line of the figures to the error stream.
    virtual void frame_timing(Context&, const FrameTiming& timing);
};

struct CreationContext {
    Context ctx;
    Storage* storage = nullptr;  // what the state file held for the application
    std::string failure;         // why the creator returned no application
};

// Returns no application (and says why in `failure`) when it cannot start.
using AppCreator = std::function<std::unique_ptr<App>(CreationContext&)>;

// Runs until the window closes. Returns an error text when the window or the
// application cannot start (no display, no OpenGL 3.3, the creator's failure),
// none after a normal close.
std::optional<std::string> run_native(const NativeOptions& options, const AppCreator& create);

// SDL's wheel events in the toolkit's units. A wheel mouse scrolls by whole
// lines (or, with a high-resolution wheel, by 120ths of a line); a touchpad's
// deltas are fine-grained pixels (SDL reports a tenth of a pixel per unit on
// Wayland) and come as gestures: a Start before the first delta, Moves, and an
// End once no delta has come for `kGestureGap` seconds, which lets a fling run.
class WheelTranslator {
public:
    static constexpr double kGestureGap = 0.05;
    // SDL's precise units per pixel of touchpad movement.
    static constexpr float kUnitsPerPixel = 0.1f;

    // The events of one SDL_MOUSEWHEEL at `now` (seconds).
    std::vector<WheelEvent> translate(const SDL_MouseWheelEvent& event, double now, Modifiers modifiers);
    // The End of a touchpad gesture that has gone quiet by `now`, once.
    std::optional<WheelEvent> finish(double now);
    // When finish will have an End to give.
    std::optional<double> deadline() const;

private:
    bool in_gesture_ = false;
    double last_ = 0;
};

// Opens a URL with the desktop's handler, without a shell (the URL is one
// argument); a URL that is empty or starts with "-" is not passed on.
void open_url(const std::string& url, const char* handler = "xdg-open");

// The X11 Xft.dpi setting divided by 96, when one is set (none elsewhere).
std::optional<float> xft_scale();
// The scale from an X resource database text ("Xft.dpi:\t144" gives 1.5).
std::optional<float> parse_xft_dpi(std::string_view resources);

// A file dropped on the window, as the runner takes it from SDL: its path joins the coming
// frame's input, and SDL's copy of the path is freed.
void take_dropped_file(const SDL_DropEvent& drop, RawInput& input);

}  // namespace gui::runner
