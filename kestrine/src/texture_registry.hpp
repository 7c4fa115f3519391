#pragma once
// Ids and descriptions of the textures the library manages. Texture memory lives in
// the renderer: every creation, change and deletion is queued as TextureChanges,
// which the toolkit takes once per frame.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrine/src/texture.hpp"

namespace kestrine {

struct TextureChanges {
    // Per texture, its uploads in the order the renderer must apply them.
    std::unordered_map<TextureId, std::vector<TextureUpdate>> updates;
    // Textures the renderer is to delete.
    std::unordered_set<TextureId> frees;

    bool is_empty() const { return updates.empty() && frees.empty(); }
    // A whole-texture update replaces what was queued for the id; a partial one follows it.
    void set(TextureId id, TextureUpdate update);
    // Merges a later set of changes into this one.
    void append(TextureChanges newer);
};

struct TextureMeta {
    std::string name;
    ImageSize size{0, 0};  // pixels
    size_t bytes_per_pixel = 4;
    size_t retain_count = 0;  // number of holders
    TextureOptions options;

    friend bool operator==(const TextureMeta&, const TextureMeta&) = default;
};

class TextureRegistry {
public:
    // Issues the next Managed id with one holder and queues a whole-texture upload.
    TextureId allocate(std::string name, std::shared_ptr<const PixelImage> image, TextureOptions options);
    // Queues an upload for a live texture; unknown ids are ignored.
    void update(TextureId id, TextureUpdate update);
    void retain(TextureId id);
    // The last release forgets the texture and queues it for deletion.
    void release(TextureId id);
    std::optional<TextureMeta> meta(TextureId id) const;
    // The pending changes; empty ones are left in their place.
    TextureChanges take_changes();

    size_t live_count() const { return m_metas.size(); }

private:
    uint64_t m_next_id = 0;
    std::unordered_map<TextureId, TextureMeta> m_metas;
    TextureChanges m_changes;
};

// The registry as the toolkit shares it between holders: behind one read-write lock.
struct SharedTextureRegistry {
    mutable std::shared_mutex lock;
    TextureRegistry registry;
};

// One holder's reference to a managed texture: copying retains, dropping releases.
class TextureHandle {
public:
    // Adopts one retain that the caller already holds (as allocate gives).
    TextureHandle(std::shared_ptr<SharedTextureRegistry> registry, TextureId id);
    TextureHandle(const TextureHandle& other);
    TextureHandle& operator=(const TextureHandle& other);
    TextureHandle(TextureHandle&& other) noexcept = default;
    TextureHandle& operator=(TextureHandle&& other) noexcept;
    ~TextureHandle();

    TextureId id() const { return m_id; }

private:
    void release();

    std::shared_ptr<SharedTextureRegistry> m_registry;
    TextureId m_id;
};

}  // namespace kestrine
