#include "gui/markdown/viewer.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "gui/scroll_area.hpp"
#include "gui/text_selection.hpp"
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
    if (uri) texture = load_uri_texture(ui.ctx(), *uri, rect.size());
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

// The document's text areas as pieces in reading order: block by block, each block's texts
// in order.
class DocumentPieces final : public TextPieces {
public:
    DocumentPieces(const DocumentLayout& layout, Pos2 origin) : layout_(layout), origin_(origin) {
        first_.reserve(layout.blocks.size() + 1);
        for (size_t b = 0; b < layout.blocks.size(); ++b) {
            first_.push_back(refs_.size());
            for (size_t t = 0; t < layout.blocks[b]->texts.size(); ++t) refs_.push_back({b, t});
        }
        first_.push_back(refs_.size());
    }

    // The texts [begin, end) of a block are drawn `dx` points further left (a table scrolled
    // sideways).
    void shift(size_t block, size_t begin, size_t end, float dx) {
        if (shift_.empty()) shift_.assign(refs_.size(), 0);
        for (size_t p = first_[block] + begin; p < first_[block] + end && p < first_[block + 1]; ++p) shift_[p] = dx;
    }

    size_t count() const override { return refs_.size(); }
    const Galley& galley(size_t piece) const override { return *area(piece).galley; }
    Pos2 origin(size_t piece) const override {
        const Ref& r = refs_[piece];
        const TextArea& a = area(piece);
        const float dx = shift_.empty() ? 0 : shift_[piece];
        return {origin_.x + a.offset.x - dx, origin_.y + layout_.block_tops[r.block] + a.offset.y};
    }
    // Blocks are set apart by an empty line; list items and table rows, laid out as blocks of
    // their own, by a line feed, as are texts within a block; table cells by a tab.
    std::string_view separator(size_t piece) const override {
        const size_t block = refs_[piece].block;
        if (piece == 0 || refs_[piece - 1].block != block) {
            if (layout_.blocks[block]->run_on) return {};
            return layout_.blocks[block]->continues ? "\n" : "\n\n";
        }
        return area(piece).join == TextJoin::Cell ? "\t" : "\n";
    }

    // The nearest text of the block under the point and the one after it (the point may be
    // in the gap between them); blocks without text pass the search on to their neighbours.
    size_t piece_at(Pos2 point) const override {
        const float y = point.y - origin_.y;
        const auto& tops = layout_.block_tops;
        size_t block = static_cast<size_t>(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin());
        block = block == 0 ? 0 : block - 1;
        size_t lo = block;
        size_t hi = std::min(block + 2, layout_.blocks.size());
        while (first_[lo] == first_[hi] && (lo > 0 || hi < layout_.blocks.size())) {
            if (lo > 0) --lo;
            if (hi < layout_.blocks.size()) ++hi;
        }
        size_t best = first_[lo];
        float best_dy = std::numeric_limits<float>::infinity();
        float best_dx = best_dy;
        for (size_t p = first_[lo]; p < first_[hi]; ++p) {
            const Pos2 o = origin(p);
            const Rect r = galley(p).bounds.translate({o.x, o.y});
            const float dy = std::max({0.0f, r.min.y - point.y, point.y - r.max.y});
            const float dx = std::max({0.0f, r.min.x - point.x, point.x - r.max.x});
            if (dy < best_dy || (dy == best_dy && dx < best_dx)) {
                best = p;
                best_dy = dy;
                best_dx = dx;
            }
        }
        return best;
    }

    size_t first_of_block(size_t block) const { return first_[block]; }
    size_t block_of(size_t piece) const { return refs_[std::min(piece, refs_.size() - 1)].block; }

private:
    struct Ref {
        size_t block;
        size_t text;
    };
    const TextArea& area(size_t piece) const {
        const Ref& r = refs_[piece];
        return layout_.blocks[r.block]->texts[r.text];
    }

