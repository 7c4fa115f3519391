#pragma once
// Puts parts of the window's back buffer on the screen without a swap, through
// GLX_MESA_copy_sub_buffer. The back buffer then keeps the last frame from one frame
// to the next (nothing ever swaps it away), and showing a change costs what the
// change covers instead of a copy of the whole window. Used with software
// rasterisers on X11, where that copy costs more than painting a small change.

#include <array>
#include <cstdint>
#include <string_view>

#include "gui/runner/frame_damage.hpp"

struct SDL_Window;

namespace gui::runner {

class SubBufferPresenter {
public:
    // Ready when the window is an X11 one, the renderer named is a software one and
    // the GLX client offers the copy; otherwise the runner keeps its frame off-screen.
    bool init(SDL_Window* window, std::string_view renderer);
    bool ready() const { return copy_ != nullptr; }
    // Shows a box of the back buffer (origin at the top left).
    void show(const PixelBox& box, std::array<uint32_t, 2> screen_px) const;

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void (*copy_)(void*, unsigned long, int, int, int, int) = nullptr;
};

// Whether a GL_RENDERER string names a rasteriser that runs on the CPU.
bool software_renderer(std::string_view renderer);
// Whether the window is an X11 one.
bool x11_window(SDL_Window* window);

// The socket of the window's connection to its display server, or -1 when it cannot be
// told. Shut down, the display server drops the window at once, however long the rest of
// the process takes to end.
int display_socket(SDL_Window* window);

}  // namespace gui::runner
