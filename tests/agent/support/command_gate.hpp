#pragma once
// A fifo a test command waits at (CommandGate::WAIT): the test lets it on once something
// it waits for has happened, so that a command's steps follow the test's checks rather
// than pauses that a busy machine stretches.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace corvane::testing {

class CommandGate {
public:
    // The shell words that wait at the gate "gate" in the command's folder. A read may
    // meet the end of the last pass's writing, not yet closed, instead of a new line: it
    // then opens the gate again.
    static constexpr const char* WAIT = "until read x <gate; do :; done";

    // Makes the fifo; `may_pass(n)` tells when the command may pass the gate for the n-th
    // time (from 1), up to `passes` times.
    CommandGate(std::filesystem::path fifo, int passes, std::function<bool(int)> may_pass)
        : fifo_(std::move(fifo)), ok_(::mkfifo(fifo_.c_str(), 0600) == 0) {
        thread_ = std::thread([this, passes, may_pass = std::move(may_pass)] {
            for (int n = 1; n <= passes && !done_; ++n) {
                while (!done_ && !may_pass(n)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Opening for writing fails until the command opens it for reading.
                while (!done_) {
                    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        const bool sent = ::write(fd, "go\n", 3) == 3;
                        ::close(fd);
                        if (sent) break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        });
    }
    // Once the command is over: stops waiting.
    ~CommandGate() {
        done_ = true;
        thread_.join();
    }
    CommandGate(const CommandGate&) = delete;
    CommandGate& operator=(const CommandGate&) = delete;
    bool made() const { return ok_; }

private:
    std::filesystem::path fifo_;
    bool ok_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace corvane::testing
