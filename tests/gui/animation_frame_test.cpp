// Frames that only animations ask for: the last pass's meshes with the animations painted
// again over them must be the frame a whole pass paints at that time, and anything else
// that asks for a frame must get a whole pass.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "gui/painter.hpp"
#include "gui/panel.hpp"
#include "gui/runner/frame_damage.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui::animation_frames {
namespace {

using testing::Harness;

// The delay of something that needs no further frame: an animation that returns it does not change
// with time.
constexpr double kNever = std::numeric_limits<double>::infinity();

const LayerId kSnow{Order::Background, Id::make("snow")};
const LayerId kFront{Order::Foreground, Id::make("front")};

// Dots that step `rate` times a second, drawn at time `t`; the seconds to the next step.
double falling_dots(Painter& painter, Rect band, double t, double rate = 20) {
    // Time is cut down to the last step, so two moments within one step paint the same dots: at 20
    // a second, t = 10.003 gives step 200 and the dots of 10.0.
    const double step = std::floor(t * rate);
    const double at = step / rate;
    for (int i = 0; i < 12; ++i) {
        const float x = band.min.x + std::fmod(17.0f * static_cast<float>(i) + 3, band.width());
        // Dot i falls at 8 + i points a second from its own start and wraps at the band's height,
        // so its centre stays inside the band.
        const float y = band.min.y + static_cast<float>(std::fmod(9.0 * i + (8 + i) * at, band.height()));
        painter.circle_filled({x, y}, 0.8f + 0.2f * static_cast<float>(i % 5), Color{240, 244, 250, 200});
    }
    // The extra 0.002 puts the next frame just past the step, where rounding does not floor it
    // back into the old one. Right at a step of 1/20 s this gives 0.052, the most this rate
    // returns.
    return (step + 1) / rate - t + 0.002;
}

// What the scenes put around and on top of the animations.
struct Scene {
    bool transformed = false;  // the animations' layer drawn scaled and moved
    bool in_front = false;     // a second animation on a layer above the panels
};

void draw(Context& ctx, const Scene& scene) {
    if (scene.transformed) ctx.set_layer_transform(kSnow, kestrine::ScaleTranslate{1.25f, {6, -4}});
    const Rect band = Rect::from_min_size({20, 30}, {240, 110});
    // A moving part and one that time does not change, on one layer beneath the panels.
    ctx.paint_animation(kSnow, band, [band](Painter& p, double t) { return falling_dots(p, band, t); });
    // This painter ignores the time and returns kNever, so one layer mixes meshes that can be kept
    // with dots that must be painted again.
    ctx.paint_animation(kSnow, band, [band](Painter& p, double) {
        p.rect_filled(Rect::from_min_size({band.min.x, band.max.y - 12}, {band.width(), 12}), CornerRadius::same(4),
                      Color{200, 214, 234, 255});
        return kNever;
    });
    // The dots have to end up beneath the panel, whose empty frame then lets them show through
    // between the widgets.
    ctx.move_to_bottom(kSnow);
    CentralPanel().frame(Frame::none().set_inner_margin(Margin::same(8))).show(ctx, [](Ui& ui) {
        ui.heading("Snow over the panels");
        ui.label("Text that stays where it is while the dots fall past it.");
        (void)ui.button("A button");
    });
    if (scene.in_front) {
        const Rect front = Rect::from_min_size({150, 80}, {120, 60});
        ctx.paint_animation(kFront, front, [front](Painter& p, double t) { return falling_dots(p, front, t, 34); });
    }
}

size_t differing(const kestrine::PixelImage& a, const kestrine::PixelImage& b) {
    // Images of different sizes count as more than images of equal size ever could, and never as
    // 0, even if the first has no pixels.
    if (a.size != b.size) return a.pixels.size() + 1;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
    return n;
}

// Both windows draw the same scene at the same times. The first runs one pass and then has its
// meshes rewritten in place, so an error in one repaint carries into the next; the second runs a
// whole pass for each moment and serves as the reference.
TEST(AnimationFrames, EqualAWholePassAtTheSameTime) {
    struct Case {
        const char* name;
        Scene scene;
        float ppp;
    };
    const Case cases[] = {
        {"beneath the panels", {}, 1.0f},
        {"at 1.5 pixels per point", {}, 1.5f},
        {"through a layer transform", {true, false}, 1.25f},
        {"two animated layers, one above the panels", {false, true}, 2.0f},
    };
    const Vec2 size{300, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One window paints the animations alone after its first pass; the other runs a
        // whole pass for each of the same moments.
        Harness animated([&](Context& ctx) { draw(ctx, c.scene); }, size);
        Harness whole([&](Context& ctx) { draw(ctx, c.scene); }, size);
        for (Harness* h : {&animated, &whole}) {
            h->set_pixels_per_point(c.ppp);
            h->set_frame_step(0);
            h->advance_time(10);
            h->run();
        }
        // What the animations ask for counts towards repaint_delay alone. At 10 s both rates stand
        // right on a step, so that is 0.052, or about 0.031 with the front layer's 34 steps a
        // second.
        EXPECT_TRUE(std::isinf(animated.last_output().pass_delay));
        // Just after the next step of the dots that change soonest.
        EXPECT_NEAR(animated.last_output().repaint_delay, c.scene.in_front ? 1.0 / 34 + 0.002 - std::fmod(10.0, 1.0 / 34) : 0.052, 1e-9);
        std::vector<kestrine::ClipPrimitive> prims = animated.primitives();
        const size_t w = static_cast<size_t>(std::ceil(size.x * c.ppp)), h = static_cast<size_t>(std::ceil(size.y * c.ppp));
        kestrine::PixelImage before = animated.render();
        size_t changed = 0;
        double t = 10;
        // At 20 steps a second these moments fall in steps 200, 201, 201, 202, 212 and 212, so
        // there are frames where the lower dots moved and frames where they did not.
        for (double dt : {0.003, 0.05, 0.02, 0.031, 0.5, 1.0 / 60}) {
            t += dt;
            SCOPED_TRACE(t);
            const std::optional<double> next = animated.ctx().repaint_animations(t, prims);
            ASSERT_TRUE(next.has_value());
            EXPECT_LE(*next, 0.05 + 0.002);
            whole.advance_time(dt);
            whole.run();
            EXPECT_TRUE(std::isinf(whole.last_output().pass_delay));
            // The repainted meshes are in the test's own vector, so they go to the renderer
            // directly, at the pixel size of the whole window.
            const kestrine::PixelImage shown = animated.renderer().render(prims, w, h, c.ppp, Color::BLACK);
            EXPECT_EQ(differing(shown, whole.render()), 0u);
            changed += differing(shown, before);
            before = shown;
        }
        EXPECT_GT(changed, 0u) << "the dots fell";
    }
}

// That the animations cannot be repainted alone shows in two places: in pass_delay, which takes in
// the animation's delay when another painter uses its layer, and in the empty result of
// repaint_animations. Text inside the animation shows only in the second, as its pass_delay stays
// infinite.
TEST(AnimationFrames, AnythingElseThatAsksForAFrameGetsAWholePass) {
    enum class Extra { None, Timer, SameLayerPainter, Text, NoAnimation };
    struct Case {
        const char* name;
        Extra extra;
        double pass_delay;     // what the pass reports
        bool repaintable;      // whether a frame of the animations alone can follow
    };
    const Case cases[] = {
        {"only the animation", Extra::None, kNever, true},
        {"a timer besides it", Extra::Timer, 0.5, true},
        {"another painter on its layer", Extra::SameLayerPainter, 0.052, false},
        {"text in the animation", Extra::Text, kNever, false},
        {"no animation", Extra::NoAnimation, kNever, false},
    };
    const Rect band = Rect::from_min_size({10, 10}, {100, 60});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h([&](Context& ctx) {
            if (c.extra != Extra::NoAnimation)
                ctx.paint_animation(kSnow, band, [&](Painter& p, double t) {
                    if (c.extra == Extra::Text) p.text({20, 20}, Align2::left_top(), "flake", FontSelection{12}, Color::WHITE);
                    return falling_dots(p, band, t);
                });
            // A whole pass is due in 0.5 s, but the dots step after 0.052 s, so frames of the
            // animation alone can come before it.
            if (c.extra == Extra::Timer) ctx.request_repaint_after(0.5);
            // At 3 s the dots are at step 60, so the delay that now calls for a whole pass is
            // 61/20 - 3 + 0.002 = 0.052.
            if (c.extra == Extra::SameLayerPainter) Painter(ctx, kSnow, band).circle_filled({50, 50}, 4, Color::WHITE);
            CentralPanel().show(ctx, [](Ui& ui) { ui.label("Below"); });
        }, {200, 120});
        h.set_frame_step(0);
        h.advance_time(3);
        h.run();
        const FullOutput& out = h.last_output();
        // Infinity minus infinity is not a number, so an infinite delay is tested by itself and
        // not by its distance from the expected one.
        if (std::isinf(c.pass_delay)) {
            EXPECT_TRUE(std::isinf(out.pass_delay));
        } else {
            EXPECT_NEAR(out.pass_delay, c.pass_delay, 1e-9);
        }
        EXPECT_LE(out.repaint_delay, out.pass_delay);
        std::vector<kestrine::ClipPrimitive> prims = h.primitives();
        const std::vector<kestrine::ClipPrimitive> kept = prims;
        EXPECT_EQ(h.ctx().repaint_animations(3.1, prims).has_value(), c.repaintable);
        if (!c.repaintable) {
            EXPECT_EQ(prims.size(), kept.size()) << "the meshes stay as they were";
        }
        // Meshes that are not the last pass's, and a pass under way, are never repainted.
        std::vector<kestrine::ClipPrimitive> other;
        EXPECT_FALSE(h.ctx().repaint_animations(3.2, other).has_value());
    }
}

