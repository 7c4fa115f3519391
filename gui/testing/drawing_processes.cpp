#include "gui/testing/drawing_processes.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace gui::testing {

int svg_drawing_processes() {
    int n = 0;
    const std::string me = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid != me) continue;
        std::ifstream cmdline(e.path() / "cmdline");
        std::string argv0;
        std::getline(cmdline, argv0, '\0');
        n += argv0 == "corvane-svg";
    }
    return n;
}

bool wait_for_svg_drawing(std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; svg_drawing_processes() == 0;) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

double children_cpu_seconds() {
    rusage used{};
    ::getrusage(RUSAGE_CHILDREN, &used);
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

std::vector<uint8_t> costly_svg() {
    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"4000\">"
        "<filter id=\"b\" x=\"-1\" y=\"-1\" width=\"3\" height=\"3\"><feGaussianBlur stdDeviation=\"500\"/></filter>";
    for (int i = 0; i < 40; ++i) {
        svg += "<rect x=\"" + std::to_string(i * 50) + "\" y=\"" + std::to_string(i * 40) +
               "\" width=\"2000\" height=\"2000\" fill=\"#" + std::to_string(100000 + i * 2345) +
               "\" filter=\"url(#b)\"/>";
    }
    svg += "</svg>";
    return {svg.begin(), svg.end()};
}

}  // namespace gui::testing
