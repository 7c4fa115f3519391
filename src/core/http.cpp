/*
 * Sends HTTP requests through libcurl on one background thread and hands the answers to coroutines
 * piece by piece. `send` builds a `Transfer`, queues it and waits on its signal; `run` gives it to
 * curl, whose callbacks store the status, headers and body chunks in it and notify the signal. The
 * resulting `Response` takes the chunks out again, and a full buffer pauses curl until the reader
 * catches up. Curl's transfer set belongs to the thread, so other threads leave additions, cancels
 * and resumes in lists under the `Impl` mutex and wake it. Each `Transfer` has its own mutex for
 * what both sides touch.
 */
#include "src/core/http.hpp"

#include "src/core/curl_library.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace corvane::http {

namespace {

// The loaded library. Called only once `curl::library()` has answered with it: a transfer
// or the transfer set exists, or the caller asked first.
const curl::Library& lib() { return *curl::library(); }

}  // namespace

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

// Appends without looking for an earlier header of the same name, and returns the request so that
// calls can be chained.
Request& Request::header(std::string name, std::string value, bool sensitive) {
    headers.push_back({std::move(name), std::move(value), sensitive});
    return *this;
}

Request& Request::json_body(std::string text) {
    body = std::move(text);
    return header("Content-Type", "application/json");
}

// When parts are present, `prepare` sends them and ignores `body`.
Request& Request::multipart(std::vector<FormPart> parts) {
    form = std::move(parts);
    return *this;
}

// For display: values marked sensitive appear as "***", and the body is left out.
std::string Request::describe() const {
    std::string out = std::string(method_name(method)) + " " + url;
    for (const auto& h : headers) {
        out += "\n" + h.name + ": " + (h.sensitive ? std::string("***") : h.value);
    }
    return out;
}