    const DocumentLayout& layout_;
    Pos2 origin_;
    std::vector<Ref> refs_;
    std::vector<size_t> first_;  // first piece of each block, and the count at the end
    std::vector<float> shift_;   // per piece; empty while nothing is scrolled
};

// A table wider than the text, scrolled sideways in a scroll area of its own: the rows of a
// top-level table, or a table inside one block.
struct SidewaysTable {
    size_t first = 0;  // its blocks [first, last]
    size_t last = 0;
    size_t part = 0;   // the part of the block (a table inside one block)
    Rect room;         // document coordinates, the bar's room included
    float content = 0;
    float offset = 0;  // how far it is drawn scrolled this frame
    Rect clip;         // on screen
};

std::vector<SidewaysTable> sideways_tables(const DocumentLayout& layout, const Look& look) {
    std::vector<SidewaysTable> out;
    for (size_t b = 0; b < layout.blocks.size(); ++b) {
        const auto& parts = layout.blocks[b]->sideways;
        for (size_t k = 0; k < parts.size(); ++k) {
            const Sideways& s = parts[k];
            if (!scrolls_sideways(s, layout.width)) continue;
            const float top = layout.block_tops[b];
            if (s.continues && !out.empty() && out.back().last + 1 == b) {
                out.back().last = b;
                out.back().room.max.y = top + s.bottom;
                continue;
            }
            const float right = s.room > 0 ? s.left + s.room : layout.width;
            out.push_back({b, b, k, Rect{{s.left, top + s.top}, {right, top + s.bottom}}, s.content, 0, {}});
        }
    }
    // A top-level table's bar lies in the room below its last row.
    for (SidewaysTable& t : out) {
        if (layout.blocks[t.first]->sideways[t.part].room == 0) t.room.max.y += look.scroll_bar;
    }
    return out;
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
    look.scroll_bar = ui.spacing().scroll.bar_width;
    return look;
}

