/*
 * Fetches update files and unpacks zip archives. `download` keeps a body in memory and
 * `download_to_file` writes it to a descriptor while hashing it; both start with open_download,
 * which checks the address, each redirect and the status before any body is read. Archives go
 * through visit_entries, which walks the entries with a libarchive loaded on first use and gives
 * the visitor functions to unpack the current one. Byte limits are enforced on what really arrives
 * or unpacks, not on announced sizes.
 */
#include "src/update/download.hpp"
#include "src/core/error_context.hpp"

#include "src/api/client.hpp"
#include "src/api/record_helpers.hpp"
#include "src/core/shared_library.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

namespace corvane::update {

bool secure_download_url(const std::string& url) {
    auto origin = http::origin_of(url);
    if (!origin) return false;
    // https passes for any host, plain http only for this machine, and other schemes or an address
    // without an origin fail.
    if (origin->scheme == "https") return true;
    if (origin->scheme != "http") return false;
    return loopback_host(origin->host);
}

bool loopback_host(std::string_view host) {
    if (host == "localhost") return true;
    // An IPv6 host in an address is written in brackets, which inet_pton does not accept, so
    // "[::1]" is tested as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string literal(host);
    // Only an address literal is known to stay on this machine: a name such as
    // "127.example.net" goes to whatever the resolver says.
    in_addr v4{};
    if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, literal.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

Result<std::shared_ptr<http::Transport>> updater_transport() {
    http::Settings settings;
    settings.user_agent = UPDATER_AGENT;
    // Fifteen seconds, for making the connection only; it does not bound the whole download.
    settings.connect_timeout = std::chrono::milliseconds(15000);
    return http::Transport::create(std::move(settings));
}

namespace {

// The redirect check handed to the transport: no value lets the hop go ahead, a text is the reason
// for refusing it.
std::optional<std::string> insecure_redirect(const std::string& target) {
    if (secure_download_url(target)) return std::nullopt;
    return "the address isn't secure (https): " + target;
}

// Sends the GET with every redirect checked; the answer once it is known to be a success.
rt::Task<Result<http::Response>> open_download(http::Transport& transport, const std::string& url, size_t limit,
                                               size_t& total) {
    if (!secure_download_url(url)) co_return Error("the address isn't secure (https): " + url);
    http::Request request;
    request.url = url;
    // A hop through plain http could swap what comes after it, so every hop is checked.
    request.check_redirect = insecure_redirect;
    auto response = co_await transport.send(std::move(request));
    if (!response) co_return std::move(response).error();
    // The address that finally answered is checked as well, since it may differ from the one asked
    // for.
    if (!secure_download_url(response->url())) co_return Error("the address isn't secure (https): " + response->url());
    // Only a success is the file: anything else that reaches here is no download.
    if (response->status() < 200 || response->status() > 299) {
        co_return Error(std::to_string(response->status()) + " " + std::string(api::reason_phrase(response->status())) +
                        " (" + url + ")");
    }
    // Zero stands for an unknown length. The header counts only if all of it is a number: "1024"
    // gives 1024, while "1024 bytes" leaves zero.
    total = 0;
    if (auto length = response->header("content-length")) {
        unsigned long long n = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (ec == std::errc() && end == length->data() + length->size()) total = static_cast<size_t>(n);
    }
    // An announced size over the limit fails before any of the body is read. An unknown one passes
    // here and is caught by the callers as they count.
    if (total > limit) co_return Error("the download is too large");
    co_return std::move(*response);
}

}  // namespace

// `url` is copied into the coroutine, but `transport` is a reference and must outlive the task.
rt::Task<Result<std::string>> download(http::Transport& transport, std::string url, DownloadProgress progress,
                                       size_t limit) {
    size_t total = 0;
    auto response = co_await open_download(transport, url, limit, total);
    if (!response) co_return std::move(response).error();
    std::string body;
    // The announced length is a hint, never trusted for more than a modest reservation.
    body.reserve(std::min(total, size_t{16} << 20));
    for (;;) {
        // Three outcomes: an error, an empty optional at the end of the body, or a piece of it.
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) break;
        // Checked before appending, so the body never grows past the limit. With a limit of 100
        // and 90 bytes held, a piece of 10 is kept and one of 11 fails the download.
        if (body.size() + (*chunk)->size() > limit) co_return Error("the download is too large");
        body += **chunk;
        if (progress) progress(body.size(), total);
    }
    co_return body;
}

// Answers with the SHA-256 of the received bytes in lower-case hex, not with the content. `fd`
// stays the caller's: it is written from its current position and not closed, and after a failure
// it may hold part of the file.
rt::Task<Result<std::string>> download_to_file(http::Transport& transport, std::string url, int fd,
                                               DownloadProgress progress, size_t limit) {
    size_t total = 0;
    auto response = co_await open_download(transport, url, limit, total);
    if (!response) co_return std::move(response).error();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) co_return Error("out of memory");
    size_t received = 0;
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) break;
        const std::string& piece = **chunk;
        // Counted as it arrives: an endless body ends at the limit with nothing more held.
        if (received + piece.size() > limit) co_return Error("the download is too large");
        // write may take fewer bytes than it is given, so the loop goes on from `done` until the
        // piece is out; a call interrupted by a signal is simply repeated.
        for (size_t done = 0; done < piece.size();) {
            ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) co_return Error(std::strerror(errno)).context("saving the download");
            done += static_cast<size_t>(n);
        }
        // The same piece is hashed as it passes, so the file need not be read again to check it.
        EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
        received += piece.size();
        if (progress) progress(received, total);
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest.get(), bytes, &size);
    co_return api::hex_lower(std::span<const unsigned char>(bytes, size));
}

