#include "src/theme/system_theme.hpp"

#include "src/core/text.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace corvane::theme {

namespace {

std::optional<std::string> answer_of(const ProgramRun& run, const std::string& program,
                                     const std::vector<std::string>& args) {
    auto out = run(program, args);
    if (!out || !out->status.success()) return std::nullopt;
    return std::move(out->out);
}

bool about_scheme(std::string_view line) {
    return line.find("color-scheme") != std::string_view::npos || line.find("appearance") != std::string_view::npos;
}

// A monitor line never grows past this; a longer one is looked at in pieces.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

std::optional<uint32_t> portal_number(std::string_view answer) {
    size_t end = answer.size();
    while (end > 0 && !(answer[end - 1] >= '0' && answer[end - 1] <= '9')) --end;
    if (end == 0) return std::nullopt;
    size_t start = end;
    while (start > 0 && answer[start - 1] >= '0' && answer[start - 1] <= '9') --start;
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i) {
        value = value * 10 + static_cast<uint64_t>(answer[i] - '0');
        if (value > 0xffffffffULL) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

ColorScheme read_color_scheme(const ProgramRun& run) {
    auto answer = answer_of(run, "gdbus",
                            {"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                             "/org/freedesktop/portal/desktop", "--method",
                             "org.freedesktop.portal.Settings.ReadOne", "org.freedesktop.appearance",
                             "color-scheme"});
    if (!answer) {
        answer = answer_of(run, "dbus-send",
                           {"--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
                            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.Read",
                            "string:org.freedesktop.appearance", "string:color-scheme"});
    }
    if (!answer) return ColorScheme::Unknown;
    auto number = portal_number(*answer);
    if (!number) return ColorScheme::Unknown;
    if (*number == 1) return ColorScheme::Dark;
    if (*number == 2) return ColorScheme::Light;
    // No preference: the GTK theme's name is the last hint.
    auto gtk = run("gsettings", {"get", "org.gnome.desktop.interface", "gtk-theme"});
    if (!gtk) return ColorScheme::Unknown;
    std::string name(core::trim(core::to_lower_full(gtk->out)));
    if (name.empty()) return ColorScheme::Unknown;
    return name.find("dark") != std::string::npos ? ColorScheme::Dark : ColorScheme::Light;
}

void probe_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const ProgramRun& run) {
    if (scheme.set(read_color_scheme(run)) && gui != nullptr) gui->request_repaint();
}

void watch_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const WatchOptions& options) {
    auto keep_going = [&] { return !options.keep_going || options.keep_going(); };
    probe_color_scheme(gui, scheme, options.run);
    auto monitor = app::Child::spawn(options.monitor,
                                     {"monitor", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                      "--object-path", "/org/freedesktop/portal/desktop"},
                                     {.in = app::Stdio::Null, .out = app::Stdio::Pipe, .err = app::Stdio::Null});
    if (monitor) {
        std::string line;
        char buffer[4096];
        while (keep_going()) {
            ssize_t n = ::read(monitor->stdout_fd(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    if (line.size() < kMaxLine) continue;
                }
                if (about_scheme(line)) probe_color_scheme(gui, scheme, options.run);
                line.clear();
            }
        }
        monitor->kill_and_reap();
    }
    while (keep_going()) {
        options.sleep(std::chrono::seconds(5));
        if (!keep_going()) break;
        probe_color_scheme(gui, scheme, options.run);
    }
}

void start_system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme) {
    try {
        std::thread thread([gui = std::move(gui), scheme = std::move(scheme)] {
            WatchOptions options;
            options.run = [](const std::string& program, const std::vector<std::string>& args) {
                return app::run_captured(program, args);
            };
            options.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
            watch_color_scheme(gui.get(), *scheme, options);
        });
        pthread_setname_np(thread.native_handle(), "system-theme");
        thread.detach();
    } catch (const std::system_error&) {
        // The window then follows the toolkit's own idea of the system theme.
    }
}

}  // namespace corvane::theme
