/*
 * Checks the icons at two levels: the vector shapes that icon_shapes returns for a kind, rectangle
 * and colour, and the pixels those shapes leave on a small canvas. Expected coordinates come from
 * a square grid of 20 units that is scaled to the rectangle's shorter side and centred in it. The
 * shape tests compare points, widths and radii, and one also runs the shapes through the
 * tessellator to bound the finished mesh. The raster tests go through raster() and probe alpha or
 * colour, except the last, which paints every icon into one picture and saves it. Kinds are walked
 * by casting an index, so the tests depend on the enum's numbering.
 */
#include "src/ui/widgets/icons.hpp"

#include "tests/ui/support/mesh_raster.hpp"
#include "tests/ui/support/pictures.hpp"

#include "kestrine/src/tessellator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

namespace corvane::ui::icons {
namespace {

using kestrine::Color;
using kestrine::Point;
using kestrine::Rectangle;
using kestrine::Shape;

// Opaque on purpose: the mesh check tells antialiased edge vertices from solid ones by their alpha
// being below this one.
constexpr Color RED{200, 40, 40, 255};

IconKind kind_at(size_t i) { return static_cast<IconKind>(i); }

// Every point the shape's geometry names (centres and radii for circles).
Rectangle geometry_bounds(const Shape& shape) {
    // Stroke widths are left out, so this is the bare outline; the mesh check allows for strokes
    // separately. A shape of a type without a branch below leaves the box as it starts.
    Rectangle box = Rectangle::nothing();
    std::visit(
        [&](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            // The branches must be if constexpr because the alternatives have different members;
            // an ordinary if would not compile for every type the visitor is instantiated with.
            if constexpr (std::is_same_v<T, Shape::LineSegment>) {
                box.extend_with(s.points[0]);
                box.extend_with(s.points[1]);
            } else if constexpr (std::is_same_v<T, kestrine::PathShape>) {
                for (const auto& p : s.points) box.extend_with(p);
            } else if constexpr (std::is_same_v<T, kestrine::CircleShape>) {
                box.extend_with(s.center - kestrine::Vector{s.radius, s.radius});
                box.extend_with(s.center + kestrine::Vector{s.radius, s.radius});
            } else if constexpr (std::is_same_v<T, kestrine::RectShape>) {
                box.extend_with(s.rect.min);
                box.extend_with(s.rect.max);
            }
        },
        shape.value);
    return box;
}

// Two opposite corners are enough, since both rectangles are parallel to the axes.
bool inside(const Rectangle& outer, const Rectangle& inner) {
    return outer.contains(inner.min) && outer.contains(inner.max);
}

TEST(Icons, EveryKindHasAName) {
    EXPECT_EQ(icon_name(IconKind::Sidebar), "Sidebar");
    EXPECT_EQ(icon_name(IconKind::Tag), "Tag");
    // Pins the numbering that the index casts rely on: with Tag at 47, the sheet's three rows of
    // 16 cover indices 0 to 47.
    EXPECT_EQ(static_cast<int>(IconKind::Tag), 47);
    EXPECT_EQ(static_cast<int>(IconKind::Server), 34);
}

TEST(Icons, EveryKindPaintsVisibleStrokesInsideItsRectangleAtEverySize) {
    // The sizes cover an icon below the 20-point design size, one at it, one at a fractional
    // origin and one in a rectangle that is not square.
    const Rectangle rects[] = {
        Rectangle::from_min_size({3, 5}, {10, 10}),
        Rectangle::from_min_size({0, 0}, {20, 20}),
        Rectangle::from_min_size({11.5f, 7.25f}, {37, 37}),
        Rectangle::from_min_size({0, 0}, {200, 300}),
    };
    kestrine::TessellationOptions options;
    options.prerasterized_discs = false;
    kestrine::Tessellator tessellator(1.0f, options, {256, 64}, {});
    for (const Rectangle& rect : rects) {
        IconGrid grid(rect);
        // The square the grid covers, centred in the rectangle.
        Rectangle square{grid.at(0, 0), grid.at(20, 20)};
        for (size_t i = 0; i < ICON_COUNT; ++i) {
            SCOPED_TRACE(std::string(icon_name(kind_at(i))) + " in " + std::to_string(rect.width()));
            auto shapes = icon_shapes(kind_at(i), rect, RED);
            ASSERT_FALSE(shapes.empty());
            EXPECT_LE(shapes.size(), 10u);
            kestrine::Mesh mesh;
            for (const auto& shape : shapes) {
                // The geometry gets no margin: points and circle extents must lie within the grid
                // square itself. Only the tessellated mesh below may reach past it.
                EXPECT_TRUE(inside(square, geometry_bounds(shape)));
                tessellator.tessellate_shape(shape, mesh);
            }
            ASSERT_FALSE(mesh.indices.empty());
            EXPECT_TRUE(mesh.is_valid());
            // Strokes reach at most a stroke width (joins) and the fringe past the grid.
            float reach = 2.4f * grid.unit + grid.stroke + 1.0f;
            EXPECT_TRUE(inside(square.expand(reach), mesh.bounds()));
            // Antialiased edges fade out through vertices of lower alpha, so what fails here is a
            // vertex as opaque as RED but of another colour.
            for (const auto& v : mesh.vertices) {
                ASSERT_TRUE(v.color == RED || v.color.a < RED.a) << "a second colour";
            }
        }
    }
}

// At 20 points one grid unit is one point, so the numbers here are the design values. Length and
// midpoint are compared rather than end points, which leaves the order of the two lines and their
// direction free.
TEST(Icons, PlusOnTwentyPointsIsTwelvePointLinesCrossingAtTheCentre) {
    auto shapes = icon_shapes(IconKind::Plus, Rectangle::from_min_size({0, 0}, {20, 20}), RED);
    ASSERT_EQ(shapes.size(), 2u);
    for (const auto& shape : shapes) {
        const auto& line = std::get<Shape::LineSegment>(shape.value);
        EXPECT_FLOAT_EQ((line.points[1] - line.points[0]).length(), 12.0f);
        EXPECT_FLOAT_EQ(line.stroke.width, 1.3f);
        Point mid{(line.points[0].x + line.points[1].x) / 2, (line.points[0].y + line.points[1].y) / 2};
        EXPECT_EQ(mid, (Point{10, 10}));
    }
}

// The shorter side gives 200 / 20 = 10 points per unit, and the 200-point square starts (300 -
// 200) / 2 = 50 points down. The frame from grid (3, 4) to (17, 16) therefore runs from (30, 90)
// to (170, 210), and its 1.3 stroke becomes 13.
TEST(Icons, TallRectangleScalesByTheShorterSideAndCentresVertically) {
    auto shapes = icon_shapes(IconKind::Sidebar, Rectangle::from_min_size({0, 0}, {200, 300}), RED);
    ASSERT_EQ(shapes.size(), 2u);
    const auto& frame = std::get<kestrine::RectShape>(shapes[0].value);
    EXPECT_EQ(frame.corner_radius, kestrine::CornerRadius::same(25));
    EXPECT_FLOAT_EQ(frame.stroke.width, 13.0f);
    EXPECT_EQ(frame.stroke_kind, kestrine::StrokeKind::Middle);
    EXPECT_EQ(frame.rect.min, (Point{30, 90}));
    EXPECT_EQ(frame.rect.max, (Point{170, 210}));
}

TEST(Icons, SmallIconsKeepTheStrokeFloorButNotTheOtherWidths) {
    Rectangle small = Rectangle::from_min_size({0, 0}, {10, 10});
    auto plus = icon_shapes(IconKind::Plus, small, RED);
    EXPECT_FLOAT_EQ(std::get<Shape::LineSegment>(plus[0].value).stroke.width, 1.04f);
    auto arrow = icon_shapes(IconKind::ArrowUp, small, RED);
    EXPECT_FLOAT_EQ(std::get<Shape::LineSegment>(arrow[0].value).stroke.width, 1.0f);
    EXPECT_FLOAT_EQ(std::get<kestrine::PathShape>(arrow[1].value).stroke.width, 1.0f);
    auto gear = icon_shapes(IconKind::Settings, small, RED);
    ASSERT_EQ(gear.size(), 10u);
    EXPECT_FLOAT_EQ(std::get<Shape::LineSegment>(gear[2].value).stroke.width, 1.1f);
}

// The cases fit a radius of 1.5 units: 240 / 20 * 1.5 = 18 exactly, 250 gives 18.75 and is cut to
// 18, and 20 gives 1.5 and is cut to 1. A side of 4000 gives 300, which stops at 255, the largest
// value of the 8-bit radius.
TEST(Icons, CornerRadiiAreCutToWholePoints) {
    struct Case {
        float side;
        uint8_t radius;
    };
    for (Case c : {Case{240, 18}, Case{250, 18}, Case{20, 1}, Case{4000, 255}}) {
        auto stop = icon_shapes(IconKind::Stop, Rectangle::from_min_size({0, 0}, {c.side, c.side}), RED);
        ASSERT_EQ(stop.size(), 1u);
        const auto& rect = std::get<kestrine::RectShape>(stop[0].value);
        EXPECT_EQ(rect.corner_radius, kestrine::CornerRadius::same(c.radius)) << c.side;
        EXPECT_EQ(rect.fill, RED);
        EXPECT_TRUE(rect.stroke.is_empty());
    }
}

TEST(Icons, EyeOffIsTheEyeWithOneDiagonal) {
    Rectangle rect = Rectangle::from_min_size({0, 0}, {40, 40});
    auto eye = icon_shapes(IconKind::Eye, rect, RED);
    auto off = icon_shapes(IconKind::EyeOff, rect, RED);
    ASSERT_EQ(off.size(), eye.size() + 1);
    // The diagonal must be the last shape. At two points per unit it runs from grid (3.5, 3.5) to
    // (16.5, 16.5).
    const auto& slash = std::get<Shape::LineSegment>(off.back().value);
    EXPECT_EQ(slash.points[0], (Point{7, 7}));
    EXPECT_EQ(slash.points[1], (Point{33, 33}));
    auto lid = std::get<kestrine::PathShape>(eye[0].value).points;
    // With 21 points, index 10 is the middle of the curve, the top of the lid at grid (10, 5).
    ASSERT_EQ(lid.size(), 21u);
    EXPECT_NEAR(lid[10].x, 20, 1e-4);
    EXPECT_NEAR(lid[10].y, 10, 1e-4);
}

TEST(Icons, ArcCurvesHaveTheirPointCounts) {
    Rectangle rect = Rectangle::from_min_size({0, 0}, {20, 20});
    // Collects the point counts of the paths in drawing order and skips lines, circles and
    // rectangles, so an expected list need not name every shape of the icon.
    auto path_sizes = [&](IconKind kind) {
        std::vector<size_t> sizes;
        for (const auto& s : icon_shapes(kind, rect, RED)) {
            if (auto* p = std::get_if<kestrine::PathShape>(&s.value)) sizes.push_back(p->points.size());
        }
        return sizes;
    };
    // Parentheses matter here: this is eight paths of five points each, while the braces in the
    // next expectations list the sizes themselves.
    EXPECT_EQ(path_sizes(IconKind::TemporaryChat), std::vector<size_t>(8, 5));
    EXPECT_EQ(path_sizes(IconKind::Tools), std::vector<size_t>{25});
    EXPECT_EQ(path_sizes(IconKind::Regenerate), (std::vector<size_t>{25, 3}));
    EXPECT_EQ(path_sizes(IconKind::Theme), std::vector<size_t>{25});
    EXPECT_EQ(path_sizes(IconKind::User), std::vector<size_t>{21});
    EXPECT_EQ(path_sizes(IconKind::Microphone), std::vector<size_t>{17});
    EXPECT_EQ(path_sizes(IconKind::Speaker), (std::vector<size_t>{6, 9, 9}));
}

// Raster checks: grid point (x, y) of a 40-point icon at the canvas origin.
Point grid40(float x, float y) { return {x * 2, y * 2}; }

testing::Canvas raster(IconKind kind, Color colour = RED) {
    testing::Canvas canvas(40, 40);
    canvas.paint(icon_shapes(kind, Rectangle::from_min_size({0, 0}, {40, 40}), colour));
    return canvas;
}

TEST(IconRaster, InkLiesOnTheStrokesAndNotBetweenThem) {
    struct Probe {
        IconKind kind;
        Point grid;
        bool ink;
    };
    const Probe probes[] = {
        {IconKind::Plus, {10, 10}, true},
        {IconKind::Plus, {10, 5}, true},
        {IconKind::Plus, {6, 6}, false},
        {IconKind::Plus, {1, 1}, false},
        {IconKind::Stop, {10, 10}, true},
        {IconKind::Stop, {7, 7}, true},
        {IconKind::Stop, {4.5f, 10}, false},
        {IconKind::Search, {8.5f, 8.5f}, false},  // inside the lens
        {IconKind::Search, {13, 8.5f}, true},     // on its rim
        {IconKind::Search, {14, 14}, true},       // on the handle
        {IconKind::Theme, {6, 10}, true},         // the filled left half
        {IconKind::Theme, {14, 10}, false},       // the empty right half
        {IconKind::Theme, {17.4f, 10}, true},     // the ring, stroked outside its radius
        {IconKind::More, {5, 10}, true},
        {IconKind::More, {7.5f, 10}, false},
        {IconKind::Eye, {10, 10}, false},  // pupil ring is hollow
        {IconKind::Eye, {10, 5}, true},    // upper lid
        {IconKind::Eye, {10, 15}, true},   // lower lid
        {IconKind::Check, {8, 14.5f}, true},
        {IconKind::Check, {12, 14}, false},
    };
    for (const Probe& probe : probes) {
        // Each probe gets a fresh canvas, so no ink is carried over from the one before.
        auto canvas = raster(probe.kind);
        float alpha = canvas.alpha_at(grid40(probe.grid.x, probe.grid.y));
        // The limits leave a wide gap: a half-covered edge pixel fails either way, so probes have
        // to sit well inside a stroke or well clear of it.
        if (probe.ink) {
            EXPECT_GT(alpha, 0.9f) << icon_name(probe.kind) << " at " << probe.grid.x << "," << probe.grid.y;
        } else {
            EXPECT_LT(alpha, 0.05f) << icon_name(probe.kind) << " at " << probe.grid.x << "," << probe.grid.y;
        }
    }
}

TEST(IconRaster, InkTakesTheCallersColour) {
    auto canvas = raster(IconKind::Stop, Color{10, 200, 30, 255});
    // The centre of the filled square is fully opaque, so its channels equal the caller's colour
    // whether or not they are multiplied by alpha.
    auto px = canvas.at(20, 20);
    EXPECT_NEAR(px[0], 10 / 255.0f, 1e-3);
    EXPECT_NEAR(px[1], 200 / 255.0f, 1e-3);
    EXPECT_NEAR(px[2], 30 / 255.0f, 1e-3);
    EXPECT_NEAR(px[3], 1.0f, 1e-3);
}

TEST(IconRaster, ThumbsDownIsThumbsUpMirroredTopToBottom) {
    auto up = raster(IconKind::ThumbsUp);
    auto down = raster(IconKind::ThumbsDown);
    int differing = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // Row y of one picture meets row 39 - y of the other, as rows run from 0 to 39. Small
            // antialiasing differences are ignored, and up to four of the 1600 pixels may differ
            // by more than half.
            if (std::abs(up.alpha(x, y) - down.alpha(x, 39 - y)) > 0.5f) ++differing;
        }
    }
    EXPECT_LE(differing, 4);
}

