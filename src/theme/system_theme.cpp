/*
 * Turns the desktop's colour-scheme preference into a ColorScheme and keeps a shared value current
 * from a background thread. The thread waits for the first-frame latch, fills a WatchOptions and
 * enters watch_color_scheme, which reads either through a SettingsPortal or through spawned
 * programs. Both routes interpret an answer with scheme_from_portal, and the result of storing it
 * decides whether a repaint is requested. When change signals or monitor output end, polling takes
 * over.
 */
#include "src/theme/system_theme.hpp"

#include "src/core/text.hpp"
#include "src/system/dbus_library.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace corvane::theme {

namespace {

// Gives nothing when the program could not be run or ended without success, so the output of a
// failed call is not parsed as a preference.
std::optional<std::string> answer_of(const ProgramRun& run, const std::string& program,
                                     const std::vector<std::string>& args) {
    auto out = run(program, args);
    if (!out || !out->status.success()) return std::nullopt;
    return std::move(out->out);
}

// A plain text match is enough here, because a hit only triggers a fresh reading and the line
// itself is not parsed for the value.
bool about_scheme(std::string_view line) {
    return line.find("color-scheme") != std::string_view::npos || line.find("appearance") != std::string_view::npos;
}

// A monitor line never grows past this; a longer one is looked at in pieces.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

// Searches backwards because the type name can hold digits too: in "(<uint32 1>,)" the last run is
// 1, while the first would be 32.
std::optional<uint32_t> portal_number(std::string_view answer) {
    size_t end = answer.size();
    while (end > 0 && !(answer[end - 1] >= '0' && answer[end - 1] <= '9')) --end;
    if (end == 0) return std::nullopt;
    size_t start = end;
    while (start > 0 && answer[start - 1] >= '0' && answer[start - 1] <= '9') --start;
    uint64_t value = 0;
    for (size_t i = start; i < end; ++i) {
        value = value * 10 + static_cast<uint64_t>(answer[i] - '0');
        // Checked after each digit, so the value is below 2^32 before the next multiplication and
        // the 64-bit sum cannot overflow, however long the run is.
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
    // The second program runs only when the first gave no usable output. An answer without digits
    // is not retried; it becomes Unknown further down.
    if (!answer) {
        answer = answer_of(run, "dbus-send",
                           {"--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
                            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.Read",
                            "string:org.freedesktop.appearance", "string:color-scheme"});
    }
    if (!answer) return ColorScheme::Unknown;
    return scheme_from_portal({.answered = true, .number = portal_number(*answer)}, run);
}

// Only `number` is consulted, not `answered`, so a missing reply and a reply without a number give
// the same result.
ColorScheme scheme_from_portal(const PortalReply& reply, const ProgramRun& run) {
    if (!reply.number) return ColorScheme::Unknown;
    if (*reply.number == 1) return ColorScheme::Dark;
    if (*reply.number == 2) return ColorScheme::Light;
    // No preference: the GTK theme's name is the last hint.
    auto gtk = run ? run("gsettings", {"get", "org.gnome.desktop.interface", "gtk-theme"}) : std::nullopt;
    if (!gtk) return ColorScheme::Unknown;
    // Lower case lets a name such as "Adwaita-dark" match whatever its capitals; a non-empty name
    // without "dark" counts as light.
    std::string name(core::trim(core::to_lower_full(gtk->out)));
    if (name.empty()) return ColorScheme::Unknown;
    return name.find("dark") != std::string::npos ? ColorScheme::Dark : ColorScheme::Light;
}

// [SECTION] The portal in process

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

// The settings portal's signals about settings, as the bus routes them to the watcher.
constexpr const char* kChangeRule =
    "type='signal',sender='org.freedesktop.portal.Desktop',interface='org.freedesktop.portal.Settings',"
    "member='SettingChanged',path='/org/freedesktop/portal/desktop'";

// Owns the connection it is given and closes it on destruction. The library table is held by
// reference and must outlive the object.
class BusSettingsPortal final : public SettingsPortal {
public:
    BusSettingsPortal(const app::DbusLibrary& d, DBusConnection* bus, std::chrono::milliseconds tick)
        : d_(d), bus_(bus), tick_(tick) {}
    ~BusSettingsPortal() override { app::close_session_bus(d_, bus_); }

    PortalReply read_color_scheme() override {
        // Read is tried when ReadOne brings no reply or something other than a variant. A variant
        // without a uint32 inside ends the search: it returns answered with no number.
        for (const char* method : {"ReadOne", "Read"}) {
            DBusMessage* reply = call(method);
            if (reply == nullptr) continue;
            DBusMessageIter args;
            // The answer is one variant; anything else is no answer.
            if (!d_.iter_init(reply, &args) || d_.iter_get_arg_type(&args) != DBUS_TYPE_VARIANT) {
                d_.message_unref(reply);
                continue;
            }
            PortalReply out{.answered = true, .number = std::nullopt};
            DBusMessageIter value;
            d_.iter_recurse(&args, &value);
            // Read wraps the value in one more variant; a few levels at most are unwrapped.
            for (int depth = 0; depth < 4 && d_.iter_get_arg_type(&value) == DBUS_TYPE_VARIANT; ++depth) {
                DBusMessageIter inner;
                d_.iter_recurse(&value, &inner);
                // Stepping down one level goes through a second iterator, since `value` is the one
                // being read from.
                value = inner;
            }
            if (d_.iter_get_arg_type(&value) == DBUS_TYPE_UINT32) {
                dbus_uint32_t number = 0;
                d_.iter_get_basic(&value, &number);
                out.number = number;
            }
            // The iterators point into the reply, so it is released only after the number has been
            // copied out.
            d_.message_unref(reply);
            return out;
        }
        return {};
    }

    // Alternates between waiting for traffic and draining the queue. `changed` runs on this
    // thread, between messages, and may itself make blocking calls on the same connection.
    void follow(const std::function<void()>& changed, const std::function<bool()>& keep_going) override {
        DBusError error;
        d_.error_init(&error);
        // With an error object passed, libdbus waits for the bus to answer, so the rule has been
        // accepted or refused before the loop starts.
        d_.add_match(bus_, kChangeRule, &error);
        d_.error_free(&error);
        // A closed connection sends nothing: each tick looks at it.
        const int tick = static_cast<int>(tick_.count());
        while (keep_going() && d_.get_is_connected(bus_)) {
            // Blocks for at most one tick, which bounds how long a stop request can go unnoticed
            // on a quiet bus; false means the connection is gone.
            if (!d_.read_write(bus_, tick)) break;
            while (DBusMessage* message = d_.pop_message(bus_)) {
                const bool about_appearance =
                    d_.message_is_signal(message, kSettings, "SettingChanged") && first_text(message) ==
                                                                                    "org.freedesktop.appearance";
                // first_text returns a view into the message, so the comparison has to be finished
                // before this release.
                d_.message_unref(message);
                if (about_appearance) changed();
                // Leaves only the inner loop; the outer condition then asks again and ends the
                // outer one.
                if (!keep_going()) break;
            }
        }
        if (d_.get_is_connected(bus_)) d_.remove_match(bus_, kChangeRule, nullptr);
    }

private:
    // Returns a reply that the caller must unref, or null when the message could not be built, the
    // call failed or 5 seconds passed.
    DBusMessage* call(const char* method) {
        DBusMessage* message = d_.message_new_method_call(kPortalName, kPortalPath, kSettings, method);
        if (message == nullptr) return nullptr;
        const char* group = "org.freedesktop.appearance";
        const char* key = "color-scheme";
        DBusMessage* reply = nullptr;
        // libdbus takes the address of each string pointer, not the pointer itself, and reads the
        // list up to DBUS_TYPE_INVALID.
        if (d_.message_append_args(message, DBUS_TYPE_STRING, &group, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
            DBusError error;
            d_.error_init(&error);
            reply = d_.send_with_reply_and_block(bus_, message, 5000, &error);
            d_.error_free(&error);
        }
        d_.message_unref(message);
        return reply;
    }

    std::string_view first_text(DBusMessage* message) const {
        DBusMessageIter args;
        if (!d_.iter_init(message, &args) || d_.iter_get_arg_type(&args) != DBUS_TYPE_STRING) return {};
        const char* text = nullptr;
        d_.iter_get_basic(&args, &text);
        return text ? std::string_view(text) : std::string_view();
    }

    const app::DbusLibrary& d_;
    DBusConnection* bus_;
    std::chrono::milliseconds tick_;
};

}  // namespace

// On success the connection passes to the returned object, which closes it.
std::unique_ptr<SettingsPortal> connect_settings_portal(std::chrono::milliseconds tick) {
    const app::DbusLibrary* d = app::dbus_library();
    if (d == nullptr) return nullptr;
    DBusConnection* bus = app::open_session_bus(*d);
    if (bus == nullptr) return nullptr;
    return std::make_unique<BusSettingsPortal>(*d, bus, tick);
}

// [SECTION] The watcher

void FirstFrameLatch::open() {
    {
        // The inner scope releases the mutex before the notification, so a woken waiter does not
        // run straight into a held lock.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool FirstFrameLatch::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate covers a latch opened before the wait began as well as spurious wake-ups.
    return opened_.wait_for(lock, limit, [&] { return open_; });
}

FirstFrameLatch& first_frame_latch() {
    static FirstFrameLatch latch;
    return latch;
}

void probe_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const ProgramRun& run) {
    if (scheme.set(read_color_scheme(run)) && gui != nullptr) gui->request_repaint();
}

// Runs on the calling thread until `keep_going` says no; when that function is unset, it does not
// return. `options.sleep` must be set, since both polling loops call it without a test.
void watch_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const WatchOptions& options) {
    auto keep_going = [&] { return !options.keep_going || options.keep_going(); };
    if (options.portal) {
        auto store = [&](const PortalReply& reply) {
            if (scheme.set(scheme_from_portal(reply, options.run)) && gui != nullptr) gui->request_repaint();
        };
        // The portal lives only within this if statement, so its connection is closed before
        // polling begins. `changed` refers to it by reference, which holds because follow returns
        // first.
        if (auto portal = options.portal()) {
            std::function<void()> changed = [&] { store(portal->read_color_scheme()); };
            changed();
            portal->follow(changed, keep_going);
        } else {
            // An empty reply has no number and is stored as Unknown.
            store({});
        }
        while (keep_going()) {
            options.sleep(std::chrono::seconds(5));
            // Asked again after the pause, so that a stop during those 5 seconds starts no further
            // reading.
            if (!keep_going()) break;
            // Each poll opens a connection of its own and drops it at the end of the round, so a
            // session bus that appears later is picked up.
            auto portal = options.portal();
            store(portal ? portal->read_color_scheme() : PortalReply{});
        }
        return;
    }
    probe_color_scheme(gui, scheme, options.run);
    auto monitor = app::Child::spawn(options.monitor,
                                     {"monitor", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                      "--object-path", "/org/freedesktop/portal/desktop"},
                                     {.in = app::Stdio::Null, .out = app::Stdio::Pipe, .err = app::Stdio::Null,
                                      .ends_with_client = true});
    if (monitor) {
        std::string line;
        char buffer[4096];
        while (keep_going()) {
            // This read blocks until the monitor prints or ends, so `keep_going` is consulted only
            // between reads.
            ssize_t n = ::read(monitor->stdout_fd(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    // Below the limit the loop goes on collecting; at 65536 bytes the text is
                    // handled as if a newline had come, which bounds the memory used.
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

void system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme) {
    // The result is ignored: if no frame appears within the limit, watching starts all the same.
    first_frame_latch().wait(std::chrono::seconds(3));
    WatchOptions options;
    // Leaving `portal` empty is what selects the route through programs in watch_color_scheme.
    if (app::dbus_library() != nullptr) options.portal = [] { return connect_settings_portal(); };
    options.run = [](const std::string& program, const std::vector<std::string>& args) {
        return app::run_captured(program, args);
    };
    options.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    watch_color_scheme(gui.get(), *scheme, options);
}

void start_system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme) {
    try {
        // The thread gets its own handle and shared pointer, so the scheme stays alive after the
        // caller drops its copy. A failed thread creation throws std::system_error, caught below.
        std::thread thread(system_theme_thread, std::move(gui), std::move(scheme));
        pthread_setname_np(thread.native_handle(), "system-theme");
        thread.detach();
    } catch (const std::system_error&) {
        // The window then follows the toolkit's own idea of the system theme.
    }
}

}  // namespace corvane::theme
