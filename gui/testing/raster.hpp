#pragma once
// A CPU rasteriser for a frame's clipped meshes, so a screen can be looked at and
// compared without a display or GL.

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
    const kestrine::PixelImage* texture(kestrine::TextureId id) const;

private:
    std::unordered_map<kestrine::TextureId, kestrine::PixelImage> textures_;
};

// Writes straight-alpha RGBA PNG; false when the file cannot be written.
bool write_png(const std::string& path, const kestrine::PixelImage& image);

}  // namespace gui::testing
