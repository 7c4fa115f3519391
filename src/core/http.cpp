#include "src/core/http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace corvane::http {

const char* method_name(Method m) {
    switch (m) {
        case Method::Get: return "GET";
        case Method::Post: return "POST";
        case Method::Put: return "PUT";
        case Method::Patch: return "PATCH";
        case Method::Delete: return "DELETE";
    }
    return "GET";
}

Request& Request::header(std::string name, std::string value, bool sensitive) {
    headers.push_back({std::move(name), std::move(value), sensitive});
    return *this;
}

Request& Request::json_body(std::string text) {
    body = std::move(text);
    return header("Content-Type", "application/json");
}

Request& Request::multipart(std::vector<FormPart> parts) {
    form = std::move(parts);
    return *this;
}

std::string Request::describe() const {
    std::string out = std::string(method_name(method)) + " " + url;
    for (const auto& h : headers) {
        out += "\n" + h.name + ": " + (h.sensitive ? std::string("***") : h.value);
    }
    return out;
}

namespace {

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool has_control_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// ---------------------------------------------------------------- Transfer

struct Response::Transfer : std::enable_shared_from_this<Response::Transfer> {
    std::weak_ptr<Transport::Impl> owner;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::string body;
    bool follow_redirects = true;
    char errbuf[CURL_ERROR_SIZE] = {};
    size_t max_buffered = 0;

    std::shared_ptr<rt::Signal> signal = rt::Signal::make();
    std::mutex mutex;
    bool headers_ready = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> block;  // headers of the current answer
    std::string effective_url;
    std::deque<std::string> chunks;
    size_t buffered = 0;
    bool paused = false;
    bool done = false;
    bool cancelled = false;
    std::optional<std::string> error;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (header_list) curl_slist_free_all(header_list);
        if (mime) curl_mime_free(mime);
    }

    void cancel();
    void request_resume();
};

struct Transport::Impl {
    Settings settings;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    std::vector<std::shared_ptr<Response::Transfer>> to_add, to_cancel, to_resume;
    bool stopping = false;

    std::unordered_map<CURL*, std::shared_ptr<Response::Transfer>> active;

    ~Impl() {
        if (multi) curl_multi_cleanup(multi);
    }

    void wake() { curl_multi_wakeup(multi); }
    void run();
    void finish(const std::shared_ptr<Response::Transfer>& t, std::optional<std::string> error);
};

void Response::Transfer::cancel() {
    {
        std::lock_guard lock(mutex);
        if (done || cancelled) return;
        cancelled = true;
    }
    if (auto impl = owner.lock()) {
        {
            std::lock_guard lock(impl->mutex);
            impl->to_cancel.push_back(shared_from_this());
        }
        impl->wake();
    }
}

void Response::Transfer::request_resume() {
    if (auto impl = owner.lock()) {
        {
            std::lock_guard lock(impl->mutex);
            impl->to_resume.push_back(shared_from_this());
        }
        impl->wake();
    }
}

// ---------------------------------------------------------------- curl callbacks

namespace {

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Response::Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    bool ready_now = false;
    {
        std::lock_guard lock(t->mutex);
        if (t->headers_ready) return len;  // trailers
        if (line.rfind("HTTP/", 0) == 0) {
            t->block.clear();
            auto sp = line.find(' ');
            t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (line == "\r\n" || line == "\n") {
            bool informational = t->status >= 100 && t->status < 200;
            bool has_location = std::any_of(t->block.begin(), t->block.end(),
                                            [](auto& h) { return equals_ignore_case(h.first, "location"); });
            bool followed = t->follow_redirects && has_location &&
                            (t->status == 301 || t->status == 302 || t->status == 303 || t->status == 307 ||
                             t->status == 308);
            if (!informational && !followed) {
                t->headers_ready = true;
                char* url = nullptr;
                curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
                if (url) t->effective_url = url;
                ready_now = true;
            }
        } else {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                t->block.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
            }
        }
    }
    if (ready_now) t->signal->notify();
    return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Response::Transfer*>(user);
    size_t len = size * n;
    {
        std::lock_guard lock(t->mutex);
        if (t->buffered >= t->max_buffered) {
            // curl keeps this piece and offers it again after the resume.
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (!t->headers_ready) {
            t->headers_ready = true;
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            t->status = static_cast<int>(code);
            char* url = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
            if (url) t->effective_url = url;
        }
        if (len) {
            t->chunks.emplace_back(data, len);
            t->buffered += len;
        }
    }
    t->signal->notify();
    return len;
}

struct KeepAlive {
    int idle, interval, probes;
};

int on_socket(void* user, curl_socket_t fd, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    auto* k = static_cast<const KeepAlive*>(user);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k->idle, sizeof k->idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k->interval, sizeof k->interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k->probes, sizeof k->probes);
    return CURL_SOCKOPT_OK;
}

}  // namespace

