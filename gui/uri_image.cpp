#include "gui/uri_image.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "gui/painter.hpp"
#include "gui/widgets.hpp"

namespace gui {

namespace {

Id loader_key() { return Id::make("gui.image_loader"); }

// How often frames look again at an image that is still loading, seconds.
constexpr double kPendingImagePoll = 0.05;

// A texture made from one decoded image; remade when the image is replaced.
struct CachedTexture {
    std::shared_ptr<const kestrine::PixelImage> image;
    std::shared_ptr<kestrine::TextureHandle> handle;
};

Id texture_key(const std::string& uri) { return Id::make("gui.image_texture").with(uri); }

// When each address was last asked for, and the sweep that frees the others.
struct ImageUses {
    struct Use {
        uint64_t pass = 0;
        double time = 0;
    };
    std::map<std::string, Use, std::less<>> uses;
    ImageEviction eviction;
};

std::shared_ptr<ImageUses> image_uses(Context& ctx) {
    const Id key = Id::make("gui.image_uses");
    auto slot = ctx.data().get_temp<std::shared_ptr<ImageUses>>(key);
    if (slot && *slot) return *slot;
    auto uses = std::make_shared<ImageUses>();
    ctx.data().insert_temp(key, uses);
    ctx.add_end_pass_hook(key, [weak = std::weak_ptr<ImageUses>(uses)](Context& c) {
        auto held = weak.lock();
        if (!held) return;
        const uint64_t pass = c.frame_number();
        // Textures go with the pictures the budget let go.
        auto loader = image_loader(c);
        loader->end_pass(pass);
        for (const std::string& uri : loader->take_dropped()) c.data().remove_temp(texture_key(uri));
        const double now = c.input_time();
        for (auto it = held->uses.begin(); it != held->uses.end();) {
            const ImageUses::Use& use = it->second;
            if (pass - use.pass >= held->eviction.passes && now - use.time >= held->eviction.seconds) {
                image_loader(c)->evict(it->first);
                c.data().remove_temp(texture_key(it->first));
                it = held->uses.erase(it);
            } else {
                ++it;
            }
        }
    });
    return uses;
}

}  // namespace

void set_image_eviction(Context& ctx, ImageEviction eviction) { image_uses(ctx)->eviction = eviction; }

void set_image_budget(Context& ctx, size_t bytes) {
    // The textures take as much again as the pixels the loader keeps.
    image_loader(ctx)->set_budget(bytes / 2);
}

std::shared_ptr<ImageLoader> image_loader(Context& ctx) {
    auto slot = ctx.data().get_temp<std::shared_ptr<ImageLoader>>(loader_key());
    if (slot && *slot) return *slot;
    auto loader = std::make_shared<ImageLoader>();
    ctx.data().insert_temp(loader_key(), loader);
    return loader;
}

void install_image_loaders(Context& ctx, FetchFunction fetch, ImageLimits limits, Executor executor) {
    auto loader = std::make_shared<ImageLoader>(limits, std::move(executor));
    if (fetch) loader->set_fetch(std::move(fetch));
    ctx.data().insert_temp(loader_key(), std::move(loader));
}

void register_image_bytes(Context& ctx, std::string uri, std::vector<uint8_t> bytes,
                          std::shared_ptr<const kestrine::PixelImage> decoded) {
    if (decoded) {
        image_loader(ctx)->register_decoded(std::move(uri), std::move(bytes), std::move(decoded));
    } else {
        image_loader(ctx)->register_bytes(std::move(uri), std::move(bytes));
    }
}

void forget_image(Context& ctx, const std::string& uri) {
    image_loader(ctx)->forget(uri);
    ctx.data().remove_temp(texture_key(uri));
    image_uses(ctx)->uses.erase(uri);
}

UriTexture load_uri_texture(Context& ctx, const std::string& uri, Vec2 shown, bool cover) {
    image_uses(ctx)->uses[uri] = {ctx.frame_number(), ctx.input_time()};
    // Nothing is shown larger than the screen.
    const float ppp = ctx.pixels_per_point();
    const Vec2 screen = ctx.screen_rect().size() * ppp;
    ImageBox box{screen.x, screen.y, false};
    if (shown.x > 0 && shown.y > 0) box = {std::min(shown.x * ppp, screen.x), std::min(shown.y * ppp, screen.y), cover};
    ImageState state = image_loader(ctx)->load(uri, box, ctx.frame_number());
    UriTexture out{state.status, std::nullopt, {state.natural.x, state.natural.y}, state.error};
    // The loader lives in the context's memory, so it cannot hold the context
    // to wake it; frames keep coming while something loads instead.
    if (state.status == ImageStatus::Pending) ctx.request_repaint_after(kPendingImagePoll);
    if (state.status != ImageStatus::Ready) return out;
    const Id key = texture_key(uri);
    auto cached = ctx.data().get_temp<CachedTexture>(key);
    if (!cached || cached->image != state.image) {
        auto handle = std::make_shared<kestrine::TextureHandle>(ctx.load_texture(uri, *state.image));
        cached = CachedTexture{state.image, std::move(handle)};
        ctx.data().insert_temp(key, *cached);
    }
    out.texture = cached->handle->id();
    out.size = {state.image->source_size.x, state.image->source_size.y};
    return out;
}

Response UriImage::ui(Ui& ui) const {
    auto fitted = [&](Vec2 own) {
        if (exact_ || !max_) return exact_.value_or(own);
        const float scale = std::min({1.0f, own.x > 0 ? max_->x / own.x : 1.0f, own.y > 0 ? max_->y / own.y : 1.0f});
        return own * scale;
    };
    // A picture that decoded once has its size known: it is decoded for the box it is shown
    // in, and out of sight not at all. Until then it is decoded for the whole box.
    const ImageState known = image_loader(ui.ctx())->peek(uri_);
    const Vec2 natural{known.natural.x, known.natural.y};
    UriTexture texture;
    Rect rect;
    Response response;
    if (natural.x > 0 && natural.y > 0 && known.status != ImageStatus::Failed) {
        const Vec2 size = fitted(natural);
        std::tie(rect, response) = ui.allocate_exact_size(size, sense_);
        if (!ui.is_rect_visible(rect)) return response;
        texture = load_uri_texture(ui.ctx(), uri_, size, exact_.has_value());
    } else {
        texture = load_uri_texture(ui.ctx(), uri_, exact_.value_or(max_.value_or(Vec2{})), exact_.has_value());
        Vec2 size = fitted(texture.size);
        // Not known yet: keep the space so the layout does not jump.
        if (size.x <= 0 || size.y <= 0) size = max_.value_or(Vec2{ui.spacing().interact_size.y, ui.spacing().interact_size.y});
        std::tie(rect, response) = ui.allocate_exact_size(size, sense_);
    }
    const Vec2 size = rect.size();
    if (texture.status == ImageStatus::Ready) {
        if (ui.ctx().recording_widgets() && ui.is_rect_visible(rect))
            ui.ctx().record_widget({response.id, ui.layer_id(), WidgetRole::Image, {}, rect, ui.is_enabled(), {}, {}});
        if (ui.is_rect_visible(rect)) ui.painter().image(*texture.texture, rect, Rect{{0, 0}, {1, 1}}, tint_, radius_);
        return response;
    }
    if (texture.status == ImageStatus::Pending) {
        Spinner().paint_at(ui, Align2::center_center().align_size_within_rect(
                                   Vec2{std::min(size.x, size.y), std::min(size.x, size.y)}, rect));
        return response;
    }
    if (ui.is_rect_visible(rect)) {
        const Stroke stroke{1, ui.visuals().weak_text_color()};
        ui.painter().rect(rect, radius_, ui.visuals().faint_bg_color, stroke);
        ui.painter().line_segment(rect.min, rect.max, stroke);
        ui.painter().line_segment({rect.min.x, rect.max.y}, {rect.max.x, rect.min.y}, stroke);
    }
    response.on_hover_text(texture.error);
    return response;
}

}  // namespace gui
