#include "src/theme/system_theme.hpp"

#include "src/core/text.hpp"
#include "src/system/gio_library.hpp"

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
    return scheme_from_portal({.answered = true, .number = portal_number(*answer)}, run);
}

ColorScheme scheme_from_portal(const PortalReply& reply, const ProgramRun& run) {
    if (!reply.number) return ColorScheme::Unknown;
    if (*reply.number == 1) return ColorScheme::Dark;
    if (*reply.number == 2) return ColorScheme::Light;
    // No preference: the GTK theme's name is the last hint.
    auto gtk = run ? run("gsettings", {"get", "org.gnome.desktop.interface", "gtk-theme"}) : std::nullopt;
    if (!gtk) return ColorScheme::Unknown;
    std::string name(core::trim(core::to_lower_full(gtk->out)));
    if (name.empty()) return ColorScheme::Unknown;
    return name.find("dark") != std::string::npos ? ColorScheme::Dark : ColorScheme::Light;
}

// [SECTION] The portal in process

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer user) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* group = nullptr;
    g_variant_get_child(parameters, 0, "&s", &group);
    if (group == nullptr || std::string_view(group) != "org.freedesktop.appearance") return;
    (*static_cast<const std::function<void()>*>(user))();
}

gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }

class GioSettingsPortal final : public SettingsPortal {
public:
    GioSettingsPortal(const app::GioLibrary& g, GMainContext* context, GDBusConnection* bus,
                      std::chrono::milliseconds tick)
        : g_(g), context_(context), bus_(bus), tick_(tick) {}
    ~GioSettingsPortal() override {
        app::close_session_bus(g_, bus_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    PortalReply read_color_scheme() override {
        for (const char* method : {"ReadOne", "Read"}) {
            GError* error = nullptr;
            GVariant* reply = g_.call_sync(bus_, kPortalName, kPortalPath, kSettings, method,
                                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            g_clear_error(&error);
            if (reply == nullptr) continue;
            PortalReply out{.answered = true, .number = std::nullopt};
            GVariant* value = g_variant_get_child_value(reply, 0);
            // Read wraps the value in one more variant; a few levels at most are unwrapped.
            for (int depth = 0; depth < 4 && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT); ++depth) {
                GVariant* inner = g_variant_get_variant(value);
                g_variant_unref(value);
                value = inner;
            }
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out.number = g_variant_get_uint32(value);
            g_variant_unref(value);
            g_variant_unref(reply);
            return out;
        }
        return {};
    }

    void follow(const std::function<void()>& changed, const std::function<bool()>& keep_going) override {
        guint subscription =
            g_.signal_subscribe(bus_, kPortalName, kSettings, "SettingChanged", kPortalPath, nullptr,
                                G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                const_cast<std::function<void()>*>(&changed), nullptr);
        // A closed connection sends nothing: the tick looks at it now and then.
        GSource* tick = g_timeout_source_new(static_cast<guint>(tick_.count()));
        g_source_set_callback(tick, keep_ticking, nullptr, nullptr);
        g_source_attach(tick, context_);
        while (keep_going() && !g_.is_closed(bus_)) g_main_context_iteration(context_, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        g_.signal_unsubscribe(bus_, subscription);
    }

private:
    const app::GioLibrary& g_;
    GMainContext* context_;
    GDBusConnection* bus_;
    std::chrono::milliseconds tick_;
};

}  // namespace

std::unique_ptr<SettingsPortal> connect_settings_portal(std::chrono::milliseconds tick) {
    const app::GioLibrary* g = app::gio_library();
    if (g == nullptr) return nullptr;
    // The change signals come through this thread's own context.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = app::open_session_bus(*g);
    if (bus == nullptr) {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return nullptr;
    }
    return std::make_unique<GioSettingsPortal>(*g, context, bus, tick);
}

// [SECTION] The watcher

void FirstFrameLatch::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool FirstFrameLatch::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, limit, [&] { return open_; });
}

FirstFrameLatch& first_frame_latch() {
    static FirstFrameLatch latch;
    return latch;
}

void probe_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const ProgramRun& run) {
    if (scheme.set(read_color_scheme(run)) && gui != nullptr) gui->request_repaint();
}

void watch_color_scheme(app::GuiHandle* gui, SharedColorScheme& scheme, const WatchOptions& options) {
    auto keep_going = [&] { return !options.keep_going || options.keep_going(); };
    if (options.portal) {
        auto store = [&](const PortalReply& reply) {
            if (scheme.set(scheme_from_portal(reply, options.run)) && gui != nullptr) gui->request_repaint();
        };
        if (auto portal = options.portal()) {
            std::function<void()> changed = [&] { store(portal->read_color_scheme()); };
            changed();
            portal->follow(changed, keep_going);
        } else {
            store({});
        }
        while (keep_going()) {
            options.sleep(std::chrono::seconds(5));
            if (!keep_going()) break;
            auto portal = options.portal();
            store(portal ? portal->read_color_scheme() : PortalReply{});
        }
        return;
    }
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

void system_theme_thread(const app::GuiContext& gui, SharedColorScheme& scheme) {
    first_frame_latch().wait(std::chrono::seconds(3));
    WatchOptions options;
    if (app::gio_library() != nullptr) options.portal = [] { return connect_settings_portal(); };
    options.run = [](const std::string& program, const std::vector<std::string>& args) {
        return app::run_captured(program, args);
    };
    options.sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); };
    watch_color_scheme(gui.get(), scheme, options);
}

void start_system_theme_thread(app::GuiContext gui, std::shared_ptr<SharedColorScheme> scheme) {
    try {
        std::thread thread([gui = std::move(gui), scheme = std::move(scheme)] { system_theme_thread(gui, *scheme); });
        pthread_setname_np(thread.native_handle(), "system-theme");
        thread.detach();
    } catch (const std::system_error&) {
        // The window then follows the toolkit's own idea of the system theme.
    }
}

}  // namespace corvane::theme
