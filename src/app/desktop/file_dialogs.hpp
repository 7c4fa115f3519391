#pragma once
// The desktop's file dialogs behind one small interface, so that tasks can ask
// for files without knowing how the desktop shows them and tests can answer
// in their place. Every call blocks until the user answers: run it on the
// runtime's blocking pool.

#include "src/core/error.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct FileFilter {
    std::string name;                   // "JSON"
    std::vector<std::string> patterns;  // "*.json"
};

struct OpenFilesOptions {
    std::string title;  // empty: the desktop's own
    bool multiple = true;
    std::vector<FileFilter> filters;
};

struct PickFolderOptions {
    std::string title;
    // Where the chooser opens; the desktop's choice when absent.
    std::optional<std::filesystem::path> start;
};

struct SaveFileOptions {
    std::string file_name;  // suggested
    std::string title;
    std::vector<FileFilter> filters;
    // Where the dialog opens; its own choice when absent.
    std::optional<std::filesystem::path> folder;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen files in the dialog's order; an empty list when cancelled.
    // An error only when no dialog could be shown at all.
    virtual Result<std::vector<std::filesystem::path>> open_files(const OpenFilesOptions& options) = 0;
    // The chosen path; none when cancelled.
    virtual Result<std::optional<std::filesystem::path>> save_file(const SaveFileOptions& options) = 0;
    // The chosen folder; none when cancelled. Dialogs that offer no folder
    // chooser fail.
    virtual Result<std::optional<std::filesystem::path>> pick_folder(const PickFolderOptions& options) {
        (void)options;
        return Error("no folder chooser is available");
    }
};

// The XDG desktop portal over D-Bus; without one, zenity, then kdialog, each
// started with an argument list (never through a shell).
std::shared_ptr<FileDialogs> desktop_file_dialogs();

// [SECTION] Pieces of the fallback programs, exposed for tests
// Argument lists (program first) for each fallback, in the order they are tried.
std::vector<std::vector<std::string>> open_files_commands(const OpenFilesOptions& options);
std::vector<std::vector<std::string>> save_file_commands(const SaveFileOptions& options);
std::vector<std::vector<std::string>> pick_folder_commands(const PickFolderOptions& options);
// A program's answer: one path per line; relative or empty lines are dropped.
std::vector<std::filesystem::path> paths_from_output(std::string_view output);
// A "file://" URI as a local path: percent-decoded; none for other schemes or
// a host other than localhost.
std::optional<std::filesystem::path> path_from_file_uri(std::string_view uri);

}  // namespace corvane::app
