/*
 * Turns path arguments into files inside the project and reads the other tool arguments from JSON.
 * A path is first cleaned as text, then walked from "/" one component at a time with links
 * resolved, and the location really reached is compared with the real root. resolve_project_path
 * only looks, while open_project_file walks again and opens relative to the folder descriptor it
 * holds, so it does not depend on an earlier check still being true.
 */
#include "src/agent/tools/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "src/agent/tools/text.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

// Empty parts are dropped: "/a//b/" gives "a" and "b". The leading "/" is lost with them, so
// callers that care must test for it themselves.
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

std::optional<fs::path> real_path(const fs::path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return std::nullopt;
    fs::path out(real);
    // realpath allocates the buffer with malloc when given no buffer, so it is released with free.
    std::free(real);
    return out;
}

// As many links as the system follows in one lookup.
constexpr int MAX_LINKS = 40;

// Comparing whole components keeps /work/app2 from counting as inside /work/app, which a text
// prefix would allow.
bool has_prefix(const std::vector<std::string>& path, const std::vector<std::string>& base) {
    return path.size() >= base.size() && std::equal(base.begin(), base.end(), path.begin());
}

// The walk yields real names, so the root has to be resolved as well; a project reached through a
// link would otherwise seem to lie outside itself. A root that cannot be resolved falls back to
// its cleaned absolute path.
std::vector<std::string> real_root_components(const fs::path& root) {
    return components(real_path(root).value_or(normalize_lexically(fs::absolute(root))).native());
}

enum class WalkMode {
    Check,   // look only; a component that cannot be looked into counts as not there yet
    Open,    // every folder on the way must exist
    Create,  // missing folders inside the project are made on the way
};

// A path walked as the system would walk it, but one component at a time
// from descriptors already held.
struct Walk {
    // The two lists grow and shrink together, `folders` always one longer than `names`, so "/"
    // stays in place however many ".." follow.
    std::vector<FileHandle> folders;  // folders[0] is "/"; no descriptor for a folder not there yet
    std::vector<std::string> names;   // names[i] is the real name of folders[i + 1]
    std::string last = ".";           // the final component; "." for the last folder itself
    bool folder_failed = false;       // the walk failed making (or finding room for) a folder

    std::vector<std::string> location() const {
        std::vector<std::string> out = names;
        if (last != ".") out.push_back(last);
        return out;
    }
};

int read_link_at(int at, const std::string& name, std::string& target) {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlinkat(at, name.c_str(), buffer, sizeof buffer);
    if (n < 0) return errno;
    // readlinkat cuts a long target without saying so; a completely filled buffer is therefore
    // treated as too long.
    if (static_cast<size_t>(n) >= sizeof buffer) return ENAMETOOLONG;
    target.assign(buffer, static_cast<size_t>(n));
    // An empty target is reported as an error, which lets walk_path look at the target's first
    // character.
    return target.empty() ? ENOENT : 0;
}

