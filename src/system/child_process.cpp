/*
 * Starts programs with posix_spawn and follows them to their end. Child::spawn() sets up
 * arguments, environment, pipes and signal state, and returns a Child that owns the process id and
 * the parent's pipe ends; try_wait() or wait() then reaps the process and stores its status, after
 * which no more signals go to that id. Children marked ends_with_client also stand in a fixed
 * table of atomics until they are reaped, and end_children_with_client() walks that table to kill
 * them. run_captured() and run_quietly() wrap the whole cycle.
 */
#include "src/system/child_process.hpp"

#include "src/system/program_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace corvane::app {

namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call do nothing, so a number the system has since given to
    // another file is not closed by mistake.
    fd = -1;
}

ExitStatus decode_status(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
    return s;
}

// The client's environment with `overrides` replacing or adding variables.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : overrides) {
            // The '=' test keeps an override of PATH from also dropping a longer name such as
            // PATH_EXTRA.
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
        }
        if (!replaced) out.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
    return out;
}

std::atomic<pid_t> g_ending_with_client[64];

}  // namespace

void track_child_ending_with_client(pid_t pid) {
    // Zero marks a free slot, so it cannot be stored as an entry.
    if (pid == 0) return;
    for (auto& slot : g_ending_with_client) {
        // Set anew for each slot, because a failed exchange writes the slot's value into it.
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void forget_child_ending_with_client(pid_t pid) {
    if (pid == 0) return;
    for (auto& slot : g_ending_with_client) {
        pid_t held = pid;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

void end_children_with_client() {
    for (auto& slot : g_ending_with_client) {
        const pid_t pid = slot.load();
        // A stored -4242 kills process group 4242. Zero and -1 match neither branch; kill() with
        // -1 would reach every process the user may signal.
        if (pid > 0) ::kill(pid, SIGKILL);
        else if (pid < -1) ::killpg(-pid, SIGKILL);
    }
}

void spawn_with_default_signals(posix_spawnattr_t& attr, short flags) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Ignored signals and the signal mask would otherwise pass through exec to the child. Both
    // sets take effect only with the two flags added below.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

std::string system_error_text(int err) {
    char buffer[256];
    return std::string(strerror_r(err, buffer, sizeof buffer));
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      tracked_(std::exchange(other.tracked_, false)) {}

// Closes this object's pipe ends but neither kills nor reaps the process it held, so a caller has
// to end that one first, as SpeechSlot::store() does.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_fd(in_fd_);
        close_fd(out_fd_);
        pid_ = std::exchange(other.pid_, -1);
        in_fd_ = std::exchange(other.in_fd_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        tracked_ = std::exchange(other.tracked_, false);
    }
    return *this;
}

Child::~Child() {
    close_fd(in_fd_);
    close_fd(out_fd_);
}

Result<Child> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                           const SpawnOptions& options) {
    std::string path = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_in_path(program);
        if (!found) return Error(system_error_text(ENOENT));
        path = *found;
    }
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_text, which must therefore be complete before this loop and live
    // until posix_spawn() returns.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    std::vector<char*> envp;
    char** env = environ;
    if (!options.env.empty()) {
        env_text = child_environment(options.env);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1]}) close_fd(*fd);
    };
    // O_CLOEXEC keeps the pipe ends out of other programs started at the same time, where an open
    // copy would hold back the end of file. The dup2 action below gives the child its own copy
    // without that flag.
    if (options.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) return Error(system_error_text(errno));
    if (options.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
        int err = errno;
        cleanup();
        return Error(system_error_text(err));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto stream = [&](Stdio how, int target, int pipe_end, int flags) {
        if (how == Stdio::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        else if (how == Stdio::Pipe) posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
    };
    stream(options.in, STDIN_FILENO, in_pipe[0], O_RDONLY);
    stream(options.out, STDOUT_FILENO, out_pipe[1], O_WRONLY);
    stream(options.err, STDERR_FILENO, -1, O_WRONLY);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    // The child gets nothing of the client's but the standard three.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    spawn_with_default_signals(attr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed on success too: while the parent held the write end, reading the
    // output would never reach the end of file.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    if (rc != 0) {
        cleanup();
        return Error(system_error_text(rc));
    }
    Child child;
    child.pid_ = pid;
    if (options.ends_with_client) {
        track_child_ending_with_client(pid);
        child.tracked_ = true;
    }
    child.in_fd_ = std::exchange(in_pipe[1], -1);
    child.out_fd_ = std::exchange(out_pipe[0], -1);
    return child;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    // Once reaped, the process can no longer be asked about, so later calls repeat the stored
    // status.
    if (status_) return std::optional<ExitStatus>(*status_);
    if (pid_ <= 0) return Error(system_error_text(ECHILD));
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Error(system_error_text(errno));
    if (r == 0) return std::optional<ExitStatus>();
    reaped_now(raw);
    return std::optional<ExitStatus>(*status_);
}

Result<ExitStatus> Child::wait() {
    // A child that reads its input to the end would otherwise never finish. Piped output is not
    // read here, so it has to be drained or closed beforehand, or a full pipe could block both
    // sides.
    close_stdin();
    if (status_) return *status_;
    if (pid_ <= 0) return Error(system_error_text(ECHILD));
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Error(system_error_text(errno));
    reaped_now(raw);
    return *status_;
}

void Child::reaped_now(int raw) {
    status_ = decode_status(raw);
    // After the reaping the system may give the process id to another process, so the entry has to
    // leave the table.
    if (tracked_) forget_child_ending_with_client(pid_);
    tracked_ = false;
}

bool Child::signal(int sig) {
    if (status_ || pid_ <= 0) return false;
    return ::kill(pid_, sig) == 0;
}

// On a child already reaped the signal is skipped and wait() returns the stored status, so a
// second call changes nothing.
void Child::kill_and_reap() {
    signal(SIGKILL);
    close_stdin();
    close_stdout();
    (void)wait();
}

void Child::close_stdin() { close_fd(in_fd_); }
void Child::close_stdout() { close_fd(out_fd_); }

std::optional<ProgramOutput> run_captured(const std::string& program, const std::vector<std::string>& args,
                                          size_t limit) {
    auto child = Child::spawn(program, args, {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Null});
    if (!child) return std::nullopt;
    ProgramOutput output;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // With a limit of 10 and two reads of 8 bytes, the second has room for 2 and sets
        // truncated. Reading goes on past the limit so that the child does not block on a full
        // pipe.
        size_t room = limit > output.out.size() ? limit - output.out.size() : 0;
        if (static_cast<size_t>(n) > room) output.truncated = true;
        output.out.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    child->close_stdout();
    auto status = child->wait();
    if (!status) return std::nullopt;
    output.status = *status;
    return output;
}

bool run_quietly(const std::string& program, const std::vector<std::string>& args, Stdio in) {
    auto child = Child::spawn(program, args, {.in = in, .out = Stdio::Null, .err = Stdio::Null});
    if (!child) return false;
    (void)child->wait();
    // True says only that the program was started; its exit code is not passed on.
    return true;
}

}  // namespace corvane::app
