// The chat engine's App side: sending messages, the replies the server streams back over the
// live connection, stopping, regenerating, continuing, editing and deleting, and the server's
// calls that wait for the user.

#include "src/app/app.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/agent/tools/text.hpp"
#include "src/app/chat/chat_tasks.hpp"
#include "src/app/tasks.hpp"
#include "src/system/notify.hpp"
#include "src/core/text.hpp"
#include "src/chat/content.hpp"
#include "src/chat/markup.hpp"
#include "src/chat/model_defaults.hpp"
#include "src/chat/output_items.hpp"
#include "src/chat/request_body.hpp"
#include "src/chat/tool_calls.hpp"
#include "src/socket/protocol.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace corvane::app {

namespace {

using chat::Message;
using Clock = std::chrono::steady_clock;

// A code session's status line from the server is one line of text.
constexpr std::size_t kMaxStatusChars = 300;

bool has_unfinished_message(const chat::ChatState& chat) {
    return !chat.messages.unfinished().empty();
}

// Gives an empty string for a missing key and for a value that is not text, so callers cannot tell
// these apart from an empty member.
std::string text_member(const json::Value& value, const char* key) {
    const std::string* text = chat::find_string(value, key);
    return text ? *text : std::string();
}

// Closes a reply that never reached the server: its think block, if any, becomes the
// reasoning markup the chat view reads back.
void close_unsent_reply(Message& message) {
    message.done = true;
    // Splits the raw text into the think block and the rest; only the rest counts as the visible
    // answer.
    chat::ThinkSpan span = chat::find_think_block(message.raw_text);
    std::string reasoning(core::trim(message.reasoning_text));
    std::string_view thinking = core::trim(span.thinking);
    if (!thinking.empty()) {
        // Reasoning that came in its own field goes first, and that from the think block follows
        // after a blank line.
        if (!reasoning.empty()) reasoning += "\n\n";
        reasoning += thinking;
    }
    message.visible_text = span.visible;
    // Without reasoning the content is just the visible text, and the reasoning times stay unset.
    if (reasoning.empty()) {
        message.content = span.visible;
        return;
    }
    const Clock::time_point now = Clock::now();
    // The start is the first known of three times: when reasoning began, when the request was
    // sent, and now. The last one gives a duration of 0.
    Clock::time_point start = message.reasoning_started_at.value_or(message.sent_at.value_or(now));
    if (!message.reasoning_started_at) message.reasoning_started_at = start;
    if (!message.reasoning_seconds) {
        // Whole seconds, cut off rather than rounded: 2.9 seconds become 2. The comparison keeps a
        // start that is not in the past from wrapping around in the unsigned value.
        message.reasoning_seconds =
            now > start ? static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) : 0;
    }
    const uint64_t seconds = *message.reasoning_seconds;
    // The reasoning is quoted line by line inside the details element, and the answer follows
    // after it. A duration of 3 gives duration="3" in the opening tag.
    message.content = fmt::format(
        "<details type=\"reasoning\" done=\"true\" duration=\"{0}\">\n<summary>Thought for {1}</summary>\n{2}\n"
        "</details>\n{3}",
        seconds, core::counted(static_cast<int64_t>(seconds), "second", "seconds"),
        fmt::join(quote_lines(reasoning), "\n"), core::trim_start(span.visible));
}

}  // namespace

// [SECTION] Sending

bool App::current_chat_busy() const {
    // The second test covers requests held back in submit_request until the server has stored the
    // chat.
    return has_unfinished_message(current_chat) || chats_awaiting_creation.count(current_chat.local_id) != 0;
}

std::string App::model_display_name(std::string_view model_id) const { return chat::model_display_name(models, model_id); }

// Fills in names for replies that carry a model id but no name; a name already stored is kept,
// even if the model is called something else now. A model that is not in the list, or has an empty
// name, leaves the reply unnamed.
void App::name_unnamed_replies(chat::ChatState& state) const {
    for (auto& [id, message] : state.messages) {
        if (message.model_name || !message.model) continue;
        for (const api::Model& model : models) {
            if (model.id != *message.model) continue;
            if (!model.name.empty()) message.model_name = model.name;
            break;
        }
    }
}

// For a new reply last_id is the question it answers; for a continued one it is the reply itself.
// The inputs point at user_settings rather than copying it, so they must not outlive this call.
json::Value App::build_chat_request(const chat::ChatState& chat, std::string_view model, std::string_view last_id) const {
    chat::RequestInputs inputs{.user_settings = &user_settings,
                               .reasoning_effort = config.reasoning_effort,
                               .auto_title = config.auto_title,
                               .follow_ups = config.follow_ups,
                               .web_search = web_search,
                               .image_generation = image_generation,
                               .code_interpreter = code_interpreter,
                               .tool_ids = selected_tool_ids,
                               .user_name = user ? user->name : std::string(),
                               .session_id = socket_session_id,
                               .now = std::nullopt};
    return chat::build_chat_request(chat, model, last_id, inputs);
}

