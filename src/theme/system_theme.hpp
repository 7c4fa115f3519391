#pragma once
// The desktop's dark or light preference, read from the settings portal over
// D-Bus (gdbus, else dbus-send, else the GNOME GTK theme name), and followed
// by the "system-theme" thread through the portal's change signals.

#include "src/system/child_process.hpp"
#include "src/system/color_scheme.hpp"
#include "src/system/gui_handle.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::theme {

// Runs a desktop program to its end and hands back what it printed.
using ProgramRun =
    std::function<std::optional<app::ProgramOutput>(const std::string& program, const std::vector<std::string>& args)>;

// The value of a portal answer: its last run of ASCII digits; 1 dark, 2 light,
// anything else (0 is "no preference") nothing.
std::optional<uint32_t> portal_number(std::string_view answer);

// One reading of the preference, through the programs `run` starts.
ColorScheme read_color_scheme(const ProgramRun& run);

// Reads the preference once; a changed value is stored and a redraw asked for.
void probe_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const ProgramRun& run);

struct WatchOptions {
    ProgramRun run;
    // The monitor program; "gdbus" in the client.
    std::string monitor = "gdbus";
    std::function<void(std::chrono::seconds)> sleep;
    // The client's watcher never stops; tests end it.
    std::function<bool()> keep_going;
};

// Probes once, probes again on every monitor line about the colour scheme or
// appearance, and once the monitor ended probes every 5 seconds.
void watch_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const WatchOptions& options);

// Starts the detached "system-theme" thread; without a thread the value stays Unknown.
void start_system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme);

}  // namespace corvane::theme
