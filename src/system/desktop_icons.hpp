#pragma once
// Brings installed desktop icons up to date when the program runs from the
// per-user program folder. Never creates icons or folders; every failure is
// silent.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

struct IconPlaces {
    std::optional<std::string> xdg_bin_home, xdg_data_home, home;
    std::optional<std::filesystem::path> executable;  // links resolved
};

// Runs one program to its end; `quiet` discards its output.
using ProgramRunner = std::function<void(const std::vector<std::string>& argv, bool quiet)>;

// The places of this process: the XDG variables, HOME and /proc/self/exe.
IconPlaces current_icon_places();

// Rewrites each installed icon whose bytes differ from the built-in ones and,
// when one was written, refreshes the icon caches. True when it refreshed.
bool refresh_desktop_icons(const IconPlaces& places, std::string_view svg, std::string_view png,
                           const ProgramRunner& run);

// Starts the program found on PATH and waits for it; failures are ignored.
void run_program(const std::vector<std::string>& argv, bool quiet);

}  // namespace corvane::app