namespace {

// The size test comes first because std::equal reads as many characters from `b` as `a` has. The
// casts matter too: std::tolower is undefined for negative char values.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Tab is the one control character let through, as header values may contain it. CR and LF are
// caught, so a value cannot begin a new header line.
bool has_control_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Whole mebibytes get the short form: 2097152 gives "2 MiB", while 1572864 stays "1572864 bytes".
std::string size_text(size_t bytes) {
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The end also loses CR and LF, because curl passes header lines with their line ending.
std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Scheme and host are lowered so that origins compare equal whatever case they were written in.
// None is returned when the library cannot be loaded or the address does not parse.
std::optional<Origin> origin_of(const std::string& url) {
    if (!curl::library()) return std::nullopt;
    CURLU* u = lib().url();
    if (!u) return std::nullopt;
    std::optional<Origin> out;
    if (lib().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        // These start as null because the && chain may stop early; `curl_free` accepts null, so
        // all three can be freed either way.
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        // CURLU_DEFAULT_PORT fills in a port that the address omits, so an https address with no
        // port and one with 443 have the same origin.
        if (lib().url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            lib().url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            lib().url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            out = Origin{lowered(scheme), lowered(host), port};
        }
        lib().free(scheme);
        lib().free(host);
        lib().free(port);
    }
    lib().url_cleanup(u);
    return out;
}

namespace {

// `location` read against the address that sent it; nothing when it does not read as an address.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    if (!curl::library()) return std::nullopt;
    CURLU* u = lib().url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    // Setting a second URL on a handle that already holds one makes curl resolve it as relative to
    // the first. CURLU_NON_SUPPORT_SCHEME lets unknown schemes parse here; `redirect_target` then
    // refuses all but http and https.
    if (lib().url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        lib().url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* full = nullptr;
        if (lib().url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
        lib().free(full);
    }
    lib().url_cleanup(u);
    return out;
}

}  // namespace

// Turns a curl result code into a sentence for the user. `cause` is curl's own text, added where
// it tells more and returned alone for codes without a sentence here. If the origin cannot be
// read, the whole `url` stands in for both the server name and the address.
std::string transport_failure_text(int code, const std::string& url, const std::string& cause) {
    std::string address = url, host = url;
    if (auto origin = origin_of(url)) {
        host = origin->host;  // an IPv6 address comes in brackets
        address = origin->scheme + "://" + host + ":" + origin->port;
    }
    switch (static_cast<CURLcode>(code)) {
        case CURLE_COULDNT_CONNECT: return "the server at " + address + " cannot be reached (nothing answers there)";
        case CURLE_COULDNT_RESOLVE_HOST: return "the server name " + host + " was not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name was not found (" + cause + ")";
        case CURLE_OPERATION_TIMEDOUT: return "the server at " + address + " did not answer in time";
        case CURLE_GOT_NOTHING: return "the server at " + address + " closed the connection without answering";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "the server at " + address + " did not show a certificate this computer trusts (" + cause + ")";
        case CURLE_SSL_CONNECT_ERROR:
            return "a secure connection to the server at " + address + " could not be made (" + cause + ")";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return "the connection to the server at " + address + " broke (" + cause + ")";
        default: return cause;
    }
}

// ---------------------------------------------------------------- Transfer

struct Response::Transfer : std::enable_shared_from_this<Response::Transfer> {
    // Weak, since `Impl` holds its transfers through `active`; a strong pointer back would keep
    // both alive forever.
    std::weak_ptr<Transport::Impl> owner;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    // Shared with the next hop when a redirect sends the body on.
    std::shared_ptr<const std::string> body;
    // Curl writes here through a plain pointer, so the buffer has to live as long as `easy` does.
    char errbuf[CURL_ERROR_SIZE] = {};
    size_t max_buffered = 0;
    std::chrono::milliseconds silence{0};
    size_t answer_limit = MAX_ANSWER_BYTES;

    std::shared_ptr<rt::Signal> signal = rt::Signal::make();
    // Guards the answer's state below, which the transport thread fills and the awaiting task
    // reads. The handle, header list, form and body above are set in `prepare`, before the
    // transfer is queued.
    std::mutex mutex;
    // Once this is true, `status`, `block` and `effective_url` no longer change: the callbacks and
    // `finish` write them only while it is false.
    bool headers_ready = false;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> block;  // headers of the current answer
    std::string effective_url;
    std::deque<std::string> chunks;
    // The total size of `chunks`; `on_body` adds to it, `next_chunk` subtracts, and the pause and
    // resume decisions rest on it.
    size_t buffered = 0;
    bool paused = false;
    bool done = false;
    bool cancelled = false;
    std::optional<std::string> error;
    // Why a callback stopped the transfer; it replaces curl's own error text.
    std::optional<std::string> refusal;
    // Starts at the transfer's creation, so the silence limit also covers the time before the
    // first byte arrives.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    curl_off_t uploaded = 0;
    std::shared_ptr<Progress> progress;

    // The easy handle goes first because it still points at the header list and the form. `body`
    // and `errbuf` are members and so outlive this destructor's body.
    ~Transfer() {
        if (easy) lib().easy_cleanup(easy);
        if (header_list) lib().slist_free_all(header_list);
        if (mime) lib().mime_free(mime);
    }

    void cancel();
    void request_resume();
};

struct Transport::Impl {
    Settings settings;
    // Made with the thread when the first request goes, so a program that has not asked
    // anything yet has not loaded the library.
    std::once_flag started;
    // Written inside the once-flag and read by `send` after `start` returns, so it needs no lock.
    std::optional<std::string> start_error;
    CURLM* multi = nullptr;
    std::thread thread;

    std::mutex mutex;
    // Mailboxes from other threads to `run`, guarded by `mutex` along with `stopping`.
    std::vector<std::shared_ptr<Response::Transfer>> to_add, to_cancel, to_resume;
    bool stopping = false;

    // Touched by the transport thread alone. The shared pointers keep each transfer alive while
    // curl holds raw pointers into it.
    std::unordered_map<CURL*, std::shared_ptr<Response::Transfer>> active;

    ~Impl() {
        if (multi) lib().multi_cleanup(multi);
    }

    void wake() {
        // `multi_wakeup` is the call that curl allows from another thread during a poll. `multi`
        // is null when no request was ever sent, and then there is nobody to wake.
        if (multi) lib().multi_wakeup(multi);
    }
    // Loads the library, makes the transfer set and starts the thread, once.
    void start(const std::shared_ptr<Impl>& self);
    void run();
    // Runs on the transport thread. It takes the transfer out of curl and out of `active`, marks
    // it done and wakes its reader. `t` must not refer to the map's own entry, because the erase
    // would destroy it during the call.
    void finish(const std::shared_ptr<Response::Transfer>& t, std::optional<std::string> error);
    // Ends every transfer whose server has been silent past its limit; the
    // longest wait until the next one could be due, in milliseconds.
    int end_silent_transfers();
};

// Only records the wish; the transport thread ends the transfer. Repeated calls and calls on a
// finished transfer do nothing, so destructors may call it freely. The flag also reaches a
// transfer that is still waiting in `to_add`, which `run` then never starts.
void Response::Transfer::cancel() {
    {
        std::lock_guard lock(mutex);
        if (done || cancelled) return;
        cancelled = true;
    }
    // The transfer's lock is already released here, so the two mutexes are taken one after the
    // other, not nested.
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
        t->last_activity = std::chrono::steady_clock::now();
        if (t->headers_ready) return len;  // trailers
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line opens a new answer, so the headers of an interim 1xx answer are
            // thrown away.
            t->block.clear();
            auto sp = line.find(' ');
            // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives
            // 404. A line without a space gives 0.
            t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (line == "\r\n" || line == "\n") {
            // Redirects are not followed by curl: a 3xx is a final answer here, judged by `send`.
            if (t->status < 100 || t->status >= 200) {
                t->headers_ready = true;
                char* url = nullptr;
                // Curl owns this string, so it is copied.
                lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
                if (url) t->effective_url = url;
                ready_now = true;
            }
        } else {
            // Splits at the first colon only, so a value may contain more of them. Lines without a
            // colon are dropped.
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
        t->last_activity = std::chrono::steady_clock::now();
        // The limit is tested before storing, so one piece may overshoot it: with a limit of 100
        // and 99 buffered, a piece of 16 is still taken, and the next one pauses the transfer.
        if (t->buffered >= t->max_buffered) {
            // curl keeps this piece and offers it again after the resume.
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Covers a body that comes without a completed header block; `send` would otherwise keep
        // waiting for the headers.
        if (!t->headers_ready) {
            t->headers_ready = true;
            long code = 0;
            lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            t->status = static_cast<int>(code);
            char* url = nullptr;
            lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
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

// Only the upload is followed here: the answer's bytes are seen by the other callbacks.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Response::Transfer*>(user);
    if (t->progress) {
        t->progress->sent = static_cast<uint64_t>(ulnow);
        // Curl reports 0 while it does not know the size, and that must not overwrite a known
        // total.
        if (ultotal > 0) t->progress->total = static_cast<uint64_t>(ultotal);
        if (t->progress->cancel) {
            std::lock_guard lock(t->mutex);
            t->refusal = "cancelled";
            // Any value but 0 makes curl abort the transfer. `run` then reports `refusal` instead
            // of curl's message.
            return 1;
        }
    }
    std::lock_guard lock(t->mutex);
    // Curl calls this function regularly even when nothing moves, so only a changed count is
    // activity. It keeps a long upload from being ended as silent while the server has nothing to
    // say yet.
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->last_activity = std::chrono::steady_clock::now();
    }
    return 0;
}

// The bytes of a file part, read while curl sends them. A file that ends
// before the size it had when the request started ends the transfer at once
// instead of leaving the server waiting for the rest.
struct FileSource {
    // `size` is fixed when the file is opened and is the length announced to curl; bytes appended
    // to the file later are not sent.
    int fd = -1;
    curl_off_t size = 0;
    curl_off_t at = 0;
    std::string path;
    Response::Transfer* transfer = nullptr;

    static Result<std::unique_ptr<FileSource>> open(const std::string& path, Response::Transfer* t) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Error(std::strerror(errno)).context("reading " + path);
        struct stat st {};
        // Only regular files are accepted, because the size has to be known before sending.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            int err = errno ? errno : EINVAL;
            ::close(fd);
            return Error(std::strerror(err)).context("reading " + path);
        }
        auto source = std::make_unique<FileSource>();
        source->fd = fd;
        source->size = static_cast<curl_off_t>(st.st_size);
        source->path = path;
        source->transfer = t;
        return source;
    }
    static size_t read(char* buffer, size_t size, size_t items, void* user) {
        auto* self = static_cast<FileSource*>(user);
        size_t want = size * items;
        curl_off_t left = self->size - self->at;
        // Returning 0 tells curl that the part is complete.
        if (left <= 0) return 0;
        if (static_cast<curl_off_t>(want) > left) want = static_cast<size_t>(left);
        ssize_t n;
        do {
            // pread takes its position from `at`, so `seek` only has to change that number.
            n = ::pread(self->fd, buffer, want, self->at);
        } while (n < 0 && errno == EINTR);
        // Bytes were still due at this point, so 0 from pread means the file was cut short.
        if (n <= 0) {
            std::string why = n < 0 ? std::strerror(errno) : std::string("the file became shorter");
            std::lock_guard lock(self->transfer->mutex);
            self->transfer->refusal = "reading " + self->path + ": " + why;
            return CURL_READFUNC_ABORT;
        }
        self->at += n;
        return static_cast<size_t>(n);
    }
    // Curl rewinds through this when it has to send the part again. Only offsets from the start
    // are supported.
    static int seek(void* user, curl_off_t offset, int origin) {
        auto* self = static_cast<FileSource*>(user);
        if (origin != SEEK_SET || offset < 0 || offset > self->size) return CURL_SEEKFUNC_CANTSEEK;
        self->at = offset;
        return CURL_SEEKFUNC_OK;
    }
    static void free(void* user) { delete static_cast<FileSource*>(user); }
    ~FileSource() {
        if (fd >= 0) ::close(fd);
    }
};

struct KeepAlive {
    int idle, interval, probes;
};

// Called by curl for each new socket, before it connects. The results of setsockopt are ignored,
// so a system that refuses an option still gets its connection.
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
    lib().multi_remove_handle(multi, t->easy);
    active.erase(t->easy);
    {
        std::lock_guard lock(t->mutex);
        t->done = true;
        if (error) t->error = std::move(error);
        // A transfer can end well without any header or body callback having completed the
        // headers; they are marked ready here so that `send` stops waiting.
        if (!t->error && !t->headers_ready) {
            long code = 0;
            lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            t->status = static_cast<int>(code);
            char* url = nullptr;
            lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
            if (url) t->effective_url = url;
            t->headers_ready = true;
        }
    }
    t->signal->notify();
}

int Transport::Impl::end_silent_transfers() {
    using namespace std::chrono;
    auto now = steady_clock::now();
    // The poll sleeps for a second at most, or less when a limit is nearer: with a limit of 30000
    // ms and 29500 ms of quiet, the wait is 501 ms.
    milliseconds next{1000};
    std::vector<std::shared_ptr<Response::Transfer>> silent;
    for (auto& [easy, t] : active) {
        std::lock_guard lock(t->mutex);
        // A transfer paused for its reader waits on us, not on the server.
        if (t->paused) t->last_activity = now;
        auto quiet = duration_cast<milliseconds>(now - t->last_activity);
        if (quiet >= t->silence) {
            silent.push_back(t);
        } else {
            next = std::min(next, t->silence - quiet + milliseconds(1));
        }
    }
    // Done after the loop because `finish` erases from `active` and locks the transfer's mutex,
    // which the loop holds.
    for (auto& t : silent) finish(t, "the server stopped answering");
    return static_cast<int>(std::max<milliseconds::rep>(next.count(), 1));
}

// Each round empties the mailboxes, ends silent transfers, lets curl work, reports finished
// transfers and then sleeps in the poll. A wakeup sent while the thread is not polling makes the
// next poll return at once, so a request queued in the middle of a round is not left waiting.
void Transport::Impl::run() {
    pthread_setname_np(pthread_self(), "corvane-http");
    for (;;) {
        std::vector<std::shared_ptr<Response::Transfer>> add, cancel, resume;
        bool stop;
        {
            // The lock is held just for the swaps, so senders never wait for curl's work.
            std::lock_guard lock(mutex);
            add.swap(to_add);
            cancel.swap(to_cancel);
            resume.swap(to_resume);
            stop = stopping;
        }
        for (auto& t : add) {
            // A transfer that arrives together with the stop still gets an answer; otherwise its
            // `send` would wait forever.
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
                    // Registered before curl gets the handle, so that a finished handle can be
                    // traced back to its transfer.
                    active.emplace(t->easy, t);
                    lib().multi_add_handle(multi, t->easy);
                    continue;
                }
            }
            t->signal->notify();
        }
        for (auto& t : cancel) {
            // Transfers that are already finished or were never started are not in `active`, so a
            // late cancel or resume has no effect.
            if (active.count(t->easy)) finish(t, "cancelled");
        }
        for (auto& t : resume) {
            if (active.count(t->easy)) lib().easy_pause(t->easy, CURLPAUSE_CONT);
        }
        if (stop) break;
        auto wait_ms = end_silent_transfers();

