/*
 * Replaces the running executable with the one in a downloaded release archive. install_release
 * probes the program's folder, fetches the checksum file, streams the archive to a temporary file,
 * and unpacks it only once the two digests agree. check_program then reads the unpacked file as
 * ELF and refuses one this machine could not start. Until the final rename the old executable is
 * untouched, so every earlier failure leaves it as it was. install_task runs the whole sequence
 * and turns its outcome into a message for the application.
 */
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
#include <vector>

namespace corvane::update {

using app::AppMessage;

Error not_in_checksums_error(const ReleaseInfo& release) {
    return Error(release.archive_name + " is not in the release's checksum file");
}

Error cannot_write_error(const std::filesystem::path& folder, std::string_view system_error) {
    return Error("can't write to " + folder.string() + " (" + std::string(system_error) +
                 "); download the new version from the release page instead");
}

// Splits each line at its first blank, so "AB12 *corvane.zip" yields the digest "ab12" for the
// name "corvane.zip". Lines without a blank are skipped, and the first line with the name wins.
// The digest's form is not checked here; a malformed one simply fails the later comparison.
std::optional<std::string> expected_digest(std::string_view sums, std::string_view name) {
    for (std::string_view line : core::split_lines(sums)) {
        size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos) continue;
        std::string_view digest = core::trim(line.substr(0, gap));
        // Only the first blank separates, so a file name may contain blanks itself. The '*'
        // removed next is the mark sha256sum puts before files read in binary mode.
        std::string_view file = core::trim(line.substr(gap + 1));
        while (file.starts_with('*')) file.remove_prefix(1);
        if (file != name) continue;
        std::string lower(digest);
        // Lower case matters because install_release compares the digests as plain strings. The
        // lambda takes unsigned char because std::tolower is undefined for negative values.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower;
    }
    return std::nullopt;
}

