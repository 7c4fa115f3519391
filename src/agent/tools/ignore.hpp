#pragma once
// Git's ignore rules (.gitignore, .ignore, info/exclude, the global excludes
// file), matched the way git matches them: "*" stops at "/", a pattern with
// a "/" is anchored to its file's folder, a trailing "/" matches folders
// only, "**" spans folders, "!" re-includes, the last matching line wins.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvane::agent::tools {

enum class IgnoreMatch { None, Ignore, Include };

// The rules of one ignore file, relative to the folder that holds it.
class IgnoreFile {
public:
    IgnoreFile() = default;
    // `base` is the absolute folder the patterns are relative to.
    static IgnoreFile parse(std::string_view content, std::string base);
    static std::optional<IgnoreFile> load(const std::filesystem::path& file, std::string base);

    bool empty() const { return rules_.empty(); }
    const std::string& base() const { return base_; }

    // `relative` is the entry's path below base (no leading "/").
    IgnoreMatch match(std::string_view relative, std::string_view name, bool is_dir) const;

private:
    struct Rule {
        enum class Kind { Regex, Literal, Suffix, Never };
        Kind kind = Kind::Never;
        std::string text;  // Literal: the whole text; Suffix: what follows "*"
        std::shared_ptr<const re2::RE2> re;
        bool negated = false;
        bool dir_only = false;
        bool basename_only = false;
    };
    static std::optional<Rule> parse_line(std::string_view line);

    std::string base_;
    std::vector<Rule> rules_;
};

// The ignore files of one folder and of every folder above it.
struct IgnoreLevel {
    std::shared_ptr<const IgnoreLevel> parent;
    std::vector<IgnoreFile> files;  // later files take precedence
};

// The rules that apply to a walk: per-folder levels plus the repository's
// exclude file and the user's global excludes file.
class IgnoreRules {
public:
    // Looks for the repository above `start`, the exclude and global files,
    // and the ignore files of the folders above `start`.
    static IgnoreRules for_start(const std::filesystem::path& absolute_start);

    // The level for `folder` given its parent's level: the parent's own when
    // the folder holds no ignore file.
    static std::shared_ptr<const IgnoreLevel> enter(std::shared_ptr<const IgnoreLevel> parent,
                                                    const std::string& folder);

    bool is_ignored(const IgnoreLevel* level, const std::string& path, std::string_view name, bool is_dir) const;

    std::shared_ptr<const IgnoreLevel> above_start;

private:
    std::vector<IgnoreFile> fallback_;  // info/exclude last, so it is tried first
};

// The global excludes file: core.excludesFile from the user's git
// configuration (and the repository's), else $XDG_CONFIG_HOME/git/ignore or
// ~/.config/git/ignore.
std::optional<std::filesystem::path> global_excludes_file(const std::optional<std::filesystem::path>& git_dir);

}  // namespace corvane::agent::tools
