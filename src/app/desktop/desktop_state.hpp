#pragma once
// What the App keeps of the desktop services: the running recorder and the
// self-update in progress.

#include "src/system/child_process.hpp"
#include "src/update/release.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::app {

// A recorder writing the dictation's WAV file.
struct Recording {
    std::string path;
    Child child;
    double started_at = 0;  // GUI clock
};

using update::InstallProgress;

// A newer release and what became of installing it.
struct PendingUpdate {
    enum class Stage : uint8_t { Available, Installing, Installed, Failed };
    Stage stage = Stage::Available;
    std::string text;  // Installed: the program's path; Failed: why
    update::ReleaseInfo release;
    std::shared_ptr<InstallProgress> progress = std::make_shared<InstallProgress>();
};

}  // namespace corvane::app