// Added to a body that build_chat_request has made. Only start_reply may ask for title and tags,
// and only continue_reply sets with_assistant_message_id.
void App::add_request_metadata(json::Value& body, const chat::ChatState& chat, std::string_view user_message_id,
                               std::string_view reply_id, bool with_title_and_tags,
                               bool with_assistant_message_id) const {
    chat::RequestInputs inputs{.user_settings = &user_settings,
                               .reasoning_effort = config.reasoning_effort,
                               .auto_title = config.auto_title,
                               .follow_ups = config.follow_ups,
                               .session_id = socket_session_id};
    chat::add_request_metadata(body, chat, user_message_id, reply_id, with_title_and_tags, with_assistant_message_id,
                               inputs);
}

// All checks come before the composer is cleared, so a message that cannot be sent yet keeps its
// text and attachments for another try.
void App::send_message() {
    std::string text(core::trim(composer_text));
    std::vector<json::Value> records =
        collect_attachment_files(attachments, [](const PendingAttachment& a) -> const auto& { return a.record; });
    if (text.empty() && records.empty()) return;
    // An attachment with neither a record nor the ready mark is still on its way. Sending now
    // would lose it, since the attachments are cleared below.
    if (std::any_of(attachments.begin(), attachments.end(),
                    [](const PendingAttachment& a) { return !a.record && !a.ready; })) {
        push_toast(ToastKind::Info, "Please wait for uploads to finish.");
        return;
    }
    if (current_chat_busy()) return;
    if (selected_models.empty()) {
        push_toast(ToastKind::Warning, "Select a model first.");
        return;
    }
    composer_text.clear();
    attachments.clear();
    // The message hangs below the one now shown last, which extends the visible branch of the
    // tree.
    Message message = chat::new_message("user", std::move(text), current_chat.current_id);
    message.models = selected_models;
    // Copied, not moved: the loop below still needs the records for the chat's own file list.
    message.files = records;
    std::string id = current_chat.insert_message(std::move(message));
    current_chat.models = selected_models;
    for (json::Value& record : records) {
        // Images belong to their message alone; other files are also listed on the chat.
        if (text_member(record, "type") == "image") continue;
        // Whole records are compared, so the same record attached twice is listed once, while one
        // that differs in some field is added beside it.
        if (std::find(current_chat.files.begin(), current_chat.files.end(), record) == current_chat.files.end()) {
            current_chat.files.push_back(std::move(record));
        }
    }
    start_reply(id, selected_models);
}

// Puts one empty reply per model below the question and prepares a request for each. Two models
// give two sibling replies, with model_idx 0 and 1, and two bodies that go to submit_request
// together.
void App::start_reply(const std::string& user_message_id, std::vector<std::string> model_ids) {
    std::vector<QueuedCompletion> pairs;
    // Counts the questions in the whole tree, other branches included. The question being answered
    // is already inserted, so a count of 1 means it is the chat's first.
    const size_t user_messages = static_cast<size_t>(std::count_if(
        current_chat.messages.begin(), current_chat.messages.end(), [](const auto& e) { return e.second.role == "user"; }));
    for (size_t i = 0; i < model_ids.size(); ++i) {
        const std::string& model = model_ids[i];
        Message placeholder = chat::new_message("assistant", "", user_message_id);
        placeholder.model = model;
        placeholder.model_name = model_display_name(model);
        placeholder.model_idx = model_ids.size() >= 2 ? i : 0;
        // Marks the reply as unfinished, which makes current_chat_busy true until finish_reply or
        // close_unsent_reply ends it.
        placeholder.done = false;
        std::string reply_id = current_chat.insert_message(std::move(placeholder));
        json::Value body = build_chat_request(current_chat, model, user_message_id);
        // Title and tags are asked for once per chat: with the first question, and then only by
        // the first model. With three models on that question, the second and third requests go
        // without.
        add_request_metadata(body, current_chat, user_message_id, reply_id, i == 0 && user_messages == 1, false);
        pairs.push_back({std::move(reply_id), std::move(body)});
    }
    // The first model's reply becomes the shown one; its siblings stay in the tree beside it.
    current_chat.current_id =
        pairs.empty() ? std::nullopt : std::optional<std::string>(pairs.front().message_id);
    scroll_to_bottom = true;
    follow_reply = true;
    submit_request(std::move(pairs));
}

void App::submit_request(std::vector<QueuedCompletion> pairs) {
    // Servers before 0.9 store neither the question nor the reply's placeholder with the
    // completion: the tree holding them is saved first, as for a new chat.
    const bool save_first = current_chat.id && server_config.older_than("0.9.0");
    if (current_chat.temporary || (current_chat.id && !save_first)) {
        for (QueuedCompletion& pair : pairs) send_completion(std::move(pair.message_id), std::move(pair.body));
        return;
    }
    // Taken after the placeholders were inserted, so the saved tree already holds the question and
    // its unfinished replies.
    json::Value chat_object = current_chat.to_chat_object();
    // Keyed by the local id, because a new chat has no server id yet. stop_reply removes the entry
    // to drop requests that have not gone out.
    chats_awaiting_creation[current_chat.local_id] = std::move(pairs);
    if (save_first) {
        spawn_api_task([&, local_id = current_chat.local_id, id = *current_chat.id](api::Client c) {
            return save_before_reply_task(std::move(c), local_id, id, std::move(chat_object));
        });
        return;
    }
    // chat_object is captured by reference and moved from inside, so the lambda has to run before
    // this function returns. The same holds for the spawn above.
    spawn_api_task([&, local_id = current_chat.local_id, folder = current_chat.folder_id](api::Client c) {
        return create_chat_task(std::move(c), local_id, std::move(chat_object), folder);
    });
}

