#pragma once
// Anti-aliased filling of glyph outlines (non-zero winding, exact area coverage).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrine/src/text/font_face.hpp"

namespace kestrine::text {

// Coverage bytes (0..255) of a w x h mask holding the path moved by (dx, dy).
// Every contour is closed; parts outside the mask are cut off.
std::vector<uint8_t> fill_path_coverage(std::span<const GlyphOutlinePen::Element> path, double dx, double dy,
                                        size_t w, size_t h);

}  // namespace kestrine::text
