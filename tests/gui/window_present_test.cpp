// The window's own painting and presenting, on software OpenGL under a virtual X
// server: a scripted session runs in the real runner with the real GL painter, and
// after every frame the window's pixels, read from the display server, must equal
// the same frame painted whole. One session hovers, clicks, opens popups, streams
// text into a scrolled area and resizes the window smaller and larger than it
// started, once and then every frame as a drag does; another streams into a column of
// framed messages that follows its end, with a list open over it, and scrolls it by the
// wheel, so that the kept pixels move with the column. Each runs at 1, 1.25, 1.5 and 2
// pixels per point, with the frame kept in the window's back buffer (software OpenGL)
// and once kept off-screen (as with hardware OpenGL). Snow that time alone moves falls
// for a while with nothing else asking for frames: those frames paint only the snow
// again over the last pass's meshes, and must equal a whole repaint too.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui/frame.hpp"
#include "gui/painter.hpp"
#include "gui/panel.hpp"
#include "gui/popup.hpp"
#include "gui/runner/gl_painter.hpp"
#include "gui/runner/runner.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/raster.hpp"
#include "gui/widgets.hpp"
#include "tests/support/virtual_display.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace gui {
namespace {

namespace fs = std::filesystem;

// The window at the start, in points; small, so that a frame costs little.
constexpr float kWidth = 240, kHeight = 180;
// Frames the whole session may take; it closes the window when its script ends.
constexpr uint64_t kFrameLimit = 600;
// Frames one step may wait for its condition.
constexpr int kStepLimit = 120;

// The two scripts.
enum class Script { Presenting, Scrolling };

// What the scripted application draws.
struct Scene {
    int counter = 0;
    std::string choice = "Alpha";
    std::string streamed = "A reply streams in:";
    Rect press, hover, combo, scroll;
    std::vector<std::pair<std::string, Rect>> options;  // while the list is open
    bool snowing = false;
    int passes = 0;
};

const LayerId kSnowLayer{Order::Background, Id::make("present_snow")};

// Flakes stepping twenty times a second over the rows; the seconds to the next step.
double snow(Painter& painter, Rect area, double t) {
    const double step = std::floor(t * 20);
    for (int i = 0; i < 14; ++i) {
        const float x = area.min.x + std::fmod(31.0f * static_cast<float>(i) + 5, area.width());
        const float y = area.min.y + static_cast<float>(std::fmod(11.0 * i + (10 + 2 * i) * step / 20, area.height()));
        painter.circle_filled({x, y}, 0.8f + 0.3f * static_cast<float>(i % 4), Color{240, 245, 255, 220});
    }
    return (step + 1) / 20 - t + 0.002;
}

// A column of messages as a chat shows them: rounded frames, a code block, lines and
// text, with the last reply growing and the column following its end.
void draw_column(Context& ctx, Scene& s) {
    s.options.clear();
    CentralPanel().show(ctx, [&](Ui& ui) {
        ui.horizontal([&](Ui& row) {
            s.combo = ComboBox(Id::make("combo")).width(110).selected_text(s.choice).show_ui(row, [&](Ui& list) {
                for (const char* option : {"Alpha", "Beta", "Gamma", "Delta"})
                    s.options.emplace_back(option, selectable_value(list, s.choice, std::string(option), option).rect);
            }).rect;
            row.label("Column");
        });
        s.scroll = ScrollArea::vertical().stick_to_bottom(true).max_height(ui.available_size().y).show(ui, [&](Ui& rows) {
            for (int i = 0; i < 5; ++i) {
                Frame::group(rows.style()).set_fill(Color{60, 64, 80, 255}).set_corner_radius(CornerRadius::same(6)).show(
                    rows, [&](Ui& m) { m.label("Question " + std::to_string(i) + ": how does it work?"); });
                rows.label("An answer in a few words, " + std::to_string(i));
                Frame::group(rows.style()).set_fill(Color{8, 8, 12, 255}).show(rows, [&](Ui& code) {
                    code.label(RichText("def step(items):\n    return sum(items)").monospace());
                });
                rows.separator();
            }
            rows.label(s.streamed);
        }).inner_rect;
    });
}

void draw(Context& ctx, Scene& s) {
    s.options.clear();
    ++s.passes;
    if (s.snowing) {
        const Rect area = ctx.screen_rect();
        ctx.paint_animation(kSnowLayer, area, [area](Painter& p, double t) { return snow(p, area, t); });
    }
    CentralPanel().show(ctx, [&](Ui& ui) {
        ui.heading("Presenting");
        ui.horizontal([&](Ui& row) {
            Response press = row.button("Press");
            if (press.clicked()) ++s.counter;
            s.press = press.rect;
            row.label("Counter " + std::to_string(s.counter));
        });
        Response hover = ui.button("Hover me");
        hover.on_hover_text("A tooltip over the rows below");
        s.hover = hover.rect;
        s.combo = ComboBox(Id::make("combo")).width(110).selected_text(s.choice).show_ui(ui, [&](Ui& list) {
            for (const char* option : {"Alpha", "Beta", "Gamma", "Delta"})
                s.options.emplace_back(option, selectable_value(list, s.choice, std::string(option), option).rect);
        }).rect;
        s.scroll = ScrollArea::vertical().stick_to_bottom(true).max_height(ui.available_size().y).show(ui, [&](Ui& rows) {
            for (int i = 0; i < 6; ++i) rows.label("Row " + std::to_string(i) + " above the reply");
            rows.label(s.streamed);
        }).inner_rect;
    });
}

// One step of the session: what it does when it starts, and when it is over.
struct Step {
    std::string name;
    std::function<void(RawInput&)> act;
    // Checked after each frame of the step; `settled` is true when that frame
    // changed nothing on the screen.
    std::function<bool(const runner::PaintedFrame&, bool settled)> done;
};

bool settled_only(const runner::PaintedFrame&, bool settled) { return settled; }

// The window as the display server shows it, RGB rows from the top.
std::vector<uint8_t> window_pixels(Display* x, Window w, std::array<uint32_t, 2> px) {
    XImage* img = XGetImage(x, w, 0, 0, px[0], px[1], AllPlanes, ZPixmap);
    if (!img) return {};
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++s;
        return s;
    };
    const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
    const bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst;
    std::vector<uint8_t> out(static_cast<size_t>(px[0]) * px[1] * 3);
    for (uint32_t y = 0; y < px[1]; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        for (uint32_t x0 = 0; x0 < px[0]; ++x0) {
            unsigned long p;
            if (direct) {
                const uint8_t* q = row + x0 * 4;
                p = q[0] | q[1] << 8 | q[2] << 16 | static_cast<unsigned long>(q[3]) << 24;
            } else {
                p = XGetPixel(img, static_cast<int>(x0), static_cast<int>(y));
            }
            uint8_t* o = &out[(static_cast<size_t>(y) * px[0] + x0) * 3];
            o[0] = static_cast<uint8_t>((p & img->red_mask) >> rs);
            o[1] = static_cast<uint8_t>((p & img->green_mask) >> gs);
            o[2] = static_cast<uint8_t>((p & img->blue_mask) >> bs);
        }
    }
    XDestroyImage(img);
    return out;
}