void App::send_completion(std::string reply_id, json::Value body) { post_completion(std::move(reply_id), std::move(body)); }

// Sends one prepared request, or parks it until the live connection has a session id. The chat id
// is worked out here and not earlier, since a new chat gets its id only after submit_request has
// run.
void App::post_completion(std::string reply_id, json::Value body) {
    if (!client) return;
    if (!socket_session_id || socket_session_id->empty()) {
        // One entry per reply: parking the same reply again keeps the first body and does not send
        // it twice later.
        const bool queued = std::any_of(queued_completions.begin(), queued_completions.end(),
                                        [&](const QueuedCompletion& q) { return q.message_id == reply_id; });
        if (!queued) queued_completions.push_back({std::move(reply_id), std::move(body)});
        return;
    }
    // Set again at the time of sending, because the body may have been built before the connection
    // had a session id, or under an earlier one.
    body["session_id"] = *socket_session_id;
    chat::ChatState* chat = chat_state_with_message(reply_id);
    std::string chat_id;
    if (chat && chat->temporary) {
        // A temporary chat borrows the connection's id: session "s1" gives "local:s1". Several
        // temporary chats can share that value, so their events are matched by reply id through
        // temporary_replies.
        chat_id = "local:" + *socket_session_id;
        // Replies of temporary chats no longer shown are forgotten.
        std::erase_if(temporary_replies, [&](const auto& r) { return chat_state_with_message(r.first) == nullptr; });
        temporary_replies[reply_id] = chat_id;
    } else if (chat && chat->id) {
        chat_id = *chat->id;
    }
    // The lookup above found the chat by this very id, so at() does find the message. The time
    // later serves as a fallback start for the reasoning duration.
    if (chat) chat->messages.at(reply_id).sent_at = Clock::now();
    body["chat_id"] = chat_id;
    chat_activity[chat_id] = now();
    // A new reply's state has not failed to read yet.
    status_unread_since.erase(chat_id);
    // Recorded before the task starts, so that live events and a stop already find the reply as
    // running.
    running_replies[reply_id] = chat_id;
    spawn_api_task([&](api::Client c) { return send_chat_task(std::move(c), std::move(body), reply_id); });
}

// Looks in the shown chat first, then in the parked ones; null when neither holds the message. The
// pointer is good only until the chat it points to is moved or removed.
chat::ChatState* App::chat_state_with_message(std::string_view message_id) {
    const std::string id(message_id);
    if (current_chat.messages.count(id)) return &current_chat;
    for (chat::ChatState& parked : background_chats) {
        if (parked.messages.count(id)) return &parked;
    }
    return nullptr;
}

// [SECTION] Regenerate, continue and edit

void App::regenerate_reply(const std::string& message_id) {
    // A second reply may not start while one is being written or held back.
    if (current_chat_busy()) return;
    auto found = current_chat.messages.find(message_id);
    if (found == current_chat.messages.end()) return;
    // A copy, since inserting the new reply below changes the message map.
    const Message old = found->second;
    // A message without a parent has no question to answer again.
    if (!old.parent_id) return;
    // The reply's own model is used again; the first selected one steps in only when the reply
    // does not name a model.
    std::string model = old.model ? *old.model : selected_models.empty() ? std::string() : selected_models.front();
    // The new reply becomes a sibling of the old one, which stays in the tree and can still be
    // shown.
    Message reply = chat::new_message("assistant", "", old.parent_id);
    reply.model = model;
    reply.model_name = model_display_name(model);
    reply.model_idx = old.model_idx;
    reply.done = false;
    std::string id = current_chat.insert_message(std::move(reply));
    current_chat.current_id = id;
    json::Value body = build_chat_request(current_chat, model, *old.parent_id);
    // No title or tags here, since the chat had its first question before.
    add_request_metadata(body, current_chat, *old.parent_id, id, false, false);
    scroll_to_bottom = true;
    submit_request({{std::move(id), std::move(body)}});
}

void App::continue_reply(const std::string& message_id) {
    if (current_chat_busy()) return;
    auto found = current_chat.messages.find(message_id);
    if (found == current_chat.messages.end()) return;
    // A reference this time: the reply is extended in place, and no message is inserted while it
    // is in use.
    Message& message = found->second;
    std::string model = message.model.value_or("");
    std::string parent = message.parent_id.value_or("");
    message.done = false;
    // What was written so far becomes the start of the raw text. It is read before the reasoning
    // fields are cleared.
    message.raw_text = chat::plain_text(message);
    message.reasoning_text.clear();
    // Cleared so that the continued part measures its own reasoning time instead of keeping the
    // old duration.
    message.reasoning_started_at.reset();
    message.reasoning_seconds.reset();
    message.error.reset();
    // Built after the resets above, with the reply itself as the last message, so the model goes
    // on from its own text.
    json::Value body = build_chat_request(current_chat, model, message_id);
    // The question's id still goes in as the user message; the last flag adds the reply's id for
    // the server.
    add_request_metadata(body, current_chat, parent, message_id, false, true);
    submit_request({{message_id, std::move(body)}});
}

