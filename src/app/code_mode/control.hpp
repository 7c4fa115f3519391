#pragma once
// The App's commands for code mode, called by the code screens, and the
// handling of what agent runs, compactions and the folder dialog report.
// Everything here runs on the GUI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/agent/event.hpp"
#include "src/agent/permission_mode.hpp"
#include "src/api/workspace_records.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/app/desktop/file_dialogs.hpp"
#include "src/system/gui_handle.hpp"
#include "src/app/message.hpp"
#include "src/core/runtime.hpp"

namespace corvane::app {
class App;
}

namespace corvane::app::code_mode {

// [SECTION] Runs
// Starts the agent on the session's conversation; refused with a Warning toast
// when its folder is gone, silently when signed out or the session is missing.
void start_agent_run(App& app, const std::string& session_id);
// Stops the session's run at once (a running command's process group is
// killed); unfinished tool calls become interrupted and the session is saved.
void stop_run(App& app, const std::string& session_id);
// The approval card's answer to the session's waiting tool call.
void answer_approval(App& app, const std::string& session_id, agent::ApprovalAnswer answer);
// Sign-out: stops every run as a stop does (waiting approvals are refused,
// running commands die with their process groups) and drops what belongs to
// the account's connection and consent: status lines, the live connection's
// id, compaction marks and standing allow-all grants.
void end_account_work(App& app);

// [SECTION] Sessions and folders
// Hands a copy of the session to the writer; the file is written off the GUI thread.
void save_session_copy(App& app, const Session& session);
// Sends the composer's text as a prompt of the current session, creating a
// session in the first project folder when none is current.
void send_prompt(App& app);
void select_session(App& app, const std::string& session_id);
// Leaves the current session; with a folder, makes it the working folder.
void select_folder(App& app, const std::optional<std::filesystem::path>& folder);
// Puts an existing folder first in the project folders (at most 8), or says
// "{} is not a folder".
void add_folder(App& app, const std::filesystem::path& folder);
// Opens the desktop's folder chooser; the chosen folder arrives as FolderPicked.
void pick_folder(App& app);
// Stores the mode and applies it to every session's permission record.
void set_permission_mode(App& app, agent::PermissionMode mode);
// Puts back the files the last turn of the current session changed.
void undo_last_turn(App& app);
// [SECTION] Compaction
// Asks the model for a summary of the session; the result arrives as Compacted.
void start_compaction(App& app, const std::string& session_id);

// [SECTION] Messages and frames
// The Agent, Compacted and FolderPicked arms of the inbox; false for others.
bool handle_code_message(App& app, AppMessage& message);
// Every frame: shares the live connection's id with the agents and keeps the
// machine awake while an agent works (when the setting asks for it).
void update_code_mode(App& app);

// [SECTION] The makings of a run's start, exposed for tests
struct PromptFacts {
    std::string platform = "Linux";
    std::string shell;  // "bash" or "sh"
    std::string date;   // "%Y-%m-%d"
};
PromptFacts prompt_facts();
std::string system_prompt(const std::filesystem::path& folder, const PromptFacts& facts);
// The system message, then the session's items as chat messages.
std::vector<nlohmann::json> session_messages(const Session& session, std::string system);
// The model's context window less a tenth; 131072 less a tenth when unknown.
std::uint64_t context_budget(const std::vector<api::Model>& models, std::string_view model_id);
// The plain-text transcript a summary is asked for, cut to 60000 characters.
std::string compaction_transcript(const Session& session);
nlohmann::json compaction_body(const Session& session);

// The folder chooser as a background task.
rt::Task<void> folder_picker_task(std::optional<std::filesystem::path> start, rt::Sender<AppMessage> sender,
                                  GuiContext gui, std::shared_ptr<FileDialogs> dialogs);

}  // namespace corvane::app::code_mode
