#include "kestrine/src/color.hpp"

#include <algorithm>

namespace kestrine {

namespace {
uint8_t scale_channel(uint8_t c, float t) {
    float v = static_cast<float>(c) * t + 0.5f;
    if (!(v > 0)) return 0;  // also NaN, from 0 times an infinite factor
    return static_cast<uint8_t>(std::min(v, 255.0f));
}
}  // namespace

Color Color::scaled(float t) const {
    return {scale_channel(r, t), scale_channel(g, t), scale_channel(b, t), scale_channel(a, t)};
}

}  // namespace kestrine