void App::resend_edited_message(const std::string& message_id, std::string new_text) {
    auto found = current_chat.messages.find(message_id);
    if (found == current_chat.messages.end()) return;
    const Message old = found->second;
    // An edit does not overwrite the question. It adds a sibling under the same parent, so the old
    // question and its replies stay as another branch.
    Message edited = chat::new_message("user", std::move(new_text), old.parent_id);
    // Only the text changes; the attachments of the old question go along.
    edited.files = old.files;
    edited.models = selected_models;
    std::string id = current_chat.insert_message(std::move(edited));
    current_chat.current_id = id;
    start_reply(id, selected_models);
}

// [SECTION] Stop, finish and delete

void App::stop_reply() {
    // Ids are collected up front, because finishing replies below changes which messages are
    // unfinished.
    const std::vector<std::string> unfinished = chat::collect_unfinished_ids(current_chat.messages);
    // Requests waiting for the chat to be saved, and those waiting for a session id, are dropped
    // first, so they cannot go out after the stop.
    chats_awaiting_creation.erase(current_chat.local_id);
    remove_by_ids(queued_completions, unfinished, [](const QueuedCompletion& q) { return q.message_id; });
    // Only replies that post_completion has handed to the server are in running_replies; without
    // one of them there is nothing to stop there.
    const bool posted = std::any_of(unfinished.begin(), unfinished.end(),
                                    [&](const std::string& id) { return running_replies.count(id) != 0; });
    if (current_chat.id && posted && server_config.older_than("0.9.0")) {
        // These servers stop one task at a time, by the ids the completion answer gave.
        for (const std::string& id : unfinished) {
            if (!running_replies.count(id)) continue;
            auto tasks = reply_tasks.find(id);
            if (tasks == reply_tasks.end()) {
                // The completion has not been answered yet, so its task ids are unknown. The reply
                // is noted here to be stopped once they arrive.
                stop_when_accepted.insert(id);
                continue;
            }
            for (const std::string& task : tasks->second) {
                spawn_api_task([task](api::Client c) { return stop_task_task(std::move(c), task); });
            }
        }
    } else if (current_chat.id && posted) {
        // Newer servers stop the whole chat with one request, however many replies are running.
        spawn_api_task([id = *current_chat.id](api::Client c) { return stop_generation_task(std::move(c), id); });
    }
    for (const std::string& id : unfinished) {
        if (running_replies.count(id)) {
            // Must come before finish_reply, which removes the reply from the running ones.
            if (current_chat.id) stopped_replies.insert(id);
            // No notification, since the user ended the reply here.
            finish_reply(id, false);
            continue;
        }
        chat::ChatState* chat = chat_state_with_message(id);
        if (chat == nullptr) continue;
        // This reply was never posted, so no event will end it; it is closed locally with the text
        // it has.
        close_unsent_reply(chat->messages.at(id));
    }
}

// Ends a reply on the client once. The id is still used after the erasing below, so callers must
// pass a string of their own and not a reference to a key in running_replies, heard_replies or
// reply_tasks.
void App::finish_reply(const std::string& message_id, bool notify) {
    auto running = running_replies.find(message_id);
    // The end can be reported several ways, such as a done flag and then an inactive chat. The
    // first one does the work and later ones return here.
    if (running == running_replies.end()) return;
    const std::string chat_id = running->second;
    running_replies.erase(running);
    heard_replies.erase(message_id);
    reply_tasks.erase(message_id);

    // The chat may have been closed meanwhile; then only the bookkeeping and the refresh remain.
    if (chat::ChatState* chat = chat_state_with_message(message_id)) {
        Message& message = chat->messages.at(message_id);
        message.done = true;
        std::string body;
        if (message.error) {
            body = "The reply ended with an error.";
        } else {
            body = notification_body(message.content);
            if (body.empty()) body = "The reply is ready.";
        }
        // A desktop notification only helps while the window is not in front.
        if (notify && config.notify_when_done && !focused) {
            notify_desktop(core::is_blank(chat->title) ? "Corvane" : chat->title, std::move(body));
        }
    }
    // The rest concerns the whole chat and waits for its last reply. With two models answering,
    // the first to end returns here and the second goes on to the save and refresh.
    for (const auto& [reply, other_chat] : running_replies) {
        if (other_chat == chat_id) return;
    }
    status_unread_since.erase(chat_id);
    // Temporary chats, and replies whose chat was not found when they were sent, have nothing on
    // the server to read again.
    if (chat_id.empty() || chat_id.starts_with("local:")) return;
    // Servers before 0.9 store the reply's text but never mark it done: the chat is saved
    // once more with the ended replies. The server still names the chat and writes its
    // follow-ups after the end, and a save carries the whole tree: it waits until that work
    // is over, so that it holds what the work brought.
    if (server_config.older_than("0.9.0")) {
        if (const chat::ChatState* chat = find_chat_state(chat_id); chat && !chat->temporary) {
            queue_end_save(chat_id, chat->to_chat_object());
        }
    }
    refresh_chat(chat_id);
    refresh_chat_lists();
}

