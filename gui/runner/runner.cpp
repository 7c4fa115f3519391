#include "gui/runner/runner.hpp"

#include <SDL2/SDL.h>
#include <sys/socket.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "gui/runner/gl_painter.hpp"
#include "gui/runner/program_cache.hpp"
#include "gui/runner/keyboard_events.hpp"
#include "gui/runner/presenter.hpp"
#include "gui/runner/sub_buffer.hpp"
#include "gui/runner/quit_watch.hpp"
#include "kestrine/src/mesh_reuse.hpp"

extern char** environ;

namespace gui::runner {

std::array<float, 4> App::clear_color(const Visuals& visuals) const {
    Color c = visuals.panel_fill;
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

void App::frame_timing(Context&, const FrameTiming& t) {
    std::fprintf(stderr, "frame %llu: input %.2f ms, update %.2f ms, tessellate %.2f ms, paint %.2f ms, total %.2f ms\n",
                 static_cast<unsigned long long>(t.frame), t.input * 1e3, t.update * 1e3, t.tessellate * 1e3,
                 t.paint * 1e3, t.total * 1e3);
}

std::vector<WheelEvent> WheelTranslator::translate(const SDL_MouseWheelEvent& e, double now, Modifiers modifiers) {
    float dx = e.preciseX, dy = e.preciseY;
    if (e.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
    // SDL's x grows to the right; content moves the other way.
    const Vec2 delta{-dx, dy};
    // Whole 120ths of a line are a wheel's notches; anything finer is a touchpad.
    auto notched = [](float v) {
        const float k = v * 120.0f;
        return std::fabs(k - std::round(k)) < 1e-3f;
    };
    const bool fine = !notched(e.preciseX) || !notched(e.preciseY);
    const bool continues = in_gesture_ && now - last_ <= kGestureGap;
    std::vector<WheelEvent> out;
    if (!fine && !continues) {
        in_gesture_ = false;
        out.push_back(WheelEvent{WheelUnit::Line, delta, TouchPhase::Move, modifiers});
        return out;
    }
    if (!continues) out.push_back(WheelEvent{WheelUnit::Point, {}, TouchPhase::Start, modifiers});
    in_gesture_ = true;
    last_ = now;
    out.push_back(WheelEvent{WheelUnit::Point, delta / kUnitsPerPixel, TouchPhase::Move, modifiers});
    return out;
}

std::optional<WheelEvent> WheelTranslator::finish(double now) {
    if (!in_gesture_ || now - last_ < kGestureGap) return std::nullopt;
    in_gesture_ = false;
    return WheelEvent{WheelUnit::Point, {}, TouchPhase::End, {}};
}

std::optional<double> WheelTranslator::deadline() const {
    if (!in_gesture_) return std::nullopt;
    return last_ + kGestureGap;
}

std::optional<float> parse_xft_dpi(std::string_view res) {
    size_t pos = 0;
    while (pos < res.size()) {
        size_t end = res.find('\n', pos);
        if (end == std::string_view::npos) end = res.size();
        std::string_view line = res.substr(pos, end - pos);
        pos = end + 1;
        constexpr std::string_view key = "Xft.dpi:";
        if (line.substr(0, key.size()) != key) continue;
        std::string value(line.substr(key.size()));
        char* stop = nullptr;
        float dpi = std::strtof(value.c_str(), &stop);
        if (stop == value.c_str() || !(dpi >= 24 && dpi <= 960)) return std::nullopt;
        return dpi / 96.0f;
    }
    return std::nullopt;
}

std::optional<float> xft_scale() {
    // libX11 is opened at run time so the runner does not link it (Wayland sessions have no need).
    void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return std::nullopt;
    using OpenFn = void* (*)(const char*);
    using ResFn = char* (*)(void*);
    using CloseFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(dlsym(lib, "XOpenDisplay"));
    auto res = reinterpret_cast<ResFn>(dlsym(lib, "XResourceManagerString"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "XCloseDisplay"));
    std::optional<float> out;
    if (open && res && close) {
        if (void* dpy = open(nullptr)) {
            if (const char* s = res(dpy)) out = parse_xft_dpi(s);
            close(dpy);
        }
    }
    dlclose(lib);
    return out;
}

namespace {

double now_seconds() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

// CPU time of the calling thread, seconds.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::optional<PointerButton> translate_button(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT: return PointerButton::Primary;
        case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
        case SDL_BUTTON_X1: return PointerButton::Extra1;
        case SDL_BUTTON_X2: return PointerButton::Extra2;
        default: return std::nullopt;
    }
}

SDL_SystemCursor system_cursor(CursorIcon icon) {
    switch (icon) {
        case CursorIcon::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
        case CursorIcon::Text: return SDL_SYSTEM_CURSOR_IBEAM;
        case CursorIcon::Grab: return SDL_SYSTEM_CURSOR_HAND;
        case CursorIcon::Grabbing: return SDL_SYSTEM_CURSOR_SIZEALL;
        case CursorIcon::ResizeHorizontal: case CursorIcon::ResizeColumn: return SDL_SYSTEM_CURSOR_SIZEWE;
        case CursorIcon::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
        case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
        case CursorIcon::Wait: return SDL_SYSTEM_CURSOR_WAIT;
        case CursorIcon::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case CursorIcon::Move: return SDL_SYSTEM_CURSOR_SIZEALL;
        case CursorIcon::Default: break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

}  // namespace

void take_dropped_file(const SDL_DropEvent& drop, RawInput& input) {
    if (drop.file == nullptr) return;
    input.dropped_files.push_back({drop.file});
    SDL_free(drop.file);
}

void open_url(const std::string& url, const char* handler) {
    if (url.empty() || url[0] == '-') return;
    pid_t pid = 0;
    const char* argv[] = {handler, url.c_str(), nullptr};
    // The handler gets the standard three descriptors and none of the
    // window's, its connections' or its files'.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Nor the signals the client ignores or blocks: a browser started from here would keep them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int started = posix_spawnp(&pid, handler, &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (started == 0) {
        // xdg-open returns quickly; reap it off the GUI thread's way by a detached waiter.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    }
}

namespace {

std::string no_display_error() {
    auto shown = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(name) + (v && *v ? std::string(" is \"") + v + "\"" : std::string(" is not set"));
    };
    return "no display: cannot reach an X11 or Wayland display to open the window on (" + shown("DISPLAY") + ", " +
           shown("WAYLAND_DISPLAY") + ")";
}

// Frames are paced by the display: the swap waits for its refresh (swap interval 1).
// Drivers that ignore the swap interval are held here to the display's refresh rate,
// so that a stream of input draws no more frames than the screen shows.
class FramePacer {
public:
    // The display's refresh interval; 60 Hz when it does not say.
    void follow_display(SDL_Window* window) {
        SDL_DisplayMode mode{};
        int rate = 0;
        if (SDL_GetWindowDisplayMode(window, &mode) == 0) rate = mode.refresh_rate;
        if (rate <= 0) {
            int index = SDL_GetWindowDisplayIndex(window);
            if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) rate = mode.refresh_rate;
        }
        interval_ = 1.0 / (rate > 0 ? rate : 60);
    }
    // Frames asked for only by work in the background (streamed events, answers) come
    // at most this often: each such frame applies all that came meanwhile, and the
    // text of a reply streaming at hundreds of tokens a second reads no differently.
    void pace_background(double interval) { background_interval_ = interval; }
    void frame_started(double now) { last_start_ = now; }
    // When the next frame may start at the soonest.
    double earliest() const { return last_start_ + interval_; }
    // When the next frame for background work alone may start at the soonest.
    double earliest_background() const { return last_start_ + std::max(interval_, background_interval_); }

private:
    double interval_ = 0;  // 0 lets frames follow one another at once
    double background_interval_ = 0;
    double last_start_ = -std::numeric_limits<double>::infinity();
};

// Starts SDL's video on a real display: without one SDL would quietly draw off-screen.
// A driver the user names in SDL_VIDEODRIVER is still taken as asked.
std::optional<std::string> start_video() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    bool driver_asked = asked && *asked;
    if (!driver_asked) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::string e = driver_asked ? std::string("cannot start the window system: ") + SDL_GetError() : no_display_error();
        SDL_Quit();
        return e;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver_asked && (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0))) {
        SDL_Quit();
        return no_display_error();
    }
    return std::nullopt;
}

