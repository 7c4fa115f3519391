#include "gui/runner/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kestrine/src/viewport.hpp"

namespace gui::runner {

PixelBox PixelBox::intersect(const PixelBox& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

PixelBox PixelBox::unite(const PixelBox& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

namespace {

// A quick 64-bit hash of bytes, eight at a time.
class Hasher {
public:
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            mix(w);
            p += 8;
            n -= 8;
        }
        uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        mix(tail ^ (uint64_t{n} << 56));
    }
    void word(uint64_t w) { mix(w); }
    uint64_t value() const {
        uint64_t h = h_;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

private:
    void mix(uint64_t w) {
        h_ ^= w * 0x9e3779b97f4a7c15ull;
        h_ = (h_ << 27 | h_ >> 37) * 0xc2b2ae3d27d4eb4full + 0x165667b19e3779f9ull;
    }
    uint64_t h_ = 0x27d4eb2f165667c5ull;
};

int32_t floor_px(float v, float ppp) {
    const double d = std::floor(static_cast<double>(v) * ppp);
    return static_cast<int32_t>(std::clamp(d, -1e9, 1e9));
}

int32_t ceil_px(float v, float ppp) {
    const double d = std::ceil(static_cast<double>(v) * ppp);
    return static_cast<int32_t>(std::clamp(d, -1e9, 1e9));
}

// Joins the two boxes whose joint box covers the fewest pixels neither covers; returns
// that many (at least two boxes given).
int64_t join_nearest(std::vector<PixelBox>& boxes) {
    size_t bi = 0, bj = 1;
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            const int64_t waste = boxes[i].unite(boxes[j]).area() - boxes[i].area() - boxes[j].area();
            if (waste < best) best = waste, bi = i, bj = j;
        }
    boxes[bi] = boxes[bi].unite(boxes[bj]);
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    return best;
}

// Adds a box to a short list, joining boxes where that wastes little.
void add_box(std::vector<PixelBox>& boxes, PixelBox box) {
    if (box.empty()) return;
    for (;;) {
        bool joined = false;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Joined when the joint box covers no more than the two do apart.
            if (boxes[i].unite(box).area() <= boxes[i].area() + box.area()) {
                box = boxes[i].unite(box);
                boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
                joined = true;
                break;
            }
        }
        if (!joined) break;
    }
    boxes.push_back(box);
    while (boxes.size() > FrameDamage::kMaxBoxes) join_nearest(boxes);
}

// Pixel positions, and the box of the centres of a box's pixels.
using Spot = std::array<double, 2>;
struct Span {
    double x0, y0, x1, y1;
};

// The area of a triangle within a box.
double area_within(std::array<Spot, 3> tri, const Span& box) {
    std::array<Spot, 10> poly{}, next{};
    size_t n = 3;
    for (size_t i = 0; i < 3; ++i) poly[i] = tri[i];
    // Clipped by each side of the box in turn: x >= x0, x <= x1, y >= y0, y <= y1.
    for (int side = 0; side < 4 && n > 0; ++side) {
        const int axis = side / 2;
        const double limit = side == 0 ? box.x0 : side == 1 ? box.x1 : side == 2 ? box.y0 : box.y1;
        const double sign = side % 2 == 0 ? 1 : -1;
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto& a = poly[i];
            const auto& b = poly[(i + 1) % n];
            const double da = sign * (a[axis] - limit), db = sign * (b[axis] - limit);
            if (da >= 0) next[m++] = a;
            if ((da >= 0) != (db >= 0)) {
                const double t = da / (da - db);
                next[m++] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
            }
        }
        n = m;
        poly = next;
    }
    double twice = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto& a = poly[i];
        const auto& b = poly[(i + 1) % n];
        twice += a[0] * b[1] - a[1] * b[0];
    }
    return std::abs(twice) / 2;
}

