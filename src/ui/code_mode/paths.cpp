/*
 * Turns folder paths into short labels and finds the folder above one. All of it works on the text
 * alone: the disk is not read, and links and ".." are not resolved. The two label functions split
 * the path into components first, so doubled or trailing slashes make no difference to what they
 * compare.
 */
#include "src/ui/code_mode/paths.hpp"

#include "src/agent/tools/text.hpp"

#include <cstdlib>
#include <vector>

namespace corvane::ui::code_mode {

namespace {

// The normal components of an absolute or relative path, "." left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") out.push_back(part);
        pos = end + 1;
    }
    return out;
}

}  // namespace

// A path ending in ".." has no name of its own and is shown whole, as is one without components.
std::string folder_name(std::string_view path) {
    std::vector<std::string_view> parts = components(path);
    if (parts.empty() || parts.back() == "..") return agent::tools::lossy_utf8(path);
    return agent::tools::lossy_utf8(parts.back());
}

std::string tilde_path(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::vector<std::string_view> home_parts = components(home);
        std::vector<std::string_view> parts = components(path);
        const bool both_absolute = home[0] == '/' && path.starts_with('/');
        // Comparing whole components keeps "/home/annex" from passing as inside "/home/ann", which
        // a plain prefix test would allow.
        const bool inside = both_absolute && parts.size() >= home_parts.size() &&
                            std::equal(home_parts.begin(), home_parts.end(), parts.begin());
        if (inside) {
            std::string rest;
            for (size_t i = home_parts.size(); i < parts.size(); ++i) {
                if (!rest.empty()) rest += '/';
                rest += parts[i];
            }
            return "~/" + agent::tools::lossy_utf8(rest);
        }
    }
    return agent::tools::lossy_utf8(path);
}

std::optional<std::filesystem::path> parent_folder(std::filesystem::path path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == "/") return std::nullopt;
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // For "/usr/" the text is by now "/usr", the cut leaves nothing, and the parent becomes "/".
    // For "/a//b" it leaves "/a/", which is trimmed to "/a".
    std::string parent = text.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (parent.empty()) parent = "/";
    return std::filesystem::path(parent);
}

}  // namespace corvane::ui::code_mode
