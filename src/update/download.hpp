#pragma once
// Downloads from the release server: the updater's HTTP client, the rule that
// only secure addresses are trusted, whole downloads into memory with their
// progress, SHA-256 digests and zip archives read from memory.

#include "src/core/error.hpp"
#include "src/core/version.hpp"
#include "src/core/http.hpp"
#include "src/core/runtime.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

inline constexpr const char* CLIENT_VERSION = CORVANE_VERSION;
inline constexpr const char* UPDATER_AGENT = "corvane-updater/" CORVANE_VERSION;
// The release server.
inline constexpr const char* RELEASE_HOST = "releases.corvane.app";

// The largest download held in memory.
inline constexpr size_t MAX_DOWNLOAD = size_t{512} << 20;

// https, or http to this machine's loopback address.
bool secure_download_url(const std::string& url);
// "localhost", or an address literal in 127.0.0.0/8 or ::1 (with or without brackets).
bool loopback_host(std::string_view host);

// A client of its own: User-Agent corvane-updater/{version}, 15 s to connect, no overall limit.
Result<std::shared_ptr<http::Transport>> updater_transport();

// Told the bytes received so far and the announced total (0 when unknown).
using DownloadProgress = std::function<void(size_t received, size_t total)>;

// GETs a secure address whole; a status from 400 on, an insecure address or
// redirect (each one checked before it is followed), or a body past `limit` is a failure.
rt::Task<Result<std::string>> download(http::Transport& transport, std::string url,
                                       DownloadProgress progress = nullptr, size_t limit = MAX_DOWNLOAD);

// The same, written to `fd` as it arrives and counted there; the SHA-256 of what was written.
rt::Task<Result<std::string>> download_to_file(http::Transport& transport, std::string url, int fd,
                                               DownloadProgress progress = nullptr, size_t limit = MAX_DOWNLOAD);

// Lower-case hexadecimal SHA-256.
std::string sha256_hex(std::string_view bytes);

// Reads an entry's data whole; fails past `limit` bytes.
using ZipRead = std::function<Result<std::string>(size_t limit)>;
// Writes an entry's data to a file as it is unpacked; its size, or a failure past `limit` bytes.
using ZipCopy = std::function<Result<size_t>(int fd, size_t limit)>;
// Goes through a zip archive's entries in order. An archive that cannot be
// opened or read fails with the context "the download isn't a valid zip".
Status visit_zip(std::string_view archive,
                 const std::function<Status(const std::string& name, bool folder, const ZipRead& read)>& visit);
// The same for an archive in an open file, its entries also copied out without holding them.
Status visit_zip_file(int fd, const std::function<Status(const std::string& name, bool folder, const ZipRead& read,
                                                         const ZipCopy& copy)>& visit);

}  // namespace corvane::update
