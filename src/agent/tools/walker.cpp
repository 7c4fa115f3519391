/*
 * Lists a folder tree one entry per call of next(), using an explicit stack of frames instead of
 * recursion. open_folder reads a whole folder into a sorted Frame, and next() takes children from
 * the top frame and pops it when it is used up. A directory is returned first and remembered as
 * pending; the following call opens it, so its contents come right after it. Ignore levels are
 * chained from parent to child folder along with the frames.
 */
#include "src/agent/tools/walker.hpp"
#include "src/agent/tools/error_context.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/agent/tools/paths.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

EntryType type_from_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Symlink;
    return EntryType::Other;
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool skip_git_dir(const WalkEntry& entry) { return entry.file_name != ".git"; }

std::strong_ordering compare_entry_names(std::string_view a, std::string_view b) {
    // Names compare as unsigned bytes: "Z" comes before "a", and non-ASCII names follow ASCII
    // ones.
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

ProjectWalker::ProjectWalker(fs::path start) : start_(std::move(start)) {}

ProjectWalker project_walker(const fs::path& start) { return ProjectWalker(start); }

// Returns nothing on success, with a new frame on the stack, or an entry describing the failure.
// In that case no frame is pushed and the walk goes on with the parent's next child.
std::optional<WalkEntry> ProjectWalker::open_folder(const std::string& folder, size_t depth,
                                                    std::shared_ptr<const IgnoreLevel> parent_level) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        WalkEntry failure;
        failure.path = folder;
        failure.file_name = base_name(folder);
        failure.depth = depth;
        failure.error = Error(std::strerror(errno)).context("could not list " + folder);
        return failure;
    }
    Frame frame;
    frame.folder = folder;
    // The root folder "/" already ends with a slash.
    if (frame.folder.back() != '/') frame.folder += '/';
    frame.depth = depth + 1;
    frame.ignore = IgnoreRules::enter(std::move(parent_level), frame.folder);
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        EntryType type = EntryType::Other;
        switch (d->d_type) {
            case DT_REG: type = EntryType::File; break;
            case DT_DIR: type = EntryType::Directory; break;
            case DT_LNK: type = EntryType::Symlink; break;
            // Some file systems do not report a type. lstat keeps a link a link; if it fails, the
            // entry stays Other.
            case DT_UNKNOWN: {
                struct stat st{};
                std::string full = frame.folder + std::string(name);
                if (::lstat(full.c_str(), &st) == 0) type = type_from_mode(st.st_mode);
                break;
            }
            default: break;
        }
        frame.children.push_back({std::string(name), type});
    }
    ::closedir(dir);
    std::sort(frame.children.begin(), frame.children.end(),
              [](const Child& a, const Child& b) { return compare_entry_names(a.name, b.name) < 0; });
    // This can move the existing frames in memory, so no reference to a frame may be held across a
    // call of open_folder.
    frames_.push_back(std::move(frame));
    return std::nullopt;
}

std::optional<WalkEntry> ProjectWalker::next() {
    if (!started_) {
        started_ = true;
        const fs::path absolute = normalize_lexically(start_.is_absolute() ? start_ : fs::absolute(start_));
        WalkEntry entry;
        entry.path = absolute;
        entry.file_name = base_name(absolute.native());
        entry.depth = 0;
        struct stat st{};
        // stat follows links, so a start that links to a directory is walked, unlike links found
        // further down.
        if (::stat(absolute.c_str(), &st) != 0) {
            entry.error = context_could_not_read(Error(std::strerror(errno)), absolute.native());
            return entry;
        }
        entry.type = type_from_mode(st.st_mode);
        // With a maximum depth of 0 only the start is produced. rules_ is set here alone, which is
        // enough because frames exist only after this branch was taken.
        if (entry.type == EntryType::Directory && max_depth_ > 0) {
            rules_ = IgnoreRules::for_start(absolute);
            pending_ = {absolute.native(), 0};
            pending_level_ = rules_->above_start;
        }
        return entry;
    }
    while (true) {
        if (pending_) {
            auto [folder, depth] = std::move(*pending_);
            // Cleared before the folder is opened, so one that cannot be listed is reported once
            // and not tried again.
            pending_.reset();
            if (auto failure = open_folder(folder, depth, std::move(pending_level_))) return failure;
        }
        if (frames_.empty()) return std::nullopt;
        Frame& frame = frames_.back();
        if (frame.index >= frame.children.size()) {
            frames_.pop_back();
            continue;
        }
        // The index moves on before the filters below, so a skipped child is not seen again and
        // its name can be moved out.
        Child& child = frame.children[frame.index++];
        WalkEntry entry;
        entry.file_name = std::move(child.name);
        entry.depth = frame.depth;
        entry.type = child.type;
        if (!skip_git_dir(entry)) continue;
        std::string path = frame.folder + entry.file_name;
        // An ignored directory is not made pending either, so its whole subtree is left out.
        if (rules_->is_ignored(frame.ignore.get(), path, entry.file_name, entry.type == EntryType::Directory))
            continue;
        // With a maximum depth of 1, children of the start have depth 1 and are listed but not
        // entered.
        if (entry.type == EntryType::Directory && entry.depth < max_depth_) {
            pending_ = {path, entry.depth};
            pending_level_ = frame.ignore;
        }
        entry.path = std::move(path);
        return entry;
    }
}

}  // namespace corvane::agent::tools
