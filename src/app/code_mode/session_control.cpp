// The code screens' commands: folders, permission mode, sessions, prompts,
// stopping a run, answering an approval and undoing a turn's file changes.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "src/agent/tools/file_change.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/core/text.hpp"

namespace corvane::app::code_mode {

namespace fs = std::filesystem;

namespace {

// add_folder inserts at the front, so with eight folders kept, a ninth pushes out the one at the
// back.
constexpr size_t FOLDER_LIMIT = 8;
constexpr std::string_view UNDONE_NOTE =
    "\n[Undone by the user with /undo: the file is back to how it was before this change.]";

std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// A path is raw bytes that need not be UTF-8, so toasts show this converted form, while file calls
// keep the original path.
std::string shown_path(const fs::path& path) { return agent::tools::lossy_utf8(path.native()); }

// Puts one undo record back; the error text on failure.
std::optional<std::string> restore(const fs::path& folder, const nlohmann::json& record, const std::string& stored) {
    // The record comes from a file anyone could have edited: it must still
    // name a place inside the project.
    auto path = agent::tools::resolve_project_path(folder, stored);
    if (!path) return std::string("outside the project folder");
    const nlohmann::json& before = record["before"];
    // A string is the file's earlier content and is written back. Any other value leads to the
    // unlink below, which undoes the creation of a file.
    if (before.is_string()) {
        Status written = agent::tools::write_project_file(folder, *path, before.get_ref<const std::string&>());
        if (!written) return written.error().to_string();
        return std::nullopt;
    }
    // A file that is already gone counts as restored, since its absence is the state wanted here.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

void save_session_copy(App& app, const Session& session) { app.code.saver->save(app.runtime, session); }

// Clearing the current session makes the next send_prompt open a new one in the front folder,
// which add_folder has just set. Without a folder argument, the folder already at the front is
// used.
void select_folder(App& app, const std::optional<fs::path>& folder) {
    app.code.current_session_id.reset();
    if (folder) add_folder(app, *folder);
    app.code.focus_composer = true;
}

void pick_folder(App& app) {
    if (!app.runtime) return;
    std::optional<fs::path> start;
    if (!app.config.code_folders.empty()) {
        fs::path parent = app.config.code_folders.front().parent_path();
        // A bare name or an empty path has no parent; the dialog then gets no starting place.
        if (!parent.empty()) start = parent;
    }
    app.runtime->spawn(folder_picker_task(std::move(start), app.inbox, app.gui, app.file_dialogs));
}

rt::Task<void> folder_picker_task(std::optional<fs::path> start, rt::Sender<AppMessage> sender, GuiContext gui,
                                  std::shared_ptr<FileDialogs> dialogs) {
    PickFolderOptions options{.title = "Choose a project folder", .start = std::nullopt};
    if (start && !start->empty()) options.start = std::move(start);
    // The dialog blocks until the user answers, so it runs on the blocking pool. The references
    // captured here stay valid because options and dialogs live in this coroutine's frame while it
    // waits.
    auto chosen = co_await rt::run_blocking([&] { return dialogs->pick_folder(options); });
    // The answer has two layers: an empty outer one means no dialog appeared, an empty inner one
    // means nothing was chosen. In the second case no message is sent.
    if (!chosen) {
        // No dialog could be shown: the App asks for the folder's path itself.
        fs::path from = options.start.value_or(fs::path());
        if (from.empty()) {
            if (const char* home = std::getenv("HOME"); home && *home) from = home;
        }
        sender.send(AppMessage{AppMessage::FolderPicked{std::move(from), true}});
    } else if (*chosen) {
        sender.send(AppMessage{AppMessage::FolderPicked{std::move(**chosen)}});
    }
    if (gui) gui->request_repaint();
}

void add_folder(App& app, const fs::path& folder) {
    std::error_code ec;
    // Resolving links and dots gives one spelling per folder, so the removal below finds an
    // earlier entry. If resolving fails, the path as given is kept for the check and the toast.
    fs::path path = fs::canonical(folder, ec);
    if (ec) path = folder;
    if (!fs::is_directory(path, ec)) {
        app.push_toast(ToastKind::Warning, fmt::format("{} is not a folder", shown_path(path)));
        return;
    }
    auto& folders = app.config.code_folders;
    // Removing before inserting moves a known folder to the front instead of listing it twice.
    remove_path(folders, path);
    folders.insert(folders.begin(), path);
    if (folders.size() > FOLDER_LIMIT) folders.resize(FOLDER_LIMIT);
    app.save_config();
    app.code.focus_composer = true;
}

// The mode is saved to the config and also pushed into the permission records that already exist,
// so open sessions change with it.
void set_permission_mode(App& app, agent::PermissionMode mode) {
    app.config.code_permission = mode;
    app.save_config();
    for (auto& [id, record] : app.code.permissions) {
        if (record) record->set_mode(mode);
    }
}

void select_session(App& app, const std::string& session_id) {
    app.code.current_session_id = session_id;
    app.code.focus_composer = true;
    app.code.scroll_to_end = true;
    app.code.stick_to_end = true;
}

// The early returns leave composer_text as it is, so a prompt that could not be sent is not lost.
// The new session is created only after the folder and model checks pass.
void send_prompt(App& app) {
    auto& code = app.code;
    const std::string text(core::trim(code.composer_text));
    if (text.empty()) return;
    if (!code.current_session_id) {
        if (app.config.code_folders.empty()) {
            app.push_toast(ToastKind::Warning, "Choose a folder to work in first.");
            return;
        }
        auto model = app.default_code_model();
        if (!model) {
            app.push_toast(ToastKind::Warning, "Select a model first.");
            return;
        }
        Session session = new_session(app.config.code_folders.front(), std::move(*model), text);
        // The id has to be read before the next line moves the session into the list.
        code.current_session_id = session.id;
        code.sessions.insert(code.sessions.begin(), std::move(session));
    } else if (code.is_working(*code.current_session_id)) {
        return;
    }
    const std::string id = *code.current_session_id;
    auto it = std::find_if(code.sessions.begin(), code.sessions.end(), [&](const Session& s) { return s.id == id; });
    if (it == code.sessions.end()) return;
    const std::int64_t now = unix_seconds_now();
    it->items.push_back(Item{Item::User{text, now}});
    it->updated_at = now;
    save_session_copy(app, *it);
    // Moves this session to the front and keeps the order of the others: [A, B, C] with C chosen
    // becomes [C, A, B]. Afterwards the iterator points at B, so every use of it must come before
    // this line.
    std::rotate(code.sessions.begin(), it, it + 1);
    code.composer_text.clear();
    code.scroll_to_end = true;
    code.stick_to_end = true;
    start_agent_run(app, id);
}

// Also works when no task is running, since erasing an absent id does nothing. session_id must not
// refer to a key inside these containers, because it is still read after their entries are erased.
void stop_run(App& app, const std::string& session_id) {
    auto& code = app.code;
    if (auto task = code.tasks.find(session_id); task != code.tasks.end()) {
        if (task->second.gate) task->second.gate->close();
        task->second.handle.cancel();
        code.tasks.erase(task);
    }
    code.pending_approvals.erase(session_id);
    code.run_started.erase(session_id);
    code.compacting.erase(session_id);
    code.context_full.erase(session_id);
    code.notices.erase(session_id);
    code.tool_previews.erase(session_id);
    code.command_output.erase(session_id);
    if (Session* session = code.find_session(session_id)) {
        // Repairing before saving keeps half-finished calls out of the session file.
        repair_unfinished(*session);
        save_session_copy(app, *session);
    }
}

void end_account_work(App& app) {
    auto& code = app.code;
    // The ids are copied first because stop_run erases from both tasks and compacting, which would
    // break a loop running over them directly.
    std::set<std::string> working(code.compacting.begin(), code.compacting.end());
    for (const auto& [id, task] : code.tasks) working.insert(id);
    for (const std::string& id : working) stop_run(app, id);
    // Dropping a sender unanswered refuses its call.
    code.pending_approvals.clear();
    code.notices.clear();
    code.compacting.clear();
    code.context_full.clear();
    code.run_started.clear();
    code.reasoning_started.clear();
    code.tool_previews.clear();
    // An allow-all was given by the person signed in; the next one is asked again.
    code.permissions.clear();
    code.live_session_id->set(std::nullopt);
}

void answer_approval(App& app, const std::string& session_id, agent::ApprovalAnswer answer) {
    auto pending = app.code.pending_approvals.find(session_id);
    // An answer that arrives after stop_run has removed the request is ignored.
    if (pending == app.code.pending_approvals.end()) return;
    if (pending->second.sender) std::move(*pending->second.sender).send(answer);
    app.code.pending_approvals.erase(pending);
}

// Reverts only the items after the last user prompt. A second undo finds the records used up and
// reports that nothing changed; it does not move on to the turn before.
void undo_last_turn(App& app) {
    auto& code = app.code;
    if (!code.current_session_id) {
        app.push_toast(ToastKind::Info, "Nothing to undo.");
        return;
    }
    if (code.is_working(*code.current_session_id)) {
        app.push_toast(ToastKind::Info, "Still working — stop it first.");
        return;
    }
    Session* session = code.current_session();
    if (!session) return;

    // With items user, reply, user, reply, the scan stops at index 2 and sets this to 3, so only
    // the last reply is undone. Without a user item it stays 0 and the whole list is covered.
    size_t turn_start = 0;
    for (size_t i = session->items.size(); i-- > 0;) {
        if (std::holds_alternative<Item::User>(session->items[i].kind)) {
            turn_start = i + 1;
            break;
        }
    }
    std::vector<std::string> restored;
    std::vector<std::string> errors;
    // Newest first matters when a turn changed one file twice: for v0 to v1 to v2, restoring v1
    // and then v0 ends at v0. The opposite order would leave v1.
    for (size_t i = session->items.size(); i-- > turn_start;) {
        auto* reply = std::get_if<Item::Assistant>(&session->items[i].kind);
        if (!reply) continue;
        for (size_t c = reply->tool_calls.size(); c-- > 0;) {
            ToolCall& call = reply->tool_calls[c];
            // Taking the record out of the call means each one is tried once, whether or not the
            // restore succeeds.
            std::optional<nlohmann::json> record = std::exchange(call.undo, std::nullopt);
            if (!record || !record->is_object()) continue;
            auto path = record->find("path");
            if (path == record->end() || !path->is_string()) continue;
            const std::string stored = path->get<std::string>();
            const std::string shown = agent::tools::display_path(session->folder, fs::path(stored));
            if (auto failure = restore(session->folder, *record, stored)) {
                errors.push_back(fmt::format("{}: {}", shown, *failure));
                continue;
            }
            restored.push_back(shown);
            call.result = call.result.value_or("") + std::string(UNDONE_NOTE);
        }
    }
    // Saved even when nothing was restored, because the loop may have removed undo records.
    save_session_copy(app, *session);
    // Errors take precedence: after a partly successful undo the toast names only the files that
    // failed.
    if (!errors.empty()) {
        app.push_toast(ToastKind::Warning, "Couldn't undo: " + joined(errors, "; "));
    } else if (!restored.empty()) {
        // A file changed by several calls was added once per call, but is named once.
        dedup_strings(restored);
        app.push_toast(ToastKind::Success, "Undid changes to " + joined(restored, ", "));
    } else {
        app.push_toast(ToastKind::Info, "The last turn didn't change any files.");
    }
}

}  // namespace corvane::app::code_mode