void App::send_end_save(const std::string& chat_id, json::Value object, const api::ChatRecord* server_copy) {
    // The live tree is newer than the object queued at the end of the reply, which serves only if
    // the chat is no longer held.
    if (const chat::ChatState* chat = find_chat_state(chat_id)) object = chat->to_chat_object();
    // The follow-ups the server wrote and the client did not hear of stay.
    const json::Value* stored = server_copy ? json::pointer(server_copy->chat, "/history/messages") : nullptr;
    // Each level is checked for its type before it is entered, so an object of another shape is
    // sent without the merge.
    auto history = object.is_object() ? object.find("history") : object.end();
    if (stored && stored->is_object() && history != object.end() && history->is_object()) {
        auto messages = history->find("messages");
        if (messages != history->end() && messages->is_object()) {
            for (auto& [id, message] : messages->items()) {
                // Only messages present on both sides are looked at; the merge adds no messages to
                // the tree.
                auto copy = stored->find(id);
                if (copy == stored->end() || !copy->is_object() || !message.is_object()) continue;
                const json::Value* kept = chat::find_key(*copy, "followUps");
                if (!kept || !kept->is_array() || kept->empty()) continue;
                const json::Value* own = chat::find_key(message, "followUps");
                // The client's own follow-ups win, and the server's fill in only where the client
                // has none.
                if (own && own->is_array() && !own->empty()) continue;
                message["followUps"] = *kept;
            }
        }
    }
    // The title is the server's to keep: it may have named the chat after the reply.
    if (object.is_object()) object.erase("title");
    spawn_api_task([chat_id, object = std::move(object)](api::Client c) {
        return save_chat_task(std::move(c), chat_id, object);
    });
}

void App::refresh_chat(const std::string& chat_id) {
    if (!client) return;
    // A first refresh creates the entry with a count of 0. Counting before the task starts lets
    // overlapping refreshes of one chat be told from a single one.
    auto& [count, newest] = refreshes_in_flight[chat_id];
    ++count;
    newest = now();
    spawn_api_task([chat_id](api::Client c) { return refresh_chat_task(std::move(c), chat_id); });
}

// Removes a message with everything below it. The id is compared again after the erasing, so it
// must not refer to a string inside a message that is being deleted.
void App::delete_message(const std::string& message_id) {
    std::vector<std::string> removed;
    // An explicit stack instead of recursion, so a very long chat cannot exhaust the call stack.
    std::vector<std::string> stack{message_id};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        auto found = current_chat.messages.find(id);
        // A child link to a message that is gone is skipped. This also ends a loop in the links,
        // as erased messages are not found again.
        if (found == current_chat.messages.end()) continue;
        // The children must be read before the erase, which destroys the message holding the list.
        for (const std::string& child : found->second.children_ids) stack.push_back(child);
        current_chat.messages.erase(found);
        removed.push_back(std::move(id));
    }
    std::optional<std::string> parent;
    // The parent is found by its list of children, and the deleted id is taken out of it so that
    // no dead link is saved.
    for (auto& [id, message] : current_chat.messages) {
        auto& children = message.children_ids;
        if (std::find(children.begin(), children.end(), message_id) == children.end()) continue;
        remove_str(children, message_id);
        parent = id;
        break;
    }
    // The shown position moves only if it was deleted itself. If a question has replies B and C
    // and C is shown, deleting C leads to the leaf under the question, here B; deleting B leaves C
    // shown.
    if (current_chat.current_id &&
        std::find(removed.begin(), removed.end(), *current_chat.current_id) != removed.end()) {
        if (parent) {
            current_chat.current_id = current_chat.latest_leaf(*parent);
        } else {
            // The newest root, the last of equal times.
            const auto roots = chat::root_ids_by_time(current_chat.messages);
            current_chat.current_id =
                roots.empty() ? std::nullopt : std::optional<std::string>(current_chat.latest_leaf(roots.back()));
        }
    }
    // Such a chat exists only on this side, so there is nothing to delete or save remotely.
    if (!current_chat.id || current_chat.temporary) return;
    // Before 0.10 there is no route for one message: the save below removes it.
    if (server_config.older_than("0.10.0")) removed.clear();
    for (const std::string& id : removed) {
        spawn_api_task([chat_id = *current_chat.id, id](api::Client c) {
            return delete_message_task(std::move(c), chat_id, id);
        });
    }
    // Sent on newer servers as well, since the parent's list of children and the shown message
    // have changed too.
    save_chat(current_chat);
}

void App::save_chat(const chat::ChatState& chat) {
    if (!chat.id || chat.temporary) return;
    // The object is built now and not when the task runs, so later changes to the chat do not slip
    // into this save.
    spawn_api_task([id = *chat.id, object = chat.to_chat_object()](api::Client c) {
        return save_chat_task(std::move(c), id, object);
    });
}

// [SECTION] Live events

