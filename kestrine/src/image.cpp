/*
 * Builds row-major pixel buffers from raw bytes or a single colour, copies rectangles out of them
 * and reads pixels with a bounds check. The byte factories compare the byte count with the image
 * size first, because the converters skip a trailing partial chunk and would otherwise return too
 * few pixels. A mismatch ends in programmer_error, which does not return, so the code after a
 * check can rely on it. Straight alpha is premultiplied during conversion.
 */
#include "kestrine/src/image.hpp"

#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine {

namespace {
std::string size_text(ImageSize size) {
    return "[" + std::to_string(size[0]) + ", " + std::to_string(size[1]) + "]";
}
}  // namespace

PixelImage PixelImage::filled(ImageSize size, Color color) {
    return {size, {static_cast<float>(size[0]), static_cast<float>(size[1])},
            std::vector<Color>(size[0] * size[1], color)};
}

PixelImage PixelImage::from_rgba_unmultiplied(ImageSize size, std::span<const uint8_t> rgba) {
    if (rgba.size() != size[0] * size[1] * 4) {
        programmer_error("size: " + size_text(size) + ", rgba.len(): " + std::to_string(rgba.size()));
    }
    return {size, {static_cast<float>(size[0]), static_cast<float>(size[1])},
            image::premultiply_rgba(rgba)};
}

PixelImage PixelImage::from_rgb(ImageSize size, std::span<const uint8_t> rgb) {
    if (rgb.size() != size[0] * size[1] * 3) {
        programmer_error("size: " + size_text(size) + ", rgb.len(): " + std::to_string(rgb.size()));
    }
    return {size, {static_cast<float>(size[0]), static_cast<float>(size[1])},
            image::colors_from_rgb(rgb)};
}

PixelImage PixelImage::region(ImageSize pos, ImageSize region_size) const {
    auto [x, y] = pos;
    auto [w, h] = region_size;
    // The region may touch the right edge: width 10 accepts x 6 with w 4 but not w 5. A zero w or
    // h gives no pixels.
    if (x + w > width()) {
        programmer_error("x + w should be <= self.width(), but x: " + std::to_string(x) +
                         ", w: " + std::to_string(w) + ", width: " + std::to_string(width()));
    }
    if (y + h > height()) {
        programmer_error("y + h should be <= self.height(), but y: " + std::to_string(y) +
                         ", h: " + std::to_string(h) + ", height: " + std::to_string(height()));
    }
    PixelImage out;
    out.size = region_size;
    out.source_size = {static_cast<float>(w), static_cast<float>(h)};
    out.pixels.reserve(w * h);
    for (size_t row = y; row < y + h; ++row) {
        // In an image 10 wide, row 2 at x 3 starts at index 23.
        auto first = pixels.begin() + static_cast<std::ptrdiff_t>(row * width() + x);
        out.pixels.insert(out.pixels.end(), first, first + static_cast<std::ptrdiff_t>(w));
    }
    if (out.pixels.size() != w * h) {
        programmer_error("pixels.len should be w * h, but got " + std::to_string(out.pixels.size()));
    }
    return out;
}

Color& PixelImage::at(size_t x, size_t y) {
    // Without the x test, an x past the row's end could land on a pixel of a later row.
    if (x >= width() || y >= height()) {
        programmer_error("x: " + std::to_string(x) + ", y: " + std::to_string(y) +
                         ", w: " + std::to_string(width()) + ", h: " + std::to_string(height()));
    }
    return pixels[y * width() + x];
}

const Color& PixelImage::at(size_t x, size_t y) const {
    // The other overload modifies nothing and the reference goes back out as const, so both share
    // one bounds check.
    return const_cast<PixelImage*>(this)->at(x, y);
}

}  // namespace kestrine

namespace kestrine::image {

Color premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0) return Color::TRANSPARENT;
    if (a == 255) return {r, g, b, 255};
    auto mul = [a](uint8_t c) {
        // Divides by 255 with shifts: for c 200 and a 128, t is 25728, t >> 8 is 100, and 25828 >>
        // 8 gives 100, the rounded 100.39.
        uint32_t t = uint32_t{c} * a + 128;
        return static_cast<uint8_t>((t + (t >> 8)) >> 8);
    };
    return {mul(r), mul(g), mul(b), a};
}

std::vector<Color> premultiply_rgba(std::span<const uint8_t> bytes) {
    std::vector<Color> out;
    out.reserve(bytes.size() / 4);
    // Adding to i, not subtracting from the unsigned size, keeps the test right for inputs under 4
    // bytes.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        out.push_back(premultiply(bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]));
    }
    return out;
}

std::vector<Color> colors_from_premultiplied(std::span<const uint8_t> bytes) {
    std::vector<Color> out;
    out.reserve(bytes.size() / 4);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
    }
    return out;
}

std::vector<Color> colors_from_rgb(std::span<const uint8_t> bytes) {
    std::vector<Color> out;
    out.reserve(bytes.size() / 3);
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        out.push_back({bytes[i], bytes[i + 1], bytes[i + 2], 255});
    }
    return out;
}

}  // namespace kestrine::image
