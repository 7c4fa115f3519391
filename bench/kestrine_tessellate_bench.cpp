// Tessellates a frame of 10,000 mixed shapes, the load of a busy screen.

#include <benchmark/benchmark.h>

#include <cmath>

#include "kestrine/src/tessellator.hpp"

namespace {

using namespace kestrine;

// Times the Tessellator on a fixed scene that frame builds by cycling through ten shape cases,
// with positions computed from the index so that each run gets the same input. This function
// supplies the table of prepared discs that the tessellator is given, describing where each would
// lie in a 1024 by 64 texture; no texture is drawn. The benchmark builds scene and table once, and
// each iteration consumes a copy of the scene with a new tessellator.
std::vector<PreparedDisc> discs() {
    std::vector<PreparedDisc> out;
    float x = 0;
    for (float r : {0.5f, 0.70710677f, 1.0f, 1.4142135f, 2.0f, 2.828427f, 4.0f, 5.656854f, 8.0f}) {
        // An odd width with room for the radius and its edge on both sides of the centre: radius
        // 0.5 gives 3, radius 2 gives 7, radius 8 gives 19. The divisors 1024 and 64 must match
        // the texture size passed to the Tessellator.
        float w = 2 * std::ceil(r + 0.5f) + 1;
        out.push_back({{{x / 1024, 0}, {(x + w) / 1024, w / 64}}, r, w});
        // Leaves one texel between neighbours; the nine discs end at 87, well inside the width.
        x += w + 1;
    }
    return out;
}

// A mix like a chat screen: mostly rectangles and lines, some circles, paths and curves.
std::vector<ClipShape> frame(size_t count) {
    std::vector<ClipShape> shapes;
    shapes.reserve(count);
    const Rectangle screen{{0, 0}, {1920, 1080}};
    const Rectangle panel{{0, 0}, {1200, 1080}};
    const Color fill{40, 44, 52, 255};
    const Color accent{80, 160, 255, 255};
    for (size_t i = 0; i < count; ++i) {
        // Spreads the shapes without randomness: index 50 lands at x = 1850 % 1800 = 50 and y =
        // 2650 % 1000 = 650.
        float x = static_cast<float>((i * 37) % 1800);
        float y = static_cast<float>((i * 53) % 1000);
        // Every third shape has the narrower clip, so the clip changes twice in three shapes and
        // at most two neighbours share one.
        const Rectangle& clip = i % 3 == 0 ? panel : screen;
        Shape shape;
        switch (i % 10) {
            case 0:
            case 1:
            case 2:
                shape = RectShape{.rect = {{x, y}, {x + 120, y + 28}},
                                  .corner_radius = CornerRadius::same(6),
                                  .fill = fill,
                                  .stroke = {1, accent}};
                break;
            case 3:
                shape = RectShape{.rect = {{x, y}, {x + 300, y + 1}}, .fill = accent};
                break;
            case 4:
                shape = Shape::line_segment({x, y}, {x + 200, y}, {1, accent});
                break;
            case 5:
                shape = CircleShape{{x, y}, 3, accent, {}};
                break;
            case 6:
                // Radius 12 is beyond the largest prepared disc, 8, while the radius 3 above lies
                // within their range.
                shape = CircleShape{{x, y}, 12, fill, {1.5f, accent}};
                break;
            case 7:
                shape = PathShape{{{x, y}, {x + 6, y + 6}, {x + 12, y}},
                                  false,
                                  Color::TRANSPARENT,
                                  {1.5f, ColorMode::solid(accent), StrokeKind::Middle}};
                break;
            case 8:
                shape = CubicBezierShape{{{{x, y}, {x + 40, y - 30}, {x + 80, y + 30}, {x + 120, y}}},
                                         false,
                                         Color::TRANSPARENT,
                                         {2, ColorMode::solid(accent), StrokeKind::Middle}};
                break;
            case 9: {
                BandShape band{{}, {1, accent}, {80, 160, 255, 80}, 0, StrokeKind::Middle};
                for (int k = 0; k < 16; ++k) {
                    // The half height swings between about 2 and 18, so the band never closes up.
                    float h = 10 + 8 * std::sin(static_cast<float>(k) * 0.4f);
                    band.samples.push_back({y - h, y + h, x + static_cast<float>(k) * 8});
                }
                shape = std::move(band);
                break;
            }
        }
        shapes.push_back({clip, std::move(shape), {}});
    }
    return shapes;
}

void BM_TessellateMixedFrame(benchmark::State& state) {
    const std::vector<ClipShape> shapes = frame(static_cast<size_t>(state.range(0)));
    const std::vector<PreparedDisc> prepared = discs();
    size_t vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // tessellate_shapes is given its input by move, so each iteration needs a copy of its own;
        // the clock is stopped while it is made.
        std::vector<ClipShape> copy = shapes;
        state.ResumeTiming();
        Tessellator tessellator(1.5f, TessellationOptions{}, {1024, 64}, prepared);
        std::vector<ClipPrimitive> primitives = tessellator.tessellate_shapes(std::move(copy));
        // Reset each time, so the count is that of one frame; the rate below multiplies it by the
        // iterations.
        vertices = 0;
        for (const ClipPrimitive& p : primitives) {
            if (const Mesh* mesh = p.mesh()) vertices += mesh->vertices.size();
        }
        benchmark::DoNotOptimize(primitives.data());
    }
    state.counters["vertices_per_frame"] = static_cast<double>(vertices);
    state.counters["vertices_per_second"] =
        benchmark::Counter(static_cast<double>(vertices) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TessellateMixedFrame)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
