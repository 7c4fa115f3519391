#pragma once
// Per-id memory that outlives a frame: temporary values of any type, and
// persisted values that survive a restart through the runner's state file.

#include <any>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/types.hpp"

namespace nlohmann {
template <>
struct adl_serializer<kestrine::Vector> {
    static void to_json(json& j, const kestrine::Vector& v) { j = json::array({v.x, v.y}); }
    static void from_json(const json& j, kestrine::Vector& v) {
        v.x = j.at(0).get<float>();
        v.y = j.at(1).get<float>();
    }
};
}  // namespace nlohmann

namespace gui {

class IdData {
public:
    // Temporary values: kept while the program runs, never saved.
    template <typename T>
    std::optional<T> get_temp(Id id) const {
        auto it = temp_.find(id);
        if (it == temp_.end()) return std::nullopt;
        if (const T* v = std::any_cast<T>(&it->second)) return *v;
        return std::nullopt;
    }
    template <typename T>
    void insert_temp(Id id, T value) {
        slot(id) = std::move(value);
    }
    // A reference to the value, inserting `init` first when missing or of another type.
    template <typename T>
    T& get_temp_mut_or(Id id, T init) {
        std::any& s = slot(id);
        if (!std::any_cast<T>(&s)) s = std::move(init);
        return *std::any_cast<T>(&s);
    }

    // Temporary values first made while an owner is set belong to it and go when it goes:
    // whatever a view kept for what it showed (row heights, measured blocks) is let go with it.
    std::optional<Id> temp_owner() const { return owner_; }
    void set_temp_owner(std::optional<Id> owner) { owner_ = owner; }
    // Drops the owner's temporary values.
    void remove_owned(Id owner);
    // How many temporary values the owner holds.
    size_t owned_count(Id owner) const;

    // Persisted values: anything nlohmann::json can write and read back.
    template <typename T>
    std::optional<T> get_persisted(Id id) const {
        auto it = persisted_.find(id);
        if (it == persisted_.end()) return std::nullopt;
        try {
            return it->second.get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;  // stored by an older version in another shape
        }
    }
    template <typename T>
    void insert_persisted(Id id, const T& value) {
        persisted_[id] = nlohmann::json(value);
    }

    void remove(Id id) {
        temp_.erase(id);
        persisted_.erase(id);
    }
    void remove_temp(Id id) { temp_.erase(id); }
    void clear() {
        temp_.clear();
        persisted_.clear();
        owned_.clear();
    }
    size_t temp_count() const { return temp_.size(); }
    size_t persisted_count() const { return persisted_.size(); }

    // The persisted values as one JSON text.
    std::string serialize() const;
    // Replaces the persisted values; a damaged text leaves them untouched and returns false.
    bool deserialize(std::string_view text);

private:
    std::any& slot(Id id) {
        auto [it, added] = temp_.try_emplace(id);
        if (added && owner_) owned_[*owner_].push_back(id);
        return it->second;
    }

    std::unordered_map<Id, std::any> temp_;
    std::unordered_map<Id, nlohmann::json> persisted_;
    std::optional<Id> owner_;
    // The ids each owner's values were made under (some may be gone since).
    std::unordered_map<Id, std::vector<Id>> owned_;
};

// Sets the temporary values' owner for its lifetime, then puts the earlier one back.
class TempOwner {
public:
    TempOwner(IdData& data, Id owner) : data_(data), earlier_(data.temp_owner()) { data.set_temp_owner(owner); }
    ~TempOwner() { data_.set_temp_owner(earlier_); }
    TempOwner(const TempOwner&) = delete;
    TempOwner& operator=(const TempOwner&) = delete;

private:
    IdData& data_;
    std::optional<Id> earlier_;
};

struct Memory {
    IdData data;

    // Keyboard focus.
    std::optional<Id> focused;
    std::optional<Id> focused_at_frame_start;
    std::optional<Id> focus_requested;  // applied when the widget shows
    // The focus came by the keyboard (Tab), so the focused widget shows a ring.
    bool focus_by_keyboard = false;

    void request_focus(Id id) {
        focused = id;
        focus_by_keyboard = false;
    }
    void surrender_focus(Id id) {
        if (focused == id) focused.reset();
    }
    bool has_focus(Id id) const { return focused == id; }
    std::optional<Id> focused_id() const { return focused; }

    // Popups (one open at a time per id).
    std::optional<Id> open_popup;
    bool is_popup_open(Id id) const { return open_popup == id; }
    void open_popup_id(Id id) { open_popup = id; }
    void toggle_popup(Id id) {
        if (open_popup == id)
            open_popup.reset();
        else
            open_popup = id;
    }
    void close_popup() { open_popup.reset(); }

    // Persisted memory as the runner saves it: data, plus nothing else for now.
    std::string save() const { return data.serialize(); }
    bool load(std::string_view text) { return data.deserialize(text); }
};

}  // namespace gui
