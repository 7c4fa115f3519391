/*
 * Works on the native handles that SDL reports for a window. SubBufferPresenter::init looks up the
 * GLX copy function at run time and keeps it with the X11 display and window; until it has
 * succeeded, show does nothing. The remaining functions classify the renderer and the window
 * system, or find the descriptor of the display connection.
 */
#include "gui/runner/sub_buffer.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>
#include <string>

namespace gui::runner {

bool software_renderer(std::string_view renderer) {
    // Matches anywhere in the text, as renderer strings carry details after the name, such as
    // "llvmpipe (LLVM ...)".
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

bool x11_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version from the struct to learn its layout, so it must be filled in before
    // the query.
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

bool SubBufferPresenter::init(SDL_Window* window, std::string_view renderer) {
    // Cleared first and set last, so a repeated init that fails leaves ready() false.
    copy_ = nullptr;
    if (!software_renderer(renderer)) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    using ClientString = const char* (*)(Display*, int);
    auto client_string = reinterpret_cast<ClientString>(SDL_GL_GetProcAddress("glXGetClientString"));
    if (!client_string) return false;
    constexpr int kGlxExtensions = 3;
    const char* extensions = client_string(info.info.x11.display, kGlxExtensions);
    if (!extensions) return false;
    // Whole names only: one may be the start of another.
    const std::string list = std::string(" ") + extensions + " ";
    if (list.find(" GLX_MESA_copy_sub_buffer ") == std::string::npos) return false;
    // A non-null pointer alone proves nothing, as GLX may return one for an unsupported function;
    // hence the extension check before it.
    auto copy = SDL_GL_GetProcAddress("glXCopySubBufferMESA");
    if (!copy) return false;
    display_ = info.info.x11.display;
    window_ = info.info.x11.window;
    copy_ = reinterpret_cast<void (*)(void*, unsigned long, int, int, int, int)>(copy);
    return true;
}

void SubBufferPresenter::show(const PixelBox& box, std::array<uint32_t, 2> px) const {
    if (!copy_) return;
    // Clipped before the flip. In an 800x600 frame, the box from (10, 20) to (110, 70) is copied
    // from x 10, y 600 - 70 = 530, at 100x50.
    const PixelBox b = box.intersect({0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])});
    if (b.empty()) return;
    // GLX counts from the bottom.
    copy_(display_, window_, b.x0, static_cast<int>(px[1]) - b.y1, b.x1 - b.x0, b.y1 - b.y0);
}

int display_socket(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    // The descriptor still belongs to the Xlib connection; the caller only borrows it.
    if (info.subsystem == SDL_SYSWM_X11) return ConnectionNumber(info.info.x11.display);
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    if (info.subsystem == SDL_SYSWM_WAYLAND) {
        using GetFd = int (*)(void*);
        // Looked up among the loaded libraries, which avoids linking to the Wayland client; when
        // it is not found, the result is -1.
        if (auto get_fd = reinterpret_cast<GetFd>(dlsym(RTLD_DEFAULT, "wl_display_get_fd")))
            return get_fd(info.info.wl.display);
    }
#endif
    return -1;
}

}  // namespace gui::runner
