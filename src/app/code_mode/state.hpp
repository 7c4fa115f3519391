#pragma once
// The App's code-mode part: the saved sessions, the selected one, the
// composer text and everything the App knows about running agents. Touched
// only on the GUI thread, apart from the two records shared with agent tasks
// under their own locks (the live connection id and each session's
// permissions).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/agent/approval.hpp"
#include "src/agent/event.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/app/code_mode/session_saver.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app::code_mode {

using Instant = std::chrono::steady_clock::time_point;

// The tool call that waits for the user's answer.
struct PendingApproval {
    // Taken when the answer is sent; dropping it unsent denies the call.
    std::optional<rt::OneShotSender<agent::ApprovalAnswer>> sender;
    std::string call_id;
    std::optional<std::string> diff;
};

// The tool call the model is still writing.
struct ToolPreview {
    std::string name;
    std::optional<std::string> argument;  // a path, command or pattern once readable
    std::uint64_t chars = 0;              // bytes of arguments so far
};

// What a command that still runs has printed so far.
struct CommandOutput {
    std::string call_id;
    std::string text;
};

// Closed when a run is stopped: the run's events are no longer sent.
class RunGate {
public:
    // Runs `send` unless the gate is closed; a close waits for a send under way.
    template <class F>
    void pass(F&& send) {
        std::lock_guard lock(mutex_);
        if (!closed_) send();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
};

// A running agent task.
struct RunningTask {
    rt::TaskHandle handle;
    std::shared_ptr<RunGate> gate;
};

struct CodeModeState {
    std::vector<Session> sessions;  // newest first
    std::string composer_text;
    std::optional<std::string> current_session_id;  // none: a new session
    std::map<std::string, RunningTask> tasks;
    std::map<std::string, PendingApproval> pending_approvals;
    std::map<std::string, std::shared_ptr<agent::SharedPermissions>> permissions;
    std::map<std::string, Instant> reasoning_started;
    std::shared_ptr<agent::SharedText> live_session_id = std::make_shared<agent::SharedText>();
    std::map<std::string, std::string> notices;
    std::set<std::string> compacting;
    std::set<std::string> context_full;
    std::map<std::string, Instant> run_started;
    std::map<std::string, ToolPreview> tool_previews;
    // The running command's output of each session, kept apart from the call's
    // result: a stopped command must not leave half its output as the result.
    std::map<std::string, CommandOutput> command_output;
    float last_content_height = 0.0f;
    bool focus_composer = false;
    bool scroll_to_end = false;
    bool stick_to_end = true;
    // The wait of an agent before it retries a failed request; tests shorten it.
    std::chrono::milliseconds retry_delay{10'000};
    // Writes changed sessions off the GUI thread.
    std::shared_ptr<SessionSaver> saver = std::make_shared<SessionSaver>();

    // A running task or a running compaction.
    bool is_working(std::string_view id) const;
    Session* find_session(std::string_view id);
    const Session* find_session(std::string_view id) const;
    Session* current_session();
    const Session* current_session() const;
};

}  // namespace corvane::app::code_mode
