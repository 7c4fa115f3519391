/*
 * Maps permission modes to their stored names and back, so that a written name parses to the same
 * mode.
 */
#include "src/agent/permission_mode.hpp"

namespace corvane::agent {

std::string_view permission_mode_name(PermissionMode mode) {
    switch (mode) {
        case PermissionMode::Ask: return "Ask";
        case PermissionMode::AutoEdit: return "AutoEdit";
        case PermissionMode::Auto: return "Auto";
    }
    // Reached only by a value outside the enum.
    return "Ask";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view name) {
    if (name == "Ask") return PermissionMode::Ask;
    if (name == "AutoEdit") return PermissionMode::AutoEdit;
    if (name == "Auto") return PermissionMode::Auto;
    return std::nullopt;
}

}  // namespace corvane::agent
