#pragma once
// Drives tests/server/ws_scripted.js: a WebSocket server that sends what the test says
// and reports every frame it receives.

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace corvane::test {

class ScriptedWsServer {
public:
    ScriptedWsServer();
    ~ScriptedWsServer();
    ScriptedWsServer(const ScriptedWsServer&) = delete;
    ScriptedWsServer& operator=(const ScriptedWsServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void command(const nlohmann::json& cmd);
    void send(const std::string& text) { command({{"send", text}}); }

    // The next report of the given kind ("open", "recv", "pong", "close"); others wait their turn.
    std::optional<nlohmann::json> next(const std::string& ev,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next text frame received from the client.
    std::string next_text(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::optional<nlohmann::json> next_line(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
    std::string pending_;
    std::deque<nlohmann::json> backlog_;
};

}  // namespace corvane::test
