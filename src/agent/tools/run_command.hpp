#pragma once
// The run_command tool: one shell command line in the project folder, in a
// process group of its own, without input or terminal, with a time limit.
// The answer is the combined output and the exit status. It blocks until
// the command is over; another thread can stop it through a CommandStop,
// which kills the whole group at once. While it runs, the output so far can
// be handed out now and then, so that it can be shown as it grows.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/agent/tools/local_tool.hpp"

namespace corvane::agent::tools {

inline constexpr size_t COMMAND_OUTPUT_CHARS = 30000;

// Kills the process group led by `pid` (SIGKILL). Nothing without a pid, and
// nothing for 0 or 1, which would reach this program's own group or every
// process.
void kill_process_group(std::optional<pid_t> pid);

// A stop request for a running command, safe to trigger from any thread.
class CommandStop {
public:
    CommandStop();
    ~CommandStop();
    CommandStop(const CommandStop&) = delete;
    CommandStop& operator=(const CommandStop&) = delete;

    void stop();
    bool stopped() const { return stopped_.load(); }
    int wake_fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> stopped_{false};
};

struct CommandOptions {
    // The shell's name as `shell_path` gives it ("bash" or "sh"); empty: ask it.
    std::string shell;
    // The program to start; empty: /bin/bash or /bin/sh by the name.
    std::filesystem::path program;
    const CommandStop* stop = nullptr;
    // Told the command's process id once it runs (it is also its group id).
    std::function<void(pid_t)> on_start;
    // Given the whole output so far, combined and cut as the answer's, at most
    // once per `output_interval` and only after new output; never after the
    // command ended. Called on the thread that runs the command.
    std::function<void(std::string)> on_output;
    std::chrono::milliseconds output_interval{50};
};

// The time limit of "timeout_secs": 120 s when absent, 0 becomes 1, at most 600.
std::chrono::seconds command_timeout(const nlohmann::json& args);

// The output of a command as the answer shows it: standard output, then
// standard error when it holds more than white space, cut in the middle to
// COMMAND_OUTPUT_CHARS (`omitted` characters were already dropped).
std::string combined_output(std::string out, std::string_view err, size_t omitted);

// Diff and undo are always absent; `failed` is set for a non-zero exit, a
// signal, a time-out, a stop and a command that could not run.
LocalToolOutput run_command(const std::filesystem::path& folder, const nlohmann::json& args,
                            const CommandOptions& options = {});

}  // namespace corvane::agent::tools
