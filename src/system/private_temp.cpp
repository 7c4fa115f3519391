/*
 * Finds a folder for this user's temporary files, checks who owns it and who may enter it, and
 * writes files with owner-only mode. write_private_file takes a path as given and does not check
 * its folder, so a caller that relies on the folder being private gets the path from
 * private_temp_dir first.
 */
#include "src/system/private_temp.hpp"

#include "src/system/child_process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvane::app {

std::filesystem::path system_temp_dir() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

Result<std::filesystem::path> private_temp_dir() {
    std::filesystem::path dir = system_temp_dir() / ("corvane-" + std::to_string(::getuid()));
    // EEXIST passes because a folder left by an earlier run is normal; the checks below decide
    // whether it may be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Error(system_error_text(errno)).context("creating " + dir.string());
    // lstat describes a link itself, not its target, so a link placed at this name fails the
    // S_ISDIR test.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return Error(system_error_text(errno)).context("reading " + dir.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return Error(dir.string() + " is not a private folder of this user");
    return dir;
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return Error(system_error_text(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close and unlink may overwrite it.
            int err = errno;
            ::close(fd);
            // A half-written file is worth nothing; it does not stay behind.
            ::unlink(path.c_str());
            return Error(system_error_text(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return Error(system_error_text(err));
    }
    return {};
}

}  // namespace corvane::app
