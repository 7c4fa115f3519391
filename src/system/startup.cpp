/*
 * Answers start-up questions from plain arguments, apart from current_executable, which reads the
 * /proc link of the running process. An empty path handed to release_check_allowed refuses the
 * check unless the update URL is set.
 */
#include "src/system/startup.hpp"

#include <algorithm>
#include <string>
#include <system_error>

namespace corvane::app {

float initial_zoom(float ui_scale) { return std::clamp(ui_scale, 0.6f, 2.0f); }

bool is_development_build(std::string_view executable_path) {
    std::string path(executable_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    auto has = [&](std::string_view part) { return path.find(part) != std::string::npos; };
    // The last test covers a folder between the two names, as in "/target/x/release/app".
    return has("/target/debug/") || has("/target/release/") || (has("/target/") && has("/release/"));
}

bool release_check_allowed(bool update_url_set, const std::optional<std::filesystem::path>& executable) {
    if (update_url_set) return true;
    if (!executable) return false;
    return !is_development_build(executable->string());
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace corvane::app
