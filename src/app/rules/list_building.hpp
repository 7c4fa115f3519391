#pragma once
// List-building rules: each builds a new list from one its caller holds,
// never changes its input (app::drain_bytes apart) and keeps input order
// unless its comment says otherwise.
//
// Rules over records are templates that read only the fields named in their
// comment, so they serve the record types of the api, chat, agent and ui
// modules alike.

#include "src/api/record_helpers.hpp"
#include "src/api/workspace_records.hpp"
#include "src/core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::app {
using Json = json::Value;

// "> {line}" per line of the text; an empty line becomes ">" alone.
std::vector<std::string> quote_lines(std::string_view text);

// Model ids of a chat that equal the `id` of a loaded model; duplicates stay.
template <class Model>
std::vector<std::string> collect_known_models(const std::vector<std::string>& ids, const std::vector<Model>& models) {
    std::vector<std::string> known;
    for (const auto& id : ids) {
        if (std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.id == id; })) {
            known.push_back(id);
        }
    }
    return known;
}

// Display names (`name`, else the id) of the selected models whose first
// loaded record lacks the "vision" capability; unknown ids are skipped.
template <class Model, class HasVision>
std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<Model>& models, HasVision has_vision) {
    std::vector<std::string> names;
    for (const auto& id : ids) {
        auto found = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.id == id; });
        if (found == models.end() || has_vision(*found)) continue;
        names.push_back(found->name.empty() ? id : found->name);
    }
    return names;
}

// The same for the loaded models, by their "vision" capability.
std::vector<std::string> collect_models_without_vision(const std::vector<std::string>& ids,
                                                       const std::vector<api::Model>& models);

// The server file records of the attachments whose upload finished, read with
// `file_of` (an optional record, absent before the upload answered).
template <class Attachment, class FileOf>
std::vector<Json> collect_attachment_files(const std::vector<Attachment>& attachments, FileOf file_of) {
    std::vector<Json> files;
    for (const auto& attachment : attachments) {
        const auto& file = file_of(attachment);
        if (file) files.push_back(*file);
    }
    return files;
}

// Every id of the chat's tool-id set, in the set's own order.
template <class Set>
std::vector<std::string> collect_request_parts(const Set& tool_ids) {
    return std::vector<std::string>(tool_ids.begin(), tool_ids.end());
}

// Takes the bytes of [begin, end) out of the buffer; later bytes close the gap.
template <class Buffer>
Buffer drain_bytes(Buffer& buffer, size_t begin, size_t end) {
    Buffer taken(buffer.begin() + static_cast<std::ptrdiff_t>(begin), buffer.begin() + static_cast<std::ptrdiff_t>(end));
    buffer.erase(buffer.begin() + static_cast<std::ptrdiff_t>(begin), buffer.begin() + static_cast<std::ptrdiff_t>(end));
    return taken;
}

// Each line of an export answer parsed as JSON; lines that do not parse are
// skipped.
std::vector<Json> collect_export_items(std::string_view text);
std::vector<std::string> strs_to_strings(const std::vector<std::string_view>& texts);
// The string elements of a JSON array; other elements are skipped.
std::vector<std::string> collect_array_strings(const Json& array);
// The program's arguments without the first (its own path).
std::vector<std::string> collect_relaunch_args(const std::vector<std::string>& args);

}  // namespace corvane::app

namespace corvane::api {

// The string "text" of each object element of a content array.
std::vector<std::string> collect_content_texts(const json::Value& parts);

}  // namespace corvane::api

