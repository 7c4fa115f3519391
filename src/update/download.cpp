#include "src/update/download.hpp"

#include "src/api/client.hpp"
#include "src/core/shared_library.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <mutex>

namespace corvane::update {

bool secure_download_url(const std::string& url) {
    auto origin = http::origin_of(url);
    if (!origin) return false;
    if (origin->scheme == "https") return true;
    if (origin->scheme != "http") return false;
    const std::string& host = origin->host;
    return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "::1";
}

Result<std::shared_ptr<http::Transport>> updater_transport() {
    http::Settings settings;
    settings.user_agent = UPDATER_AGENT;
    settings.connect_timeout = std::chrono::milliseconds(15000);
    return http::Transport::create(std::move(settings));
}

rt::Task<Result<std::string>> download(http::Transport& transport, std::string url, DownloadProgress progress,
                                       size_t limit) {
    if (!secure_download_url(url)) co_return Error("the address isn't secure (https): " + url);
    http::Request request;
    request.url = url;
    auto response = co_await transport.send(std::move(request));
    if (!response) co_return std::move(response).error();
    // A redirect must not lead to an address anyone on the way could answer for.
    if (!secure_download_url(response->url())) co_return Error("the address isn't secure (https): " + response->url());
    if (response->status() >= 400 && response->status() <= 599) {
        co_return Error(std::to_string(response->status()) + " " + std::string(api::reason_phrase(response->status())) +
                        " (" + url + ")");
    }
    size_t total = 0;
    if (auto length = response->header("content-length")) {
        unsigned long long n = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
        if (ec == std::errc() && end == length->data() + length->size()) total = static_cast<size_t>(n);
    }
    if (total > limit) co_return Error("the download is too large");
    std::string body;
    // The announced length is a hint, never trusted for more than a modest reservation.
    body.reserve(std::min(total, size_t{256} << 20));
    for (;;) {
        auto chunk = co_await response->next_chunk();
        if (!chunk) co_return std::move(chunk).error();
        if (!*chunk) break;
        if (body.size() + (*chunk)->size() > limit) co_return Error("the download is too large");
        body += **chunk;
        if (progress) progress(body.size(), total);
    }
    co_return body;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

namespace {

// libarchive and its chain (ACL, bzip2, LZMA, XML ...), opened by the first archive
// read: only updates and the preview engine's download unpack one.
struct Archive {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_zip) support_format_zip;
    decltype(&::archive_read_open_memory) open_memory;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
};

// Null with the reason in `error` when the library cannot be loaded.
const Archive* archive_library(std::string& error) {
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
        bool ok = find("archive_read_new", l.read_new) & find("archive_read_free", l.read_free) &
                  find("archive_read_support_format_zip", l.support_format_zip) &
                  find("archive_read_open_memory", l.open_memory) & find("archive_read_next_header", l.next_header) &
                  find("archive_read_data", l.read_data) & find("archive_error_string", l.error_string) &
                  find("archive_entry_pathname", l.entry_pathname) & find("archive_entry_filetype", l.entry_filetype);
        if (ok) ready = &library;
    });
    error = load_error;
    return ready;
}

}  // namespace

Status visit_zip(std::string_view archive_bytes,
                 const std::function<Status(const std::string& name, bool folder, const ZipRead& read)>& visit) {
    const std::string invalid = "the download isn't a valid zip";
    std::string load_error;
    const Archive* lib = archive_library(load_error);
    if (lib == nullptr) return Error(load_error).context(invalid);
    std::unique_ptr<archive, int (*)(archive*)> a(lib->read_new(), lib->read_free);
    if (!a) return Error("out of memory").context(invalid);
    lib->support_format_zip(a.get());
    if (lib->open_memory(a.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return Error(lib->error_string(a.get()) ? lib->error_string(a.get()) : "unreadable").context(invalid);
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = lib->next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) {
            const char* why = lib->error_string(a.get());
            return Error(why ? why : "unreadable entry").context(invalid);
        }
        const char* raw = lib->entry_pathname(entry);
        std::string name = raw ? raw : "";
        bool folder = lib->entry_filetype(entry) == AE_IFDIR || name.ends_with('/') || name.ends_with('\\');
        ZipRead read = [&](size_t limit) -> Result<std::string> {
            std::string data;
            char buffer[65536];
            for (;;) {
                la_ssize_t n = lib->read_data(a.get(), buffer, sizeof buffer);
                if (n < 0) {
                    const char* why = lib->error_string(a.get());
                    return Error(why ? why : "unreadable data").context("reading " + name).context(invalid);
                }
                if (n == 0) break;
                if (data.size() + static_cast<size_t>(n) > limit) return Error(name + " is too large");
                data.append(buffer, static_cast<size_t>(n));
            }
            return data;
        };
        if (auto status = visit(name, folder, read); !status) return status;
    }
    return {};
}

}  // namespace corvane::update
