#pragma once
// A CPU rasteriser for a frame's clipped meshes, so a screen can be looked at and
// compared without a display or GL.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrine/src/image.hpp"
#include "kestrine/src/shape.hpp"
#include "kestrine/src/texture_registry.hpp"

namespace gui::testing {

class SoftwareRenderer {
public:
    // Applies the texture creations, updates and frees of one frame.
    void apply(const kestrine::TextureChanges& changes);
    // Paints the primitives over a cleared image of the screen size in pixels.
    kestrine::PixelImage render(const std::vector<kestrine::ClipPrimitive>& primitives, size_t width, size_t height,
                                float pixels_per_point, kestrine::Color clear) const;
    // Paints the primitives again over `image` (the frame before) only within `box`
    // (pixels, from the top left, max exclusive), after clearing that box: what a
    // window that keeps its last frame does for a damaged part.
    void render_within(kestrine::PixelImage& image, const std::vector<kestrine::ClipPrimitive>& primitives,
                       float pixels_per_point, kestrine::Color clear, std::array<int32_t, 4> box) const;
    const kestrine::PixelImage* texture(kestrine::TextureId id) const;

private:
    void paint(kestrine::PixelImage& image, const std::vector<kestrine::ClipPrimitive>& primitives, float ppp,
               std::array<int32_t, 4> box) const;
    std::unordered_map<kestrine::TextureId, kestrine::PixelImage> textures_;
};

// Writes straight-alpha RGBA PNG; false when the file cannot be written.
bool write_png(const std::string& path, const kestrine::PixelImage& image);

}  // namespace gui::testing
