/*
 * Answers file dialogs from queues that a test fills, without showing or waiting for anything.
 * Each call from the app records its options and takes the oldest answer of its own kind; open,
 * save and folder dialogs have separate queues. An empty queue means a cancelled dialog, so
 * answers have to be queued before the app asks. One mutex guards the queues and the records, so
 * the app may ask from another thread than the test's.
 */
#pragma once
// File dialogs for tests: answers set in advance, and a record of every
// dialog that was asked for.

#include "src/app/desktop/file_dialogs.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

class FakeFileDialogs : public app::FileDialogs {
public:
    // The next open dialog chooses these files (none: cancelled).
    void answer_open(std::vector<std::filesystem::path> files) {
        std::lock_guard lock(mutex_);
        open_answers_.push_back(std::move(files));
    }
    // The next save dialog chooses this path (none: cancelled).
    void answer_save(std::optional<std::filesystem::path> path) {
        std::lock_guard lock(mutex_);
        save_answers_.push_back(std::move(path));
    }

    Result<std::vector<std::filesystem::path>> open_files(const app::OpenFilesOptions& options) override {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is looked up, so cancelled dialogs are in the record too.
        opened.push_back(options);
        if (open_answers_.empty()) return std::vector<std::filesystem::path>{};
        auto out = std::move(open_answers_.front());
        open_answers_.pop_front();
        return out;
    }
    Result<std::optional<std::filesystem::path>> save_file(const app::SaveFileOptions& options) override {
        std::lock_guard lock(mutex_);
        saved.push_back(options);
        if (save_answers_.empty()) return std::optional<std::filesystem::path>();
        auto out = std::move(save_answers_.front());
        save_answers_.pop_front();
        return out;
    }

    // The next folder chooser chooses this folder (none: cancelled).
    void answer_folder(std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(mutex_);
        folder_answers_.push_back(std::move(folder));
    }
    // The next folder chooser cannot be shown and answers this error.
    void fail_folder(std::string error) {
        std::lock_guard lock(mutex_);
        folder_error_ = std::move(error);
    }
    // A set error goes before the queued folders and uses none of them: with one folder queued and
    // an error set, the first call returns the error and the second the folder.
    Result<std::optional<std::filesystem::path>> pick_folder(const app::PickFolderOptions& options) override {
        std::lock_guard lock(mutex_);
        folder_dialogs_.push_back(options);
        if (folder_error_) {
            // Built before the reset, which destroys the text it is made from.
            Error error(*folder_error_);
            folder_error_.reset();
            return error;
        }
        if (folder_answers_.empty()) return std::optional<std::filesystem::path>();
        auto out = std::move(folder_answers_.front());
        folder_answers_.pop_front();
        return out;
    }
    // Returns a copy made under the lock, so a test can read it while another thread opens more
    // dialogs.
    std::vector<app::PickFolderOptions> folder_dialogs() {
        std::lock_guard lock(mutex_);
        return folder_dialogs_;
    }

    std::vector<app::OpenFilesOptions> opened_dialogs() {
        std::lock_guard lock(mutex_);
        return opened;
    }
    std::vector<app::SaveFileOptions> saved_dialogs() {
        std::lock_guard lock(mutex_);
        return saved;
    }

private:
    std::mutex mutex_;
    // Cancelling is an empty list here, while the save and folder queues use nullopt.
    std::deque<std::vector<std::filesystem::path>> open_answers_;
    std::deque<std::optional<std::filesystem::path>> save_answers_;
    std::vector<app::OpenFilesOptions> opened;
    std::vector<app::SaveFileOptions> saved;
    std::deque<std::optional<std::filesystem::path>> folder_answers_;
    std::vector<app::PickFolderOptions> folder_dialogs_;
    // Holds a single error for one dialog; setting another before that dialog replaces it.
    std::optional<std::string> folder_error_;
};

}  // namespace corvane::test