// Whether a segment meets a box (its border included).
bool touches(Spot a, Spot b, const Span& box) {
    double t0 = 0, t1 = 1;
    const double d[2] = {b[0] - a[0], b[1] - a[1]};
    const double lo[2] = {box.x0, box.y0}, hi[2] = {box.x1, box.y1};
    for (int axis = 0; axis < 2; ++axis) {
        if (std::abs(d[axis]) < 1e-12) {
            if (a[axis] < lo[axis] - 1e-3 || a[axis] > hi[axis] + 1e-3) return false;
            continue;
        }
        double ta = (lo[axis] - 1e-3 - a[axis]) / d[axis], tb = (hi[axis] + 1e-3 - a[axis]) / d[axis];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    return true;
}

bool contains(const PixelBox& outer, const PixelBox& inner) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

// The parts of a box beyond an area: a clip rounded outwards may let a shape reach a
// pixel row or column past the area it moves with.
void add_beyond(std::vector<PixelBox>& boxes, const PixelBox& b, const PixelBox& area) {
    if (contains(area, b)) return;
    add_box(boxes, {b.x0, b.y0, b.x1, std::min(b.y1, area.y0)});
    add_box(boxes, {b.x0, std::max(b.y0, area.y1), b.x1, b.y1});
    const PixelBox rows{b.x0, std::max(b.y0, area.y0), b.x1, std::min(b.y1, area.y1)};
    add_box(boxes, {rows.x0, rows.y0, std::min(rows.x1, area.x0), rows.y1});
    add_box(boxes, {std::max(rows.x0, area.x1), rows.y0, rows.x1, rows.y1});
}

// Points in pixels, to a fine grid: shapes whose points lie equally on it moved by whole
// pixels to within a rounding no rasteriser resolves.
constexpr int64_t kFine = 1024;

std::pair<int64_t, int64_t> fine_pixels(kestrine::Point p, float ppp) {
    return {std::llround(static_cast<double>(p.x) * ppp * kFine), std::llround(static_cast<double>(p.y) * ppp * kFine)};
}

// On whole or half pixels: where a rasteriser draws a shape the same wherever it lands.
bool on_pixel_grid(kestrine::Point p, float ppp) {
    const double x = 2.0 * p.x * ppp, y = 2.0 * p.y * ppp;
    return std::abs(x - std::round(x)) < 1e-3 && std::abs(y - std::round(y)) < 1e-3;
}

// A shape that moved with its area but has points off the pixel grid (the corners of a
// rounded frame): the rasteriser may round its fringe differently at the new place, so
// the pixels its triangles there can reach are painted again. A triangle of one colour
// off the grid needs it only along an edge no triangle of the same colour shares (inside
// a fill, either side gives that colour; along the fringe, the fringe is painted).
void add_off_grid(std::vector<PixelBox>& boxes, const kestrine::Mesh& mesh, uint32_t index_begin, uint32_t index_end,
                  float ppp, const PixelBox& area) {
    struct Tri {
        std::array<uint32_t, 3> v;
        bool off = false, plain = false, painted = false;
    };
    std::vector<Tri> tris;
    tris.reserve((index_end - index_begin) / 3);
    for (uint32_t j = index_begin; j + 2 < index_end; j += 3) {
        Tri t;
        t.v = {mesh.indices[j], mesh.indices[j + 1], mesh.indices[j + 2]};
        const kestrine::Vertex &a = mesh.vertices[t.v[0]], &b = mesh.vertices[t.v[1]], &c = mesh.vertices[t.v[2]];
        t.off = !on_pixel_grid(a.pos, ppp) || !on_pixel_grid(b.pos, ppp) || !on_pixel_grid(c.pos, ppp);
        t.plain = a.color == b.color && a.color == c.color && a.uv == b.uv && a.uv == c.uv;
        t.painted = t.off && !t.plain;
        tris.push_back(t);
    }
    // Edges by their ends' places (a fill and its fringe may repeat the points they share).
    using End = std::pair<int64_t, int64_t>;
    std::vector<std::pair<std::pair<End, End>, uint32_t>> edges;
    for (uint32_t i = 0; i < tris.size(); ++i) {
        if (!tris[i].off) continue;
        for (size_t k = 0; k < 3; ++k) {
            End p = fine_pixels(mesh.vertices[tris[i].v[k]].pos, ppp);
            End q = fine_pixels(mesh.vertices[tris[i].v[(k + 1) % 3]].pos, ppp);
            if (q < p) std::swap(p, q);
            edges.push_back({{p, q}, i});
        }
    }
    std::sort(edges.begin(), edges.end());
    auto grid = [](const End& p) { return p.first % (kFine / 2) == 0 && p.second % (kFine / 2) == 0; };
    for (size_t run = 0; run < edges.size();) {
        size_t end = run + 1;
        while (end < edges.size() && edges[end].first == edges[run].first) ++end;
        // An edge between points on the grid lands on the same pixels wherever it moves.
        if (!grid(edges[run].first.first) || !grid(edges[run].first.second)) {
            for (size_t e = run; e < end; ++e) {
                Tri& t = tris[edges[e].second];
                if (!t.plain || t.painted) continue;
                const kestrine::Vertex& tv = mesh.vertices[t.v[0]];
                bool shared = false;
                for (size_t f = run; f < end && !shared; ++f) {
                    if (f == e) continue;
                    const Tri& u = tris[edges[f].second];
                    const kestrine::Vertex& uv = mesh.vertices[u.v[0]];
                    shared = u.painted || (u.plain && uv.color == tv.color && uv.uv == tv.uv);
                }
                if (!shared) t.painted = true;
            }
        }
        run = end;
    }
    for (const Tri& t : tris) {
        if (!t.painted) continue;
        float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        for (uint32_t v : t.v) {
            x0 = std::min(x0, mesh.vertices[v].pos.x), x1 = std::max(x1, mesh.vertices[v].pos.x);
            y0 = std::min(y0, mesh.vertices[v].pos.y), y1 = std::max(y1, mesh.vertices[v].pos.y);
        }
        add_box(boxes, area.intersect({floor_px(x0, ppp) - 1, floor_px(y0, ppp) - 1, ceil_px(x1, ppp) + 1,
                                       ceil_px(y1, ppp) + 1}));
    }
}

PixelBox shifted(PixelBox b, int32_t dy) {
    b.y0 += dy;
    b.y1 += dy;
    return b;
}

}  // namespace