        int running = 0;
        lib().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = lib().multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            auto it = active.find(msg->easy_handle);
            if (it == active.end()) continue;
            // A copy, as `finish` erases the entry that `it` points to.
            auto t = it->second;
            // Read now, because the message is no longer valid once `finish` removes the handle.
            CURLcode rc = msg->data.result;
            std::optional<std::string> error;
            if (rc != CURLE_OK) {
                // This lock ends with the block; `finish` takes the same mutex right after it.
                std::lock_guard lock(t->mutex);
                if (t->refusal) {
                    error = t->refusal;
                } else {
                    char* url = nullptr;
                    lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
                    error = transport_failure_text(
                        rc, url ? url : "", t->errbuf[0] ? std::string(t->errbuf) : std::string(lib().easy_strerror(rc)));
                }
            }
            finish(t, std::move(error));
        }
        // Sleeps until a socket is ready, `wake` is called or the nearest silence limit may be
        // due.
        lib().multi_poll(multi, nullptr, 0, wait_ms, nullptr);
    }
    // On shutdown each handle leaves the set before `~Impl` cleans the set up, and each reader is
    // woken with an error.
    auto rest = std::move(active);
    active.clear();
    for (auto& [easy, t] : rest) {
        lib().multi_remove_handle(multi, easy);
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

// Neither loads curl nor starts a thread, so those failures show up in the first `send`.
Result<std::shared_ptr<Transport>> Transport::create(Settings settings) {
    auto impl = std::make_shared<Impl>();
    impl->settings = std::move(settings);
    return std::shared_ptr<Transport>(new Transport(std::move(impl)));
}

void Transport::Impl::start(const std::shared_ptr<Impl>& self) {
    // The flag is used up by a failed attempt as well: later requests return the stored
    // `start_error` without trying again.
    std::call_once(started, [&] {
        if (!curl::library()) {
            start_error = curl::load_error();
            return;
        }
        multi = lib().multi_init();
        if (!multi) {
            start_error = "cannot create the transfer set";
            return;
        }
        try {
            // The thread keeps its state alive: a transport released on its own
            // thread (the last client copy dropped there) detaches instead of joining.
            thread = std::thread([self] { self->run(); });
        } catch (const std::system_error& e) {
            start_error = std::string("cannot start the transport thread: ") + e.what();
        }
    });
}

Transport::~Transport() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set before the wake, so that the round it causes sees it.
        impl_->stopping = true;
    }
    impl_->wake();
    // Not joinable when no request was ever sent, or when the thread could not be started.
    if (impl_->thread.joinable()) {
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();
        } else {
            impl_->thread.join();
        }
    }
}

