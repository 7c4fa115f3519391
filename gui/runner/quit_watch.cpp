#include "gui/runner/quit_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iterator>

namespace gui::runner {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end the handler reports to; -1 while no watch runs.
std::atomic<int> g_report_fd{-1};

void on_quit_signal(int sig) {
    const int saved = errno;
    const int fd = g_report_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = static_cast<char>(sig);
        (void)!::write(fd, &byte, 1);
    }
    errno = saved;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct QuitWatch::State {
    Options options;
    std::atomic<bool> requested{false};
    std::timed_mutex save_lock;
    int report[2] = {-1, -1};  // the handler writes the signal's number
    int stop[2] = {-1, -1};    // the watch's end without a signal
    struct sigaction old[std::size(kSignals)]{};
    bool installed[std::size(kSignals)]{};

    ~State() {
        for (int* fd : {&report[0], &report[1], &stop[0], &stop[1]}) close_fd(*fd);
    }

    void watch() {
        pollfd fds[2] = {{report[0], POLLIN, 0}, {stop[0], POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            const int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || fds[1].revents != 0) return;
            if (fds[0].revents != 0) break;
        }
        const auto signalled = std::chrono::steady_clock::now();
        requested.store(true, std::memory_order_release);
        if (options.wake) options.wake();
        std::this_thread::sleep_until(signalled + std::chrono::duration<double>(options.grace));
        // A save under way ends first; one that hangs is not waited for long.
        (void)save_lock.try_lock_for(std::chrono::duration<double>(options.save_wait));
        if (options.overdue) options.overdue();
        if (options.end) options.end();
        else ::_exit(0);
    }
};

QuitWatch::QuitWatch(Options options) : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.options = std::move(options);
    if (g_report_fd.load() >= 0) return;  // another watch runs
    if (::pipe2(s.report, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) return;
    g_report_fd.store(s.report[1]);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction now {};
        if (::sigaction(kSignals[i], nullptr, &now) != 0) continue;
        // Ignored by whoever started the client: it stays so.
        if (now.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = on_quit_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        s.installed[i] = ::sigaction(kSignals[i], &act, &s.old[i]) == 0;
    }
    thread_ = std::thread([state = state_] { state->watch(); });
}

QuitWatch::~QuitWatch() {
    State& s = *state_;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (s.installed[i]) ::sigaction(kSignals[i], &s.old[i], nullptr);
        s.installed[i] = false;
    }
    if (g_report_fd.load() == s.report[1] && s.report[1] >= 0) g_report_fd.store(-1);
    if (!thread_.joinable()) return;
    if (requested()) {
        // The quit is under way: the watcher still ends the process if what follows the
        // loop (the rest of the teardown, the exit itself) hangs.
        thread_.detach();
        return;
    }
    const char stop = 1;
    (void)!::write(s.stop[1], &stop, 1);
    thread_.join();
}

bool QuitWatch::requested() const { return state_->requested.load(std::memory_order_acquire); }

std::timed_mutex& QuitWatch::save_lock() { return state_->save_lock; }

bool QuitWatch::active() { return g_report_fd.load() >= 0; }

}  // namespace gui::runner