bool FrameDamage::uniform_over(const kestrine::ClipPrimitive& prim, const Part& part, const PixelBox& box,
                               float ppp) const {
    const kestrine::Mesh* mesh = prim.mesh();
    if (!mesh) return false;
    // A shape whose triangles of one colour cover every pixel centre of the box, and
    // whose other triangles meet those centres at most on edges between vertices of that
    // colour, adds the same to every pixel of the box wherever the pixels came from.
    const Span centres{box.x0 + 0.5, box.y0 + 0.5, box.x1 - 0.5, box.y1 - 0.5};
    struct Tri {
        std::array<const kestrine::Vertex*, 3> v;
        std::array<Spot, 3> at;
        bool plain;
    };
    std::vector<Tri> reaching;
    for (uint32_t j = part.index_begin; j + 2 < part.index_end; j += 3) {
        Tri t;
        t.v = {&mesh->vertices[mesh->indices[j]], &mesh->vertices[mesh->indices[j + 1]],
               &mesh->vertices[mesh->indices[j + 2]]};
        for (size_t k = 0; k < 3; ++k) t.at[k] = {t.v[k]->pos.x * double{ppp}, t.v[k]->pos.y * double{ppp}};
        const double x0 = std::min({t.at[0][0], t.at[1][0], t.at[2][0]}), x1 = std::max({t.at[0][0], t.at[1][0], t.at[2][0]});
        const double y0 = std::min({t.at[0][1], t.at[1][1], t.at[2][1]}), y1 = std::max({t.at[0][1], t.at[1][1], t.at[2][1]});
        if (x1 < centres.x0 - 1e-6 || x0 > centres.x1 + 1e-6 || y1 < centres.y0 - 1e-6 || y0 > centres.y1 + 1e-6) continue;
        // A shape of many triangles there is no plain fill.
        if (reaching.size() >= 64) return false;
        t.plain = t.v[0]->color == t.v[1]->color && t.v[0]->color == t.v[2]->color && t.v[0]->uv == t.v[1]->uv &&
                  t.v[0]->uv == t.v[2]->uv;
        reaching.push_back(t);
    }
    const kestrine::Vertex* fill = nullptr;
    auto same = [&](const kestrine::Vertex* v) { return v->color == fill->color && v->uv == fill->uv; };
    double covered = 0;
    for (const Tri& t : reaching) {
        if (!t.plain) continue;
        const double a = area_within(t.at, centres);
        if (a <= 0) continue;
        if (!fill) fill = t.v[0];
        if (!same(t.v[0])) return false;
        covered += a;
    }
    // Points are floats: edges may miss the centres by slivers a little wider than that.
    const double w = centres.x1 - centres.x0, h = centres.y1 - centres.y0;
    const double sliver = 1e-4 * 2 * (w + h) + 1e-6;
    if (!fill || std::abs(covered - w * h) > sliver) return false;
    for (const Tri& t : reaching) {
        if (t.plain && same(t.v[0])) continue;
        if (area_within(t.at, centres) > sliver) return false;
        for (size_t k = 0; k < 3; ++k) {
            const size_t l = (k + 1) % 3;
            if (touches(t.at[k], t.at[l], centres) && (!same(t.v[k]) || !same(t.v[l]))) return false;
        }
    }
    return true;
}