namespace {

// Builds a curl handle for one hop, ready to be queued. An early return drops `t`, whose
// destructor frees whatever was made so far.
Result<std::shared_ptr<Response::Transfer>> prepare(const Settings& s, const Request& req,
                                                    std::shared_ptr<const std::string> body) {
    for (const auto& h : req.headers) {
        if (has_control_char(h.name) || has_control_char(h.value) || h.name.empty() ||
            h.name.find(':') != std::string::npos) {
            return Error("invalid header value for " + h.name);
        }
    }
    auto t = std::make_shared<Response::Transfer>();
    t->max_buffered = s.max_buffered;
    t->silence = req.silence_limit.value_or(s.silence);
    t->answer_limit = s.answer_limit;
    t->progress = req.progress;
    if (!curl::library()) return Error(curl::load_error());
    t->easy = lib().easy_init();
    if (!t->easy) return Error("cannot create a transfer");
    CURL* e = t->easy;
    static const KeepAlive keepalive{static_cast<int>(s.keepalive_idle.count()),
                                     static_cast<int>(s.keepalive_interval.count()), s.keepalive_probes};

    lib().easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // Keeps curl from using signals for timeouts, which does not go together with several threads.
    lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by `send`, hop by hop, each one checked before it is taken.
    lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    lib().easy_setopt(e, CURLOPT_USERAGENT, s.user_agent.c_str());
    lib().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
    // No limit on the total time, so a long streamed answer may go on; `end_silent_transfers` ends
    // stalled ones instead.
    lib().easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    lib().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    lib().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(s.keepalive_idle.count()));
    lib().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(s.keepalive_interval.count()));
    lib().easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, on_socket);
    lib().easy_setopt(e, CURLOPT_SOCKOPTDATA, &keepalive);
    lib().easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    lib().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    lib().easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    lib().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib().easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    // Curl calls the progress function only with this switched off.
    lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    for (const auto& h : req.headers) {
        // Curl reads "Name:" as an order to remove the header; "Name;" is its notation for sending
        // one with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        curl_slist* next = lib().slist_append(t->header_list, line.c_str());
        // The old list is still in `t->header_list` when appending fails, and the destructor frees
        // it.
        if (!next) return Error("cannot build the request headers");
        t->header_list = next;
    }
    if (!req.form.empty()) {
        // Let curl choose no Expect: 100-continue wait.
        t->header_list = lib().slist_append(t->header_list, "Expect:");
    }
    if (t->header_list) lib().easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

    if (!req.form.empty()) {
        t->mime = lib().mime_init(e);
        for (const auto& p : req.form) {
            curl_mimepart* part = lib().mime_addpart(t->mime);
            lib().mime_name(part, p.name.c_str());
            if (!p.file_path.empty()) {
                // Read piece by piece while sending; a file that cannot be opened fails here.
                auto source = FileSource::open(p.file_path, t.get());
                if (!source) return std::move(source).error();
                // Curl owns the source from here and deletes it through `FileSource::free` when
                // the form is freed. Its raw pointer to the transfer stays valid, since the
                // transfer owns the form.
                FileSource* raw = source->release();
                lib().mime_data_cb(part, static_cast<curl_off_t>(raw->size), FileSource::read, FileSource::seek,
                                  FileSource::free, raw);
            } else {
                lib().mime_data(part, p.data.data(), p.data.size());
            }
            if (!p.filename.empty()) lib().mime_filename(part, p.filename.c_str());
            if (!p.content_type.empty()) lib().mime_type(part, p.content_type.c_str());
        }
        lib().easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
    } else if (body) {
        t->body = std::move(body);
        lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body->size()));
        // Curl does not copy this data; `t->body` keeps it alive. The explicit size above lets the
        // body contain zero bytes.
        lib().easy_setopt(e, CURLOPT_POSTFIELDS, t->body->data());
    } else if (req.method == Method::Post || req.method == Method::Put || req.method == Method::Patch) {
        // Announces a body of length 0, so that curl does not try to read one from its default
        // input.
        lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        lib().easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
    switch (req.method) {
        case Method::Get:
            // Setting body or form data switches curl to POST, so a GET that carries data has to
            // put its name back. HTTPGET would drop the data.
            if (!t->body && req.form.empty()) lib().easy_setopt(e, CURLOPT_HTTPGET, 1L);
            else lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
            break;
        // Needs nothing more: each path above has already set either a form or a body, and that
        // selects POST.
        case Method::Post: break;
        case Method::Put:
        case Method::Patch:
        case Method::Delete: lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method_name(req.method)); break;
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

namespace {

// The most redirects one request follows.
constexpr int MAX_REDIRECTS = 10;

// Where a redirect answer leads, or why it cannot be followed. `pinned` is the origin a
// request that carries a body or credentials must stay on.
Result<std::string> redirect_target(const Response::Transfer& t, const std::string& current,
                                    const std::optional<Origin>& pinned, const Request& request) {
    // The caller holds the transfer's mutex and has made sure that the status lies between 300 and
    // 399. What passes the next test is 300 to 303, 307 and 308.
    const std::string code = std::to_string(t.status);
    std::vector<std::string> locations;
    for (const auto& [name, value] : t.block) {
        if (equals_ignore_case(name, "location")) locations.push_back(value);
    }
    // 304 and 305 are no redirects, 306 is unused: their Location is never followed.
    if (t.status == 304 || t.status == 305 || t.status == 306 || t.status > 308)
        return Error("the server answered " + code + " instead of an answer");
    if (locations.empty()) return Error("the server's redirect (" + code + ") has no address");
    // With several addresses there is no telling which one is meant, so none is chosen.
    if (locations.size() > 1) return Error("the server's redirect (" + code + ") has more than one address");
    auto target = resolve_location(current, locations.front());
    auto origin = target ? origin_of(*target) : std::nullopt;
    if (!origin || (origin->scheme != "http" && origin->scheme != "https"))
        return Error("the server redirected to an address that cannot be used: " + locations.front());
    // Credentials and bodies never go to another origin.
    if (pinned && *origin != *pinned) return Error("the server redirected to another address: " + *target);
    if (request.check_redirect) {
        if (auto refused = request.check_redirect(*target)) return Error(std::move(*refused));
    }
    return *target;
}

}  // namespace

// Each pass of the loop sends one hop: prepare, queue, wait for the headers, then return the
// answer or work out the next address. The coroutine resumes as soon as the headers are there; the
// body is still arriving and is read through the `Response`.
rt::Task<Result<Response>> Transport::send(Request request) {
    if (request.failure) co_return Error(*request.failure);
    impl_->start(impl_);
    if (impl_->start_error) co_return Error(*impl_->start_error);
    std::optional<Origin> pinned;
    bool credentials = std::any_of(request.headers.begin(), request.headers.end(),
                                   [](const Header& h) { return equals_ignore_case(h.name, "authorization"); });
    if (request.body || !request.form.empty() || credentials) {
        // Taken from the first address and kept for all hops, even after a redirect has turned the
        // request into a GET without a body. A change from https to http on the same host counts
        // as another origin.
        pinned = origin_of(request.url);
        if (!pinned) co_return Error("invalid address " + request.url);
    }
    std::shared_ptr<const std::string> body;
    // Shared, so that a 307 or 308 sends the same bytes again without a copy.
    if (request.body) body = std::make_shared<const std::string>(std::move(*request.body));
    request.body.reset();
    for (int hop = 0;; ++hop) {
        auto prepared = prepare(impl_->settings, request, body);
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
                // Looked at before `headers_ready`, so a transfer that failed after its headers
                // but before this task woke is reported as failed.
                if (t->error) co_return Error(*t->error);
                if (t->headers_ready) break;
            }
            // The lock is released before the wait; a suspended coroutine must not hold it, or the
            // callbacks would block.
            co_await t->signal->wait();
        }
        // From here `response` is responsible for cancelling the transfer.
        guard.t.reset();
        Response response(t);
        if (!request.follow_redirects || t->status < 300 || t->status > 399) co_return std::move(response);
        std::string current;
        Result<std::string> target = Error("");
        {
            std::lock_guard lock(t->mutex);
            current = t->effective_url.empty() ? request.url : t->effective_url;
            target = redirect_target(*t, current, pinned, request);
        }
        // The redirect's own answer is dropped with `response`; its transfer ends.
        if (!target) co_return std::move(target).error();
        if (hop + 1 >= MAX_REDIRECTS)
            co_return Error("the server redirected more than " + std::to_string(MAX_REDIRECTS) + " times");
        request.url = std::move(*target);
        // As browsers do: 303 asks for the new address with GET, and so do 301 and 302 for a POST.
        int status = t->status;
        if ((status == 303 && request.method != Method::Get) ||
            ((status == 301 || status == 302) && request.method == Method::Post)) {
            // For example, a PUT answered with 303 goes on as a GET, while a PUT answered with 302
            // stays a PUT with its body. The other headers are kept, Content-Type goes with the
            // body it described.
            request.method = Method::Get;
            body.reset();
            request.form.clear();
            std::erase_if(request.headers, [](const Header& h) { return equals_ignore_case(h.name, "content-type"); });
        }
    }
}

