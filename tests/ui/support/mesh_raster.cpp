/*
 * Turns shapes into triangles and triangles into float pixels that a test can read back or write
 * out as a picture. Shapes pass through the tessellator one by one and each mesh is blended as
 * soon as it is made, so later shapes lie over earlier ones. Pixels stay premultiplied throughout;
 * only the PNG writer divides the alpha out again.
 */
#include "tests/ui/support/mesh_raster.hpp"

#include "kestrine/src/tessellator.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvane::ui::testing {

Canvas::Canvas(int width, int height)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * static_cast<size_t>(height)) {}

void Canvas::fill(kestrine::Color c) {
    // The channels are only scaled to 0..1, not multiplied by alpha, so the colour has to come in
    // premultiplied.
    std::array<float, 4> v{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    std::fill(m_pixels.begin(), m_pixels.end(), v);
}

void Canvas::paint(const kestrine::Mesh& mesh) {
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const auto& a = mesh.vertices[mesh.indices[t]];
        const auto& b = mesh.vertices[mesh.indices[t + 1]];
        const auto& c = mesh.vertices[mesh.indices[t + 2]];
        // Twice the signed area. Dividing the edge products by it cancels the sign, so both
        // windings give weights of 0 or more inside the triangle.
        float area = (b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (b.pos.y - a.pos.y) * (c.pos.x - a.pos.x);
        if (area == 0 || !std::isfinite(area)) continue;
        // The bounding box is cut to the canvas here, which keeps the pixel index below in range.
        // A triangle wholly outside gives an empty loop.
        int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.pos.x, b.pos.x, c.pos.x}))));
        int x1 = std::min(m_width - 1, static_cast<int>(std::ceil(std::max({a.pos.x, b.pos.x, c.pos.x}))));
        int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.pos.y, b.pos.y, c.pos.y}))));
        int y1 = std::min(m_height - 1, static_cast<int>(std::ceil(std::max({a.pos.y, b.pos.y, c.pos.y}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                float wa = ((b.pos.x - px) * (c.pos.y - py) - (b.pos.y - py) * (c.pos.x - px)) / area;
                float wb = ((c.pos.x - px) * (a.pos.y - py) - (c.pos.y - py) * (a.pos.x - px)) / area;
                float wc = 1 - wa - wb;
                // Half-open on one side so shared edges are painted once.
                if (wa < 0 || wb < 0 || wc < 0 || wc == 0) continue;
                auto& dst = m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
                std::array<float, 4> src{};
                for (int k = 0; k < 4; ++k) {
                    auto ch = [k](const kestrine::Color& col) {
                        return (k == 0 ? col.r : k == 1 ? col.g : k == 2 ? col.b : col.a) / 255.0f;
                    };
                    src[k] = wa * ch(a.color) + wb * ch(b.color) + wc * ch(c.color);
                }
                for (int k = 0; k < 4; ++k) dst[k] = src[k] + dst[k] * (1 - src[3]);
            }
        }
    }
}

void Canvas::paint(const std::vector<kestrine::Shape>& shapes) {
    kestrine::TessellationOptions options;
    // paint(mesh) reads positions and colours but no texture, so discs have to arrive as plain
    // triangles.
    options.prerasterized_discs = false;
    kestrine::Tessellator tessellator(1.0f, options, {256, 64}, {});
    for (const auto& shape : shapes) {
        kestrine::Mesh mesh;
        tessellator.tessellate_shape(shape, mesh);
        paint(mesh);
    }
}

std::array<float, 4> Canvas::at(int x, int y) const {
    // Outside the canvas the answer is transparent black, so alpha there reads 0.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return {};
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)];
}

float Canvas::alpha_at(kestrine::Point p) const {
    // floor, not a bare cast: -0.5 has to become -1, which is off the canvas, while a cast would
    // give 0 and read the first column.
    return alpha(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
}

bool Canvas::write_png(const std::string& path) const {
    std::vector<uint8_t> bytes;
    bytes.reserve(m_pixels.size() * 4);
    for (const auto& px : m_pixels) {
        // Un-premultiply for the file.
        float a = px[3];
        for (int k = 0; k < 3; ++k) {
            // A fully transparent pixel has no colour to recover, so it is written as black
            // instead of dividing by zero.
            float v = a > 0 ? std::clamp(px[k] / a, 0.0f, 1.0f) : 0.0f;
            bytes.push_back(static_cast<uint8_t>(v * 255.0f + 0.5f));
        }
        bytes.push_back(static_cast<uint8_t>(std::clamp(a, 0.0f, 1.0f) * 255.0f + 0.5f));
    }
    return stbi_write_png(path.c_str(), m_width, m_height, 4, bytes.data(), m_width * 4) != 0;
}

}  // namespace corvane::ui::testing
