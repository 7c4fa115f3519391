#include "kestrine/src/color.hpp"

#include <algorithm>

namespace kestrine {

namespace {
uint8_t scale_channel(uint8_t c, float t) {
    float v = std::min(std::max(static_cast<float>(c) * t + 0.5f, 0.0f), 255.0f);
    return static_cast<uint8_t>(v);  // NaN never reaches here: max/min pick the bounds
}
}  // namespace

Color Color::scaled(float t) const {
    return {scale_channel(r, t), scale_channel(g, t), scale_channel(b, t), scale_channel(a, t)};
}

}  // namespace kestrine
