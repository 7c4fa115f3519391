#pragma once
// A small CPU rasteriser for the ui tests: paints untextured meshes with
// premultiplied vertex colours onto an RGBA canvas, one sample per pixel
// centre, blending "over".

#include "kestrine/src/color.hpp"
#include "kestrine/src/mesh.hpp"
#include "kestrine/src/shape.hpp"

#include <array>
#include <string>
#include <vector>

namespace corvane::ui::testing {

class Canvas {
public:
    Canvas(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }

    void fill(kestrine::Color colour);
    void paint(const kestrine::Mesh& mesh);
    // Tessellates the shapes at one pixel per point and paints them.
    void paint(const std::vector<kestrine::Shape>& shapes);

    // Premultiplied colour at a pixel, channels 0..1.
    std::array<float, 4> at(int x, int y) const;
    float alpha(int x, int y) const { return at(x, y)[3]; }
    // Pixel whose centre lies nearest the point.
    float alpha_at(kestrine::Point p) const;

    // Writes an 8-bit RGBA PNG; false on failure.
    bool write_png(const std::string& path) const;

private:
    int m_width;
    int m_height;
    std::vector<std::array<float, 4>> m_pixels;
};

}  // namespace corvane::ui::testing
