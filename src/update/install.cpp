#include "src/update/install.hpp"
#include "src/core/error_context.hpp"

#include "src/system/child_process.hpp"
#include "src/system/startup.hpp"
#include "src/core/text.hpp"
#include "src/update/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace corvane::update {

using app::AppMessage;

Error not_in_checksums_error(const ReleaseInfo& release) {
    return Error(release.archive_name + " is not in the release's checksum file");
}

Error cannot_write_error(const std::filesystem::path& folder, std::string_view system_error) {
    return Error("can't write to " + folder.string() + " (" + std::string(system_error) +
                 "); download the new version from the release page instead");
}

std::optional<std::string> expected_digest(std::string_view sums, std::string_view name) {
    for (std::string_view line : core::split_lines(sums)) {
        size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) continue;
        std::string_view digest = core::trim(line.substr(0, gap));
        std::string_view file = core::trim(line.substr(gap + 1));
        while (file.starts_with('*')) file.remove_prefix(1);
        if (file != name) continue;
        std::string lower(digest);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    }
    return std::nullopt;
}

namespace {

const std::string kProgram = "corvane";

Status write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error(app::system_error_text(errno));
        done += static_cast<size_t>(n);
    }
    return {};
}

// A file beside the program that goes away with this object.
struct StagedFile {
    std::filesystem::path path;
    int fd = -1;
    StagedFile(const std::filesystem::path& folder, const std::string& name, mode_t mode)
        : path(folder / ("." + kProgram + "-" + name + "-" + std::to_string(::getpid()))) {
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    ~StagedFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
};

}  // namespace

Status check_program(int fd, size_t size) {
    const std::string name = kProgram;
    if (size == 0) return Error("the download's " + name + " is empty; nothing was changed");
    const Error not_a_program("the download's " + name + " isn't a program for this computer; nothing was changed");
    constexpr bool wide = sizeof(void*) == 8;
    constexpr size_t kHeader = wide ? 64 : 52;
    unsigned char header[64] = {};
    ssize_t n = ::pread(fd, header, kHeader, 0);
    if (n < 0) return Error(app::system_error_text(errno)).context("reading the new " + name);
    if (static_cast<size_t>(n) < kHeader || std::memcmp(header, "\x7f" "ELF", 4) != 0) return not_a_program;
#if defined(__x86_64__)
    constexpr unsigned kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
    constexpr unsigned kMachine = 183;  // EM_AARCH64
#elif defined(__i386__)
    constexpr unsigned kMachine = 3;  // EM_386
#else
    constexpr unsigned kMachine = 0;
#endif
    constexpr unsigned char kClass = wide ? 2 : 1;
    constexpr unsigned char kData = std::endian::native == std::endian::little ? 1 : 2;
    // A number of `bytes` bytes at `at`, in the file's byte order (checked to be ours).
    auto number = [](const unsigned char* at, size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            size_t k = kData == 1 ? bytes - 1 - i : i;
            v = (v << 8) | at[k];
        }
        return v;
    };
    // A program this machine runs: its word size and byte order, an executable or a
    // position-independent one, and this processor.
    if (header[4] != kClass || header[5] != kData || (number(header + 16, 2) != 2 && number(header + 16, 2) != 3) ||
        number(header + 18, 2) != kMachine) {
        return not_a_program;
    }
    // Its tables and every segment lie inside the file: a header alone is no program.
    const size_t word = wide ? 8 : 4;
    const uint64_t phoff = number(header + (wide ? 32 : 28), word);
    const uint64_t shoff = number(header + (wide ? 40 : 32), word);
    const uint64_t phentsize = number(header + (wide ? 54 : 42), 2);
    const uint64_t phnum = number(header + (wide ? 56 : 44), 2);
    const uint64_t shentsize = number(header + (wide ? 58 : 46), 2);
    const uint64_t shnum = number(header + (wide ? 60 : 48), 2);
    auto inside = [&](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    if (phnum == 0 || phentsize != (wide ? 56u : 32u) || !inside(phoff, phnum * phentsize)) return not_a_program;
    // A section count of 0 with a table means the count is kept in the table's first entry.
    if (shoff != 0 && (shentsize != (wide ? 64u : 40u) || !inside(shoff, std::max<uint64_t>(shnum, 1) * shentsize)))
        return not_a_program;
    std::string table(phnum * phentsize, '\0');
    n = ::pread(fd, table.data(), table.size(), static_cast<off_t>(phoff));
    if (n < 0) return Error(app::system_error_text(errno)).context("reading the new " + name);
    if (static_cast<size_t>(n) != table.size()) return not_a_program;
    // The start address must lie in a loaded segment that may run: a file with some bytes
    // loaded but nothing to execute is data, however well-formed its tables.
    const uint64_t start = number(header + 24, word);
    bool runs = false;
    std::optional<std::pair<uint64_t, uint64_t>> interpreter;
    for (uint64_t i = 0; i < phnum; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(table.data()) + i * phentsize;
        const uint64_t type = number(entry, 4);
        const uint64_t offset = number(entry + (wide ? 8 : 4), word);
        const uint64_t vaddr = number(entry + (wide ? 16 : 8), word);
        const uint64_t filesz = number(entry + (wide ? 32 : 16), word);
        const uint64_t memsz = number(entry + (wide ? 40 : 20), word);
        const uint64_t flags = number(entry + (wide ? 4 : 24), 4);
        if (!inside(offset, filesz)) return not_a_program;
        if (type == 1 && filesz > 0 && (flags & 1u) != 0 && start >= vaddr && start - vaddr < std::max(filesz, memsz))
            runs = true;  // PT_LOAD with PF_X
        if (type == 3) {  // PT_INTERP
            if (interpreter || filesz < 2 || filesz > 4096) return not_a_program;
            interpreter.emplace(offset, filesz);
        }
    }
    if (!runs) return not_a_program;
    // A program the loader named in it cannot start on this machine: refuse it here
    // rather than leave the user with a program that no longer opens.
    if (interpreter) {
        std::string path(interpreter->second, '\0');
        n = ::pread(fd, path.data(), path.size(), static_cast<off_t>(interpreter->first));
        if (n < 0) return Error(app::system_error_text(errno)).context("reading the new " + name);
        if (static_cast<size_t>(n) != path.size() || path.back() != '\0') return not_a_program;
        path.pop_back();
        struct stat st {};
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
            return not_a_program;
        }
    }
    return {};
}