// ---------------------------------------------------------------- transport thread

void Transport::Impl::finish(const std::shared_ptr<Response::Transfer>& t, std::optional<std::string> error) {
    curl_multi_remove_handle(multi, t->easy);
    active.erase(t->easy);
    {
        std::lock_guard lock(t->mutex);
        t->done = true;
        if (error) t->error = std::move(error);
        if (!t->error && !t->headers_ready) {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            t->status = static_cast<int>(code);
            char* url = nullptr;
            curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
            if (url) t->effective_url = url;
            t->headers_ready = true;
        }
    }
    t->signal->notify();
}

void Transport::Impl::run() {
    pthread_setname_np(pthread_self(), "corvane-http");
    for (;;) {
        std::vector<std::shared_ptr<Response::Transfer>> add, cancel, resume;
        bool stop;
        {
            std::lock_guard lock(mutex);
            add.swap(to_add);
            cancel.swap(to_cancel);
            resume.swap(to_resume);
            stop = stopping;
        }
        for (auto& t : add) {
            if (stop) {
                std::lock_guard lock(t->mutex);
                t->done = true;
                t->error = "the HTTP client was shut down";
            } else {
                bool skip;
                {
                    std::lock_guard lock(t->mutex);
                    skip = t->cancelled;
                    if (skip) {
                        t->done = true;
                        t->error = "cancelled";
                    }
                }
                if (!skip) {
                    active.emplace(t->easy, t);
                    curl_multi_add_handle(multi, t->easy);
                    continue;
                }
            }
            t->signal->notify();
        }
        for (auto& t : cancel) {
            if (active.count(t->easy)) finish(t, "cancelled");
        }
        for (auto& t : resume) {
            if (active.count(t->easy)) curl_easy_pause(t->easy, CURLPAUSE_CONT);
        }
        if (stop) break;

        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            auto t = it->second;
            CURLcode rc = msg->data.result;
            std::optional<std::string> error;
            if (rc != CURLE_OK) {
                error = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(rc));
            }
            finish(t, std::move(error));
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    auto rest = std::move(active);
    active.clear();
    for (auto& [easy, t] : rest) {
        curl_multi_remove_handle(multi, easy);
        {
            std::lock_guard lock(t->mutex);
            t->done = true;
            t->error = "the HTTP client was shut down";
        }
        t->signal->notify();
    }
}

// ---------------------------------------------------------------- Transport

Transport::Transport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::shared_ptr<Transport>> Transport::create(Settings settings) {
    static std::once_flag global_init;
    static CURLcode init_rc = CURLE_OK;
    std::call_once(global_init, [] { init_rc = curl_global_init(CURL_GLOBAL_ALL); });
    if (init_rc != CURLE_OK) return Error(curl_easy_strerror(init_rc));

    auto impl = std::make_shared<Impl>();
    impl->settings = std::move(settings);
    impl->multi = curl_multi_init();
    if (!impl->multi) return Error("cannot create the transfer set");
    try {
        // The thread keeps its state alive: a transport released on its own
        // thread (the last client copy dropped there) detaches instead of joining.
        impl->thread = std::thread([self = impl] { self->run(); });
    } catch (const std::system_error& e) {
        return Error(std::string("cannot start the transport thread: ") + e.what());
    }
    return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

Transport::~Transport() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake();
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();
        } else {
            impl_->thread.join();
        }
    }
}

