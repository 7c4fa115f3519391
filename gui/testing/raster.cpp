/*
 * Draws tessellated meshes on the CPU into an image with premultiplied alpha. apply() keeps a copy
 * of each texture by id and must get every frame's changes in order, before that frame is drawn.
 * Both render functions prepare their background and then share paint(), which walks the
 * triangles, weighs the three corners at each pixel centre, multiplies the blended vertex colour
 * by a texture sample and lays the result over the image. PNG output turns the colours back to
 * straight alpha.
 */
#include "gui/testing/raster.hpp"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "kestrine/src/viewport.hpp"

namespace gui::testing {

using kestrine::Color;
using kestrine::PixelImage;

void SoftwareRenderer::apply(const kestrine::TextureChanges& changes) {
    for (const auto& [id, updates] : changes.updates) {
        for (const kestrine::TextureUpdate& u : updates) {
            if (!u.image) continue;
            if (u.is_whole()) {
                // A whole update replaces the stored image and may change its size; the copy keeps
                // the texture independent of the change list.
                textures_[id] = *u.image;
                continue;
            }
            auto it = textures_.find(id);
            // A partial update for a texture that is not held has nothing to patch and is dropped.
            if (it == textures_.end()) continue;
            PixelImage& dst = it->second;
            size_t x0 = (*u.pos)[0], y0 = (*u.pos)[1];
            // The patch is cut at the edges of the target: one 4 pixels wide at x = 62 in a
            // texture 64 wide writes two columns.
            for (size_t y = 0; y < u.image->height() && y0 + y < dst.height(); ++y)
                for (size_t x = 0; x < u.image->width() && x0 + x < dst.width(); ++x)
                    dst.at(x0 + x, y0 + y) = u.image->at(x, y);
        }
    }
    // Frees come after updates, so a texture both updated and freed in one change set ends up
    // gone.
    for (const kestrine::TextureId& id : changes.frees) textures_.erase(id);
}

// Gives null for an unknown id, which sample() accepts. The pointer leads into the stored
// textures, so don't keep it across a call to apply().
const PixelImage* SoftwareRenderer::texture(kestrine::TextureId id) const {
    auto it = textures_.find(id);
    return it == textures_.end() ? nullptr : &it->second;
}

namespace {

// Channels stay on the 0 to 255 scale but as floats, so that blending loses nothing to rounding
// before the final write.
struct Sample {
    float r, g, b, a;
};

Sample sample(const PixelImage* tex, float u, float v) {
    // A missing or empty texture reads as opaque white, which leaves the vertex colour unchanged
    // when multiplied.
    if (!tex || tex->width() == 0 || tex->height() == 0) return {255, 255, 255, 255};
    // Bilinear, clamped to the edge.
    float x = u * static_cast<float>(tex->width()) - 0.5f;
    // Texel centres lie at half positions, hence the shift by 0.5. With a height of 4, v = 0.375
    // gives 1.5 - 0.5 = 1, exactly row 1 with no share of its neighbour.
    float y = v * static_cast<float>(tex->height()) - 0.5f;
    float fx = std::floor(x), fy = std::floor(y);
    float tx = x - fx, ty = y - fy;
    auto at = [&](float px, float py) {
        // Clamped while still a float: at the left edge px can be -1, which has no valid
        // conversion to size_t.
        size_t cx = static_cast<size_t>(std::clamp(px, 0.0f, static_cast<float>(tex->width() - 1)));
        size_t cy = static_cast<size_t>(std::clamp(py, 0.0f, static_cast<float>(tex->height() - 1)));
        const Color& c = tex->at(cx, cy);
        return Sample{float(c.r), float(c.g), float(c.b), float(c.a)};
    };
    Sample a = at(fx, fy), b = at(fx + 1, fy), c = at(fx, fy + 1), d = at(fx + 1, fy + 1);
    auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
    // Mixes each pair of neighbours horizontally by tx, then the two rows vertically by ty.
    return {lerp(lerp(a.r, b.r, tx), lerp(c.r, d.r, tx), ty), lerp(lerp(a.g, b.g, tx), lerp(c.g, d.g, tx), ty),
            lerp(lerp(a.b, b.b, tx), lerp(c.b, d.b, tx), ty), lerp(lerp(a.a, b.a, tx), lerp(c.a, d.a, tx), ty)};
}

}  // namespace

PixelImage SoftwareRenderer::render(const std::vector<kestrine::ClipPrimitive>& primitives, size_t width,
                                    size_t height, float ppp, Color clear) const {
    PixelImage img = PixelImage::filled({width, height}, clear);
    paint(img, primitives, ppp, {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)});
    return img;
}

