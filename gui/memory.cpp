/*
 * Drops or counts the temporary values made under an owner, and turns the persisted map into JSON
 * text and back, with each id written as sixteen lowercase hex digits, the one key form the reader
 * accepts.
 */
#include "gui/memory.hpp"

#include "gui/bounded_json.hpp"

#include <cinttypes>
#include <cstdio>

namespace gui {

void IdData::remove_owned(Id owner) {
    auto it = owned_.find(owner);
    if (it == owned_.end()) return;
    // Ids removed singly stay in this list, so some may already be gone; erasing a missing key
    // does nothing.
    for (Id id : it->second) temp_.erase(id);
    owned_.erase(it);
}

size_t IdData::owned_count(Id owner) const {
    auto it = owned_.find(owner);
    if (it == owned_.end()) return 0;
    size_t n = 0;
    for (Id id : it->second) n += temp_.count(id);
    return n;
}

std::string IdData::serialize() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [id, value] : persisted_) {
        char key[17];
        std::snprintf(key, sizeof key, "%016" PRIx64, id.value());
        out[key] = value;
    }
    return out.dump();
}

bool IdData::deserialize(std::string_view text) {
    nlohmann::json in = parse_bounded_json(text);
    if (in.is_discarded() || !in.is_object()) return false;
    // Filled aside, so a bad key late in the text returns before persisted_ is touched.
    std::unordered_map<Id, nlohmann::json> loaded;
    for (auto it = in.begin(); it != in.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() != 16) return false;
        uint64_t v = 0;
        for (char c : key) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            // For example, a key ending in 1f adds 1 * 16 + 15 = 31; sixteen digits fill 64 bits
            // exactly.
            v = v * 16 + static_cast<uint64_t>(d);
        }
        loaded[Id::from_raw(v)] = it.value();
    }
    persisted_ = std::move(loaded);
    return true;
}

}  // namespace gui
