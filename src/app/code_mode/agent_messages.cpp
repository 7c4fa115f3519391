// Applying what agent runs, compactions and the folder chooser report: the
// session's items, tool-call states, notices and saved files, and the
// context check at the end of each run.

#include <algorithm>

#include <fmt/format.h>

#include "src/agent/reply_helpers.hpp"
#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/text.hpp"
#include "src/api/record_helpers.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/system/notify.hpp"
#include "src/system/sleep_inhibit.hpp"
#include "src/app/chat/stream_completion.hpp"
#include "src/chat/markup.hpp"
#include "src/core/text.hpp"

namespace corvane::app::code_mode {

namespace {

using agent::AgentEvent;
using Clock = std::chrono::steady_clock;

// Stands in when the model is not in the list or states no context length.
constexpr std::uint64_t DEFAULT_CONTEXT = 131072;
// The two limits per tool call apply first, then this one to the joined transcript.
constexpr size_t TRANSCRIPT_CHARS = 60000;
constexpr size_t TRANSCRIPT_ARGUMENT_CHARS = 300;
constexpr size_t TRANSCRIPT_RESULT_CHARS = 400;


// Null when the session is empty or ends with a user message; the events that add to a reply are
// then dropped. The pointer leads into `session.items`, so do not keep it across a change to that
// list.
Item::Assistant* last_reply(Session& session) {
    if (session.items.empty()) return nullptr;
    return std::get_if<Item::Assistant>(&session.items.back().kind);
}

ToolCall* find_call(Session& session, const std::string& call_id) {
    // Searched from the newest item back, so that if a call id occurs in more than one reply, the
    // latest reply wins.
    for (auto item = session.items.rbegin(); item != session.items.rend(); ++item) {
        auto* reply = std::get_if<Item::Assistant>(&item->kind);
        if (!reply) continue;
        for (auto& call : reply->tool_calls) {
            if (call.id == call_id) return &call;
        }
    }
    return nullptr;
}

Item::Assistant new_reply(const Session& session) {
    Item::Assistant reply;
    reply.model = session.model;
    reply.ts = unix_now();
    return reply;
}

// The reasoning took this long once the answer begins.
void settle_reasoning_time(CodeModeState& code, const std::string& id, Item::Assistant& reply) {
    // The time is set once: later text finds `reasoning_secs` filled and leaves it alone.
    if (reply.reasoning.empty() || reply.reasoning_secs) return;
    auto started = code.reasoning_started.find(id);
    if (started == code.reasoning_started.end()) return;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started->second).count();
    // Whole seconds, rounded down but at least one: 0.4 s gives 1, 2.9 s gives 2.
    reply.reasoning_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(1, secs));
}

std::uint64_t context_window(const App& app, std::string_view model_id) {
    auto model = std::find_if(app.models.begin(), app.models.end(), [&](const api::Model& m) { return m.id == model_id; });
    if (model == app.models.end()) return DEFAULT_CONTEXT;
    return api::model_context_length(*model).value_or(DEFAULT_CONTEXT);
}

// Ends a run: the session is repaired and saved first, then the run's state is cleared, and last
// comes the context check, which may start a compaction under the same id.
void finish_run(App& app, const std::string& id, Session& session) {
    auto& code = app.code;
    repair_unfinished(session);
    session.updated_at = unix_now();
    save_session_copy(app, session);

    if (!app.focused && app.config.notify_when_done) {
        std::string body = "Finished.";
        if (const Item::Assistant* reply = last_reply(session)) {
            if (reply->error) {
                body = "Stopped with an error.";
            } else if (std::string condensed = notification_body(reply->text); !condensed.empty()) {
                body = std::move(condensed);
            }
        }
        notify_desktop(session.title, std::move(body));
    }

    // From here on `apply_agent_event` ignores whatever still arrives for this run, as it accepts
    // events only for ids in `tasks`.
    code.tasks.erase(id);
    code.pending_approvals.erase(id);
    code.run_started.erase(id);
    code.command_output.erase(id);

    // Takes the newest usage on record; replies that carry none, such as one that failed early,
    // are skipped.
    std::optional<std::uint64_t> used;
    for (auto item = session.items.rbegin(); item != session.items.rend() && !used; ++item) {
        const auto* reply = std::get_if<Item::Assistant>(&item->kind);
        if (reply && reply->usage) used = agent::usage_tokens(*reply->usage);
    }
    const std::uint64_t window = context_window(app, session.model);
    // Full means nine tenths used: a window of 131072 gives 131072 - 13107 = 117965 tokens. A
    // reported `ContextFull` is enough by itself, also when no usage is known.
    const bool full = code.context_full.count(id) > 0 || (used && *used >= window - window / 10);
    if (full && !code.compacting.count(id)) {
        code.compacting.insert(id);
        // The entry erased above is set anew, so that the time now counts from the start of the
        // compaction.
        code.run_started[id] = Clock::now();
        start_compaction(app, id);
        app.push_toast(ToastKind::Info, "The context is nearly full: summarizing the session to continue in a new one…");
    }
}

