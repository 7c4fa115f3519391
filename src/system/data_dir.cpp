/*
 * Works out the folder for the client's data from three sources in order. CORVANE_CONFIG wins when
 * set and gives the folder its path lies in; next comes an absolute XDG_DATA_HOME, then the home
 * folder's .local/share, and both of these get a corvane folder added.
 */
#include "src/system/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> parent_part(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path == "/") return std::nullopt;
    size_t slash = path.rfind('/');
    // A bare name such as settings.toml has an empty parent, while /settings.toml gives / and the
    // path / gives nothing.
    if (slash == std::string::npos) return std::string();
    std::string parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) return std::string("/");
    return parent;
}

std::optional<fs::path> home_dir() {
    // An unset or empty HOME falls back to the user's entry in the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    struct passwd pw{};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> data_dir() {
    if (const char* config = std::getenv("CORVANE_CONFIG")) {
        auto parent = parent_part(config);
        if (!parent) return std::nullopt;
        return fs::path(*parent);
    }
    fs::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        data = xdg;
    } else {
        auto home = home_dir();
        if (!home) return std::nullopt;
        data = *home / ".local" / "share";
    }
    return data / "corvane";
}

}  // namespace corvane::app
