/*
 * Keeps a reference-counted table of textures and turns each creation, update and last release
 * into queued work for the renderer. TextureRegistry does no locking of its own; TextureHandle
 * takes the shared lock around its retain and release. Changes gather in m_changes until
 * take_changes hands them over, and append can fold a later batch into an earlier one.
 */
#include "kestrine/src/texture_registry.hpp"

#include <mutex>
#include <utility>

namespace kestrine {

void TextureChanges::set(TextureId id, TextureUpdate update) {
    auto& list = updates[id];
    // With a whole A and a partial B queued, a whole C leaves just C, while a partial C leaves A,
    // B, C.
    if (update.is_whole()) list.clear();
    list.push_back(std::move(update));
}

void TextureChanges::append(TextureChanges newer) {
    // Runs before the merge, so it drops only older uploads; those in the newer batch are still
    // added below.
    for (TextureId id : newer.frees) updates.erase(id);
    for (auto& [id, list] : newer.updates) {
        for (TextureUpdate& update : list) set(id, std::move(update));
    }
    frees.insert(newer.frees.begin(), newer.frees.end());
}

TextureId TextureRegistry::allocate(std::string name, std::shared_ptr<const PixelImage> image,
                                    TextureOptions options) {
    // The counter only goes up, so a freed id is not handed out again for another texture.
    TextureId id = TextureId::managed(m_next_id++);
    ImageSize size = image ? image->size : ImageSize{0, 0};
    // The 1 is the holder that a TextureHandle built from this id adopts without retaining again.
    m_metas[id] = TextureMeta{std::move(name), size, 4, 1, options};
    m_changes.set(id, TextureUpdate{std::nullopt, std::move(image), options});
    return id;
}

void TextureRegistry::update(TextureId id, TextureUpdate update) {
    auto it = m_metas.find(id);
    if (it == m_metas.end()) return;
    if (update.is_whole() && update.image) {
        it->second.size = update.image->size;
        it->second.bytes_per_pixel = 4;
    }
    m_changes.set(id, std::move(update));
}

void TextureRegistry::retain(TextureId id) {
    auto it = m_metas.find(id);
    if (it != m_metas.end()) ++it->second.retain_count;
}

void TextureRegistry::release(TextureId id) {
    auto it = m_metas.find(id);
    if (it == m_metas.end()) return;
    // An entry exists only while its count is at least 1, so the decrement can't wrap below zero.
    if (--it->second.retain_count == 0) {
        m_metas.erase(it);
        m_changes.frees.insert(id);
    }
}

std::optional<TextureMeta> TextureRegistry::meta(TextureId id) const {
    auto it = m_metas.find(id);
    if (it == m_metas.end()) return std::nullopt;
    return it->second;
}

TextureChanges TextureRegistry::take_changes() { return std::exchange(m_changes, {}); }

TextureHandle::TextureHandle(std::shared_ptr<SharedTextureRegistry> registry, TextureId id)
    : m_registry(std::move(registry)), m_id(id) {}

TextureHandle::TextureHandle(const TextureHandle& other)
    : m_registry(other.m_registry), m_id(other.m_id) {
    // A moved-from handle has no registry, and a copy of it retains nothing.
    if (m_registry) {
        std::unique_lock guard(m_registry->lock);
        m_registry->registry.retain(m_id);
    }
}

TextureHandle& TextureHandle::operator=(const TextureHandle& other) {
    // The temporary retains the new texture before the move releases the old one, so a texture
    // shared by both handles never reaches zero in between.
    if (this != &other) *this = TextureHandle(other);
    return *this;
}

TextureHandle& TextureHandle::operator=(TextureHandle&& other) noexcept {
    if (this != &other) {
        // Must come before the two assignments, because it needs the old registry and the old id.
        release();
        m_registry = std::move(other.m_registry);
        m_id = other.m_id;
    }
    return *this;
}

TextureHandle::~TextureHandle() { release(); }

void TextureHandle::release() {
    if (!m_registry) return;
    {
        // The inner scope unlocks before the reset below, which may destroy the registry and the
        // mutex with it.
        std::unique_lock guard(m_registry->lock);
        m_registry->registry.release(m_id);
    }
    m_registry.reset();
}

}  // namespace kestrine
