#pragma once
// The project walker: depth-first from a start path, each folder's entries
// in byte order of their names, ignore files honoured (inside and outside
// git repositories), ".git" left out, symbolic links listed but never
// followed, hidden entries listed.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/agent/tools/ignore.hpp"
#include "src/core/error.hpp"

namespace corvane::agent::tools {

enum class EntryType { File, Directory, Symlink, Other };

struct WalkEntry {
    std::filesystem::path path;
    std::string file_name;
    size_t depth = 0;  // the start is 0, its children 1
    EntryType type = EntryType::Other;
    // Set for an entry that reports a failure (an unreadable folder).
    std::optional<Error> error;

    bool is_error() const { return error.has_value(); }
};

// Keep an entry unless its name is exactly ".git".
bool skip_git_dir(const WalkEntry& entry);
// Byte-wise order of two names; a prefix comes first.
std::strong_ordering compare_entry_names(std::string_view a, std::string_view b);

class ProjectWalker {
public:
    explicit ProjectWalker(std::filesystem::path start);

    // Entries deeper than this are not produced (1: the start's children only).
    ProjectWalker& max_depth(size_t depth) {
        max_depth_ = depth;
        return *this;
    }

    // The next entry, or nothing when the walk is over.
    std::optional<WalkEntry> next();

private:
    struct Child {
        std::string name;
        EntryType type;
    };
    struct Frame {
        std::string folder;  // with a trailing "/"
        size_t depth = 0;    // depth of the children
        std::vector<Child> children;
        size_t index = 0;
        std::shared_ptr<const IgnoreLevel> ignore;
    };

    std::optional<WalkEntry> open_folder(const std::string& folder, size_t depth,
                                         std::shared_ptr<const IgnoreLevel> parent_level);

    std::filesystem::path start_;
    size_t max_depth_ = std::numeric_limits<size_t>::max();
    bool started_ = false;
    std::optional<IgnoreRules> rules_;
    std::vector<Frame> frames_;
    // A folder just produced, entered on the next call.
    std::optional<std::pair<std::string, size_t>> pending_;
    std::shared_ptr<const IgnoreLevel> pending_level_;
};

ProjectWalker project_walker(const std::filesystem::path& start);

}  // namespace corvane::agent::tools