// Walks `path` (absolute): links are read and their targets walked in place,
// ".." leaves the folder really reached, and every folder is opened relative
// to the one before it without following a link, so nothing swapped in while
// the walk runs can move it elsewhere. Returns 0 or the system's error number.
int walk_path(const fs::path& path, WalkMode mode, const std::vector<std::string>& root, Walk& walk) {
    // O_PATH gives a descriptor for lookups without needing read permission on the folder.
    int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return errno;
    walk.folders.emplace_back(top);
    std::vector<std::string> parts = components(path.native());
    std::deque<std::string> pending(parts.begin(), parts.end());
    int links_left = MAX_LINKS;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        const bool final = pending.empty();
        if (part == "." || part == "..") {
            // At "/" there is nothing to leave, so a ".." there has no effect.
            if (part == ".." && !walk.names.empty()) {
                walk.names.pop_back();
                walk.folders.pop_back();
            }
            if (final) walk.last = ".";
            continue;
        }
        const int at = walk.folders.back().get();
        // Nothing can be looked up here, so names are only recorded; a later ".." can still step
        // back to a folder that has a descriptor.
        if (at < 0) {  // below a folder that is not there yet
            if (final) {
                walk.last = std::move(part);
                break;
            }
            walk.folders.emplace_back();
            walk.names.push_back(std::move(part));
            continue;
        }
        struct stat st{};
        const int found = ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (found == 0 && S_ISLNK(st.st_mode)) {
            // Forty links are followed and the next one fails, which also ends links that point at
            // each other.
            if (--links_left < 0) return ELOOP;
            std::string target;
            if (int failed = read_link_at(at, part, target)) return failed;
            // An absolute target starts over from the "/" descriptor; a relative one continues
            // from the folder holding the link. For a link in /p to "../x" with "z" still pending,
            // the queue becomes "..", "x", "z".
            if (target.front() == '/') {
                walk.folders.resize(1);
                walk.names.clear();
            }
            std::vector<std::string> through = components(target);
            pending.insert(pending.begin(), through.begin(), through.end());
            // Only a target without components, "/", met as the last part, leaves the queue empty;
            // the walk then ends at the folder itself.
            if (pending.empty()) walk.last = ".";
            continue;
        }
        // The last component need not exist, and its lookup error is ignored here: it may be a
        // file about to be created, and opening it reports what is wrong.
        if (final) {
            walk.last = std::move(part);
            break;
        }
        if (found != 0 || !S_ISDIR(st.st_mode)) {
            const int failure = found != 0 ? found : ENOTDIR;
            const bool make = mode == WalkMode::Create && failure == ENOENT && has_prefix(walk.names, root);
            // In Create mode a folder missing outside the root is not made. The walk goes on by
            // name only, so the caller can still compare the final location and report the path as
            // outside.
            if (mode == WalkMode::Check || (mode == WalkMode::Create && failure == ENOENT && !make)) {
                walk.folders.emplace_back();
                walk.names.push_back(std::move(part));
                continue;
            }
            // Set before the early returns below, so a caller can tell a failure over a folder
            // from one over the file; cleared once the folder exists.
            walk.folder_failed = mode == WalkMode::Create;
            if (!make) return failure;
            // EEXIST means something appeared here since the lookup; the open below still insists
            // on it being a folder.
            if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return errno;
            walk.folder_failed = false;
        }
        // A link or a file put here since the look above fails this open.
        int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return errno;
        walk.folders.emplace_back(next);
        walk.names.push_back(std::move(part));
    }
    return 0;
}

