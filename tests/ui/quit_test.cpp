// The real client quits promptly on SIGTERM: after an orderly end when its frames are
// calm, and also while a frame runs on (CORVANE_HOLD_FRAME holds one busy, as a frame that
// lays out a huge text does).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path client_path() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path().parent_path() / "src" / "corvane";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` until it holds; the limit only bounds a failing test.
template <class F>
bool eventually(F done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the process has ended (gone, or a zombie its parent has yet to reap).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// The client in a virtual display of its own, its settings and state in a temporary folder.
class RunningClient {
public:
    RunningClient(const std::string& name, const std::vector<std::string>& extra_env) {
        dir = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        log = dir / "log.txt";
        const std::string d = dir.string();
        std::string env = "HOME='" + d + "' XDG_CONFIG_HOME='" + d + "/xdg-config' XDG_DATA_HOME='" + d +
                          "/xdg-data' XDG_STATE_HOME='" + d + "/xdg-state' XDG_CACHE_HOME='" + d +
                          "/xdg-cache' XDG_BIN_HOME='" + d + "/bin' CORVANE_CONFIG='" + d +
                          "/config/config.json' CORVANE_SEASON=off";
        for (const std::string& e : extra_env) env += " " + e;
        // The shell tells the client's own pid, then becomes the client.
        const std::string script = "cd '" + d + "' && exec env " + env + " xvfb-run -a -s '-screen 0 1280x900x24' sh -c " +
                                   "'echo $$ > \"" + d + "/pid\"; exec \"" + client_path().string() + "\"' >'" +
                                   log.string() + "' 2>&1";
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        if (posix_spawn(&runner_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) runner_ = -1;
    }
    ~RunningClient() {
        if (const std::optional<pid_t> p = pid(); p && !ended(*p)) ::kill(*p, SIGKILL);
        finish();
        fs::remove_all(dir);
    }

    std::optional<pid_t> pid() const {
        const std::string text = read_file(dir / "pid");
        if (text.empty() || text.back() != '\n') return std::nullopt;
        return static_cast<pid_t>(std::atoi(text.c_str()));
    }
    std::string output() const { return read_file(log); }
    bool says(const std::string& text) const { return output().find(text) != std::string::npos; }
    // Whether xvfb-run has given up (no display here); its status when it has.
    std::optional<int> runner_status() {
        if (runner_ <= 0) return -1;
        int status = 0;
        if (::waitpid(runner_, &status, WNOHANG) != runner_) return std::nullopt;
        runner_ = -1;
        return status;
    }
    void finish() {
        if (runner_ > 0) {
            int status = 0;
            while (::waitpid(runner_, &status, 0) < 0 && errno == EINTR) {
            }
            runner_ = -1;
        }
    }

    fs::path dir, log;

private:
    pid_t runner_ = -1;
};

std::string why_no_window_test() {
    if (!fs::exists(client_path())) return "client not built at " + client_path().string();
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) return "xvfb-run is not installed";
    return {};
}

// Each thread of the process: its name, scheduling policy and nice value.
struct ThreadPriority {
    std::string name;
    int policy = 0, nice = 0;
};
std::vector<ThreadPriority> thread_priorities(pid_t pid) {
    std::vector<ThreadPriority> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string stat = read_file(task.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // From the state (field 3): nice is field 19, the policy field 41.
        if (f.size() < 39) continue;
        out.push_back({stat.substr(open + 1, close - open - 1), std::stoi(f[38]), std::stoi(f[16])});
    }
    return out;
}

// Waits until the client says `word` or its runner ends (no display to be had).
bool shows_or_ends(RunningClient& client, const char* word) {
    return eventually([&] { return client.says(word) || client.runner_status().has_value(); }, 120s);
}

TEST(ClientQuit, SigtermEndsTheClientWhileAFrameRunsOn) {
    if (std::string why = why_no_window_test(); !why.empty()) GTEST_SKIP() << why;
    // Held far longer than the test waits: the end cannot come from the frame ending.
    RunningClient client("client-quit-held", {"CORVANE_HOLD_FRAME=600"});
    ASSERT_TRUE(shows_or_ends(client, "frame held")) << client.output();
    if (!client.says("frame held")) GTEST_SKIP() << "no display could be started: " << client.output();
    const std::optional<pid_t> pid = client.pid();
    ASSERT_TRUE(pid);

    // No thread of the client (the GL driver's shader cache writers included) runs at the
    // lowest priority: on a busy machine such a thread would keep the process from ending.
    const std::vector<ThreadPriority> threads = thread_priorities(*pid);
    ASSERT_FALSE(threads.empty());
    for (const ThreadPriority& t : threads) {
        EXPECT_EQ(t.policy, SCHED_OTHER) << t.name;
        EXPECT_EQ(t.nice, 0) << t.name;
    }

    const auto sent = Clock::now();
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return ended(*pid); }, 60s)) << "the client still runs its held frame";
    const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    RecordProperty("sigterm_to_end_ms", std::to_string(static_cast<int>(seconds * 1000)));
    std::printf("SIGTERM to the end with a frame held: %.0f ms\n", seconds * 1000);
    client.finish();
}

TEST(ClientQuit, SigtermToACalmClientSavesItsStateAsAClose) {
    if (std::string why = why_no_window_test(); !why.empty()) GTEST_SKIP() << why;
    RunningClient client("client-quit-calm", {"CORVANE_FIRST_FRAME_REPORT=1"});
    ASSERT_TRUE(shows_or_ends(client, "first frame swapped")) << client.output();
    if (!client.says("first frame swapped")) GTEST_SKIP() << "no display could be started: " << client.output();
    const std::optional<pid_t> pid = client.pid();
    ASSERT_TRUE(pid);
    const fs::path state = client.dir / "xdg-state" / "corvane" / "gui_state.json";
    ASSERT_FALSE(fs::exists(state));
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return ended(*pid); }, 60s));
    client.finish();
    // The window's place and size were written as at a close.
    const std::string saved = read_file(state);
    EXPECT_NE(saved.find("\"width\""), std::string::npos) << saved << "\n" << client.output();
}

}  // namespace