namespace {

Result<std::shared_ptr<Response::Transfer>> prepare(const Settings& s, Request& req) {
    for (const auto& h : req.headers) {
        if (has_control_char(h.name) || has_control_char(h.value) || h.name.empty() ||
            h.name.find(':') != std::string::npos) {
            return Error("invalid header value for " + h.name);
        }
    }
    auto t = std::make_shared<Response::Transfer>();
    t->max_buffered = s.max_buffered;
    t->follow_redirects = req.follow_redirects;
    t->easy = curl_easy_init();
    if (!t->easy) return Error("cannot create a transfer");
    CURL* e = t->easy;
    static const KeepAlive keepalive{static_cast<int>(s.keepalive_idle.count()),
                                     static_cast<int>(s.keepalive_interval.count()), s.keepalive_probes};

    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Custom Authorization headers stay with the original scheme, host and port.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_interval.count()));
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, on_socket);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, &keepalive);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

    for (const auto& h : req.headers) {
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        if (!next) return Error("cannot build the request headers");
        t->header_list = next;
    }
    if (!req.form.empty()) {
        // Let curl choose no Expect: 100-continue wait.
        t->header_list = curl_slist_append(t->header_list, "Expect:");
    }
    if (t->header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    if (!req.form.empty()) {
        t->mime = curl_mime_init(e);
        for (const auto& p : req.form) {
            curl_mimepart* part = curl_mime_addpart(t->mime);
            curl_mime_name(part, p.name.c_str());
            curl_mime_data(part, p.data.data(), p.data.size());
            if (!p.filename.empty()) curl_mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (req.body) {
        t->body = std::move(*req.body);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    } else if (req.method == Method::Post || req.method == Method::Put || req.method == Method::Patch) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
    switch (req.method) {
        case Method::Get:
            if (!req.body && req.form.empty()) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            else curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
            break;
        case Method::Post: break;
        case Method::Put:
        case Method::Patch:
        case Method::Delete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(req.method)); break;
    }
    return t;
}

// Abandons the transfer when the awaiting task stops before the response is handed out.
struct AbandonGuard {
    std::shared_ptr<Response::Transfer> t;
    ~AbandonGuard() {
        if (t) t->cancel();
    }
};

}  // namespace

rt::Task<Result<Response>> Transport::send(Request request) {
    if (request.failure) co_return Error(*request.failure);
    auto prepared = prepare(impl_->settings, request);
    if (!prepared) co_return std::move(prepared).error();
    auto t = std::move(prepared).value();
    t->owner = impl_;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->to_add.push_back(t);
    }
    impl_->wake();
    AbandonGuard guard{t};
    for (;;) {
        {
            std::lock_guard lock(t->mutex);
            if (t->error) co_return Error(*t->error);
            if (t->headers_ready) break;
        }
        co_await t->signal->wait();
    }
    guard.t.reset();
    co_return Response(std::move(t));
}

// ---------------------------------------------------------------- Response

Response::Response(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
    if (this != &o) {
        if (t_) t_->cancel();
        t_ = std::move(o.t_);
    }
    return *this;
}
Response::~Response() {
    if (t_) t_->cancel();
}

int Response::status() const { return t_->status; }
const std::string& Response::url() const { return t_->effective_url; }

std::optional<std::string> Response::header(std::string_view name) const {
    std::lock_guard lock(t_->mutex);
    for (auto it = t_->block.rbegin(); it != t_->block.rend(); ++it) {
        if (equals_ignore_case(it->first, name)) return it->second;
    }
    return std::nullopt;
}

rt::Task<Result<std::optional<std::string>>> Response::next_chunk() {
    auto t = t_;
    for (;;) {
        bool resume = false;
        std::optional<std::string> chunk;
        {
            std::lock_guard lock(t->mutex);
            if (!t->chunks.empty()) {
                chunk = std::move(t->chunks.front());
                t->chunks.pop_front();
                t->buffered -= chunk->size();
                if (t->paused && t->buffered <= t->max_buffered / 2) {
                    t->paused = false;
                    resume = true;
                }
            } else if (t->done) {
                if (t->error) co_return Error(*t->error);
                co_return std::optional<std::string>();
            }
        }
        if (resume) t->request_resume();
        if (chunk) co_return chunk;
        co_await t->signal->wait();
    }
}

rt::Task<Result<std::string>> Response::text() {
    std::string all;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) co_return all;
        all += **chunk;
    }
}

}  // namespace corvane::http
