/*
 * Checks a filled band described by samples of min, max and a position along an axis, turned about
 * the origin by an angle. The samples are first cut into runs of valid, advancing sections; every
 * run becomes an outline, which is filled and stroked into a mesh. Bounds and transforms are
 * computed from the same samples, so they have to agree with what is drawn. Tests that compare
 * exact positions turn feathering off, since the soft fringe adds vertices.
 */
#include <gtest/gtest.h>

#include "kestrine/src/shape.hpp"
#include "kestrine/src/tessellator.hpp"
#include "tests/kestrine/support/mesh_checks.hpp"

namespace kestrine {
namespace {

const Color RED{200, 100, 50, 255};
const Color BLUE{0, 0, 255, 255};

Tessellator make(bool feathering) { return Tessellator(1, {.feathering = feathering}, {64, 64}, {}); }

std::vector<Point> positions(const Mesh& mesh) {
    std::vector<Point> out;
    for (const Vertex& v : mesh.vertices) out.push_back(v.pos);
    return out;
}

// The outline follows the min side forwards and the max side backwards, so with three samples
// section i owns points i and 5 - i. The fill joins neighbouring sections with two triangles each,
// first 0, 1, 4 and 0, 4, 5.
TEST(Band, OutlineAndStripFillOfOneRun) {
    BandShape band{{{0, 10, 0}, {2, 8, 5}, {0, 10, 10}}, {}, RED, 0, StrokeKind::Middle};
    Tessellator tessellator = make(false);
    Mesh mesh;
    tessellator.tessellate_band(band, mesh);
    EXPECT_EQ(positions(mesh), (std::vector<Point>{{0, 0}, {5, 2}, {10, 0}, {10, 10}, {5, 8}, {0, 10}}));
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 4, 0, 4, 5, 1, 2, 3, 1, 3, 4}));
}

