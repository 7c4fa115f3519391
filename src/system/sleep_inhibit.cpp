/*
 * Holds a sleep lock by keeping one child process alive, and decides on each set_sleep_inhibited
 * call whether to start, keep or end it. No thread watches the child: its end is noticed, and a
 * restart made, only during a later call, so callers repeat the call while they want the lock. The
 * state sits in one slot, and both public functions hold slot_mutex for their whole run.
 */
#include "src/system/sleep_inhibit.hpp"
#include "src/system/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/system/program_path.hpp"

extern char** environ;

namespace corvane::app {

namespace {

using Clock = std::chrono::steady_clock;

// A child that ends sooner than this after its start counts as a failure.
constexpr auto SHORT_LIFE = std::chrono::seconds(10);
constexpr auto LONGEST_PAUSE = std::chrono::milliseconds(60'000);

// `child` is set from a successful start until the process is reaped. A `pause` of zero means no
// failure is being counted, and `retry_at` is the earliest moment for the next start.
struct Slot {
    std::optional<pid_t> child;
    Clock::time_point started{};
    std::optional<Clock::time_point> retry_at;
    std::chrono::milliseconds first_pause{2'000};
    std::chrono::milliseconds pause{0};
};

std::mutex slot_mutex;
Slot slot;

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Doubles the pause, starting from first_pause: with 2 s the series is 2, 4, 8, 16, 32 and then 60
// s, since 64 is cut to LONGEST_PAUSE. The caller holds slot_mutex.
void note_failure(Slot& s, Clock::time_point now) {
    s.pause = s.pause.count() == 0 ? s.first_pause : std::min(s.pause * 2, LONGEST_PAUSE);
    s.retry_at = now + s.pause;
}

std::optional<pid_t> start_inhibitor() {
    auto program = find_in_path("systemd-inhibit");
    if (!program) return std::nullopt;
    // The tail never gets output from /dev/null; it ends when the process given by --pid is gone,
    // which releases the lock even if the client dies without a final call.
    std::vector<std::string> args = {*program,
                                     "--what=sleep:idle:handle-lid-switch",
                                     "--who=Corvane",
                                     "--why=A Code session is running",
                                     "--mode=block",
                                     "tail",
                                     "-f",
                                     "/dev/null",
                                     "--pid=" + std::to_string(::getpid())};
    std::vector<char*> argv;
    // These pointers refer into `args`, which must stay unchanged until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that the tail under it goes with it.
    spawn_with_default_signals(attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id too, which is why killpg can be given the stored
    // pid.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return pid;
}

}  // namespace

void set_sleep_inhibit_backoff(std::chrono::milliseconds first) {
    std::lock_guard lock(slot_mutex);
    slot.first_pause = first;
    slot.pause = std::chrono::milliseconds(0);
    slot.retry_at.reset();
}

void set_sleep_inhibited(bool wanted) {
    std::lock_guard lock(slot_mutex);
    const auto now = Clock::now();
    if (slot.child) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, its pid once it has ended, and -1 on an
        // error.
        const pid_t done = ::waitpid(*slot.child, &status, WNOHANG);
        if (done != 0) {
            // Ended by itself (or unknowable): whatever it left in its group goes too.
            ::killpg(*slot.child, SIGKILL);
            if (now - slot.started < SHORT_LIFE) {
                note_failure(slot, now);
            } else {
                slot.pause = std::chrono::milliseconds(0);
                slot.retry_at.reset();
            }
            slot.child.reset();
        }
    }
    if (!wanted) {
        if (slot.child) {
            ::killpg(*slot.child, SIGKILL);
            reap(*slot.child);
            slot.child.reset();
        }
        return;
    }
    if (slot.child || (slot.retry_at && now < *slot.retry_at)) return;
    slot.child = start_inhibitor();
    slot.started = now;
    if (!slot.child) note_failure(slot, now);
}

}  // namespace corvane::app
