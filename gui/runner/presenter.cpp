#include "gui/runner/presenter.hpp"

#include <SDL2/SDL.h>

namespace gui::runner {

std::optional<std::string> Presenter::init(SDL_Window* window, const std::string& program_cache_path,
                                           bool paint_whole, bool off_screen) {
    window_ = window;
    paint_whole_ = paint_whole;
    if (auto e = painter_.init(program_cache_path)) return e;
    const std::string renderer = painter_.renderer();
    measured_at_swaps_ = software_renderer(renderer) && x11_window(window);
    if (!paint_whole && !off_screen && sub_buffer_.init(window, renderer)) painter_.keep_frame_in_back_buffer();
    // The driver measures the window at the first drawing, after the events of the first
    // frame were taken: that frame goes out like one of a new size.
    swap_next_ = measured_at_swaps_;
    return std::nullopt;
}

void Presenter::surface_changed(std::array<uint32_t, 2> px, float ppp) {
    // The software GLX driver measures the window only after a swap: until then its back
    // buffer keeps the old size, a frame painted into it lands shifted by the difference
    // in height, and a copy beyond its edge is refused by the display server, which ends
    // the program. The swap shows the frame kept at the old size a moment longer; the
    // frame painted next takes the window's new size.
    if (measured_at_swaps_ && px != surface_px_ && !swap_next_) {
        SDL_GL_SwapWindow(window_);
        swap_next_ = true;
    }
    // Nothing kept fits the new size or scale.
    damage_.invalidate();
    surface_px_ = px;
    surface_ppp_ = ppp;
}

FrameShown Presenter::show(const FrameToShow& f) {
    FrameShown shown;
    const std::array<uint32_t, 2> px = f.screen_px;
    painter_.set_textures(*f.textures);
    if (px != surface_px_ || f.pixels_per_point != surface_ppp_) surface_changed(px, f.pixels_per_point);
    // Only what changed since the last frame is painted again, over the kept frame; a
    // frame that changed nothing visible is not presented at all.
    static const std::vector<ScrolledArea> no_areas;
    Damage damage = damage_.next(*f.primitives, px, f.pixels_per_point, *f.textures, f.clear,
                                 f.scrolled ? *f.scrolled : no_areas, f.kept);
    if (paint_whole_ && !damage.none()) damage = Damage{true, {}};
    if (!f.shown) {
        // Nothing to show it on: painted whole once the window is back.
        damage = Damage{};
        damage_.invalidate();
    }
    painter_.paint(f.clear, px, f.pixels_per_point, *f.primitives, damage, &damage_);
    shown.partial = !damage.full && !damage.none();
    shown.moved = shown.partial && damage.move && painter_.keeps_frame();
    shown.presented = !damage.none() || f.must_present || f.screenshot;
    if (!shown.presented) return shown;

    painter_.present(px);
    if (f.screenshot) {
        std::vector<uint8_t> rgba = painter_.read_pixels(px);
        kestrine::PixelImage shot;
        shot.size = {px[0], px[1]};
        shot.source_size = {static_cast<float>(px[0]), static_cast<float>(px[1])};
        shot.pixels = kestrine::image::colors_from_premultiplied(rgba);
        shown.screenshot = std::move(shot);
    }
    if (!painter_.frame_in_back_buffer()) {
        SDL_GL_SwapWindow(window_);
        shown.swapped = true;
        if (swap_next_) painter_.measure_drawable();
        swap_next_ = false;
    } else if (swap_next_) {
        // A swap shows the whole back buffer at the size the driver measured, whatever the
        // window did meanwhile. The driver measures the window again right after it, so
        // that a resize from before that is among the events of the next frame and the
        // copies of later frames are placed by the size the driver has.
        SDL_GL_SwapWindow(window_);
        painter_.measure_drawable();
        swap_next_ = false;
        shown.swapped = true;
        // A swapped back buffer may keep nothing: the next frame is painted whole.
        damage_.invalidate();
    } else if (damage.full || damage.none()) {
        sub_buffer_.show({0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])}, px);
    } else {
        for (const PixelBox& box : copy_boxes(damage)) sub_buffer_.show(box, px);
    }
    return shown;
}

}  // namespace gui::runner
