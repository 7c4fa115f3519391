/*
 * Runs the scripted WebSocket server as a Node child process and talks to it in lines of JSON,
 * commands to its standard input and reports from its standard output. The constructor returns
 * once the child has reported its port. Each command waits for its matching report, and reports of
 * other kinds met on the way are kept in a backlog for later calls. Nothing is locked, so one
 * thread at a time may use an object.
 */
#include "tests/socket/support/scripted_ws_server.hpp"
#include "tests/api/support/child_exit.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace corvane::test {

ScriptedWsServer::ScriptedWsServer() {
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/tests/server/ws_scripted.js";
    int in[2], out[2];
    // With O_CLOEXEC the child keeps only the two ends duplicated onto 0 and 1. If it also
    // inherited the write end of its own input, it would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends; while it held out[1], reading out[0] could not report end
    // of file after the child exits.
    close(in[0]);
    close(out[1]);
    in_fd_ = in[1];
    out_fd_ = out[0];
    if (rc != 0) throw std::runtime_error("cannot start node");
    auto first = next("port", std::chrono::seconds(30));
    if (!first) throw std::runtime_error("the scripted server did not start");
    port_ = (*first)["port"].get<int>();
}

ScriptedWsServer::~ScriptedWsServer() {
    // Closing the pipes first gives the child end of input before it is reaped.
    if (in_fd_ >= 0) close(in_fd_);
    if (out_fd_ >= 0) close(out_fd_);
    reap_or_kill(pid_);
}

void ScriptedWsServer::command(const nlohmann::json& cmd) {
    // JSON escapes line breaks inside strings, so the added newline is the only one and marks the
    // command's end.
    const std::string line = cmd.dump() + "\n";
    if (write(in_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot write to the scripted server");
    }
    // Wait until the server has acted, so the test's order is the wire's order.
    if (!cmd.contains("stop") && !cmd.contains("listen")) next("done");
    else next(cmd.contains("stop") ? "stopped" : "listening");
}

std::optional<nlohmann::json> ScriptedWsServer::next_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered lines are served before polling, as one read may bring several.
        if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return nlohmann::json::parse(line);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to stop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::optional<nlohmann::json> ScriptedWsServer::next(const std::string& ev, std::chrono::milliseconds timeout) {
    // Oldest first, so reports of one kind come out in the order they arrived.
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
        if ((*it)["ev"] == ev) {
            nlohmann::json found = std::move(*it);
            backlog_.erase(it);
            return found;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (auto line = next_line(deadline)) {
        if ((*line)["ev"] == ev) return line;
        backlog_.push_back(std::move(*line));  // kept for a later look
    }
    return std::nullopt;
}

std::string ScriptedWsServer::next_text(std::chrono::milliseconds timeout) {
    auto frame = next("recv", timeout);
    // A missing frame becomes a visible text, so a comparison in a test fails with a readable
    // message.
    return frame ? (*frame)["text"].get<std::string>() : std::string("<nothing>");
}

}  // namespace corvane::test
