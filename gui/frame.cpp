/*
 * Builds preset frames from a style and paints them around content whose size is known only after
 * it has been laid out. The work is split in two: begin reserves a place in the shape list and
 * hands out an inset child Ui, and end measures what that Ui used and fills the place. The content
 * must therefore be laid out between the two calls, with the same Prepared passed to both steps.
 */
#include "gui/frame.hpp"

namespace gui {

Frame Frame::group(const Style& style) {
    Frame f;
    f.inner_margin = Margin::same(6);
    f.corner_radius = style.visuals.widgets.noninteractive.corner_radius;
    f.stroke = style.visuals.widgets.noninteractive.bg_stroke;
    return f;
}

Frame Frame::window(const Style& style) {
    Frame f;
    f.inner_margin = style.spacing.window_margin;
    f.corner_radius = style.visuals.window_corner_radius;
    f.shadow = style.visuals.window_shadow;
    f.fill = style.visuals.window_fill;
    f.stroke = style.visuals.window_stroke;
    return f;
}

Frame Frame::popup(const Style& style) {
    Frame f;
    f.inner_margin = style.spacing.menu_margin;
    f.corner_radius = style.visuals.menu_corner_radius;
    f.shadow = style.visuals.popup_shadow;
    f.fill = style.visuals.window_fill;
    f.stroke = style.visuals.window_stroke;
    return f;
}

Frame Frame::central_panel(const Style& style) {
    Frame f;
    f.inner_margin = Margin::same(8);
    f.fill = style.visuals.panel_fill;
    return f;
}

Frame Frame::side_top_panel(const Style& style) {
    Frame f;
    f.inner_margin = Margin::symmetric(8, 2);
    f.fill = style.visuals.panel_fill;
    return f;
}

kestrine::Shape Frame::paint_shape(Rect r) const {
    std::vector<kestrine::Shape> shapes;
    // The shadow goes in before the body so that the body covers it.
    if (!shadow.is_none()) {
        kestrine::RectShape s;
        s.rect = r.expand(shadow.spread).translate(shadow.offset);
        s.corner_radius = corner_radius;
        s.fill = shadow.color;
        s.blur_width = shadow.blur;
        shapes.push_back(std::move(s));
    }
    if (!fill.is_transparent() || !stroke.is_empty()) {
        kestrine::RectShape s;
        s.rect = r;
        s.corner_radius = corner_radius;
        s.fill = fill;
        s.stroke = stroke;
        // An inside stroke keeps the border within r, so it takes no room from the outer margin.
        s.stroke_kind = kestrine::StrokeKind::Inside;
        shapes.push_back(std::move(s));
    }
    if (shapes.empty()) return kestrine::Shape::noop();
    if (shapes.size() == 1) return std::move(shapes.front());
    return kestrine::Shape::group(std::move(shapes));
}

Frame::Prepared Frame::begin(Ui& ui) const {
    // Reserved before the content adds its shapes, so the background ends up beneath them.
    ShapeIdx bg = ui.painter().reserve();
    Rect outer = ui.available_rect_before_wrap();
    Rect content_max = shrink_by(shrink_by(outer, outer_margin), inner_margin);
    Ui content = ui.child_ui(content_max, ui.layout());
    return {std::move(content), bg, outer};
}

Response Frame::end(Ui& ui, Prepared& p) const {
    Rect content = p.content.min_rect();
    // Grows from the used size, not the offered one: 20 by 10 content with an inner margin of 6
    // gives a 32 by 22 frame.
    Rect frame_rect = expand_by(content, inner_margin);
    Rect outer = expand_by(frame_rect, outer_margin);
    if (ui.is_rect_visible(frame_rect)) {
        kestrine::Shape shape = paint_shape(frame_rect);
        if (!ui.is_enabled() && ui.painter().opacity() < 1) {
            // A disabled scope fades the frame like everything else.
            Painter fading = ui.painter();
            fading.set(p.background, std::move(shape));
        } else {
            ui.painter().set(p.background, std::move(shape));
        }
    }
    // Runs even when the frame is out of view, so that skipping the painting doesn't shift the
    // layout.
    ui.advance_cursor_after_rect(outer);
    Response r = ui.interact(frame_rect, p.content.id(), Sense::none());
    return r;
}

// Ignores outer_margin and leaves the layout cursor alone.
void Frame::paint(Painter& painter, Rect content_rect) const {
    painter.add(paint_shape(expand_by(content_rect, inner_margin)));
}

}  // namespace gui
