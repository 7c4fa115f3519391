#pragma once
// Ends a test server's process: it is given a second to exit on its own (its
// stdin has been closed), then killed; either way it is reaped.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace corvane::test {

inline void reap_or_kill(pid_t pid) {
    if (pid <= 0) return;
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace corvane::test