void App::apply_chat_event(json::Value event) {
    // Ids sit at the top of the event, its type under /data/type and its payload under /data/data.
    // Code sessions are handled first, then events about a whole chat, and last those that need a
    // message; events that match nothing are ignored.
    const std::string chat_id = text_member(event, "chat_id");
    const json::Value* type_value = json::pointer(event, "/data/type");
    const std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : std::string();
    const json::Value* data_value = json::pointer(event, "/data/data");
    const json::Value data = data_value ? *data_value : json::Value();

    // Code sessions take only status lines from the live connection, shown
    // under a session while it works.
    if (chat_id.size() >= 5 && chat_id.starts_with("code:")) {
        if (type != "status" || !data.is_object()) return;
        // Cuts off the five characters of "code:", so "code:s1" names session "s1".
        const std::string session_id = chat_id.substr(5);
        const json::Value* done = chat::find_key(data, "done");
        if (done && done->is_boolean() && done->get<bool>()) {
            code.notices.erase(session_id);
        } else if (const std::string* description = chat::find_string(data, "description");
                   description && code.is_working(session_id)) {
            // One line under the session: a server's endless text is cut.
            code.notices[session_id] = std::string(agent::tools::first_chars(*description, kMaxStatusChars));
        }
        return;
    }

    if (std::any_of(running_replies.begin(), running_replies.end(),
                    [&](const auto& reply) { return reply.second == chat_id; })) {
        chat_activity[chat_id] = now();
    }
    const std::string message_id = text_member(event, "message_id");

    if (type == "chat:tags") {
        // The open chat's tags menu shows them at once, and they can be removed there. The
        // chat lists show no tags: they are not read again for them.
        if (find_chat_state(chat_id) != nullptr && !chat_id.empty() && !chat_id.starts_with("local:")) {
            spawn_api_task([chat_id](api::Client c) { return load_chat_tags_task(std::move(c), chat_id); });
        }
        return;
    }
    if (type == "chat:title") {
        // An empty title is no title: the chat keeps the one it has.
        if (!data.is_string() || core::is_blank(data.get_ref<const std::string&>())) return;
        const std::string& title = data.get_ref<const std::string&>();
        if (chat::ChatState* chat = find_chat_state(chat_id)) chat->title = title;
        // A list read already asked for may have been answered before the server named the
        // chat: its answer, arriving later, keeps this title.
        if (event_titles.size() >= kEventTitlesKept && !event_titles.count(chat_id)) {
            event_titles.erase(std::min_element(event_titles.begin(), event_titles.end(), [](const auto& a, const auto& b) {
                return a.second.second < b.second.second;
            }));
        }
        // The count of list reads at this moment is kept beside the title, so that it can be told
        // which answers were asked for earlier.
        event_titles[chat_id] = {title, list_reads};
        // The lists that show the chat take the title as it is; one that does not is read again.
        if (!retitle_chat_in_lists(chat_id, title)) refresh_chat_lists();
        return;
    }
    if (type == "chat:active") {
        const json::Value* active = data.is_object() ? chat::find_key(data, "active") : nullptr;
        if (!active || !active->is_boolean()) return;
        // Copied out, because finish_reply erases from running_replies while the loop below runs.
        const std::vector<std::string> ids = chat::collect_matching_keys(running_replies, chat_id);
        if (active->get<bool>()) {
            // The server reports that it is working on the chat, so its running replies may be
            // ended by a later inactive event.
            heard_replies.insert(ids.begin(), ids.end());
            return;
        }
        // The end of an earlier task of the chat can arrive after a new reply was posted: it
        // ends only replies the server has started on.
        for (const std::string& id : ids) {
            if (heard_replies.count(id)) finish_reply(id, true);
        }
        return;
    }

    chat::ChatState* chat = find_chat_state(chat_id);
    if (chat == nullptr) {
        // A temporary chat has no server id: its reply, running or ended, names the chat.
        auto reply = temporary_replies.find(message_id);
        // The message id must be known under exactly this "local:" id. An event from an earlier
        // session therefore does not reach the reply.
        if (reply == temporary_replies.end() || reply->second != chat_id || !chat_id.starts_with("local:")) return;
        chat = chat_state_with_message(message_id);
        if (chat == nullptr) return;
    }
    auto found = chat->messages.find(message_id);
    if (found == chat->messages.end()) return;
    Message& message = found->second;
    // An event for the message itself also proves that the server has started on it.
    if (running_replies.count(message_id)) heard_replies.insert(message_id);

    if (type == "files" || type == "chat:message:files") {
        if (const json::Value* files = chat::find_key(data, "files"); files && files->is_array()) {
            // The event carries the full list, so it replaces the files instead of adding to them.
            message.files = files->get<std::vector<json::Value>>();
        }
    } else if (type == "status") {
        chat::append_event_entry(message.status_history, data);
    } else if (type == "source" || type == "citation") {
        chat::append_event_entry(message.sources, data);
    } else if (type == "message" || type == "chat:message:delta") {
        if (const std::string* delta = chat::find_string(data, "content")) message.content += *delta;
    } else if (type == "replace" || type == "chat:message") {
        // The whole text is replaced; an event without text content empties it.
        message.content = text_member(data, "content");
    } else if (type == "chat:completion") {
        const json::Value* output = chat::find_key(data, "output");
        // Structured output is the fuller form, so when it is present the content is rebuilt from
        // it and a plain content member is ignored.
        if (output && output->is_array()) {
            message.output = output->get<std::vector<json::Value>>();
            message.content = chat::output_text(message.output);
        } else if (const std::string* content = chat::find_string(data, "content")) {
            message.content = *content;
        }
        // The delta counts only when the event has no output at all; otherwise text already
        // included in the output would be added a second time.
        if (const json::Value* delta = json::pointer(data, "/choices/0/delta/content");
            delta && delta->is_string() && output == nullptr) {
            message.content += delta->get_ref<const std::string&>();
        }
        if (const json::Value* error = chat::find_key(data, "error"); error && !error->is_null()) {
            // Stored errors keep one shape: a bare "timeout" becomes {"content": "timeout"}, while
            // an object is stored as it is.
            message.error = error->is_object() ? *error : json::Value{{"content", *error}};
        }
        // The list is taken only while the message has no sources, so those that arrived through
        // their own events are not doubled.
        if (const json::Value* sources = chat::find_key(data, "sources");
            sources && sources->is_array() && message.sources.empty()) {
            for (const json::Value& source : *sources) chat::append_event_entry(message.sources, source);
        }
        if (const json::Value* usage = chat::find_key(data, "usage"); usage && !usage->is_null()) message.usage = *usage;
        if (const std::string* title = chat::find_string(data, "title"); title && !core::is_blank(*title)) {
            chat->title = *title;
        }
        // Looked at last, because finish_reply reads the content and error set above for its
        // notification.
        if (const json::Value* done = chat::find_key(data, "done"); done && done->is_boolean() && done->get<bool>()) {
            finish_reply(message_id, true);
        }
    } else if (type == "chat:tasks:cancel") {
        finish_reply(message_id, true);
    } else if (type == "chat:message:error") {
        if (const json::Value* error = chat::find_key(data, "error")) {
            // An event without an error member clears the earlier error.
            message.error = *error;
        } else {
            message.error.reset();
        }
    } else if (type == "chat:message:tasks") {
        if (const json::Value* tasks = chat::find_key(data, "tasks"); tasks && tasks->is_array()) {
            // The task list belongs to the chat, not to the message the event names.
            chat->tasks = tasks->get<std::vector<json::Value>>();
        }
    } else if (type == "response:completion") {
        // The output items are updated first, since the text below may be rebuilt from them.
        chat::apply_responses_event(message.output, data);
        const std::string kind = text_member(data, "type");
        if (kind == "response.output_text.delta") {
            // A text delta is simply appended, which avoids rebuilding the whole text for every
            // piece.
            if (const std::string* delta = chat::find_string(data, "delta")) message.content += *delta;
        } else if (kind == "response.completed" || (kind.size() >= 5 && kind.ends_with(".done"))) {
            // At the end of a part the text is rebuilt from the items, which corrects drift in the
            // appended pieces. Empty output text leaves what has been written.
            std::string text = chat::output_text(message.output);
            if (!text.empty()) message.content = std::move(text);
        }
    } else if (type == "chat:message:follow_ups") {
        // Cleared before the check, so a malformed list leaves no follow-ups. One entry that is
        // not text rejects the whole list.
        message.follow_ups.clear();
        const json::Value* list = chat::find_key(data, "follow_ups");
        if (list && list->is_array() &&
            std::all_of(list->begin(), list->end(), [](const json::Value& e) { return e.is_string(); })) {
            message.follow_ups = list->get<std::vector<std::string>>();
        }
    }
}