// Applies one event of a run to its session. Text, reasoning and usage go to the last item if that
// is a reply, while tool events find their call by id in any reply.
void apply_agent_event(App& app, const std::string& id, AgentEvent event) {
    auto& code = app.code;
    if (!code.tasks.count(id)) {
        // The run may be waiting for this answer even though its session no longer tracks it, so
        // it gets a denial instead of silence.
        if (auto* approval = event.get<AgentEvent::ApprovalNeeded>()) {
            std::move(approval->answer).send(agent::ApprovalAnswer::Deny);
        }
        return;
    }
    // The kinds listed here leave the notice up. A reconnect notice therefore outlasts the start
    // of a new reply and goes with its first text or reasoning; `Reconnecting` itself clears the
    // old notice and sets its own below.
    if (!event.is<AgentEvent::AssistantStarted>() && !event.is<AgentEvent::Usage>() &&
        !event.is<AgentEvent::ApprovalNeeded>() && !event.is<AgentEvent::ToolStarted>() &&
        !event.is<AgentEvent::ToolFinished>() && !event.is<AgentEvent::CommandOutput>()) {
        code.notices.erase(id);
    }
    Session* session = code.find_session(id);
    if (!session) return;  // an approval's sender is dropped with the event: a denial
    Item::Assistant* reply = last_reply(*session);

    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, AgentEvent::AssistantStarted>) {
                // The new item becomes the last one, so the deltas that follow land in it. `reply`
                // may no longer be valid after this push and is not used again in this branch.
                session->items.push_back(Item{new_reply(*session)});
                code.reasoning_started.erase(id);
                code.tool_previews.erase(id);
            } else if constexpr (std::is_same_v<E, AgentEvent::TextDelta>) {
                if (!reply) return;
                settle_reasoning_time(code, id, *reply);
                reply->text += e.text;
            } else if constexpr (std::is_same_v<E, AgentEvent::ReasoningDelta>) {
                if (!reply) return;
                reply->reasoning += e.text;
                // Keeps the time of the first delta; the later ones must not restart the clock.
                code.reasoning_started.try_emplace(id, Clock::now());
            } else if constexpr (std::is_same_v<E, AgentEvent::TextReplaced>) {
                if (reply) reply->text = std::move(e.text);
            } else if constexpr (std::is_same_v<E, AgentEvent::Usage>) {
                if (reply) reply->usage = std::move(e.usage);
            } else if constexpr (std::is_same_v<E, AgentEvent::ReplyDone>) {
                code.tool_previews.erase(id);
                if (reply) {
                    // The calls join the session here, which is what lets `find_call` match the
                    // approval, start and finish events that name them.
                    reply->tool_calls = std::move(e.tool_calls);
                    reply->done = true;
                    // Covers a reply that went from reasoning straight to tool calls, with no text
                    // to stop the clock.
                    settle_reasoning_time(code, id, *reply);
                }
                save_session_copy(app, *session);
            } else if constexpr (std::is_same_v<E, AgentEvent::ApprovalNeeded>) {
                if (ToolCall* call = find_call(*session, e.call_id)) call->status = ToolCallStatus::WaitingApproval;
                // There is one slot per session, so a newer request takes the place of an earlier
                // one. The call id is moved here, hence the lookup before it.
                code.pending_approvals.insert_or_assign(
                    id, PendingApproval{std::move(e.answer), std::move(e.call_id), std::move(e.diff)});
                code.scroll_to_end = true;
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolPreparing>) {
                code.tool_previews[id] = ToolPreview{std::move(e.name), std::move(e.detail), e.arguments_length};
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolStarted>) {
                if (ToolCall* call = find_call(*session, e.call_id)) call->status = ToolCallStatus::Running;
            } else if constexpr (std::is_same_v<E, AgentEvent::ToolFinished>) {
                // Live output is removed only if it belongs to the finished call; that of another
                // call stays.
                if (auto live = code.command_output.find(id);
                    live != code.command_output.end() && live->second.call_id == e.call_id)
                    code.command_output.erase(live);
                if (ToolCall* call = find_call(*session, e.call_id)) {
                    call->status = e.status;
                    call->result = std::move(e.result);
                    call->diff = std::move(e.diff);
                    call->undo = std::move(e.undo);
                }
                session->updated_at = unix_now();
                save_session_copy(app, *session);
            } else if constexpr (std::is_same_v<E, AgentEvent::Error>) {
                // An error marks the current reply and keeps the text it has, or adds a reply just
                // to carry the message. The run still counts as active until `Finished` arrives.
                if (reply) {
                    reply->error = e.text;
                    reply->done = true;
                } else {
                    Item::Assistant failed = new_reply(*session);
                    failed.error = e.text;
                    failed.done = true;
                    session->items.push_back(Item{std::move(failed)});
                }
                save_session_copy(app, *session);
                // The text was copied above, not moved, because it is needed here. The open
                // session shows the error in its reply, so the toast is for the others.
                if (code.current_session_id != id) app.push_toast(ToastKind::Warning, std::move(e.text));
            } else if constexpr (std::is_same_v<E, AgentEvent::Reconnecting>) {
                // Deltas are appended, so whatever the broken attempt left would stand in front of
                // the text of the next one.
                if (reply) {
                    reply->text.clear();
                    reply->reasoning.clear();
                    reply->reasoning_secs.reset();
                }
                code.reasoning_started.erase(id);
                code.tool_previews.erase(id);
                code.notices[id] =
                    fmt::format("Connection lost - reconnecting in {}s (try {} of {})", e.delay_secs, e.attempt, e.limit);
            } else if constexpr (std::is_same_v<E, AgentEvent::ContextFull>) {
                // Only noted here: `finish_run` starts the compaction, and `apply_compacted` reads
                // the mark to decide whether the task goes on by itself.
                code.context_full.insert(id);
            } else if constexpr (std::is_same_v<E, AgentEvent::Finished>) {
                finish_run(app, id, *session);
            } else if constexpr (std::is_same_v<E, AgentEvent::CommandOutput>) {
                const ToolCall* call = find_call(*session, e.call_id);
                // Output that arrives after the call has finished would bring back the entry that
                // `ToolFinished` removed. Each event replaces the stored text and does not add to
                // it.
                if (!call || call->status != ToolCallStatus::Running) return;
                code.command_output.insert_or_assign(id, CommandOutput{std::move(e.call_id), std::move(e.text)});
            }
        },
        std::move(event.kind));
}

