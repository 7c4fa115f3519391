/*
 * Spares the work that newer live events make needless, and writes full-state frames into their
 * chat messages. `InboxPolicy` does the first while messages wait, giving a newer event the queue
 * place of the one it supersedes; `moot_state_events` does it for a batch already taken out. Both
 * keep one rule for state events: output replaces output or content, content replaces only
 * content, and an event that may touch the content in between blocks the replacement.
 * `App::apply_state_frame` decodes a frame and applies it.
 */
#include "src/app/chat/socket_events.hpp"

#include "src/app/app.hpp"
#include "src/chat/content.hpp"
#include "src/socket/state_frame.hpp"

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

namespace corvane::app {
namespace {

// Event kinds that neither read a message's content or output nor end its reply.
bool leaves_content_alone(std::string_view type) {
    static constexpr std::array<std::string_view, 10> kinds = {
        "status",           "source",         "citation",           "files",      "chat:message:files",
        "chat:message:follow_ups", "chat:message:error", "chat:message:tasks", "chat:title", "chat:tags"};
    for (std::string_view kind : kinds) {
        if (kind == type) return true;
    }
    // An unknown or missing type counts as touching the content, so a new event kind costs a few
    // extra decodes instead of letting a state event move across it.
    return false;
}

// The view points into `data` and lasts no longer than it. A missing key, a value that is not a
// string and an empty string all give the same empty view.
std::string_view text_at(const json::Value& data, const char* key) {
    if (!data.is_object()) return {};
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                               : std::string_view();
}

// The type sits one level down, under "data", while the chat and message ids are read from the
// outer object.
std::string_view event_type(const json::Value& data) {
    if (!data.is_object()) return {};
    auto inner = data.find("data");
    return inner == data.end() ? std::string_view() : text_at(*inner, "type");
}

}  // namespace

const socket::StateFrame* state_frame_of(const AppMessage& message) {
    const auto* socket = std::get_if<AppMessage::Socket>(&message.kind);
    const auto* event = socket ? socket->event.get<socket::SocketEvent::Event>() : nullptr;
    return event ? event->state.get() : nullptr;
}

std::vector<size_t> moot_state_events(const std::vector<AppMessage>& batch) {
    std::vector<size_t> moot(batch.size(), kNotMoot);
    // The newest full-state event seen of each (chat, message) that a later one may replace.
    std::map<std::pair<std::string_view, std::string_view>, size_t> open;
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto* socket = std::get_if<AppMessage::Socket>(&batch[i].kind);
        const auto* event = socket ? socket->event.get<socket::SocketEvent::Event>() : nullptr;
        if (event == nullptr) {
            open.clear();
            continue;
        }
        if (const socket::StateFrame* state = event->state.get()) {
            // The keys are views into the frames of `batch`, which stays untouched while `open`
            // lives, so no ids are copied.
            auto key = std::make_pair(std::string_view(state->chat_id), std::string_view(state->message_id));
            auto [it, fresh] = open.try_emplace(key, i);
            if (!fresh) {
                const socket::StateFrame* older = state_frame_of(batch[it->second]);
                // Output sets the content too; content alone leaves an older output standing.
                if (state->field == socket::StateField::Output || older->field == socket::StateField::Content) {
                    // With output at 0, a status at 1 and output at 2, `moot[0]` becomes 2. With
                    // content at 2 instead, 0 stands, and a later output at 3 makes only 2 moot,
                    // since `open` remembers just the newest.
                    moot[it->second] = i;
                }
                it->second = i;
            }
            continue;
        }
        if (leaves_content_alone(event_type(event->data))) continue;
        const std::string_view chat = text_at(event->data, "chat_id");
        std::erase_if(open, [&](const auto& entry) { return entry.first.first == chat; });
    }
    return moot;
}

bool status_is_shown(const json::Value& data) {
    if (!data.is_object()) return false;
    // Only a boolean true hides the line; "hidden" holding a string or a number is ignored.
    if (auto hidden = data.find("hidden"); hidden != data.end() && hidden->is_boolean() && hidden->get<bool>()) {
        return false;
    }
    return !text_at(data, "description").empty();
}

// Returns the queue position whose message `value` should replace, or nothing when it is to be
// added at `next`. Positions below `first_waiting` have been taken already, so an entry pointing
// there can no longer be replaced and is pointed at `next` instead.
std::optional<uint64_t> InboxPolicy::supersedes(const AppMessage& value, uint64_t first_waiting, uint64_t next) {
    // Entries of messages already taken are dropped now and then, so that events for ever new
    // message ids do not grow the maps.
    if (states_.size() + statuses_.size() > prune_at_) {
        std::erase_if(states_, [&](const auto& entry) { return entry.second.at < first_waiting; });
        std::erase_if(statuses_, [&](const auto& entry) { return entry.second < first_waiting; });
        // The limit follows what survived, so that a large live map is not swept on each call:
        // 3000 entries left keep it at 8192, 5000 raise it to 10000.
        prune_at_ = std::max(2 * kMaxItems, 2 * (states_.size() + statuses_.size()));
    }
    const auto* socket = std::get_if<AppMessage::Socket>(&value.kind);
    const auto* event = socket ? socket->event.get<socket::SocketEvent::Event>() : nullptr;
    if (event == nullptr) {
        // Anything else may read or change what the events apply to: nothing moves across it.
        states_.clear();
        statuses_.clear();
        return std::nullopt;
    }
    if (const socket::StateFrame* state = event->state.get()) {
        const bool output = state->field == socket::StateField::Output;
        auto [it, fresh] = states_.try_emplace(Key(state->chat_id, state->message_id), Slot{next, output});
        if (fresh) return std::nullopt;
        if (it->second.at >= first_waiting && (output || !it->second.output)) {
            // The position stays, since the new event moves into the old one's place, but the kind
            // may change. Content waiting at 10 that is replaced by output turns the slot into
            // output, so the next content event gets a place of its own.
            it->second.output = output;
            return it->second.at;
        }
        it->second = Slot{next, output};
        return std::nullopt;
    }
    const std::string_view type = event_type(event->data);
    const std::string_view chat = text_at(event->data, "chat_id");
    if (type == "status") {
        const json::Value* inner = event->data.is_object() ? json::pointer(event->data, "/data/data") : nullptr;
        const bool shown = inner != nullptr && status_is_shown(*inner);
        // Shown and unshown lines are tracked apart: a hidden status must not push out the waiting
        // one that the view would still display.
        auto key = std::make_pair(Key(chat, text_at(event->data, "message_id")), shown);
        auto [it, fresh] = statuses_.try_emplace(std::move(key), next);
        if (!fresh && it->second >= first_waiting) return it->second;
        it->second = next;
        return std::nullopt;
    }
    if (!leaves_content_alone(type)) {
        // Only the state entries of this chat go. Status entries stay, because what happens to the
        // content does not change which status line is the last to show.
        std::erase_if(states_, [&](const auto& entry) { return entry.first.first == chat; });
    }
    return std::nullopt;
}

