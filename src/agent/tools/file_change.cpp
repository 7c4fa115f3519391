/*
 * Checks edit_file and write_file calls, works out the new content, and writes it or only shows it
 * as a diff. Preview and apply both go through the same compute step, so they give the same errors
 * for the same file state. Reads and writes open the file through open_project_file with the
 * project root. An absent old text means a new file, while an empty one means an existing empty
 * file; that difference carries through to the summary and the undo record.
 */
#include "src/agent/tools/file_change.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "src/agent/tools/diff.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/text.hpp"
#include "src/agent/tools/error_context.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

// Callers treat these differently: write_file accepts Missing as a new file, but the other two
// stop it.
enum class ReadFailure { Missing, Unreadable, NotText };

// `failure` and `cause` mean something only when `text` is absent; after a successful read
// `failure` still holds its default.
struct ReadResult {
    std::optional<std::string> text;
    ReadFailure failure = ReadFailure::Missing;
    std::string cause;
};

ReadResult read_text(const fs::path& root, const fs::path& path) {
    ReadResult result;
    auto opened = open_project_file(root, path, OpenIntent::Read);
    if (auto* failed = std::get_if<OpenFailure>(&opened)) {
        const int e = failed->error_number;
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        result.failure = (e == ENOENT || e == ENOTDIR) ? ReadFailure::Missing : ReadFailure::Unreadable;
        result.cause = std::move(failed->message);
        return result;
    }
    // From here on the descriptor is closed by hand, on each way out.
    const int fd = std::get<FileHandle>(opened).release();
    std::string bytes;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is not a failure, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.failure = ReadFailure::Unreadable;
            // The error text is taken before close, which may overwrite errno.
            result.cause = std::strerror(errno);
            ::close(fd);
            return result;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Checked on the whole content, because a multi-byte character may be divided between two
    // reads.
    if (!is_valid_utf8(bytes)) {
        result.failure = ReadFailure::NotText;
        result.cause = "stream did not contain valid UTF-8";
        return result;
    }
    result.text = std::move(bytes);
    return result;
}

// Counts matches that do not overlap, so "aa" occurs once in "aaa", which agrees with what
// `replace` would change. The needle must not be empty, or the search would never advance.
size_t count_occurrences(std::string_view text, std::string_view needle) {
    size_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size()))
        ++count;
    return count;
}

