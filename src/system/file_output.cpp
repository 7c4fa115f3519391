/*
 * Writes files through a temporary one in the target's folder, which is renamed into place once
 * its bytes are flushed to disk. The order is create, any number of writes, then one commit,
 * either over the target or under a free numbered name; a failed step is answered by dropping the
 * object, whose destructor removes the temporary file. Two helpers wrap that sequence for a single
 * block of bytes. The download folder is worked out here too, from the user's settings file and
 * the home folder.
 */
#include "src/system/file_output.hpp"

#include "src/core/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace corvane::app {

// The temporary file shares the target's folder because rename works only within one file system.
// For report.txt it is named like .report.txt.0f3a91c2.part.
Result<FileOutput> FileOutput::create(std::filesystem::path target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::random_device random;
    // Only a name already in use is worth another random suffix; other errors would come back on
    // each try and are returned at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        // Room for the marks around the name, which may itself be as long as names go.
        const std::string name = target.filename().string();
        // The additions take 15 bytes: two dots, eight hex digits and ".part". So 240 bytes of the
        // name are kept and the whole stays within 255.
        const std::string_view kept = core::utf8_prefix(name, FILE_NAME_MAX_BYTES - 15);
        std::filesystem::path temp = folder / ("." + std::string(kept) + "." + suffix + ".part");
        // The user's umask decides the final mode, as for any file they save.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return FileOutput(std::move(target), std::move(temp), fd);
        if (errno != EEXIST) return Error(std::strerror(errno));
    }
    return Error(std::strerror(EEXIST));
}

FileOutput::FileOutput(FileOutput&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
    // The moved-from object must neither close the descriptor nor unlink the file, which now
    // belong to the new one.
    other.fd_ = -1;
    other.committed_ = true;
}

FileOutput::~FileOutput() {
    if (fd_ >= 0) ::close(fd_);
    // committed_ is set only after a successful rename, so this also cleans up after a commit that
    // failed.
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// A short write is normal, so the loop goes on with the remaining bytes. After an error some bytes
// may already be in the temporary file. Once the descriptor is closed, writing gives EBADF.
Status FileOutput::write(std::string_view bytes) {
    if (fd_ < 0) return Error(std::strerror(EBADF));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status FileOutput::close_written() {
    if (fd_ < 0) return Error(std::strerror(EBADF));
    // The flush comes before the rename, so the final name does not appear ahead of the data. If
    // it fails, fd_ is still set and the destructor closes it.
    if (::fsync(fd_) != 0) return Error(std::strerror(errno));
    int fd = fd_;
    // Cleared before the close, since Linux frees the descriptor even when close reports an error
    // and a second close could hit an unrelated file.
    fd_ = -1;
    if (::close(fd) != 0) return Error(std::strerror(errno));
    return {};
}

Status FileOutput::commit() {
    if (auto ok = close_written(); !ok) return ok;
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Error(std::strerror(errno));
    committed_ = true;
    return {};
}

Result<std::filesystem::path> FileOutput::commit_new() {
    if (auto ok = close_written(); !ok) return std::move(ok).error();
    const std::filesystem::path folder = target_.parent_path();
    const std::string name = target_.filename().string();
    // n = 0 tries the plain name, then " (1)" up to " (999)". When all are taken the result is
    // EEXIST.
    for (int n = 0; n < 1000; ++n) {
        const std::filesystem::path candidate = folder / numbered_file_name(name, n);
        // The kernel checks for the name and renames in one step, so a file that appears in
        // between is not overwritten.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            committed_ = true;
            return candidate;
        }
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Error(std::strerror(errno));
        // A file system without an exclusive rename: hold the name with an empty file first.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Error(std::strerror(errno));
        }
        ::close(fd);
        // This plain rename replaces the empty file made just above, which is what reserved the
        // name.
        if (::rename(temp_.c_str(), candidate.c_str()) != 0) {
            // Saved first because unlink may change errno.
            const int error = errno;
            ::unlink(candidate.c_str());
            return Error(std::strerror(error));
        }
        committed_ = true;
        return candidate;
    }
    return Error(std::strerror(EEXIST));
}

