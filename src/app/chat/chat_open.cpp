// Opening, switching and parking chats, and the two message actions that talk
// to the server about one reply: rating and forking. A chat whose reply still
// runs is parked when the user leaves it; its reply keeps arriving and it comes
// back as it was.

#include "src/app/app.hpp"
#include "src/app/rules/list_building.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/app/chat/chat_open_tasks.hpp"
#include "src/chat/tool_calls.hpp"
#include "src/app/rules/seasonal.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace corvane::app {

namespace {

// The chat's row in the sidebar's lists: the chat list, the pinned chats, then the folders.
const api::ChatListItem* listed_chat(const App& app, const std::string& chat_id) {
    auto find_in = [&](const std::vector<api::ChatListItem>& list) -> const api::ChatListItem* {
        auto it = std::find_if(list.begin(), list.end(), [&](const api::ChatListItem& i) { return i.id == chat_id; });
        return it == list.end() ? nullptr : &*it;
    };
    if (const auto* item = find_in(app.chats)) return item;
    if (const auto* item = find_in(app.pinned_chats)) return item;
    for (const auto& [folder, list] : app.folder_chats) {
        if (const auto* item = find_in(list)) return item;
    }
    return nullptr;
}

// The stored rating of an annotation: its integer "rating", else 0.
int64_t stored_rating(const json::Value& annotation) {
    auto rating = annotation.find("rating");
    if (rating == annotation.end()) return 0;
    if (rating->is_number_unsigned()) {
        uint64_t value = rating->get<uint64_t>();
        return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(value) : 0;
    }
    if (rating->is_number_integer()) return rating->get<int64_t>();
    return 0;
}

// The evaluation record of a rating, as the server keeps it for model evaluations.
json::Value rating_feedback(const std::string& chat_id, const api::Message& message, int64_t rating,
                            const std::string& user_id) {
    json::Value data = json::Value::object();
    data["rating"] = rating;
    data["model_id"] = message.model.value_or("");
    data["sibling_model_ids"] = nullptr;
    data["reason"] = "";
    data["comment"] = "";
    json::Value meta = json::Value::object();
    meta["chat_id"] = chat_id;
    meta["message_id"] = message.id;
    meta["message_index"] = message.parent_id ? json::Value(*message.parent_id) : json::Value();
    meta["arena"] = false;
    json::Value record = json::Value::object();
    record["type"] = "rating";
    record["data"] = std::move(data);
    record["meta"] = std::move(meta);
    record["snapshot"] = json::Value{{"chat", json::Value{{"id", chat_id}}}};
    record["user_id"] = user_id;
    return record;
}

}  // namespace

// [SECTION] Switching

void App::park_current_chat() {
    if (!current_chat_busy()) return;
    background_chats.push_back(std::move(current_chat));
    current_chat = chat::ChatState::create({});
}

void App::drop_tool_call_request() {
    // A question raised from a reply's tool call belongs to the chat on screen; it is
    // asked again when that chat comes back. A socket call stays until answered.
    if (server_request && server_request->tool_call) server_request.reset();
}

void App::new_chat() {
    drop_tool_call_request();
    park_current_chat();
    view = View::Chat;
    std::vector<std::string> chosen = selected_models;
    if (!models.empty()) {
        retain_known_model_ids(chosen, models);
        if (chosen.empty()) chosen = default_chat_models();
    }
    selected_models = chosen;
    // The temporary switch carries over only from a chat that is still empty.
    const bool temporary = current_chat.temporary && current_chat.messages.empty();
    if (!current_chat.messages.empty()) frame_trim.let_go();
    current_chat = chat::ChatState::create(std::move(chosen));
    current_chat.temporary = temporary;
    inline_edit.reset();
    attachments.clear();
    focus_composer = true;
    defaults_applied_for.reset();
}

void App::open_chat(const std::string& chat_id) {
    if (const api::ChatListItem* item = listed_chat(*this, chat_id);
        item && ui::seasonal::chat_row_frosted(config, chat_id, item->updated_at)) {
        ui::seasonal::mark_chat_seen_today(config, chat_id);
        thawing_chat = std::make_pair(chat_id, now());
    }
    drop_tool_call_request();
    if (current_chat.id == chat_id && view == View::Chat) return;
    // A second click while the chat is on its way asks for nothing more.
    if (awaited_chat_id == chat_id && view == View::Chat) return;
    view = View::Chat;
    park_current_chat();
    inline_edit.reset();
    auto parked = std::find_if(background_chats.begin(), background_chats.end(),
                               [&](const chat::ChatState& chat) { return chat.id == chat_id; });
    if (parked != background_chats.end()) {
        // Its replies never stopped arriving: it comes back as it is, without a request.
        current_chat = std::move(*parked);
        background_chats.erase(parked);
        selected_models = current_chat.models;
        scroll_to_bottom = true;
        return;
    }
    // The shown chat stays until the answer arrives; answers for other chats are dropped.
    awaited_chat_id = chat_id;
    spawn_api_task([chat_id](api::Client c) { return open_chat_task(std::move(c), chat_id); });
}

