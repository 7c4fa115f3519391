#pragma once
// Paints each frame and puts it on the window. It alone knows where the last frame is
// kept (an off-screen frame, or the window's back buffer with the sub-buffer copy) and
// what a new window size or scale does to it: `surface_changed` is the one place a
// change of either goes through.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/runner/frame_damage.hpp"
#include "gui/runner/gl_painter.hpp"
#include "gui/runner/sub_buffer.hpp"
#include "kestrine/src/image.hpp"

struct SDL_Window;

namespace gui::runner {

// One frame as the presenter takes it.
struct FrameToShow {
    std::array<uint32_t, 2> screen_px{};
    float pixels_per_point = 1;
    std::array<float, 4> clear{};  // premultiplied
    const std::vector<kestrine::ClipPrimitive>* primitives = nullptr;
    const kestrine::TextureChanges* textures = nullptr;
    bool must_present = false;  // the display may have dropped what the window showed
    bool shown = true;          // false while the window is hidden or minimised
    bool screenshot = false;    // read the frame back and present it even if unchanged
    const std::vector<ScrolledArea>* scrolled = nullptr;  // the frame's scroll areas
    // For each primitive, the one of the frame shown before it is a copy of (-1: none).
    const std::vector<int64_t>* kept = nullptr;
};

// What the presenter did with a frame.
struct FrameShown {
    bool presented = false;  // something was put on the screen
    bool partial = false;    // painted within damaged boxes over the kept frame
    bool swapped = false;    // presented by a buffer swap rather than copies of parts
    bool moved = false;      // kept pixels of a scroll area moved with it
    std::optional<kestrine::PixelImage> screenshot;
};

class Presenter {
public:
    // Needs the window's GL context current. With `paint_whole` every frame that
    // changes anything is painted whole (for comparing); with `off_screen` the frame is
    // kept off-screen even where the window's back buffer could keep it (for tests).
    std::optional<std::string> init(SDL_Window* window, const std::string& program_cache_path, bool paint_whole,
                                    bool off_screen = false);
    GlPainter& painter() { return painter_; }
    FrameShown show(const FrameToShow& frame);

private:
    // The window's drawable took another size, or the frame another scale.
    void surface_changed(std::array<uint32_t, 2> px, float ppp);

    SDL_Window* window_ = nullptr;
    GlPainter painter_;
    SubBufferPresenter sub_buffer_;
    FrameDamage damage_;
    bool paint_whole_ = false;
    std::array<uint32_t, 2> surface_px_{};
    float surface_ppp_ = 0;
    // The driver measures the window's drawable only after a swap (software GL on X11).
    bool measured_at_swaps_ = false;
    // The driver measures the drawable at this frame's drawing: the frame goes out by a
    // swap, and the drawable is measured again right after it.
    bool swap_next_ = false;
};

}  // namespace gui::runner
