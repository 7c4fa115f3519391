// Layers: order within an order (a layer beneath the panels) and layers drawn
// through a transform, with the pointer mapped back for hits.

#include <gtest/gtest.h>

#include "gui/area.hpp"
#include "gui/painter.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"

namespace gui {
namespace {

using testing::Harness;

bool same_rgb(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(Layers, ALayerMovedToTheBottomOfItsOrderIsBeneathThePanels) {
    const LayerId glow{Order::Background, Id::make("glow")};
    const Color red = rgb(220, 30, 30);
    bool beneath = false;
    Harness h([&](Context& ctx) {
        // Painted first, as the effects are, before the panels of the frame.
        Painter(ctx, glow, ctx.screen_rect()).rect_filled(Rect::from_min_size({0, 0}, {400, 300}), {}, red);
        if (beneath) ctx.move_to_bottom(glow);
        CentralPanel().frame(Frame::none().set_fill(rgb(20, 20, 20)).set_inner_margin(Margin::same(0)))
            .show(ctx, [](Ui& ui) { ui.label("Panel"); });
    }, {400, 300});
    h.run_frames(2);
    EXPECT_TRUE(same_rgb(h.render().at(200, 150), red));  // a later layer of the order is on top
    beneath = true;
    h.run_frames(2);
    EXPECT_TRUE(same_rgb(h.render().at(200, 150), rgb(20, 20, 20)));
    // It stays beneath once placed there.
    beneath = false;
    h.run_frames(2);
    EXPECT_TRUE(same_rgb(h.render().at(200, 150), rgb(20, 20, 20)));
}

TEST(Layers, ATransformedLayerDrawsScaledAndTakesThePointerThroughTheInverse) {
    const Id area_id = Id::make("effect area");
    const LayerId layer{Order::Middle, area_id};
    int clicks = 0;
    std::optional<Pos2> seen;
    Harness h([&](Context& ctx) {
        ctx.set_layer_transform(layer, {2.0f, {100, 50}});
        Area(area_id).fixed_pos({10, 10}).show(ctx, [&](Ui& ui) {
            Response r = ui.add(Button("Scaled").fill(rgb(30, 90, 200)).min_size({50, 20}));
            if (r.clicked()) ++clicks;
            if (r.hovered()) seen = ctx.pointer_hover_pos_in(layer);
        });
    }, {400, 300});
    h.run_frames(3);
    auto button = h.find("Scaled", WidgetRole::Button);
    ASSERT_TRUE(button);
    // The widget reads its own points; tests read screen points.
    EXPECT_EQ(button->rect.min, (Pos2{120, 70}));
    EXPECT_EQ(button->rect.width(), 100);
    kestrine::PixelImage img = h.render();
    EXPECT_TRUE(same_rgb(img.at(static_cast<size_t>(button->rect.max.x - 4), static_cast<size_t>(button->rect.max.y - 4)),
                         rgb(30, 90, 200)));
    EXPECT_FALSE(same_rgb(img.at(40, 25), rgb(30, 90, 200)));  // nothing where it would be untransformed

    h.click_at({35, 20});  // the untransformed place
    EXPECT_EQ(clicks, 0);
    h.click_at({button->rect.max.x - 4, button->rect.max.y - 4});
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(seen);
    EXPECT_FLOAT_EQ(seen->x, (button->rect.max.x - 4 - 100) / 2);
    EXPECT_FLOAT_EQ(seen->y, (button->rect.max.y - 4 - 50) / 2);
    EXPECT_TRUE(h.click("Scaled", WidgetRole::Button));
    EXPECT_EQ(clicks, 2);

    // Identity removes the transform.
    h.ctx().set_layer_transform(layer, {});
    EXPECT_EQ(h.ctx().layer_transform(layer), kestrine::ScaleTranslate{});
}

}  // namespace
}  // namespace gui
