#include "gui/runner/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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
    while (boxes.size() > FrameDamage::kMaxBoxes) {
        size_t bi = 0, bj = 1;
        int64_t best = std::numeric_limits<int64_t>::max();
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const int64_t waste = boxes[i].unite(boxes[j]).area() - boxes[i].area() - boxes[j].area();
                if (waste < best) best = waste, bi = i, bj = j;
            }
        boxes[bi] = boxes[bi].unite(boxes[bj]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    }
}

}  // namespace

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
                         const kestrine::TextureChanges& changes, std::array<float, 4> clear) {
    // What this frame draws, shape by shape.
    current_.clear();
    current_.reserve(prims.size());
    boxes_.assign(prims.size(), PixelBox{});
    parts_.clear();
    part_offsets_.assign(prims.size() + 1, 0);
    const PixelBox screen{0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])};
    for (size_t i = 0; i < prims.size(); ++i) {
        part_offsets_[i] = parts_.size();
        const kestrine::ClipPrimitive& prim = prims[i];
        const kestrine::Mesh* mesh = prim.mesh();
        if (!mesh || mesh->indices.empty()) continue;
        const PixelBox clip = screen.intersect({floor_px(prim.clip_rect.min.x, ppp), floor_px(prim.clip_rect.min.y, ppp),
                                                ceil_px(prim.clip_rect.max.x, ppp), ceil_px(prim.clip_rect.max.y, ppp)});
        if (clip.empty()) continue;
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
            Hasher h;
            h.bytes(&prim.clip_rect, sizeof prim.clip_rect);
            h.word(static_cast<uint64_t>(mesh->texture.kind) << 56 ^ mesh->texture.number);
            h.bytes(mesh->vertices.data() + part.vertex_begin,
                    (part.vertex_end - part.vertex_begin) * sizeof(kestrine::Vertex));
            // Indices counted from the shape's first vertex, so that a shape hashes the
            // same wherever it sits in its mesh.
            const uint32_t* idx = mesh->indices.data();
            uint32_t j = part.index_begin;
            for (; j + 1 < part.index_end; j += 2)
                h.word(uint64_t{idx[j] - part.vertex_begin} | uint64_t{idx[j + 1] - part.vertex_begin} << 32);
            if (j < part.index_end) h.word(idx[j] - part.vertex_begin);
            h.word(part.index_end - part.index_begin);
            e.hash = h.value();
            current_.push_back(e);
            parts_.push_back(part);
            boxes_[i] = boxes_[i].unite(part.box);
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

        // Meshes of the last frame by hash, in paint order within each hash.
        sorted_.clear();
        sorted_.reserve(last_.size());
        for (uint32_t i = 0; i < last_.size(); ++i) sorted_.emplace_back(last_[i].hash, i);
        std::sort(sorted_.begin(), sorted_.end());
        matched_.assign(last_.size(), 0);
        // Each mesh takes the first equal mesh of the last frame after the one matched
        // before it, so matched meshes keep their order.
        int64_t last_matched = -1;
        for (const Entry& e : current_) {
            if (!stale(e)) {
                auto it = std::lower_bound(sorted_.begin(), sorted_.end(),
                                           std::pair<uint64_t, uint32_t>{e.hash, static_cast<uint32_t>(last_matched + 1)});
                if (it != sorted_.end() && it->first == e.hash && last_[it->second].box == e.box) {
                    matched_[it->second] = 1;
                    last_matched = it->second;
                    continue;
                }
            }
            add_box(damage.boxes, e.box);
        }
        for (size_t i = 0; i < last_.size(); ++i)
            if (!matched_[i]) add_box(damage.boxes, last_[i].box);

        int64_t area = 0;
        for (const PixelBox& b : damage.boxes) area += b.area();
        if (static_cast<double>(area) > kWholeShare * static_cast<double>(px[0]) * static_cast<double>(px[1])) {
            damage.full = true;
            damage.boxes.clear();
        }
    } else {
        damage.full = true;
    }

    std::swap(last_, current_);
    valid_ = true;
    screen_ = px;
    ppp_ = ppp;
    clear_ = clear;
    return damage;
}

}  // namespace gui::runner
