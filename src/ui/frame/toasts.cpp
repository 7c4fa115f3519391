/*
 * Draws the App's toasts as a stack in one anchored area, after dropping the expired ones. A click
 * on a close button is only noted during drawing; the toast is erased afterwards and the stack's
 * rectangle is stored in the context's temporary data. Later frames read that rectangle back and
 * cover it with an invisible click target until its time runs out.
 */
#include "src/ui/frame/toasts.hpp"

#include "src/app/app.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/palette.hpp"

#include "gui/area.hpp"
#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <optional>

namespace corvane::ui {

namespace {

// A second click soon after a toast's close button closed it, as a double click
// brings, still lands on the toasts: it must not reach a dialog or page beneath.
constexpr double CLOSED_TOASTS_HOLD_CLICKS = 0.5;

// The area the whole stack covered when a toast was closed, and the input time at which it stops
// taking clicks.
struct ClosedToasts {
    gui::Rect rect;
    double until = 0;
};

const gui::Id CLOSED_TOASTS_ID = gui::Id::make("toasts_closed");

// Beneath the toasts still shown, where the toasts stood before one was closed.
void hold_clicks_where_toasts_closed(gui::Context& ctx, double now) {
    const auto closed = ctx.data().get_temp<ClosedToasts>(CLOSED_TOASTS_ID.with("rect"));
    // An outdated entry is left in place and ignored; the next close overwrites it.
    if (!closed || now >= closed->until) return;
    const gui::LayerId layer{gui::Order::Foreground, CLOSED_TOASTS_ID};
    // Raised before draw_toasts raises its own layer, so the close buttons of the remaining toasts
    // stay above this one and can still be clicked.
    ctx.move_to_top(layer);
    ctx.register_area(layer, closed->rect, true);
    constexpr gui::Sense takes_clicks{.hover = true, .click = true, .drag = false, .focusable = false};
    ctx.interact({CLOSED_TOASTS_ID.with("clicks"), layer, closed->rect, closed->rect, takes_clicks, true});
    // Brings a frame at the moment the hold ends: closed at 10.0, it lasts until 10.5, and a frame
    // at 10.2 asks for another in 0.3 seconds.
    ctx.request_repaint_after(closed->until - now);
}

}  // namespace

void draw_toasts(app::App& app, gui::Context& ctx) {
    double now = ctx.input_time();
    // Must come before the returns for an empty list, because closing the last toast leaves
    // nothing to draw but its place must still take clicks.
    hold_clicks_where_toasts_closed(ctx, now);
    if (app.toasts.empty()) return;
    app::expire_toasts(app.toasts, now);
    if (app.toasts.empty()) return;
    Palette pal = palette(ctx);
    const gui::Visuals& visuals = ctx.style().visuals;
    std::optional<size_t> closed;
    const gui::Area area = gui::Area(gui::Id::make("toasts"))
                               .default_width(380)
                               .anchor(gui::Align2::right_bottom(), {-16, -16})
                               .order(gui::Order::Foreground);
    // Above any dialog or window open, which rise to the top each frame they are drawn.
    ctx.move_to_top(area.layer());
    const gui::Rect shown = area.show(ctx, [&](gui::Ui& ui) {
        ui.set_width(380);
        for (size_t i = 0; i < app.toasts.size(); ++i) {
            const app::Toast& toast = app.toasts[i];
            gui::Color glyph = toast.kind == app::ToastKind::Success   ? pal[Success]
                               : toast.kind == app::ToastKind::Warning ? pal[Danger]
                                                                       : pal[Text];
            gui::Frame frame;
            frame.set_fill(pal[ToastFill])
                .set_stroke(gui::Stroke{1, visuals.window_stroke.color})
                .set_shadow(visuals.popup_shadow)
                .set_corner_radius(gui::CornerRadius::same(14))
                .set_inner_margin(gui::Margin::symmetric(14, 10));
            frame.show(ui, [&](gui::Ui& inner) {
                // The index keeps the widget ids of toasts with equal text apart.
                inner.push_id(i, [&](gui::Ui& scoped) {
                    scoped.horizontal([&](gui::Ui& row) {
                        row.label(gui::RichText(std::string(app::toast_glyph(toast.kind))).size(15).color(glyph));
                        // Measured after the glyph is placed; it sets aside the 22 point close
                        // button and the spacing on both sides of the text.
                        float text_width = row.available_width() - 22 - 2 * row.spacing().item_spacing.x;
                        row.allocate_ui_with_layout({std::max(text_width, 40.0f), 0},
                                                    gui::Layout::top_down(gui::Align::Min), [&](gui::Ui& col) {
                                                        col.add(gui::Label(gui::RichText(toast.text).size(13.5f).color(pal[Text]))
                                                                    .wrap(true));
                                                    });
                        if (icons::icon_button(row, IconKind::Close, "Close", std::nullopt, 22).clicked()) closed = i;
                    });
                });
            });
            ui.add_space(6);
        }
    }).response.rect;
    // Erased only after the loop, which still holds references into the list while it draws.
    if (closed && *closed < app.toasts.size()) {
        app.toasts.erase(app.toasts.begin() + static_cast<long>(*closed));
        ctx.data().insert_temp(CLOSED_TOASTS_ID.with("rect"), ClosedToasts{shown, now + CLOSED_TOASTS_HOLD_CLICKS});
    }
    // Expiry is checked only when a frame runs, so without this a toast could outstay its time
    // while there is no input.
    ctx.request_repaint_after(app::TOAST_REPAINT_SECONDS);
}

}  // namespace corvane::ui