// One pass of the application: its output, the output's meshes and when each step ended.
struct Pass {
    FullOutput out;
    std::vector<kestrine::ClipPrimitive> prims;
    double t_input = 0, t_update = 0, t_tess = 0;
};

Pass run_pass(App& app, Context& ctx, RawInput raw) {
    Pass pass;
    app.raw_input_hook(ctx, raw);
    pass.t_input = now_seconds();
    ctx.begin_pass(std::move(raw));
    app.logic(ctx);
    app.update(ctx);
    pass.out = ctx.end_pass();
    pass.t_update = now_seconds();
    pass.prims = ctx.tessellate(std::move(pass.out.shapes), pass.out.pixels_per_point);
    pass.t_tess = now_seconds();
    return pass;
}

// The application as it comes from its creator, with its first pass run for the
// drawable size and scale the window is expected to get.
struct Prepared {
    Context ctx;
    std::unique_ptr<App> app;  // dropped before the context
    Pass first;
    std::array<int, 2> drawable{};
    float ppp = 1;
    std::string failure;  // the creator's, when it made no application
};

RawInput frame_input(std::array<int, 2> drawable, float ppp, double now, bool focused) {
    RawInput raw;
    raw.screen_rect = Rect::from_min_size(
        {0, 0}, {static_cast<float>(drawable[0]) / ppp, static_cast<float>(drawable[1]) / ppp});
    raw.native_pixels_per_point = ppp;
    raw.time = now;
    raw.focused = focused;
    return raw;
}