// [SECTION] Server calls that wait for the user

void App::handle_server_call(uint64_t ack_id, uint64_t connection, const json::Value& call) {
    // The server waits for an acknowledgement. It is given at once for calls not handled here, and
    // through answer_server_request for those put to the user.
    const json::Value* type_value = json::pointer(call, "/data/type");
    std::string type = type_value && type_value->is_string() ? type_value->get<std::string>() : std::string();
    const json::Value* data_value = json::pointer(call, "/data/data");
    json::Value data = data_value ? *data_value : json::Value();
    if (const std::string* chat_id = chat::find_string(call, "chat_id")) chat_activity[*chat_id] = now();
    if (type == "execute") {
        send_socket_ack(connection, ack_id, json::Value{{"error", "Corvane can't run browser code."}});
    } else if (type == "input" || type == "confirmation" || type == "request:user_input") {
        // A newer call wins: the one waiting is told it was cancelled.
        if (server_request) {
            // If the waiting request came from a tool call, this answer has neither the status
            // "answered" nor the value true, so it counts as a rejection.
            answer_server_request(json::Value{{"answers", json::Value::object()}, {"status", "cancelled"}});
        }
        ServerRequest request;
        request.request_type = std::move(type);
        request.value = text_member(data, "value");
        request.data = std::move(data);
        request.ack_id = ack_id;
        // The ack id goes together with its connection, so the answer is sent for the connection
        // that asked, even if another one is open by then.
        request.connection = connection;
        request.arrived_at = now();
        server_request = std::move(request);
    } else {
        // Nothing here runs it; an answer keeps the server from waiting for ever.
        send_socket_ack(connection, ack_id, json::Value());
    }
}

