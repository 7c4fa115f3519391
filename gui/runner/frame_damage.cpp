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

PixelBox mesh_pixels(const kestrine::ClipPrimitive& prim, std::array<uint32_t, 2> px, float ppp) {
    const kestrine::Mesh* mesh = prim.mesh();
    if (!mesh || mesh->indices.empty() || mesh->vertices.empty()) return {};
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const kestrine::Vertex& v : mesh->vertices) {
        x0 = std::min(x0, v.pos.x);
        y0 = std::min(y0, v.pos.y);
        x1 = std::max(x1, v.pos.x);
        y1 = std::max(y1, v.pos.y);
    }
    const PixelBox screen{0, 0, static_cast<int32_t>(px[0]), static_cast<int32_t>(px[1])};
    const PixelBox clip{floor_px(prim.clip_rect.min.x, ppp), floor_px(prim.clip_rect.min.y, ppp),
                        ceil_px(prim.clip_rect.max.x, ppp), ceil_px(prim.clip_rect.max.y, ppp)};
    const PixelBox verts{floor_px(x0, ppp), floor_px(y0, ppp), ceil_px(x1, ppp), ceil_px(y1, ppp)};
    return screen.intersect(clip).intersect(verts);
}

Damage FrameDamage::next(const std::vector<kestrine::ClipPrimitive>& prims, std::array<uint32_t, 2> px, float ppp,
                         const kestrine::TextureChanges& changes, std::array<float, 4> clear) {
    // What this frame draws, mesh by mesh.
    current_.clear();
    current_.reserve(prims.size());
    boxes_.assign(prims.size(), PixelBox{});
    for (size_t i = 0; i < prims.size(); ++i) {
        const kestrine::ClipPrimitive& prim = prims[i];
        const kestrine::Mesh* mesh = prim.mesh();
        if (!mesh || mesh->indices.empty()) continue;
        Entry e;
        e.box = mesh_pixels(prim, px, ppp);
        if (e.box.empty()) continue;
        boxes_[i] = e.box;
        e.texture = mesh->texture;
        Hasher h;
        h.bytes(&prim.clip_rect, sizeof prim.clip_rect);
        h.word(static_cast<uint64_t>(mesh->texture.kind) << 56 ^ mesh->texture.number);
        h.bytes(mesh->vertices.data(), mesh->vertices.size() * sizeof(kestrine::Vertex));
        h.bytes(mesh->indices.data(), mesh->indices.size() * sizeof(uint32_t));
        e.hash = h.value();
        current_.push_back(e);
    }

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
