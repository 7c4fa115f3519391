/*
 * Fetches the preview engine archive, checks its digest and unpacks it so that a partly written
 * pack is never taken for a finished one. The task at the end drives it: the archive is streamed
 * to a file in the preview folder, its digest is compared, and the unpacking runs through the
 * blocking runner. Progress and outcome go into one state value behind a mutex, which other code
 * reads as a copy. Unpacking fills a working folder, then adds a marker, and the rename to the
 * final name comes last.
 */
#include "src/preview/pack.hpp"

#include "src/system/child_process.hpp"
#include "src/preview/preview.hpp"
#include "src/update/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace corvane::preview {

using app::AppMessage;

namespace {

std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}
// The reference is valid to use only while state_mutex() is held; callers outside this pair of
// helpers go through pack_state and set_pack_state.
PackState& state_value() {
    static PackState s = PackIdle{};
    return s;
}

// The entry's name as a path inside the folder; nothing for one that is absolute,
// holds a NUL or climbs above the folder.
std::optional<std::filesystem::path> enclosed_name(const std::string& raw) {
    if (raw.empty() || raw.find('\0') != std::string::npos) return std::nullopt;
    std::string name = raw;
    // Backslashes count as separators, so "..\x" is judged as "../x" and refused.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.front() == '/') return std::nullopt;
    std::filesystem::path out;
    int depth = 0;
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") {
            // The depth is checked at each step, not at the end: "a/../b" gives "b", but
            // "a/../../a/b" is refused because it leaves the folder on the way.
            if (--depth < 0) return std::nullopt;
            out = out.parent_path();
        } else if (part != "." && !part.empty()) {
            ++depth;
            out /= part;
        }
    }
    // Names such as "." or "a/.." come down to the folder itself and name no entry.
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

PackState pack_state() {
    std::lock_guard lock(state_mutex());
    return state_value();
}

void set_pack_state(PackState state) {
    std::lock_guard lock(state_mutex());
    state_value() = std::move(state);
}

// Without extern, a const at namespace level would have internal linkage and could not refer to a
// definition elsewhere.
extern const char* const pack_url_setting;
extern const char* const pack_sha256_setting;

std::optional<PackSource> published_pack() {
    std::string url = pack_url_setting;
    std::string sha256 = pack_sha256_setting;
    // Upper-case digits are refused because fetch_pack compares the digests as plain text. A
    // malformed digest counts as no pack at all.
    const bool digest = sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (url.empty() || !digest) return std::nullopt;
    return PackSource{std::move(url), std::move(sha256)};
}

Status install_pack(int archive_fd, const std::filesystem::path& preview_folder) {
    namespace fs = std::filesystem;
    const fs::path work = preview_folder / "webkit-1.part";
    std::error_code ignored;
    // Clears what an interrupted or failed earlier run left, so old files cannot end up in the new
    // pack.
    fs::remove_all(work, ignored);
    // create_directories also answers false when the folder already exists; only the error code
    // tells a failure.
    if (std::error_code ec; !fs::create_directories(work, ec) && ec) return Error(ec.message());

    Status unpacked = update::visit_zip_file(archive_fd, [&](const std::string& raw, bool folder,
                                                             const update::ZipRead&, const update::ZipCopy& copy) -> Status {
        auto name = enclosed_name(raw);
        if (!name) return Error("the download has a file outside its folder");
        fs::path out = work / *name;
        std::error_code ec;
        if (folder) {
            fs::create_directories(out, ec);
            if (ec) return Error(ec.message());
            return {};
        }
        // An archive may list a file before its folder, or not list the folder at all.
        fs::create_directories(out.parent_path(), ec);
        if (ec) return Error(ec.message());
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return Error(app::system_error_text(errno)).context("writing " + out.string());
        // Copied as it is unpacked: no entry is held whole.
        auto copied = copy(fd, MAX_PACK_BYTES);
        if (!copied) {
            ::close(fd);
            return std::move(copied).error();
        }
        // Sets the mode regardless of the umask, which open applies to the mode it is given. Every
        // file becomes executable, whatever the archive says.
        int rc = ::fchmod(fd, 0755);
        // Kept before close, which may change errno.
        int err = errno;
        ::close(fd);
        if (rc != 0) return Error(app::system_error_text(err));
        return {};
    });
    // The working folder stays behind without a marker; the next run removes it.
    if (!unpacked) return unpacked;

    // Written only after every entry has been unpacked. pack_dir and launch_helper accept a pack
    // only when this file is there.
    int marker = ::open((work / ".complete").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (marker < 0) return Error(app::system_error_text(errno));
    ::close(marker);

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(preview_folder, ec)) {
        std::string name = entry.path().filename().string();
        // The current "webkit-1" goes too, since a rename cannot replace a folder that has files
        // in it. The archive being read, ".webkit-1.download", starts with a dot and does not
        // match.
        if (name.starts_with("webkit-") && name != "webkit-1.part") fs::remove_all(entry.path(), ignored);
    }
    if (ec) return Error(ec.message());
    fs::rename(work, preview_folder / "webkit-1", ec);
    if (ec) return Error(ec.message());
    return {};
}

