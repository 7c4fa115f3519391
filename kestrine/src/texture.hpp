#pragma once
// Texture identities, sampling options and one queued texture upload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestrine/src/image.hpp"

namespace kestrine {

// Managed ids come from the texture registry (Managed 0 is the font atlas);
// User ids are chosen by whoever drives the renderer.
struct TextureId {
    enum class Kind : uint8_t { Managed, User };

    Kind kind = Kind::Managed;
    uint64_t number = 0;

    static constexpr TextureId managed(uint64_t n) { return {Kind::Managed, n}; }
    static constexpr TextureId user(uint64_t n) { return {Kind::User, n}; }
    friend constexpr bool operator==(TextureId, TextureId) = default;
};

enum class TextureFilter : uint8_t { Linear, Nearest };
enum class TextureWrapMode : uint8_t { ClampToEdge, Repeat, MirroredRepeat };
enum class MipmapMode : uint8_t { None, Nearest, Linear };

// How the renderer samples a texture; the library only carries it.
struct TextureOptions {
    TextureFilter magnification = TextureFilter::Linear;
    TextureFilter minification = TextureFilter::Linear;
    TextureWrapMode wrap_mode = TextureWrapMode::ClampToEdge;
    MipmapMode mipmap_mode = MipmapMode::None;

    static constexpr TextureOptions linear() { return {}; }
    static constexpr TextureOptions nearest() {
        return {TextureFilter::Nearest, TextureFilter::Nearest, TextureWrapMode::ClampToEdge,
                MipmapMode::None};
    }
    friend constexpr bool operator==(TextureOptions, TextureOptions) = default;
};
static_assert(sizeof(TextureOptions) == 4);

// One upload: without pos it replaces the whole texture, with pos it writes
// the image with its top-left corner at pos.
struct TextureUpdate {
    std::optional<std::array<size_t, 2>> pos;
    std::shared_ptr<const PixelImage> image;
    TextureOptions options;

    bool is_whole() const { return !pos.has_value(); }
};

}  // namespace kestrine

template <>
struct std::hash<kestrine::TextureId> {
    size_t operator()(kestrine::TextureId id) const noexcept {
        return std::hash<uint64_t>{}(id.number * 2 + (id.kind == kestrine::TextureId::Kind::User ? 1 : 0));
    }
};