// The window as the frame sees it: its drawable in pixels and the scale.
struct Surface {
    std::array<int, 2> drawable{1, 1};
    float px_per_window = 1;  // pixels per unit of the window's own (event) coordinates
    float ppp = 1;            // pixels per point

    std::array<uint32_t, 2> px() const {
        return {static_cast<uint32_t>(std::max(drawable[0], 0)), static_cast<uint32_t>(std::max(drawable[1], 0))};
    }
    Pos2 to_points(int x, int y) const {
        return Pos2{static_cast<float>(x) * px_per_window / ppp, static_cast<float>(y) * px_per_window / ppp};
    }
};

// `system_scale` is the desktop's (Xft.dpi on X11), 1 where the drawable says it itself.
Surface measure_surface(SDL_Window* window, float system_scale) {
    Surface s;
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window, &ww, &wh);
    SDL_GL_GetDrawableSize(window, &s.drawable[0], &s.drawable[1]);
    s.px_per_window = ww > 0 ? static_cast<float>(s.drawable[0]) / static_cast<float>(ww) : 1.0f;
    s.ppp = s.px_per_window * system_scale;
    return s;
}

// The first stage of a frame: sleeps until something happens and turns SDL's events
// into the input of the next frame.
class EventPump {
public:
    EventPump(SDL_Window* window, float system_scale, Uint32 wake_event)
        : window_(window), system_scale_(system_scale), wake_event_(wake_event) {}

    bool running = true;
    bool focused = true;
    bool shown = true;           // false while hidden or minimised
    bool must_present = false;   // the display may have dropped what the window showed
    bool input_arrived = false;  // in the last wait
    bool display_changed = false;

    // Sleeps until an event or `wake` (seconds, now_seconds' clock), then takes every
    // queued event.
    void wait(double wake) {
        if (auto end = wheel_.deadline()) wake = std::min(wake, *end);
        input_arrived = display_changed = false;
        const double now = now_seconds();
        SDL_Event ev;
        bool got = false;
        if (wake > now) {
            const double wait = wake - now;
            const int ms = std::isinf(wait) ? -1 : static_cast<int>(std::min(wait * 1000.0 + 0.5, 1e9));
            got = ms < 0 ? SDL_WaitEvent(&ev) != 0 : SDL_WaitEventTimeout(&ev, ms) != 0;
        }
        if (got) handle(ev);
        while (SDL_PollEvent(&ev)) handle(ev);
        if (auto end = wheel_.finish(now_seconds())) {
            pending_.events.push_back(*end);
            input_arrived = true;
        }
    }

