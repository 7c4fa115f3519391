// The damage rules on the CPU rasteriser: every frame of a scripted session, repainted
// over the frame before it within the damaged boxes alone, must equal the same frame
// painted whole, pixel for pixel; and the damage stays small where the change is small.
// The window's own painter and present are checked on the screen by window_present_test.
#include <gtest/gtest.h>

#include "gui/choice_widgets.hpp"
#include "gui/frame.hpp"
#include "gui/popup.hpp"
#include "gui/runner/frame_damage.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

namespace gui {
namespace {

using runner::Damage;
using runner::FrameDamage;
using runner::PixelBox;
using testing::Harness;

const kestrine::Color kClear{20, 20, 24, 255};

// Follows a harness frame by frame, keeping a picture the way the window keeps its frame.
struct KeptFrame {
    FrameDamage damage;
    kestrine::PixelImage kept;
    size_t frames = 0, partial = 0, unchanged = 0, moved = 0, mismatches = 0;
    double smallest_share = 1, largest_share = 0, largest_moved_share = 0;
    std::string first_mismatch;
    // How far a channel may differ from the whole repaint.
    int tolerance = 0;

    void check(Harness& h, const FullOutput& out, const std::string& step) {
        const std::vector<kestrine::ClipPrimitive> prims = h.primitives();
        const kestrine::PixelImage whole = h.renderer().render(prims, 480, 360, out.pixels_per_point, kClear);
        std::vector<runner::ScrolledArea> areas;
        for (const ScrollPlace& p : out.scroll_places) areas.push_back({p.id.value(), p.clip, p.offset});
        const Damage d = damage.next(prims, {480, 360}, out.pixels_per_point, out.textures_delta,
                                     {kClear.r / 255.0f, kClear.g / 255.0f, kClear.b / 255.0f, 1}, areas);
        ++frames;
        if (d.full) {
            kept = whole;
        } else if (d.none()) {
            ++unchanged;
        } else {
            ++partial;
            if (d.move) {
                // As the window moves the kept rows of the area.
                ++moved;
                const PixelBox& a = d.move->area;
                const kestrine::PixelImage before = kept;
                for (int32_t y = a.y0; y < a.y1; ++y)
                    if (y - d.move->dy >= a.y0 && y - d.move->dy < a.y1)
                        for (int32_t x = a.x0; x < a.x1; ++x)
                            kept.pixels[static_cast<size_t>(y) * 480 + x] =
                                before.pixels[static_cast<size_t>(y - d.move->dy) * 480 + x];
            }
            int64_t area = 0;
            for (const PixelBox& b : d.boxes) {
                // As the window paints a box: only the shapes of each mesh that reach into it.
                std::vector<kestrine::ClipPrimitive> within;
                for (size_t i = 0; i < prims.size(); ++i) {
                    const kestrine::Mesh* mesh = prims[i].mesh();
                    std::vector<uint32_t> indices;
                    uint32_t first = 0, end = 0;
                    if (!mesh || mesh->indices.empty() || !damage.primitive_boxes()[i].intersects(b) ||
                        !damage.shapes_within(i, *mesh, b, indices, first, end))
                        continue;
                    if (indices.empty()) {
                        within.push_back(prims[i]);
                        continue;
                    }
                    kestrine::Mesh part;
                    part.texture = mesh->texture;
                    part.vertices.assign(mesh->vertices.begin() + first, mesh->vertices.begin() + end);
                    part.indices = std::move(indices);
                    within.push_back({prims[i].clip_rect, std::move(part)});
                }
                h.renderer().render_within(kept, within, out.pixels_per_point, kClear, {b.x0, b.y0, b.x1, b.y1});
                area += b.area();
            }
            smallest_share = std::min(smallest_share, static_cast<double>(area) / (480.0 * 360.0));
            largest_share = std::max(largest_share, static_cast<double>(area) / (480.0 * 360.0));
            if (d.move) largest_moved_share = std::max(largest_moved_share, static_cast<double>(area) / (480.0 * 360.0));
        }
        auto near = [&](const kestrine::Color& a, const kestrine::Color& b) {
            return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
                   std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
        };
        if (!std::equal(kept.pixels.begin(), kept.pixels.end(), whole.pixels.begin(), whole.pixels.end(), near)) {
            if (mismatches++ == 0) {
                first_mismatch = step;
                if (const char* dir = std::getenv("CORVANE_TEST_PICTURES")) {
                    testing::write_png(std::string(dir) + "/damage_kept.png", kept);
                    testing::write_png(std::string(dir) + "/damage_whole.png", whole);
                }
            }
        }
    }
};

struct Scene {
    int counter = 0;
    bool spinning = false;
    std::string text = "edit me";
    std::string choice = "Alpha";
    float slider = 0.3f;
};

void draw(Ui& ui, Scene& s) {
    ui.heading("Damage");
    ui.label("Counter " + std::to_string(s.counter));
    if (ui.button("Press").clicked()) ++s.counter;
    ui.button("Hover me").on_hover_text("A tooltip over the rows");
    TextEdit::singleline(s.text).id(Id::make("edit")).ui(ui);
    ComboBox(Id::make("combo")).width(110).selected_text(s.choice).show_ui(ui, [&](Ui& list) {
        for (const char* option : {"Alpha", "Beta", "Gamma", "Delta"})
            selectable_value(list, s.choice, std::string(option), option);
    });
    if (s.spinning) Spinner().ui(ui);
    ScrollArea::vertical().max_height(150).show(ui, [&](Ui& rows) {
        for (int i = 0; i < 60; ++i) rows.label("Row " + std::to_string(i) + " of the long list");
    });
}

TEST(FrameDamage, PartialFramesEqualWholeRepaints) {
    Scene scene;
    Harness h = Harness::for_ui([&](Ui& ui) { draw(ui, scene); }, {480, 360});
    KeptFrame kf;
    std::string step = "first frame";
    h.set_after_frame([&](const FullOutput& out) { kf.check(h, out, step); });

    const struct {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"an idle frame", [&] { h.run(); }},
        {"hovering a button", [&] { h.hover_over("Hover me"); h.run_until_settled(); }},
        {"the tooltip after a wait", [&] { h.advance_time(1.0); h.run_until_settled(); }},
        {"moving away", [&] { h.hover({470, 350}); h.run_until_settled(); }},
        {"a click changes a label", [&] { h.click("Press"); h.run_until_settled(); }},
        {"the wheel scrolls the rows", [&] { h.hover({100, 300}); h.scroll({0, -3}); h.run_until_settled(); }},
        {"typing into the edit", [&] { h.click("edit me"); h.type_text(" more"); h.run_until_settled(); }},
        {"a list opens over the rows", [&] { h.click("Alpha", WidgetRole::Button); h.run_until_settled(); }},
        {"choosing closes it", [&] { h.click("Gamma", WidgetRole::SelectableLabel); h.run_until_settled(); }},
        {"a spinner turns", [&] { scene.spinning = true; h.run_frames(6); }},
        {"the spinner goes", [&] { scene.spinning = false; h.run_until_settled(); }},
        {"scrolling back", [&] { h.hover({100, 300}); h.scroll({0, 5}); h.run_until_settled(); }},
    };
    for (const auto& s : steps) {
        step = s.name;
        s.act();
    }
    EXPECT_EQ(kf.mismatches, 0u) << "first at: " << kf.first_mismatch;
    EXPECT_GT(kf.partial, 5u);
    EXPECT_GT(kf.unchanged, 0u);
    // A hover or a changed label damages a small part of the window.
    EXPECT_LT(kf.smallest_share, 0.05);
}

// A column that follows a growing reply, and that the wheel scrolls, moves its kept
// pixels: only the strip that comes into view and what changed is painted, over a
// plain panel and over one that is not plain under the column.
TEST(FrameDamage, AScrolledColumnMovesItsKeptPixelsAndPaintsTheStripThatComesIntoView) {
    for (const bool plain_under : {true, false}) {
        for (const float ppp : {1.0f, 1.25f, 1.5f, 2.0f}) {
            std::string reply = "A reply streams in:";
            Harness h = Harness::for_ui(
                [&](Ui& ui) {
                    // A frame around the column: its border runs through the moved pixels.
                    if (!plain_under)
                        ui.painter().rect_stroke(Rect::from_min_size({20, 40}, {300, 400}), CornerRadius::same(4),
                                                 Stroke{1, Color{200, 120, 40, 255}});
                    ui.label("Above the column");
                    ScrollArea::vertical().stick_to_bottom(true).max_height(240 / ppp).show(ui, [&](Ui& rows) {
                        for (int i = 0; i < 12; ++i) {
                            Frame::group(rows.style()).set_fill(Color{60, 64, 80, 255}).show(
                                rows, [&](Ui& m) { m.label("Question " + std::to_string(i)); });
                            rows.label("An answer, " + std::to_string(i));
                            rows.separator();
                        }
                        rows.label(reply);
                    });
                },
                {480 / ppp, 360 / ppp});
            h.set_pixels_per_point(ppp);
            KeptFrame kf;
            // This rasteriser works from the screen's origin in floats: a shape moved by
            // whole pixels may round a fringe pixel differently by one. The window's painter
            // is held to every pixel by WindowPresent.
            kf.tolerance = 1;
            std::string step = "first frame";
            h.set_after_frame([&](const FullOutput& out) { kf.check(h, out, step); });
            h.run_until_settled();
            step = "streaming";
            for (int i = 0; i < 12; ++i) {
                reply += i % 2 == 1 ? " and a line\n" : " word";
                h.run_until_settled();
            }
            const double streaming_share = kf.largest_moved_share;
            step = "the wheel scrolls back and forth";
            h.hover({100 / ppp, 200 / ppp});
            for (const float lines : {2.0f, 3.0f, -1.0f, -20.0f}) {
                h.scroll({0, lines});
                h.run_until_settled();
            }
            const std::string where = std::string(plain_under ? "over a plain panel" : "over a frame's border") +
                                      " at " + std::to_string(ppp) + " pixels per point";
            EXPECT_EQ(kf.mismatches, 0u) << where << ", first at: " << kf.first_mismatch;
            if (plain_under) {
                EXPECT_GE(kf.moved, 8u) << where;
                // A new line of the reply paints about that line, not the whole column.
                EXPECT_LT(streaming_share, 0.35) << where;
            }
        }
    }
}

TEST(FrameDamage, ScatteredFallingFlakesDamageLittle) {
    // Snow-like: many small dots spread over the window, each a pixel lower every
    // frame, over a steady label and panel. The boxes stay near the dots instead of
    // being merged into bands that cover most of the window.
    int frame = 0;
    Harness h = Harness::for_ui(
        [&](Ui& ui) {
            ui.heading("Under the snow");
            ui.label("A steady line of text below the flakes");
            Painter p = ui.ctx().layer_painter(LayerId{Order::Background, Id::make("flakes")});
            for (int i = 0; i < 40; ++i) {
                const float x = 12.0f + static_cast<float>((i * 97) % 456);
                const float y = 10.0f + static_cast<float>((i * 53 + frame) % 340);
                p.circle_filled({x, y}, 1.0f + static_cast<float>(i % 3) * 0.6f, Color{240, 244, 255, 220});
            }
            ++frame;
        },
        {480, 360});
    KeptFrame kf;
    h.set_after_frame([&](const FullOutput& out) { kf.check(h, out, "frame " + std::to_string(frame)); });
    h.run_frames(12);
    EXPECT_EQ(kf.mismatches, 0u) << "first at: " << kf.first_mismatch;
    EXPECT_GE(kf.partial, 10u);
    EXPECT_LT(kf.largest_share, 0.25);  // half the window when only eight boxes were kept
}

// Each copy to the window waits for the display server, so a frame of scattered small
// changes goes out in a few copies; copies that would carry much more than changed stay
// apart. Whatever is joined, every damaged pixel is still copied.
TEST(FrameDamage, AFrameGoesOutInFewCopiesThatCoverEveryDamagedBox) {
    Damage flakes;
    for (int i = 0; i < 16; ++i) {
        const int32_t x = 200 + (i * 97) % 800, y = 600 + (i * 53) % 180;
        flakes.boxes.push_back({x, y, x + 6, y + 6});
    }
    Damage corners;  // two large changes far apart: joining them would copy the screen
    corners.boxes = {{0, 0, 300, 200}, {980, 700, 1280, 900}};
    Damage moved;  // a scrolled column with the strip that came into view inside it
    moved.move = runner::KeptMove{{300, 0, 900, 800}, -40};
    moved.boxes = {{300, 760, 900, 800}, {1200, 10, 1210, 20}};
    struct Case {
        const char* name;
        const Damage* damage;
        size_t most;
        size_t least;
    };
    for (const Case& c : {Case{"flakes", &flakes, 2, 1}, Case{"corners", &corners, 2, 2},
                          Case{"moved", &moved, 2, 1}}) {
        SCOPED_TRACE(c.name);
        const std::vector<PixelBox> copies = runner::copy_boxes(*c.damage);
        EXPECT_LE(copies.size(), c.most);
        EXPECT_GE(copies.size(), c.least);
        std::vector<PixelBox> wanted = c.damage->boxes;
        if (c.damage->move) wanted.push_back(c.damage->move->area);
        for (const PixelBox& box : wanted) {
            // Each pixel row of the box lies in some copy (boxes may straddle copies).
            for (int32_t y = box.y0; y < box.y1; ++y)
                for (int32_t x = box.x0; x < box.x1; ++x) {
                    const bool in = std::any_of(copies.begin(), copies.end(), [&](const PixelBox& b) {
                        return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
                    });
                    ASSERT_TRUE(in) << x << "," << y;
                }
        }
        // Joins only waste a little each, while no more than a few copies are left.
        int64_t copied = 0, wanted_area = 0;
        for (const PixelBox& b : copies) copied += b.area();
        for (const PixelBox& b : wanted) wanted_area += b.area();
        EXPECT_LE(copied, wanted_area + static_cast<int64_t>(wanted.size()) * runner::kCopyJoinWaste);
    }
}

TEST(FrameDamage, WholeWhenTheScreenScaleOrClearChanges) {
    Scene scene;
    Harness h = Harness::for_ui([&](Ui& ui) { draw(ui, scene); }, {480, 360});
    h.run();
    FrameDamage d;
    const std::array<float, 4> clear{0.1f, 0.1f, 0.1f, 1};
    EXPECT_TRUE(d.next(h.primitives(), {480, 360}, 1, {}, clear).full) << "the first frame";
    EXPECT_TRUE(d.next(h.primitives(), {480, 360}, 1, {}, clear).none()) << "the same frame again";
    EXPECT_TRUE(d.next(h.primitives(), {481, 360}, 1, {}, clear).full) << "a wider screen";
    EXPECT_TRUE(d.next(h.primitives(), {481, 360}, 2, {}, clear).full) << "another scale";
    EXPECT_TRUE(d.next(h.primitives(), {481, 360}, 2, {}, {0, 0, 0, 1}).full) << "another clear colour";
    d.invalidate();
    EXPECT_TRUE(d.next(h.primitives(), {481, 360}, 2, {}, {0, 0, 0, 1}).full) << "after the kept frame was lost";

    // A texture replaced whole damages what samples it; glyphs added to it do not.
    kestrine::TextureChanges replaced;
    replaced.set(kestrine::TextureId::managed(0),
                 kestrine::TextureUpdate{std::nullopt, std::make_shared<const kestrine::PixelImage>(), {}});
    EXPECT_FALSE(d.next(h.primitives(), {481, 360}, 2, replaced, {0, 0, 0, 1}).none());
    kestrine::TextureChanges added;
    added.set(kestrine::TextureId::managed(0),
              kestrine::TextureUpdate{std::array<size_t, 2>{0, 100}, std::make_shared<const kestrine::PixelImage>(), {}});
    EXPECT_TRUE(d.next(h.primitives(), {481, 360}, 2, added, {0, 0, 0, 1}).none());
}

TEST(FrameDamage, MovingAMeshBelowAnotherRepaintsTheOverlap) {
    // Two overlapping squares swap their painting order: nothing new is drawn, but
    // the overlap shows the other colour.
    auto square = [](float x, kestrine::Color c) {
        kestrine::Mesh m;
        m.texture = kestrine::TextureId::managed(0);
        const kestrine::Point uv = kestrine::WHITE_UV;
        m.vertices = {{{x, 10}, uv, c}, {{x + 40, 10}, uv, c}, {{x + 40, 50}, uv, c}, {{x, 50}, uv, c}};
        m.indices = {0, 1, 2, 0, 2, 3};
        return kestrine::ClipPrimitive{kestrine::Rectangle{{0, 0}, {100, 100}}, std::move(m)};
    };
    const auto red = square(10, {255, 0, 0, 255});
    const auto blue = square(30, {0, 0, 255, 255});
    FrameDamage d;
    d.next({red, blue}, {100, 100}, 1, {}, {0, 0, 0, 1});
    const Damage swapped = d.next({blue, red}, {100, 100}, 1, {}, {0, 0, 0, 1});
    ASSERT_FALSE(swapped.none());
    bool covers_overlap = swapped.full;
    for (const PixelBox& b : swapped.boxes) covers_overlap |= b.x0 <= 30 && b.x1 >= 50 && b.y0 <= 10 && b.y1 >= 50;
    EXPECT_TRUE(covers_overlap);
}

}  // namespace
}  // namespace gui