namespace {

const std::string kProgram = "corvane";

// write may take fewer bytes than offered, so the loop continues from what was accepted. A call
// interrupted by a signal before writing anything is repeated.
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
    // Removes any file left under this name first, because O_EXCL refuses an existing one. When
    // opening fails, fd stays -1 and errno holds the reason, so callers test fd at once.
    StagedFile(const std::filesystem::path& folder, const std::string& name, mode_t mode)
        : path(folder / ("." + kProgram + "-" + name + "-" + std::to_string(::getpid()))) {
        ::unlink(path.c_str());
        // Opened for reading too, as the same descriptor is later read back to unpack the archive
        // or check the program.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    // The unlink goes by path. After a successful rename that name no longer exists, so the
    // installed program stays in place.
    ~StagedFile() {
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
    // A copy would close the descriptor twice and delete the file while the other object still
    // used it.
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
};

}  // namespace

namespace {

// Selects between the 64-bit and 32-bit ELF layouts, which differ in field widths and offsets.
constexpr bool kWide = sizeof(void*) == 8;
#if defined(__x86_64__)
constexpr unsigned kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr unsigned kMachine = 183;  // EM_AARCH64
#elif defined(__i386__)
constexpr unsigned kMachine = 3;  // EM_386
#else
constexpr unsigned kMachine = 0;
#endif
// ELFCLASS64 or ELFCLASS32, and below it ELFDATA2LSB or ELFDATA2MSB, as compared with header bytes
// 4 and 5.
constexpr unsigned char kClass = kWide ? 2 : 1;
constexpr unsigned char kData = std::endian::native == std::endian::little ? 1 : 2;
constexpr uint64_t kExecutable = 2, kSharedObject = 3;  // ET_EXEC, ET_DYN
constexpr uint64_t kLoad = 1, kInterpreter = 3;         // PT_LOAD, PT_INTERP

// A number of `bytes` bytes at `at`, in the file's byte order (checked to be ours).
uint64_t elf_number(const unsigned char* at, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        // Takes the most significant byte first. On a little-endian machine the bytes 3E 00 are
        // read as 00, then 3E, giving 62.
        size_t k = kData == 1 ? bytes - 1 - i : i;
        v = (v << 8) | at[k];
    }
    return v;
}

// One program header, widened to 64 bits so both layouts share a form. filesz counts the bytes
// stored in the file, memsz those occupied once loaded.
struct Segment {
    uint64_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0;
};

struct ElfFile {
    uint64_t type = 0;   // e_type
    uint64_t start = 0;  // e_entry
    std::vector<Segment> segments;
};

// The header and program headers of an ELF file of this machine's word size, byte
// order and processor whose tables and segments lie inside its `size` bytes: a header
// alone is no program. Nothing when it is not one; `read_error` is set when reading failed.
std::optional<ElfFile> read_elf(int fd, size_t size, int& read_error) {
    // Cleared first, so that an empty result with 0 here means the wrong kind of file and not a
    // failed read.
    read_error = 0;
    constexpr size_t kHeader = kWide ? 64 : 52;
    unsigned char header[64] = {};
    // pread leaves the descriptor's position alone, so it does not matter where unpacking left it.
    ssize_t n = ::pread(fd, header, kHeader, 0);
    if (n < 0) {
        read_error = errno;
        return std::nullopt;
    }
    if (static_cast<size_t>(n) < kHeader || size < kHeader || std::memcmp(header, "\x7f" "ELF", 4) != 0)
        return std::nullopt;
    // The byte order is tested before the processor number, since elf_number is only right for
    // files in our own order.
    if (header[4] != kClass || header[5] != kData || elf_number(header + 18, 2) != kMachine) return std::nullopt;
    ElfFile elf;
    elf.type = elf_number(header + 16, 2);
    elf.start = elf_number(header + 24, kWide ? 8 : 4);
    const size_t word = kWide ? 8 : 4;
    const uint64_t phoff = elf_number(header + (kWide ? 32 : 28), word);
    const uint64_t shoff = elf_number(header + (kWide ? 40 : 32), word);
    const uint64_t phentsize = elf_number(header + (kWide ? 54 : 42), 2);
    const uint64_t phnum = elf_number(header + (kWide ? 56 : 44), 2);
    const uint64_t shentsize = elf_number(header + (kWide ? 58 : 46), 2);
    const uint64_t shnum = elf_number(header + (kWide ? 60 : 48), 2);
    // Subtracts instead of adding, so huge values cannot wrap around. With size 100, offset 90 and
    // length 20, the test is 20 <= 10 and fails.
    auto inside = [&](uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; };
    // Both factors are 16-bit fields, so the product cannot overflow, and the table allocated
    // below stays at a few megabytes at most.
    if (phnum == 0 || phentsize != (kWide ? 56u : 32u) || !inside(phoff, phnum * phentsize)) return std::nullopt;
    // A section count of 0 with a table means the count is kept in the table's first entry.
    if (shoff != 0 && (shentsize != (kWide ? 64u : 40u) || !inside(shoff, std::max<uint64_t>(shnum, 1) * shentsize)))
        return std::nullopt;
    std::string table(phnum * phentsize, '\0');
    n = ::pread(fd, table.data(), table.size(), static_cast<off_t>(phoff));
    if (n < 0) {
        read_error = errno;
        return std::nullopt;
    }
    if (static_cast<size_t>(n) != table.size()) return std::nullopt;
    for (uint64_t i = 0; i < phnum; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(table.data()) + i * phentsize;
        Segment s;
        s.type = elf_number(entry, 4);
        s.offset = elf_number(entry + (kWide ? 8 : 4), word);
        s.vaddr = elf_number(entry + (kWide ? 16 : 8), word);
        s.filesz = elf_number(entry + (kWide ? 32 : 16), word);
        s.memsz = elf_number(entry + (kWide ? 40 : 20), word);
        // The flags are the one field whose place in the order changes: second in a 64-bit entry,
        // but after memsz in a 32-bit one.
        s.flags = elf_number(entry + (kWide ? 4 : 24), 4);
        if (!inside(s.offset, s.filesz)) return std::nullopt;
        elf.segments.push_back(s);
    }
    return elf;
}

bool names_a_loader(const ElfFile& elf) {
    return std::any_of(elf.segments.begin(), elf.segments.end(), [](const Segment& s) { return s.type == kInterpreter; });
}

// Whether `path`, after its links, is a program loader for this machine: a shared object
// of its kind that needs no loader itself. A script or a shell the link leads to is not,
// and the kernel would refuse to start the program with it.
bool loader_runs_here(const std::string& path) {
    // The path comes from the downloaded program and may name anything. O_NONBLOCK keeps a FIFO
    // from blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    if (ok) {
        int error = 0;
        std::optional<ElfFile> loader = read_elf(fd, static_cast<size_t>(st.st_size), error);
        ok = loader && loader->type == kSharedObject && !names_a_loader(*loader);
    }
    ::close(fd);
    return ok;
}

}  // namespace

