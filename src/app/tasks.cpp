/*
 * Holds the coroutines that talk to the server for the App, from sign-in and configuration to the
 * lists and a chat's status. A TaskWork ends in an AppMessage or an error; `report` awaits it,
 * turns an error into a Warning toast and puts the message in the inbox. Failures the App has to
 * tell apart, such as a refused sign-in or a failed chat page, are therefore messages of their
 * own. The TaskWork functions that are given a Client take it by value and so keep it while
 * suspended, whereas helpers such as probe_server borrow the caller's.
 */
#include "src/app/tasks.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/json_lists.hpp"
#include "src/core/text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace corvane::app {

rt::Task<void> report(TaskWork work, Inbox inbox, GuiContext gui, std::uint64_t sign_in) {
    Result<AppMessage> outcome = co_await std::move(work);
    AppMessage message = outcome ? std::move(outcome).value()
                                 : AppMessage{AppMessage::Toast{outcome.error().to_string(), ToastKind::Warning}};
    // Stamped after the choice above, so an error's toast carries the sign-in number just as a
    // result does.
    message.sign_in = sign_in;
    inbox.send(std::move(message));
    // The repaint is asked for after the send, so that the frame it causes can find the message.
    // The handle may be null, and then the message waits for the next frame.
    if (gui) gui->request_repaint();
}

// Encodes byte by byte, so a UTF-8 character becomes one escape per byte: "é q" turns into
// "%C3%A9+q". The bytes are read as unsigned because `c >> 4` indexes the digit table and has to
// stay within 0 to 15.
std::string form_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

AppMessage done(ReloadKind kind) { return AppMessage{AppMessage::Done{kind}}; }

// For calls whose answer does not matter beyond success or failure. `client` is a reference held
// across the await, so it must live until this task has finished.
rt::Task<Status> post_dropped(const api::Client& client, std::string path, json::Value body) {
    auto answer = co_await client.post_json<json::Value>(std::move(path), std::move(body));
    if (!answer) co_return std::move(answer).error();
    co_return Status();
}

// [SECTION] Sign-in and session

namespace {

// Any object with "status" or "version" passes; their values do not matter.
bool probe_answer_ok(const json::Value& v) {
    return v.is_object() && (v.contains("status") || v.contains("version"));
}

// Relies on the error text of a refused request beginning with its HTTP status, as refusal_status
// and the other prefix checks below do.
bool is_refused_token(const Error& error) { return error.to_string().starts_with("401"); }

// The status of a refusal ("404 ..."), when the error is one.
std::optional<int> refusal_status(std::string_view text) {
    // The space in fourth place separates a status from other text that happens to begin with
    // digits: "404 Not Found" gives 404, "4045 bytes" gives nothing. A bare "404" is too short and
    // gives nothing either.
    if (text.size() < 4 || text[3] != ' ') return std::nullopt;
    int status = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        status = status * 10 + (text[i] - '0');
    }
    // Three digits can still read as less than 100, as in "099 x", which is no HTTP status.
    return status >= 100 ? std::optional<int>(status) : std::nullopt;
}

std::string not_open_webui(std::string_view address, int status) {
    return fmt::format("{} answered with status {}, not as an Open WebUI server would.", address, status);
}

// An answer that is a page for a browser (a proxy's or a site's), not the server's JSON.
bool is_web_page(const http::Response& response, std::string_view body) {
    auto type = response.header("content-type");
    // The type is lower-cased first because media types are case-insensitive. Searching for "html"
    // also finds "application/xhtml+xml".
    if (type && core::to_lower_full(*type).find("html") != std::string::npos) return true;
    std::string_view start = core::trim(body);
    // No JSON text begins with "<", so this recognises a page that came without a usable content
    // type.
    return start.starts_with('<');
}

std::string web_page_answer(std::string_view address) {
    return fmt::format("{} answered with a web page, not as an Open WebUI server would.", address);
}

// GET /api/config, which every Open WebUI server answers with its JSON without a token. An
// error text for the login card, or nothing when the server is one.
rt::Task<std::optional<std::string>> probe_server(const api::Client& client) {
    auto response = co_await client.send(client.request(http::Method::Get, "/api/config"));
    if (!response) {
        // An error that begins with a status means that something answered at this address, so it
        // gets a different text from a connection that failed.
        const std::string text = response.error().to_string();
        if (auto status = refusal_status(text)) co_return not_open_webui(client.base_url(), *status);
        co_return "Could not reach an Open WebUI server at this URL: " + text;
    }
    const int status = response->status();
    auto body = co_await response->text();
    if (!body) co_return "Could not reach an Open WebUI server at this URL: " + body.error().to_string();
    auto answer = json::parse(*body, json::DuplicateKeys::KeepLast);
    // The page check runs only after parsing has failed, so valid JSON sent with an HTML content
    // type still counts as an answer.
    if (!answer && is_web_page(*response, *body)) co_return web_page_answer(client.base_url());
    if (!answer) co_return not_open_webui(client.base_url(), status);
    if (!probe_answer_ok(*answer)) co_return std::string("The URL does not look like an Open WebUI server");
    co_return std::nullopt;
}

}  // namespace

