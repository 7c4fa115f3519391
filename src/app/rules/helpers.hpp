#pragma once
// Small helpers of the App: text and JSON helpers used by many screens and
// tasks. The error contexts and the generic text and list helpers are in
// src/core.

#include "src/app/rules/json_lists.hpp"
#include "src/core/error.hpp"
#include "src/core/error_context.hpp"
#include "src/core/json_lists.hpp"
#include "src/core/text.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::app {

using Json = json::Value;

// [SECTION] Text helpers

// The first `count` characters; never splits a character (an invalid byte
// counts as one character of its own).
std::string take_chars(std::string_view text, size_t count);
// Letters, digits and "-._~" stay; every other byte becomes "%XX".
std::string percent_encode_id(std::string_view text);

// [SECTION] JSON helpers


// The ids that occur in `reference`; all of them when `reference` is empty.
std::set<std::string> ids_in_set(const std::vector<std::string>& ids, const std::set<std::string>& reference);

// The chat ids of the running replies (reply id -> chat id) that are on the
// server: no empty ids, none beginning with "local:".
template <class RunningReplies>
std::set<std::string> server_chat_ids(const RunningReplies& running) {
    std::set<std::string> ids;
    for (const auto& [reply_id, chat_id] : running) {
        if (!chat_id.empty() && !std::string_view(chat_id).starts_with("local:")) ids.insert(chat_id);
    }
    return ids;
}

// "### {ROLE}\n{text}" per message of the path that exists: the plain text of
// replies (as `plain_text_of` gives it), the stored content of the others.
template <class MessageMap, class PlainTextOf>
std::vector<std::string> transcript_entries(const std::vector<std::string>& ids, const MessageMap& messages,
                                            PlainTextOf plain_text_of) {
    std::vector<std::string> entries;
    for (const auto& id : ids) {
        auto found = messages.find(id);
        if (found == messages.end()) continue;
        const auto& message = found->second;
        std::string text = message.role == "assistant" ? std::string(plain_text_of(message)) : message.content;
        entries.push_back("### " + core::to_upper_full(message.role) + "\n" + text);
    }
    return entries;
}

// Content and output of every message that is not the user's and holds
// something: content that is not blank, or a non-empty output list.
template <class MessageMap>
auto non_user_entries(const MessageMap& messages) {
    using Message = typename MessageMap::mapped_type;
    using Output = std::decay_t<decltype(std::declval<const Message&>().output)>;
    std::map<std::string, std::pair<std::string, Output>> entries;
    for (const auto& [id, message] : messages) {
        if (message.role == "user") continue;
        if (core::is_blank(message.content) && message.output.empty()) continue;
        entries.emplace(id, std::make_pair(message.content, message.output));
    }
    return entries;
}

}  // namespace corvane::app

