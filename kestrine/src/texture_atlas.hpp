#pragma once
// The font atlas texture: a white texel, pre-rendered discs, glyphs packed row
// by row; it grows downward and hands its changed region to the renderer.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "kestrine/src/geometry.hpp"
#include "kestrine/src/image.hpp"
#include "kestrine/src/prepared_disc.hpp"
#include "kestrine/src/text/font_records.hpp"
#include "kestrine/src/texture.hpp"

namespace kestrine {

// A disc drawn into the atlas: texel rectangle (max exclusive) and radius in texels.
struct PrerasterizedDisc {
    size_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    float r = 0.0f;
};

class TextureAtlas {
public:
    // Stops the program when the width is below 1024.
    TextureAtlas(std::array<size_t, 2> size, const text::FontOptions& options);

    struct Allocation {
        std::array<size_t, 2> pos;
        PixelImage& image;
    };
    // Room for a w x h rectangle, one texel apart from its neighbours.
    Allocation allocate(std::array<size_t, 2> wh);

    // The changed region since the last call, or nothing when unchanged.
    std::optional<TextureUpdate> take_delta();

    // Share of the atlas in use, measured down to the bottom of the current row.
    float fill_ratio() const;

    static std::vector<PreparedDisc> disc_uvs(const std::vector<PrerasterizedDisc>& discs,
                                              std::array<size_t, 2> font_texture_size);
    std::vector<PreparedDisc> prepared_discs() const { return disc_uvs(discs_, size()); }

    std::array<size_t, 2> size() const { return image_.size; }
    const PixelImage& image() const { return image_; }
    const std::vector<PrerasterizedDisc>& discs() const { return discs_; }
    const text::FontOptions& options() const { return options_; }
    bool overflowed() const { return overflowed_; }

private:
    static constexpr size_t kMax = std::numeric_limits<size_t>::max();

    void mark_whole() { dirty_min_ = {0, 0}, dirty_max_ = {kMax, kMax}; }

    PixelImage image_;
    std::vector<PrerasterizedDisc> discs_;
    text::FontOptions options_;
    std::array<size_t, 2> dirty_min_{kMax, kMax};
    std::array<size_t, 2> dirty_max_{0, 0};
    std::array<size_t, 2> cursor_{0, 0};
    size_t row_height_ = 0;
    bool overflowed_ = false;
};

}  // namespace kestrine
