#pragma once
// The client of the server's REST interface: builds requests for paths, sends them,
// turns refusals into "{status} {detail}" errors and reads JSON answers.

#include <chrono>
#include "src/core/version.hpp"
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <vector>

#include "src/api/read.hpp"
#include "src/api/records.hpp"
#include "src/api/value_reader.hpp"
#include "src/api/workspace_records.hpp"
#include "src/core/error.hpp"
#include "src/core/http.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"

namespace corvane::api {

inline constexpr const char* USER_AGENT = "Corvane/" CORVANE_VERSION;

class Client {
public:
    // Builds the HTTP client and cleans the address; never fails for any input.
    // A broken HTTP set-up ends the program with "failed to build HTTP client".
    // `silence` is how long the server may send nothing before a request ends,
    // `answer_limit` the longest whole answer read.
    static Client create(std::string_view server_address, std::optional<std::string> token,
                         std::chrono::milliseconds silence = http::DEFAULT_SILENCE,
                         size_t answer_limit = http::MAX_ANSWER_BYTES);

    const std::string& base_url() const { return base_url_; }
    const std::optional<std::string>& token() const { return token_; }
    std::chrono::milliseconds silence() const { return silence_; }

    // A request for a path under base_url or an absolute http(s) URL. The bearer
    // header goes only to base_url's own scheme, host and port.
    http::Request request(http::Method method, std::string_view path) const;
    // A response only for a status from 200 to 299, body unread.
    rt::Task<Result<http::Response>> send(http::Request request) const;

    // Sends a request built with request() and reads its JSON answer.
    template <class T>
    rt::Task<Result<T>> send_json(http::Request req, std::string path) const {
        co_return co_await read_answer<T>(send(std::move(req)), std::move(path));
    }
    template <class T>
    rt::Task<Result<T>> get_json(std::string path) const {
        co_return co_await read_answer<T>(send(request(http::Method::Get, path)), std::move(path));
    }
    template <class T>
    rt::Task<Result<T>> post_json(std::string path, json::Value body) const {
        auto req = request(http::Method::Post, path);
        req.json_body(json::write_compact(body));
        co_return co_await read_answer<T>(send(std::move(req)), std::move(path));
    }
    // DELETE; the answer's body is not read.
    rt::Task<Status> del(std::string path) const;

    // Endpoints shared by several tasks. Ids go into the paths unchanged.
    rt::Task<Result<std::vector<ChatListItem>>> list_chats(std::uint32_t page) const;
    rt::Task<Result<ChatRecord>> get_chat(std::string chat_id) const;
    // Sends {"chat": chat}; the answer is the stored chat.
    rt::Task<Result<ChatRecord>> update_chat(std::string chat_id, json::Value chat) const;
    rt::Task<Status> delete_chat(std::string chat_id) const;
    rt::Task<Status> toggle_chat_archive(std::string chat_id) const;
    rt::Task<Status> add_chat_tag(std::string chat_id, std::string name) const;
    rt::Task<Status> remove_chat_tag(std::string chat_id, std::string name) const;
    rt::Task<Result<std::vector<Prompt>>> list_prompts() const;
    // Accepts a bare array or {"items": [...]}.
    rt::Task<Result<std::vector<Knowledge>>> list_knowledge() const;
    // The answer's "items" when that is an array, else nothing.
    rt::Task<Result<std::vector<json::Value>>> knowledge_files(std::string knowledge_id) const;
    // Uploads one local file as the multipart part "file", read from disk while
    // it is sent; the server's file record. `progress` follows and can cancel it.
    rt::Task<Result<json::Value>> upload_file(std::string path, std::shared_ptr<http::Progress> progress = nullptr) const;

private:
    template <class T>
    static rt::Task<Result<T>> read_answer(rt::Task<Result<http::Response>> sending, std::string path) {
        auto response = co_await std::move(sending);
        if (!response) co_return std::move(response).error();
        auto body = co_await response->text();
        if (!body) co_return std::move(body).error().context("unexpected response from " + path);
        auto value = JsonReader<T>::read(*body);
        if (!value) co_return std::move(value).error().context("unexpected response from " + path);
        co_return std::move(value).value();
    }

    std::string base_url_;
    std::optional<std::string> token_;
    std::shared_ptr<http::Transport> http_;
    std::chrono::milliseconds silence_ = http::DEFAULT_SILENCE;
};

// Cleans a typed server address ("host/" -> "https://host"); may give the empty text.
std::string normalize_server_url(std::string_view text);

// The first "{" to the last "}" of a text as JSON, retried with single quotes and
// backticks read as double quotes.
std::optional<json::Value> extract_json_object(std::string_view text);

// The media type of a file by its extension; application/octet-stream when unknown.
std::string_view media_type_for_path(std::string_view path);

// The error of a refused answer: "{status} {detail}".
Error refusal_error(int status, std::string_view body);
// The standard reason phrase of a status, empty when it has none.
std::string_view reason_phrase(int status);

}  // namespace corvane::api