Response show(Ui& ui, Cache& cache, std::string_view text) {
    Context& ctx = ui.ctx();
    float width = std::max(ui.available_width(), 20.0f);
    float ppp = ctx.pixels_per_point();
    const Look look = look_for(ui);
    const uint64_t id = ui.id().value();
    const DocumentLayout& layout = cache.layout(ctx.fonts(), id, text, look, width, ppp, ctx.frame_number());
    auto [rect, response] = ui.allocate_exact_size({width, layout.height}, kSelectableTextSense);
    {
        // Pieces of long paragraphs are laid out while in view (and while a selection holds
        // them); a height that differed from its estimate, or rows still to be found toward
        // the view, show in the next frame.
        std::optional<std::pair<size_t, size_t>> held;
        if (const std::optional<TextSelection> kept = text_selection(ctx, response.id); kept && !layout.blocks.empty()) {
            const DocumentPieces before(layout, rect.min);
            if (before.count() > 0) held = {{before.block_of(kept->start().piece), before.block_of(kept->end().piece)}};
        }
        const float height = layout.height;
        const Rect clip = ui.clip_rect();
        const bool more = cache.fill(ctx.fonts(), id, clip.min.y - rect.min.y, clip.max.y - rect.min.y, held);
        if (more || layout.height != height) ctx.request_repaint();
    }
    // Tables wider than the text scroll sideways, each in a scroll area over its place.
    std::vector<SidewaysTable> tables = sideways_tables(layout, look);
    for (size_t t = 0; t < tables.size(); ++t) {
        SidewaysTable& table = tables[t];
        const Rect room = table.room.translate({rect.min.x, rect.min.y});
        Ui place = ui.child_ui_with_id(room, Layout::top_down(), Id::make("markdown_table").with(t));
        ScrollArea::horizontal().auto_shrink(false, false).show_viewport(place, [&](Ui& content, Rect viewport) {
            content.set_min_size({table.content, room.height()});
            table.offset = viewport.min.x;
            table.clip = content.clip_rect();
        });
    }
    // The scrolled part of block `b` that shape or text `k` belongs to, if any.
    auto scrolled = [&](size_t b, size_t k, bool shape) -> const SidewaysTable* {
        auto at = std::partition_point(tables.begin(), tables.end(), [b](const SidewaysTable& t) { return t.last < b; });
        for (; at != tables.end() && at->first <= b; ++at) {
            const SidewaysTable& table = *at;
            const Sideways& s = layout.blocks[b]->sideways[b == table.first ? table.part : 0];
            const size_t begin = shape ? s.shapes_begin : s.texts_begin;
            const size_t end = shape ? s.shapes_end : s.texts_end;
            if (k >= begin && k < end) return &table;
        }
        return nullptr;
    };
    // A point over a scrolled table, in the table's unscrolled coordinates.
    auto unscrolled = [&](Pos2 p) {
        for (const SidewaysTable& table : tables) {
            if (table.clip.contains(p)) return Pos2{p.x + table.offset, p.y};
        }
        return p;
    };

    DocumentPieces pieces(layout, rect.min);
    for (const SidewaysTable& table : tables) {
        for (size_t b = table.first; b <= table.last; ++b) {
            const Sideways& s = layout.blocks[b]->sideways[b == table.first ? table.part : 0];
            pieces.shift(b, s.texts_begin, s.texts_end, table.offset);
        }
    }
    const std::optional<TextSelection> selection = select_text(ui, response, pieces);

    Painter& painter = ui.painter();
    if (ui.is_rect_visible(rect)) {
        Rect clip = ui.clip_rect();
        for (size_t i = 0; i < layout.blocks.size(); ++i) {
            const BlockLayout& block = *layout.blocks[i];
            float top = rect.min.y + layout.block_tops[i];
            if (top > clip.max.y || top + block.height < clip.min.y) continue;
            size_t text = 0;  // the block's next text area
            for (size_t k = 0; k < block.shapes.size(); ++k) {
                const SidewaysTable* table = block.sideways.empty() ? nullptr : scrolled(i, k, true);
                std::optional<Painter> clipped;
                if (table) clipped.emplace(painter.with_clip_rect(table->clip));
                Painter& target = clipped ? *clipped : painter;
                // A selection lies over the block's backgrounds and under its text.
                if (text < block.texts.size() && block.texts[text].shape == k) {
                    if (selection) paint_selection(target, ui.visuals(), pieces, *selection, pieces.first_of_block(i) + text);
                    ++text;
                }
                kestrine::Shape shape = block.shapes[k];
                shape.transform(kestrine::ScaleTranslate{1, {rect.min.x - (table ? table->offset : 0), top}});
                if (auto* t = std::get_if<kestrine::TextShape>(&shape.value); t && ctx.recording_widgets()) {
                    Rect bounds = t->galley->bounds.translate({t->position.x, t->position.y});
                    if (!table || bounds.intersects(table->clip))
                        ctx.record_text({t->galley->text(), bounds, ui.layer_id(), t->fallback_color});
                }
                target.add(std::move(shape));
            }
            for (const ImageSlot& slot : block.images) {
                paint_image(ui, slot, slot.rect.translate({rect.min.x, top}), look);
            }
        }
    }

    std::optional<std::string> hovered_link;
    if (auto hover = response.hover_pos()) {
        const Pos2 pos = unscrolled(*hover);
        hovered_link = layout.link_at({pos.x - rect.min.x, pos.y - rect.min.y});
        if (hovered_link) ctx.set_cursor_icon(CursorIcon::PointingHand);
    }
    if (response.clicked()) {
        if (auto pointer = response.interact_pointer_pos()) {
            const Pos2 pos = unscrolled(*pointer);
            if (auto link = layout.link_at({pos.x - rect.min.x, pos.y - rect.min.y})) {
                // Links are made only for openable targets; check again at the door.
                if (is_openable_link(*link)) ctx.open_url({*link, true});
            }
        }
    }
    return response;
}

}  // namespace gui::markdown
