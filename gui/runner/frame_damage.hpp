#pragma once
// Which pixels of a frame can differ from the frame before it. Each clipped mesh is
// summed up by a hash of what it draws and the pixels it can touch; the meshes of the
// two frames are matched in paint order, and every mesh left without a partner, in
// either frame, damages its pixels. A pixel no such mesh touches is covered by the
// same meshes in the same order in both frames, so it keeps its colour; repainting
// the damaged pixels over the kept frame gives the frame painted whole.

#include <array>
#include <cstdint>
#include <vector>

#include "kestrine/src/shape.hpp"
#include "kestrine/src/texture_registry.hpp"

namespace gui::runner {

// Whole pixels, origin at the top left, max exclusive.
struct PixelBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : int64_t{x1 - x0} * (y1 - y0); }
    PixelBox intersect(const PixelBox& o) const;
    PixelBox unite(const PixelBox& o) const;
    bool intersects(const PixelBox& o) const { return !intersect(o).empty(); }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct Damage {
    bool full = false;
    std::vector<PixelBox> boxes;  // when not full; none at all: nothing visible changed

    bool none() const { return !full && boxes.empty(); }
};

// The pixels a clipped mesh can touch at `pixels_per_point`: its clip rectangle
// (rounded outwards) within the bounds of its vertices and the screen.
PixelBox mesh_pixels(const kestrine::ClipPrimitive& primitive, std::array<uint32_t, 2> screen_px,
                     float pixels_per_point);

class FrameDamage {
public:
    // Boxes at most; more are merged with their nearest.
    static constexpr size_t kMaxBoxes = 8;
    // Damage over this share of the screen is painted whole.
    static constexpr double kWholeShare = 0.6;

    // What differs between this frame and the one given last time, which it then
    // remembers. The first frame, and any change of screen size, scale or clear
    // colour, is damaged whole. A texture replaced or freed damages every mesh
    // sampling it; glyphs added to a texture do not (they fill texels no mesh used).
    Damage next(const std::vector<kestrine::ClipPrimitive>& primitives, std::array<uint32_t, 2> screen_px,
                float pixels_per_point, const kestrine::TextureChanges& changes, std::array<float, 4> clear);
    // The next frame is damaged whole (the kept pixels were lost).
    void invalidate() { valid_ = false; }
    // The pixels each primitive of the frame given last can touch, by index (empty
    // for those that draw nothing).
    const std::vector<PixelBox>& primitive_boxes() const { return boxes_; }

private:
    struct Entry {
        uint64_t hash = 0;
        PixelBox box;
        kestrine::TextureId texture;
    };
    std::vector<Entry> last_;
    bool valid_ = false;
    std::array<uint32_t, 2> screen_{};
    float ppp_ = 0;
    std::array<float, 4> clear_{};
    // Scratch kept between frames.
    std::vector<Entry> current_;
    std::vector<std::pair<uint64_t, uint32_t>> sorted_;
    std::vector<uint8_t> matched_;
    std::vector<PixelBox> boxes_;
};

}  // namespace gui::runner
