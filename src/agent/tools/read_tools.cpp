/*
 * Answers the model's requests to list, find, search and read project files with text kept within
 * fixed limits. Arguments are checked first: a path argument is resolved against the root before
 * it touches the disk, and a bad pattern ends the call before any folder is walked. Listing,
 * finding and searching pull entries one by one from a walker and skip those that carry an error,
 * so one bad entry does not end the answer. Searching and reading open files through the project
 * walk and refuse content with a NUL byte near its start. No state is kept between calls.
 */
#include "src/agent/tools/read_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "src/agent/tools/glob.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/regex.hpp"
#include "src/agent/tools/text.hpp"
#include "src/agent/tools/walker.hpp"
#include "src/agent/tools/error_context.hpp"

namespace corvane::agent::tools {
namespace fs = std::filesystem;
namespace {

// Follows links, so a link to a folder counts as one; a path that cannot be examined counts as not
// a folder.
bool is_folder(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An open file descriptor that closes itself.
Result<size_t> read_some(int fd, char* buffer, size_t size) {
    while (true) {
        // A signal that arrives before any byte was read ends the call with EINTR, and the read is
        // tried again. A count of 0 means the end of the file and goes to the caller as a success.
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return Error(std::strerror(errno));
    }
}

// The whole content of a regular file of at most `max_bytes`; nothing for
// anything else or anything that cannot be read.
std::optional<std::string> read_small_regular_file(const fs::path& root, const fs::path& path,
                                                   std::uintmax_t max_bytes) {
    // Opened through the project walk: a file swapped for a link since the
    // folder was listed is not followed out of the project.
    auto opened = open_project_file(root, path, OpenIntent::Read);
    if (std::holds_alternative<OpenFailure>(opened)) return std::nullopt;
    const FileHandle fd = std::move(std::get<FileHandle>(opened));
    struct stat st{};
    // The checks use the open descriptor rather than the path, so they describe the very file that
    // is read below, even if the name now leads to another.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    // The size seen above is only a hint, since the file may grow meanwhile. The loop stops once
    // the content passes max_bytes, by at most one buffer, and the check after it rejects the
    // result. A file of exactly max_bytes gets one more read, which returns 0 and ends the loop.
    while (bytes.size() <= max_bytes) {
        auto n = read_some(fd.get(), buffer, sizeof buffer);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        bytes.append(buffer, *n);
    }
    if (bytes.size() > max_bytes) return std::nullopt;
    return bytes;
}

// Looks no further than the probe length: a NUL at index 7999 is found, one at index 8000 is not.
bool has_nul(std::string_view bytes) {
    return bytes.substr(0, BINARY_PROBE_BYTES).find('\0') != std::string_view::npos;
}

Result<Glob> compile_glob(const std::string& pattern) {
    auto glob = Glob::compile(pattern);
    if (!glob) return std::move(glob).error().context("invalid glob");
    return glob;
}

}  // namespace

Result<std::string> list_files(const fs::path& root, const nlohmann::json& args) {
    auto path = resolve_project_path(root, string_arg(args, "path").value_or("."));
    if (!path) return std::move(path).error();
    const std::string shown = display_path(root, *path);
    if (!is_folder(*path)) return Error(shown + " is not a folder");
    // A missing or unusable depth becomes 2; a given one is brought into range, so 0 becomes 1 and
    // 50 becomes 6.
    std::uint64_t depth = std::clamp<std::uint64_t>(int_arg(args, "depth").value_or(2), 1, 6);

    std::string out = shown + "/\n";
    size_t written = 0;
    ProjectWalker walker(*path);
    walker.max_depth(depth);
    bool first = true;
    while (auto entry = walker.next()) {
        // The walker gives the starting folder first. It is already the heading of the list, so it
        // is passed over.
        if (first) {
            first = false;
            continue;
        }
        if (entry->is_error()) continue;
        // Tested before the entry is written, so the note appears only when a 501st entry turns
        // up; a folder with exactly 500 is listed without it.
        if (written == LIST_MAX_ENTRIES) {
            out += "\u2026 (more entries not shown; list a subfolder)\n";
            break;
        }
        out.append(2 * entry->depth, ' ');
        out += lossy_utf8(entry->file_name);
        if (entry->type == EntryType::Directory) out += '/';
        out += '\n';
        ++written;
    }
    if (written == 0) out += "  (empty)\n";
    return out;
}

Result<std::string> find_files(const fs::path& root, const nlohmann::json& args) {
    auto pattern = required_string_arg(args, "pattern");
    if (!pattern) return std::move(pattern).error();
    auto glob = compile_glob(*pattern);
    if (!glob) return std::move(glob).error();
    // A slash in the pattern means that the model has a location in mind, not just a name.
    const bool with_slash = pattern->find('/') != std::string::npos;

    std::vector<std::string> results;
    ProjectWalker walker(root);
    bool first = true;
    while (auto entry = walker.next()) {
        if (first) {
            first = false;
            continue;
        }
        if (entry->is_error()) continue;
        const std::string relative = display_path(root, entry->path);
        const bool hit = with_slash ? glob->matches(relative)
                                    : glob->matches(lossy_utf8(entry->file_name)) || glob->matches(relative);
        if (!hit) continue;
        results.push_back(entry->type == EntryType::Directory ? relative + "/" : relative);
        if (results.size() == FIND_MAX_RESULTS) {
            results.push_back("\u2026 (more results not shown)");
            break;
        }
    }
    if (results.empty()) return std::string("No files found.");
    std::string out;
    for (size_t i = 0; i < results.size(); ++i) {
        if (i) out += '\n';
        out += results[i];
    }
    return out;
}

// Filters from cheap to costly: entry type, then glob, then size and content, and only then the
// expression. A file that cannot be read, is too large or looks binary is left out without a
// message.
Result<std::string> search(const fs::path& root, const nlohmann::json& args) {
    auto pattern = required_string_arg(args, "pattern");
    if (!pattern) return std::move(pattern).error();
    auto regex = Regex::compile(*pattern, bool_arg(args, "case_insensitive"));
    if (!regex) return std::move(regex).error().context("invalid regular expression");
    auto path = resolve_project_path(root, string_arg(args, "path").value_or("."));
    if (!path) return std::move(path).error();
    std::optional<Glob> filter;
    // An empty glob counts as no filter.
    if (auto text = string_arg(args, "glob"); text && !text->empty()) {
        auto glob = compile_glob(*text);
        if (!glob) return std::move(glob).error();
        filter = std::move(*glob);
    }

    std::string out;
    size_t matches = 0;
    ProjectWalker walker(*path);
    while (auto entry = walker.next()) {
        if (entry->is_error() || entry->type != EntryType::File) continue;
        const std::string shown = display_path(root, entry->path);
        // The path compared here is relative to the project root, not to the folder being
        // searched.
        if (filter && !filter->matches(lossy_utf8(entry->file_name)) && !filter->matches(shown)) continue;
        auto bytes = read_small_regular_file(root, entry->path, SEARCH_MAX_FILE_BYTES);
        if (!bytes || has_nul(*bytes)) continue;
        // Line numbers and shown text both come from this converted copy. The views made by
        // split_lines point into it, so it has to outlive them.
        const std::string text = lossy_utf8(*bytes);
        // Asks only for what still fits: after 190 matches, at most 10 more. The limit cannot
        // reach 0 here, because the loop below returns at the maximum.
        const std::vector<size_t> numbers = regex->matching_lines(text, SEARCH_MAX_MATCHES - matches);
        if (numbers.empty()) continue;
        const std::vector<std::string_view> lines = split_lines(text);
        for (size_t number : numbers) {
            // Numbers start at 1 and refer to the same split of the same text, which keeps this
            // index in range.
            std::string_view line = lines[number - 1];
            out += fmt::format("{}:{}: {}\n", shown, number, first_chars(trim_end(line), SEARCH_LINE_CHARS));
            if (++matches == SEARCH_MAX_MATCHES) {
                out += fmt::format("\u2026 (stopped after {} matches; narrow the search)\n", SEARCH_MAX_MATCHES);
                return out;
            }
        }
    }
    if (matches == 0) return std::string("No matches.");
    return out;
}

Result<std::string> read_file(const fs::path& root, const nlohmann::json& args) {
    auto path_arg = required_string_arg(args, "path");
    if (!path_arg) return std::move(path_arg).error();
    auto path = resolve_project_path(root, *path_arg);
    if (!path) return std::move(path).error();
    const std::string shown = display_path(root, *path);
    // Checked before opening so that the model is pointed to the right tool instead of getting a
    // read error.
    if (is_folder(*path)) return Error(shown + " is a folder; use list_files");

    auto opened = open_project_file(root, *path, OpenIntent::Read);
    if (auto* failed = std::get_if<OpenFailure>(&opened))
        return context_could_not_read(Result<std::string>(Error(std::move(failed->message))), shown);
    const FileHandle fd = std::move(std::get<FileHandle>(opened));
    struct stat st{};
    ::fstat(fd.get(), &st);

    std::uint64_t offset = std::max<std::uint64_t>(int_arg(args, "offset").value_or(1), 1);
    std::uint64_t limit = std::clamp<std::uint64_t>(int_arg(args, "limit").value_or(2000), 1, 4000);
    // The last line shown (may pass the end); an offset near the top of the
    // range must not wrap around.
    const std::uint64_t last = offset - 1 > UINT64_MAX - limit ? UINT64_MAX : offset - 1 + limit;

    // The file is read as a stream: only the lines shown are kept, the rest
    // is only counted, so a huge file costs no memory.
    std::string out;
    std::string line;            // the current line, at most LINE_KEEP bytes of it
    bool line_cut = false;       // the current line was longer than what is kept
    // A UTF-8 character takes at most 4 bytes, so 8064 bytes hold at least 2016 characters. A
    // character split by the cut therefore lies beyond the 2000 that are shown.
    constexpr size_t LINE_KEEP = 4 * READ_LINE_CHARS + 64;
    std::uint64_t count = 0;     // lines finished so far
    bool pending = false;        // bytes of an unfinished line were seen
    bool probed = false;
    std::string probe;

    // Closes the current line: counts it, writes it if it lies in the window and resets the line
    // state for the next one. False means that the output limit was passed and the caller must
    // return what it has.
    auto finish_line = [&](bool ended_by_newline) -> bool {
        ++count;
        if (count >= offset && count <= last) {
            std::string_view bytes = line;
            // Only a "\r" directly before the newline belongs to the line ending. In a cut line
            // the last kept byte comes from the middle, so it stays.
            if (ended_by_newline && !line_cut && !bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
            std::string text = lossy_utf8(bytes);
            std::string_view shown_text = text;
            bool longer = line_cut || char_count(text) > READ_LINE_CHARS;
            if (longer) shown_text = first_chars(text, READ_LINE_CHARS);
            out += fmt::format("{:>6}\t{}{}\n", count, shown_text, longer ? "\u2026" : "");
            // Tested after the line was added, so the output may pass the limit by that line, but
            // a line is never broken off here and the offset to continue from is clear.
            if (out.size() > READ_OUTPUT_BYTES) {
                out += fmt::format("\u2026 (output limit reached at line {}; use offset to continue)\n", count);
                return false;
            }
        }
        line.clear();
        line_cut = false;
        pending = false;
        return true;
    };

    char buffer[65536];
    while (true) {
        auto n = read_some(fd.get(), buffer, sizeof buffer);
        if (!n) return context_could_not_read(Result<std::string>(std::move(n).error()), shown);
        std::string_view chunk(buffer, *n);
        if (!probed) {
            // The probe is gathered over several reads, because a single read may return fewer
            // bytes than the probe needs.
            probe.append(chunk.substr(0, BINARY_PROBE_BYTES - std::min(probe.size(), BINARY_PROBE_BYTES)));
            // Decided once the probe is full or the file has ended. Lines already written from
            // earlier short reads are dropped, since the error replaces the output.
            if (probe.size() >= BINARY_PROBE_BYTES || chunk.empty()) {
                probed = true;
                if (has_nul(probe))
                    return Error(fmt::format("{} is a binary file ({} bytes).", shown, static_cast<long long>(st.st_size)));
            }
        }
        if (chunk.empty()) break;
        size_t start = 0;
        while (start < chunk.size()) {
            size_t nl = chunk.find('\n', start);
            size_t end = nl == std::string_view::npos ? chunk.size() : nl;
            // The line being read has number count + 1, as count holds only finished lines.
            // Outside the window no bytes are stored, but newlines are still counted for the
            // closing notes.
            const bool keep = count + 1 >= offset && count + 1 <= last;
            if (keep) {
                size_t room = LINE_KEEP > line.size() ? LINE_KEEP - line.size() : 0;
                size_t take = std::min(room, end - start);
                line.append(chunk.substr(start, take));
                if (take < end - start) line_cut = true;
            }
            // Tells a last line without a newline from no line at all: "a\nb" gives two lines,
            // "a\n" only one.
            pending = pending || end > start;
            if (nl == std::string_view::npos) {
                pending = true;
                break;
            }
            if (!finish_line(true)) return out;
            start = nl + 1;
        }
    }
    if (!probed && has_nul(probe))
        return Error(fmt::format("{} is a binary file ({} bytes).", shown, static_cast<long long>(st.st_size)));
    if (pending && !finish_line(false)) return out;
    // No finished line and nothing pending means that the file gave no bytes; a file holding a
    // single newline counts one line.
    if (count == 0) return Error(shown + " is empty.");

    // With 5000 lines, offset 1 and limit 2000, this reports 3000 more lines and offset 2001. The
    // sum cannot wrap here, because last lies below count.
    if (last < count) out += fmt::format("\u2026 {} more lines (use offset {} to continue)\n", count - last, offset + limit);
    if (offset > count) out += fmt::format("(the file has only {} lines)\n", count);
    return out;
}

}  // namespace corvane::agent::tools