std::optional<KeptMove> FrameDamage::choose_move(uint64_t& area) const {
    std::optional<KeptMove> move;
    int64_t largest = 0;
    auto unique = [](const std::vector<Place>& places, uint64_t id) {
        return std::count_if(places.begin(), places.end(), [&](const Place& p) { return p.id == id; }) == 1;
    };
    for (const Place& p : places_) {
        for (const Place& q : last_places_) {
            if (p.id != q.id || !(p.clip == q.clip) || p.clip.empty()) continue;
            if (std::abs(p.x - q.x) > 1e-3) continue;
            // The content moved up by whole pixels when its offset grew by them.
            const int64_t dy = q.whole_y - p.whole_y;
            if (dy == 0 || std::abs(static_cast<double>(dy) + (p.y - q.y)) > 0.25) continue;
            if (std::abs(dy) >= p.clip.y1 - p.clip.y0) continue;
            if (p.clip.area() <= largest || !unique(places_, p.id) || !unique(last_places_, p.id)) continue;
            largest = p.clip.area();
            move = KeptMove{p.clip, static_cast<int32_t>(dy)};
            area = p.id;
        }
    }
    return move;
}

bool FrameDamage::shapes_within(size_t primitive, const kestrine::Mesh& mesh, const PixelBox& box,
                                std::vector<uint32_t>& indices, uint32_t& first, uint32_t& end) const {
    indices.clear();
    first = 0;
    end = static_cast<uint32_t>(mesh.vertices.size());
    const size_t begin = part_offsets_[primitive], stop = part_offsets_[primitive + 1];
    uint32_t vmin = UINT32_MAX, vmax = 0;
    size_t chosen = 0, total = 0;
    for (size_t k = begin; k < stop; ++k) {
        total += parts_[k].index_end - parts_[k].index_begin;
        if (!parts_[k].box.intersects(box)) continue;
        chosen += parts_[k].index_end - parts_[k].index_begin;
        vmin = std::min(vmin, parts_[k].vertex_begin);
        vmax = std::max(vmax, parts_[k].vertex_end);
    }
    if (chosen == 0) return false;
    if (chosen == total && total == mesh.indices.size()) return true;
    indices.reserve(chosen);
    for (size_t k = begin; k < stop; ++k) {
        if (!parts_[k].box.intersects(box)) continue;
        for (uint32_t j = parts_[k].index_begin; j < parts_[k].index_end; ++j) indices.push_back(mesh.indices[j] - vmin);
    }
    first = vmin;
    end = vmax;
    return true;
}