// Turns a summary into a new session that opens with it. The marks are cleared before the result
// is checked, so that a failed attempt does not block the next one.
void apply_compacted(App& app, const std::string& id, Result<std::string> result) {
    auto& code = app.code;
    code.compacting.erase(id);
    code.run_started.erase(id);
    // True only if the run reported `ContextFull`. A compaction started by the usage check alone
    // opens the new session but waits there for the user.
    const bool automatic = code.context_full.erase(id) > 0;
    if (!result) {
        app.push_toast(ToastKind::Warning, "Couldn't summarize: " + result.error().to_string());
        return;
    }
    // Stripped before the check for emptiness, so an answer made of nothing but thinking counts as
    // empty.
    const std::string summary = chat::strip_think_blocks(*result);
    if (core::trim(summary).empty()) {
        app.push_toast(ToastKind::Warning, "The model returned an empty summary.");
        return;
    }
    // Points into `code.sessions`, so everything needed from the old session must be read before
    // the insertion below.
    const Session* old = code.find_session(id);
    if (!old) return;
    Session next = new_session(old->folder, old->model, fmt::format("{} (continued)", old->title));
    const std::int64_t now = unix_now();
    next.items.push_back(Item{Item::User{
        "Here is a summary of an earlier session in this folder. Continue from it.\n\n" + summary, now}});
    // This reply keeps user and assistant turns alternating when the prompt to continue is added
    // further down.
    Item::Assistant acknowledgement;
    acknowledgement.text = "Got it — I have the context from the earlier session. What should I do next?";
    acknowledgement.model = old->model;
    acknowledgement.ts = now;
    acknowledgement.done = true;
    next.items.push_back(Item{std::move(acknowledgement)});
    // The view moves on only if the old session is open or none is; a user working in another
    // session stays there.
    const bool show = !code.current_session_id || *code.current_session_id == id;
    const std::string next_id = next.id;
    save_session_copy(app, next);
    code.sessions.insert(code.sessions.begin(), std::move(next));
    if (show) select_session(app, next_id);
    app.push_toast(ToastKind::Success, "Compacted: continuing in a new session (the old one is still in the list)");
    if (automatic) {
        // The new session was inserted at the front, so nothing between that and this line may
        // reorder the list.
        Session& fresh = code.sessions.front();
        fresh.items.push_back(Item{Item::User{"Continue the task from where you left off.", now}});
        // Saved before the run starts, so that the stored copy already holds the prompt the run
        // works on.
        save_session_copy(app, fresh);
        start_agent_run(app, next_id);
    }
}

}  // namespace