// ---------------------------------------------------------------- Response

Response::Response(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& o) noexcept {
    if (this != &o) {
        // The answer held so far is given up, so its transfer must not go on downloading.
        if (t_) t_->cancel();
        t_ = std::move(o.t_);
    }
    return *this;
}
Response::~Response() {
    // `t_` is null after a move. For an answer read to its end the cancel does nothing.
    if (t_) t_->cancel();
}

// Needs no lock, because the status and address are fixed before a `Response` exists.
int Response::status() const { return t_->status; }
const std::string& Response::url() const { return t_->effective_url; }

std::optional<std::string> Response::header(std::string_view name) const {
    std::lock_guard lock(t_->mutex);
    // Searches from the end, so the last of several headers with the same name wins.
    for (auto it = t_->block.rbegin(); it != t_->block.rend(); ++it) {
        if (equals_ignore_case(it->first, name)) return it->second;
    }
    return std::nullopt;
}

rt::Task<Result<std::optional<std::string>>> Response::next_chunk() {
    // This copy keeps the transfer alive while the coroutine is suspended, even if the `Response`
    // is moved or destroyed.
    auto t = t_;
    for (;;) {
        bool resume = false;
        std::optional<std::string> chunk;
        {
            std::lock_guard lock(t->mutex);
            // Chunks come before the end state, so data received before a failure is still
            // delivered and the error follows it.
            if (!t->chunks.empty()) {
                chunk = std::move(t->chunks.front());
                t->chunks.pop_front();
                t->buffered -= chunk->size();
                // Resuming at half the limit, not just below it, avoids a pause after nearly every
                // piece. An emptied buffer is always at or under half, so a paused transfer cannot
                // be left waiting for a reader that waits for it.
                if (t->paused && t->buffered <= t->max_buffered / 2) {
                    t->paused = false;
                    resume = true;
                }
            } else if (t->done) {
                if (t->error) co_return Error(*t->error);
                // An empty optional marks the regular end of the body.
                co_return std::optional<std::string>();
            }
        }
        if (resume) t->request_resume();
        if (chunk) co_return chunk;
        co_await t->signal->wait();
    }
}

rt::Task<Result<std::string>> Response::text(std::optional<size_t> most) {
    const size_t limit = most.value_or(t_->answer_limit);
    std::string all;
    for (;;) {
        auto chunk = co_await next_chunk();
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) co_return all;
        // Subtracting avoids overflow in a sum, and `all` never exceeds `limit`, so the difference
        // is not negative. With a limit of 10 and 8 bytes read, 2 more fit and 3 are refused.
        if ((*chunk)->size() > limit - all.size()) {
            t_->cancel();
            co_return Error("the answer is larger than " + size_text(limit));
        }
        all += **chunk;
    }
}

}  // namespace corvane::http
