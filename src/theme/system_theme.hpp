#pragma once
// The desktop's dark or light preference, read from the settings portal over
// D-Bus (in process through libdbus; without it through gdbus, else dbus-send; the
// GNOME GTK theme name when the portal has no preference), and followed by the
// "system-theme" thread through the portal's change signals. The thread waits for
// the window's first frame: that frame uses the value remembered from the last run.

#include "src/system/child_process.hpp"
#include "src/system/color_scheme.hpp"
#include "src/system/gui_handle.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

// What the settings portal answered about the colour scheme.
struct PortalReply {
    bool answered = false;           // a reply came at all
    std::optional<uint32_t> number;  // the number it held
};

// The settings portal over a session-bus connection of the calling thread.
class SettingsPortal {
public:
    virtual ~SettingsPortal() = default;
    // ReadOne, else the older Read.
    virtual PortalReply read_color_scheme() = 0;
    // Calls `changed` for every change signal about the appearance until `keep_going`
    // says no (looked at on each signal and each tick) or the connection closed.
    virtual void follow(const std::function<void()>& changed, const std::function<bool()>& keep_going) = 0;
};

// The portal through libdbus (loaded on first use); null without libdbus or a session bus.
std::unique_ptr<SettingsPortal> connect_settings_portal(std::chrono::milliseconds tick = std::chrono::seconds(5));

// 1 dark, 2 light; another number (0 is "no preference") asks the GTK theme's name
// through `run`; no number is Unknown.
ColorScheme scheme_from_portal(const PortalReply& reply, const ProgramRun& run);

// The window's first frame is on the screen; the watcher's first probe waits for it,
// so that no reading competes with the start.
class FirstFrameLatch {
public:
    void open();
    // True once open; false when `limit` passed first.
    bool wait(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The process's latch: the runner opens it at the first swap.
FirstFrameLatch& first_frame_latch();

struct WatchOptions {
    // Opens the in-process portal; when set, programs run only for the GTK theme name.
    // A null portal (no session bus) reads as Unknown and is asked for again at each poll.
    std::function<std::unique_ptr<SettingsPortal>()> portal;
    ProgramRun run;
    // The monitor program; "gdbus" in the client.
    std::string monitor = "gdbus";
    std::function<void(std::chrono::seconds)> sleep;
    // The client's watcher never stops; tests end it.
    std::function<bool()> keep_going;
};

// Probes once, probes again on every change signal (without a portal: every
// monitor line) about the colour scheme or appearance, and once the signals or the
// monitor ended probes every 5 seconds.
void watch_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const WatchOptions& options);

// The body of the "system-theme" thread: waits for the first frame (at most 3 s), then
// follows the desktop's scheme (watch_color_scheme) for as long as it runs.
void system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme);
// Starts the detached "system-theme" thread: after the first frame (or 3 s) it
// watches through the in-process portal when libdbus loads, else through the programs.
// Without a thread the value stays as it was.
void start_system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme);

}  // namespace corvane::theme
