#pragma once
// Images by address in widgets: the context's image loader (installed once,
// with the application's fetch function), bytes registered under "bytes://"
// addresses, and a widget that shows the image when it is ready, a spinner
// while it loads and a placeholder when it failed.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/image_loader.hpp"
#include "gui/response.hpp"
#include "gui/ui.hpp"

namespace gui {

// The context's loader, made on first use (without a fetch function).
std::shared_ptr<ImageLoader> image_loader(Context& ctx);
// Installs a fresh loader; web addresses go through `fetch` when given.
void install_image_loaders(Context& ctx, FetchFunction fetch = nullptr, ImageLimits limits = {},
                           Executor executor = nullptr);
// With `decoded`, the bytes' image is ready at once instead of decoded again.
void register_image_bytes(Context& ctx, std::string uri, std::vector<uint8_t> bytes,
                          std::shared_ptr<const kestrine::PixelImage> decoded = nullptr);
void forget_image(Context& ctx, const std::string& uri);

// Decoded images and their textures go once they have not been shown for at
// least this many passes and this long (both, so neither a burst of frames nor
// an idle minute alone frees what is on the screen).
struct ImageEviction {
    uint64_t passes = 120;
    double seconds = 30;
};
void set_image_eviction(Context& ctx, ImageEviction eviction);

// Decoded pictures and their textures take at most about this much memory, beyond those
// drawn in the latest passes (the least recently drawn go first).
void set_image_budget(Context& ctx, size_t bytes);

// The texture of a ready image (uploaded on first use), or its state.
struct UriTexture {
    ImageStatus status = ImageStatus::Pending;
    std::optional<kestrine::TextureId> texture;
    Vec2 size;  // the picture's own size (known also while it is decoded again)
    std::string error;
};
// `shown`: the size the picture is drawn at in points, fitted into it keeping its shape
// (`cover`: stretched over it); it is decoded for that many pixels at the current scale.
// Without it, for the screen's size.
UriTexture load_uri_texture(Context& ctx, const std::string& uri, Vec2 shown = {}, bool cover = false);

class UriImage {
public:
    explicit UriImage(std::string uri) : uri_(std::move(uri)) {}
    // Shown at exactly this size (stretched).
    UriImage& fit_to_exact_size(Vec2 s) & { exact_ = s; return *this; }
    UriImage&& fit_to_exact_size(Vec2 s) && { exact_ = s; return std::move(*this); }
    // Shrunk to fit this size, keeping the aspect ratio.
    UriImage& max_size(Vec2 s) & { max_ = s; return *this; }
    UriImage&& max_size(Vec2 s) && { max_ = s; return std::move(*this); }
    UriImage& corner_radius(CornerRadius r) & { radius_ = r; return *this; }
    UriImage&& corner_radius(CornerRadius r) && { radius_ = r; return std::move(*this); }
    UriImage& tint(Color c) & { tint_ = c; return *this; }
    UriImage&& tint(Color c) && { tint_ = c; return std::move(*this); }
    UriImage& sense(Sense s) & { sense_ = s; return *this; }
    UriImage&& sense(Sense s) && { sense_ = s; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    std::string uri_;
    std::optional<Vec2> exact_;
    std::optional<Vec2> max_;
    CornerRadius radius_;
    Color tint_ = Color::WHITE;
    Sense sense_ = Sense::hover_only();
};

}  // namespace gui