    // The input gathered since the last frame; the modifiers held carry on.
    RawInput take_input() {
        RawInput raw = std::move(pending_);
        pending_ = RawInput{};
        pending_.modifiers = raw.modifiers;
        return raw;
    }

private:
    void handle(const SDL_Event& e) {
        if (e.type == wake_event_) return;  // the loop is awake: what it asks for is read after the wait
        if (translate_keyboard_event(e, pending_, read_clipboard_)) {
            input_arrived = true;
            return;
        }
        switch (e.type) {
            case SDL_QUIT: running = false; break;
            case SDL_MOUSEMOTION:
                pending_.events.push_back(PointerMoved{surface().to_points(e.motion.x, e.motion.y)});
                input_arrived = true;
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (auto b = translate_button(e.button.button)) {
                    pending_.events.push_back(PointerButtonEvent{surface().to_points(e.button.x, e.button.y), *b,
                                                                 e.type == SDL_MOUSEBUTTONDOWN,
                                                                 translate_mods(SDL_GetModState())});
                    input_arrived = true;
                }
                break;
            case SDL_MOUSEWHEEL:
                for (WheelEvent& w : wheel_.translate(e.wheel, now_seconds(), translate_mods(SDL_GetModState())))
                    pending_.events.push_back(std::move(w));
                input_arrived = true;
                break;
            case SDL_DROPFILE:
                take_dropped_file(e.drop, pending_);
                input_arrived = true;
                break;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_FOCUS_GAINED: focused = true; break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: focused = false; break;
                    case SDL_WINDOWEVENT_LEAVE: pending_.events.push_back(PointerGone{}); break;
                    case SDL_WINDOWEVENT_DISPLAY_CHANGED: display_changed = true; break;
                    // The window shows again what it kept: the display may have dropped it.
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_RESTORED:
                    case SDL_WINDOWEVENT_MAXIMIZED:
                        must_present = true;
                        shown = true;
                        break;
                    case SDL_WINDOWEVENT_HIDDEN:
                    case SDL_WINDOWEVENT_MINIMIZED: shown = false; break;
                    default: break;  // a new size is measured by the frame
                }
                input_arrived = true;
                break;
            default: break;
        }
    }

    Surface surface() const { return measure_surface(window_, system_scale_); }

    SDL_Window* window_;
    float system_scale_;
    Uint32 wake_event_;
    WheelTranslator wheel_;
    RawInput pending_;
    const ClipboardReader read_clipboard_ = []() -> std::optional<std::string> {
        char* clip = SDL_GetClipboardText();
        if (!clip) return std::nullopt;
        std::string text = clip;
        SDL_free(clip);
        return text;
    };
};

// Hands what a frame asks of the desktop to it: the cursor, the clipboard, links,
// text input and the window commands.
class PlatformOutputs {
public:
    explicit PlatformOutputs(SDL_Window* window) : window_(window) {}
    PlatformOutputs(const PlatformOutputs&) = delete;
    PlatformOutputs& operator=(const PlatformOutputs&) = delete;
    ~PlatformOutputs() {
        for (auto& [k, c] : cursors_)
            if (c) SDL_FreeCursor(c);
    }

    // False when the frame asked to close the window.
    bool apply(const FullOutput& out, float ppp) {
        const PlatformOutput& po = out.platform_output;
        if (po.cursor_icon != current_cursor_) {
            current_cursor_ = po.cursor_icon;
            SDL_SystemCursor sc = system_cursor(current_cursor_);
            SDL_Cursor*& c = cursors_[static_cast<int>(sc)];
            if (!c) c = SDL_CreateSystemCursor(sc);
            if (c) SDL_SetCursor(c);
        }
        if (!po.copied_text.empty()) SDL_SetClipboardText(po.copied_text.back().c_str());
        for (const OpenUrl& u : po.open_urls) open_url(u.url);
        if (po.ime) {
            if (!text_input_on_) SDL_StartTextInput(), text_input_on_ = true;
            SDL_Rect r{static_cast<int>(po.ime->cursor_rect.min.x * ppp), static_cast<int>(po.ime->cursor_rect.min.y * ppp),
                       static_cast<int>(po.ime->cursor_rect.width() * ppp),
                       static_cast<int>(po.ime->cursor_rect.height() * ppp)};
            SDL_SetTextInputRect(&r);
        }
        bool open = true;
        for (ViewportCommand c : out.viewport_commands) {
            if (c == ViewportCommand::Close) open = false;
            if (c == ViewportCommand::Focus) SDL_RaiseWindow(window_);
            if (c == ViewportCommand::Minimize) SDL_MinimizeWindow(window_);
        }
        return open;
    }

private:
    SDL_Window* window_;
    std::unordered_map<int, SDL_Cursor*> cursors_;
    CursorIcon current_cursor_ = CursorIcon::Default;
    bool text_input_on_ = false;
};