// A run goes on while samples are finite, min is not above max and the position strictly
// increases. A run of one sample has no area and is dropped. Positions 0, 1, 1, 2 give two runs of
// two; 3, 2, 1 would give three single samples, so nothing is drawn.
TEST(Band, RunsSplitAtInvalidSamplesAndBreaksInOrder) {
    struct Case {
        const char* name;
        std::vector<BandSample> samples;
        std::vector<size_t> run_sizes;
    };
    const Case cases[] = {
        {"min above max splits", {{0, 1, 0}, {0, 1, 1}, {2, 1, 2}, {0, 1, 3}, {0, 1, 4}}, {2, 2}},
        {"NaN along splits", {{0, 1, 0}, {0, 1, 1}, {0, 1, NAN}, {0, 1, 3}, {0, 1, 4}}, {2, 2}},
        {"equal along starts a new run", {{0, 1, 0}, {0, 1, 1}, {0, 1, 1}, {0, 1, 2}}, {2, 2}},
        {"a single valid sample", {{0, 1, 0}}, {}},
        {"decreasing along only", {{0, 1, 3}, {0, 1, 2}, {0, 1, 1}}, {}},
        {"infinite extent is invalid", {{0, INFINITY, 0}, {0, 1, 1}, {0, 1, 2}}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandShape band{c.samples, {}, RED, 0, StrokeKind::Middle};
        std::vector<size_t> sizes;
        for (auto run : band.runs()) sizes.push_back(run.size());
        EXPECT_EQ(sizes, c.run_sizes);
        Mesh mesh;
        make(true).tessellate_band(band, mesh);
        EXPECT_EQ(mesh.is_empty(), c.run_sizes.empty());
        EXPECT_TRUE(testing::well_formed(mesh));
    }
}

TEST(Band, SectionsThinnerThanTheFringeFade) {
    BandShape band{{{0, 0.25f, 0}, {0, 10, 10}}, {}, RED, 0, StrokeKind::Middle};
    Tessellator tessellator = make(true);
    Mesh mesh;
    tessellator.tessellate_band(band, mesh);
    ASSERT_TRUE(testing::well_formed(mesh));
    // Fill vertices are the even ones; sample 0 owns outline points 0 and 3.
    const Color faded{50, 25, 13, 64};
    int faded_count = 0;
    for (const Vertex& v : mesh.vertices) faded_count += v.color == faded;
    EXPECT_EQ(faded_count, 2);
}

TEST(Band, StrokeInsetShrinksSections) {
    // Inside width 2: each section loses 2 on both sides; a section 3 thick becomes a line.
    BandShape band{{{0, 10, 0}, {0, 3, 10}}, {2, Color::TRANSPARENT}, RED, 0, StrokeKind::Inside};
    Tessellator tessellator = make(false);
    Mesh mesh;
    tessellator.tessellate_band(band, mesh);
    // The first section shrinks from 0..10 to 2..8. The second would run from 2 to 1, so both its
    // points meet in the middle at 1.5 instead of crossing. The inset applies although the stroke
    // is transparent.
    EXPECT_EQ(positions(mesh), (std::vector<Point>{{0, 2}, {10, 1.5f}, {10, 1.5f}, {0, 8}}));

    // A visible stroke is drawn outside the shrunk outline, reaching the band's edge.
    band.samples = {{0, 10, 0}, {0, 10, 10}};
    band.stroke.color = BLUE;
    Mesh stroked;
    tessellator.tessellate_band(band, stroked);
    // Starts as the empty rectangle, so the first blue vertex sets the box. The fill is red and
    // does not count.
    Rectangle stroke_box = Rectangle::nothing();
    for (const Vertex& v : stroked.vertices) {
        if (v.color == BLUE) stroke_box.extend_with(v.pos);
    }
    EXPECT_FLOAT_EQ(stroke_box.min.y, 0);
    EXPECT_FLOAT_EQ(stroke_box.max.y, 10);
}

// A quarter turn sends position 5 with cross value 1 to (-1, 5). Vertex 3 is the max side of the
// same sample, so its cross value of 2 gives (-2, 5).
TEST(Band, AngleRotatesTheFrameAboutTheOrigin) {
    BandShape band{{{1, 2, 5}, {1, 2, 6}}, {}, RED, 1.5707964f, StrokeKind::Middle};
    Tessellator tessellator = make(false);
    Mesh mesh;
    tessellator.tessellate_band(band, mesh);
    ASSERT_EQ(mesh.vertices.size(), 4u);
    EXPECT_NEAR(mesh.vertices[0].pos.x, -1, 1e-5);
    EXPECT_NEAR(mesh.vertices[0].pos.y, 5, 1e-5);
    EXPECT_NEAR(mesh.vertices[3].pos.x, -2, 1e-5);
    EXPECT_NEAR(mesh.vertices[3].pos.y, 5, 1e-5);

    band.angle = NAN;
    Mesh none;
    // Culling is turned off so that the empty mesh comes from the invalid angle and not from a
    // bounds check.
    Tessellator(1, {.coarse_tessellation_culling = false}, {64, 64}, {}).tessellate_band(band, none);
    EXPECT_TRUE(none.is_empty());
}

// A middle stroke adds half its width on each side, here 1, and an outside stroke adds all of it,
// 2. After the quarter turn the cross range -1..21 becomes x from -21 to 1, and the range along
// the axis becomes y.
TEST(BandBounds, GrowByTheStrokeAndRotate) {
    BandShape band{{{0, 10, 0}, {5, 20, 10}}, {2, RED}, BLUE, 0, StrokeKind::Middle};
    EXPECT_EQ(Shape::band_visual_bounds(band), (Rectangle{{-1, -1}, {11, 21}}));

    band.angle = 1.5707964f;
    Rectangle turned = band.visual_bounds();
    EXPECT_NEAR(turned.min.x, -21, 1e-4);
    EXPECT_NEAR(turned.min.y, -1, 1e-4);
    EXPECT_NEAR(turned.max.x, 1, 1e-4);
    EXPECT_NEAR(turned.max.y, 11, 1e-4);

    band.angle = 0;
    band.stroke_kind = StrokeKind::Outside;
    EXPECT_EQ(band.visual_bounds(), (Rectangle{{-2, -2}, {12, 22}}));
}

// A single sample, positions that run backwards, transparent paint and an infinite angle all give
// the empty rectangle. A wide stroke does not help when its colour is transparent.
TEST(BandBounds, EmptyWhenNothingIsVisible) {
    const BandShape cases[] = {
        {{{0, 10, 0}}, {2, RED}, BLUE, 0, StrokeKind::Middle},
        {{{0, 10, 1}, {0, 10, 0}}, {2, RED}, BLUE, 0, StrokeKind::Middle},
        {{{0, 10, 0}, {0, 10, 1}}, {20, Color::TRANSPARENT}, Color::TRANSPARENT, 0, StrokeKind::Middle},
        {{{0, 10, 0}, {0, 10, 1}}, {2, RED}, BLUE, INFINITY, StrokeKind::Middle},
    };
    for (const BandShape& band : cases) EXPECT_EQ(band.visual_bounds(), Rectangle::nothing());
}

// The angle stays as it is, so scale and shift have to go into the samples. The shift is turned
// into the band's own frame: at 0.7 radians (3, -4) is about -0.28 along the axis and -4.99 across
// it. The first sample's position 5 thus becomes 2 * 5 - 0.28 = 9.72. The stroke width scales too.
TEST(BandTransform, MovesLikeEveryPointOfTheBand) {
    BandShape band{{{1, 2, 5}, {0, 4, 8}}, {1, RED}, BLUE, 0.7f, StrokeKind::Middle};
    ScaleTranslate transform{2, {3, -4}};
    Shape shape = band;
    shape.transform(transform);
    const auto& moved = std::get<BandShape>(shape.value);
    EXPECT_FLOAT_EQ(moved.stroke.width, 2);
    float s = std::sin(band.angle);
    float c = std::cos(band.angle);
    for (size_t i = 0; i < band.samples.size(); ++i) {
        for (bool at_min : {true, false}) {
            float cross = at_min ? band.samples[i].min : band.samples[i].max;
            float moved_cross = at_min ? moved.samples[i].min : moved.samples[i].max;
            // Moves the original point directly; the moved sample, read with the same sine and
            // cosine, must land on the same spot.
            Point expected = transform.apply(BandShape::frame_point(band.samples[i].along, cross, s, c));
            Point got = BandShape::frame_point(moved.samples[i].along, moved_cross, s, c);
            EXPECT_NEAR(got.x, expected.x, 1e-4);
            EXPECT_NEAR(got.y, expected.y, 1e-4);
        }
    }
}

}  // namespace
}  // namespace kestrine
