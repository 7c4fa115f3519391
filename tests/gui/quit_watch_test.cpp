// The quit watch: a quit signal wakes the loop, and a process that has not ended within the
// grace time is ended from the watcher's thread, whatever its other threads do.
#include "gui/runner/quit_watch.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using gui::runner::QuitWatch;
using namespace std::chrono_literals;

// What the watcher did, in order; the forced end is recorded instead of ending the test.
struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;

    std::function<void()> step(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            seen.push_back(name);
            changed.notify_all();
        };
    }
    // Waits for `name`; the limit only bounds a failing test.
    bool wait_for(const std::string& name) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return std::find(seen.begin(), seen.end(), name) != seen.end(); });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

sighandler_t disposition(int sig) {
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

TEST(QuitWatch, ASignalWakesTheLoopAndAProcessThatDoesNotEndIsEnded) {
    Steps steps;
    QuitWatch watch({.grace = 0.05, .save_wait = 0.05, .wake = steps.step("wake"), .overdue = steps.step("overdue"),
                     .end = steps.step("end")});
    ASSERT_TRUE(QuitWatch::active());
    EXPECT_FALSE(watch.requested());
    ASSERT_EQ(raise(SIGTERM), 0);
    ASSERT_TRUE(steps.wait_for("end"));
    EXPECT_TRUE(watch.requested());
    EXPECT_EQ(steps.snapshot(), (std::vector<std::string>{"wake", "overdue", "end"}));
}

// A save that hangs (a full disk, a stalled network folder) cannot hold the quit up.
TEST(QuitWatch, ASaveThatHangsIsNotWaitedForBeyondItsTime) {
    Steps steps;
    QuitWatch watch({.grace = 0, .save_wait = 0.05, .wake = steps.step("wake"), .overdue = steps.step("overdue"),
                     .end = steps.step("end")});
    std::unique_lock saving(watch.save_lock());
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_TRUE(steps.wait_for("end"));
    EXPECT_EQ(steps.snapshot(), (std::vector<std::string>{"wake", "overdue", "end"}));
}

// A signal the client was started ignoring (a script's `trap '' INT`, nohup) stays ignored;
// the others are the watch's while it runs and are given back after.
TEST(QuitWatch, IgnoredSignalsStayIgnoredAndTheOthersAreGivenBack) {
    struct sigaction ignore {}, old_int {}, old_term {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTERM, &dfl, &old_term);
    Steps steps;
    {
        QuitWatch watch({.wake = steps.step("wake"), .overdue = steps.step("overdue"), .end = steps.step("end")});
        EXPECT_EQ(disposition(SIGINT), SIG_IGN);
        EXPECT_NE(disposition(SIGTERM), SIG_DFL);
        EXPECT_NE(disposition(SIGTERM), SIG_IGN);
        ASSERT_EQ(raise(SIGINT), 0);
        EXPECT_FALSE(watch.requested());
    }
    EXPECT_EQ(disposition(SIGINT), SIG_IGN);
    EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
    EXPECT_FALSE(QuitWatch::active());
    EXPECT_TRUE(steps.snapshot().empty());
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
}

}  // namespace