namespace corvane::chat {

// [SECTION] Chat tree and running replies. A message map goes from id to a
// message with `id`, `parent_id` (optional), `timestamp`, `role` and `done`.

template <class MessageMap>
auto collect_messages_by_id(const std::vector<std::string>& ids, const MessageMap& messages) {
    std::vector<const typename MessageMap::mapped_type*> found;
    for (const auto& id : ids) {
        auto it = messages.find(id);
        if (it != messages.end()) found.push_back(&it->second);
    }
    return found;
}

template <class MessageMap>
auto collect_root_messages(const MessageMap& messages) {
    std::vector<const typename MessageMap::mapped_type*> roots;
    for (const auto& [id, message] : messages) {
        if (!message.parent_id) roots.push_back(&message);
    }
    return roots;
}

template <class Message>
std::vector<std::string> collect_message_ids(const std::vector<const Message*>& messages) {
    std::vector<std::string> ids;
    for (const Message* m : messages) ids.push_back(m->id);
    return ids;
}

template <class Message>
auto collect_message_times(const std::vector<const Message*>& messages) {
    using Time = std::decay_t<decltype(messages.front()->timestamp)>;
    if constexpr (requires(Time t) { t.has_value(); }) {
        std::vector<typename Time::value_type> times;
        for (const Message* m : messages) {
            if (m->timestamp) times.push_back(*m->timestamp);
        }
        return times;
    } else {
        std::vector<Time> times;
        for (const Message* m : messages) times.push_back(m->timestamp);
        return times;
    }
}

// For each time, the id of the last child with that time; times no child has
// are skipped.
template <class Time, class Message>
std::vector<std::string> collect_child_ids_by_time(const std::vector<Time>& times,
                                                   const std::vector<const Message*>& children) {
    std::vector<std::string> ids;
    for (const auto& time : times) {
        const Message* last = nullptr;
        for (const Message* child : children) {
            if (child->timestamp == time) last = child;
        }
        if (last) ids.push_back(last->id);
    }
    return ids;
}

template <class MessageMap>
std::vector<std::string> collect_unfinished_ids(const MessageMap& messages) {
    std::vector<std::string> ids;
    for (const auto& [id, message] : messages) {
        if (!message.done) ids.push_back(id);
    }
    return ids;
}

// Replies still being generated: not done, not the user's, and not waiting for
// the user's approval of a tool call (as `waits_for_approval` tells).
template <class MessageMap, class WaitsForApproval>
std::vector<std::string> collect_running_message_ids(const MessageMap& messages, WaitsForApproval waits_for_approval) {
    std::vector<std::string> ids;
    for (const auto& [id, message] : messages) {
        if (!message.done && message.role != "user" && !waits_for_approval(message)) ids.push_back(id);
    }
    return ids;
}

// The reply ids (running replies: reply id -> chat id) of one chat.
template <class RunningReplies>
std::vector<std::string> collect_matching_keys(const RunningReplies& running, std::string_view chat_id) {
    std::vector<std::string> ids;
    for (const auto& [reply_id, reply_chat] : running) {
        if (reply_chat == chat_id) ids.push_back(reply_id);
    }
    return ids;
}

// Each line without a leading "> ", else without a single leading ">".
std::vector<std::string> collect_unquoted_lines(std::string_view text);

}  // namespace corvane::chat

namespace corvane::agent {

// The tool definitions whose "/function/name" is a string other than
// "edit_file", "write_file" and "run_command".
std::vector<json::Value> collect_read_only_tools(const std::vector<json::Value>& definitions);

}  // namespace corvane::agent

namespace corvane::agent::tools {

// The last `count` characters, last character first; never part of one.
std::vector<std::string_view> collect_tail_chars(std::string_view text, size_t count);

}  // namespace corvane::agent::tools

namespace corvane::ui::code_mode {

// Table entries whose `name` begins with the typed text (bytes, with case).
template <class Command>
std::vector<const Command*> collect_matching_commands(const std::vector<Command>& table, std::string_view typed) {
    std::vector<const Command*> found;
    for (const auto& command : table) {
        if (std::string_view(command.name).starts_with(typed)) found.push_back(&command);
    }
    return found;
}

std::string replace_byte(std::string_view text, char from, char to);

}  // namespace corvane::ui::code_mode

namespace corvane::ui::modals {

inline constexpr size_t DIALOG_ROW_LIMIT = 30;

template <class Chat>
std::vector<Chat> collect_dialog_rows(const std::vector<Chat>& chats) {
    return std::vector<Chat>(chats.begin(), chats.begin() + static_cast<std::ptrdiff_t>(std::min(chats.size(), DIALOG_ROW_LIMIT)));
}

}  // namespace corvane::ui::modals

namespace corvane::ui::workspace {

// True when the search text is empty or the field lower-cased contains it
// lower-cased.
bool matches_query(std::string_view search, std::string_view field);

// The records of which any search field (as `fields_of` lists them) matches.
template <class Record, class FieldsOf>
std::vector<Record> collect_workspace_rows(const std::vector<Record>& records, std::string_view search,
                                           FieldsOf fields_of) {
    std::vector<Record> rows;
    for (const auto& record : records) {
        const auto fields = fields_of(record);
        if (std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return matches_query(search, f); })) {
            rows.push_back(record);
        }
    }
    return rows;
}

// The fields each workspace list is searched in.
std::vector<std::string_view> search_fields(const api::Note& note);
std::vector<std::string_view> search_fields(const api::Tool& tool);
std::vector<std::string_view> search_fields(const api::Model& model);  // display name, then id
std::vector<std::string_view> search_fields(const api::Prompt& prompt);
std::vector<std::string_view> search_fields(const api::Knowledge& knowledge);

template <class Record>
std::vector<Record> collect_workspace_rows(const std::vector<Record>& records, std::string_view search) {
    return collect_workspace_rows(records, search, [](const Record& r) { return search_fields(r); });
}

}  // namespace corvane::ui::workspace

namespace corvane::ui::code {

// Pieces split at each line feed, trimmed at the end; blank pieces dropped.
std::vector<std::string> collect_nonblank_lines(std::string_view text);
// Lines that begin with "$ " after leading white space, without those two
// characters; other lines are skipped.
std::vector<std::string> collect_snippet_commands(const std::vector<std::string>& lines);
std::vector<std::string> collect_line_numbers(int64_t first, int64_t last);
std::vector<std::string> collect_terminal_args(std::string_view shell, std::string_view option, std::string_view script,
                                               const std::vector<std::string>& extra);

}  // namespace corvane::ui::code
