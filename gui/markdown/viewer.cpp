#include "gui/markdown/viewer.hpp"

#include <algorithm>
#include <variant>

#include "kestrine/src/text/text_layout_types.hpp"

namespace gui::markdown {

Look look_for(const Ui& ui) {
    const Visuals& v = ui.visuals();
    Look look;
    look.body_size = ui.style().font(TextStyle::Body).size;
    look.code_size = ui.style().font(TextStyle::Monospace).size;
    look.text = ui.text_color();
    look.strong = v.override_text_color ? *v.override_text_color : v.strong_text_color();
    look.weak = v.weak_text_color();
    look.link = v.hyperlink_color;
    look.code_background = v.code_bg_color;
    look.rule = v.widgets.noninteractive.bg_stroke.color;
    look.dark = v.dark_mode;
    look.block_spacing = ui.spacing().item_spacing.y + 4;
    look.indent = ui.spacing().indent;
    return look;
}

Response show(Ui& ui, Cache& cache, std::string_view text) {
    Context& ctx = ui.ctx();
    float width = std::max(ui.available_width(), 20.0f);
    float ppp = ctx.pixels_per_point();
    const DocumentLayout& layout =
        cache.layout(ctx.fonts(), ui.id().value(), text, look_for(ui), width, ppp, ctx.frame_number());
    auto [rect, response] = ui.allocate_exact_size({width, layout.height}, Sense::click_only());

    Painter& painter = ui.painter();
    if (ui.is_rect_visible(rect)) {
        Rect clip = ui.clip_rect();
        for (size_t i = 0; i < layout.blocks.size(); ++i) {
            const BlockLayout& block = *layout.blocks[i];
            float top = rect.min.y + layout.block_tops[i];
            if (top > clip.max.y || top + block.height < clip.min.y) continue;
            kestrine::ScaleTranslate move{1, {rect.min.x, top}};
            for (kestrine::Shape shape : block.shapes) {
                shape.transform(move);
                if (auto* t = std::get_if<kestrine::TextShape>(&shape.value); t && ctx.recording_widgets()) {
                    Rect bounds = t->galley->bounds.translate({t->position.x, t->position.y});
                    ctx.record_text({t->galley->text(), bounds, ui.layer_id(), t->fallback_color});
                }
                painter.add(std::move(shape));
            }
        }
    }

    std::optional<std::string> hovered_link;
    if (auto pos = response.hover_pos()) {
        hovered_link = layout.link_at({pos->x - rect.min.x, pos->y - rect.min.y});
        if (hovered_link) ctx.set_cursor_icon(CursorIcon::PointingHand);
    }
    if (response.clicked()) {
        if (auto pos = response.interact_pointer_pos()) {
            if (auto link = layout.link_at({pos->x - rect.min.x, pos->y - rect.min.y})) {
                // Links are made only for openable targets; check again at the door.
                if (is_openable_link(*link)) ctx.open_url({*link, true});
            }
        }
    }
    return response;
}

}  // namespace gui::markdown
