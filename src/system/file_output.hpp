#pragma once
// A file written whole or not at all: the bytes go to a new file beside the
// target (created exclusively, never through a link), and only a complete
// write is renamed over the target. Dropping an uncommitted output removes
// its temporary file, so a failure leaves nothing half-written.

#include "src/core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

class FileOutput {
public:
    // Creates the temporary file in the target's folder; the error is the
    // system's own text ("Permission denied").
    static Result<FileOutput> create(std::filesystem::path target);
    FileOutput(FileOutput&& other) noexcept;
    FileOutput& operator=(FileOutput&&) = delete;
    FileOutput(const FileOutput&) = delete;
    ~FileOutput();

    Status write(std::string_view bytes);
    // Flushes the file to disk and puts it in the target's place.
    Status commit();
    // Flushes the file to disk and puts it under the target's name, or "stem (1).ext",
    // "stem (2).ext" … when that name is taken: never over an existing file. The path taken.
    Result<std::filesystem::path> commit_new();

    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temporary() const { return temp_; }

private:
    Status close_written();
    FileOutput(std::filesystem::path target, std::filesystem::path temp, int fd)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
    std::filesystem::path target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// The longest file name most file systems take, in bytes.
inline constexpr size_t FILE_NAME_MAX_BYTES = 255;
// `name` with " (n)" before its extension (n > 0; n == 0 leaves it), the stem cut on a
// character boundary so that the result fits FILE_NAME_MAX_BYTES.
std::string numbered_file_name(std::string_view name, int n);

// Writes the whole text through a FileOutput.
Status write_file_whole(const std::filesystem::path& target, std::string_view bytes);

// The user's download folder: XDG_DOWNLOAD_DIR of user-dirs.dirs ($XDG_CONFIG_HOME, else
// ~/.config), else ~/Downloads when it exists, else the home folder; none without a home.
std::optional<std::filesystem::path> download_dir();
// Writes the bytes into a new file `name` in `folder`, or "stem (1).ext", "stem (2).ext" …
// when that name is taken: never over an existing file, and never half-written. The path written.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& name,
                                             std::string_view bytes);

}  // namespace corvane::app