// Picks what the login card shows. "400 Wrong password" becomes "Wrong password", while "502 "
// followed by markup, by nothing or by just the status's reason phrase becomes the sentence from
// not_open_webui. An error without a leading status, such as a failed connection, is returned
// unchanged.
std::string login_error_text(std::string_view address, std::string_view error) {
    std::optional<int> status = refusal_status(error);
    if (!status) return std::string(error);
    // Cutting four characters is valid here because refusal_status has already found three digits
    // and a space.
    std::string_view message = core::trim(error.substr(4));
    // A web page or an empty answer: not the server's own words.
    if (message.empty() || message.front() == '<' || message == api::reason_phrase(*status)) {
        return not_open_webui(address, *status);
    }
    return std::string(message);
}

// Probes the address, posts the credentials, then builds a second client that carries the token.
// Each failure on the way is returned as SignInFailed, not as an error, so it reaches the login
// card instead of becoming a toast.
TaskWork sign_in_task(std::string server_url, std::string email, std::string password,
                      std::chrono::milliseconds silence, size_t answer_limit) {
    auto probe_client = api::Client::create(server_url, std::nullopt, silence, answer_limit);
    // The probe comes first, so the email and password are sent only after the address has
    // answered with the expected kind of JSON.
    if (auto failed = co_await probe_server(probe_client)) {
        co_return AppMessage{AppMessage::SignInFailed{std::move(*failed)}};
    }
    json::Value body = json::Value::object();
    body["email"] = std::move(email);
    body["password"] = std::move(password);
    const std::string path = "/api/v1/auths/signin";
    auto req = probe_client.request(http::Method::Post, path);
    req.json_body(json::write_compact(body));
    // The inner coroutine lets sending, reading and decoding each stop with an error, and the
    // single check after it turns them all into a SignInFailed. It captures nothing: `req` and
    // `path` are moved or copied into its frame, and `client` refers to probe_client, which
    // outlives the await.
    auto user = co_await [](const api::Client& client, http::Request req,
                            std::string path) -> rt::Task<Result<api::SessionUser>> {
        auto response = co_await client.send(std::move(req));
        if (!response) co_return std::move(response).error();
        auto text = co_await response->text();
        if (!text) co_return std::move(text).error().context("unexpected response from " + path);
        auto user = api::JsonReader<api::SessionUser>::read(*text);
        // Comes before the general decode error, since a web page also fails to decode and the
        // user is better told about the page than about a JSON fault.
        if (!user && is_web_page(*response, *text)) co_return Error(web_page_answer(client.base_url()));
        if (!user) co_return std::move(user).error().context("unexpected response from " + path);
        co_return std::move(user).value();
    }(probe_client, std::move(req), path);
    if (!user) {
        std::string text = login_error_text(probe_client.base_url(), user.error().to_string());
        co_return AppMessage{AppMessage::SignInFailed{std::move(text)}};
    }
    // The token has to be read here, before the next line moves `user` into the message.
    auto client = api::Client::create(server_url, user->token, silence, answer_limit);
    co_return AppMessage{AppMessage::SignedIn{std::move(client), std::move(user).value()}};
}

// Turns a stored token back into a session. A valid answer gives SignedIn with the same client, a
// 401 gives SessionExpired, and any other failure gives SignInFailed. `limit` applies to this one
// request and leaves the client's own setting alone.
TaskWork restore_session_task(api::Client client, std::chrono::milliseconds limit) {
    auto req = client.request(http::Method::Get, "/api/v1/auths/");
    req.silence_limit = limit;
    auto user = co_await client.send_json<api::SessionUser>(std::move(req), "/api/v1/auths/");
    if (user) co_return AppMessage{AppMessage::SignedIn{std::move(client), std::move(user).value()}};
    // A server that is down, failing or answering garbage says nothing about the token.
    if (is_refused_token(user.error())) co_return AppMessage{AppMessage::SessionExpired{}};
    co_return AppMessage{AppMessage::SignInFailed{login_error_text(client.base_url(), user.error().to_string())}};
}