// Gives the same form as download_to_file, so the two results can be compared as strings.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return api::hex_lower(std::span<const unsigned char>(digest, size));
}

namespace {

// libarchive and its chain (ACL, bzip2, LZMA, XML ...), opened by the first archive
// read: only updates and the preview engine's download unpack one.
struct Archive {
    // The types are taken from the library's own declarations, so each pointer has the right
    // signature. decltype does not evaluate its operand, so naming the functions here does not
    // link against them.
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_zip) support_format_zip;
    decltype(&::archive_read_open_memory) open_memory;
    decltype(&::archive_read_open_fd) open_fd;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
};

// Null with the reason in `error` when the library cannot be loaded.
const Archive* archive_library(std::string& error) {
    // Loading is tried once per process, and concurrent first callers wait for it. The outcome is
    // kept in the statics, so a failure is reported again to later callers and not retried.
    static std::once_flag once;
    static Archive library{};
    static const Archive* ready = nullptr;
    static std::string load_error;
    std::call_once(once, [] {
        void* h = core::open_library("libarchive.so.13", load_error);
        if (h == nullptr) return;
        auto find = [&](const char* name, auto& out) {
            return core::find_symbol(h, "libarchive", name, out, load_error);
        };
        Archive& l = library;
        // Joined with & and not &&, so each symbol is looked up even after one has failed. `ready`
        // is set only if all were found, so callers never see a partly filled table.
        bool ok = find("archive_read_new", l.read_new) & find("archive_read_free", l.read_free) &
                  find("archive_read_support_format_zip", l.support_format_zip) &
                  find("archive_read_open_memory", l.open_memory) & find("archive_read_open_fd", l.open_fd) &
                  find("archive_read_next_header", l.next_header) &
                  find("archive_read_data", l.read_data) & find("archive_error_string", l.error_string) &
                  find("archive_entry_pathname", l.entry_pathname) & find("archive_entry_filetype", l.entry_filetype);
        if (ok) ready = &library;
    });
    error = load_error;
    return ready;
}

}  // namespace