kestrine::PixelImage picture(const std::vector<uint8_t>& rgb, std::array<uint32_t, 2> px) {
    kestrine::PixelImage img = kestrine::PixelImage::filled({px[0], px[1]}, Color::BLACK);
    for (size_t i = 0; i < img.pixels.size() && i * 3 + 2 < rgb.size(); ++i)
        img.pixels[i] = Color{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
    return img;
}

// Runs the session in the window and compares every frame; one line of findings.
class Session : public runner::App {
public:
    // Findings are written to `out` as they come, so that they outlive a crash.
    Session(Script script, float scale, bool off_screen, int out)
        : kind_(script), scale_(scale), off_screen_(off_screen), out_(out) {
        if (kind_ == Script::Presenting) build_script();
        else build_scrolling_script();
    }

    void raw_input_hook(Context&, RawInput& raw) override {
        // The session keeps its own time: a frame is a sixtieth of a second.
        clock_ += 1.0 / 60;
        raw.time = clock_;
        if (release_at_) {
            raw.events.push_back(PointerButtonEvent{*release_at_, PointerButton::Primary, false, {}});
            release_at_.reset();
        }
        if (step_ < script_.size() && !started_) {
            started_ = true;
            if (script_[step_].act) script_[step_].act(raw);
        }
    }

    double animation_time(Context&, double) override {
        clock_ += 1.0 / 60;
        return clock_;
    }

    void update(Context& ctx) override {
        ctx_ = ctx;
        if (kind_ == Script::Presenting) draw(ctx, scene_);
        else draw_column(ctx, scene_);
        if (step_ >= script_.size()) ctx.send_viewport_cmd(ViewportCommand::Close);
    }

    // After every frame the runner painted.
    void painted(const runner::PaintedFrame& f) {
        if (!reference_) open_reference();
        ++frames_;
        if (f.partial) ++partial_;
        if (f.moved) ++moved_;
        if (!f.pass) {
            ++snow_frames_;
            if (f.partial) ++partial_snow_;
        }
        if (f.presented && step_ < script_.size()) sizes_.insert(std::pair{f.screen_px[0], f.screen_px[1]});
        compare(f);
        if (step_ >= script_.size()) return;
        ++in_step_;
        const bool settled = !f.presented && !release_at_;
        if (script_[step_].done(f, settled)) {
            ++step_;
            started_ = false;
            in_step_ = 0;
            if (step_ < script_.size())
                say("step: " + script_[step_].name + " (from frame " + std::to_string(f.frame + 1) + ")");
            // A step starts in a pass, as input does; frames that only the snow asks for
            // run none.
            if (ctx_) ctx_->request_repaint();
        } else if (in_step_ > kStepLimit) {
            if (failure_.empty()) failure_ = "the step \"" + script_[step_].name + "\" never finished";
            step_ = script_.size();
        }
    }

    void on_exit() override { say("end: " + report() + (passed() ? "\nPASS" : "\nFAIL")); }

    std::string report() const {
        char scale[16];
        std::snprintf(scale, sizeof scale, "%.2f", static_cast<double>(scale_));
        std::string r = std::string(scale) + " pixels per point, frame kept " +
                        (off_screen_ ? "off-screen: " : "in the back buffer: ") + std::to_string(frames_) + " frames, " +
                        std::to_string(partial_) + " partial, " + std::to_string(moved_) + " moved, " +
                        std::to_string(compared_) + " compared, " + std::to_string(sizes_.size()) + " sizes, " +
                        std::to_string(snow_frames_) + " of the snow alone (" + std::to_string(partial_snow_) +
                        " partial), " + std::to_string(mismatches_) +
                        " differing from a whole repaint";
        if (!first_mismatch_.empty()) r += "; first at " + first_mismatch_;
        if (!failure_.empty()) r += "; " + failure_;
        if (step_ < script_.size()) r += "; ended in the step \"" + script_[step_].name + "\"";
        if (!acted()) r += "; the clicks did not all land (counter " + std::to_string(scene_.counter) + ", choice " +
                           scene_.choice + ")";
        return r;
    }
    bool passed() const {
        if (mismatches_ != 0 || !failure_.empty() || step_ < script_.size() || !acted()) return false;
        if (kind_ == Script::Scrolling) return moved_ >= 10;
        return partial_ >= 8 && sizes_.size() >= 3 && partial_snow_ >= 6;
    }
    // The session did what its steps say.
    bool acted() const {
        if (kind_ == Script::Scrolling) return scene_.choice == "Gamma";
        return scene_.counter == 4 && scene_.choice == "Beta";
    }

private:
    void say(const std::string& line) const {
        const std::string text = line + "\n";
        (void)!::write(out_, text.data(), text.size());
    }

    void open_reference() {
        reference_ = std::make_unique<runner::GlPainter>();
        if (auto e = reference_->init()) failure_ = "the reference painter did not start: " + *e;
        if (!off_screen_) reference_->keep_frame_in_back_buffer();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(SDL_GL_GetCurrentWindow(), &info) && info.subsystem == SDL_SYSWM_X11) {
            sdl_display_ = info.info.x11.display;
            window_ = info.info.x11.window;
        }
        // The pixels are read, and the window resized, as another client would.
        viewer_ = XOpenDisplay(nullptr);
        if (!viewer_ || !window_) failure_ = "no X11 window to read";
    }

    void compare(const runner::PaintedFrame& f) {
        const std::array<uint32_t, 2> px = f.screen_px;
        if (viewer_ && window_ && (f.presented || shown_px_ != px)) {
            // Everything the window's client sent is on the screen before it is read.
            XSync(sdl_display_, False);
            XWindowAttributes attrs;
            // A window between two sizes shows a frame for the size that comes next.
            shown_.clear();
            shown_px_ = {};
            if (XGetWindowAttributes(viewer_, window_, &attrs) && attrs.width == static_cast<int>(px[0]) &&
                attrs.height == static_cast<int>(px[1])) {
                shown_ = window_pixels(viewer_, window_, px);
                shown_px_ = px;
            }
        }
        // A frame that presented nothing leaves the screen as it was.
        const std::vector<uint8_t>& shown = shown_;
        // The same frame painted whole, into the same kind of buffer and copied to the
        // window's back buffer the same way (rasterising into another kind of buffer
        // breaks ties at pixel centres differently). A frame kept in the back buffer is
        // then the whole frame: were the last one wrong, it was reported already.
        reference_->set_textures(*f.textures);
        reference_->paint(f.clear, f.screen_px, f.pixels_per_point, *f.primitives);
        reference_->present(px);
        if (shown.empty()) return;
        const std::vector<uint8_t> rgba = reference_->read_pixels(px);
        ++compared_;
        size_t differing = 0;
        std::vector<uint8_t> whole(shown.size());
        for (size_t i = 0; i * 3 < shown.size(); ++i) {
            for (int c = 0; c < 3; ++c) whole[i * 3 + c] = rgba[i * 4 + c];
            if (shown[i * 3] != whole[i * 3] || shown[i * 3 + 1] != whole[i * 3 + 1] || shown[i * 3 + 2] != whole[i * 3 + 2])
                ++differing;
        }
        if (differing == 0) return;
        if (mismatches_++ == 0) {
            first_mismatch_ = "frame " + std::to_string(f.frame) + " (" + std::to_string(px[0]) + "x" +
                              std::to_string(px[1]) + ", " + (f.partial ? "partial" : "whole") + ") in the step \"" +
                              (step_ < script_.size() ? script_[step_].name : std::string("closing")) + "\": " +
                              std::to_string(differing) + " pixels";
            say("differs: " + first_mismatch_);
            if (const char* dir = std::getenv("CORVANE_TEST_PICTURES")) {
                const std::string stem = std::string(dir) + "/present_" + std::to_string(static_cast<int>(scale_ * 100)) +
                                         (off_screen_ ? "_off" : "");
                gui::testing::write_png(stem + "_shown.png", picture(shown, px));
                gui::testing::write_png(stem + "_whole.png", picture(whole, px));
                // The differing pixels in red over a dimmed whole repaint.
                std::vector<uint8_t> marked(whole.size());
                for (size_t i = 0; i * 3 < whole.size(); ++i) {
                    const bool same = std::equal(&shown[i * 3], &shown[i * 3 + 3], &whole[i * 3]);
                    for (int c = 0; c < 3; ++c) marked[i * 3 + c] = static_cast<uint8_t>(whole[i * 3 + c] / 3);
                    if (!same) marked[i * 3] = 255;
                }
                gui::testing::write_png(stem + "_diff.png", picture(marked, px));
            }
        }
    }

    // Resizes the window from outside, as a window manager does, to `factor` of its start.
    void resize(float factor) {
        const int w = static_cast<int>(kWidth * scale_ * factor), h = static_cast<int>(kHeight * scale_ * factor);
        target_ = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        if (!viewer_) return;
        XResizeWindow(viewer_, window_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        // Once the server has resized the window, a round trip on the window's own
        // connection brings the events it sent meanwhile into that connection's queue:
        // the next frame sees the new size, however busy the machine is.
        XSync(viewer_, False);
        XSync(sdl_display_, False);
    }

    static Pos2 centre(Rect r) { return r.center(); }
    // Pressed in this frame, released in the next, as a hand clicks.
    void click(RawInput& raw, Pos2 at) {
        raw.events.push_back(PointerMoved{at});
        raw.events.push_back(PointerButtonEvent{at, PointerButton::Primary, true, {}});
        release_at_ = at;
    }

    Step streaming(int words) {
        return Step{"streaming " + std::to_string(words) + " words into the scrolled rows",
                    [](RawInput&) {},
                    [this, words, sent = 0](const runner::PaintedFrame&, bool settled) mutable {
                        if (sent < words) {
                            scene_.streamed += sent % 5 == 4 ? " and a longer word\n" : " word";
                            ++sent;
                            return false;
                        }
                        return settled;
                    }};
    }

    Step wheel(const std::string& name, float lines) {
        return {name,
                [this, lines](RawInput& r) {
                    r.events.push_back(PointerMoved{centre(scene_.scroll)});
                    r.events.push_back(WheelEvent{WheelUnit::Line, {0, lines}, TouchPhase::Move, {}});
                },
                settled_only};
    }

    Step choose(const std::string& option) {
        return {"choosing " + option + " closes the list",
                [this, option](RawInput& r) {
                    for (const auto& [name, rect] : scene_.options)
                        if (name == option) click(r, centre(rect));
                },
                settled_only};
    }

    void build_scrolling_script() {
        script_ = {
            {"the first frames", nullptr, settled_only},
            streaming(30),
            {"a list opens over the column", [this](RawInput& r) { click(r, centre(scene_.combo)); }, settled_only},
            streaming(10),
            choose("Gamma"),
            wheel("the wheel scrolls the column back", 2),
            wheel("and further back", 3),
            wheel("and forth again", -1),
            streaming(5),
            wheel("the wheel brings the end back", -20),
            streaming(10),
        };
    }

    void build_script() {
        auto size_reached = [this](const runner::PaintedFrame& f, bool settled) {
            return f.screen_px == target_ && settled;
        };
        script_ = {
            {"the first frames", nullptr, settled_only},
            {"hovering a button", [this](RawInput& r) { r.events.push_back(PointerMoved{centre(scene_.press)}); },
             settled_only},
            {"a click changes a label", [this](RawInput& r) { click(r, centre(scene_.press)); }, settled_only},
            {"the tooltip after a wait",
             [this](RawInput& r) {
                 r.events.push_back(PointerMoved{centre(scene_.hover)});
                 clock_ += 1.0;
             },
             settled_only},
            {"a list opens over the rows", [this](RawInput& r) { click(r, centre(scene_.combo)); }, settled_only},
            {"choosing closes it",
             [this](RawInput& r) {
                 for (const auto& [name, rect] : scene_.options)
                     if (name == "Gamma") click(r, centre(rect));
             },
             settled_only},
            streaming(8),
            {"the wheel scrolls the rows back",
             [this](RawInput& r) {
                 r.events.push_back(PointerMoved{centre(scene_.scroll)});
                 r.events.push_back(WheelEvent{WheelUnit::Line, {0, 2}, TouchPhase::Move, {}});
             },
             settled_only},
            {"shrinking the window", [this](RawInput&) { resize(0.8f); }, size_reached},
            {"hovering after shrinking", [this](RawInput& r) { r.events.push_back(PointerMoved{centre(scene_.press)}); },
             settled_only},
            {"a click after shrinking", [this](RawInput& r) { click(r, centre(scene_.press)); }, settled_only},
            {"growing past the start size", [this](RawInput&) { resize(1.2f); }, size_reached},
            {"a list opens after growing", [this](RawInput& r) { click(r, centre(scene_.combo)); }, settled_only},
            {"choosing again",
             [this](RawInput& r) {
                 for (const auto& [name, rect] : scene_.options)
                     if (name == "Beta") click(r, centre(rect));
             },
             settled_only},
            streaming(6),
            {"dragging the window's corner: a new size every frame", [this](RawInput&) { resize(1.1f); },
             [this, sizes = std::vector<float>{0.9f, 1.3f, 1.0f, 1.25f, 0.85f, 1.15f}, next = size_t{0}](
                 const runner::PaintedFrame& f, bool settled) mutable {
                 if (next < sizes.size()) {
                     resize(sizes[next++]);
                     return false;
                 }
                 return f.screen_px == target_ && settled;
             }},
            {"a click after the drag", [this](RawInput& r) { click(r, centre(scene_.press)); }, settled_only},
            // The snow alone asks for frames: they paint only it again, the pass does not
            // run; a click meanwhile gets a whole pass, and the snow falls on after it.
            {"snow falls with nothing else asking for frames",
             [this](RawInput&) { scene_.snowing = true; },
             [this, start = -1, frames = 0](const runner::PaintedFrame& f, bool) mutable {
                 if (!f.pass && start < 0) start = scene_.passes;
                 if (!f.pass && f.partial) ++frames;
                 if (frames < 6) return false;
                 if (scene_.passes != start) failure_ = "the pass ran for frames only the snow asked for";
                 return true;
             }},
            {"a click while it snows", [this](RawInput& r) { click(r, centre(scene_.press)); },
             [this, frames = 0](const runner::PaintedFrame& f, bool) mutable {
                 frames += f.pass ? 0 : 1;
                 return scene_.counter == 4 && frames >= 4;
             }},
            {"the snow stops", [this](RawInput& r) {
                 scene_.snowing = false;
                 r.events.push_back(PointerMoved{centre(scene_.hover)});
             }, settled_only},
        };
    }

    Script kind_;
    float scale_;
    bool off_screen_;
    int out_;
    Scene scene_;
    std::vector<Step> script_;
    size_t step_ = 0;
    bool started_ = false;
    int in_step_ = 0;
    double clock_ = 0;
    std::optional<Pos2> release_at_;
    std::optional<Context> ctx_;
    std::array<uint32_t, 2> target_{};
    std::vector<uint8_t> shown_;  // the window's pixels after the last frame presented
    std::array<uint32_t, 2> shown_px_{};
    std::unique_ptr<runner::GlPainter> reference_;
    Display* sdl_display_ = nullptr;
    Display* viewer_ = nullptr;
    Window window_ = 0;
    size_t frames_ = 0, partial_ = 0, moved_ = 0, compared_ = 0, mismatches_ = 0, snow_frames_ = 0, partial_snow_ = 0;
    std::set<std::pair<uint32_t, uint32_t>> sizes_;
    std::string first_mismatch_, failure_;
};

struct Outcome {
    int status = -1;  // the child's exit status, or -signal
    std::string report;
};

// The sessions: the desktop's scale as an Xft.dpi value, and whether the frame is kept
// off-screen (as with hardware OpenGL) instead of in the window's back buffer.
struct SessionKind {
    int dpi;
    bool off_screen;
};
constexpr SessionKind kSessions[] = {{96, false}, {120, false}, {144, false}, {192, false}, {144, true}};

// Runs one session per scale, in one child process: a display server's error ends
// the program that gets it, and that must end the sessions, not the tests.
Outcome run_sessions(Script script, const std::string& display, const fs::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SDL_VIDEODRIVER");
        ::unsetenv("CORVANE_PAINT_WHOLE");
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Display* x = XOpenDisplay(nullptr);
        if (!x) ::_exit(3);
        // A GLX visual chosen on a connection that stays open keeps the GL driver loaded
        // from one session to the next: only the first pays for loading it.
        if (void* gl = ::dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
            using Choose = XVisualInfo* (*)(Display*, int, int*);
            if (auto choose = reinterpret_cast<Choose>(::dlsym(gl, "glXChooseVisual"))) {
                int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, 0};
                if (XVisualInfo* visual = choose(x, DefaultScreen(x), attributes)) XFree(visual);
            }
        }
        for (const auto [dpi, off_screen] : kSessions) {
            // The desktop's scale, as the runner reads it from the X resources.
            const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
            XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(resources.data()),
                            static_cast<int>(resources.size()));
            XSync(x, False);
            const float scale = static_cast<float>(dpi) / 96.0f;
            runner::NativeOptions options;
            options.title = "Presenting";
            options.app_id = "corvane-present-test";
            options.inner_size = {kWidth, kHeight};
            options.min_inner_size = {100, 80};
            options.state_path =
                (dir / ("state-" + std::to_string(dpi) + (off_screen ? "-off" : "") + ".json")).string();
            options.frame_off_screen = off_screen;
            options.program_cache_path = "";
            options.max_frames = kFrameLimit;
            Session* session = nullptr;
            options.frame_painted = [&](const runner::PaintedFrame& f) {
                if (session) session->painted(f);
            };
            auto error = runner::run_native(options, [&](runner::CreationContext&) {
                auto s = std::make_unique<Session>(script, scale, off_screen, fds[1]);
                session = s.get();
                return s;
            });
            if (error) {
                const std::string line = "the window did not start: " + *error + "\n";
                (void)!::write(fds[1], line.data(), line.size());
                break;
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    Outcome out;
    // Bounded, so that sessions that hang fail instead of holding the tests.
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0) {
            ::kill(pid, SIGKILL);
            out.report += "(the sessions hung)";
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return out;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void expect_every_frame_equals_a_whole_repaint(Script script) {
    if (!corvane::testing::VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    corvane::testing::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const fs::path dir = fs::path(::testing::TempDir()) / ("present-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Outcome out = run_sessions(script, display.name(), dir);
    // No window with OpenGL 3.3 on this display server: nothing to look at.
    if (out.report.starts_with("the window did not start")) GTEST_SKIP() << out.report;
    EXPECT_EQ(out.status, 0) << "a session ended abnormally; it had reported:\n" << out.report;
    EXPECT_EQ(count(out.report, "\nPASS"), std::size(kSessions)) << out.report;
    fs::remove_all(dir);
}

TEST(WindowPresent, EveryFrameOnScreenEqualsAWholeRepaintAtEveryScale) {
    expect_every_frame_equals_a_whole_repaint(Script::Presenting);
}

// The column's kept pixels move as it follows the growing reply and as the wheel
// scrolls it; what the move brings into view, and the list over it, is painted.
TEST(WindowPresent, AScrolledColumnMovesItsKeptPixelsAndEqualsAWholeRepaint) {
    expect_every_frame_equals_a_whole_repaint(Script::Scrolling);
}

// A window that draws nothing, for the runner's own behaviour.
class Blank : public runner::App {
public:
    void update(Context&) override {}
};

// The window icon's pixels as the display server holds them (_NET_WM_ICON: width,
// height, then one ARGB value a pixel), none while the window has no icon.
std::vector<unsigned long> window_icon(Display* x, SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    // The window's own connection may still hold the property change in its buffer, or
    // the server may not have read it yet: wait until it has, then ask on ours.
    XSync(info.info.x11.display, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, info.info.x11.window, XInternAtom(x, "_NET_WM_ICON", False), 0, 1 << 16, False,
                       XA_CARDINAL, &type, &format, &items, &left, &data);
    std::vector<unsigned long> out;
    // Format 32 comes as longs, sign-extended; the values are 32 bits.
    if (data && format == 32)
        for (unsigned long i = 0; i < items; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFUL);
    if (data) XFree(data);
    return out;
}

// The icon is decoded once the first frame is on the screen (it would only delay that
// frame) and then reaches the window, with its colours un-premultiplied.
TEST(WindowIcon, IsAskedForOnceAfterTheFirstFrameIsShownAndReachesTheWindow) {
    if (!corvane::testing::VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    corvane::testing::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    const fs::path dir = fs::path(::testing::TempDir()) / ("icon-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("SDL_VIDEODRIVER");
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        Display* x = XOpenDisplay(nullptr);
        if (!x) ::_exit(3);
        std::string report;
        bool swapped = false;
        int asked = 0, asked_before_swap = 0;
        runner::NativeOptions options;
        options.title = "Icon";
        options.app_id = "corvane-icon-test";
        options.inner_size = {160, 120};
        options.min_inner_size = {100, 80};
        options.state_path = (dir / "state.json").string();
        options.program_cache_path = "";
        options.max_frames = 3;
        auto icon_text = [&](const char* when) {
            report += when;
            report += " icon";
            for (unsigned long v : window_icon(x, SDL_GL_GetCurrentWindow())) report += " " + std::to_string(v);
            report += "\n";
        };
        options.first_frame_swapped = [&] {
            swapped = true;
            icon_text("first frame shown,");
        };
        options.icon = [&] {
            ++asked;
            if (!swapped) ++asked_before_swap;
            kestrine::PixelImage icon;
            icon.size = {2, 1};
            icon.source_size = {2, 1};
            // Premultiplied: opaque red, and green at half coverage.
            icon.pixels = {Color{255, 0, 0, 255}, Color{0, 128, 0, 128}};
            return std::optional<kestrine::PixelImage>(icon);
        };
        options.frame_painted = [&](const runner::PaintedFrame& f) {
            icon_text(("frame " + std::to_string(f.frame) + ",").c_str());
        };
        auto error = runner::run_native(options, [](runner::CreationContext&) { return std::make_unique<Blank>(); });
        if (error) report = "the window did not start: " + *error + "\n";
        report += "asked " + std::to_string(asked) + " before the swap " + std::to_string(asked_before_swap) + "\n";
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0) {
            ::kill(pid, SIGKILL);
            report += "(the window hung)";
            break;
        }
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        report.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(dir);
    if (report.starts_with("the window did not start")) GTEST_SKIP() << report;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
    // The first frame goes out without it; from then on the window has it: 2 x 1, opaque
    // red and half-transparent green as ARGB.
    EXPECT_NE(report.find("first frame shown, icon\n"), std::string::npos) << report;
    const std::string icon = " icon 2 1 " + std::to_string(0xFFFF0000UL) + " " + std::to_string(0x8000FF00UL) + "\n";
    for (const char* frame : {"frame 1,", "frame 2,", "frame 3,"})
        EXPECT_NE(report.find(frame + icon), std::string::npos) << report;
    EXPECT_NE(report.find("asked 1 before the swap 0\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace gui
