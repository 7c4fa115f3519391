/*
 * Builds the JSON body of a chat request from a chat, a model id and the user's inputs.
 * build_chat_request walks the path to the last message to fill the messages and files, then adds
 * merged params, feature switches and template variables. add_request_metadata puts the session,
 * the message ids and the background tasks into a body passed to it. Neither changes the chat, and
 * settings are read through one helper that yields null for whatever is absent.
 */
#include "src/chat/request_body.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "src/core/json_lists.hpp"
#include "src/chat/content.hpp"
#include "src/chat/list_rules.hpp"
#include "src/chat/text.hpp"

namespace corvane::chat {

namespace {

// setting returns a reference to this value when a setting is absent, so it has to outlive the
// calls; a local would dangle.
const json::Value kNull;

const json::Value& setting(const RequestInputs& inputs, std::string_view pointer) {
    if (!inputs.user_settings) return kNull;
    const json::Value* value = json::pointer(*inputs.user_settings, pointer);
    return value ? *value : kNull;
}

bool starts_with_image(const json::Value* value) {
    return value && value->is_string() && value->get_ref<const std::string&>().starts_with("image/");
}

// Image records by their own type; the "/file/meta/content_type" form counts
// only for the image parts of a message, not for the request's file list.
bool is_image_record(const json::Value& record) {
    const std::string* type = find_string(record, "type");
    return (type && *type == "image") || starts_with_image(find_key(record, "content_type"));
}

std::string system_prompt(const ChatState& chat, const RequestInputs& inputs) {
    auto system = chat.params.find("system");
    // A blank or non-text prompt in the chat counts as not set and gives way to the user's
    // setting. That one may be blank too, which build_chat_request tests for.
    if (system != chat.params.end() && system->second.is_string() &&
        !is_blank(system->second.get_ref<const std::string&>()))
        return system->second.get<std::string>();
    const json::Value& fallback = setting(inputs, "/ui/system");
    return fallback.is_string() ? fallback.get<std::string>() : std::string();
}

json::Value message_entry(const Message& message) {
    if (message.role == "user") {
        std::vector<std::string> images = core::collect_image_urls(json::Value(message.files));
        // Without images the content stays a plain text. With images it becomes a list of parts,
        // the text first and the image parts after it.
        if (images.empty()) return json::Value{{"role", "user"}, {"content", message.content}};
        json::Value content = json::Value::array({json::Value{{"type", "text"}, {"text", message.content}}});
        app::image_url_parts(images, content);
        return json::Value{{"role", "user"}, {"content", std::move(content)}};
    }
    std::string text = plain_text(message);
    // Null tells build_chat_request to leave the message out, as for a reply that has no text yet.
    // User messages are sent even when empty.
    if (text.empty()) return kNull;
    return json::Value{{"role", message.role}, {"content", std::move(text)}};
}

json::Value request_params(const ChatState& chat, const RequestInputs& inputs) {
    const json::Value& base = setting(inputs, "/ui/params");
    json::Value params = base.is_object() ? base : json::Value::object();
    for (const auto& [key, value] : chat.params) {
        // The chat's values override the user's, but null means "not set here": with 0.7 in the
        // settings, a chat value of 0.2 gives 0.2 and a chat value of null keeps 0.7.
        if (key != "system" && !value.is_null()) params[key] = value;
    }
    // The loop skipped the chat's prompt; this removes one that came with the settings, as the
    // prompt travels as the first message.
    params.erase("system");
    // An effort already set through the params wins over the separate input.
    if (inputs.reasoning_effort && !params.contains("reasoning_effort")) {
        params["reasoning_effort"] = reasoning_effort_value(*inputs.reasoning_effort);
    }
    return params;
}

std::string utc_offset(long seconds) {
    char sign = seconds < 0 ? '-' : '+';
    // The sign is split off first because the remainder of a negative number is negative in C++.
    // For -12600 the magnitude 12600 gives 3 hours and 1800 / 60 = 30 minutes, so "-03:30".
    long magnitude = seconds < 0 ? -seconds : seconds;
    return fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude % 3600 / 60);
}

}  // namespace

std::string reasoning_effort_value(std::string_view effort) {
    return effort == "max" ? std::string("xhigh") : std::string(effort);
}

