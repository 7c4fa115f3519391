// The inbox arms of the chat engine: a chat created on the server, the live connection's
// reports, failed sends, status polls of running replies, fresh copies after a reply, and the
// answers to a model's questions.

#include "src/app/app.hpp"
#include "src/app/chat/chat_tasks.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/core/text.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace corvane::app {

namespace {

// Shown under a reply whose text the server lost when it stopped.
constexpr const char* kStoppedReply =
    "This reply stopped before it finished \u2014 the text above is everything that arrived. Press Continue (\u23e9) to "
    "have the server finish it.";

// How long the state of a running reply may stay unreadable before the reply ends.
constexpr double kUnreadableReplySeconds = 60.0;

}  // namespace

bool App::handle_chat_message(AppMessage& message) {
    if (auto* created = message.get<AppMessage::ChatCreated>()) {
        std::vector<QueuedCompletion> held;
        if (auto it = chats_awaiting_creation.find(created->local_id); it != chats_awaiting_creation.end()) {
            held = std::move(it->second);
            chats_awaiting_creation.erase(it);
        }
        if (current_chat.local_id == created->local_id) {
            current_chat.id = created->record.id;
        } else {
            for (chat::ChatState& parked : background_chats) {
                if (parked.local_id != created->local_id) continue;
                parked.id = created->record.id;
                break;
            }
        }
        for (QueuedCompletion& pair : held) send_completion(std::move(pair.message_id), std::move(pair.body));
        // The lists are read again when the reply ends; until then the chat stands first.
        if (!show_chat_in_lists(created->record)) refresh_chat_lists();
        return true;
    }
    if (auto* accepted = message.get<AppMessage::CompletionAccepted>()) {
        // Stopped before the server named its tasks: they are stopped now.
        if (stop_when_accepted.erase(accepted->message_id)) {
            for (const std::string& task : accepted->task_ids) {
                spawn_api_task([task](api::Client c) { return stop_task_task(std::move(c), task); });
            }
        } else if (running_replies.count(accepted->message_id)) {
            reply_tasks[accepted->message_id] = std::move(accepted->task_ids);
        }
        return true;
    }
    if (auto* failed = message.get<AppMessage::ChatSendFailed>()) {
        running_replies.erase(failed->message_id);
        heard_replies.erase(failed->message_id);
        stop_when_accepted.erase(failed->message_id);
        if (chat::ChatState* chat = chat_state_with_message(failed->message_id)) {
            chat::Message& reply = chat->messages.at(failed->message_id);
            reply.error = json::Value{{"content", failed->error}};
            reply.done = true;
        }
        return true;
    }
    if (auto* status = message.get<AppMessage::ChatStatus>()) {
        status_in_flight.erase(status->chat_id);
        if (end_save_checked(*status)) return true;
        chat_activity[status->chat_id] = now();
        // The session may have ended (a server restarted with new keys); only the session
        // check can tell, and a refused session ends the reply with the sign-out.
        if (status->refused) warn_or_check_session(std::string(), true);
        if (!status->running) {
            // A reply whose state cannot be read for long ends with what arrived.
            const double since = status_unread_since.try_emplace(status->chat_id, now()).first->second;
            if (now() - since >= kUnreadableReplySeconds) {
                status_unread_since.erase(status->chat_id);
                for (const std::string& id : chat::collect_matching_keys(running_replies, status->chat_id)) {
                    if (chat::ChatState* chat = chat_state_with_message(id)) {
                        chat::Message& reply = chat->messages.at(id);
                        reply.done = true;
                        reply.error = json::Value{{"content", kStoppedReply}};
                    }
                    running_replies.erase(id);
                    heard_replies.erase(id);
                    reply_tasks.erase(id);
                }
            }
            return true;
        }
        status_unread_since.erase(status->chat_id);
        if (!status->record) {
            // A chat deleted while its reply ran: no task and no chat are left
            // to end the reply, so it ends here with what arrived.
            if (status->gone && !*status->running) {
                for (const std::string& id : chat::collect_matching_keys(running_replies, status->chat_id)) {
                    if (chat::ChatState* chat = chat_state_with_message(id)) chat->messages.at(id).done = true;
                    running_replies.erase(id);
                    heard_replies.erase(id);
                }
            }
            return true;
        }
        chat::ChatState fresh = chat::ChatState::take_chat_object(*status->record);
        chat::ChatState* chat = find_chat_state(status->chat_id);
        if (chat == nullptr) return true;
        if (!fresh.title.empty() && fresh.title != "New Chat") chat->title = fresh.title;
        std::vector<std::string> finished;
        for (const std::string& id : chat::collect_matching_keys(running_replies, status->chat_id)) {
            auto open = chat->messages.find(id);
            if (open == chat->messages.end()) continue;
            if (auto copy = fresh.messages.find(id); copy != fresh.messages.end()) {
                chat::Message& shown = open->second;
                const chat::Message& stored = copy->second;
                // A server copy much shorter than the screen is older than what streamed in.
                if ((!stored.content.empty() || !stored.output.empty()) &&
                    stored.content.size() + 64 >= shown.content.size()) {
                    shown.content = stored.content;
                    shown.output = stored.output;
                }
                if (!stored.status_history.empty()) shown.status_history = stored.status_history;
                if (stored.error) shown.error = stored.error;
                if (!stored.follow_ups.empty()) shown.follow_ups = stored.follow_ups;
            }
            if (!*status->running) finished.push_back(id);
        }
        for (const std::string& id : finished) finish_reply(id, true);
        return true;
    }
    if (auto* refreshed = message.get<AppMessage::ChatRefreshed>()) {
        const std::string& chat_id = refreshed->record.id;
        if (auto pending = refreshes_in_flight.find(chat_id); pending != refreshes_in_flight.end()) {
            auto& [count, newest] = pending->second;
            // A newer read is on its way; a failed one has long given up.
            if (--count > 0 && now() - newest < 65.0) return true;
            refreshes_in_flight.erase(pending);
        }
        if (std::any_of(running_replies.begin(), running_replies.end(),
                        [&](const auto& reply) { return reply.second == chat_id; })) {
            return true;
        }
        chat::ChatState* state = find_chat_state(chat_id);
        if (state == nullptr) return true;
        if (std::any_of(state->messages.begin(), state->messages.end(), [](const auto& e) { return !e.second.done; })) {
            return true;
        }
        auto entries = non_user_entries(state->messages);
        // What live events brought; a read taken before they were saved lacks it.
        struct Kept {
            std::vector<std::string> follow_ups;
            std::vector<json::Value> sources;
            std::vector<json::Value> status_history;
            std::optional<json::Value> usage;
            std::optional<std::string> model_name;
        };
        std::unordered_map<std::string, Kept> kept;
        for (const auto& [id, m] : state->messages) {
            if (m.role != "user") kept[id] = Kept{m.follow_ups, m.sources, m.status_history, m.usage, m.model_name};
        }
        std::string local_id = std::move(state->local_id);
        std::vector<std::string> tags = std::move(state->tags);
        std::string title = std::move(state->title);
        *state = chat::ChatState::take_chat_object(refreshed->record);
        state->local_id = std::move(local_id);
        // A copy read before the server named the chat keeps the name the live connection gave.
        if (core::is_blank(state->title) || state->title == "New Chat") state->title = std::move(title);
        bool restored = false;
        for (auto& [id, old] : kept) {
            auto found = state->messages.find(id);
            if (found == state->messages.end()) continue;
            chat::Message& fresh = found->second;
            if (fresh.follow_ups.empty()) fresh.follow_ups = std::move(old.follow_ups);
            if (fresh.sources.empty()) fresh.sources = std::move(old.sources);
            if (fresh.status_history.empty()) fresh.status_history = std::move(old.status_history);
            if (!fresh.usage) fresh.usage = std::move(old.usage);
            if (!fresh.model_name) fresh.model_name = std::move(old.model_name);
        }
        for (auto& [id, old] : entries) {
            auto found = state->messages.find(id);
            if (found == state->messages.end()) continue;
            chat::Message& fresh = found->second;
            const bool stopped = stopped_replies.erase(id) != 0;
            if (!core::is_blank(fresh.content) || !fresh.output.empty()) continue;
            fresh.content = std::move(old.first);
            fresh.output = std::move(old.second);
            // A reply the user stopped is read back before the server wrote its text: what
            // arrived is all there is, and nothing was lost.
            if (!stopped) fresh.error = json::Value{{"content", kStoppedReply}};
            restored = true;
        }
        for (const auto& [id, m] : state->messages) stopped_replies.erase(id);
        name_unnamed_replies(*state);
        for (auto& [id, m] : state->messages) m.done = true;
        state->mark_empty_replies();
        if (state->tags.empty()) state->tags = std::move(tags);
        // The server gets the text back that it lost; the title stays the server's, which may
        // have named the chat since this copy was read.
        if (restored && !state->temporary) {
            json::Value object = state->to_chat_object();
            if (object.is_object()) object.erase("title");
            spawn_api_task([chat_id, object = std::move(object)](api::Client c) {
                return save_chat_task(std::move(c), chat_id, object);
            });
        }
        return true;
    }
    if (auto* resolved = message.get<AppMessage::AnswerResolved>()) {
        if (resolved->failed) {
            answered_tool_calls.erase(resolved->message_id + ":" + resolved->call_id);
            const auto* error = std::get_if<std::string>(&resolved->result);
            push_toast(ToastKind::Warning, "Could not answer the tool call: " + (error ? *error : std::string()));
            refresh_chat(resolved->chat_id);
            return true;
        }
        const auto* ids = std::get_if<std::vector<std::string>>(&resolved->result);
        if (ids == nullptr || ids->empty()) {
            refresh_chat(resolved->chat_id);
            return true;
        }
        if (chat::ChatState* chat = chat_state_with_message(resolved->message_id)) {
            chat->messages.at(resolved->message_id).done = false;
        }
        chat_activity[resolved->chat_id] = now();
        running_replies[resolved->message_id] = resolved->chat_id;
        return true;
    }
    auto* socket_message = message.get<AppMessage::Socket>();
    if (socket_message == nullptr) return false;
    socket::SocketEvent& event = socket_message->event;
    if (auto* live = std::get_if<socket::SocketEvent::Event>(&event.kind)) {
        if (live->state) {
            apply_state_frame(*live->state);
        } else {
            apply_chat_event(std::move(live->data));
        }
    } else if (auto* connected = std::get_if<socket::SocketEvent::Connected>(&event.kind)) {
        socket_session_id = connected->sid.empty() ? std::nullopt : std::optional<std::string>(connected->sid);
        socket_connection = connected->connection;
        chat_activity.clear();
        if (socket_session_id) {
            std::vector<QueuedCompletion> queued = std::move(queued_completions);
            queued_completions.clear();
            for (QueuedCompletion& pair : queued) post_completion(std::move(pair.message_id), std::move(pair.body));
        }
    } else if (auto* gone = std::get_if<socket::SocketEvent::Disconnected>(&event.kind)) {
        // A late report of an older connection leaves the current one alone.
        if (socket_connection == gone->connection) {
            socket_session_id.reset();
            socket_connection.reset();
        }
    } else if (auto* call = std::get_if<socket::SocketEvent::Call>(&event.kind)) {
        handle_server_call(call->ack_id, call->connection, call->data);
    }
    return true;
}

}  // namespace corvane::app