Status check_program(int fd, size_t size) {
    const std::string name = kProgram;
    if (size == 0) return Error("the download's " + name + " is empty; nothing was changed");
    const Error not_a_program("the download's " + name + " isn't a program for this computer; nothing was changed");
    int read_error = 0;
    // A program this machine runs: its word size and byte order, an executable or a
    // position-independent one, and this processor.
    std::optional<ElfFile> elf = read_elf(fd, size, read_error);
    // Tested before the empty result, so a disk failure is not reported as a wrong kind of
    // program.
    if (read_error != 0) return Error(app::system_error_text(read_error)).context("reading the new " + name);
    if (!elf || (elf->type != kExecutable && elf->type != kSharedObject)) return not_a_program;
    // The start address must lie in a loaded segment that may run: a file with some bytes
    // loaded but nothing to execute is data, however well-formed its tables.
    bool runs = false;
    // Offset and length of the loader's path within the file.
    std::optional<std::pair<uint64_t, uint64_t>> interpreter;
    for (const Segment& s : elf->segments) {
        // Testing start >= vaddr first keeps the subtraction from wrapping. For vaddr 0x1000 and
        // memsz 0x500, a start of 0x1400 passes and 0x1500 does not.
        if (s.type == kLoad && s.filesz > 0 && (s.flags & 1u) != 0 && elf->start >= s.vaddr &&
            elf->start - s.vaddr < std::max(s.filesz, s.memsz))
            runs = true;  // with PF_X
        if (s.type == kInterpreter) {
            // A second loader entry is refused. The path needs at least one character and its
            // closing zero, and the upper bound limits the string allocated below.
            if (interpreter || s.filesz < 2 || s.filesz > 4096) return not_a_program;
            interpreter.emplace(s.offset, s.filesz);
        }
    }
    if (!runs) return not_a_program;
    // A program the loader named in it cannot start on this machine: refuse it here
    // rather than leave the user with a program that no longer opens.
    if (interpreter) {
        std::string path(interpreter->second, '\0');
        ssize_t n = ::pread(fd, path.data(), path.size(), static_cast<off_t>(interpreter->first));
        if (n < 0) return Error(app::system_error_text(errno)).context("reading the new " + name);
        // The stored length includes the closing zero: "/lib64/ld-linux-x86-64.so.2" takes 28
        // bytes. It is removed before the path is used.
        if (static_cast<size_t>(n) != path.size() || path.back() != '\0') return not_a_program;
        path.pop_back();
        // A zero inside the path would make open see a shorter name than the one checked here.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !loader_runs_here(path))
            return not_a_program;
    }
    return {};
}

