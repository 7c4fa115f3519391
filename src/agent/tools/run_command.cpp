/*
 * Runs a shell command as a child process, collects what it prints in bounded memory and turns the
 * result into the tool's answer. run_command spawns the shell with one pipe per output stream,
 * then loops over poll, feeding each pipe into its own Capture until both have closed and the
 * child is reaped. A stop request, the deadline or a system error leaves the loop early; the
 * process group is then killed before the child is reaped. CommandStop connects another thread to
 * that loop through a flag and a wake pipe. Partial output is handed out from within the same
 * loop.
 */
#include "src/agent/tools/run_command.hpp"
#include "src/system/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/text.hpp"
#include "src/agent/tools/error_context.hpp"

extern char** environ;

namespace corvane::agent::tools {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The length of `bytes` without an unfinished UTF-8 sequence at its end (one
// whose further bytes may still arrive).
size_t settled_length(std::string_view bytes) {
    // Steps back over at most three continuation bytes, the most a character can have, to find the
    // byte that should lead the last one.
    size_t start = bytes.size();
    for (size_t back = 0; back < 3 && start > 0; ++back) {
        const auto c = static_cast<unsigned char>(bytes[start - 1]);
        if ((c & 0xC0) != 0x80) break;
        --start;
    }
    // Reached for empty input and for one to three bytes that are all continuation bytes. There is
    // no lead to complete, so the whole length counts as settled.
    if (start == 0) return bytes.size();
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const size_t have = bytes.size() - (start - 1);
    // For "a" followed by E2 82, start is 2, the lead E2 needs 3 bytes and 2 are there, so the
    // result is 1 and just the "a" is settled.
    return need > 1 && have < need ? start - 1 : bytes.size();
}

// Keeps the start and the end of a stream and counts the characters it
// drops from the middle, so that a flood of output costs bounded memory.
class Capture {
public:
    static constexpr size_t HEAD = 1 << 20;
    static constexpr size_t TAIL = 1 << 20;

    void add(std::string_view chunk) {
        if (!head_full_) {
            size_t take = std::min(HEAD - head_.size(), chunk.size());
            head_.append(chunk.substr(0, take));
            chunk.remove_prefix(take);
            if (head_.size() == HEAD) {
                // A character cut by the end of the head goes on in the tail.
                const size_t keep = settled_length(head_);
                tail_.append(std::string_view(head_).substr(keep));
                head_.resize(keep);
                head_full_ = true;
            }
        }
        if (chunk.empty()) return;
        tail_.append(chunk);
        // The tail may grow to twice TAIL before it is cut back to its newest TAIL bytes. The
        // costly erase thus happens at most once per 1 MiB of new output, not on every read.
        if (tail_.size() > 2 * TAIL) {
            size_t cut = tail_.size() - TAIL;
            dropped_ += char_count(std::string_view(tail_).substr(0, cut));
            tail_.erase(0, cut);
        }
    }
    std::string text() const { return lossy_utf8(head_) + lossy_utf8(tail_); }
    // The same while more may come: a character still arriving is left out.
    std::string text_so_far() const {
        // While the tail is empty the head is the string still growing. Later the head is complete
        // and only the tail can end inside a character.
        const std::string& last = tail_.empty() ? head_ : tail_;
        const std::string_view settled = std::string_view(last).substr(0, settled_length(last));
        return tail_.empty() ? lossy_utf8(settled) : lossy_utf8(head_) + lossy_utf8(settled);
    }
    size_t dropped() const { return dropped_; }

private:
    std::string head_;
    std::string tail_;
    size_t dropped_ = 0;
    bool head_full_ = false;
};

class Pipe {
public:
    Status open() {
        // Close-on-exec keeps both ends out of other programs started meanwhile. The shell still
        // gets its streams, because dup2 clears the flag on the copies.
        if (::pipe2(fds_, O_CLOEXEC) != 0) return Error(std::strerror(errno));
        return {};
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    // The -1 marks an end as closed, so the destructor does not close it a second time, when its
    // number may already belong to another descriptor.
    void close_read() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        fds_[0] = -1;
    }
    void close_write() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// The child's environment: ours, with pagers and colours kept out of the output.
std::vector<std::string> command_environment() {
    static constexpr std::array<std::pair<const char*, const char*>, 5> overrides = {{
        {"PAGER", "cat"}, {"GIT_PAGER", "cat"}, {"NO_COLOR", "1"}, {"CLICOLOR", "0"}, {"TERM", "dumb"},
    }};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            std::string_view n(name);
            // The "=" must follow the name directly: "TERM=xterm" is replaced, while "TERMINFO=x"
            // is kept. The size test comes first so that the index stays inside the entry.
            if (entry.size() > n.size() && entry.substr(0, n.size()) == n && entry[n.size()] == '=') replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) env.push_back(std::string(name) + "=" + value);
    return env;
}

// Starts the shell as the leader of a new process group.
Result<pid_t> spawn_shell(const fs::path& program, const std::string& command, const fs::path& folder, int out,
                          int err) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added. These copies must precede the closefrom below,
    // which closes the pipe ends they are made from.
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    // Whatever the client holds open (server connections, files, descriptors
    // a library opened without close-on-exec) stays out of the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Group 0 stands for a new group whose id is the child's own pid. That is why run_command can
    // use the pid to kill the group and -pid to track it.
    posix_spawnattr_setpgroup(&attr, 0);
    app::spawn_with_default_signals(attr, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> env = command_environment();
    std::vector<char*> envp;
    // These pointers refer to the strings inside env, so env must not change until posix_spawn has
    // returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program_text = program.native();
    std::string dash_c = "-c";
    std::string line = command;
    char* argv[] = {program_text.data(), dash_c.data(), line.data(), nullptr};

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself instead of setting errno. A folder that cannot
    // be entered ends up here too, since the chdir is one of the file actions.
    if (rc != 0) return Error(std::strerror(rc));
    return pid;
}

LocalToolOutput failed_with(const Error& error) { return {"Error: " + error.to_string(), std::nullopt, std::nullopt, true}; }

}  // namespace

void kill_process_group(std::optional<pid_t> pid) {
    if (!pid || *pid <= 1) return;
    ::killpg(*pid, SIGKILL);
}

CommandStop::CommandStop() {
    // Non-blocking, so that stop() cannot hang on a full pipe. Without a pipe the flag still
    // works, but the loop in run_command notices it only when its poll next returns, after up to a
    // second.
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

CommandStop::~CommandStop() {
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void CommandStop::stop() {
    // The flag is set before the byte is written, so a loop woken by the byte finds it set.
    // Nothing resets it: a later command given the same object is stopped at once.
    stopped_.store(true);
    if (fds_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(fds_[1], &byte, 1);
    }
}

std::chrono::seconds command_timeout(const nlohmann::json& args) {
    std::uint64_t secs = std::clamp<std::uint64_t>(int_arg(args, "timeout_secs").value_or(120), 1, 600);
    return std::chrono::seconds(secs);
}

std::string combined_output(std::string out, std::string_view err, size_t omitted) {
    if (!trim(err).empty()) {
        // Keeps the first error line off the last output line: "a" and "b" become "a\nb".
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += err;
    }
    // The cut comes after joining, so the limit holds for both streams together.
    return truncate_middle(out, COMMAND_OUTPUT_CHARS, omitted);
}

LocalToolOutput run_command(const fs::path& folder, const nlohmann::json& args, const CommandOptions& options) {
    auto command = required_string_arg(args, "command");
    if (!command) return failed_with(command.error());
    const auto timeout = command_timeout(args);
    const std::string shell = options.shell.empty() ? shell_path() : options.shell;
    // An explicit program wins over the shell's name. A name other than "bash" leads to /bin/sh.
    const fs::path program = !options.program.empty() ? options.program : fs::path(shell == "bash" ? "/bin/bash" : "/bin/sh");

    Pipe out, err;
    Status pipes = out.open();
    if (pipes) pipes = err.open();
    if (!pipes) return failed_with(context_could_not_start(std::move(pipes).error(), shell));
    auto spawned = spawn_shell(program, *command, folder, out.write_end(), err.write_end());
    if (!spawned) return failed_with(context_could_not_start(std::move(spawned).error(), shell));
    const pid_t pid = *spawned;
    // The command's group goes with a client that quits without waiting for it.
    app::track_child_ending_with_client(-pid);
    // Its destructor runs on each return below. By then the child has been waited for, so the
    // group is not forgotten while the command may still run.
    struct Untrack {
        pid_t group;
        ~Untrack() { app::forget_child_ending_with_client(group); }
    } untrack{-pid};
    // The child has its own copies by now. If ours stayed open, the reads would not reach end of
    // file and the command would last until its time limit.
    out.close_write();
    err.close_write();
    if (options.on_start) options.on_start(pid);

    Capture out_capture, err_capture;
    bool out_open = true, err_open = true, exited = false;
    int status = 0;
    enum class End { Finished, TimedOut, Stopped, WaitFailed } end = End::Finished;
    Error wait_error;
    // Counted from after on_start has returned, on a clock that changes of the system time do not
    // move.
    const auto deadline = Clock::now() + timeout;
    char buffer[65536];
    // Output not handed out yet, and when it was last. A command that is over
    // within the first interval hands out nothing: its answer follows at once.
    bool unsent = false;
    auto last_sent = Clock::now();
    const auto send_output = [&] {
        last_sent = Clock::now();
        unsent = false;
        options.on_output(combined_output(out_capture.text_so_far(), err_capture.text_so_far(),
                                          out_capture.dropped() + err_capture.dropped()));
    };

    while (true) {
        // The exit status is asked for only once both streams have ended, so no output is lost. A
        // background process that inherited a stream therefore delays the end: "sleep 30 & echo
        // hi" takes 30 seconds.
        if (!out_open && !err_open) {
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                break;
            }
            if (r < 0 && errno != EINTR) {
                wait_error = Error(std::strerror(errno));
                end = End::WaitFailed;
                break;
            }
        }
        if (options.stop && options.stop->stopped()) {
            end = End::Stopped;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            end = End::TimedOut;
            break;
        }
        // Hands out output that was held back because the previous send was too recent; here the
        // poll has usually just timed out for it.
        if (unsent && now - last_sent >= options.output_interval) send_output();
        // The cast rounds down, so 0.4 ms would become a wait of 0 and the loop would spin. The
        // added 1 makes it wait past the deadline instead.
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (unsent) {
            // Woken in time to hand out what came while the last send was too recent.
            const auto next = std::chrono::duration_cast<std::chrono::milliseconds>(last_sent + options.output_interval - now);
            // With an interval of 50 ms and a last send 30 ms ago, the wait is at most 21 ms.
            remaining = std::min<long long>(remaining, std::max<long long>(next.count() + 1, 1));
        }
        // Poll does not report the child's exit, so once both streams are closed the loop looks
        // for it every 10 ms.
        int wait_ms = static_cast<int>(std::min<long long>(remaining, (out_open || err_open) ? 1000 : 10));

        pollfd fds[3];
        nfds_t count = 0;
        int out_index = -1, err_index = -1;
        if (out_open) out_index = static_cast<int>(count), fds[count++] = {out.read_end(), POLLIN, 0};
        if (err_open) err_index = static_cast<int>(count), fds[count++] = {err.read_end(), POLLIN, 0};
        // The wake byte is not read here. It just ends the poll, and the check of stopped() at the
        // top of the loop does the rest.
        if (options.stop && options.stop->wake_fd() >= 0) fds[count++] = {options.stop->wake_fd(), POLLIN, 0};
        int ready = ::poll(fds, count, wait_ms);
        // An interrupted poll is no failure: it falls through to the next round, which works out
        // the remaining time afresh.
        if (ready < 0 && errno != EINTR) {
            wait_error = Error(std::strerror(errno));
            end = End::WaitFailed;
            break;
        }
        if (ready <= 0) continue;
        // Does one read per round, and only on a pipe that poll reported, because the read ends
        // are blocking. A hang-up is also answered with a read, as data may still be waiting; the
        // pipe is closed once a read gives 0 or a real error.
        auto drain = [&](int index, Pipe& pipe, bool& open, Capture& capture) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t n = ::read(pipe.read_end(), buffer, sizeof buffer);
            if (n > 0) {
                capture.add(std::string_view(buffer, static_cast<size_t>(n)));
                // Stays false without a callback, so send_output is not reached with an empty
                // function.
                unsent = static_cast<bool>(options.on_output);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;
                pipe.close_read();
            }
        };
        drain(out_index, out, out_open, out_capture);
        drain(err_index, err, err_open, err_capture);
        if (unsent && Clock::now() - last_sent >= options.output_interval) send_output();
    }

    // The kill must come first, or waitpid would block until the command ends by itself. After a
    // normal finish the group is left alone, so a background process that redirected its output
    // lives on.
    if (end != End::Finished) {
        kill_process_group(pid);
        if (!exited) {
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // The early endings return just their message, without the output collected so far.
    switch (end) {
        case End::TimedOut:
            return {fmt::format("Timed out after {} seconds; the command was stopped.", timeout.count()), std::nullopt,
                    std::nullopt, true};
        case End::Stopped: return {"The command was stopped.", std::nullopt, std::nullopt, true};
        case End::WaitFailed: return failed_with(core::context_message(std::move(wait_error), "the command failed to run"));
        case End::Finished: break;
    }

    const std::string cut = combined_output(out_capture.text(), err_capture.text(),
                                            out_capture.dropped() + err_capture.dropped());
    const bool signalled = WIFSIGNALED(status);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string status_line = signalled ? "[stopped by a signal]" : fmt::format("[exit code {}]", code);
    LocalToolOutput output;
    // A command that prints nothing and succeeds gives "(no output)\n[exit code 0]".
    output.text = cut.empty() ? "(no output)\n" + status_line : cut + "\n" + status_line;
    output.failed = signalled || code != 0;
    return output;
}

}  // namespace corvane::agent::tools
