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
PackState& state_value() {
    static PackState s = PackIdle{};
    return s;
}

// The entry's name as a path inside the folder; nothing for one that is absolute,
// holds a NUL or climbs above the folder.
std::optional<std::filesystem::path> enclosed_name(const std::string& raw) {
    if (raw.empty() || raw.find('\0') != std::string::npos) return std::nullopt;
    std::string name = raw;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.front() == '/') return std::nullopt;
    std::filesystem::path out;
    int depth = 0;
    for (const auto& part : std::filesystem::path(name)) {
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
            out = out.parent_path();
        } else if (part != "." && !part.empty()) {
            ++depth;
            out /= part;
        }
    }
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

PackSource published_pack() {
    return {std::string("https://") + update::RELEASE_HOST +
                "/halvenmoor/corvane-gui/releases/download/webkit-1/webkit-linux-amd64.zip",
            // The digest of the archive published under the tag webkit-1. No pack has been
            // published yet, so every download fails this check until it is filled in.
            "0000000000000000000000000000000000000000000000000000000000000000"};
}

Status install_pack(std::string_view archive, const std::filesystem::path& preview_folder) {
    namespace fs = std::filesystem;
    const fs::path work = preview_folder / "webkit-1.part";
    std::error_code ignored;
    fs::remove_all(work, ignored);
    if (std::error_code ec; !fs::create_directories(work, ec) && ec) return Error(ec.message());

    Status unpacked = update::visit_zip(archive, [&](const std::string& raw, bool folder, const update::ZipRead& read) -> Status {
        auto name = enclosed_name(raw);
        if (!name) return Error("the download has a file outside its folder");
        fs::path out = work / *name;
        std::error_code ec;
        if (folder) {
            fs::create_directories(out, ec);
            if (ec) return Error(ec.message());
            return {};
        }
        fs::create_directories(out.parent_path(), ec);
        if (ec) return Error(ec.message());
        auto data = read(update::MAX_DOWNLOAD);
        if (!data) return std::move(data).error();
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return Error(app::system_error_text(errno)).context("writing " + out.string());
        size_t done = 0;
        while (done < data->size()) {
            ssize_t n = ::write(fd, data->data() + done, data->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int err = errno;
                ::close(fd);
                return Error(app::system_error_text(err));
            }
            done += static_cast<size_t>(n);
        }
        int rc = ::fchmod(fd, 0755);
        int err = errno;
        ::close(fd);
        if (rc != 0) return Error(app::system_error_text(err));
        return {};
    });
    if (!unpacked) return unpacked;

    int marker = ::open((work / ".complete").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (marker < 0) return Error(app::system_error_text(errno));
    ::close(marker);

    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(preview_folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("webkit-") && name != "webkit-1.part") fs::remove_all(entry.path(), ignored);
    }
    if (ec) return Error(ec.message());
    fs::rename(work, preview_folder / "webkit-1", ec);
    if (ec) return Error(ec.message());
    return {};
}

namespace {

rt::Task<Status> fetch_pack(const PackSource& source) {
    auto folder = preview_dir();
    if (!folder) co_return Error("can't tell where to put it");
    auto transport = update::updater_transport();
    if (!transport) co_return std::move(transport).error();
    auto archive = co_await update::download(**transport, source.url, [](size_t received, size_t total) {
        if (total > 0)
            set_pack_state(PackDownloading{std::min(static_cast<float>(static_cast<double>(received) / static_cast<double>(total)), 0.999f)});
    });
    if (!archive) co_return std::move(archive).error();
    set_pack_state(PackDownloading{1.0f});
    std::string digest = update::sha256_hex(*archive);
    if (digest != source.sha256)
        co_return Error("the download is damaged (checksum " + digest + ", expected " + source.sha256 + ")");
    co_return co_await rt::run_blocking([&] { return install_pack(*archive, *folder); });
}

}  // namespace

app::TaskWork download_pack_task(PackSource source) {
    set_pack_state(PackDownloading{0});
    Status fetched = co_await fetch_pack(source);
    if (fetched) {
        set_pack_state(PackReady{});
        co_return AppMessage(AppMessage::Toast{"Preview engine ready: previews open in their own window", app::ToastKind::Success});
    }
    std::string text = fetched.error().to_string();
    set_pack_state(PackFailed{text});
    co_return AppMessage(AppMessage::Toast{"Couldn't download the preview engine: " + text, app::ToastKind::Warning});
}

}  // namespace corvane::preview
