#pragma once
// The runner's own state file: window geometry, the toolkit's persisted memory and the
// application's key-value storage, written whole through a temporary file.

#include <map>
#include <optional>
#include <string>

namespace gui::runner {

struct WindowGeometry {
    int x = 0, y = 0;
    int width = 0, height = 0;  // window coordinates
    bool maximized = false;
};

// Keys and values the application saves through the runner.
class Storage {
public:
    std::optional<std::string> get(const std::string& key) const;
    void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
    void remove(const std::string& key) { values_.erase(key); }
    const std::map<std::string, std::string>& values() const { return values_; }
    std::map<std::string, std::string>& values_mut() { return values_; }

private:
    std::map<std::string, std::string> values_;
};

struct RunnerState {
    std::optional<WindowGeometry> window;
    std::string memory;  // the toolkit's persisted memory as its own text
    Storage storage;
};

// The default place: $XDG_STATE_HOME/<app_id>/gui_state.json (~/.local/state when unset).
std::string default_state_path(const std::string& app_id);
// A missing file gives an empty state; a damaged one too, with the reason in `error`.
RunnerState load_state(const std::string& path, std::string* error = nullptr);
// False (with the reason) when the file could not be written; the old file then stays.
bool save_state(const std::string& path, const RunnerState& state, std::string* error = nullptr);

}  // namespace gui::runner