// Redraws only a part of an existing image. The box holds left, top, right and bottom, with right
// and bottom excluded, and is first cut to the image. Pixels outside it keep their values, and an
// empty box changes nothing.
void SoftwareRenderer::render_within(PixelImage& img, const std::vector<kestrine::ClipPrimitive>& primitives,
                                     float ppp, Color clear, std::array<int32_t, 4> box) const {
    box[0] = std::max(box[0], 0);
    box[1] = std::max(box[1], 0);
    box[2] = std::min(box[2], static_cast<int32_t>(img.width()));
    box[3] = std::min(box[3], static_cast<int32_t>(img.height()));
    for (int32_t y = box[1]; y < box[3]; ++y)
        for (int32_t x = box[0]; x < box[2]; ++x) img.at(static_cast<size_t>(x), static_cast<size_t>(y)) = clear;
    paint(img, primitives, ppp, box);
}

// Paints the primitives in list order, so later ones cover earlier ones. The box must already lie
// within the image, because its left and top are not checked again here.
void SoftwareRenderer::paint(PixelImage& img, const std::vector<kestrine::ClipPrimitive>& primitives, float ppp,
                             std::array<int32_t, 4> box) const {
    const int width = static_cast<int>(img.width()), height = static_cast<int>(img.height());
    for (const kestrine::ClipPrimitive& prim : primitives) {
        const kestrine::Mesh* mesh = prim.mesh();
        // Primitives that carry no mesh are skipped.
        if (!mesh) continue;
        const PixelImage* tex = texture(mesh->texture);
        int cx0 = std::max(box[0], static_cast<int>(std::floor(prim.clip_rect.min.x * ppp)));
        int cy0 = std::max(box[1], static_cast<int>(std::floor(prim.clip_rect.min.y * ppp)));
        // An unbounded clip rectangle can have a huge maximum, so it is capped at 1e7 before the
        // conversion to int, which would otherwise be out of range.
        int cx1 = std::min({width, box[2], static_cast<int>(std::ceil(std::min(prim.clip_rect.max.x * ppp, 1e7f)))});
        int cy1 = std::min({height, box[3], static_cast<int>(std::ceil(std::min(prim.clip_rect.max.y * ppp, 1e7f)))});
        if (cx0 >= cx1 || cy0 >= cy1) continue;
        // Three indices make a triangle; one or two left over at the end are ignored.
        for (size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
            uint32_t i0 = mesh->indices[t], i1 = mesh->indices[t + 1], i2 = mesh->indices[t + 2];
            if (i0 >= mesh->vertices.size() || i1 >= mesh->vertices.size() || i2 >= mesh->vertices.size()) continue;
            const kestrine::Vertex& a = mesh->vertices[i0];
            const kestrine::Vertex& b = mesh->vertices[i1];
            const kestrine::Vertex& c = mesh->vertices[i2];
            float ax = a.pos.x * ppp, ay = a.pos.y * ppp, bx = b.pos.x * ppp, by = b.pos.y * ppp;
            float qx = c.pos.x * ppp, qy = c.pos.y * ppp;
            // Twice the signed area. The corners (0,0), (4,0), (0,4) give 16, and the opposite
            // winding gives -16. Dividing by it below makes the weights positive inside for either
            // winding, so no triangle is culled.
            float area = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
            // A triangle with almost no area covers no pixel and would make the weights divide by
            // about zero.
            if (std::abs(area) < 1e-8f) continue;
            // The loops cover only the triangle's bounding box, rounded outwards and cut to the
            // clip area.
            int x0 = std::max(cx0, static_cast<int>(std::floor(std::min({ax, bx, qx}))));
            int x1 = std::min(cx1, static_cast<int>(std::ceil(std::max({ax, bx, qx}))));
            int y0 = std::max(cy0, static_cast<int>(std::floor(std::min({ay, by, qy}))));
            int y1 = std::min(cy1, static_cast<int>(std::ceil(std::max({ay, by, qy}))));
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
                    // Each weight is the share of the area opposite its corner. For the triangle
                    // (0,0), (4,0), (0,4) and the centre (0.5, 0.5), w0 is (12.25 - 0.25) / 16 =
                    // 0.75, and w1 and w2 are 0.125 each.
                    float w0 = ((bx - px) * (qy - py) - (by - py) * (qx - px)) / area;
                    float w1 = ((qx - px) * (ay - py) - (qy - py) * (ax - px)) / area;
                    float w2 = 1 - w0 - w1;
                    // The small tolerance keeps a centre that lies on an edge from being lost to
                    // rounding, which would leave pinholes between neighbouring triangles.
                    if (w0 < -1e-5f || w1 < -1e-5f || w2 < -1e-5f) continue;
                    float u = w0 * a.uv.x + w1 * b.uv.x + w2 * c.uv.x;
                    float v = w0 * a.uv.y + w1 * b.uv.y + w2 * c.uv.y;
                    Sample s = sample(tex, u, v);
                    float vr = w0 * a.color.r + w1 * b.color.r + w2 * c.color.r;
                    float vg = w0 * a.color.g + w1 * b.color.g + w2 * c.color.g;
                    float vb = w0 * a.color.b + w1 * b.color.b + w2 * c.color.b;
                    float va = w0 * a.color.a + w1 * b.color.a + w2 * c.color.a;
                    float sr = vr * s.r / 255, sg = vg * s.g / 255, sb = vb * s.b / 255, sa = va * s.a / 255;
                    Color& d = img.at(static_cast<size_t>(x), static_cast<size_t>(y));
                    // The source is already multiplied by its alpha, so it is added whole and only
                    // the old pixel is scaled. Red (128, 0, 0, 128) over white keeps about 0.498
                    // of the old pixel and gives (255, 127, 127, 255).
                    float k = 1 - sa / 255;
                    auto out = [](float src, float dst, float keep) {
                        // Clamped because a colour channel may exceed its alpha, and the sum could
                        // then pass 255 and wrap in the byte.
                        return static_cast<uint8_t>(std::clamp(std::round(src + dst * keep), 0.0f, 255.0f));
                    };
                    d = {out(sr, d.r, k), out(sg, d.g, k), out(sb, d.b, k), out(sa, d.a, k)};
                }
            }
        }
    }
}

bool write_png(const std::string& path, const PixelImage& image) {
    std::vector<uint8_t> rgba(image.width() * image.height() * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const Color& c = image.pixels[i];
        // Divides a channel by alpha, adding half of it to round to nearest: 64 at alpha 128 gives
        // (16320 + 64) / 128 = 128. Zero alpha gives 0 instead of a division by zero, and a
        // channel above its alpha is held at 255.
        auto un = [&](uint8_t v) {
            return c.a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::min(255, (v * 255 + c.a / 2) / c.a));
        };
        rgba[i * 4 + 0] = un(c.r);
        rgba[i * 4 + 1] = un(c.g);
        rgba[i * 4 + 2] = un(c.b);
        rgba[i * 4 + 3] = c.a;
    }
    // The last argument is the row length in bytes; rows follow each other without padding. The
    // library returns 0 on failure, which becomes false.
    return stbi_write_png(path.c_str(), static_cast<int>(image.width()), static_cast<int>(image.height()), 4,
                          rgba.data(), static_cast<int>(image.width() * 4)) != 0;
}

}  // namespace gui::testing
