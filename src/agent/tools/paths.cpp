#include "src/agent/tools/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "src/agent/tools/text.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool exists_following_links(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0;
}

bool is_link_no_follow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::optional<fs::path> real_path(const fs::path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    std::free(real);
    return out;
}

// Where a file created at `path` would really be.
fs::path real_location(const fs::path& path, int links_left) {
    fs::path current = path;
    std::vector<fs::path> names;
    while (true) {
        if (exists_following_links(current)) break;
        if (links_left > 0 && is_link_no_follow(current)) {
            // A dangling link: follow what it names, relative to its folder.
            std::error_code ec;
            fs::path target = fs::read_symlink(current, ec);
            if (!ec) {
                fs::path through = target.is_absolute() ? target : current.parent_path() / target;
                fs::path location = real_location(normalize_lexically(through), links_left - 1);
                for (auto it = names.rbegin(); it != names.rend(); ++it) location /= *it;
                return location;
            }
            break;
        }
        fs::path name = current.filename();
        if (name.empty() || name == "." || name == ".." || !current.has_parent_path() ||
            current.parent_path() == current)
            break;
        names.push_back(name);
        current = current.parent_path();
    }
    fs::path location = real_path(current).value_or(current);
    for (auto it = names.rbegin(); it != names.rend(); ++it) location /= *it;
    return location;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

fs::path normalize_lexically(const fs::path& path) {
    const std::string& text = path.native();
    const bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string> kept;
    for (auto& part : components(text)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    if (out.empty()) out = ".";
    return fs::path(out);
}

std::optional<fs::path> strip_path_prefix(const fs::path& path, const fs::path& base) {
    const bool path_abs = !path.native().empty() && path.native().front() == '/';
    const bool base_abs = !base.native().empty() && base.native().front() == '/';
    if (path_abs != base_abs) return std::nullopt;
    auto p = components(path.native());
    auto b = components(base.native());
    if (b.size() > p.size()) return std::nullopt;
    for (size_t i = 0; i < b.size(); ++i)
        if (p[i] != b[i]) return std::nullopt;
    fs::path rest;
    for (size_t i = b.size(); i < p.size(); ++i) rest /= p[i];
    return rest;
}

Result<fs::path> resolve_project_path(const fs::path& root, std::string_view argument) {
    const std::string_view arg = trim(argument);
    fs::path joined;
    if (arg.empty() || arg == ".") {
        joined = root;
    } else if (arg.size() >= 2 && arg.substr(0, 2) == "~/") {
        std::string_view rest = arg.substr(2);
        const char* home = std::getenv("HOME");
        if (home) {
            joined = fs::path(home) / rest;
        } else {
            std::error_code ec;
            joined = fs::current_path(ec) / rest;
        }
    } else if (arg.front() == '/') {
        joined = fs::path(arg);
    } else {
        joined = root / arg;
    }
    const fs::path normal = normalize_lexically(joined);
    const fs::path real_root = real_path(root).value_or(root);
    const fs::path location = real_location(normal, 40);
    if (!strip_path_prefix(location, real_root))
        return Error(std::string(arg) + " is outside the project folder (" + lossy_utf8(root.native()) + ")");
    return normal;
}

std::string display_path(const fs::path& root, const fs::path& path) {
    auto rest = strip_path_prefix(path, root);
    std::string text = lossy_utf8(rest ? rest->native() : path.native());
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) text = ".";
    return text;
}

std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    const auto& v = *it;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d) || d <= 0) return 0;
        if (d >= 18446744073709551616.0) return UINT64_MAX;
        return static_cast<std::uint64_t>(d);
    }
    if (v.is_string()) return parse_unsigned(trim(v.get_ref<const std::string&>()));
    return std::nullopt;
}

bool bool_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return false;
    auto it = args.find(key);
    if (it == args.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    return it->is_string() && it->get_ref<const std::string&>() == "true";
}

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<std::string> required_string_arg(const nlohmann::json& args, std::string_view key) {
    auto value = string_arg(args, key);
    if (!value) return Error("missing required argument \"" + std::string(key) + "\"");
    return std::move(*value);
}

}  // namespace corvane::agent::tools
