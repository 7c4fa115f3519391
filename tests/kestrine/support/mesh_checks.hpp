#pragma once
// Invariants every tessellated mesh must hold, for the kestrine tests.

#include <gtest/gtest.h>

#include "kestrine/src/mesh.hpp"

namespace kestrine::testing {

inline size_t triangle_count(const Mesh& mesh) { return mesh.indices.size() / 3; }

// Whole triangles, every index below the vertex count.
inline ::testing::AssertionResult well_formed(const Mesh& mesh) {
    if (mesh.indices.size() % 3 != 0) {
        return ::testing::AssertionFailure() << mesh.indices.size() << " indices is not whole triangles";
    }
    if (!mesh.is_valid()) return ::testing::AssertionFailure() << "an index is not below the vertex count";
    return ::testing::AssertionSuccess();
}

}  // namespace kestrine::testing
