/*
 * Sorts tools by name into three classes and decides from the session's mode and standing
 * permissions whether a call must wait for the user.
 */
#include "src/agent/approval.hpp"

namespace corvane::agent {

ToolActionKind tool_action_kind(std::string_view tool_name) {
    if (tool_name == "edit_file" || tool_name == "write_file") return ToolActionKind::Edit;
    if (tool_name == "run_command") return ToolActionKind::Command;
    return ToolActionKind::Read;
}

bool needs_approval(ToolActionKind kind, const SessionPermissions& permissions) {
    switch (kind) {
        case ToolActionKind::Read: return false;
        case ToolActionKind::Edit: return permissions.mode == PermissionMode::Ask && !permissions.allow_all_edits;
        case ToolActionKind::Command:
            // AutoEdit still asks here; only Auto or the standing permission lets commands
            // through.
            return permissions.mode != PermissionMode::Auto && !permissions.allow_all_commands;
    }
    return true;
}

}  // namespace corvane::agent
