#pragma once
// Which tool calls wait for the user: the approval class of each tool, the
// per-session record of standing permissions shared by the App and the
// running agent, and the rule that combines them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/agent/permission_mode.hpp"

namespace corvane::agent {

struct SessionPermissions {
    bool allow_all_edits = false;
    bool allow_all_commands = false;
    PermissionMode mode = PermissionMode::Ask;
    friend bool operator==(const SessionPermissions&, const SessionPermissions&) = default;
};

// One session's record behind its own lock; held only for one read or write.
class SharedPermissions {
public:
    explicit SharedPermissions(SessionPermissions initial = {}) : value_(initial) {}
    SessionPermissions get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set_mode(PermissionMode mode) {
        std::lock_guard lock(mutex_);
        value_.mode = mode;
    }
    void allow_all_edits() {
        std::lock_guard lock(mutex_);
        value_.allow_all_edits = true;
    }
    void allow_all_commands() {
        std::lock_guard lock(mutex_);
        value_.allow_all_commands = true;
    }

private:
    mutable std::mutex mutex_;
    SessionPermissions value_;
};

// The live connection's session id, shared by the App (writer) and agent tasks.
class SharedText {
public:
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::optional<std::string> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

enum class ToolActionKind { Read, Edit, Command };

// edit_file and write_file are edits, run_command a command; every other
// name, invented ones included, only reads.
ToolActionKind tool_action_kind(std::string_view tool_name);

bool needs_approval(ToolActionKind kind, const SessionPermissions& permissions);

}  // namespace corvane::agent