TaskWork check_session_task(api::Client client) {
    auto user = co_await client.get_json<json::Value>("/api/v1/auths/");
    // True only for a 401. A lost connection or a failing server gives false, so neither is
    // reported as an expired session. `!user` has to come first because error() is meaningful only
    // on a failure.
    co_return AppMessage{AppMessage::SessionChecked{!user && is_refused_token(user.error())}};
}

rt::Task<void> sign_out_task(api::Client client) {
    auto answer = co_await client.send(client.request(http::Method::Post, "/api/v1/auths/signout"));
    // 405 means that the route exists but not for POST, so the sign-out is asked for once more
    // with GET. The final answer is dropped and no message is sent, whether or not the server
    // could be reached.
    if (!answer && answer.error().to_string().starts_with("405")) {
        answer = co_await client.send(client.request(http::Method::Get, "/api/v1/auths/signout"));
    }
}

// [SECTION] Server configuration and user settings

namespace {

// The dotted numbers of a version text, up to its first part that is not a number.
std::vector<unsigned long> version_parts(std::string_view text) {
    std::vector<unsigned long> parts;
    size_t pos = 0;
    // A leading "v" is how some builds write it.
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) pos = 1;
    // At most eight parts are read. "v0.6.42-dev" gives 0, 6, 42: the "-" after 42 is not a dot
    // and ends the reading.
    while (pos < text.size() && parts.size() < 8) {
        size_t end = pos;
        unsigned long value = 0;
        // Nine digits reach at most 999999999, which fits an unsigned long even where that has 32
        // bits. A tenth digit is not a dot, so the part keeps its first nine and the reading stops
        // there.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - pos < 9) {
            value = value * 10 + static_cast<unsigned long>(text[end] - '0');
            ++end;
        }
        // Nothing was read at this place, as in "dev" or after the first dot of "0..1", so the
        // parts found so far are the result.
        if (end == pos) break;
        parts.push_back(value);
        if (end >= text.size() || text[end] != '.') break;
        pos = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<bool> version_before(std::string_view version, std::string_view than) {
    std::vector<unsigned long> have = version_parts(version);
    std::vector<unsigned long> want = version_parts(than);
    if (have.empty() || want.empty()) return std::nullopt;
    // The shorter list is padded with zeros, so "0.9" and "0.9.0" are equal and neither is before
    // the other. Without that, a vector that is a prefix of another would count as smaller.
    have.resize(std::max(have.size(), want.size()));
    want.resize(have.size());
    // Compares part by part as numbers: 0.6.42 is before 0.9.0 because 6 < 9, while 0.10 is after
    // 0.9, which a text comparison would get wrong.
    return have < want;
}

// An empty version therefore makes serves_fork true, while "0.10.3" makes it false, since 10 < 11.
bool ServerConfig::older_than(std::string_view than) const { return version_before(version, than).value_or(false); }

// Takes each field only if it is present with the expected type and otherwise leaves the struct's
// default, so one odd field does not spoil the rest. An answer that is not an object gives an
// entirely default configuration.
ServerConfig server_config_from_value(const json::Value& answer) {
    ServerConfig config;
    if (!answer.is_object()) return config;
    if (auto it = answer.find("default_prompt_suggestions"); it != answer.end() && it->is_array()) {
        config.default_prompt_suggestions = collect_prompt_suggestions(*it);
    }
    if (auto it = answer.find("default_models"); it != answer.end() && it->is_string()) {
        config.default_models = core::split_comma_list(it->get_ref<const std::string&>());
    }
    if (auto it = answer.find("name"); it != answer.end() && it->is_string()) config.name = it->get<std::string>();
    if (auto it = answer.find("version"); it != answer.end() && it->is_string()) {
        config.version = it->get<std::string>();
    }
    auto flag = [&](std::string_view name) {
        const json::Value* v = json::pointer(answer, fmt::format("/features/{}", name));
        // A missing feature, a null and a text such as "true" all count as off.
        return v && v->is_boolean() && v->get<bool>();
    };
    config.enable_web_search = flag("enable_web_search");
    config.enable_image_generation = flag("enable_image_generation");
    config.enable_code_interpreter = flag("enable_code_interpreter");
    auto text = [&](std::string_view ptr) {
        const json::Value* v = json::pointer(answer, ptr);
        return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    config.tts_engine = text("/audio/tts/engine");
    config.tts_voice = text("/audio/tts/voice");
    return config;
}

TaskWork load_server_config_task(api::Client client) {
    auto answer = co_await client.get_json<json::Value>("/api/config");
    // Handing the error on is enough here: `report` shows it as a toast, and no ServerConfig
    // message is sent that could replace an earlier configuration.
    if (!answer) co_return std::move(answer).error();
    co_return AppMessage{AppMessage::ServerConfig{server_config_from_value(*answer)}};
}

TaskWork load_user_settings_task(api::Client client) {
    auto answer = co_await client.get_json<json::Value>("/api/v1/users/user/settings");
    if (!answer) co_return std::move(answer).error();
    json::Value settings = std::move(answer).value();
    // A user who never saved settings gets null.
    if (settings.is_null()) settings = json::Value{{"ui", json::Value::object()}};
    co_return AppMessage{AppMessage::UserSettings{std::move(settings)}};
}

// The server's answer is checked for failure and then dropped; success is reported only by the
// toast, so no UserSettings message follows a save.
TaskWork save_user_settings_task(api::Client client, json::Value settings) {
    auto answer = co_await client.post_json<json::Value>("/api/v1/users/user/settings/update", std::move(settings));
    if (!answer) co_return std::move(answer).error();
    co_return AppMessage{AppMessage::Toast{"Settings saved", ToastKind::Success}};
}

// [SECTION] Workspace lists

TaskWork load_models_task(api::Client client) {
    // Read with the last of repeated keys winning, as the list reader does.
    auto models = co_await client.get_json<std::vector<api::Model>>("/api/models");
    if (!models) co_return std::move(models).error();
    co_return AppMessage{AppMessage::Models{std::move(models).value()}};
}

TaskWork load_tools_task(api::Client client) {
    auto tools = co_await client.get_json<std::vector<api::Tool>>("/api/v1/tools/");
    if (!tools) co_return std::move(tools).error();
    co_return AppMessage{AppMessage::Tools{std::move(tools).value()}};
}

TaskWork load_prompts_task(api::Client client) {
    auto prompts = co_await client.list_prompts();
    if (!prompts) co_return std::move(prompts).error();
    co_return AppMessage{AppMessage::Prompts{std::move(prompts).value()}};
}

TaskWork load_knowledge_task(api::Client client) {
    auto knowledge = co_await client.list_knowledge();
    if (!knowledge) co_return std::move(knowledge).error();
    co_return AppMessage{AppMessage::KnowledgeBases{std::move(knowledge).value()}};
}

TaskWork load_folders_task(api::Client client) {
    auto folders = co_await client.get_json<std::vector<api::Folder>>("/api/v1/folders/");
    // A failure is sent as ListFailed with the list's own label, so the App can tell which list is
    // missing instead of getting only a toast.
    if (!folders) co_return AppMessage{AppMessage::ListFailed{std::string(kFoldersFailed), folders.error().to_string()}};
    co_return AppMessage{AppMessage::Folders{std::move(folders).value()}};
}

TaskWork load_notes_task(api::Client client) {
    auto notes = co_await client.get_json<std::vector<api::Note>>("/api/v1/notes/");
    if (!notes) co_return std::move(notes).error();
    co_return AppMessage{AppMessage::Notes{std::move(notes).value()}};
}

TaskWork load_memories_task(api::Client client) {
    auto memories = co_await client.get_json<std::vector<api::Memory>>("/api/v1/memories/");
    if (!memories) co_return std::move(memories).error();
    co_return AppMessage{AppMessage::Memories{std::move(memories).value()}};
}

// [SECTION] Chat lists

TaskWork load_chat_page_task(api::Client client, int32_t page) {
    // `page` must not be negative: the cast would turn -1 into 4294967295. The signed number goes
    // back in the message, on success and on failure alike.
    auto chats = co_await client.list_chats(static_cast<uint32_t>(page));
    // A failed page still ends the wait for it, so the list is not left loading.
    if (!chats) co_return AppMessage{AppMessage::ChatPage{{}, page, chats.error().to_string()}};
    co_return AppMessage{AppMessage::ChatPage{std::move(chats).value(), page}};
}

TaskWork load_pinned_chats_task(api::Client client) {
    auto chats = co_await client.get_json<std::vector<api::ChatListItem>>("/api/v1/chats/pinned");
    if (!chats) co_return AppMessage{AppMessage::ListFailed{std::string(kPinnedFailed), chats.error().to_string()}};
    co_return AppMessage{AppMessage::PinnedChats{std::move(chats).value()}};
}

namespace {

// Asks page after page ("{path}page=N") until one comes back shorter than
// `page_size`, or brings nothing new (a server that ignores the page).
rt::Task<Result<std::vector<api::ChatListItem>>> read_all_pages(api::Client client, std::string path,
                                                                 size_t page_size) {
    std::vector<api::ChatListItem> all;
    // With a page size of 60 and 132 chats the pages bring 60, 60 and 12, and the third ends the
    // loop. With exactly 120 a third, empty page is needed to find the end. An error on any page
    // discards the pages already read.
    for (uint32_t page = 1;; ++page) {
        auto chats = co_await client.get_json<std::vector<api::ChatListItem>>(path + "page=" + std::to_string(page));
        if (!chats) co_return std::move(chats).error();
        // Both sizes are taken before the call below, which moves the page's items out and may add
        // to `all`.
        size_t got = chats->size();
        size_t before = all.size();
        extend_new_items(all, std::move(chats).value());
        if (got < page_size || all.size() == before) co_return all;
    }
}

}  // namespace

TaskWork load_folder_chats_task(api::Client client, std::string folder_id) {
    // The path ends in "?" because read_all_pages appends "page=N" directly. The 10 must not
    // exceed the number of chats the server puts on a page, or a full first page would look like
    // the last one.
    auto chats = co_await read_all_pages(client, fmt::format("/api/v1/chats/folder/{}/list?", folder_id), 10);
    if (!chats) co_return std::move(chats).error();
    co_return AppMessage{AppMessage::FolderChats{std::move(folder_id), std::move(chats).value()}};
}

// Asks for the first page of results only. The query goes back with them, so an answer can be
// matched to the text it was asked for.
TaskWork search_chats_task(api::Client client, std::string query) {
    auto path = fmt::format("/api/v1/chats/search?text={}&page=1", form_encode(query));
    auto response = co_await client.send(client.request(http::Method::Get, path));
    if (!response) co_return std::move(response).error();
    // Read without the "unexpected response" context: the decode error is the whole chain.
    auto body = co_await response->text();
    if (!body) co_return std::move(body).error();
    auto chats = api::JsonReader<std::vector<api::ChatListItem>>::read(*body);
    if (!chats) co_return std::move(chats).error();
    co_return AppMessage{AppMessage::SearchResults{std::move(query), std::move(chats).value()}};
}

TaskWork load_archived_chats_task(api::Client client) {
    auto chats = co_await read_all_pages(client, "/api/v1/chats/archived?", 60);
    if (!chats) co_return std::move(chats).error();
    co_return AppMessage{AppMessage::ArchivedChats{std::move(chats).value()}};
}

TaskWork load_chat_tags_task(api::Client client, std::string chat_id) {
    auto path = fmt::format("/api/v1/chats/{}/tags", chat_id);
    auto answer = co_await client.get_json<json::Value>(path);
    if (!answer) co_return std::move(answer).error();
    // Reading into a json::Value accepts JSON of any kind, so the array has to be checked by hand.
    // The error is worded like a decoding failure and names the path.
    if (!answer->is_array()) {
        co_return Error(fmt::format("invalid type: {}, expected a sequence", json::describe(*answer)))
            .context("unexpected response from " + path);
    }
    co_return AppMessage{AppMessage::ChatTags{std::move(chat_id), core::collect_tag_names(*answer)}};
}

// [SECTION] Chat status

TaskWork check_chat_tasks_task(api::Client client, std::string chat_id) {
    std::optional<bool> running;
    auto answer = co_await client.get_json<json::Value>(fmt::format("/api/tasks/chat/{}", chat_id));
    if (answer) {
        bool any = false;
        const json::Value& v = *answer;
        if (auto it = v.is_object() ? v.find("task_ids") : v.end(); v.is_object() && it != v.end() && it->is_array()) {
            bool all_texts = std::all_of(it->begin(), it->end(), [](const json::Value& e) { return e.is_string(); });
            // all_of is true for an empty array, so emptiness is tested as well. ["a", "b"] counts
            // as running, while [] and ["a", 3] do not.
            any = all_texts && !it->empty();
        }
        running = any;
    }
    bool refused = !answer && answer.error().to_string().starts_with("401 ");
    std::optional<api::ChatRecord> record;
    bool gone = false;
    if (auto chat = co_await client.get_chat(chat_id)) {
        record = std::move(chat).value();
    } else {
        // Servers answer 401 (older ones 404) for a chat that no longer exists.
        const std::string text = chat.error().to_string();
        gone = text.starts_with("401 ") || text.starts_with("404 ");
        // A 401 sets both `gone` and `refused`, since the status alone cannot tell a deleted chat
        // from a refused token; a 404 sets only `gone`. A refusal of the first request is kept
        // even if the chat itself loads.
        refused = refused || text.starts_with("401 ");
    }
    co_return AppMessage{AppMessage::ChatStatus{std::move(chat_id), std::move(record), running, gone, refused}};
}

}  // namespace corvane::app
