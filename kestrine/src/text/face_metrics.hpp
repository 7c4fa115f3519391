#pragma once

#include "kestrine/src/text/font_face.hpp"
#include "kestrine/src/text/font_records.hpp"

namespace kestrine::text {

// Sets the size-dependent metrics of `face` at `size` points (its adjust's scale and
// offset applied, snapped to 1/32 point): pixel size, units, offset, ascent and row height.
void scale_face_metrics(FontMetrics& m, const FontFace& face, float pixels_per_point, float size);

}  // namespace kestrine::text
