#pragma once
// A quit asked by a signal (SIGTERM, SIGINT, SIGHUP) ends the process within a bounded
// time, whatever the GUI thread is doing. The signal wakes the window's loop, which ends
// as after a close: it saves and tears down. A frame that runs on (a layout of a huge
// text) or a teardown that waits on something cannot hold the process: once `grace` has
// passed since the signal, the watcher waits for a save under way to end (at most
// `save_wait`), calls `overdue` on its own thread (it ends the children that go with the
// client) and ends the process with _exit.
//
// A signal the process ignored when the watch began (a script's `trap '' INT`, nohup)
// stays ignored.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace gui::runner {

class QuitWatch {
public:
    struct Options {
        double grace = 0.4;       // seconds from the signal to the forced end
        double save_wait = 0.25;  // seconds a save under way may still take past `grace`
        // On the watcher's thread, once the signal came: wakes the loop (thread-safe).
        std::function<void()> wake;
        // On the watcher's thread, just before the forced end; must not need the GUI thread.
        std::function<void()> overdue;
        // The forced end; _exit(0) when not given (tests end differently).
        std::function<void()> end;
    };

    explicit QuitWatch(Options options);
    // Puts the earlier dispositions back and stops the watcher (a forced end under way
    // is not waited for: it ends the process anyway).
    ~QuitWatch();
    QuitWatch(const QuitWatch&) = delete;
    QuitWatch& operator=(const QuitWatch&) = delete;

    // Whether a signal asked to quit; the loop then ends as after a close.
    bool requested() const;

    // Held by the GUI thread while it writes what it keeps; a forced end waits for it.
    std::timed_mutex& save_lock();

    // Whether a watch is running in this process (one at a time).
    static bool active();

    struct State;

private:
    // Shared with the watcher thread, which may outlive the watch.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace gui::runner
