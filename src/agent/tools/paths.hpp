#pragma once
// Helpers every local tool shares: turning a path the model wrote into one
// that is sure to lie inside the project, showing a path relative to the
// project, and reading arguments leniently (models send numbers as strings).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::agent::tools {

// An absolute, lexically normalised path whose real location lies inside the
// project root; else the error "{} is outside the project folder ({})". The
// location is found as the system would find it: each link (dangling ones
// included) is followed where it stands, and ".." in a link's target goes up
// from where the link led, not from where it is written.
Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root, std::string_view argument);

// An open descriptor, closed when the handle goes away.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

enum class OpenIntent {
    Read,     // read only
    Replace,  // write from the start, created (with missing folders) when absent
};

// A failed open: the message and the system's error number (0 when the file
// would lie outside the project).
struct OpenFailure {
    std::string message;
    int error_number = 0;
    bool folder = false;  // a missing folder above the file could not be made
};

// Opens what a path from resolve_project_path names. The path is walked again
// one component at a time from descriptors already held, never by name from
// the top, and no step follows a link by itself: links are read and followed
// here, and the file opened must still lie inside the project. A link swapped
// in after the path was checked therefore cannot lead the open outside.
std::variant<FileHandle, OpenFailure> open_project_file(const std::filesystem::path& root,
                                                        const std::filesystem::path& path, OpenIntent intent);

// Why a file with more than one name is not written: "{shown} has other names ...".
std::string multiple_links_message(std::string_view shown);

// Relative to the root with "/" separators, "." for the root itself, the full
// path for a location outside it; invalid UTF-8 becomes U+FFFD.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The part of `path` below `base`, compared component by component; nothing
// when `base` is not a leading part of `path`.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& path,
                                                       const std::filesystem::path& base);

// Lexical normalisation: "." dropped, ".." removes the last kept component.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// A non-negative integer from a JSON number or a string of digits.
std::optional<std::uint64_t> int_arg(const nlohmann::json& args, std::string_view key);
// JSON true/false, or the exact string "true"; anything else is false.
bool bool_arg(const nlohmann::json& args, std::string_view key = "replace_all");
// The value when it is a string.
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view key);
// The same, failing with "missing required argument \"{key}\"".
Result<std::string> required_string_arg(const nlohmann::json& args, std::string_view key);

}  // namespace corvane::agent::tools
