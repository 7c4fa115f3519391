/*
 * Walks PATH from left to right with a view that shrinks past each colon, and tests one joined
 * candidate per entry with stat.
 */
#include "src/system/program_path.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace corvane::app {

std::optional<std::string> find_in_path(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        // After the last colon `colon` is npos, so substr yields the whole remainder and the last
        // entry is still tested before the loop ends.
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty()) {
            std::string full(entry);
            if (full.back() != '/') full += '/';
            full += name;
            struct stat st {};
            if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return full;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace corvane::app
