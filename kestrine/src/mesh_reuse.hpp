#pragma once
// Buffers of meshes a frame no longer shows, lent to the next meshes tessellated on the same
// thread: a frame much like the one before then neither grows a buffer nor touches fresh pages.

#include <vector>

#include "kestrine/src/shape.hpp"

namespace kestrine {

// Empties the meshes of primitives no longer shown into the calling thread's spare buffers,
// which the tessellator's next meshes on this thread take (a few hundred at most are kept).
void keep_spare_meshes(std::vector<ClipPrimitive>&& primitives);

}  // namespace kestrine
