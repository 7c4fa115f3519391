// Starting an agent run: the system prompt, the conversation as chat
// messages, the context budget and the spawned task.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "src/agent/reply_helpers.hpp"
#include "src/agent/run.hpp"
#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/text.hpp"
#include "src/agent/tools/walker.hpp"
#include "src/api/record_helpers.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/chat/markup.hpp"
#include "src/core/text.hpp"

namespace corvane::app::code_mode {

namespace fs = std::filesystem;

namespace {

constexpr size_t LISTING_LINES = 60;
constexpr size_t INSTRUCTION_CHARS = 8000;
// More than an instruction file can use; a larger file is read only this far.
constexpr size_t INSTRUCTION_READ_BYTES = size_t{1} << 20;
constexpr std::uint64_t DEFAULT_CONTEXT_WINDOW = 131072;
constexpr std::string_view NO_RESULT_TEXT = "Interrupted: the tool did not run.";

std::string top_level_listing(const fs::path& folder) {
    std::string listing;
    size_t lines = 0;
    auto walker = agent::tools::project_walker(folder);
    walker.max_depth(1);
    while (auto entry = walker.next()) {
        if (entry->is_error() || entry->depth != 1) continue;
        // Checked before the name is added: exactly 60 entries are listed in full, while a 61st
        // puts in the "…" line instead of its name and ends the walk.
        if (lines == LISTING_LINES) {
            listing += "…\n";
            break;
        }
        // File names on Linux may hold almost any bytes, but the prompt has to be UTF-8 to be sent
        // as JSON.
        listing += agent::tools::lossy_utf8(entry->file_name);
        if (entry->type == agent::tools::EntryType::Directory) listing += '/';
        listing += '\n';
        ++lines;
    }
    return listing;
}

// A file of the project read as UTF-8 text; links leading out of the project are not followed.
std::optional<std::string> read_project_text(const fs::path& folder, std::string_view name) {
    auto path = agent::tools::resolve_project_path(folder, name);
    if (!path) return std::nullopt;
    auto opened = agent::tools::open_project_file(folder, *path, agent::tools::OpenIntent::Read);
    auto* handle = std::get_if<agent::tools::FileHandle>(&opened);
    if (!handle) return std::nullopt;
    struct stat st{};
    // Tested on the open handle and not on the path, so the file checked is the file read.
    // Directories, pipes and devices are turned away here.
    if (::fstat(handle->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    bool cut = false;
    for (;;) {
        ssize_t n = ::read(handle->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // The test follows the append, so the text can pass the limit by less than one 64 KiB
        // buffer. A file of exactly 1 MiB also counts as cut, since its end has not been seen.
        if (bytes.size() >= INSTRUCTION_READ_BYTES) {
            cut = true;
            break;
        }
    }
    if (cut) {
        // Only the start is used: drop a character the cut split.
        size_t end = bytes.size();
        // Steps back over continuation bytes to the lead byte and cuts there. With E2 82 at the
        // end, 82 is passed over, E2 is found and both go. A complete character such as C3 A9 is
        // dropped as well, which does not matter because only the first 8000 characters are used.
        // An ASCII ending stays as it is.
        size_t back = 0;
        while (back < 4 && end > 0 && (static_cast<unsigned char>(bytes[end - 1]) & 0xC0) == 0x80) --end, ++back;
        if (end > 0 && static_cast<unsigned char>(bytes[end - 1]) >= 0xC0) bytes.resize(end - 1);
    }
    // Invalid text is refused whole, not repaired; without the trimming above, a split last
    // character would cost the entire file.
    if (!core::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

PromptFacts prompt_facts() {
    PromptFacts facts;
    facts.shell = agent::tools::shell_path();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    facts.date = date;
    return facts;
}

// Puts the fixed instructions first, then the folder's listing, then at most one instruction file.
// The disk is read on every call, so a run sees the project as it is at its start.
std::string system_prompt(const fs::path& folder, const PromptFacts& facts) {
    std::string prompt = fmt::format(
        "You are a coding agent working in the user's project folder on their computer. You run inside Corvane, "
        "the app the user is typing in; Corvane is not their project and not something to build or install.\n"
        "\n"
        "Working directory: {}\n"
        "Platform: {}; shell: {}\n"
        "Today's date: {}\n"
        "\n"
        "You can look at and change files and run shell commands with the provided tools. Paths are relative to "
        "the working directory; you cannot touch files outside it.\n"
        "\n"
        "How to work:\n"
        "- Only work when the user gives you a task. If they just greet you, chat, or ask a general question, "
        "answer briefly and naturally without calling any tools.\n"
        "- Explore before changing things: use list_files, find_files, search and read_file to understand the "
        "code.\n"
        "- Make focused changes with edit_file. Read the file first and copy old_string exactly, including "
        "indentation. Use write_file for new files or complete rewrites.\n"
        "- After changing code, check your work when you can (build, run the tests or the program) with "
        "run_command.\n"
        "- Commands run without a terminal and cannot read input. Don't start servers or watchers that never exit "
        "unless asked.\n"
        "- If the user denies a tool call, don't retry it; stop and wait for their instructions.\n"
        "- Keep replies short and concrete. When you are done, summarise what you changed and anything the user "
        "should check.\n"
        "\n"
        "Top level of the project:\n"
        "{}",
        agent::tools::lossy_utf8(folder.native()), facts.platform, facts.shell, facts.date, top_level_listing(folder));
    // The order is the precedence: the first name that can be read wins and the rest are not
    // looked at. An empty AGENTS.md still counts as read and ends the search, while a missing one
    // or one that is not UTF-8 gives CLAUDE.md its turn.
    for (std::string_view name : {"AGENTS.md", "CLAUDE.md", ".github/copilot-instructions.md", "CONVENTIONS.md"}) {
        if (auto text = read_project_text(folder, name)) {
            prompt += fmt::format("\nProject instructions from {}:\n{}\n", name,
                                  agent::tools::first_chars(*text, INSTRUCTION_CHARS));
            break;
        }
    }
    return prompt;
}

std::vector<nlohmann::json> session_messages(const Session& session, std::string system) {
    std::vector<nlohmann::json> messages;
    messages.push_back({{"role", "system"}, {"content", std::move(system)}});
    for (const Item& item : session.items) {
        if (const auto* user = std::get_if<Item::User>(&item.kind)) {
            messages.push_back({{"role", "user"}, {"content", user->text}});
            continue;
        }
        const auto& reply = std::get<Item::Assistant>(item.kind);
        std::string text = chat::strip_think_blocks(reply.text);
        // A reply that held nothing but think blocks would become an empty message, so it is left
        // out. With tool calls it is kept even when its text is empty, because the tool messages
        // below refer to it.
        if (core::trim(text).empty() && reply.tool_calls.empty()) continue;
        nlohmann::json message = {{"role", "assistant"}, {"content", std::move(text)}};
        if (!reply.tool_calls.empty()) message["tool_calls"] = agent::tool_calls_json(reply.tool_calls);
        messages.push_back(std::move(message));
        // The chat format wants an answer to each tool call after the message that made it,
        // matched by id. A call without a result therefore gets NO_RESULT_TEXT and is not skipped.
        for (const auto& call : reply.tool_calls) {
            messages.push_back({{"role", "tool"},
                                {"tool_call_id", call.id},
                                {"name", call.name},
                                {"content", call.result.value_or(std::string(NO_RESULT_TEXT))}});
        }
    }
    return messages;
}

std::uint64_t context_budget(const std::vector<api::Model>& models, std::string_view model_id) {
    std::uint64_t window = DEFAULT_CONTEXT_WINDOW;
    auto model = std::find_if(models.begin(), models.end(), [&](const api::Model& m) { return m.id == model_id; });
    if (model != models.end()) {
        if (auto length = api::model_context_length(*model)) window = *length;
    }
    // Integer division: the default gives 131072 - 13107 = 117965. Taking the tenth off, unlike
    // multiplying by nine first, cannot overflow.
    return window - window / 10;
}

void start_agent_run(App& app, const std::string& session_id) {
    if (!app.client || !app.runtime) return;
    Session* session = app.code.find_session(session_id);
    if (!session) return;
    std::error_code ec;
    // The error_code overload answers false instead of throwing, so a folder that cannot be
    // examined is refused like a missing one.
    if (!fs::is_directory(session->folder, ec)) {
        app.push_toast(ToastKind::Warning, fmt::format("The folder {} no longer exists.",
                                                       agent::tools::lossy_utf8(session->folder.native())));
        return;
    }

    // The record outlives a run: a later start of the same session finds it here and reuses it,
    // and only the mode is set again to follow the current setting.
    auto& permissions = app.code.permissions[session_id];
    if (!permissions) permissions = std::make_shared<agent::SharedPermissions>();
    permissions->set_mode(app.config.code_permission);

    // Shared between the emitter and the RunningTask record below, so code that holds the record
    // reaches the same gate the run's events have to pass.
    auto gate = std::make_shared<RunGate>();
    agent::AgentRun run{
        .client = *app.client,
        .model = session->model,
        .folder = session->folder,
        .messages = session_messages(*session, system_prompt(session->folder, prompt_facts())),
        .queue_tag = session_id,
        .live_sid = app.code.live_session_id,
        .reasoning_effort = app.config.reasoning_effort,
        .permissions = permissions,
        .budget = context_budget(app.models, session->model),
        .emit = [session_id, inbox = app.inbox, gui = app.gui, gate,
                 sign_in = app.sign_ins](agent::AgentEvent event) mutable {
            // The lambda holds copies and no reference to app, because it goes with the spawned
            // task while App belongs to the GUI thread. sign_in is the value at the start of the
            // run, so a late event still carries the sign-in it was started under.
            gate->pass([&] {
                AppMessage message{AppMessage::Agent{session_id, std::move(event)}};
                message.sign_in = sign_in;
                inbox.send(std::move(message));
            });
            if (gui) gui->request_repaint();
        },
        .retry_delay = app.code.retry_delay,
    };
    rt::TaskHandle handle = app.runtime->spawn(agent::agent_task(std::move(run)));
    // Events sent before this line are not handled too early: they wait in the inbox for the GUI
    // thread, which is still busy here. The assignment replaces any record left by an earlier run
    // of the session.
    app.code.tasks[session_id] = RunningTask{std::move(handle), std::move(gate)};
    app.code.run_started[session_id] = std::chrono::steady_clock::now();
    app.code.tool_previews.erase(session_id);
}

}  // namespace corvane::app::code_mode