namespace {

// The downloaded archive, beside the packs and gone with this object.
struct PackDownload {
    std::filesystem::path path;
    int fd = -1;
    explicit PackDownload(const std::filesystem::path& folder) : path(folder / ".webkit-1.download") {
        ::unlink(path.c_str());
        // O_EXCL needs the unlink before it, or a leftover file would make the open fail. The file
        // is opened for reading as well because install_pack unpacks from this same descriptor. On
        // failure fd stays -1, which the creator must check.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    ~PackDownload() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    // A copy would close the same descriptor twice and delete the file while the other still uses
    // it.
    PackDownload(const PackDownload&) = delete;
    PackDownload& operator=(const PackDownload&) = delete;
};

// The source is held by reference across suspensions, so the caller must keep it alive until this
// task ends; download_pack_task does so by owning its parameter and awaiting here.
rt::Task<Status> fetch_pack(const PackSource& source) {
    auto folder = preview_dir();
    if (!folder) co_return Error("can't tell where to put it");
    auto transport = update::updater_transport();
    if (!transport) co_return std::move(transport).error();
    std::error_code ec;
    if (!std::filesystem::create_directories(*folder, ec) && ec)
        co_return Error(ec.message()).context("writing " + folder->string());
    // Written to disk as it arrives and counted there: an endless body ends at the limit.
    PackDownload archive(*folder);
    if (archive.fd < 0) co_return Error(app::system_error_text(errno)).context("writing " + archive.path.string());
    auto digest = co_await update::download_to_file(
        **transport, source.url, archive.fd,
        [](size_t received, size_t total) {
            // With an unknown total the fraction stays as it was. Otherwise 256 of 512 bytes gives
            // 0.5, and the cap keeps 1.0 for the time after the transfer, when the archive is
            // checked and unpacked.
            if (total > 0)
                set_pack_state(PackDownloading{std::min(
                    static_cast<float>(static_cast<double>(received) / static_cast<double>(total)), 0.999f)});
        },
        source.limit);
    if (!digest) co_return std::move(digest).error();
    set_pack_state(PackDownloading{1.0f});
    // Must come before unpacking: nothing from the archive is written out until its digest
    // matches.
    if (*digest != source.sha256)
        co_return Error("the download is damaged (checksum " + *digest + ", expected " + source.sha256 + ")");
    // The lambda may capture by reference because the archive and folder live in this coroutine's
    // frame, which stays until the awaited work is done.
    co_return co_await rt::run_blocking([&] { return install_pack(archive.fd, *folder); });
}

}  // namespace

app::TaskWork download_pack_task(PackSource source) {
    set_pack_state(PackDownloading{0});
    Status fetched = co_await fetch_pack(source);
    // Every failure in fetch_pack arrives here as one error, whose text goes both into the state
    // and into the toast.
    if (fetched) {
        set_pack_state(PackReady{});
        co_return AppMessage(AppMessage::Toast{"Preview engine ready: previews open in their own window", app::ToastKind::Success});
    }
    std::string text = fetched.error().to_string();
    set_pack_state(PackFailed{text});
    co_return AppMessage(AppMessage::Toast{"Couldn't download the preview engine: " + text, app::ToastKind::Warning});
}

}  // namespace corvane::preview