void App::answer_server_request(json::Value answer) {
    if (!server_request) return;
    // Taken out and cleared before anything is sent, so a second answer to the same request finds
    // nothing to do.
    ServerRequest request = std::move(*server_request);
    server_request.reset();
    // Two kinds of request share this way in: a live call is acknowledged on its connection, while
    // a tool call found in a stored message is resolved by a task.
    if (!request.tool_call) {
        send_socket_ack(request.connection, request.ack_id, std::move(answer));
        return;
    }
    std::string action;
    std::optional<json::Value> answers;
    if (request.request_type == "request:user_input") {
        const std::string* status = chat::find_string(answer, "status");
        // Only this status passes the answers on; a cancelled or missing status rejects the
        // question.
        if (status && *status == "answered") {
            action = "answer";
            if (const json::Value* given = chat::find_key(answer, "answers")) answers = *given;
        } else {
            action = "reject";
        }
    } else {
        // Only the JSON value true approves. Null, text or an object rejects, so a tool does not
        // run on an unclear answer.
        action = answer.is_boolean() && answer.get<bool>() ? "approve" : "reject";
    }
    ServerRequest::ToolCall call = std::move(*request.tool_call);
    // The message still shows the call as pending until the server's update arrives. Without this
    // mark, such as "m1:c1", ask_pending_tool_call would put the same question again in the next
    // frame.
    answered_tool_calls.insert(call.message_id + ":" + call.call_id);
    spawn_api_task([&](api::Client c) {
        return resolve_question_task(std::move(c), call.chat_id, call.message_id, call.call_id, action, answers);
    });
}

void App::ask_pending_tool_call() {
    // One request at a time. A chat without a server id cannot be resolved on the server, so it is
    // not asked about.
    if (server_request || !current_chat.id || !current_chat.current_id) return;
    // Every frame, so cheaply for a chat of thousands of messages: most often no message
    // at all waits on a tool call. The finished ones are looked at again only when the
    // chat changed; a reply being written changes in place and is looked at every frame.
    const chat::MessageMap& messages = current_chat.messages;
    const auto waits = [](const chat::Message& m) {
        // The cheap tests come first, so the search for pending calls runs only on replies that
        // have output.
        return !m.output.empty() && m.role != "user" && chat::pending_tool_calls(m.output).has_value();
    };
    if (tool_call_scan.revision != messages.revision()) {
        tool_call_scan.revision = messages.revision();
        // Only finished messages enter the cached result; the unfinished ones are tested below in
        // every frame.
        tool_call_scan.finished_waits = std::any_of(messages.begin(), messages.end(), [&](const auto& entry) {
            return entry.second.done && waits(entry.second);
        });
    }
    const std::vector<const chat::Message*>& open = messages.unfinished();
    if (!tool_call_scan.finished_waits &&
        std::none_of(open.begin(), open.end(), [&](const chat::Message* m) { return waits(*m); }))
        return;
    // From the shown leaf up along the parent links; a loop in the links cannot take more
    // steps than there are messages.
    const std::string* at = &*current_chat.current_id;
    for (size_t steps = 0; at && steps < messages.size(); ++steps) {
        auto found = messages.find(*at);
        if (found == messages.end()) break;
        // Moves up before the tests below, so that each `continue` goes on with the parent instead
        // of the same message.
        at = found->second.parent_id ? &*found->second.parent_id : nullptr;
        if (found->second.role == "user" || found->second.output.empty()) continue;
        const std::string* id = &found->first;
        std::optional<chat::ToolCallView> call = chat::pending_tool_calls(found->second.output);
        if (!call) continue;
        // Ends the search instead of going further up: the nearest pending call is already
        // answered or its reply is still running, and older calls must not be asked about in its
        // place.
        if (answered_tool_calls.count(*id + ":" + call->call_id) || running_replies.count(*id)) return;
        ServerRequest request;
        if (call->name == "ask_user") {
            request.request_type = "request:user_input";
            const json::Value* questions = chat::find_key(call->arguments, "questions");
            const json::Value* allow_other = chat::find_key(call->arguments, "allow_other");
            // Missing questions become an empty list, and a missing or non-boolean allow_other
            // counts as true.
            request.data = json::Value{
                {"questions", questions ? *questions : json::Value::array()},
                {"allow_other", allow_other && allow_other->is_boolean() ? allow_other->get<bool>() : true},
                {"timeout_ms", nullptr}};
        } else {
            // Calls other than ask_user are put as a yes or no question that shows the tool's name
            // and arguments, so the user sees what would run.
            request.request_type = "confirmation";
            request.data = json::Value{
                {"title", fmt::format("Allow {}?", call->name)},
                {"message", fmt::format("The model wants to run the tool \"{}\" with:\n{}", call->name,
                                        chat::pretty_json(call->arguments))}};
        }
        // Setting tool_call makes answer_server_request resolve the call on the server by these
        // three ids; ack_id and connection play no part.
        request.tool_call = ServerRequest::ToolCall{*current_chat.id, *id, call->call_id};
        request.arrived_at = now();
        server_request = std::move(request);
        return;
    }
}

}  // namespace corvane::app
