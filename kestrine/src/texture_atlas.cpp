/*
 * Packs small images into one texture, left to right in shelves, and tracks which part must be
 * uploaded. The constructor claims the top-left texel for white and draws a set of antialiased
 * discs. An allocation hands out a place, growing the image downwards when needed, and the caller
 * then writes the pixels there. Each allocation also widens one dirty rectangle, which take_delta
 * turns into an update and clears, so take_delta belongs after the pixels are written.
 */
#include "kestrine/src/texture_atlas.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "kestrine/src/log.hpp"

namespace kestrine {

namespace {
// Adding 0.5 makes the truncating cast round to nearest: 0.5 gives 128. The clamp keeps
// out-of-range values from the cast, whose result would be undefined.
uint8_t coverage_byte(float c) {
    return static_cast<uint8_t>(std::clamp(c * 255.0f + 0.5f, 0.0f, 255.0f));
}

std::string pos_text(std::array<size_t, 2> p) {
    return "[" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + "]";
}
}  // namespace

TextureAtlas::TextureAtlas(std::array<size_t, 2> size, const text::FontOptions& options) : options_(options) {
    if (size[0] < 1024) programmer_error("Tiny texture atlas");
    image_ = PixelImage::filled({size[0], size[1]}, Color::TRANSPARENT);
    mark_whole();

    auto white = allocate({1, 1});
    if (white.pos != std::array<size_t, 2>{0, 0}) {
        programmer_error("Expected the first allocation to be at (0, 0), but was at " + pos_text(white.pos));
    }
    image_.at(0, 0) = Color::WHITE;

    std::vector<float> radii{0.5f};
    // Radii grow by the square root of two: 0.5, 0.71, 1, 1.41 and so on up to 8, reached at m =
    // 8.
    for (int m = 1;; ++m) {
        float r = std::exp2(static_cast<float>(m) * 0.5f - 1.0f);
        if (!(r <= 8.0f)) break;
        radii.push_back(r);
    }
    for (float r : radii) {
        // The half-width reaches the ramp's outer end: radius 2 gives ceil(2.5) = 3, a square of 7
        // texels.
        float ef = std::ceil(r + 0.5f);
        int e = std::isnan(ef) ? 0 : saturating_cast<int32_t>(ef);
        size_t side = static_cast<size_t>(2 * e + 1);
        auto [pos, img] = allocate({side, side});
        for (int dy = -e; dy <= e; ++dy) {
            for (int dx = -e; dx <= e; ++dx) {
                float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
                // Linear ramp from 1 at r - 0.5 to 0 at r + 0.5.
                float coverage = std::clamp((r + 0.5f) - d, 0.0f, 1.0f);
                coverage = options_.coverage_curve.apply(coverage);
                uint8_t b = coverage_byte(coverage);
                img.at(pos[0] + static_cast<size_t>(e + dx), pos[1] + static_cast<size_t>(e + dy)) = {b, b, b, b};
            }
        }
        discs_.push_back({pos[0], pos[1], pos[0] + side, pos[1] + side, r});
    }
}

TextureAtlas::Allocation TextureAtlas::allocate(std::array<size_t, 2> wh) {
    auto [w, h] = wh;
    size_t width = image_.width();
    if (w > width) {
        programmer_error("Tried to allocate a " + std::to_string(w) + " wide glyph in a " + std::to_string(width) +
                         " wide texture atlas");
    }
    // A shelf without room for w is closed, and the next starts below its tallest image plus a
    // one-texel gap. At x 1020 in a width of 1024, an image 10 wide moves down.
    if (cursor_[0] + w > width) {
        cursor_[0] = 0;
        cursor_[1] += row_height_ + 1;
        row_height_ = h;
    } else {
        row_height_ = std::max(row_height_, h);
    }
    size_t required = cursor_[1] + row_height_;
    size_t x = cursor_[0];
    // Past the larger of width and height the atlas does not grow: allocation restarts a third of
    // the way down, over texels already handed out, and overflowed_ records it.
    if (required > std::max(width, image_.height())) {
        log::warn("kestrine::texture_atlas", "kestrine texture atlas overflowed!");
        cursor_[1] = image_.height() / 3;
        overflowed_ = true;
        x = 0;
    } else if (required >= image_.height()) {
        // Starting from at least 1 lets the doubling end. A height of 64 with 130 required becomes
        // 256.
        size_t height = std::max<size_t>(image_.height(), 1);
        while (height <= required) height *= 2;
        // The width stays fixed, so new texels land below and positions handed out earlier remain
        // valid.
        image_.pixels.resize(width * height, Color::TRANSPARENT);
        image_.size = {width, height};
        image_.source_size = {static_cast<float>(width), static_cast<float>(height)};
        // The texture's size has changed, so a partial update would not do.
        mark_whole();
    }
    size_t y = cursor_[1];
    cursor_[0] = x + w + 1;
    dirty_min_ = {std::min(dirty_min_[0], x), std::min(dirty_min_[1], y)};
    dirty_max_ = {std::max(dirty_max_[0], x + w), std::max(dirty_max_[1], y + h)};
    return {{x, y}, image_};
}

std::optional<TextureUpdate> TextureAtlas::take_delta() {
    auto min = dirty_min_;
    auto max = dirty_max_;
    dirty_min_ = {kMax, kMax};
    dirty_max_ = {0, 0};
    // Both sentinels untouched means nothing was allocated or marked since the last call.
    if (min == std::array<size_t, 2>{kMax, kMax} && max == std::array<size_t, 2>{0, 0}) return std::nullopt;
    TextureUpdate update;
    update.options = TextureOptions::linear();
    if (min == std::array<size_t, 2>{0, 0} && max == std::array<size_t, 2>{kMax, kMax}) {
        update.image = std::make_shared<const PixelImage>(image_);
        return update;
    }
    // A wrapped-around rectangle may reach past the bottom; send only what exists.
    max[0] = std::min(max[0], image_.width());
    max[1] = std::min(max[1], image_.height());
    if (max[0] <= min[0] || max[1] <= min[1]) return std::nullopt;
    update.pos = min;
    // Copies the region, so later writes to the atlas leave the update's pixels alone.
    update.image = std::make_shared<const PixelImage>(image_.region(min, {max[0] - min[0], max[1] - min[1]}));
    return update;
}

// Measures the current shelf's bottom against the larger side: bottom 256 in a 1024 by 512 atlas
// gives 0.25.
float TextureAtlas::fill_ratio() const {
    return static_cast<float>(cursor_[1] + row_height_) /
           static_cast<float>(std::max(image_.width(), image_.height()));
}

// UVs are fractions of the given size, so they must be computed again once the atlas grows.
std::vector<PreparedDisc> TextureAtlas::disc_uvs(const std::vector<PrerasterizedDisc>& discs,
                                                 std::array<size_t, 2> font_texture_size) {
    float w = static_cast<float>(font_texture_size[0]);
    float h = static_cast<float>(font_texture_size[1]);
    std::vector<PreparedDisc> out;
    out.reserve(discs.size());
    for (const auto& d : discs) {
        Rectangle uv{{static_cast<float>(d.min_x) / w, static_cast<float>(d.min_y) / h},
                     {static_cast<float>(d.max_x) / w, static_cast<float>(d.max_y) / h}};
        out.push_back({uv, d.r, static_cast<float>(d.max_x - d.min_x)});
    }
    return out;
}

}  // namespace kestrine