// Gives the window its icon (premultiplied RGBA, as SDL wants it straight).
void set_window_icon(SDL_Window* window, const kestrine::PixelImage& icon) {
    if (icon.width() == 0) return;
    std::vector<uint8_t> rgba(icon.pixels.size() * 4);
    for (size_t i = 0; i < icon.pixels.size(); ++i) {
        Color c = icon.pixels[i];
        auto un = [&](uint8_t v) { return c.a ? static_cast<uint8_t>(std::min(255, (v * 255 + c.a / 2) / c.a)) : uint8_t{0}; };
        rgba[i * 4] = un(c.r);
        rgba[i * 4 + 1] = un(c.g);
        rgba[i * 4 + 2] = un(c.b);
        rgba[i * 4 + 3] = c.a;
    }
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), static_cast<int>(icon.width()),
                                                        static_cast<int>(icon.height()), 32,
                                                        static_cast<int>(icon.width() * 4), SDL_PIXELFORMAT_ABGR8888);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}

}  // namespace

std::optional<std::string> run_native(const NativeOptions& options, const AppCreator& create) {
    SDL_SetHint("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str());
    SDL_SetHint("SDL_VIDEO_WAYLAND_WMCLASS", options.app_id.c_str());
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // The quit signals are the quit watch's, not turned into SDL's quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (auto e = start_video()) return e;

    // A signal wakes the loop with SDL's quit event while SDL's queue is there.
    struct Waker {
        std::mutex mutex;
        bool alive = true;
    };
    auto waker = std::make_shared<Waker>();
    auto display_fd = std::make_shared<std::atomic<int>>(-1);
    QuitWatch quit({.grace = options.quit_grace,
                    .wake =
                        [waker] {
                            std::lock_guard lock(waker->mutex);
                            if (!waker->alive) return;
                            SDL_Event e{};
                            e.type = SDL_QUIT;
                            SDL_PushEvent(&e);
                        },
                    .overdue =
                        [display_fd, overdue = options.quit_overdue] {
                            if (overdue) overdue();
                            // The window goes now, not when the last of the driver's threads
                            // (some at the lowest priority) has ended on a busy machine.
                            if (const int fd = display_fd->load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
                        }});
    // SDL's end, which the quit event must not reach any more.
    const auto sdl_quit = [&waker, &display_fd] {
        {
            std::lock_guard lock(waker->mutex);
            waker->alive = false;
        }
        display_fd->store(-1);
        SDL_Quit();
    };

    std::string state_path = options.state_path.empty() ? default_state_path(options.app_id) : options.state_path;
    std::string state_error;
    RunnerState state = load_state(state_path, &state_error);
    if (!state_error.empty()) std::fprintf(stderr, "%s\n", state_error.c_str());

    const char* driver = SDL_GetCurrentVideoDriver();
    bool x11 = driver && std::strcmp(driver, "x11") == 0;
    float scale = 1;
    if (x11) {
        if (auto s = xft_scale()) scale = *s;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    int w = static_cast<int>(std::lround(options.inner_size.x * (x11 ? scale : 1)));
    int h = static_cast<int>(std::lround(options.inner_size.y * (x11 ? scale : 1)));
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (state.window) {
        w = state.window->width;
        h = state.window->height;
        x = state.window->x;
        y = state.window->y;
        if (state.window->maximized) flags |= SDL_WINDOW_MAXIMIZED;
    }
    // Loading the OpenGL driver for the window takes most of the start; the
    // application is built and its first frame laid out meanwhile on a second thread.
    Uint32 wake_event = SDL_RegisterEvents(1);
    // One wake-up waits in SDL's queue at a time: a flood of repaint requests from other
    // threads would otherwise fill the queue, and a full queue loses the quit event.
    auto wake_pending = std::make_shared<std::atomic<bool>>(false);
    std::future<Prepared> preparing =
        std::async(std::launch::async, [&, drawable = std::array<int, 2>{w, h}, ppp = x11 ? scale : 1.0f] {
            Prepared p;
            p.ctx.set_request_repaint_callback([wake_event, wake_pending](double) {
                if (wake_pending->exchange(true)) return;
                SDL_Event e{};
                e.type = wake_event;
                // Thread-safe; wakes the loop to recompute its deadline.
                if (SDL_PushEvent(&e) <= 0) *wake_pending = false;
            });
            if (!state.memory.empty() && !p.ctx.load_memory(state.memory))
                std::fprintf(stderr, "the saved UI memory in %s is damaged; it is not used\n", state_path.c_str());
            CreationContext cc{p.ctx, &state.storage};
            p.app = create(cc);
            if (!p.app) {
                p.failure = cc.failure.empty() ? std::string("the application could not start") : cc.failure;
                return p;
            }
            p.drawable = drawable;
            p.ppp = ppp;
            p.first = run_pass(*p.app, p.ctx, frame_input(drawable, ppp, now_seconds(), true));
            return p;
        });
    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), x, y, w, h, flags);
    if (!window) {
        std::string e = std::string("cannot open the window: ") + SDL_GetError();
        sdl_quit();
        return e;
    }
    display_fd->store(display_socket(window));
    SDL_SetWindowMinimumSize(window, static_cast<int>(options.min_inner_size.x * (x11 ? scale : 1)),
                             static_cast<int>(options.min_inner_size.y * (x11 ? scale : 1)));
    SDL_GLContext gl = SDL_GL_CreateContext(window);
    if (!gl) {
        std::string e = std::string("cannot create an OpenGL 3.3 context: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        sdl_quit();
        return e;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);
    FramePacer pacer;
    // The frame-count mode of tools and tests draws its frames back to back.
    if (!options.max_frames) {
        pacer.follow_display(window);
        pacer.pace_background(kBackgroundFrameInterval);
    }

    // For comparing: every frame that changes anything is painted whole.
    const bool paint_whole = std::getenv("CORVANE_PAINT_WHOLE") != nullptr;
    auto presenter = std::make_unique<Presenter>();
    if (auto e = presenter->init(window,
                                 options.program_cache_path ? *options.program_cache_path
                                                            : default_program_cache_path(options.app_id),
                                 paint_whole, options.frame_off_screen)) {
        presenter.reset();
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        sdl_quit();
        return e;
    }

    Prepared prepared = preparing.get();
    if (!prepared.app) {
        presenter.reset();
        SDL_GL_DeleteContext(gl);
        SDL_DestroyWindow(window);
        sdl_quit();
        return prepared.failure;
    }
    Context ctx = prepared.ctx;
    std::unique_ptr<App> app = std::move(prepared.app);
    const float system_scale = x11 ? scale : 1;
    // The prepared pass is drawn as the first frame when the window came out as expected.
    std::optional<Pass> first_pass = std::move(prepared.first);
    // Texture changes of a prepared pass that was not drawn, for the first frame drawn.
    kestrine::TextureChanges carried_textures;
    std::vector<ScrolledArea> scrolled;  // the scroll areas of the frame painted
    {
        const Surface surface = measure_surface(window, system_scale);
        if (surface.drawable != prepared.drawable || surface.ppp != prepared.ppp) {
            carried_textures = std::move(first_pass->out.textures_delta);
            first_pass.reset();
        }
    }

    auto save_all = [&] {
        // A quit forced from the watcher's thread waits for a save under way.
        std::lock_guard saving(quit.save_lock());
        app->save(state.storage);
        int wx = 0, wy = 0, ww = 0, wh = 0;
        SDL_GetWindowPosition(window, &wx, &wy);
        SDL_GetWindowSize(window, &ww, &wh);
        bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
        if (!maximized || !state.window) state.window = WindowGeometry{wx, wy, ww, wh, maximized};
        else state.window->maximized = true;
        state.memory = app->persist_ui_memory() ? ctx.save_memory() : std::string();
        std::string err;
        if (!save_state(state_path, state, &err)) std::fprintf(stderr, "%s\n", err.c_str());
    };

    EventPump pump(window, system_scale, wake_event);
    auto platform = std::make_unique<PlatformOutputs>(window);
    double last_save = now_seconds();
    double deadline = 0;  // the first frame at once
    // When something besides the animations asks for a frame: until then a frame due
    // paints only the animations again, over the last pass's meshes.
    double pass_deadline = 0;
    std::vector<kestrine::ClipPrimitive> kept_prims;  // the last frame's
    // Of an animation frame: where each of its primitives was in the frame before, or -1
    // for those painted again. The rest need not be looked at again for what changed.
    std::vector<int64_t> kept_from;
    float kept_ppp = 0;                                // its pixels per point
    Surface kept_surface;                              // the window it was made for
    const kestrine::TextureChanges no_textures;
    uint64_t frames = 0;   // passes run
    uint64_t swapped = 0;  // frames put on the screen

    while (pump.running && !quit.requested()) {
        // Sleep until an event, the repaint deadline or the next save. A frame waits
        // at least one refresh interval after the previous one began.
        pump.wait(std::min(std::max(deadline, pacer.earliest()), last_save + options.auto_save_interval));
        if (!pump.running || quit.requested()) break;
        if (pump.display_changed && !options.max_frames) pacer.follow_display(window);

        double now = now_seconds();
        double requested = ctx.pending_repaint_delay();
        // A hidden window draws for work that asks at once (messages to apply), not
        // for animations that ask for a later frame.
        if (!pump.shown && requested > 0) requested = std::numeric_limits<double>::infinity();
        const auto ask = [&](double at) {
            deadline = std::min(deadline, at);
            pass_deadline = std::min(pass_deadline, at);
        };
        if (requested == 0 && ctx.pending_repaint_for_background())
            ask(std::max(now, pacer.earliest_background()));
        else if (!std::isinf(requested))
            ask(now + requested);
        if (pump.input_arrived) deadline = pass_deadline = now;
        // Requests that come before a frame due within the pace of background work are
        // taken by that frame: they need not wake the loop again (an event streamed every
        // few milliseconds would otherwise wake it, through the display server, for each).
        if (!(deadline <= now + kBackgroundFrameInterval)) *wake_pending = false;

        if (now - last_save >= options.auto_save_interval) {
            save_all();
            last_save = now;
        }
        if (now < deadline || now < pacer.earliest()) continue;

        // One frame. Requests from here on wake the loop for the next one.
        *wake_pending = false;
        const double frame_start = now_seconds();
        const double frame_cpu_start = thread_cpu_seconds();
        pacer.frame_started(frame_start);
        const Surface surface = measure_surface(window, system_scale);

        // A frame that only the animations asked for paints them again over the last
        // pass's meshes; anything else gets a whole pass.
        const bool last_frame = options.max_frames && frames + 1 >= *options.max_frames;
        if (!first_pass && now < pass_deadline && !last_frame && !kept_prims.empty() &&
            surface.drawable == kept_surface.drawable && surface.ppp == kept_surface.ppp) {
            if (const std::optional<double> next =
                    ctx.repaint_animations(app->animation_time(ctx, now), kept_prims, &kept_from)) {
                const double t_built = now_seconds();
                ++frames;
                const std::array<float, 4> clear = app->clear_color(ctx.style().visuals);
                FrameShown shown = presenter->show({surface.px(), kept_ppp, clear, &kept_prims, &no_textures,
                                                    pump.must_present, pump.shown, false, &scrolled, &kept_from});
                if (shown.presented) {
                    pump.must_present = false;
                    ++swapped;
                }
                if (options.frame_painted)
                    options.frame_painted({frames, surface.px(), kept_ppp, clear, &kept_prims, &no_textures,
                                           shown.presented, shown.partial, false, shown.moved});
                const double t_paint = now_seconds();
                if (std::getenv("CORVANE_FRAME_TIMING"))
                    app->frame_timing(ctx, {frames, 0, 0, t_built - frame_start, t_paint - t_built,
                                            t_paint - frame_start, thread_cpu_seconds() - frame_cpu_start,
                                            shown.presented});
                deadline = std::min(pass_deadline,
                                    now_seconds() + (pump.shown ? *next : std::numeric_limits<double>::infinity()));
                if (options.max_frames) deadline = now_seconds();
                continue;
            }
        }

        // The application's pass.
        Pass pass;
        bool carried_input = false;
        if (first_pass) {
            // Input that came meanwhile goes to the next frame, which follows at once.
            pass = std::move(*first_pass);
            first_pass.reset();
            carried_input = pump.input_arrived;
            pass.t_input = pass.t_update = pass.t_tess = frame_start;
        } else {
            RawInput raw = pump.take_input();
            raw.screen_rect = Rect::from_min_size({0, 0}, {static_cast<float>(surface.drawable[0]) / surface.ppp,
                                                           static_cast<float>(surface.drawable[1]) / surface.ppp});
            raw.native_pixels_per_point = surface.ppp;
            raw.time = now;
            raw.focused = pump.focused;
            raw.max_texture_side = presenter->painter().max_texture_side();
            pass = run_pass(*app, ctx, std::move(raw));
        }
        if (!carried_textures.is_empty()) {
            carried_textures.append(std::move(pass.out.textures_delta));
            pass.out.textures_delta = std::move(carried_textures);
            carried_textures = {};
        }
        FullOutput& out = pass.out;
        if (!platform->apply(out, surface.ppp)) pump.running = false;

        // The paint and the present.
        ++frames;
        const bool last = options.max_frames && frames >= *options.max_frames;
        const std::array<float, 4> clear = app->clear_color(ctx.style().visuals);
        scrolled.clear();
        for (const ScrollPlace& place : out.scroll_places)
            scrolled.push_back({place.id.value(), place.clip, place.offset});
        FrameShown shown = presenter->show({surface.px(), out.pixels_per_point, clear, &pass.prims,
                                            &out.textures_delta, pump.must_present, pump.shown,
                                            last && options.screenshot != nullptr, &scrolled});
        if (shown.screenshot) options.screenshot(*shown.screenshot);
        if (shown.presented) {
            pump.must_present = false;
            if (++swapped == 1) {
                if (options.first_frame_swapped) options.first_frame_swapped();
                if (options.icon) {
                    if (std::optional<kestrine::PixelImage> icon = options.icon()) set_window_icon(window, *icon);
                }
            }
        }
        if (options.frame_painted)
            options.frame_painted({frames, surface.px(), out.pixels_per_point, clear, &pass.prims,
                                   &out.textures_delta, shown.presented, shown.partial, true, shown.moved});

        const double t_paint = now_seconds();
        // Looked up every frame so that it can be switched on in a running session.
        if (std::getenv("CORVANE_FRAME_TIMING"))
            app->frame_timing(ctx, {frames, pass.t_input - frame_start, pass.t_update - pass.t_input,
                                    pass.t_tess - pass.t_update, t_paint - pass.t_tess, t_paint - frame_start,
                                    thread_cpu_seconds() - frame_cpu_start, shown.presented});
        const auto when = [&](double delay) {
            return now_seconds() + (pump.shown || delay == 0 ? delay : std::numeric_limits<double>::infinity());
        };
        deadline = when(out.repaint_delay);
        pass_deadline = when(out.pass_delay);
        if (out.repaint_for_background) {
            deadline = std::max(deadline, pacer.earliest_background());
            pass_deadline = std::max(pass_deadline, pacer.earliest_background());
        }
        if (carried_input) deadline = pass_deadline = now_seconds();
        if (options.max_frames && frames < *options.max_frames) deadline = now_seconds();
        if (last) pump.running = false;
        // Kept only while the animations will ask for frames of their own; the meshes let go
        // lend their buffers to the next pass.
        kestrine::keep_spare_meshes(std::move(kept_prims));
        kept_prims = {};
        if (out.repaint_delay < out.pass_delay) kept_prims = std::move(pass.prims);
        else kestrine::keep_spare_meshes(std::move(pass.prims));
        kept_ppp = out.pixels_per_point;
        kept_surface = surface;
    }

    save_all();
    // The window goes at once; the application's end and the driver's may take longer.
    SDL_HideWindow(window);
    SDL_PumpEvents();
    {
        std::lock_guard saving(quit.save_lock());
        app->on_exit();
    }
    app.reset();
    platform.reset();
    presenter.reset();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    sdl_quit();
    return std::nullopt;
}

}  // namespace gui::runner
