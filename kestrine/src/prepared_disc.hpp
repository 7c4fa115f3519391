#pragma once
// A pre-rendered disc of the font atlas in the form the tessellator uses it.

#include "kestrine/src/geometry.hpp"

namespace kestrine {

struct PreparedDisc {
    Rectangle uv;  // normalised texture coordinates of the disc's square bitmap
    float r = 0;   // radius in texels
    float w = 0;   // side of the square bitmap in texels
};

}  // namespace kestrine
