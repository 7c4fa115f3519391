#pragma once
// A small tmpfs mounted for one test: a folder that can be made read-only or
// full even for root, where permission bits do not stop a write.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

class ScratchMount {
public:
    ScratchMount(std::filesystem::path where, size_t bytes) : where_(std::move(where)) {
        std::filesystem::create_directories(where_);
        options_ = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    // False where mounting is not allowed (no CAP_SYS_ADMIN).
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return where_; }

    bool set_read_only(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        return ::mount("tmpfs", where_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
    }
    // Writes one file until the space runs out.
    void fill() {
        int fd = ::open((where_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        // The last partial page, byte by byte.
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void empty() {
        std::error_code ignored;
        std::filesystem::remove(where_ / "filler", ignored);
    }

private:
    std::filesystem::path where_;
    std::string options_;
    bool mounted_ = false;
};

}  // namespace corvane::test
