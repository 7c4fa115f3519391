#pragma once
// Which pixels of a frame can differ from the frame before it. Each shape of each
// clipped mesh is summed up by a hash of what it draws and the pixels it can touch;
// the shapes of the two frames are matched in paint order, and every shape left
// without a partner, in either frame, damages its pixels. A pixel no such shape
// touches is covered by the same shapes in the same order in both frames, so it keeps
// its colour; repainting the damaged pixels over the kept frame gives the frame
// painted whole.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "kestrine/src/shape.hpp"
#include "kestrine/src/texture_registry.hpp"

namespace gui::runner {

// Whole pixels, origin at the top left, max exclusive.
struct PixelBox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return x1 <= x0 || y1 <= y0; }
    int64_t area() const { return empty() ? 0 : int64_t{x1 - x0} * (y1 - y0); }
    PixelBox intersect(const PixelBox& o) const;
    PixelBox unite(const PixelBox& o) const;
    bool intersects(const PixelBox& o) const { return !intersect(o).empty(); }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

// A scroll area as a frame drew it: the clip it shows its content in and how far that
// content is scrolled (points).
struct ScrolledArea {
    uint64_t id = 0;
    kestrine::Rectangle clip;
    kestrine::Vector offset;
};

// The kept pixels within `area` move down by `dy` pixels (up when negative), within the
// area, before the damaged boxes are painted over them.
struct KeptMove {
    PixelBox area;
    int32_t dy = 0;
};

struct Damage {
    bool full = false;
    std::vector<PixelBox> boxes;  // when not full; none at all: nothing visible changed
    std::optional<KeptMove> move;  // with boxes only (the strip that comes into view)

    bool none() const { return !full && boxes.empty(); }
};

// The boxes a damaged frame is put on the window by, one copy each. Each copy is a
// round trip to the display server, which costs about as much as copying a quarter
// megapixel more, so boxes are joined while that wastes less than this and while more
// than a few are left. Boxes inside the moved area go out with it.
std::vector<PixelBox> copy_boxes(const Damage& damage);
inline constexpr int64_t kCopyJoinWaste = 256 * 1024;
inline constexpr size_t kMaxCopies = 4;

class FrameDamage {
public:
    // Boxes at most; more are merged with their nearest. Each box costs a clear and a
    // draw per mesh reaching into it, but too few merge scattered small changes (falling
    // snow) into bands over most of the window.
    static constexpr size_t kMaxBoxes = 16;
    // Damage over this share of the screen is painted whole.
    static constexpr double kWholeShare = 0.6;

    // What differs between this frame and the one given last time, which it then
    // remembers. The first frame, and any change of screen size, scale or clear
    // colour, is damaged whole. A texture replaced or freed damages every mesh
    // sampling it; glyphs added to a texture do not (they fill texels no mesh used).
    // When a scroll area of both frames, at the same place, scrolled by whole pixels,
    // its kept pixels may move with it: a shape of the area that moved by exactly those
    // pixels, on the pixel grid, is then unchanged; the strip that comes into view, and
    // whatever else in the area the move carried or did not carry along, is damaged.
    // `kept`, when given, names for each primitive the one of the frame given last that
    // it is a copy of (-1: none): its shapes are taken as summed up then, not again.
    Damage next(const std::vector<kestrine::ClipPrimitive>& primitives, std::array<uint32_t, 2> screen_px,
                float pixels_per_point, const kestrine::TextureChanges& changes, std::array<float, 4> clear,
                const std::vector<ScrolledArea>& areas = {}, const std::vector<int64_t>* kept = nullptr);
    // How many shapes of the frame given last were summed up afresh, not taken over.
    size_t shapes_summed_up() const { return summed_up_; }
    // The next frame is damaged whole (the kept pixels were lost).
    void invalidate() { valid_ = false; }
    // The pixels each primitive of the frame given last can touch, by index (empty
    // for those that draw nothing).
    const std::vector<PixelBox>& primitive_boxes() const { return boxes_; }
    // The shapes of primitive i of the frame given last: parts()[part_begin(i)] up to
    // parts()[part_begin(i + 1)], in paint order.
    struct Part {
        uint32_t index_begin = 0, index_end = 0;
        uint32_t vertex_begin = 0, vertex_end = 0;
        PixelBox box;
    };
    const std::vector<Part>& parts() const { return parts_; }
    size_t part_begin(size_t primitive) const { return part_offsets_[primitive]; }
    // The shapes of primitive i that reach into `box`: false when none does; true with
    // `indices` empty when all do; else their indices, counted from vertex `first`, and
    // the end of the vertices they use.
    bool shapes_within(size_t primitive, const kestrine::Mesh& mesh, const PixelBox& box,
                       std::vector<uint32_t>& indices, uint32_t& first, uint32_t& end) const;

private:
    struct Entry {
        uint64_t hash = 0;
        PixelBox box;
        kestrine::TextureId texture;
        // The scroll area the shape lies in (0: none), and a hash of it placed relative
        // to that area's scrolled content.
        uint64_t area = 0;
        uint64_t moved_hash = 0;
        bool off_grid = false;  // some of its points lie off the pixel grid
        PixelBox scissor;
        uint32_t part = 0;  // into parts_, for the frame given last
    };
    struct Place {
        uint64_t id = 0;
        PixelBox clip;
        double x = 0, y = 0;  // the offset in pixels
        int64_t whole_y = 0;
    };
    // Whether the shape paints one colour over all of `box`.
    bool uniform_over(const kestrine::ClipPrimitive& prim, const Part& part, const PixelBox& box, float ppp) const;
    std::optional<KeptMove> choose_move(uint64_t& area) const;

    std::vector<Entry> last_;
    std::vector<Place> places_, last_places_;
    std::vector<std::pair<uint64_t, uint32_t>> sorted_moved_;
    std::vector<uint32_t> part_prims_;
    bool valid_ = false;
    std::array<uint32_t, 2> screen_{};
    float ppp_ = 0;
    std::array<float, 4> clear_{};
    // Scratch kept between frames.
    std::vector<Entry> current_;
    std::vector<std::pair<uint64_t, uint32_t>> sorted_;
    std::vector<uint8_t> matched_;
    std::vector<PixelBox> boxes_;
    std::vector<Part> parts_;
    std::vector<size_t> part_offsets_;
    // Those of the frame before, while a frame takes shapes over from it.
    std::vector<Part> last_parts_;
    std::vector<size_t> last_part_offsets_;
    size_t summed_up_ = 0;
};

}  // namespace gui::runner
