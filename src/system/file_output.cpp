#include "src/system/file_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace corvane::app {

Result<FileOutput> FileOutput::create(std::filesystem::path target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        std::filesystem::path temp = folder / ("." + target.filename().string() + "." + suffix + ".part");
        // The user's umask decides the final mode, as for any file they save.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return FileOutput(std::move(target), std::move(temp), fd);
        if (errno != EEXIST) return Error(std::strerror(errno));
    }
    return Error(std::strerror(EEXIST));
}

FileOutput::FileOutput(FileOutput&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), committed_(other.committed_) {
    other.fd_ = -1;
    other.committed_ = true;
}

FileOutput::~FileOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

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

Status FileOutput::commit() {
    if (fd_ < 0) return Error(std::strerror(EBADF));
    if (::fsync(fd_) != 0) return Error(std::strerror(errno));
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Error(std::strerror(errno));
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Error(std::strerror(errno));
    committed_ = true;
    return {};
}

Status write_file_whole(const std::filesystem::path& target, std::string_view bytes) {
    auto out = FileOutput::create(target);
    if (!out) return std::move(out).error();
    if (auto ok = out->write(bytes); !ok) return ok;
    return out->commit();
}

}  // namespace corvane::app
