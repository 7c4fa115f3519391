/*
 * Finds the tool call on which a reply waits for the user, and uses that to tell whether the
 * server is still working on the reply. `pending_tool_calls` first gathers the call ids that
 * already have an output, then walks the items in order and stops at the first waiting call
 * without one. `is_unfinished_reply` builds on it, so a reply parked on such a call does not count
 * as running.
 */
#include "src/chat/tool_calls.hpp"

#include <set>

#include "src/api/record_helpers.hpp"
#include "src/chat/content.hpp"

namespace corvane::chat {

namespace {

// The item's call id: "call_id" when present (it must be a text), else "id".
const std::string* call_id_of(const json::Value& item) {
    if (auto it = item.find("call_id"); it != item.end()) return it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    return find_string(item, "id");
}

}  // namespace

std::optional<ToolCallView> pending_tool_calls(const std::vector<json::Value>& items) {
    const std::set<std::string> answered = api::find_function_call_outputs(items);
    for (const json::Value& item : items) {
        if (!item.is_object()) continue;
        const std::string* type = find_string(item, "type");
        const std::string* status = find_string(item, "status");
        if (!type || *type != "function_call" || !status) continue;
        if (*status != "requires_approval" && *status != "pending") continue;
        const std::string* id = call_id_of(item);
        // Without an id the item could not be matched with an output, so it is passed over.
        if (!id || answered.count(*id)) continue;
        ToolCallView view;
        view.call_id = *id;
        const std::string* name = find_string(item, "name");
        view.name = name ? *name : "tool";
        if (auto args = item.find("arguments"); args != item.end()) {
            view.arguments = args->is_string() ? parse_json_or_null(args->get_ref<const std::string&>()) : *args;
        }
        return view;
    }
    return std::nullopt;
}

bool is_unfinished_reply(const api::Message& message) {
    return !message.done && message.role != "user" && !pending_tool_calls(message.output);
}

}  // namespace corvane::chat
