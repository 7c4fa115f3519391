#pragma once
// The user's settings record and its file, config.json.

#include "src/agent/permission_mode.hpp"
#include "src/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// Each enumeration is stored as the exact, case-sensitive name of its value.
enum class ThemeMode : uint8_t { System, Light, Dark };
enum class AppMode : uint8_t { Chat, Code };
using agent::PermissionMode;
enum class GlowStyle : uint8_t { Magical, Fire, Rainbow, Radioactive };

std::string_view to_name(ThemeMode mode);
std::string_view to_name(AppMode mode);
std::string_view to_name(GlowStyle style);
std::optional<ThemeMode> theme_mode_from_name(std::string_view name);
std::optional<AppMode> app_mode_from_name(std::string_view name);
std::optional<GlowStyle> glow_style_from_name(std::string_view name);

struct Config {
    // Stored fields, in the order they are written.
    std::string server_url;
    std::string email;
    std::optional<std::string> token;  // null while signed out
    ThemeMode theme = ThemeMode::System;
    float ui_scale = 0.8f;
    bool send_on_enter = true;
    bool auto_title = true;
    bool follow_ups = true;
    bool show_usage = false;
    bool sidebar_open = true;
    bool widescreen = false;
    AppMode app_mode = AppMode::Chat;
    std::vector<std::filesystem::path> code_folders;  // most recent first
    PermissionMode code_permission = PermissionMode::Ask;
    std::optional<std::string> code_model;
    bool notify_when_done = true;
    bool keep_awake = false;
    std::optional<std::string> reasoning_effort;  // "none", "low", "high", "max" or null
    float scroll_speed = 1.0f;
    bool seasonal = true;
    GlowStyle max_glow = GlowStyle::Magical;
    bool check_updates = true;

    // Never stored: "{chat id}@{YYYY-MM-DD}" entries of the chats seen today.
    std::vector<std::string> seasonal_seen;

    static constexpr size_t STORED_FIELD_COUNT = 22;

    // The settings file: CORVANE_CONFIG unchanged when set, else
    // {config base}/corvane/config.json; nothing without a home folder.
    static std::optional<std::filesystem::path> path();
    // Never fails: anything wrong with the file gives the defaults. A file
    // that exists but cannot be read as settings is first copied to
    // config.json.broken so that the next save does not destroy it; `notice`
    // then gets the sentence that tells the user so, naming the copy.
    static Config load(std::string* notice = nullptr);
    static Config load_from(const std::filesystem::path& path, std::string* notice = nullptr);
    // Reads the file's text (object or array form), strictly.
    static Result<Config> read(std::string_view text);

    // Writes the whole file atomically with mode 0600 to path(); the error
    // names the file and the reason.
    Status save() const;
    Status save_to(const std::filesystem::path& path) const;
    // The exact file text (pretty JSON, no final line feed). Folder paths that
    // are not valid UTF-8 are left out.
    std::string to_file_text() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// The path of the kept copy of an unreadable settings file.
std::filesystem::path broken_copy_path(const std::filesystem::path& config_path);

// Writes `bytes` to `path` through a temporary file in the same folder
// (created with mode 0600), then renames it over `path`.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes what a save killed midway left in `folder`: files named `prefix` and six
// letters or digits (mkstemp's part) not changed for a minute, so that a save still
// running in another window is left alone. They may hold the session token.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix);

// Shortest decimal form that reads back as the same 32-bit float, with ".0"
// on whole numbers; "null" when the value is not finite.
std::string format_f32(float value);

}  // namespace corvane::app
