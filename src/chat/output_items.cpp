/*
 * Keeps a reply's item list in step with streamed events and turns that list into display blocks.
 * apply_responses_event works out which item an event aims at; whole items then go to
 * apply_item_event, while text pieces go to apply_part_event once their indexes are bounded and
 * missing items filled in. output_to_markdown reads the list at any stage of the stream and joins
 * tool calls with their outputs. The caller owns the list and must apply events in stream order,
 * because deltas are appended to the text already there.
 */
#include "src/chat/output_items.hpp"

#include "src/core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include "src/api/record_helpers.hpp"
#include "src/chat/content.hpp"
#include "src/chat/text.hpp"

namespace corvane::chat {

namespace {

constexpr std::string_view kInProgress = "in_progress";

// Negative numbers, fractions and texts count as absent, so callers use their fallback. Parsed
// JSON stores a non-negative integer as unsigned, which is why one test is enough; a value built
// in code from a signed int would not pass.
std::optional<uint64_t> non_negative_integer(const Json* value) {
    if (value && value->is_number_unsigned()) return value->get<uint64_t>();
    return std::nullopt;
}

size_t list_size(const Json& object, std::string_view key) {
    const Json* list = find_key(object, key);
    return list && list->is_array() ? list->size() : 0;
}

// A target `index` of a list of `size` elements is within reach unless it lies
// further past the end than the gap allows or past the most a list may hold.
bool within_reach(uint64_t index, size_t size) {
    // With 3 elements, index 1003 is the last one allowed by the gap (1003 - 3 = 1000) and 1004 is
    // refused. Testing index < size first keeps the unsigned subtraction from wrapping, and keeps
    // existing elements reachable whatever the limits are.
    return index < size || (index - size <= kMaxOutputIndexGap && index < kMaxEventListEntries);
}

Json placeholder_item(std::string_view type, const Json& id) {
    // The kind is derived from the event's type, as the item itself was never announced:
    // "response.reasoning_summary_text.delta" gives "reasoning",
    // "response.function_call_arguments.delta" gives "function_call", and the rest become
    // "message".
    std::string_view kind = type.find("reasoning") != std::string_view::npos       ? "reasoning"
                            : type.find("function_call") != std::string_view::npos ? "function_call"
                                                                                   : "message";
    return Json{{"id", id},         {"type", kind},      {"status", kInProgress},
                {"role", "assistant"}, {"content", Json::array()}};
}

void append_to_text_field(Json& object, const std::string& field, std::string_view delta) {
    // Indexing adds a missing field as null; null or any other non-text value is then replaced by
    // an empty text, since get_ref throws on a type mismatch. Callers make sure that the value is
    // an object.
    Json& slot = object[field];
    if (!slot.is_string()) slot = std::string();
    slot.get_ref<std::string&>() += delta;
}

Json& ensure_list(Json& item, const char* key) {
    Json& list = item[key];
    if (!list.is_array()) list = Json::array();
    return list;
}

// The segment between the first and the second "." of an event type.
std::string_view type_segment(std::string_view type) {
    // "response.output_text.delta" gives "output_text", "response.completed" gives "completed",
    // and a type without a dot gives an empty segment.
    size_t first = type.find('.');
    if (first == std::string_view::npos) return {};
    size_t second = type.find('.', first + 1);
    return type.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

// The first item whose id or call_id equals the text wins. Both are compared because a tool call
// can be named by either.
std::optional<size_t> find_target_by_item_id(const OutputList& output, const std::string& item_id) {
    for (size_t i = 0; i < output.size(); ++i) {
        const std::string* id = find_string(output[i], "id");
        const std::string* call_id = find_string(output[i], "call_id");
        if ((id && *id == item_id) || (call_id && *call_id == item_id)) return i;
    }
    return std::nullopt;
}

// An item with the same id or call_id is replaced whole, wherever it stands and whatever the
// target says. Without such a match an "added" event inserts before the target and a "done" event
// overwrites the item there. A target at or past the end appends without filling the gap: target 5
// on a list of 2 lands at position 2.
void apply_item_event(OutputList& output, const Json& event, std::string_view type, uint64_t target) {
    const Json* item = find_key(event, "item");
    if (!item) return;
    if (!output.empty() && item->is_object()) {
        const Json* id = find_key(*item, "id");
        const Json* call_id = find_key(*item, "call_id");
        for (Json& existing : output) {
            const Json* existing_id = find_key(existing, "id");
            const Json* existing_call = find_key(existing, "call_id");
            if ((id && existing_id && *existing_id == *id) || (call_id && existing_call && *existing_call == *call_id)) {
                existing = *item;
                return;
            }
        }
    }
    // A full list still accepts replacements; just the two branches that would make it longer are
    // held back.
    const bool full = output.size() >= kMaxEventListEntries;
    if (type.ends_with("added") && target < output.size()) {
        if (!full) insert_output_item(output, static_cast<size_t>(target), *item);
    } else if (target < output.size()) {
        output[static_cast<size_t>(target)] = *item;
    } else if (!full) {
        output.push_back(*item);
    }
}

// Writes one delta or done event into the item it targets.
void apply_part_event(Json& item, const Json& event, std::string_view type, uint64_t content_index,
                      uint64_t summary_index) {
    const std::string* delta_text = find_string(event, "delta");
    std::string_view delta = delta_text ? std::string_view(*delta_text) : std::string_view();
    std::string_view segment = type_segment(type);

    if (type == "response.content_part.added") {
        const std::string* item_type = find_string(item, "type");
        const Json* part = find_key(event, "part");
        // Reasoning items ignore this announcement, and an item without "content" is left alone;
        // its list is created when a later delta or done event needs it.
        if ((item_type && *item_type == "reasoning") || !part || !item.contains("content")) return;
        set_output_item(item["content"], content_index, "output_text") = *part;
        return;
    }
    // The caller has already added a missing item by now. The summary part itself is created by
    // the first delta that names its index.
    if (type == "response.reasoning_summary_part.added") return;

    if (type.ends_with(".delta")) {
        if (segment == "reasoning_summary_text") {
            Json& part = set_output_item(ensure_list(item, "summary"), summary_index, "summary_text");
            if (part.is_object()) append_to_text_field(part, "text", delta);
        } else if (segment == "function_call_arguments") {
            append_to_text_field(item, "arguments", delta);
        } else {
            // Both text segments share the field "text"; another segment becomes the field name
            // itself, so "response.refusal.delta" appends to "refusal" in the part at
            // content_index.
            std::string field = segment == "output_text" || segment == "reasoning_text" ? "text" : std::string(segment);
            Json& part = set_output_item(ensure_list(item, "content"), content_index, "output_text");
            if (part.is_object()) append_to_text_field(part, field, delta);
        }
        return;
    }

    // A ".done" event.
    if (segment == "text" || segment == "output_text" || segment == "reasoning_text") {
        const Json* text = find_key(event, "text");
        if (!text) return;
        Json& part = set_output_item(ensure_list(item, "content"), content_index, "output_text");
        if (part.is_object()) part["text"] = *text;
    } else if (segment == "content_part") {
        const Json* part = find_key(event, "part");
        if (!part) return;
        set_output_item(ensure_list(item, "content"), content_index, "output_text") = *part;
    } else if (segment == "function_call_arguments") {
        const Json* arguments = find_key(event, "arguments");
        if (arguments) item["arguments"] = *arguments;
    }
}

// A "failed" status on the call or on its output item settles the matter. Otherwise the result
// text is read as JSON, and a result that doesn't parse to an object is no error.
bool is_error_result(const std::string& status, const Json* output_item,
                     const std::optional<std::string>& result) {
    if (status == "failed") return true;
    if (output_item) {
        const std::string* out_status = find_string(*output_item, "status");
        if (out_status && *out_status == "failed") return true;
    }
    if (!result) return false;
    auto value = parse_json(trim(*result));
    if (!value) return false;
    // The result may be JSON text wrapped in a JSON string, so up to two wrappers are peeled off.
    // If the inner text doesn't parse, the value stays a string and the object test below returns
    // false.
    for (int again = 0; again < 2 && value->is_string(); ++again) {
        auto inner = parse_json(value->get_ref<const std::string&>());
        if (!inner) break;
        value = std::move(inner);
    }
    if (!value->is_object()) return false;
    // Tools may send an "error" key on success too: null, false, a blank text or an empty list
    // there doesn't count, while an object or a non-blank text does.
    auto meaningful = [](const Json* v) { return v && (v->is_object() || (v->is_string() && !is_blank(v->get_ref<const std::string&>()))); };
    if (meaningful(find_key(*value, "error"))) return true;
    if (const std::string* s = find_string(*value, "status")) {
        std::string lowered = to_lower(trim(*s));
        if (lowered == "failed" || lowered == "error") return true;
    }
    auto is_false = [](const Json* v) { return v && v->is_boolean() && !v->get<bool>(); };
    // A false flag needs a message to count: {"success": false, "message": "no access"} is an
    // error, {"success": false} is not. When "success" is false, "ok" is no longer consulted.
    if (is_false(find_key(*value, "success"))) return meaningful(find_key(*value, "message"));
    if (is_false(find_key(*value, "ok"))) return meaningful(find_key(*value, "message"));
    return false;
}

std::string text_or_json(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    return compact_json(*value);
}

int64_t read_duration(const Json* value) {
    if (!value) return 0;
    // is_number_integer is also true for unsigned values, so those are kept out here and
    // range-checked below.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        uint64_t u = value->get<uint64_t>();
        // A value above the int64_t maximum becomes 0 instead of wrapping to a negative duration.
        return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(u) : 0;
    }
    return 0;
}

ToolCallEntry tool_call_entry(const Json& call, const std::string& status,
                              const std::map<std::string, const Json*, std::less<>>& outputs) {
    ToolCallEntry entry;
    const std::string* name = find_string(call, "name");
    entry.name = name ? *name : "tool";
    entry.arguments = text_or_json(find_key(call, "arguments"));
    // Arguments that are still streaming are often incomplete JSON; they don't parse and are shown
    // as received.
    if (auto parsed = parse_json(entry.arguments)) entry.arguments = pretty_json(*parsed);
    const std::string* call_id = find_string(call, "call_id");
    auto found = outputs.find(call_id ? std::string_view(*call_id) : std::string_view());
    const Json* output_item = found == outputs.end() ? nullptr : found->second;
    if (output_item) entry.result = content_value_text(find_key(*output_item, "output"));
    entry.is_error = is_error_result(status, output_item, entry.result);
    return entry;
}

ContentBlock code_interpreter_block(const Json& item, const std::string& status) {
    const std::string* lang = find_string(item, "lang");
    const std::string* code = find_string(item, "code");
    std::string output = text_or_json(find_key(item, "output"));
    ContentBlock::Details details;
    details.kind = "code_interpreter";
    // Any status other than "in_progress" counts as done, so a failed run also reads "Analyzed".
    details.done = status != kInProgress;
    details.summary = details.done ? "Analyzed" : "Analyzing\u2026";
    details.body = "```" + (lang ? *lang : std::string("python")) + "\n" + (code ? *code : std::string()) + "\n```\n";
    // An output that reads "null" is treated like an empty one and gets no second fence.
    if (!output.empty() && output != "null") details.body += "\n```\n" + output + "\n```\n";
    return ContentBlock{std::move(details)};
}

}  // namespace

// Nothing bounds the growth here: index 2 on an empty list appends three fillers, so an index
// taken from an event has to pass within_reach first. The returned reference lasts until the list
// next changes.
Json& set_output_item(Json& list, size_t index, std::string_view kind) {
    if (!list.is_array()) list = Json::array();
    while (list.size() <= index) list.push_back(Json{{"type", kind}, {"text", ""}});
    return list[index];
}

bool append_event_entry(std::vector<Json>& list, Json entry) {
    if (list.size() >= kMaxEventListEntries) return false;
    list.push_back(std::move(entry));
    return true;
}

void insert_output_item(OutputList& output, size_t index, Json item) {
    // A position past the end becomes the end, because an iterator beyond end() is undefined. The
    // size limit is left to the caller.
    if (index > output.size()) index = output.size();
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void apply_responses_event(OutputList& output, const Json& event) {
    const std::string* type_text = find_string(event, "type");
    if (!type_text || type_text->size() <= 8 || !type_text->starts_with("response.")) return;
    std::string_view type = *type_text;

    // The final list replaces everything streamed so far, cut to the first 10000 items. Without an
    // "output" list the streamed items stay.
    if (type == "response.completed") {
        const Json* response = find_key(event, "response");
        const Json* items = response ? find_key(*response, "output") : nullptr;
        if (items && items->is_array())
            output.assign(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(items->size(), kMaxEventListEntries)));
        return;
    }

    const std::string* item_id = find_string(event, "item_id");
    std::optional<uint64_t> target;
    // The target comes from the first source that yields one: the item named by item_id, then
    // output_index, then the last item (0 for an empty list). An unknown item_id doesn't end the
    // search, so an event for an unannounced item can still be placed by its index.
    if (item_id) target = find_target_by_item_id(output, *item_id);
    if (!target) target = non_negative_integer(find_key(event, "output_index"));
    if (!target) target = output.empty() ? 0 : output.size() - 1;

    if (type == "response.output_item.added" || type == "response.output_item.done") {
        // No reach check is needed on this path, since an item event adds at most one entry.
        apply_item_event(output, event, type, *target);
        return;
    }
    bool acts_on_item = type == "response.content_part.added" || type == "response.reasoning_summary_part.added" ||
                        type.ends_with(".delta") || type.ends_with(".done");
    if (!acts_on_item) return;

    uint64_t content_index = non_negative_integer(find_key(event, "content_index")).value_or(0);
    uint64_t summary_index = non_negative_integer(find_key(event, "summary_index")).value_or(0);
    // The item index and both part indexes are checked before anything is added, so a refused
    // event leaves no placeholders behind.
    if (!within_reach(*target, output.size())) return;
    if (*target < output.size()) {
        const Json& existing = output[static_cast<size_t>(*target)];
        // Part indexes are measured against the list they would extend, and a missing list counts
        // as empty: there, index 1000 passes and 1001 is refused.
        if (!within_reach(content_index, list_size(existing, "content")) ||
            !within_reach(summary_index, list_size(existing, "summary")))
            return;
    } else if (!within_reach(content_index, 0) || !within_reach(summary_index, 0)) {
        return;
    }

    // With 2 items and target 4, placeholders are added at 2, 3 and 4. Just the one at the target
    // gets the event's id, so that later events find it by item_id; the others hold null.
    while (output.size() <= *target) {
        bool at_target = output.size() == *target;
        output.push_back(placeholder_item(type, at_target && item_id ? Json(*item_id) : Json()));
    }
    // Taken after the loop, because push_back may move the items and leave an earlier reference
    // dangling.
    Json& item = output[static_cast<size_t>(*target)];
    // Item events store whatever value they carry, and looking up a text key in a number or a list
    // would throw.
    if (!item.is_object()) return;
    apply_part_event(item, event, type, content_index, summary_index);
}

std::vector<ContentBlock> output_to_markdown(const OutputList& output, std::string_view content) {
    if (output.empty()) return parse_content_blocks(content);

    // Collected before the walk, so that a call finds its output wherever in the list that stands.
    const auto outputs = app::collect_call_ids(output);

    std::vector<ContentBlock> blocks;
    for (const Json& item : output) {
        const std::string* type = find_string(item, "type");
        if (!type) continue;
        const std::string* status_text = find_string(item, "status");
        std::string status = status_text ? *status_text : "completed";
        if (*type == "message") {
            std::string text = content_value_text(find_key(item, "content"));
            if (!is_blank(text)) blocks.emplace_back().value.emplace<ContentBlock::Text>(ContentBlock::Text{std::move(text)});
        } else if (*type == "reasoning") {
            std::string text = content_value_text(find_key(item, "content"));
            // The summary stands in when the reasoning has no readable content of its own.
            if (is_blank(text)) text = content_value_text(find_key(item, "summary"));
            ContentBlock::Details details;
            details.kind = "reasoning";
            details.done = status != kInProgress;
            details.summary = details.done ? "Thought for " + core::counted(read_duration(find_key(item, "duration")), "second", "seconds")
                                           : "Thinking\u2026";
            details.body = std::string(trim(text));
            blocks.emplace_back().value = std::move(details);
        } else if (*type == "function_call") {
            ToolCallEntry entry = tool_call_entry(item, status, outputs);
            // Neighbouring calls share one block. The test looks at the last block, not the last
            // item, so an item that displays nothing, such as a blank message, doesn't split the
            // group.
            if (blocks.empty() || !std::holds_alternative<ContentBlock::ToolCalls>(blocks.back().value)) {
                blocks.emplace_back().value.emplace<ContentBlock::ToolCalls>();
            }
            std::get<ContentBlock::ToolCalls>(blocks.back().value).calls.push_back(std::move(entry));
        } else if (*type == "open_webui:code_interpreter") {
            blocks.push_back(code_interpreter_block(item, status));
        }
    }
    return blocks;
}

void reasoning_details_text(const Json& parts, std::string& text) {
    if (!parts.is_array()) return;
    for (const Json& part : parts) {
        if (!part.is_object()) continue;
        const Json* value = find_key(part, "text");
        // "summary" is a fallback for a missing "text"; a text that is found but isn't a string
        // adds nothing.
        if (!value) value = find_key(part, "summary");
        if (value && value->is_string()) text += value->get_ref<const std::string&>();
    }
}

void replace_output_text(OutputList& output, const std::string& text) {
    if (output.empty()) return;
    auto is_message = [](const Json& item) {
        if (!item.is_object()) return false;
        auto type = item.find("type");
        return type != item.end() && type->is_string() && type->get_ref<const std::string&>() == "message";
    };
    auto first = std::find_if(output.begin(), output.end(), is_message);
    Json item = {{"type", "message"},
                 {"status", "completed"},
                 {"role", "assistant"},
                 {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}};
    std::string id = "msg_edited";
    if (first != output.end()) {
        // The first message's id is carried over, so the edited item can still be found under it;
        // "msg_edited" serves when there is no text id. The copy is made before the erase below
        // invalidates the iterator.
        if (auto given = first->find("id"); given != first->end() && given->is_string()) id = given->get<std::string>();
    }
    item["id"] = id;
    // No message stands before the first one, so its position survives the removal: in reasoning,
    // message, tool, message the position is 1, the erase leaves reasoning and tool, and the new
    // item goes between them.
    const size_t at = first == output.end() ? output.size() : static_cast<size_t>(first - output.begin());
    std::erase_if(output, is_message);
    output.insert(output.begin() + static_cast<std::ptrdiff_t>(std::min(at, output.size())), std::move(item));
}

}  // namespace corvane::chat