// Searches only the original text, continuing after each match, so inserted text is never matched
// again: replacing "a" with "aa" ends normally. `from` must not be empty.
std::string replace(std::string_view text, std::string_view from, std::string_view to, bool all) {
    std::string out;
    size_t start = 0;
    for (size_t pos = text.find(from); pos != std::string_view::npos; pos = text.find(from, start)) {
        out.append(text.substr(start, pos - start));
        out.append(to);
        start = pos + from.size();
        if (!all) break;
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace

Status write_project_file(const fs::path& root, const fs::path& path, std::string_view bytes) {
    auto opened = open_project_file(root, path, OpenIntent::Replace);
    if (auto* failed = std::get_if<OpenFailure>(&opened)) {
        // `folder` tells a parent folder that could not be made from a failure on the file itself,
        // and only the former gets a context here.
        if (failed->folder) return core::context_could_not_create(Error(std::move(failed->message)), path.parent_path());
        return Error(std::move(failed->message));
    }
    const int fd = std::get<FileHandle>(opened).release();
    while (!bytes.empty()) {
        // write may take only part of the bytes; what it took is cut off the front and the loop
        // sends the rest.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error e(std::strerror(errno));
            ::close(fd);
            return e;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return Error(std::strerror(errno));
    return {};
}

Result<FileChange> compute_file_change(const fs::path& root, std::string_view tool, const nlohmann::json& args) {
    auto path_arg = required_string_arg(args, "path");
    if (!path_arg) return std::move(path_arg).error();
    auto path = resolve_project_path(root, *path_arg);
    if (!path) return std::move(path).error();
    const std::string shown = display_path(root, *path);
    // Zeroed so that a path that does not exist, where stat fails, matches neither of the two
    // tests below.
    struct stat st{};
    if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error(shown + " is a folder");
    // Other names share the content of a file with several hard links, so a change would show
    // through them as well.
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return Error(multiple_links_message(shown));

    FileChange change;
    change.path = *path;
    if (tool == "write_file") {
        auto content = required_string_arg(args, "content");
        if (!content) return std::move(content).error();
        ReadResult old = read_text(root, *path);
        if (!old.text && old.failure != ReadFailure::Missing) {
            // Overwriting what cannot be kept as text would make the change
            // impossible to undo, so such files are left alone.
            if (old.failure == ReadFailure::NotText)
                return Error(shown + " is not a UTF-8 text file; it was not changed");
            return context_could_not_read(Result<FileChange>(Error(old.cause)), shown);
        }
        // Stays absent when the file is missing, which later marks the change as a creation.
        change.before = std::move(old.text);
        change.after = std::move(*content);
        return change;
    }
    if (tool == "edit_file") {
        auto old_string = required_string_arg(args, "old_string");
        if (!old_string) return std::move(old_string).error();
        auto new_string = required_string_arg(args, "new_string");
        if (!new_string) return std::move(new_string).error();
        // Must come before the counting, which needs a non-empty needle.
        if (old_string->empty()) return Error("old_string is empty; use write_file to create a file");
        if (*old_string == *new_string) return Error("old_string and new_string are the same");
        // Unlike write_file, an edit needs an existing file, so Missing is an error here too.
        ReadResult old = read_text(root, *path);
        if (!old.text) return context_could_not_read(Result<FileChange>(Error(old.cause)), shown);
        const size_t count = count_occurrences(*old.text, *old_string);
        if (count == 0)
            return Error(fmt::format(
                "old_string was not found in {}. Read the file again and copy the text exactly, including whitespace.",
                shown));
        const bool all = bool_arg(args, "replace_all");
        if (count > 1 && !all)
            return Error(fmt::format(
                "old_string appears {} times in {}. Include more surrounding lines to make it unique, or set replace_all.",
                count, shown));
        // The replacement has to come before the next line, which moves the old text away.
        change.after = replace(*old.text, *old_string, *new_string, all);
        change.before = std::move(old.text);
        return change;
    }
    return Error("not a file change");
}

// Computes the change afresh from the file on disk, so an earlier preview is not reused and may
// differ if the file has changed since.
Result<FileChangeOutcome> apply_file_change(const fs::path& root, std::string_view tool, const nlohmann::json& args) {
    auto change = compute_file_change(root, tool, args);
    if (!change) return std::move(change).error();
    const std::string shown = display_path(root, change->path);

    // Missing folders are made by the open, inside the project only.
    if (auto written = write_project_file(root, change->path, change->after); !written) {
        // A folder that could not be made is already named; a failed write is not.
        if (written.error().chain().size() > 1) return std::move(written).error();
        return core::context_could_not_write(Result<FileChangeOutcome>(std::move(written).error()), shown);
    }

    FileChangeOutcome outcome;
    outcome.diff = unified_diff(shown, change->before.value_or(""), change->after);
    // The counts come from the diff text, so rewriting a file with identical content has an empty
    // diff and reports +0 and −0.
    const DiffCounts counts = count_diff_lines(outcome.diff);
    if (tool == "edit_file")
        outcome.text = fmt::format("Edited {} (+{} \u2212{} lines).", shown, counts.added, counts.removed);
    else if (change->before)
        outcome.text = fmt::format("Overwrote {} (+{} \u2212{} lines).", shown, counts.added, counts.removed);
    else
        outcome.text = fmt::format("Created {} ({} lines).", shown, split_lines(change->after).size());
    outcome.undo = nlohmann::json::object();
    // A path may hold arbitrary bytes, but the JSON library throws when it serialises a string
    // that is not valid UTF-8.
    outcome.undo["path"] = lossy_utf8(change->path.native());
    // null records that there was no file, while "" records an empty one, so undoing can tell the
    // two apart.
    outcome.undo["before"] = change->before ? nlohmann::json(*change->before) : nlohmann::json(nullptr);
    return outcome;
}

std::optional<Result<std::string>> preview_file_change(const fs::path& root, std::string_view tool,
                                                       const nlohmann::json& args) {
    if (tool != "edit_file" && tool != "write_file") return std::nullopt;
    auto change = compute_file_change(root, tool, args);
    if (!change) return Result<std::string>(std::move(change).error());
    // A missing old text is compared as empty, so a new file appears as added lines only.
    return Result<std::string>(
        unified_diff(display_path(root, change->path), change->before.value_or(""), change->after));
}

}  // namespace corvane::agent::tools