json::Value template_variables(std::string_view user_name, std::time_t now) {
    static constexpr std::array<const char*, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
    std::tm local{};
    // localtime_r fills the caller's struct, not a buffer shared between threads. tm_year counts
    // from 1900 and tm_mon from 0, hence the additions below.
    localtime_r(&now, &local);
    std::string date = fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::string time = fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
    return json::Value{
        {"{{USER_NAME}}", std::string(user_name)},
        {"{{USER_LOCATION}}", "Unknown"},
        {"{{CURRENT_DATETIME}}", date + " " + time},
        {"{{CURRENT_DATE}}", date},
        {"{{CURRENT_TIME}}", time},
        {"{{CURRENT_WEEKDAY}}", kWeekdays[static_cast<size_t>(local.tm_wday) % kWeekdays.size()]},
        {"{{CURRENT_TIMEZONE}}", utc_offset(local.tm_gmtoff)},
        {"{{USER_LANGUAGE}}", "en-US"},
    };
}

json::Value build_chat_request(const ChatState& chat, std::string_view model, std::string_view last_id,
                               const RequestInputs& inputs) {
    json::Value messages = json::Value::array();
    std::string system = system_prompt(chat, inputs);
    if (!is_blank(system)) messages.push_back(json::Value{{"role", "system"}, {"content", std::move(system)}});

    std::vector<std::string> path = chat.path_to(std::string(last_id));
    json::Value files = json::Value::array();
    for (const std::string& id : path) {
        // at throws for an unknown id, so the path may hold just ids of stored messages.
        const Message& message = chat.messages.at(id);
        json::Value entry = message_entry(message);
        if (!entry.is_null()) messages.push_back(std::move(entry));
        for (const json::Value& record : message.files) {
            // Images of user messages already travel inside the message content, so the file list
            // takes the other records.
            if (is_image_record(record)) continue;
            // Whole records are compared, so a file attached to two messages is sent once if its
            // records are equal in all fields.
            if (std::find(files.begin(), files.end(), record) == files.end()) files.push_back(record);
        }
    }

    // Memory is on just for the boolean true; a text or a number in this setting leaves it off.
    const json::Value& memory = setting(inputs, "/ui/memory");
    json::Value body{
        {"model", std::string(model)},
        {"messages", std::move(messages)},
        {"stream", true},
        {"params", request_params(chat, inputs)},
        {"features",
         {{"web_search", inputs.web_search},
          {"image_generation", inputs.image_generation},
          {"code_interpreter", inputs.code_interpreter},
          {"memory", memory.is_boolean() && memory.get<bool>()}}},
        {"variables", template_variables(inputs.user_name, inputs.now.value_or(std::time(nullptr)))},
    };
    // The two optional keys are left out when there is nothing to send, not sent as empty lists.
    if (!files.empty()) body["files"] = std::move(files);
    if (!inputs.tool_ids.empty()) body["tool_ids"] = app::collect_request_parts(inputs.tool_ids);
    return body;
}

void add_request_metadata(json::Value& body, const ChatState& chat, std::string_view user_message_id,
                          std::string_view reply_id, bool with_title_and_tags, bool with_assistant_message_id,
                          const RequestInputs& inputs) {
    // When the id isn't in the chat, both "parent_id" and "user_message" are sent as null.
    auto user = chat.messages.find(std::string(user_message_id));
    const Message* user_message = user == chat.messages.end() ? nullptr : &user->second;
    body["session_id"] = inputs.session_id ? json::Value(*inputs.session_id) : json::Value();
    body["id"] = std::string(reply_id);
    // Servers file the reply under "parent_id": it names the message being answered.
    body["parent_id"] = user_message ? json::Value(std::string(user_message_id)) : json::Value();
    body["user_message"] = user_message ? user_message->to_json() : json::Value();
    if (with_assistant_message_id) body["assistant_message_id"] = std::string(reply_id);
    bool follow_ups = inputs.follow_ups;
    json::Value tasks{{"follow_up_generation", follow_ups}};
    if (with_title_and_tags) {
        // Tags are requested whenever this branch runs, while the title also depends on the user's
        // auto_title input.
        tasks["title_generation"] = inputs.auto_title;
        tasks["tags_generation"] = true;
    }
    body["background_tasks"] = std::move(tasks);
}

}  // namespace corvane::chat
