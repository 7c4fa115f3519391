#pragma once
// RGBA images with premultiplied alpha, and the byte converters that build them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"

namespace kestrine {

using ImageSize = std::array<size_t, 2>;  // [width, height] in pixels

struct PixelImage {
    ImageSize size{0, 0};
    Vector source_size;        // every constructor here sets it to the pixel size
    std::vector<Color> pixels; // row-major from the top-left, width * height entries

    size_t width() const { return size[0]; }
    size_t height() const { return size[1]; }

    // An image of one colour.
    static PixelImage filled(ImageSize size, Color color);
    // Straight-alpha RGBA bytes; the count must be w * h * 4.
    static PixelImage from_rgba_unmultiplied(ImageSize size, std::span<const uint8_t> rgba);
    // Opaque RGB bytes; the count must be w * h * 3.
    static PixelImage from_rgb(ImageSize size, std::span<const uint8_t> rgb);

    // A copy of the sub-rectangle at pos of the given size.
    PixelImage region(ImageSize pos, ImageSize region_size) const;

    Color& at(size_t x, size_t y);
    const Color& at(size_t x, size_t y) const;

    friend bool operator==(const PixelImage&, const PixelImage&) = default;
};

}  // namespace kestrine

namespace kestrine::image {

// One colour per whole 4-byte chunk of straight-alpha RGBA, premultiplied.
std::vector<Color> premultiply_rgba(std::span<const uint8_t> bytes);
// One colour per whole 4-byte chunk, already premultiplied, copied unchanged.
std::vector<Color> colors_from_premultiplied(std::span<const uint8_t> bytes);
// One opaque colour per whole 3-byte chunk.
std::vector<Color> colors_from_rgb(std::span<const uint8_t> bytes);

// Premultiplies one straight-alpha pixel, rounding c * a / 255 to nearest.
Color premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

}  // namespace kestrine::image
