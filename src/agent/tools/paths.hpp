#pragma once
// Helpers every local tool shares: turning a path the model wrote into one
// that is sure to lie inside the project, showing a path relative to the
// project, and reading arguments leniently (models send numbers as strings).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::agent::tools {

// An absolute, lexically normalised path whose real location (symbolic links
// resolved, dangling ones included) lies inside the project root; else the
// error "{} is outside the project folder ({})".
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root, std::string_view argument);

// Relative to the root with "/" separators, "." for the root itself, the full
// path for a location outside it; invalid UTF-8 becomes U+FFFD.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The part of `path` below `base`, compared component by component; nothing
// when `base` is not a leading part of `path`.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& base);

// Lexical normalisation: "." dropped, ".." removes the last kept component.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// A non-negative integer from a JSON number or a string of digits.
std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key);
// JSON true/false, or the exact string "true"; anything else is false.
bool bool_arg(const nlohmann::json& args, std::string_view key = "replace_all");
// The value when it is a string.
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key);
// The same, failing with "missing required argument \"{key}\"".
Result<std::string> required_string_arg(const nlohmann::json& args, std::string_view key);

}  // namespace corvane::agent::tools