// Flattens the session into plain text for the summary. Replies without visible text add no
// ASSISTANT line, but their tool calls are still listed; reasoning and errors are left out.
std::string compaction_transcript(const Session& session) {
    std::string transcript;
    for (const Item& item : session.items) {
        if (const auto* user = std::get_if<Item::User>(&item.kind)) {
            transcript += fmt::format("USER: {}\n\n", user->text);
            continue;
        }
        const auto& reply = std::get<Item::Assistant>(item.kind);
        const std::string text = chat::strip_think_blocks(reply.text);
        if (!core::trim(text).empty()) transcript += fmt::format("ASSISTANT: {}\n\n", text);
        for (const auto& call : reply.tool_calls) {
            // Made valid UTF-8 before being cut, as a tool may hand back arbitrary bytes. A call
            // without a result shows an empty one.
            const std::string arguments = agent::tools::lossy_utf8(call.arguments);
            const std::string result = agent::tools::lossy_utf8(call.result.value_or(""));
            transcript += fmt::format("TOOL {}({}) -> {}\n", call.name,
                                      agent::tools::first_chars(arguments, TRANSCRIPT_ARGUMENT_CHARS),
                                      agent::tools::first_chars(result, TRANSCRIPT_RESULT_CHARS));
        }
    }
    // User and reply text went in unchecked, so the whole is cleaned once more: by default
    // nlohmann's `dump` throws on invalid UTF-8.
    return agent::tools::truncate_middle(agent::tools::lossy_utf8(transcript), TRANSCRIPT_CHARS);
}

nlohmann::json compaction_body(const Session& session) {
    const std::string prompt = fmt::format(
        "Summarize this coding session so a new session can continue it: the goal, what was done (files changed and "
        "why), the current state, and open problems or next steps. Be concise: short bullet points.\n\n<session>\n{}\n"
        "</session>",
        compaction_transcript(session));
    // The braces matter: nlohmann turns a list into an object when each entry is a pair that
    // begins with a string. The entries under "messages" are objects, so that list stays an array.
    return {{"model", session.model},
            {"stream", true},
            {"messages",
             {{{"role", "system"}, {"content", "You summarize coding sessions so they can be continued later."}},
              {{"role", "user"}, {"content", prompt}}}}};
}

void start_compaction(App& app, const std::string& session_id) {
    if (!app.client || !app.runtime) return;
    const Session* session = app.code.find_session(session_id);
    if (!session) return;
    GuiContext gui = app.gui;
    // The body is built in this call, before the task runs, and client and id are handed over by
    // value; the task does not depend on the session staying in the list.
    app.runtime->spawn(stream_completion_task(
        app.inbox, [gui] { if (gui) gui->request_repaint(); }, *app.client, session_id, compaction_body(*session),
        app.sign_ins));
}

// True means the message was meant for code mode and its contents have been moved out, so the
// caller must not use it further. On false it is untouched.
bool handle_code_message(App& app, AppMessage& message) {
    if (auto* agent = message.get<AppMessage::Agent>()) {
        apply_agent_event(app, agent->session_id, std::move(agent->event));
        return true;
    }
    if (auto* compacted = message.get<AppMessage::Compacted>()) {
        apply_compacted(app, compacted->session_id, std::move(compacted->result));
        return true;
    }
    if (auto* picked = message.get<AppMessage::FolderPicked>()) {
        if (picked->type_in) {
            std::string start = picked->path.string();
            // The slash lets the user type the next folder name straight on: "/home/me" becomes
            // "/home/me/", while an empty path stays empty.
            if (!start.empty() && !start.ends_with('/')) start += '/';
            app.modal = Modal::FolderPath{std::move(start), {}, false};
        } else {
            add_folder(app, picked->path);
        }
        return true;
    }
    return false;
}

void update_code_mode(App& app) {
    auto& code = app.code;
    if (code.live_session_id->get() != app.socket_session_id) code.live_session_id->set(app.socket_session_id);
    // Sleep is held off only while a run is listed in `tasks`. `finish_run` takes its run out
    // before starting a compaction, so the compaction alone does not keep the machine awake.
    set_sleep_inhibited(!code.tasks.empty() && app.config.keep_awake);
}

}  // namespace corvane::app::code_mode
