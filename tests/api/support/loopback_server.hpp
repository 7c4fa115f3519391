#pragma once
// Starts the loopback test server (tests/server/server.js) on a free port and
// drives it through its /__admin routes.

#include <string>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace corvane::test {

class LoopbackServer {
public:
    // Starts node; fails the calling test when it cannot.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const;

    // Admin calls; the answer parsed as JSON (null when empty).
    nlohmann::json admin(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nullptr) const;
    void reset() const { admin("POST", "/__admin/reset"); }
    void seed(const nlohmann::json& data) const { admin("POST", "/__admin/seed", data); }
    // {method, path, status, body|json, headers, times, delayMs, drop, pass, held}
    void fault(const nlohmann::json& f) const { admin("POST", "/__admin/faults", f); }
    // Requests that `held` faults keep, and letting them go on: a test looks at the
    // state while a request is under way without racing the clock.
    int held() const { return admin("GET", "/__admin/faults/held").get<int>(); }
    void release_held() const { admin("POST", "/__admin/faults/release"); }
    void version(const std::string& v) const { admin("POST", "/__admin/version", {{"version", v}}); }
    // Behaviours of particular servers: {"signoutByGet": true}, ...
    void switches(const nlohmann::json& s) const { admin("POST", "/__admin/switches", s); }
    // Every request seen since the last reset, oldest first.
    nlohmann::json log() const { return admin("GET", "/__admin/log"); }
    nlohmann::json state(const std::string& key) const { return admin("GET", "/__admin/state/" + key); }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
};

}  // namespace corvane::test
