#pragma once
// When the agent asks the user first, and the names the settings file and
// the session records store it under.

#include <optional>
#include <string_view>

namespace corvane::agent {

enum class PermissionMode { Ask, AutoEdit, Auto };

// "Ask", "AutoEdit", "Auto".
std::string_view permission_mode_name(PermissionMode mode);
// Exactly one of the three names, case-sensitive; anything else is nothing.
std::optional<PermissionMode> parse_permission_mode(std::string_view name);

}  // namespace corvane::agent