// Two animations share a layer, and the still one counts its calls. After the single pass the
// count must stay at 1 while the dots beside it are painted for three later times.
TEST(AnimationFrames, AnAnimationThatDoesNotChangeKeepsItsMeshes) {
    const Rect band = Rect::from_min_size({10, 10}, {100, 60});
    int painted = 0;
    Harness h([&](Context& ctx) {
        ctx.paint_animation(kSnow, band, [&](Painter& p, double) {
            ++painted;
            p.rect_filled(band, CornerRadius::same(6), Color{90, 150, 230, 255});
            return kNever;
        });
        ctx.paint_animation(kSnow, band, [band](Painter& p, double t) { return falling_dots(p, band, t); });
    }, {200, 120});
    h.set_frame_step(0);
    h.run();
    ASSERT_EQ(painted, 1);
    std::vector<kestrine::ClipPrimitive> prims = h.primitives();
    for (double t : {0.06, 0.12, 0.2}) {
        const std::optional<double> next = h.ctx().repaint_animations(t, prims);
        ASSERT_TRUE(next.has_value());
        // At t = 0.06 the dots are in step 1, so the next frame is due after 0.1 - 0.06 + 0.002 =
        // 0.042 s; the still animation's infinite delay must not hide that.
        EXPECT_GT(*next, 0);
        EXPECT_LE(*next, 0.052);
    }
    EXPECT_EQ(painted, 1) << "only the falling dots were painted again";
}

