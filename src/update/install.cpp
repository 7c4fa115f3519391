#include "src/update/install.hpp"

#include "src/system/child_process.hpp"
#include "src/system/startup.hpp"
#include "src/core/text.hpp"
#include "src/update/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Writes the new program beside the old one and renames it over it.
Status swap_in(const std::filesystem::path& executable, const std::string& program) {
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path staged = folder / ("." + kProgram + "-new-" + std::to_string(::getpid()));
    struct stat old {};
    mode_t mode = ::stat(executable.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;

    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return Error(app::system_error_text(errno)).context("writing " + staged.string());
    Status written = write_all(fd, program);
    if (written && ::fsync(fd) != 0) written = Error(app::system_error_text(errno));
    if (written && ::fchmod(fd, mode) != 0) written = Error(app::system_error_text(errno));
    ::close(fd);
    Status replaced;
    if (!written) {
        replaced = std::move(written).context("writing " + staged.string());
    } else if (::rename(staged.c_str(), executable.c_str()) != 0) {
        replaced = Error(app::system_error_text(errno)).context("replacing the program");
    }
    // Nothing half-done stays beside the program.
    ::unlink(staged.c_str());
    return replaced;
}

}  // namespace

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

    auto archive = co_await download(**transport, release.archive_url, [&](size_t received, size_t total) {
        if (total > 0)
            progress->set(std::min(static_cast<float>(static_cast<double>(received) / static_cast<double>(total)), 1.0f));
    });
    if (!archive) co_return std::move(archive).error();

    auto installed = co_await rt::run_blocking([&]() -> Status {
        std::string digest = sha256_hex(*archive);
        if (digest != *expected)
            return Error("the download is damaged (checksum " + digest + ", expected " + *expected +
                         "); nothing was changed");
        std::optional<std::string> program, bundle;
        Status read = visit_zip(*archive, [&](const std::string& raw, bool folder_entry, const ZipRead& data) -> Status {
            if (folder_entry) return {};
            std::string name = raw;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (name == kProgram || name.ends_with("/" + kProgram)) {
                auto bytes = data(MAX_DOWNLOAD);
                if (!bytes) return std::move(bytes).error();
                program = std::move(*bytes);
            } else if (name.ends_with("/Contents/Info.plist")) {
                auto bytes = data(size_t{1} << 20);
                if (!bytes) return std::move(bytes).error();
                bundle = std::move(*bytes);
            }
            return {};
        });
        if (!read) return read;
        if (!program) return Error(kProgram + " isn't in the download");
        if (auto swapped = swap_in(executable, *program); !swapped) return swapped;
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
