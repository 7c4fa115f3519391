#include "gui/uri_image.hpp"

#include <algorithm>
#include <map>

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

UriTexture load_uri_texture(Context& ctx, const std::string& uri) {
    image_uses(ctx)->uses[uri] = {ctx.frame_number(), ctx.input_time()};
    ImageState state = image_loader(ctx)->load(uri);
    UriTexture out{state.status, std::nullopt, {}, state.error};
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
    out.size = {static_cast<float>(state.image->width()), static_cast<float>(state.image->height())};
    return out;
}

Response UriImage::ui(Ui& ui) const {
    const UriTexture texture = load_uri_texture(ui.ctx(), uri_);
    Vec2 size = exact_.value_or(texture.size);
    if (!exact_ && max_) {
        const float scale = std::min({1.0f, size.x > 0 ? max_->x / size.x : 1.0f, size.y > 0 ? max_->y / size.y : 1.0f});
        size = size * scale;
    }
    if (texture.status == ImageStatus::Ready) {
        return ui.add(Image(*texture.texture, size).corner_radius(radius_).tint(tint_).sense(sense_));
    }
    // Not ready: keep the space (when a size is known) so the layout does not jump.
    if (size.x <= 0 || size.y <= 0) size = max_.value_or(Vec2{ui.spacing().interact_size.y, ui.spacing().interact_size.y});
    auto [rect, response] = ui.allocate_exact_size(size, sense_);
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
