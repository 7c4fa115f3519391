/*
 * Runs the test server as a child node process and talks to it over HTTP with libcurl. The
 * constructor wires two pipes to the child, then blocks until the child prints its port on stdout;
 * the URLs used by the admin calls are built from that port. The stdin pipe stays open for the
 * life of the object and serves as the stop signal, so the destructor closes it before waiting for
 * the process.
 */
#include "tests/api/support/loopback_server.hpp"
#include "tests/api/support/child_exit.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. It has to stand at global scope, because inside
// the namespace it would name another variable.
extern char** environ;

namespace corvane::test {

namespace {

// libcurl may deliver an answer in several pieces, so each is appended. Returning anything but the
// full byte count would make the transfer fail.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    std::string dir = std::string(CORVANE_SOURCE_DIR) + "/tests/server";
    if (!std::filesystem::exists(dir + "/node_modules")) {
        throw std::runtime_error("tests/server/node_modules is missing: run scripts/setup.sh");
    }
    int in[2], out[2];
    // Close-on-exec keeps the raw pipe ends out of the child. If it inherited the write end of its
    // own stdin, it would never see that stdin close. The copies made by dup2 do not carry the
    // flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = dir + "/server.js";
    char* argv[] = {const_cast<char*>("node"), script.data(), nullptr};
    // Returns an error number directly instead of setting errno.
    int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With this end still open here, the read below would not see end of file if node died early.
    close(out[1]);
    stdin_fd_ = in[1];
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start node");
    }
    // The first line is "PORT <n>".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        // The short timeout brings the loop back to its deadline check even when nothing is
        // printed.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        // End of file means the child closed its stdout, so waiting longer is pointless.
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the test server did not start: " + line);
    // Skips the 5 characters of "PORT " and stops at the newline: "PORT 40123\n" gives 40123.
    port_ = std::stoi(line.substr(5));
}

LoopbackServer::~LoopbackServer() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the server exits when its stdin closes
    reap_or_kill(pid_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json LoopbackServer::admin(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) const {
    CURL* e = curl_easy_init();
    std::string url = base_url() + path, answer, payload = body.is_null() ? "" : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // Setting POSTFIELDS gives the request a body, so GET goes without. libcurl does not copy the
    // payload, which must therefore live until the transfer is done.
    if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // Freed before the check below, so a throw leaks nothing.
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    if (rc != CURLE_OK || status != 200) {
        throw std::runtime_error("admin call " + path + " failed: " + std::to_string(status) + " " + answer);
    }
    // Parsing an empty string would throw, so an empty answer becomes null.
    return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer);
}

}  // namespace corvane::test
