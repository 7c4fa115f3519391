#include "gui/markdown/viewer.hpp"

#include <algorithm>
#include <variant>

#include "gui/uri_image.hpp"
#include "kestrine/src/text/text_layout_types.hpp"

namespace gui::markdown {

namespace {

// The bytes of a base64 payload; nullopt when it is not base64.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == ' ' || c == '\n' || c == '\r') continue;
        int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The loader address of an image: data the reply carries is registered once as bytes.
std::optional<std::string> loader_uri(Context& ctx, const std::string& uri) {
    if (uri.rfind("bytes://", 0) == 0) return uri;
    std::string key = "bytes://markdown-data/" + std::to_string(std::hash<std::string>{}(uri));
    auto loader = image_loader(ctx);
    ImageState state = loader->peek(key);
    if (state.status == ImageStatus::Failed && state.error.empty()) {
        size_t comma = uri.find(',');
        auto bytes = decode_base64(std::string_view(uri).substr(comma + 1));
        if (!bytes) return std::nullopt;
        loader->register_bytes(key, std::move(*bytes), /*evictable=*/true);
    }
    return key;
}

void paint_image(Ui& ui, const ImageSlot& slot, Rect rect, const Look& look) {
    std::optional<std::string> uri = loader_uri(ui.ctx(), slot.uri);
    UriTexture texture;
    if (uri) texture = load_uri_texture(ui.ctx(), *uri);
    if (texture.texture && texture.size.x > 0 && texture.size.y > 0) {
        float scale = std::min({1.0f, rect.width() / texture.size.x, rect.height() / texture.size.y});
        Rect shown = Rect::from_min_size(rect.min, texture.size * scale);
        ui.painter().image(*texture.texture, shown);
        return;
    }
    std::string alt = slot.alt.empty() ? std::string("image") : slot.alt;
    ui.painter().text(rect.min, Align2{}, alt, {look.body_size, kestrine::text::FontFamily::proportional()},
                      look.weak);
}

}  // namespace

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
    const Look look = look_for(ui);
    const DocumentLayout& layout = cache.layout(ctx.fonts(), ui.id().value(), text, look, width, ppp, ctx.frame_number());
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
            for (const ImageSlot& slot : block.images) {
                paint_image(ui, slot, slot.rect.translate({rect.min.x, top}), look);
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
