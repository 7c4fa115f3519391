/*
 * Turns sessions into JSON and back, and settles sessions whose run was cut off. Both directions
 * are nested: a session holds items, an assistant item holds tool calls, and each level calls the
 * next. Writing uses ordered_json, so keys come out in the order they are set. Reading checks
 * presence and type through small helpers and stops at the first error, so one bad tool call
 * refuses the whole session and no half-filled one is returned. Loading keeps statuses as stored;
 * repair_unfinished is a separate step.
 */
#include "src/app/code_mode/session.hpp"

#include <chrono>
#include <limits>

#include "src/agent/tools/text.hpp"

namespace corvane::app::code_mode {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Indexed by the enum's numeric value in both directions, so the order here must follow
// ToolCallStatus. The names are also what is stored under "status": renaming one makes sessions
// saved with the old name fail to load.
constexpr std::string_view STATUS_NAMES[] = {"pending", "waiting_approval", "running", "done",
                                             "error",   "denied",           "interrupted"};

Error missing(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }
Error wrong_type(std::string_view key, std::string_view expected) {
    return Error("invalid type for `" + std::string(key) + "`, expected " + std::string(expected));
}

// Gives nullptr for a missing key but a pointer to the value for an explicit null, a difference
// the readers below rely on. The pointer is good only while the object lives unchanged.
const json* find(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<std::string> required_string(const json& object, std::string_view key) {
    const json* v = find(object, key);
    if (!v) return missing(key);
    if (!v->is_string()) return wrong_type(key, "a string");
    return v->get<std::string>();
}

// A missing key takes the default; null and other types are errors.
Result<std::string> string_or_empty(const json& object, std::string_view key) {
    const json* v = find(object, key);
    if (!v) return std::string();
    if (!v->is_string()) return wrong_type(key, "a string");
    return v->get<std::string>();
}

// Missing and null read as absent.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view key) {
    const json* v = find(object, key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return wrong_type(key, "a string or null");
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::int64_t> required_i64(const json& object, std::string_view key) {
    const json* v = find(object, key);
    if (!v) return missing(key);
    // The JSON parser stores non-negative integers as unsigned, and is_number_integer is true for
    // those too, so this case has to come first for its range check to count. 9223372036854775807
    // passes; one more would not fit the signed type and is refused. A number written as 1.0 is a
    // float and fails as not an integer.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrong_type(key, "a signed 64-bit integer");
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return wrong_type(key, "an integer");
}

}  // namespace

std::string_view tool_call_status_name(ToolCallStatus status) {
    return STATUS_NAMES[static_cast<size_t>(status)];
}

// The match is exact and case-sensitive; an unknown name gives nullopt, which tool_call_from_json
// turns into an error.
std::optional<ToolCallStatus> parse_tool_call_status(std::string_view name) {
    for (size_t i = 0; i < std::size(STATUS_NAMES); ++i)
        if (STATUS_NAMES[i] == name) return static_cast<ToolCallStatus>(i);
    return std::nullopt;
}

bool is_unfinished(ToolCallStatus status) {
    return status == ToolCallStatus::Pending || status == ToolCallStatus::WaitingApproval ||
           status == ToolCallStatus::Running;
}

// For a session whose run is over: every reply is marked done and no call is left unfinished.
// Calls that already ended are not touched, and a second pass changes nothing more. During a run
// it would mark live calls as interrupted.
void repair_unfinished(Session& session) {
    for (auto& item : session.items) {
        auto* reply = std::get_if<Item::Assistant>(&item.kind);
        if (!reply) continue;
        reply->done = true;
        for (auto& call : reply->tool_calls) {
            if (!is_unfinished(call.status)) continue;
            call.status = ToolCallStatus::Interrupted;
            // A result that is already there is kept. Otherwise this text becomes the answer
            // session_messages sends to the model for the call.
            if (!call.result) call.result = std::string(INTERRUPTED_RESULT);
        }
    }
}

ordered_json tool_call_to_json(const ToolCall& call) {
    ordered_json out = ordered_json::object();
    out["id"] = call.id;
    out["name"] = call.name;
    out["arguments"] = call.arguments;
    // An absent value is written as null, which optional_string reads back as absent. Both
    // branches are wrapped so that the conditional has a single type.
    out["result"] = call.result ? ordered_json(*call.result) : ordered_json(nullptr);
    out["diff"] = call.diff ? ordered_json(*call.diff) : ordered_json(nullptr);
    out["status"] = std::string(tool_call_status_name(call.status));
    // Unlike result and diff, undo is left out altogether when absent, and a JSON null counts as
    // absent.
    if (call.undo && !call.undo->is_null()) out["undo"] = ordered_json(*call.undo);
    return out;
}

ordered_json item_to_json(const Item& item) {
    ordered_json out = ordered_json::object();
    if (const auto* user = std::get_if<Item::User>(&item.kind)) {
        // The role is the tag item_from_json branches on, so the two strings written here and
        // below must match the ones it compares with.
        out["role"] = "user";
        out["text"] = user->text;
        out["ts"] = user->ts;
        return out;
    }
    const auto& reply = std::get<Item::Assistant>(item.kind);
    out["role"] = "assistant";
    out["text"] = reply.text;
    out["reasoning"] = reply.reasoning;
    out["reasoning_secs"] = reply.reasoning_secs ? ordered_json(*reply.reasoning_secs) : ordered_json(nullptr);
    ordered_json calls = ordered_json::array();
    for (const auto& call : reply.tool_calls) calls.push_back(tool_call_to_json(call));
    out["tool_calls"] = std::move(calls);
    out["model"] = reply.model;
    out["ts"] = reply.ts;
    out["error"] = reply.error ? ordered_json(*reply.error) : ordered_json(nullptr);
    out["done"] = reply.done;
    out["usage"] = reply.usage ? ordered_json(*reply.usage) : ordered_json(nullptr);
    return out;
}

Result<ordered_json> session_to_json(const Session& session) {
    const std::string& folder = session.folder.native();
    // JSON text must be UTF-8. A folder with other bytes in its name is refused, since replacing
    // them would store a path that names a different folder.
    if (!agent::tools::is_valid_utf8(folder)) return Error("path contains invalid UTF-8 characters");
    ordered_json out = ordered_json::object();
    out["id"] = session.id;
    out["title"] = session.title;
    out["folder"] = folder;
    out["model"] = session.model;
    out["created_at"] = session.created_at;
    out["updated_at"] = session.updated_at;
    ordered_json items = ordered_json::array();
    for (const auto& item : session.items) items.push_back(item_to_json(item));
    out["items"] = std::move(items);
    return out;
}

// Reads into locals and fills the call only after the checks have passed. The arguments stay the
// string they were stored as; whether they parse is not tested here.
Result<ToolCall> tool_call_from_json(const json& value) {
    if (!value.is_object()) return Error("a tool call must be an object");
    ToolCall call;
    auto id = required_string(value, "id");
    if (!id) return std::move(id).error();
    auto name = required_string(value, "name");
    if (!name) return std::move(name).error();
    auto arguments = required_string(value, "arguments");
    if (!arguments) return std::move(arguments).error();
    auto status = required_string(value, "status");
    if (!status) return std::move(status).error();
    auto parsed = parse_tool_call_status(*status);
    if (!parsed) return Error("unknown variant `" + *status + "` for `status`");
    auto result = optional_string(value, "result");
    if (!result) return std::move(result).error();
    auto diff = optional_string(value, "diff");
    if (!diff) return std::move(diff).error();
    call.id = std::move(*id);
    call.name = std::move(*name);
    call.arguments = std::move(*arguments);
    call.status = *parsed;
    call.result = std::move(*result);
    call.diff = std::move(*diff);
    // Taken over whatever its JSON type, without a check of its contents.
    if (const json* undo = find(value, "undo"); undo && !undo->is_null()) call.undo = *undo;
    return call;
}

Result<Item> item_from_json(const json& value) {
    if (!value.is_object()) return Error("an item must be an object");
    const json* role = find(value, "role");
    if (!role) return missing("role");
    if (!role->is_string()) return wrong_type("role", "a string");
    // Refers into value without copying, so it is good only while value lives.
    const auto& tag = role->get_ref<const std::string&>();
    if (tag == "user") {
        Item::User user;
        auto text = required_string(value, "text");
        if (!text) return std::move(text).error();
        auto ts = required_i64(value, "ts");
        if (!ts) return std::move(ts).error();
        user.text = std::move(*text);
        user.ts = *ts;
        return Item{std::move(user)};
    }
    if (tag != "assistant") return Error("unknown variant `" + tag + "` for `role`");

    Item::Assistant reply;
    // A reply's text and reasoning may be missing and then read as empty, though null is an error.
    // A user item, by contrast, must have its text.
    auto text = string_or_empty(value, "text");
    if (!text) return std::move(text).error();
    auto reasoning = string_or_empty(value, "reasoning");
    if (!reasoning) return std::move(reasoning).error();
    auto model = required_string(value, "model");
    if (!model) return std::move(model).error();
    auto ts = required_i64(value, "ts");
    if (!ts) return std::move(ts).error();
    auto error = optional_string(value, "error");
    if (!error) return std::move(error).error();
    reply.text = std::move(*text);
    reply.reasoning = std::move(*reasoning);
    reply.model = std::move(*model);
    reply.ts = *ts;
    reply.error = std::move(*error);

    if (const json* secs = find(value, "reasoning_secs"); secs && !secs->is_null()) {
        // Parsed whole numbers from 0 up count as unsigned, so 12 passes while -1 and 2.5 are
        // refused.
        if (!secs->is_number_unsigned()) return wrong_type("reasoning_secs", "a non-negative integer");
        reply.reasoning_secs = secs->get<std::uint64_t>();
    }
    if (const json* calls = find(value, "tool_calls")) {
        if (!calls->is_array()) return wrong_type("tool_calls", "an array");
        for (const auto& element : *calls) {
            auto call = tool_call_from_json(element);
            if (!call) return std::move(call).error();
            reply.tool_calls.push_back(std::move(*call));
        }
    }
    // A reply stored without the key counts as finished. A stored false is kept, and
    // repair_unfinished can settle it later.
    reply.done = true;
    if (const json* done = find(value, "done")) {
        if (!done->is_boolean()) return wrong_type("done", "a boolean");
        reply.done = done->get<bool>();
    }
    if (const json* usage = find(value, "usage"); usage && !usage->is_null()) reply.usage = *usage;
    return Item{std::move(reply)};
}

Result<Session> session_from_json(const json& value) {
    if (!value.is_object()) return Error("a session must be an object");
    Session session;
    auto id = required_string(value, "id");
    if (!id) return std::move(id).error();
    auto title = required_string(value, "title");
    if (!title) return std::move(title).error();
    auto folder = required_string(value, "folder");
    if (!folder) return std::move(folder).error();
    auto model = required_string(value, "model");
    if (!model) return std::move(model).error();
    auto created = required_i64(value, "created_at");
    if (!created) return std::move(created).error();
    auto updated = required_i64(value, "updated_at");
    if (!updated) return std::move(updated).error();
    session.id = std::move(*id);
    session.title = std::move(*title);
    session.folder = std::move(*folder);
    session.model = std::move(*model);
    session.created_at = *created;
    session.updated_at = *updated;
    // A session without the key loads with no items, whereas null is a type error. Items keep
    // their stored order, which is the order session_messages sends them in.
    if (const json* items = find(value, "items")) {
        if (!items->is_array()) return wrong_type("items", "an array");
        for (const auto& element : *items) {
            auto item = item_from_json(element);
            if (!item) return std::move(item).error();
            session.items.push_back(std::move(*item));
        }
    }
    return session;
}

// Whole seconds of the wall clock, which can jump back when the system time is set, so a later
// call may return a smaller number.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace corvane::app::code_mode