namespace {

using Visitor = std::function<Status(const std::string& name, bool folder, const ZipRead& read, const ZipCopy& copy)>;

// Opens the archive with `open` and goes through its entries.
Status visit_entries(const std::function<int(const Archive&, archive*)>& open, const Visitor& visit) {
    const std::string invalid = "the download isn't a valid zip";
    std::string load_error;
    const Archive* lib = archive_library(load_error);
    if (lib == nullptr) return Error(load_error).context(invalid);
    // Owned from here on, so each return below also frees the reader.
    std::unique_ptr<archive, int (*)(archive*)> a(lib->read_new(), lib->read_free);
    if (!a) return Error("out of memory").context(invalid);
    // Zip is the only format enabled, so another kind of archive is refused. This has to come
    // before the archive is opened.
    lib->support_format_zip(a.get());
    if (open(*lib, a.get()) != ARCHIVE_OK)
        return Error(lib->error_string(a.get()) ? lib->error_string(a.get()) : "unreadable").context(invalid);
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = lib->next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // libarchive's error codes are negative and grow more severe downwards. A mere warning is
        // let through and the entry is still visited; anything worse ends the walk.
        if (rc < ARCHIVE_WARN) {
            const char* why = lib->error_string(a.get());
            return Error(why ? why : "unreadable entry").context(invalid);
        }
        // An entry may have no readable path; the visitor then gets an empty name.
        const char* raw = lib->entry_pathname(entry);
        std::string name = raw ? raw : "";
        // Some archives mark a folder only by a trailing slash or backslash in its name, so the
        // name counts as well as the type.
        bool folder = lib->entry_filetype(entry) == AE_IFDIR || name.ends_with('/') || name.ends_with('\\');
        // Hands each unpacked piece to `take`; fails past `limit` bytes.
        auto unpack = [&](size_t limit, const std::function<Status(const char*, size_t)>& take) -> Result<size_t> {
            char buffer[65536];
            size_t size = 0;
            for (;;) {
                la_ssize_t n = lib->read_data(a.get(), buffer, sizeof buffer);
                if (n < 0) {
                    const char* why = lib->error_string(a.get());
                    return core::context_reading(Error(why ? why : "unreadable data"), name).context(invalid);
                }
                if (n == 0) break;
                // Checked before the piece is handed on, so `take` never receives data past the
                // limit. With a limit of 100000, two full pieces of 65536 would make 131072, so
                // the second one fails.
                if (size + static_cast<size_t>(n) > limit) return Error(name + " is too large");
                if (auto taken = take(buffer, static_cast<size_t>(n)); !taken) return std::move(taken).error();
                size += static_cast<size_t>(n);
            }
            return size;
        };
        // `read` and `copy` draw on the same stream, so an entry's data can be consumed only once.
        // Both capture this round's locals by reference and must not be kept after the visit.
        ZipRead read = [&](size_t limit) -> Result<std::string> {
            std::string data;
            auto size = unpack(limit, [&](const char* bytes, size_t n) -> Status {
                data.append(bytes, n);
                return {};
            });
            if (!size) return std::move(size).error();
            return data;
        };
        ZipCopy copy = [&](int fd, size_t limit) -> Result<size_t> {
            return unpack(limit, [&](const char* bytes, size_t n) -> Status {
                for (size_t done = 0; done < n;) {
                    ssize_t w = ::write(fd, bytes + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) return Error(std::strerror(errno)).context("writing " + name);
                    done += static_cast<size_t>(w);
                }
                return {};
            });
        };
        // The first failing visit ends the walk and its error is returned unchanged. A visitor may
        // also leave an entry unread, as next_header skips whatever is left of it.
        if (auto status = visit(name, folder, read, copy); !status) return status;
    }
    return {};
}

}  // namespace

// The bytes are viewed and not copied, so they must stay alive for the whole call. This visitor is
// given no way to copy an entry to a descriptor.
Status visit_zip(std::string_view archive_bytes,
                 const std::function<Status(const std::string& name, bool folder, const ZipRead& read)>& visit) {
    return visit_entries(
        [&](const Archive& lib, archive* a) { return lib.open_memory(a, archive_bytes.data(), archive_bytes.size()); },
        [&](const std::string& name, bool folder, const ZipRead& read, const ZipCopy&) {
            return visit(name, folder, read);
        });
}

Status visit_zip_file(int fd, const Visitor& visit) {
    // Rewinds first, because a descriptor that was just written stands at its end. A descriptor
    // that cannot seek, such as a pipe, fails here. It is not closed afterwards.
    if (::lseek(fd, 0, SEEK_SET) != 0) return Error(std::strerror(errno)).context("the download isn't a valid zip");
    return visit_entries([&](const Archive& lib, archive* a) { return lib.open_fd(a, fd, 65536); }, visit);
}

}  // namespace corvane::update
