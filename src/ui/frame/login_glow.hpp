#pragma once
// The login card's animated outline: a warm pulsing glow around the card's
// rounded rectangle and a thin steady rim on its edge, built as meshes.

#include "kestrine/src/geometry.hpp"
#include "kestrine/src/mesh.hpp"

#include <vector>

namespace corvane::ui::login {

struct GlowOutline {
    kestrine::Mesh glow;  // painted beneath the card
    kestrine::Mesh rim;   // painted above it
};

// Outline points of a rounded rectangle, clockwise from the left end of the
// top-left corner: nine per corner, straight edges sampled about every 4
// points, and points closer than 0.5 to the previous kept one dropped.
std::vector<kestrine::Point> glow_outline_points(const kestrine::Rectangle& rect, float radius);

GlowOutline glow_outline(const kestrine::Rectangle& card, bool dark, float radius, float time);

}  // namespace corvane::ui::login
