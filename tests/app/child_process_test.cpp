// Children start with every signal at its default and none blocked, whatever the
// client ignores or blocks.
#include "src/system/child_process.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

using corvane::app::run_captured;

// Ignores SIGINT and SIGTERM and blocks SIGUSR1 and SIGINT on this thread, as a
// script's `trap '' INT` or a library might; put back on the way out.
class HostileSignals {
public:
    HostileSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &old_int_);
        sigaction(SIGTERM, &ignore, &old_term_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGINT);
        pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
    }
    ~HostileSignals() {
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }

private:
    struct sigaction old_int_ {}, old_term_ {};
    sigset_t old_mask_{};
};

// A field of /proc/<pid>/status given in hexadecimal ("SigIgn:\t0000000000000002").
uint64_t status_mask(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    }
    ADD_FAILURE() << field << " missing from " << status;
    return ~uint64_t{0};
}

uint64_t bit(int sig) { return uint64_t{1} << (sig - 1); }

TEST(ChildProcess, ChildrenStartWithDefaultSignalsAndNoneBlocked) {
    HostileSignals hostile;
    // The child reads its own status: grep is the process started, not a shell under it.
    auto seen = run_captured("grep", {"-E", "^Sig(Ign|Blk):", "/proc/self/status"});
    ASSERT_TRUE(seen && seen->status.success());
    const uint64_t ignored = status_mask(seen->out, "SigIgn");
    const uint64_t blocked = status_mask(seen->out, "SigBlk");
    EXPECT_EQ(ignored & bit(SIGINT), 0u) << seen->out;
    EXPECT_EQ(ignored & bit(SIGTERM), 0u) << seen->out;
    // Every signal a program may use (the C library keeps two between them for itself).
    for (int sig = 1; sig < 64; ++sig) {
        if (sig >= 32 && sig < SIGRTMIN) continue;
        EXPECT_EQ(ignored & bit(sig), 0u) << "signal " << sig << " ignored\n" << seen->out;
        EXPECT_EQ(blocked & bit(sig), 0u) << "signal " << sig << " blocked\n" << seen->out;
    }
}

TEST(ChildProcess, AShellStartedAsAChildCanBeInterrupted) {
    HostileSignals hostile;
    // What a recorder stopped with SIGINT meets: the signal ends it.
    auto child = corvane::app::Child::spawn("sh", {"-c", "exec sleep 30"});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->signal(SIGINT));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGINT);
}

// A quit that cannot wait for the App's end takes the children that end with the client
// and leaves the others (a terminal, the new version started by an update) alone.
TEST(ChildProcess, AForcedQuitEndsOnlyTheChildrenThatGoWithTheClient) {
    using corvane::app::Child;
    auto going = Child::spawn("sleep", {"30"}, {.ends_with_client = true});
    auto staying = Child::spawn("sleep", {"30"});
    ASSERT_TRUE(going && staying);
    corvane::app::end_children_with_client();
    auto ended = going->wait();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->signal, SIGKILL);
    auto still = staying->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value()) << "a child of its own was ended";
    staying->kill_and_reap();
}

}  // namespace