Damage FrameDamage::next(const std::vector<kestrine::ClipPrimitive>& prims, std::array<uint32_t, 2> px, float ppp,
                         const kestrine::TextureChanges& changes, std::array<float, 4> clear,
                         const std::vector<ScrolledArea>& areas, const std::vector<int64_t>* kept) {
    // The scroll areas of this frame, in pixels.
    places_.clear();
    for (const ScrolledArea& a : areas) {
        const kestrine::PixelViewport vp = kestrine::PixelViewport::from_clip_rect(a.clip, px, ppp);
        Place p;
        p.id = a.id;
        p.clip = {vp.left, vp.top, vp.left + vp.width, vp.top + vp.height};
        p.x = static_cast<double>(a.offset.x) * ppp;
        p.y = static_cast<double>(a.offset.y) * ppp;
        p.whole_y = std::llround(p.y);
        if (!p.clip.empty()) places_.push_back(p);
    }

    // Shapes of a primitive copied from the frame before are summed up as they were: the
    // same pixels, scale and scroll areas give the same entries.
    const bool same_places =
        std::equal(places_.begin(), places_.end(), last_places_.begin(), last_places_.end(), [](const Place& a, const Place& b) {
            return a.id == b.id && a.clip == b.clip && a.x == b.x && a.y == b.y;
        });
    const bool reuse = kept && kept->size() == prims.size() && valid_ && px == screen_ && ppp == ppp_ && same_places;
    if (reuse) {
        std::swap(last_parts_, parts_);
        std::swap(last_part_offsets_, part_offsets_);
    }
    const size_t last_count = reuse ? last_part_offsets_.size() - 1 : 0;
    summed_up_ = 0;

    // What this frame draws, shape by shape.
    current_.clear();
    current_.reserve(prims.size());
    boxes_.assign(prims.size(), PixelBox{});
    parts_.clear();
    part_prims_.clear();
    part_offsets_.assign(prims.size() + 1, 0);
    const PixelBox screen{0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])};
    for (size_t i = 0; i < prims.size(); ++i) {
        part_offsets_[i] = parts_.size();
        if (reuse && (*kept)[i] >= 0 && static_cast<size_t>((*kept)[i]) < last_count) {
            const auto j = static_cast<size_t>((*kept)[i]);
            for (size_t k = last_part_offsets_[j]; k < last_part_offsets_[j + 1]; ++k) {
                Entry e = last_[k];
                e.part = static_cast<uint32_t>(parts_.size());
                current_.push_back(e);
                parts_.push_back(last_parts_[k]);
                part_prims_.push_back(static_cast<uint32_t>(i));
                boxes_[i] = boxes_[i].unite(last_parts_[k].box);
            }
            continue;
        }
        const kestrine::ClipPrimitive& prim = prims[i];
        const kestrine::Mesh* mesh = prim.mesh();
        if (!mesh || mesh->indices.empty()) continue;
        const PixelBox clip = screen.intersect({floor_px(prim.clip_rect.min.x, ppp), floor_px(prim.clip_rect.min.y, ppp),
                                                ceil_px(prim.clip_rect.max.x, ppp), ceil_px(prim.clip_rect.max.y, ppp)});
        if (clip.empty()) continue;
        // The pixels the painter lets the mesh touch, and the largest scroll area around them.
        const kestrine::PixelViewport vp = kestrine::PixelViewport::from_clip_rect(prim.clip_rect, px, ppp);
        const PixelBox scissor{vp.left, vp.top, vp.left + vp.width, vp.top + vp.height};
        const Place* place = nullptr;
        for (const Place& p : places_)
            if (contains(p.clip, scissor) && (!place || p.clip.area() > place->clip.area())) place = &p;
        // A shape's indices use its own vertices only; a mesh that breaks that, or says
        // nothing of its shapes, counts as one shape.
        bool whole_mesh = prim.parts.empty() || prim.parts.back().index_end != mesh->indices.size() ||
                          prim.parts.back().vertex_end != mesh->vertices.size();
        const size_t count = whole_mesh ? 1 : prim.parts.size();
        uint32_t ib = 0, vb = 0;
        for (size_t k = 0; k < count && !whole_mesh; ++k) {
            const kestrine::MeshPart& mp = prim.parts[k];
            if (mp.index_end < ib || mp.vertex_end < vb) whole_mesh = true;
            for (uint32_t j = ib; j < mp.index_end && !whole_mesh; ++j)
                whole_mesh = mesh->indices[j] < vb || mesh->indices[j] >= mp.vertex_end;
            ib = mp.index_end;
            vb = mp.vertex_end;
        }
        const size_t n = whole_mesh ? 1 : prim.parts.size();
        ib = vb = 0;
        for (size_t k = 0; k < n; ++k) {
            Part part;
            part.index_begin = ib;
            part.vertex_begin = vb;
            part.index_end = whole_mesh ? static_cast<uint32_t>(mesh->indices.size()) : prim.parts[k].index_end;
            part.vertex_end = whole_mesh ? static_cast<uint32_t>(mesh->vertices.size()) : prim.parts[k].vertex_end;
            ib = part.index_end;
            vb = part.vertex_end;
            if (part.index_end == part.index_begin) continue;
            float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
            for (uint32_t v = part.vertex_begin; v < part.vertex_end; ++v) {
                const kestrine::Point& p = mesh->vertices[v].pos;
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
            part.box = clip.intersect({floor_px(x0, ppp), floor_px(y0, ppp), ceil_px(x1, ppp), ceil_px(y1, ppp)});
            if (part.box.empty()) continue;
            Entry e;
            e.box = part.box;
            e.texture = mesh->texture;
            e.scissor = scissor;
            e.part = static_cast<uint32_t>(parts_.size());
            Hasher h;
            h.bytes(&prim.clip_rect, sizeof prim.clip_rect);
            h.word(static_cast<uint64_t>(mesh->texture.kind) << 56 ^ mesh->texture.number);
            h.bytes(mesh->vertices.data() + part.vertex_begin,
                    (part.vertex_end - part.vertex_begin) * sizeof(kestrine::Vertex));
            // Indices counted from the shape's first vertex, so that a shape hashes the
            // same wherever it sits in its mesh.
            const uint32_t* idx = mesh->indices.data();
            uint64_t index_hash = 0;
            {
                Hasher ih;
                uint32_t j = part.index_begin;
                for (; j + 1 < part.index_end; j += 2)
                    ih.word(uint64_t{idx[j] - part.vertex_begin} | uint64_t{idx[j + 1] - part.vertex_begin} << 32);
                if (j < part.index_end) ih.word(idx[j] - part.vertex_begin);
                ih.word(part.index_end - part.index_begin);
                index_hash = ih.value();
            }
            h.word(index_hash);
            e.hash = h.value();
            if (place) {
                // The same shape placed relative to the area's content, in half pixels:
                // equal in two frames only when it moved by exactly the whole pixels the
                // content did, and only for a shape on the pixel grid, which the
                // rasteriser draws the same wherever it lands.
                e.area = place->id;
                Hasher m;
                m.word(place->id);
                m.word(static_cast<uint64_t>(mesh->texture.kind) << 56 ^ mesh->texture.number);
                // A clip within the area matters where it cuts the shape; where the area's
                // own edge cuts it, the pixels beyond are not moved or kept anyway.
                const PixelBox reach{floor_px(x0, ppp), floor_px(y0, ppp), ceil_px(x1, ppp), ceil_px(y1, ppp)};
                const PixelBox& own = place->clip;
                if (scissor.x0 > reach.x0 && scissor.x0 != own.x0) m.word(uint64_t{1} << 60 ^ static_cast<uint32_t>(scissor.x0));
                if (scissor.x1 < reach.x1 && scissor.x1 != own.x1) m.word(uint64_t{2} << 60 ^ static_cast<uint32_t>(scissor.x1));
                if (scissor.y0 > reach.y0 && scissor.y0 != own.y0)
                    m.word(uint64_t{3} << 60 ^ static_cast<uint32_t>(scissor.y0 + place->whole_y));
                if (scissor.y1 < reach.y1 && scissor.y1 != own.y1)
                    m.word(uint64_t{4} << 60 ^ static_cast<uint32_t>(scissor.y1 + place->whole_y));
                bool on_grid = true;
                for (uint32_t v = part.vertex_begin; v < part.vertex_end; ++v) {
                    const kestrine::Vertex& vx = mesh->vertices[v];
                    on_grid = on_grid && on_pixel_grid(vx.pos, ppp);
                    const auto [qx, qy] = fine_pixels(vx.pos, ppp);
                    m.word(static_cast<uint64_t>(qx) << 32 ^ static_cast<uint64_t>(qy + kFine * place->whole_y));
                    m.bytes(&vx.uv, sizeof vx.uv + sizeof vx.color);
                }
                m.word(index_hash);
                e.moved_hash = m.value() | 1;
                e.off_grid = !on_grid;
            }
            current_.push_back(e);
            parts_.push_back(part);
            part_prims_.push_back(static_cast<uint32_t>(i));
            boxes_[i] = boxes_[i].unite(part.box);
            ++summed_up_;
        }
    }
    part_offsets_[prims.size()] = parts_.size();

    Damage damage;
    const bool whole = !valid_ || px != screen_ || ppp != ppp_ || clear != clear_;
    if (!whole) {
        std::vector<kestrine::TextureId> replaced;
        for (const auto& [id, updates] : changes.updates)
            for (const kestrine::TextureUpdate& u : updates)
                if (u.is_whole()) replaced.push_back(id);
        for (const kestrine::TextureId& id : changes.frees) replaced.push_back(id);
        auto stale = [&](const Entry& e) {
            return std::any_of(replaced.begin(), replaced.end(),
                               [&](kestrine::TextureId id) { return id == e.texture; });
        };

        // A scroll area that moved by whole pixels moves its kept pixels along.
        uint64_t moved_area = 0;
        const std::optional<KeptMove> move = choose_move(moved_area);
        const PixelBox area = move ? move->area : PixelBox{};
        const int32_t dy = move ? move->dy : 0;
        auto carried = [&](const Entry& e) { return move && e.area == moved_area && contains(area, e.scissor); };

        // Meshes of the last frame by hash, in paint order within each hash.
        sorted_.clear();
        sorted_.reserve(last_.size());
        sorted_moved_.clear();
        for (uint32_t i = 0; i < last_.size(); ++i) {
            if (carried(last_[i])) {
                if (last_[i].moved_hash) sorted_moved_.emplace_back(last_[i].moved_hash, i);
            } else {
                sorted_.emplace_back(last_[i].hash, i);
            }
        }
        std::sort(sorted_.begin(), sorted_.end());
        std::sort(sorted_moved_.begin(), sorted_moved_.end());
        matched_.assign(last_.size(), 0);
        // Each mesh takes the first equal mesh of the last frame after the one matched
        // before it, so matched meshes keep their order.
        int64_t last_matched = -1;
        auto find = [&](const std::vector<std::pair<uint64_t, uint32_t>>& sorted, uint64_t hash) -> int64_t {
            auto it = std::lower_bound(sorted.begin(), sorted.end(),
                                       std::pair<uint64_t, uint32_t>{hash, static_cast<uint32_t>(last_matched + 1)});
            return it != sorted.end() && it->first == hash ? static_cast<int64_t>(it->second) : int64_t{-1};
        };
        for (const Entry& e : current_) {
            if (!stale(e)) {
                if (carried(e)) {
                    const int64_t o = e.moved_hash ? find(sorted_moved_, e.moved_hash) : -1;
                    if (o >= 0) {
                        matched_[o] = 1;
                        last_matched = o;
                        add_beyond(damage.boxes, e.box, area);
                        add_beyond(damage.boxes, last_[o].box, area);
                        if (e.off_grid) {
                            const Part& part = parts_[e.part];
                            add_off_grid(damage.boxes, *prims[part_prims_[e.part]].mesh(), part.index_begin,
                                         part.index_end, ppp, area);
                        }
                        continue;
                    }
                } else {
                    const int64_t o = find(sorted_, e.hash);
                    if (o >= 0 && last_[o].box == e.box) {
                        matched_[o] = 1;
                        last_matched = o;
                        // What lies in the moved area under or over it came from elsewhere:
                        // the same unless the shape paints one colour there.
                        const PixelBox in = e.box.intersect(area);
                        if (!in.empty() && !(contains(e.scissor, area) &&
                                             uniform_over(prims[part_prims_[e.part]], parts_[e.part], area, ppp))) {
                            add_box(damage.boxes, in);
                            add_box(damage.boxes, shifted(in, dy).intersect(area));
                        }
                        continue;
                    }
                }
            }
            add_box(damage.boxes, e.box);
        }
        for (size_t i = 0; i < last_.size(); ++i) {
            if (matched_[i]) continue;
            const Entry& o = last_[i];
            // Where its pixels are after the move.
            if (carried(o)) {
                add_box(damage.boxes, shifted(o.box, dy).intersect(area));
                add_beyond(damage.boxes, o.box, area);
                continue;
            }
            add_box(damage.boxes, o.box);
            if (move) add_box(damage.boxes, shifted(o.box.intersect(area), dy).intersect(area));
        }
        if (move) {
            // The strip the move leaves behind, which comes into view.
            add_box(damage.boxes, dy < 0 ? PixelBox{area.x0, area.y1 + dy, area.x1, area.y1}
                                         : PixelBox{area.x0, area.y0, area.x1, area.y0 + dy});
            damage.move = move;
        }

        int64_t covered = 0;
        for (const PixelBox& b : damage.boxes) covered += b.area();
        if (static_cast<double>(covered) > kWholeShare * static_cast<double>(px[0]) * static_cast<double>(px[1])) {
            damage.full = true;
            damage.boxes.clear();
            damage.move.reset();
        }
    } else {
        damage.full = true;
    }

    std::swap(last_, current_);
    std::swap(last_places_, places_);
    valid_ = true;
    screen_ = px;
    ppp_ = ppp;
    clear_ = clear;
    return damage;
}

std::vector<PixelBox> copy_boxes(const Damage& damage) {
    std::vector<PixelBox> out;
    if (damage.move) out.push_back(damage.move->area);
    for (const PixelBox& box : damage.boxes)
        if (!box.empty() && (!damage.move || !(box.intersect(damage.move->area) == box))) out.push_back(box);
    // Joined while that wastes little, and past the most copies whatever it wastes.
    while (out.size() > kMaxCopies) join_nearest(out);
    while (out.size() > 1) {
        std::vector<PixelBox> joined = out;
        if (join_nearest(joined) > kCopyJoinWaste) break;
        out = std::move(joined);
    }
    return out;
}

}  // namespace gui::runner
