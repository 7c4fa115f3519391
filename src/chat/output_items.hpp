#pragma once
// Output items of a reply: the Responses-style item list of a message, kept in
// step with the server's stream events, and turned into display blocks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/api/message.hpp"
#include "src/chat/markup.hpp"

namespace corvane::chat {

using Json = nlohmann::json;
// A message's "output": its items in order.
using OutputList = std::vector<Json>;

// An event may name a position at most this far past the end of a list; one
// that names a position further out is ignored, so a stray index cannot make
// the list grow without bound.
inline constexpr size_t kMaxOutputIndexGap = 1000;

// Lists that server events grow (a message's output items and the parts of
// each, its status history, its sources) stop growing at this many entries;
// events that would add more are dropped, so a long stream of small events
// cannot grow them without bound either.
inline constexpr size_t kMaxEventListEntries = 10000;

// Appends `entry` unless the list already holds kMaxEventListEntries;
// false when it was dropped.
bool append_event_entry(std::vector<Json>& list, Json entry);

// Applies one "response.*" stream event to an output list in place.
// Events of unexpected shape change nothing.
void apply_responses_event(OutputList& output, const Json& event);

// Makes `list` a list long enough to hold `index` (appending filler parts of
// `kind`) and returns the element there.
Json& set_output_item(Json& list, size_t index, std::string_view kind);

// Inserts an item before position `index` (at most the list's length).
void insert_output_item(OutputList& output, size_t index, Json item);

// Display blocks of a message: from its output items when it has any,
// otherwise from its content text.
std::vector<ContentBlock> output_to_markdown(const OutputList& output, std::string_view content);
// A message's blocks in display order: from its output items when it has any, else from its content.
inline std::vector<ContentBlock> message_content_blocks(const api::Message& message) {
    return output_to_markdown(message.output, message.content);
}

// An edited reply's text in its output items: the message items give way to one message item
// holding `text` at the place of the first of them (reasoning and tool items stay); without
// message items it is added at the end. An empty list stays empty.
void replace_output_text(OutputList& output, const std::string& text);

// Appends the texts of a "reasoning_details" list to `text`.
void reasoning_details_text(const Json& parts, std::string& text);

}  // namespace corvane::chat
