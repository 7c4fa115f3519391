/*
 * Finds running children by scanning /proc for processes whose parent pid is this one and whose
 * argv[0] matches, and polls that count until it is nonzero or a limit passes. Processor time is
 * read separately through getrusage, which covers children only once they have been waited for.
 * The generated SVG is small in text but multiplies its drawing work through nested references.
 */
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
        // Entries that are not processes, and processes that ended since the listing, give no line
        // here and are passed over.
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
    // The count is taken before the clock is read, so a child that already runs gives true even
    // with a limit of zero.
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
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4000\" "
        "height=\"4000\"><filter id=\"b\"><feGaussianBlur stdDeviation=\"3\"/></filter><defs><g id=\"a0\">"
        "<rect width=\"3000\" height=\"3000\" fill=\"#123456\" filter=\"url(#b)\"/></g>";
    // Each group refers only to the one defined just before it, so a1 draws a0 ten times and a2 a
    // hundred times, while the text grows by the same small amount per level.
    for (int depth = 1; depth <= 5; ++depth) {
        svg += "<g id=\"a" + std::to_string(depth) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use xlink:href=\"#a" + std::to_string(depth - 1) + "\" x=\"" + std::to_string(i) + "\"/>";
        svg += "</g>";
    }
    svg += "</defs><use xlink:href=\"#a5\"/></svg>";
    return {svg.begin(), svg.end()};
}

}  // namespace gui::testing
