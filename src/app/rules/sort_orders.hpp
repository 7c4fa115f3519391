#pragma once
// Sort orders and keep/remove rules that every list showing the same things
// shares. All sorts are stable; every rule keeps the order of what stays.
//
// Rules over records are templates: they read only the fields named in their
// comment, so they serve the record types of the api, chat and code-mode
// modules alike.

#include "src/app/rules/point.hpp"
#include "src/chat/list_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// [SECTION] Orders

// Case-insensitive name order: both names lower-cased with the full Unicode
// mapping, then compared byte by byte.
bool name_less_ci(std::string_view a, std::string_view b);

// Folder references by `name` in that order.
template <class Folder>
void sort_by_name_ci(std::vector<const Folder*>& folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Folder* a, const Folder* b) { return name_less_ci(a->name, b->name); });
}

// sort_by_timestamp: src/chat/list_rules.hpp, where the chat tree orders its roots.

// The seed of a chat's prompt-suggestion choice: FNV-1a over the local id's
// bytes with a fixed start value.
uint64_t suggestion_seed(std::string_view local_id);
// The order key of suggestion `index` under `seed`.
uint64_t suggestion_key(uint64_t index, uint64_t seed);
// Sorts the indices by their key under `seed`.
void shuffle_by_seed(std::vector<size_t>& indices, uint64_t seed);
// The indices of the suggestions the empty chat shows: the first three of the
// shuffled order (fewer when there are fewer suggestions).
std::vector<size_t> shown_suggestion_indices(std::string_view local_id, size_t count);

// [SECTION] Keep and remove rules

// Remove every entry equal to the text (owned or borrowed).
void remove_string(std::vector<std::string>& list, const std::string& text);
void remove_str(std::vector<std::string>& list, std::string_view text);
// Keeps the entries whose last bytes equal the suffix.
void retain_ending_with(std::vector<std::string>& list, std::string_view suffix);
// Removes an entry equal to the one just before it (neighbours only).
void dedup_strings(std::vector<std::string>& list);

// Whether two paths have equal components: a leading separator is a component,
// repeated and trailing separators and inner "." are ignored, ".." is compared
// as it stands (never resolved), so relative and absolute paths never match.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
void remove_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

// retain_known_model_ids, retain_loaded_models: src/chat/list_rules.hpp, where the
// chat's model defaults keep the loaded ones.

// Removes the pending attachments whose `local_id` equals the id.
template <class Attachment>
void remove_attachment(std::vector<Attachment>& attachments, std::string_view local_id) {
    std::erase_if(attachments, [&](const Attachment& a) { return a.local_id == local_id; });
}

// Keeps a background chat while one of its `messages` (a map of id to message)
// is not `done`.
template <class ChatState>
void retain_busy_chats(std::vector<ChatState>& chats) {
    std::erase_if(chats, [](const ChatState& chat) {
        return std::none_of(chat.messages.begin(), chat.messages.end(),
                            [](const auto& entry) { return !entry.second.done; });
    });
}


// Removes the queued completions whose assistant message id (read with
// `message_id_of`) is one of `ids`.
template <class Completion, class MessageIdOf>
void remove_by_ids(std::vector<Completion>& queued, const std::vector<std::string>& ids, MessageIdOf message_id_of) {
    std::erase_if(queued, [&](const Completion& c) {
        return std::find(ids.begin(), ids.end(), message_id_of(c)) != ids.end();
    });
}

}  // namespace corvane::app

namespace corvane::app::code_mode {

// Sessions by `updated_at`, newest first.
template <class Session>
void sort_sessions_newest_first(std::vector<Session>& sessions) {
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const Session& a, const Session& b) { return a.updated_at > b.updated_at; });
}

template <class Session>
void remove_session(std::vector<Session>& sessions, std::string_view id) {
    std::erase_if(sessions, [&](const Session& s) { return s.id == id; });
}

}  // namespace corvane::app::code_mode

namespace corvane::ui::seasonal {

// Points by their angle around `centre`, atan2 in a total order of floats
// (-0 before +0, NaN at the ends).
void sort_points_by_angle(std::vector<app::Point>& points, app::Point centre);

}  // namespace corvane::ui::seasonal
