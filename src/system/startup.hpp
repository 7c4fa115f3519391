#pragma once
// Start-up decisions that need no window: the zoom the window starts with, and
// whether this build may look for a newer release.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvane::app {

// The stored ui_scale clamped to 0.6 ... 2.0.
float initial_zoom(float ui_scale);

// A build run from a development build folder: its path holds "/target/debug/"
// or "/target/release/", or both "/target/" and "/release/". Backslashes count
// as slashes.
bool is_development_build(std::string_view executable_path);

// Release checks run when CORVANE_UPDATE_URL is set, else only for an
// executable that was found and is not a development build.
bool release_check_allowed(bool update_url_set, const std::optional<std::filesystem::path>& executable);

// The running executable with links resolved; nothing when it cannot be found.
std::optional<std::filesystem::path> current_executable();

}  // namespace corvane::app
