#pragma once
// The folder of the program's own data (code sessions, previews): beside the
// config file when CORVANE_CONFIG names one, else $XDG_DATA_HOME/corvane or
// ~/.local/share/corvane.

#include <filesystem>
#include <optional>

namespace corvane::app {

std::optional<std::filesystem::path> data_dir();

}  // namespace corvane::app
