/*
 * Keeps the runner's state as one JSON object with the keys window, memory and storage. load_state
 * takes the entries that have the expected type and leaves defaults for the others, while
 * save_state writes the same keys to a neighbouring .tmp file and renames it over the target.
 * Until that rename succeeds, the previous file stays as it was.
 */
#include "gui/runner/state_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "gui/bounded_json.hpp"

namespace gui::runner {

std::optional<std::string> Storage::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string default_state_path(const std::string& app_id) {
    std::string base;
    // Only an absolute XDG_STATE_HOME counts: with "state" there and HOME=/home/u, the app id
    // "app" gives /home/u/.local/state/app/gui_state.json.
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') {
        base = s;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.local/state";
    } else {
        base = "/tmp";
    }
    return base + "/" + app_id + "/gui_state.json";
}

RunnerState load_state(const std::string& path, std::string* error) {
    RunnerState state;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened, for whatever reason, gives the defaults and leaves `error`
    // untouched.
    if (!in) return state;
    std::stringstream buf;
    buf << in.rdbuf();
    nlohmann::json j = gui::parse_bounded_json(buf.str());
    if (j.is_discarded() || !j.is_object()) {
        if (error) *error = "the state file " + path + " is not valid JSON; starting afresh";
        return state;
    }
    try {
        if (auto w = j.find("window"); w != j.end() && w->is_object()) {
            WindowGeometry g;
            // at() throws on a missing key and get<int>() on a string, which sends the whole load
            // to the catch below; only `maximized` may be left out.
            g.x = w->at("x").get<int>();
            g.y = w->at("y").get<int>();
            g.width = w->at("width").get<int>();
            g.height = w->at("height").get<int>();
            g.maximized = w->value("maximized", false);
            // A size out of range drops just the window: with width 0, memory and storage are
            // still loaded.
            if (g.width > 0 && g.height > 0 && g.width < 100000 && g.height < 100000) state.window = g;
        }
        if (auto m = j.find("memory"); m != j.end() && m->is_string()) state.memory = m->get<std::string>();
        if (auto s = j.find("storage"); s != j.end() && s->is_object())
            for (auto it = s->begin(); it != s->end(); ++it)
                if (it.value().is_string()) state.storage.set(it.key(), it.value().get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        if (error) *error = "the state file " + path + " has a damaged entry (" + e.what() + "); starting afresh";
        // A new object, because `state` may already hold entries read before the exception.
        return RunnerState{};
    }
    return state;
}

bool save_state(const std::string& path, const RunnerState& state, std::string* error) {
    nlohmann::json j = nlohmann::json::object();
    if (state.window) {
        const WindowGeometry& g = *state.window;
        j["window"] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
    }
    j["memory"] = state.memory;
    nlohmann::json s = nlohmann::json::object();
    for (const auto& [k, v] : state.storage.values()) s[k] = v;
    j["storage"] = s;
    std::error_code ec;
    std::filesystem::path p(path);
    // A failure here is not reported by itself; opening the temporary file then fails and gives
    // the reason.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            if (error) *error = "cannot write " + tmp + ": " + std::strerror(errno);
            return false;
        }
        out << j.dump();
        // Pushes the buffered text out now, so that a full disk shows in the stream's state before
        // the rename.
        out.flush();
        if (!out) {
            if (error) *error = "cannot write " + tmp;
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        if (error) *error = "cannot replace " + path + ": " + ec.message();
        // The message above is built first, since this call overwrites `ec`.
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace gui::runner
