#pragma once
// Child processes started from argument lists, never through a shell: where
// their standard streams go, what they get of the environment, and their end.

#include "src/core/error.hpp"

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::app {

enum class Stdio { Inherit, Null, Pipe };

// Sets `attr` so that the child starts with every signal at its default and none
// blocked, whatever the client ignores or blocks (a client started from a script that
// ignores SIGINT must not hand that on); `flags` are further POSIX_SPAWN_* flags.
void spawn_with_default_signals(posix_spawnattr_t& attr, short flags = 0);

struct SpawnOptions {
    Stdio in = Stdio::Null, out = Stdio::Null, err = Stdio::Null;
    // The working folder; the client's own when absent.
    std::optional<std::string> cwd;
    // Variables set (replacing inherited values) for the child alone.
    std::vector<std::pair<std::string, std::string>> env;
    // A child that has no life of its own past the client's (a voice reading, a recorder, a
    // watcher): a quit that cannot wait for the orderly end kills it (end_children_with_client).
    bool ends_with_client = false;
};

// Children that end with the client, until they are reaped: by pid, or a negative number
// for a process group. At most 64 are kept; more are not tracked.
void track_child_ending_with_client(pid_t pid);
void forget_child_ending_with_client(pid_t pid);
// Kills every tracked child with SIGKILL. Takes no lock and allocates nothing: safe on any
// thread, also while the App is being torn down.
void end_children_with_client();

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
    int code = -1;
    int signal = 0;
    bool success() const { return signal == 0 && code == 0; }
};

// A started child. Dropping it neither signals nor waits for it.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    // A program with a slash is started by that path; a bare name is looked up
    // on PATH first (app::find_in_path). The error is the system's text.
    static Result<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options = {});

    pid_t pid() const { return pid_; }
    // Without blocking: the end once it came, nothing while it runs; an error
    // when the child cannot be asked about (also once it was reaped).
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ended and reaps it.
    Result<ExitStatus> wait();
    // Sends a signal unless the child was already seen to end.
    bool signal(int sig);
    // SIGKILL, then the wait; the ends of its pipes are closed.
    void kill_and_reap();
    bool reaped() const { return status_.has_value(); }

    // The parent's ends of piped streams; -1 when not piped.
    int stdout_fd() const { return out_fd_; }
    void close_stdin();
    void close_stdout();

private:
    void reaped_now(int raw);

    pid_t pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1;
    std::optional<ExitStatus> status_;
    bool tracked_ = false;  // among the children that end with the client
};

// What a finished program printed.
struct ProgramOutput {
    ExitStatus status;
    std::string out;
    bool truncated = false;  // more than the limit was printed; the rest was dropped
};

// Runs a program to its end with its standard output captured (at most `limit`
// bytes are kept, the rest is read and dropped), standard input and error on
// the null device. Nothing when it cannot be started.
std::optional<ProgramOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                          size_t limit = size_t{1} << 20);

// Runs a program to its end with its output and error discarded; false when it could not start.
bool run_quietly(const std::string& program, const std::vector<std::string>& args, Stdio in = Stdio::Null);

// The system's text for an errno value.
std::string system_error_text(int err);

}  // namespace corvane::app