rt::Task<Result<std::string>> install_release(ReleaseInfo release, std::shared_ptr<InstallProgress> progress,
                                              std::filesystem::path executable) {
    const std::filesystem::path folder = executable.parent_path();
    if (executable.empty() || folder.empty()) co_return Error("can't tell where this program is");

    auto probed = co_await rt::run_blocking([&]() -> Status {
        std::filesystem::path probe = folder / ("." + kProgram + "-update-check-" + std::to_string(::getpid()));
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return cannot_write_error(folder, app::system_error_text(errno));
        ::close(fd);
        ::unlink(probe.c_str());
        return {};
    });
    if (!probed) co_return std::move(probed).error();

    auto transport = updater_transport();
    if (!transport) co_return std::move(transport).error();
    if (!release.checksums_url)
        co_return Error("the release has no checksum file, so the download can't be checked");
    auto sums = co_await download(**transport, *release.checksums_url, nullptr, size_t{1} << 20);
    if (!sums) co_return std::move(sums).error();
    auto expected = expected_digest(*sums, release.archive_name);
    if (!expected) co_return not_in_checksums_error(release);

    // The archive goes to disk as it arrives, beside the program it replaces.
    StagedFile archive(folder, "download", 0600);
    if (archive.fd < 0) co_return core::context_writing(Error(app::system_error_text(errno)), archive.path);
    auto digest = co_await download_to_file(**transport, release.archive_url, archive.fd,
                                            [&](size_t received, size_t total) {
                                                if (total > 0)
                                                    progress->set(std::min(static_cast<float>(static_cast<double>(received) /
                                                                                              static_cast<double>(total)),
                                                                           1.0f));
                                            });
    if (!digest) co_return std::move(digest).error();

    auto installed = co_await rt::run_blocking([&]() -> Status {
        if (*digest != *expected)
            return Error("the download is damaged (checksum " + *digest + ", expected " + *expected +
                         "); nothing was changed");
        struct stat old {};
        const mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
        StagedFile program(folder, "new", 0700);
        if (program.fd < 0) return core::context_writing(Error(app::system_error_text(errno)), program.path);
        bool found = false;
        std::optional<std::string> bundle;
        Status read = visit_zip_file(archive.fd, [&](const std::string& raw, bool folder_entry, const ZipRead& data,
                                                     const ZipCopy& copy) -> Status {
            if (folder_entry) return {};
            std::string name = raw;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (name == kProgram || name.ends_with("/" + kProgram)) {
                // A later entry of the same name replaces an earlier one.
                if (::ftruncate(program.fd, 0) != 0 || ::lseek(program.fd, 0, SEEK_SET) != 0)
                    return core::context_writing(Error(app::system_error_text(errno)), program.path);
                auto size = copy(program.fd, MAX_DOWNLOAD);
                if (!size) return std::move(size).error();
                if (auto checked = check_program(program.fd, *size); !checked) return checked;
                found = true;
            } else if (name.ends_with("/Contents/Info.plist")) {
                auto bytes = data(size_t{1} << 20);
                if (!bytes) return std::move(bytes).error();
                bundle = std::move(*bytes);
            }
            return {};
        });
        if (!read) return read;
        if (!found) return Error(kProgram + " isn't in the download");
        if (::fsync(program.fd) != 0 || ::fchmod(program.fd, mode) != 0)
            return core::context_writing(Error(app::system_error_text(errno)), program.path);
        if (::rename(program.path.c_str(), executable.c_str()) != 0)
            return core::context_message(Error(app::system_error_text(errno)), "replacing the program");
        if (bundle && folder.string().ends_with("Contents/MacOS") && folder.has_parent_path()) {
            std::filesystem::path plist = folder.parent_path() / "Info.plist";
            int fd = ::open(plist.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)write_all(fd, *bundle);
                ::close(fd);
            }
        }
        return {};
    });
    if (!installed) co_return std::move(installed).error();
    progress->set(1.0f);
    co_return executable.string();
}

app::TaskWork install_task(ReleaseInfo release, std::shared_ptr<InstallProgress> progress) {
    auto executable = app::current_executable();
    Result<std::string> outcome = Error("can't tell where this program is");
    if (executable) outcome = co_await install_release(std::move(release), std::move(progress), *executable);
    if (!outcome) co_return AppMessage(AppMessage::UpdateInstalled{true, outcome.error().to_string()});
    co_return AppMessage(AppMessage::UpdateInstalled{false, std::move(*outcome)});
}

}  // namespace corvane::update