std::string outside_message(std::string_view shown, const fs::path& root) {
    return std::string(shown) + " is outside the project folder (" + lossy_utf8(root.native()) + ")";
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, as the product would wrap around. At 1844674407370955161 a
        // further digit 5 still fits and gives the largest value; a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

// Works on the text alone, without looking at links. "/../a" becomes "/a", "../a/../b" becomes
// "../b", and a path with nothing left becomes ".".
fs::path normalize_lexically(const fs::path& path) {
    const std::string& text = path.native();
    const bool absolute = !text.empty() && text.front() == '/';
    std::vector<std::string> kept;
    for (auto& part : components(text)) {
        if (part == ".") continue;
        if (part == "..") {
            // In a relative path a leading ".." has nothing to cancel and is kept, so a following
            // ".." must not remove it.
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

// Equal paths give an empty path, which is different from the empty optional returned when `base`
// is no prefix. Neither path is normalized, so "." and ".." count as ordinary names.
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
    // Each form of argument only decides where the path starts; "~/" and absolute paths must still
    // end inside the project to pass the check below.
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
    const fs::path normal = normalize_lexically(fs::absolute(joined));
    const std::vector<std::string> real_root = real_root_components(root);
    Walk walk;
    // Check mode accepts folders that are not there yet, so a path for a new file resolves too.
    if (int failed = walk_path(normal, WalkMode::Check, real_root, walk))
        return Error(std::string(arg) + ": " + std::strerror(failed));
    if (!has_prefix(walk.location(), real_root)) return Error(outside_message(arg, root));
    // The cleaned path is returned, not the real one, so links in it remain and can lead elsewhere
    // later; open_project_file repeats the check for that reason.
    return normal;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test, assigning a handle to itself would close its descriptor and keep the dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who must close it; the -1 left behind makes the destructor
// do nothing.
int FileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::variant<FileHandle, OpenFailure> open_project_file(const fs::path& root, const fs::path& path,
                                                        OpenIntent intent) {
    const std::vector<std::string> real_root = real_root_components(root);
    Walk walk;
    const WalkMode mode = intent == OpenIntent::Replace ? WalkMode::Create : WalkMode::Open;
    if (int failed = walk_path(normalize_lexically(fs::absolute(path)), mode, real_root, walk))
        return OpenFailure{std::strerror(failed), failed, walk.folder_failed};
    // Compared before the open, because O_CREAT could otherwise create a file outside the project.
    if (!has_prefix(walk.location(), real_root)) return OpenFailure{outside_message(display_path(root, path), root), 0};
    const int at = walk.folders.back().get();
    // Happens, for instance, when the root folder itself is missing: the walk makes folders only
    // below the root, so it has just names from there on.
    if (at < 0) return OpenFailure{std::strerror(ENOENT), ENOENT};
    // The last component was looked at in the walk; should it have become a
    // link since, the open fails rather than follow it.
    const int flags = intent == OpenIntent::Read ? O_RDONLY : O_WRONLY | O_CREAT;
    // O_TRUNC is left out so the old content survives until the link count has been checked.
    // O_NONBLOCK keeps the open from waiting on a pipe with no one at the other end.
    FileHandle file(::openat(at, walk.last.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666));
    if (file.get() < 0) return OpenFailure{std::strerror(errno), errno};
    if (intent == OpenIntent::Replace) {
        // Another name of the same file may lie outside the project: writing through this
        // one would change it there too. Checked on the open file, so it cannot be swapped.
        struct stat st {};
        if (::fstat(file.get(), &st) != 0) return OpenFailure{std::strerror(errno), errno};
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            return OpenFailure{multiple_links_message(display_path(root, path)), EMLINK};
        // Devices and pipes have no length to cut, so only regular files are emptied.
        if (S_ISREG(st.st_mode) && ::ftruncate(file.get(), 0) != 0) return OpenFailure{std::strerror(errno), errno};
    }
    return file;
}

std::string multiple_links_message(std::string_view shown) {
    return std::string(shown) + " has other names (hard links) that may lie outside the project, so it is left unchanged";
}

// Meant for showing: the root itself becomes ".", and a path outside it appears in full.
// Backslashes are replaced although they are legal in file names, so the text may not name the
// same file again.
std::string display_path(const fs::path& root, const fs::path& path) {
    auto rest = strip_path_prefix(path, root);
    std::string text = lossy_utf8(rest ? rest->native() : path.native());
    for (char& c : text)
        if (c == '\\') c = '/';
    if (text.empty()) text = ".";
    return text;
}

// Nothing means the argument is absent or unusable. Negative numbers become 0, but a string such
// as "-1" is refused; "+12" gives 12.
std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    const auto& v = *it;
    // Must come before the signed test, which also accepts unsigned values and would misread those
    // above the signed maximum.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        return i < 0 ? 0 : static_cast<std::uint64_t>(i);
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (std::isnan(d) || d <= 0) return 0;
        // Casting a double outside the target's range is undefined, so values from 2^64 up are
        // clamped first. Below that the fraction is cut: 2.9 gives 2.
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
    // Only the exact text "true" is accepted besides a real boolean; "True" and the number 1 count
    // as false.
    return it->is_string() && it->get_ref<const std::string&>() == "true";
}

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    // Other types are not converted: a number given for a string argument counts as missing.
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<std::string> required_string_arg(const nlohmann::json& args, std::string_view key) {
    auto value = string_arg(args, key);
    // Only a missing or non-string value fails; an empty string passes, so callers that need
    // content must test for it.
    if (!value) return Error("missing required argument \"" + std::string(key) + "\"");
    return std::move(*value);
}

}  // namespace corvane::agent::tools