std::string numbered_file_name(std::string_view name, int n) {
    const std::string mark = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
    // The extension starts at the last dot that does not start the name.
    size_t dot = name.rfind('.');
    // A leading dot is part of the stem: ".bashrc" becomes ".bashrc (1)", while "a.tar.gz" becomes
    // "a.tar (1).gz".
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view stem = name.substr(0, dot), extension = name.substr(dot);
    // An extension that leaves no room for a stem is treated as part of the name and cut with it.
    // This also keeps the subtraction below from wrapping around.
    if (extension.size() + mark.size() >= FILE_NAME_MAX_BYTES) {
        stem = name;
        extension = {};
    }
    // For a 251-byte stem with ".txt" and n = 1, the stem is cut to 255 - 4 - 4 = 247 bytes at
    // most.
    stem = core::utf8_prefix(stem, FILE_NAME_MAX_BYTES - mark.size() - extension.size());
    return std::string(stem) + mark + std::string(extension);
}

Status write_file_whole(const std::filesystem::path& target, std::string_view bytes) {
    auto out = FileOutput::create(target);
    if (!out) return std::move(out).error();
    if (auto ok = out->write(bytes); !ok) return ok;
    return out->commit();
}

namespace {

// The value of XDG_DOWNLOAD_DIR in a user-dirs.dirs text: "$HOME/…" or an absolute path.
std::optional<std::filesystem::path> configured_download_dir(std::string_view text, const std::filesystem::path& home) {
    constexpr std::string_view KEY = "XDG_DOWNLOAD_DIR=";
    std::optional<std::filesystem::path> found;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (!line.starts_with(KEY)) continue;
        line.remove_prefix(KEY.size());
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        std::filesystem::path dir;
        if (line.starts_with("$HOME")) {
            std::string_view rest = line.substr(5);
            // Rejects names that merely begin the same way, such as "$HOMEWORK/x".
            if (!rest.empty() && rest.front() != '/') continue;
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            if (rest.empty()) continue;  // "$HOME/" turns the folder off
            // The leading slashes had to go first, because joining an absolute path would replace
            // home instead of extending it.
            dir = home / std::string(rest);
        } else if (line.starts_with("/")) {
            dir = std::string(line);
        } else {
            continue;
        }
        // No early return: the last valid line wins, and a malformed later one leaves the earlier
        // result in place.
        found = dir.lexically_normal();
    }
    return found;
}

}  // namespace

std::optional<std::filesystem::path> download_dir() {
    const char* home_env = std::getenv("HOME");
    // A relative HOME counts as none, as the result would depend on the working directory.
    if (home_env == nullptr || *home_env != '/') return std::nullopt;
    const std::filesystem::path home = home_env;
    const char* config_env = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config =
        config_env != nullptr && *config_env == '/' ? std::filesystem::path(config_env) : home / ".config";
    // A small settings file; anything longer is not one.
    if (std::FILE* file = std::fopen((config / "user-dirs.dirs").c_str(), "rb")) {
        std::string text(64 * 1024, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        if (auto dir = configured_download_dir(text, home)) {
            std::error_code ec;
            std::filesystem::create_directories(*dir, ec);
            // The create error is ignored because this test decides: a folder that exists or was
            // just made is taken, otherwise the fallbacks below apply.
            if (std::filesystem::is_directory(*dir, ec)) return dir;
        }
    }
    std::error_code ec;
    if (std::filesystem::is_directory(home / "Downloads", ec)) return home / "Downloads";
    return home;
}

Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& name,
                                             std::string_view bytes) {
    auto out = FileOutput::create(folder / name);
    if (!out) return std::move(out).error();
    if (auto ok = out->write(bytes); !ok) return std::move(ok).error();
    // The free name is picked only now, after the bytes are written, so two calls with the same
    // name end up with different files.
    return out->commit_new();
}

}  // namespace corvane::app