void InboxPolicy::replace(AppMessage& waiting, AppMessage&& value) {
    auto* old_socket = std::get_if<AppMessage::Socket>(&waiting.kind);
    auto* old_event = old_socket ? std::get_if<socket::SocketEvent::Event>(&old_socket->event.kind) : nullptr;
    // Taken before the assignment below overwrites the waiting message. It is null for a status
    // line, which then leaves no fallback.
    std::shared_ptr<const socket::StateFrame> older = old_event ? old_event->state : nullptr;
    waiting = std::move(value);
    auto* socket = std::get_if<AppMessage::Socket>(&waiting.kind);
    auto* event = socket ? std::get_if<socket::SocketEvent::Event>(&socket->event.kind) : nullptr;
    // Kept for a newer frame that does not read; only one step back, so nothing piles up.
    if (event && event->state && older) event->fallback = std::move(older);
}

size_t InboxPolicy::weight(const AppMessage& message) const {
    // Roughly what a message keeps in memory; live events by the frames they came in.
    constexpr size_t kBase = 256;
    const auto* socket = std::get_if<AppMessage::Socket>(&message.kind);
    if (socket == nullptr) return kBase;
    const auto* event = socket->event.get<socket::SocketEvent::Event>();
    // Parsed JSON takes a few times its text.
    if (event == nullptr || event->state == nullptr) return kBase + 4 * socket->event.bytes;
    // The fallback is a second whole frame in memory, so it counts too: a 1000-byte frame with a
    // 900-byte fallback weighs 2156.
    return kBase + event->state->frame.size() + (event->fallback ? event->fallback->frame.size() : 0);
}

chat::ChatState* App::find_chat_state(std::string_view chat_id) {
    if (current_chat.id && *current_chat.id == chat_id) return &current_chat;
    for (chat::ChatState& chat : background_chats) {
        if (chat.id && *chat.id == chat_id) return &chat;
    }
    return nullptr;
}

// False means only that the frame could not be decoded. A frame for an unknown chat or message
// gives true, though nothing was changed.
bool App::apply_state_frame(const socket::StateFrame& frame) {
    Result<socket::StateEvent> event = socket::decode_state_event(frame);
    if (!event) {
        if (std::getenv("CORVANE_DEBUG_STREAM") != nullptr) {
            std::fprintf(stderr, "[socket] %s\n", event.error().to_string().c_str());
        }
        return false;
    }
    // Code sessions take only status lines from the live connection.
    if (event->chat_id.starts_with("code:") && event->chat_id.size() >= 5) return true;
    const bool running = std::any_of(running_replies.begin(), running_replies.end(),
                                     [&](const auto& reply) { return reply.second == event->chat_id; });
    // Noted before the chat is looked up, so a running reply counts as active even if its message
    // is not found below.
    if (running) chat_activity[event->chat_id] = now();

    chat::ChatState* chat = find_chat_state(event->chat_id);
    if (chat == nullptr) {
        // A temporary chat has no server id: its running reply names the chat.
        auto reply = running_replies.find(event->message_id);
        if (reply == running_replies.end() || reply->second != event->chat_id) return true;
        if (std::as_const(current_chat.messages).count(event->message_id)) {
            chat = &current_chat;
        } else {
            for (chat::ChatState& parked : background_chats) {
                if (std::as_const(parked.messages).count(event->message_id)) chat = &parked;
                if (chat) break;
            }
        }
        if (chat == nullptr) return true;
    }
    // A reply still being written grows in place; any other message changes the chat.
    chat::Message* message = chat->messages.streaming(event->message_id);
    if (message == nullptr) {
        auto found = chat->messages.find(event->message_id);
        if (found == chat->messages.end()) return true;
        message = &found->second;
    }
    if (running_replies.count(event->message_id)) heard_replies.insert(event->message_id);
    if (event->output) {
        message->output = std::move(*event->output);
        // Content is derived from the output here so that the two agree, while the other branch
        // leaves the output as it was. The replacement rule for waiting events rests on this
        // difference.
        message->content = chat::output_text(message->output);
    } else {
        message->content = std::move(event->content);
    }
    return true;
}

}  // namespace corvane::app
