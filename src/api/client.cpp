/*
 * Talks to a chat server's HTTP interface and turns its answers into records or errors. An
 * endpoint builds its request through request(), which settles the URL and the token, and passes
 * it to send(), directly or through a helper; send() turns a status outside 200 to 299 into an
 * Error by way of refusal_error. The endpoints are coroutines that take their arguments by value,
 * so these stay alive while a request is under way. The free functions clean up a typed server
 * address, choose media types and pull a JSON object out of surrounding text.
 */
#include "src/api/client.hpp"
#include "src/core/error_context.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "src/core/text.hpp"

namespace corvane::api {

namespace {

using http::origin_of;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first, as the subtraction would wrap around for a text shorter than
    // the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Refuses control characters other than tab, and DEL. A token with a line break at its end is
// therefore not sendable, as the break would end the header line.
bool token_is_sendable(std::string_view token) {
    return std::none_of(token.begin(), token.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// The first `count` characters of UTF-8 text; bytes that are not a valid start
// count as one character each.
std::string_view first_chars(std::string_view text, size_t count) {
    size_t pos = 0;
    // decode_utf8 moves pos forward past each character, so pos ends on a character boundary at or
    // before the end of the text.
    for (size_t n = 0; n < count && pos < text.size(); ++n) core::decode_utf8(text, pos);
    return text.substr(0, pos);
}

}  // namespace

// Does not return on failure: without a transport the process ends with status 1, so callers have
// no error to check.
Client Client::create(std::string_view server_address, std::optional<std::string> token,
                      std::chrono::milliseconds silence, size_t answer_limit) {
    auto transport = http::Transport::create(
        http::Settings{.user_agent = USER_AGENT, .silence = silence, .answer_limit = answer_limit});
    if (!transport) {
        std::fprintf(stderr, "failed to build HTTP client: %s\n", transport.error().to_string().c_str());
        std::exit(1);
    }
    Client c;
    c.base_url_ = normalize_server_url(server_address);
    c.token_ = std::move(token);
    c.http_ = std::move(transport).value();
    c.silence_ = silence;
    return c;
}

// Reports problems in the request's failure field rather than by a return value, so endpoints can
// pass the result straight on. A full URL is taken as it is, and a path is added to the server's
// address.
http::Request Client::request(http::Method method, std::string_view path) const {
    http::Request req;
    req.method = method;
    if (starts_with(path, "http://") || starts_with(path, "https://")) {
        req.url = std::string(path);
    } else if (starts_with(path, "/") && !starts_with(path, "//")) {
        req.url = base_url_ + std::string(path);
    } else {
        // Anything else could change the host the token goes to.
        req.url = std::string(path);
        req.failure = "request path must begin with a single \"/\"";
        return req;
    }
    if (token_) {
        auto own = origin_of(base_url_);
        auto target = origin_of(req.url);
        // The token goes only to the server's own origin. A full URL elsewhere is requested
        // without it, and so is one whose origin cannot be worked out.
        if (own && target && *own == *target) {
            if (!token_is_sendable(*token_)) {
                req.failure = "the token holds a character that cannot be sent in a header";
            } else {
                req.header("Authorization", "Bearer " + *token_, true);
            }
        }
    }
    return req;
}

// Ends in one of three ways: a transport failure marked "network error", a 2xx response whose body
// the caller still has to read, or an error made from the refusal. A redirect status that arrives
// here counts as a refusal too.
rt::Task<Result<http::Response>> Client::send(http::Request request) const {
    auto response = co_await http_->send(std::move(request));
    if (!response) co_return std::move(response).error().context("network error");
    int status = response->status();
    if (status >= 200 && status <= 299) co_return std::move(response).value();
    auto body = co_await response->text();
    // If the body cannot be read, an empty one is used, so the caller still learns the status and
    // not the read error.
    co_return refusal_error(status, body ? std::string_view(*body) : std::string_view());
}

// Success means just a 2xx status; the body of the answer is not looked at.
rt::Task<Status> Client::del(std::string path) const {
    auto response = co_await send(request(http::Method::Delete, path));
    if (!response) co_return std::move(response).error();
    co_return Status();
}

// ---------------------------------------------------------------- endpoints

rt::Task<Result<std::vector<ChatListItem>>> Client::list_chats(std::uint32_t page) const {
    co_return co_await get_json<std::vector<ChatListItem>>("/api/v1/chats/?page=" + std::to_string(page));
}

rt::Task<Result<ChatRecord>> Client::get_chat(std::string chat_id) const {
    co_return co_await get_json<ChatRecord>("/api/v1/chats/" + chat_id);
}

rt::Task<Result<ChatRecord>> Client::update_chat(std::string chat_id, json::Value chat) const {
    // The record is wrapped as {"chat": ...} before it is posted, so callers pass the bare chat.
    json::Value body = json::Value::object();
    body["chat"] = std::move(chat);
    co_return co_await post_json<ChatRecord>("/api/v1/chats/" + chat_id, std::move(body));
}

rt::Task<Status> Client::delete_chat(std::string chat_id) const {
    co_return co_await del("/api/v1/chats/" + chat_id);
}

rt::Task<Status> Client::toggle_chat_archive(std::string chat_id) const {
    // The request carries an empty object as its body. The answer's content is dropped and only
    // success or failure is passed on.
    auto answer = co_await post_json<json::Value>("/api/v1/chats/" + chat_id + "/archive", json::Value::object());
    if (!answer) co_return std::move(answer).error();
    co_return Status();
}

rt::Task<Status> Client::add_chat_tag(std::string chat_id, std::string name) const {
    json::Value body = json::Value::object();
    body["name"] = std::move(name);
    auto answer = co_await post_json<json::Value>("/api/v1/chats/" + chat_id + "/tags", std::move(body));
    if (!answer) co_return std::move(answer).error();
    co_return Status();
}

rt::Task<Status> Client::remove_chat_tag(std::string chat_id, std::string name) const {
    json::Value body = json::Value::object();
    body["name"] = std::move(name);
    // Built by hand because del() has no way to send a body, and the tag's name travels in one.
    auto req = request(http::Method::Delete, "/api/v1/chats/" + chat_id + "/tags");
    req.json_body(json::write_compact(body));
    auto answer = co_await send(std::move(req));
    if (!answer) co_return std::move(answer).error();
    co_return Status();
}

rt::Task<Result<std::vector<Prompt>>> Client::list_prompts() const {
    co_return co_await get_json<std::vector<Prompt>>("/api/v1/prompts/");
}

rt::Task<Result<std::vector<Knowledge>>> Client::list_knowledge() const {
    const std::string path = "/api/v1/knowledge/";
    // Goes through send() and the parser directly so that the handling of repeated keys can be
    // chosen. Failures to read or parse the body name the path in their message.
    auto response = co_await send(request(http::Method::Get, path));
    if (!response) co_return std::move(response).error();
    auto body = co_await response->text();
    if (!body) co_return std::move(body).error().context("unexpected response from " + path);
    // The last of repeated keys wins, as for the model list.
    auto answer = json::parse(*body, json::DuplicateKeys::KeepLast);
    if (!answer) co_return std::move(answer).error().context("unexpected response from " + path);
    co_return knowledge_list_from_value(*answer);
}

rt::Task<Result<std::vector<json::Value>>> Client::knowledge_files(std::string knowledge_id) const {
    auto answer = co_await get_json<json::Value>("/api/v1/knowledge/" + knowledge_id + "/files");
    if (!answer) co_return std::move(answer).error();
    std::vector<json::Value> files;
    // An answer of another shape is no error: without an "items" array in an object, the list
    // comes back empty.
    if (answer->is_object()) {
        auto it = answer->find("items");
        if (it != answer->end() && it->is_array()) files.assign(it->begin(), it->end());
    }
    co_return files;
}

namespace {

// The last component of a path, none for "", "/", "." and "..".
std::optional<std::string_view> last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For "a/b//" the trailing slashes are gone by now and "b" is left. The loop keeps a lone "/",
    // whose part after the slash is empty, so it gives none.
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

}  // namespace

// Goes by the extension alone and does not open the file: "Photo.JPG" gives "jpg" and so
// "image/jpeg", and "a.tar.gz" is judged by "gz". The table's keys must be lower case and without
// a dot, or they cannot match.
std::string_view media_type_for_path(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"7z", "application/x-7z-compressed"}, {"aac", "audio/aac"}, {"avi", "video/x-msvideo"},
        {"avif", "image/avif"}, {"bmp", "image/bmp"}, {"bz2", "application/x-bzip2"}, {"c", "text/x-c"},
        {"cpp", "text/x-c"}, {"css", "text/css"}, {"csv", "text/csv"}, {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"epub", "application/epub+zip"}, {"flac", "audio/flac"}, {"gif", "image/gif"}, {"gz", "application/gzip"},
        {"h", "text/x-c"}, {"htm", "text/html"}, {"html", "text/html"}, {"ico", "image/x-icon"},
        {"ics", "text/calendar"}, {"java", "text/x-java-source"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"},
        {"js", "text/javascript"}, {"json", "application/json"}, {"m4a", "audio/mp4"}, {"md", "text/markdown"},
        {"mjs", "text/javascript"}, {"mkv", "video/x-matroska"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
        {"mp4", "video/mp4"}, {"mpeg", "video/mpeg"}, {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"}, {"oga", "audio/ogg"}, {"ogg", "audio/ogg"},
        {"ogv", "video/ogg"}, {"opus", "audio/opus"}, {"otf", "font/otf"}, {"pdf", "application/pdf"},
        {"png", "image/png"}, {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"py", "text/x-python"}, {"rar", "application/vnd.rar"}, {"rs", "text/x-rust"}, {"rtf", "application/rtf"},
        {"sh", "application/x-sh"}, {"svg", "image/svg+xml"}, {"tar", "application/x-tar"}, {"tif", "image/tiff"},
        {"tiff", "image/tiff"}, {"toml", "text/x-toml"}, {"ts", "video/mp2t"}, {"ttf", "font/ttf"},
        {"txt", "text/plain"}, {"wav", "audio/wav"}, {"weba", "audio/webm"}, {"webm", "video/webm"},
        {"webp", "image/webp"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"xhtml", "application/xhtml+xml"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xml", "text/xml"}, {"yaml", "text/yaml"}, {"yml", "text/yaml"}, {"zip", "application/zip"},
    };
    static constexpr std::string_view fallback = "application/octet-stream";
    auto name = last_component(path);
    if (!name) return fallback;
    auto dot = name->rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".txt" gets the fallback.
    if (dot == std::string_view::npos || dot == 0) return fallback;
    std::string ext(name->substr(dot + 1));
    // The parameter is unsigned because tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : table) {
        if (e == ext) return type;
    }
    return fallback;
}

// Checks the file, sends it as a one-part form and returns the server's JSON answer. The check and
// the upload are separate steps, so a file that vanishes in between can still fail later.
rt::Task<Result<json::Value>> Client::upload_file(std::string path, std::shared_ptr<http::Progress> progress) const {
    // Opened once here so that a missing or unreadable file fails before any request.
    auto check = [&path]() -> Status {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return core::context_reading(Error(std::strerror(errno)), path);
        struct stat st {};
        int rc = ::fstat(fd, &st);
        // Kept before close, which may overwrite errno.
        int err = errno;
        ::close(fd);
        if (rc != 0) return core::context_reading(Error(std::strerror(err)), path);
        // Opening a directory for reading succeeds, so it has to be turned down here.
        if (S_ISDIR(st.st_mode)) return core::context_reading(Error(std::strerror(EISDIR)), path);
        return {};
    };
    auto readable = co_await rt::run_blocking(check);
    if (!readable) co_return std::move(readable).error();
    auto name = last_component(path);
    // A path without a usable last component, or with one that is not valid UTF-8, is sent under
    // the name "file".
    std::string filename = name && core::is_valid_utf8(*name) ? std::string(*name) : std::string("file");
    std::vector<http::FormPart> parts;
    http::FormPart part{"file", {}, std::move(filename), std::string(media_type_for_path(path))};
    // The part gets the path, not the content, so the file is not loaded into memory here.
    part.file_path = path;
    parts.push_back(std::move(part));
    auto req = request(http::Method::Post, "/api/v1/files/?process=true&process_in_background=false");
    req.multipart(std::move(parts));
    req.progress = std::move(progress);
    auto response = co_await send(std::move(req));
    if (!response) co_return std::move(response).error();
    auto body = co_await response->text();
    if (!body) co_return std::move(body).error();
    co_return json::parse(*body);
}

// ---------------------------------------------------------------- refusals

Error refusal_error(int status, std::string_view body) {
    // Looks for a message in order: "detail", then "/error/message", then the start of the raw
    // body, then the standard phrase. Status 404 with {"detail":"No chat"} gives "404 No chat";
    // 502 with an empty body gives "502 Bad Gateway".
    std::string detail;
    bool found = false;
    // The shared reader's nesting limit keeps a hostile "detail" from
    // overflowing the stack when it is written out below.
    if (auto read = json::parse(body, json::DuplicateKeys::KeepLast)) {
        const json::Value& parsed = *read;
        if (parsed.is_object() && parsed.contains("detail")) {
            const auto& d = parsed["detail"];
            // A "detail" that is a list or an object is shown as compact JSON, so nothing in it is
            // lost.
            detail = d.is_string() ? d.get<std::string>() : json::write_compact(d);
            found = true;
        } else if (const auto* m = json::pointer(parsed, "/error/message"); m && m->is_string()) {
            detail = m->get<std::string>();
            found = true;
        }
    }
    // Mostly for bodies that are not JSON, such as a proxy's HTML page; the limit keeps the
    // message short.
    if (!found) detail = std::string(first_chars(body, 300));
    // Also covers a "detail" that is present but an empty string.
    if (detail.empty()) detail = std::string(reason_phrase(status));
    return Error(std::to_string(status) + " " + detail);
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        // An unlisted status gives an empty phrase, not an error.
        default: return "";
    }
}

std::string normalize_server_url(std::string_view text) {
    std::string s(core::trim(text));
    while (!s.empty() && s.back() == '/') s.pop_back();
    // Blanks and slashes alone are no address either.
    bool only_blanks_and_slashes = true;
    // Needed for input such as "/ /", where removing the last slash leaves "/ ". Empty text skips
    // the loop and also counts as blank, while a byte that does not decode ends it as real
    // content.
    for (size_t pos = 0; pos < s.size() && only_blanks_and_slashes;) {
        auto c = core::decode_utf8(s, pos);
        only_blanks_and_slashes = c && (*c == '/' || core::is_white_space(*c));
    }
    if (only_blanks_and_slashes) return {};
    // Comes after the blank check, since the added scheme would make an empty address look like a
    // real one.
    if (!starts_with(s, "http://") && !starts_with(s, "https://")) s = "https://" + s;
    // The numbers removed are the lengths of the suffixes. "/auth" goes before "/api", so
    // "host/api/auth" loses both.
    if (ends_with(s, "/auth")) s.resize(s.size() - 5);
    if (ends_with(s, "/api")) s.resize(s.size() - 4);
    if (ends_with(s, "/api/v1")) s.resize(s.size() - 7);
    // Cuts at the first "/c/", dropping the chat's id and whatever follows it.
    if (auto at = s.find("/c/"); at != std::string::npos) s.resize(at);
    return s;
}

// Takes the stretch from the first "{" to the last "}", so words around the object do not matter.
// Two separate objects fall into one stretch, which does not parse, and the result is nothing.
std::optional<json::Value> extract_json_object(std::string_view text) {
    auto open = text.find('{');
    auto close = text.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view stretch = text.substr(open, close - open + 1);
    // Tried unchanged first, so that valid JSON keeps its apostrophes, as in {"a":"it's"}.
    auto first = json::parse(stretch, json::DuplicateKeys::KeepLast);
    if (first) return std::move(first).value();
    std::string copy;
    copy.reserve(stretch.size());
    // Second attempt, with single quotes and backticks turned into double quotes: {'a': 1} becomes
    // {"a": 1}. An apostrophe inside a value is replaced as well, which can make this attempt
    // fail.
    for (size_t i = 0; i < stretch.size(); ++i) {
        char c = stretch[i];
        if (c == '\'' || c == '`') {
            copy += '"';
        } else if (stretch.substr(i, 3) == "\xE2\x80\x98" || stretch.substr(i, 3) == "\xE2\x80\x99") {
            copy += '"';
            // These quotes take three bytes in UTF-8; the loop's own step accounts for the third.
            i += 2;
        } else {
            copy += c;
        }
    }
    auto second = json::parse(copy, json::DuplicateKeys::KeepLast);
    if (second) return std::move(second).value();
    return std::nullopt;
}

}  // namespace corvane::api