// An animation frame tells which meshes it kept from the frame before; the damage it gets
// from that must be what summing up every shape again gives, with only the shapes painted
// again summed up.
TEST(AnimationFrames, KeptMeshesAreTakenOverForTheDamageAsTheyWere) {
    const Scene scenes[] = {{}, {false, true}, {true, true}};
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.transformed ? "through a layer transform" : scene.in_front ? "two layers" : "beneath");
        Harness h([&](Context& ctx) { draw(ctx, scene); }, {300, 200});
        h.set_frame_step(0);
        h.advance_time(10);
        h.run();
        std::vector<kestrine::ClipPrimitive> prims = h.primitives();
        const std::array<float, 4> clear{0, 0, 0, 1};
        // Both trackers see the same frames. One is told which meshes were kept, the other sums up
        // everything and is the reference for the first.
        runner::FrameDamage taken_over, plain;
        const kestrine::TextureChanges none;
        // Both trackers start from the same first frame, which also hands in the pass's texture
        // changes; the later frames bring none.
        taken_over.next(prims, {300, 200}, 1, h.last_output().textures_delta, clear);
        plain.next(prims, {300, 200}, 1, h.last_output().textures_delta, clear);
        double t = 10;
        size_t boxes = 0, repainted_total = 0;
        for (double dt : {0.05, 0.003, 0.03, 0.06, 0.5}) {
            t += dt;
            SCOPED_TRACE(t);
            // The repaint changes prims in place, while the indices in kept point into the list as
            // it was before, so a copy is needed.
            const std::vector<kestrine::ClipPrimitive> before = prims;
            std::vector<int64_t> kept;
            ASSERT_TRUE(h.ctx().repaint_animations(t, prims, &kept).has_value());
            ASSERT_EQ(kept.size(), prims.size());
            size_t repainted = 0;
            for (size_t i = 0; i < prims.size(); ++i) {
                // A negative entry marks a primitive that was painted again; other entries give
                // the place the primitive had in the list before.
                if (kept[i] < 0) {
                    ++repainted;
                    continue;
                }
                ASSERT_LT(static_cast<size_t>(kept[i]), before.size());
                const kestrine::Mesh* now = prims[i].mesh();
                const kestrine::Mesh* then = before[static_cast<size_t>(kept[i])].mesh();
                ASSERT_EQ(now == nullptr, then == nullptr);
                if (now) {
                    EXPECT_EQ(now->vertices.size(), then->vertices.size());
                    EXPECT_EQ(now->indices, then->indices);
                }
                EXPECT_EQ(prims[i].clip_rect, before[static_cast<size_t>(kept[i])].clip_rect);
            }
            const runner::Damage fast = taken_over.next(prims, {300, 200}, 1, none, clear, {}, &kept);
            const runner::Damage slow = plain.next(prims, {300, 200}, 1, none, clear);
            EXPECT_EQ(fast.full, slow.full);
            EXPECT_EQ(fast.boxes, slow.boxes);
            EXPECT_EQ(fast.move.has_value(), slow.move.has_value());
            EXPECT_EQ(taken_over.primitive_boxes(), plain.primitive_boxes());
            // Equal results alone would not show that kept was used; the smaller number of shapes
            // summed up does.
            EXPECT_LT(taken_over.shapes_summed_up(), plain.shapes_summed_up());
            boxes += fast.boxes.size();
            repainted_total += repainted;
        }
        // Without these totals, a run in which nothing was painted again and no damage was found
        // would also pass the comparisons.
        EXPECT_GT(repainted_total, 0u);
        EXPECT_GT(boxes, 0u) << "the dots fell";
    }
}

}  // namespace
}  // namespace gui::animation_frames