void App::show_opened_chat(AppMessage::ChatOpened opened) {
    if (awaited_chat_id && *awaited_chat_id != opened.record.id) return;
    awaited_chat_id.reset();
    chat::ChatState state;
    if (opened.state) {
        state = std::move(*opened.state);
    } else {
        state = chat::ChatState::take_chat_object(opened.record);
        state.mark_empty_replies();
    }
    name_unnamed_replies(state);
    if (!state.models.empty()) {
        std::vector<std::string> known = collect_known_models(state.models, models);
        selected_models = known.empty() ? state.models : std::move(known);
    }
    if (state.id) {
        // Replies the server is still writing are followed again, starting with a status check.
        for (std::string& id : chat::collect_running_message_ids(state.messages)) {
            running_replies[std::move(id)] = *state.id;
        }
        chat_activity.erase(*state.id);
    }
    if (!current_chat.messages.empty()) frame_trim.let_go();
    current_chat = std::move(state);
    scroll_to_bottom = true;
    focus_composer = true;
    if (current_chat.id) {
        spawn_api_task([id = *current_chat.id](api::Client c) { return load_chat_tags_task(std::move(c), id); });
    }
}

// [SECTION] Rating and forking

void App::rate_message(const std::string& message_id, int64_t rating) {
    if (!current_chat.id) return;
    const std::string chat_id = *current_chat.id;
    auto found = current_chat.messages.find(message_id);
    if (found == current_chat.messages.end()) return;
    api::Message& message = found->second;
    // The rating lives in an object; an annotation of any other kind holds no rating to keep.
    json::Value annotation = message.annotation && message.annotation->is_object() ? *message.annotation
                                                                                   : json::Value::object();
    if (stored_rating(annotation) == rating) rating = 0;
    annotation["rating"] = rating;
    message.annotation = std::move(annotation);
    json::Value feedback = rating_feedback(chat_id, message, rating, user ? user->id : std::string());
    // A first rating is saved with the chat once the server named its feedback record.
    const bool first = !message.feedback_id || message.feedback_id->empty();
    if (!first) save_chat(current_chat);
    // Two quick ratings must not race each other to the server: the newer one
    // waits for the answer to the one on its way and replaces any that waits.
    if (auto waiting = feedback_in_flight.find(message_id); waiting != feedback_in_flight.end()) {
        waiting->second = std::move(feedback);
        return;
    }
    send_feedback(message_id, message.feedback_id, std::move(feedback));
}

void App::send_feedback(const std::string& message_id, std::optional<std::string> feedback_id, json::Value record) {
    if (!client) return;
    feedback_in_flight[message_id].reset();
    if (!feedback_id || feedback_id->empty()) {
        spawn_api_task([message_id, record = std::move(record)](api::Client c) {
            return send_feedback_task(std::move(c), message_id, record);
        });
    } else {
        spawn_api_task([message_id, id = std::move(*feedback_id), record = std::move(record)](api::Client c) {
            return update_feedback_task(std::move(c), message_id, id, record);
        });
    }
}

void App::fork_chat(const std::string& message_id) {
    if (!current_chat.id || current_chat.temporary) {
        push_toast(ToastKind::Info, "Only saved chats can be forked.");
        return;
    }
    if (!server_config.serves_fork()) {
        push_toast(ToastKind::Info, kForkUnsupported);
        return;
    }
    if (current_chat_busy()) {
        push_toast(ToastKind::Info, "Wait for the current response to finish before forking.");
        return;
    }
    spawn_api_task([chat_id = *current_chat.id, message_id](api::Client c) {
        return fork_chat_task(std::move(c), chat_id, message_id);
    });
}

// [SECTION] Inbox

bool App::handle_open_message(AppMessage& message) {
    if (auto* opened = message.get<AppMessage::ChatOpened>()) {
        show_opened_chat(std::move(*opened));
        return true;
    }
    if (auto* failed = message.get<AppMessage::ChatOpenFailed>()) {
        if (awaited_chat_id == failed->chat_id) awaited_chat_id.reset();
        // Servers answer 401 for a chat that does not exist: that alone does not end the session.
        warn_or_check_session("Could not open the chat: " + failed->error, failed->error.starts_with("401"));
        return true;
    }
    if (auto* tags = message.get<AppMessage::ChatTags>()) {
        if (chat::ChatState* chat = find_chat_state(tags->chat_id)) chat->tags = std::move(tags->tags);
        return true;
    }
    if (auto* forked = message.get<AppMessage::ChatForked>()) {
        open_chat(forked->chat_id);
        refresh_chat_lists();
        push_toast(ToastKind::Success, "Chat forked");
        return true;
    }
    if (auto* saved = message.get<AppMessage::FeedbackSaved>()) {
        std::optional<json::Value> next;
        if (auto flight = feedback_in_flight.find(saved->message_id); flight != feedback_in_flight.end()) {
            next = std::move(flight->second);
            feedback_in_flight.erase(flight);
        }
        std::optional<std::string> feedback_id;
        if (saved->error) {
            warn_or_check_session(*saved->error, saved->error->starts_with("401"));
            if (!saved->feedback_id.empty()) feedback_id = saved->feedback_id;
            // The rating still belongs in the chat.
            if (chat::ChatState* chat = chat_state_with_message(saved->message_id); chat && saved->feedback_id.empty())
                save_chat(*chat);
        } else {
            feedback_id = saved->feedback_id;
            // The chat may have been parked meanwhile; it keeps the id all the same.
            if (chat::ChatState* chat = chat_state_with_message(saved->message_id)) {
                auto& stored = chat->messages.at(saved->message_id).feedback_id;
                if (stored != saved->feedback_id) {
                    stored = saved->feedback_id;
                    save_chat(*chat);
                }
            }
            push_toast(ToastKind::Success, "Thanks for your feedback!");
        }
        // A rating made while this one travelled goes now, to the record this answer names.
        if (next) send_feedback(saved->message_id, std::move(feedback_id), std::move(*next));
        return true;
    }
    return false;
}

}  // namespace corvane::app
