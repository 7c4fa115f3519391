/*
 * Compares the installed icon files with the bytes passed in, rewrites those that differ and then
 * has helper programs refresh the desktop's icon caches. The places are gathered separately from
 * the refresh, and the programs run through a passed-in runner, so the refresh itself reads no
 * environment. run_program fits that runner type and blocks until its child has ended.
 */
#include "src/system/desktop_icons.hpp"
#include "src/system/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

extern char** environ;

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// A missing file and a failed read both give nullopt, which the refresh takes as "not installed"
// and leaves alone.
std::optional<std::string> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

bool write_all(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush pushes buffered bytes out now, so that a full disk is reported here and not lost
    // in the destructor.
    return static_cast<bool>(out.flush());
}

}  // namespace

IconPlaces current_icon_places() {
    IconPlaces places{env("XDG_BIN_HOME"), env("XDG_DATA_HOME"), env("HOME"), std::nullopt};
    std::error_code ec;
    // On failure the executable stays unset, and the refresh then does nothing.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) places.executable = exe;
    return places;
}

bool refresh_desktop_icons(const IconPlaces& places, std::string_view svg, std::string_view png,
                           const ProgramRunner& run) {
    std::optional<fs::path> bin, data;
    if (places.xdg_bin_home) {
        bin = *places.xdg_bin_home;
    } else if (places.home) {
        bin = fs::path(*places.home) / ".local/bin";
    }
    if (places.xdg_data_home) {
        data = *places.xdg_data_home;
    } else if (places.home) {
        data = fs::path(*places.home) / ".local/share";
    }
    if (!bin || !data || !places.executable) return false;
    // fs::path compares component by component.
    if (*places.executable != *bin / "corvane") return false;

    fs::path icons = *data / "icons/hicolor";
    bool written = false;
    for (auto [name, bytes] : {std::pair{"scalable/apps/corvane.svg", svg}, std::pair{"256x256/apps/corvane.png", png}}) {
        fs::path file = icons / name;
        auto existing = read_all(file);
        if (!existing || *existing == bytes) continue;  // not installed, or already current
        // A failed write does not stop the loop, so the other icon still gets its turn.
        if (write_all(file, bytes)) written = true;
    }
    if (!written) return false;
    run({"gtk-update-icon-cache", "-q", "-t", icons.string()}, false);
    run({"kbuildsycoca6"}, true);
    run({"dbus-send", "--session", "--type=signal", "/KIconLoader", "org.kde.KIconLoader.iconChanged", "int32:0"},
        false);
    return true;
}

void run_program(const std::vector<std::string>& argv, bool quiet) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which must stay unchanged until the spawn returns.
    // argv needs at least the program name, as args[0] is what gets looked up on PATH.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The helper programs get nothing of the client's but the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    spawn_with_default_signals(attr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly; without a child there is nothing to wait
    // for.
    if (rc != 0) return;
    int status = 0;
    // Waiting also reaps the child, so no zombie remains. A signal only restarts the wait; any
    // other error ends it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace corvane::app