// The parameters are taken by value so they live in the coroutine's frame across its suspensions;
// the lambdas below refer to them there.
rt::Task<Result<std::string>> install_release(ReleaseInfo release, std::shared_ptr<InstallProgress> progress,
                                              std::filesystem::path executable) {
    const std::filesystem::path folder = executable.parent_path();
    if (executable.empty() || folder.empty()) co_return Error("can't tell where this program is");

    // Creates and removes a small file, so a folder that can't be written is reported before
    // anything is downloaded.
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
    // The checksum file is held in memory, limited to 1 MiB, and does not move the progress.
    auto sums = co_await download(**transport, *release.checksums_url, nullptr, size_t{1} << 20);
    if (!sums) co_return std::move(sums).error();
    auto expected = expected_digest(*sums, release.archive_name);
    if (!expected) co_return not_in_checksums_error(release);

    // The archive goes to disk as it arrives, beside the program it replaces.
    StagedFile archive(folder, "download", 0600);
    if (archive.fd < 0) co_return core::context_writing(Error(app::system_error_text(errno)), archive.path);
    auto digest = co_await download_to_file(**transport, release.archive_url, archive.fd,
                                            [&](size_t received, size_t total) {
                                                // With an unknown total the progress stays where it
                                                // was, which also avoids dividing by zero. 3 of 4 MB
                                                // gives 0.75, and the cap holds if more arrives than
                                                // was announced.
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
        // The new file takes over the old one's permission bits, or 0755 when they can't be read.
        const mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
        // Lies in the executable's own folder because rename cannot move a file between file
        // systems.
        StagedFile program(folder, "new", 0700);
        if (program.fd < 0) return core::context_writing(Error(app::system_error_text(errno)), program.path);
        bool found = false;
        std::optional<std::string> bundle;
        Status read = visit_zip_file(archive.fd, [&](const std::string& raw, bool folder_entry, const ZipRead& data,
                                                     const ZipCopy& copy) -> Status {
            if (folder_entry) return {};
            std::string name = raw;
            // Archives may separate folders with backslashes: "corvane-1\corvane" becomes
            // "corvane-1/corvane" and matches below, while "bin/mycorvane" does not.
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
                // Kept in memory until the program has been replaced, so a failed install leaves
                // the old Info.plist alone.
                auto bytes = data(size_t{1} << 20);
                if (!bytes) return std::move(bytes).error();
                bundle = std::move(*bytes);
            }
            return {};
        });
        if (!read) return read;
        if (!found) return Error(kProgram + " isn't in the download");
        // The contents reach the disk before the rename, so a crash can't leave the program's name
        // on a half-written file. The final mode is set while the file still has its temporary
        // name.
        if (::fsync(program.fd) != 0 || ::fchmod(program.fd, mode) != 0)
            return core::context_writing(Error(app::system_error_text(errno)), program.path);
        // The rename swaps the name in one step, and the running process keeps its old file open.
        if (::rename(program.path.c_str(), executable.c_str()) != 0)
            return core::context_message(Error(app::system_error_text(errno)), "replacing the program");
        // Applies only inside a macOS application bundle: for "X.app/Contents/MacOS" the file
        // written is "X.app/Contents/Info.plist". The program is already replaced, so failing here
        // does not fail the install.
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
    // Reaches the end even when the server never announced a total.
    progress->set(1.0f);
    co_return executable.string();
}

app::TaskWork install_task(ReleaseInfo release, std::shared_ptr<InstallProgress> progress) {
    auto executable = app::current_executable();
    // This failure stands when the program's own path can't be found.
    Result<std::string> outcome = Error("can't tell where this program is");
    if (executable) outcome = co_await install_release(std::move(release), std::move(progress), *executable);
    // The flag is true for a failure, with the error's text beside it; on success it is false and
    // the text is the executable's path.
    if (!outcome) co_return AppMessage(AppMessage::UpdateInstalled{true, outcome.error().to_string()});
    co_return AppMessage(AppMessage::UpdateInstalled{false, std::move(*outcome)});
}

}  // namespace corvane::update