TEST(IconRaster, TranslucentOverlapsShowDarker) {
    Color half{64, 64, 64, 128};
    auto canvas = raster(IconKind::Settings, half);
    // Where a tooth meets the outer ring both shapes lay paint.
    float overlap = canvas.alpha_at(grid40(15.2f, 10));
    // A point on the same ring, 0.4 radians (about 23 degrees) round from the tooth, where the
    // ring lies alone. With ordinary over blending one layer of alpha 128 gives about 0.50 and two
    // give about 0.75, well beyond the margin of 0.1.
    float ring_only = canvas.alpha_at(grid40(10 + 5.2f * std::cos(0.4f), 10 + 5.2f * std::sin(0.4f)));
    EXPECT_GT(overlap, ring_only + 0.1f);
}

// The sheet of every icon, for looking at: light and dark rows at 16, 24 and 48 points.
TEST(IconRaster, SheetOfEveryIcon) {
    const float sizes[] = {16, 24, 48};
    const int cell = 56;
    // 16 columns by 18 rows: three rows of icons for each of three sizes in each of two themes, or
    // 896 by 1008 pixels.
    testing::Canvas canvas(cell * 16, cell * 3 * 3 * 2);
    canvas.fill(Color{255, 255, 255, 255});
    std::vector<kestrine::Shape> shapes;
    int row = 0;
    for (int theme = 0; theme < 2; ++theme) {
        Color ink = theme == 0 ? Color{26, 26, 26, 255} : Color{236, 236, 236, 255};
        for (float size : sizes) {
            // The row number runs on across themes and sizes and ends at 18, the count the check
            // below uses. More than 48 kinds would need another pass here and a taller canvas.
            for (int half = 0; half < 3; ++half, ++row) {
                // The canvas is already white, so only the dark theme needs a band. It goes into
                // the list before the icons of its row so that they are painted over it.
                if (theme == 1) {
                    kestrine::RectShape bg;
                    bg.rect = Rectangle::from_min_size({0, static_cast<float>(row * cell)},
                                                       {static_cast<float>(cell * 16), static_cast<float>(cell)});
                    bg.fill = Color{28, 28, 28, 255};
                    shapes.push_back(bg);
                }
                for (int col = 0; col < 16; ++col) {
                    size_t i = static_cast<size_t>(half * 16 + col);
                    // Centring leaves (56 - 48) / 2 = 4 points around even the largest icon, which
                    // keeps the cell's corner free as a background sample.
                    float x = static_cast<float>(col * cell) + (cell - size) / 2;
                    float y = static_cast<float>(row * cell) + (cell - size) / 2;
                    icon_shapes(kind_at(i), Rectangle::from_min_size({x, y}, {size, size}), ink, shapes);
                }
            }
        }
    }
    canvas.paint(shapes);
    for (int r = 0; r < row; ++r) {
        for (int col = 0; col < 16; ++col) {
            bool inked = false;
            for (int y = r * cell; y < (r + 1) * cell && !inked; ++y) {
                for (int x = col * cell; x < (col + 1) * cell && !inked; ++x) {
                    auto px = canvas.at(x, y);
                    auto bg = canvas.at(col * cell, r * cell);
                    // One channel is enough because inks and backgrounds are both grey. Full ink
                    // differs by about 0.90 on white and 0.82 on the dark band, so thin, partly
                    // covered strokes can still pass 0.3.
                    inked = std::abs(px[0] - bg[0]) > 0.3f;
                }
            }
            EXPECT_TRUE(inked) << "row " << r << " column " << col;
        }
    }
    EXPECT_TRUE(canvas.write_png((test::picture_dir() / "icon_sheet.png").string()));
}

}  // namespace
}  // namespace corvane::ui::icons
