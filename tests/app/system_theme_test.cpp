// The desktop's colour scheme: the portal, its fallbacks and the watcher.

#include "src/theme/system_theme.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/fake_programs.hpp"
#include "tests/app/support/stand_in_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

namespace corvane::test {
namespace {

using theme::ColorScheme;

// Canned answers by program: output and exit status; a missing program fails to start.
struct Answers {
    std::map<std::string, std::pair<std::string, int>> by_program;
    // Programs in the order they were asked for, including those that then fail to start.
    std::vector<std::string> asked;
    theme::ProgramRun runner() {
        // The runner captures this object by pointer, so the Answers must outlive it.
        return [this](const std::string& program, const std::vector<std::string>&) -> std::optional<app::ProgramOutput> {
            asked.push_back(program);
            auto it = by_program.find(program);
            if (it == by_program.end()) return std::nullopt;
            app::ProgramOutput out;
            out.out = it->second.first;
            out.status.code = it->second.second;
            return out;
        };
    }
};

// Each row pairs canned program output with the scheme it must give. A 1 or 2 from the portal
// decides at once. A 0 passes the question to gsettings, where the theme name counts as dark
// whatever its case. dbus-send answers when gdbus exits with an error or is not there. A number
// too large for 32 bits, such as 99999999999, reads as unknown.
TEST(SystemTheme, ReadsThePortalAndItsFallbacks) {
    struct Case {
        std::map<std::string, std::pair<std::string, int>> answers;
        ColorScheme scheme;
    };
    const Case cases[] = {
        {{{"gdbus", {"(<<uint32 1>>,)\n", 0}}}, ColorScheme::Dark},
        {{{"gdbus", {"(<<uint32 2>>,)\n", 0}}}, ColorScheme::Light},
        {{{"gdbus", {"(<<uint32 0>>,)\n", 0}}, {"gsettings", {"'Adwaita-DARK'\n", 0}}}, ColorScheme::Dark},
        {{{"gdbus", {"(<<uint32 0>>,)\n", 0}}, {"gsettings", {"'Adwaita'\n", 0}}}, ColorScheme::Light},
        {{{"gdbus", {"(<<uint32 0>>,)\n", 0}}, {"gsettings", {"  \n", 1}}}, ColorScheme::Unknown},
        {{{"gdbus", {"(<<uint32 0>>,)\n", 0}}}, ColorScheme::Unknown},
        {{{"gdbus", {"Error: no portal", 1}}, {"dbus-send", {"   variant       uint32 2\n", 0}}}, ColorScheme::Light},
        {{{"dbus-send", {"   variant       uint32 1\n", 0}}}, ColorScheme::Dark},
        {{{"gdbus", {"(<<uint32 99999999999>>,)", 0}}}, ColorScheme::Unknown},
        {{{"gdbus", {"no digits", 0}}}, ColorScheme::Unknown},
        {{}, ColorScheme::Unknown},
    };
    for (const Case& c : cases) {
        Answers a{c.answers, {}};
        // The message names the first program asked; the guard is needed because front() on an
        // empty vector is undefined.
        EXPECT_EQ(theme::read_color_scheme(a.runner()), c.scheme) << (a.asked.empty() ? "" : a.asked.front());
    }
}

// Both probes get the same answer. The first stores Dark and repaints, the second finds nothing
// changed, so the count stays at one.
TEST(SystemTheme, ProbesRedrawOnlyOnAChange) {
    FakeGui gui;
    theme::SharedColorScheme scheme;
    Answers a{{{"gdbus", {"(<<uint32 1>>,)", 0}}}, {}};
    theme::probe_color_scheme(&gui, scheme, a.runner());
    theme::probe_color_scheme(&gui, scheme, a.runner());
    EXPECT_EQ(scheme.get(), ColorScheme::Dark);
    EXPECT_EQ(gui.repaints(), 1);
}

TEST(SystemTheme, TheRealProgramsAreRunWithTheirArguments) {
    FakePrograms fakes;
    fakes.add("dbus-send", "echo '   variant       uint32 1'");
    // Unlike the canned runners, this one hands the call to run_captured, so the faked dbus-send
    // is started as a process and can record its arguments.
    auto run = [](const std::string& p, const std::vector<std::string>& a) { return app::run_captured(p, a); };
    EXPECT_EQ(theme::read_color_scheme(run), ColorScheme::Dark);
    EXPECT_EQ(fakes.args("dbus-send"),
              (std::vector<std::string>{"--session", "--print-reply=literal", "--dest=org.freedesktop.portal.Desktop",
                                        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings.Read",
                                        "string:org.freedesktop.appearance", "string:color-scheme"}));
}

TEST(SystemTheme, WatcherFollowsMonitorLinesThenPolls) {
    FakePrograms fakes;
    // The monitor reports two lines, one about the scheme, then ends.
    fakes.add("gdbus", "echo '/org/freedesktop/portal/desktop: SettingChanged (\"org.gnome.x\", \"other\")'\n"
                       "echo '/org/freedesktop/portal/desktop: SettingChanged (\"org.freedesktop.appearance\", "
                       "\"color-scheme\", <uint32 1>)'");
    FakeGui gui;
    theme::SharedColorScheme scheme;
    int probes = 0, sleeps = 0;
    theme::WatchOptions options;
    // Probes are answered here without starting a process. The faked gdbus is therefore left to
    // the monitor alone, which is why its recorded arguments below are those of the monitor
    // command.
    options.run = [&](const std::string&, const std::vector<std::string>&) -> std::optional<app::ProgramOutput> {
        ++probes;
        app::ProgramOutput out;
        out.status.code = 0;
        // Light at first, dark from the third probe on (after the first poll).
        out.out = probes >= 3 ? "(<<uint32 1>>,)" : "(<<uint32 2>>,)";
        return out;
    };
    options.sleep = [&](std::chrono::seconds s) {
        // Checks the pause between polls, while returning at once so that the test does not spend
        // it.
        EXPECT_EQ(s, std::chrono::seconds(5));
        ++sleeps;
    };
    // Turns false after the second sleep, which is the watcher's way out of its polling.
    options.keep_going = [&] { return sleeps < 2; };
    theme::watch_color_scheme(&gui, scheme, options);
    // One probe at start, one for the scheme line, one after each of the two sleeps but the last.
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(scheme.get(), ColorScheme::Dark);
    // The first probe's Light and the third's Dark each repaint; the second finds Light again and
    // asks for nothing.
    EXPECT_EQ(gui.repaints(), 2);
    auto args = fakes.args("gdbus");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{"monitor", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                               "--object-path", "/org/freedesktop/portal/desktop"}));
}

// [SECTION] The portal in process

// A settings portal fed by the test: one reply per read, one change signal per
// entry of `signals` while followed.
struct ScriptedPortal : theme::SettingsPortal {
    // Both pointers lead to variables of the test, not owned here. One watch creates two portals,
    // and sharing these lets the second go on in the script and the count where the first left
    // off.
    std::deque<theme::PortalReply>* replies;
    int* reads;
    int signals = 0;
    theme::PortalReply read_color_scheme() override {
        ++*reads;
        // A used-up script gives a default reply, as front() on an empty deque is undefined.
        if (replies->empty()) return {};
        theme::PortalReply r = replies->front();
        replies->pop_front();
        return r;
    }
    // Calls changed directly on the caller's thread, asking keep_going before each call, and then
    // returns. To the watcher that return means the signals have ended, so it goes over to
    // polling.
    void follow(const std::function<void()>& changed, const std::function<bool()>& keep_going) override {
        for (int i = 0; i < signals && keep_going(); ++i) changed();
    }
};

TEST(SystemTheme, WatcherReadsInProcessAndRunsNoProgramForAClearAnswer) {
    struct Case {
        std::vector<theme::PortalReply> replies;  // the first read, one per change signal, then one per poll
        int signals;
        ColorScheme scheme;
        int repaints;
        std::vector<std::string> programs;
    };
    const Case cases[] = {
        // Light at once, a signal turns it dark, the poll finds it dark still.
        {{{true, 2}, {true, 1}, {true, 1}}, 1, ColorScheme::Dark, 2, {}},
        // A signal that changed nothing asks for no redraw.
        {{{true, 1}, {true, 1}, {true, 1}}, 1, ColorScheme::Dark, 1, {}},
        // No preference: the GTK theme's name decides, through gsettings only.
        {{{true, 0}, {true, 0}}, 0, ColorScheme::Dark, 1, {"gsettings", "gsettings"}},
        // A portal that does not answer, or with no number, leaves the scheme unknown.
        {{{false, std::nullopt}, {true, std::nullopt}}, 0, ColorScheme::Unknown, 0, {}},
    };
    for (const Case& c : cases) {
        FakeGui gui;
        theme::SharedColorScheme scheme;
        std::deque<theme::PortalReply> replies(c.replies.begin(), c.replies.end());
        int reads = 0, connects = 0, sleeps = 0;
        std::vector<std::string> programs;
        theme::WatchOptions options;
        options.portal = [&]() -> std::unique_ptr<theme::SettingsPortal> {
            ++connects;
            auto portal = std::make_unique<ScriptedPortal>();
            portal->replies = &replies;
            portal->reads = &reads;
            // Only the first connection sends signals, so what the second one reads belongs to the
            // poll alone.
            portal->signals = connects == 1 ? c.signals : 0;
            return portal;
        };
        // Whatever program is asked, the answer is a dark theme name. That makes the row without a
        // preference come out Dark, and the recorded names show whether a program was run at all.
        options.run = [&](const std::string& program, const std::vector<std::string>&) -> std::optional<app::ProgramOutput> {
            programs.push_back(program);
            app::ProgramOutput out;
            out.out = "'Adwaita-dark'\n";
            return out;
        };
        options.sleep = [&](std::chrono::seconds) { ++sleeps; };
        // The watch connects, follows, sleeps, connects again for the poll and sleeps once more;
        // the second sleep ends it.
        options.keep_going = [&] { return sleeps < 2; };
        theme::watch_color_scheme(&gui, scheme, options);
        EXPECT_EQ(scheme.get(), c.scheme) << c.replies.size();
        EXPECT_EQ(gui.repaints(), c.repaints) << c.replies.size();
        EXPECT_EQ(programs, c.programs) << c.replies.size();
        // The first connection read once and once per signal; the poll made a new one.
        EXPECT_EQ(connects, 2);
        // With one signal this is 2 + 1 = 3 reads, and without signals 2, the length of each row's
        // script.
        EXPECT_EQ(reads, 2 + c.signals);
    }
}

TEST(SystemTheme, NoSessionBusReadsAsUnknownAndIsAskedAgainAtEachPoll) {
    FakeGui gui;
    theme::SharedColorScheme scheme;
    // Starting from Light gives the last check its meaning: Unknown can only come from the watcher
    // replacing the remembered value.
    scheme.set(ColorScheme::Light);  // remembered from the last run
    int connects = 0, sleeps = 0;
    theme::WatchOptions options;
    // A null portal stands for a session bus that cannot be reached. Each call is counted, to show
    // that the watcher tries again after a sleep.
    options.portal = [&]() -> std::unique_ptr<theme::SettingsPortal> {
        ++connects;
        return nullptr;
    };
    options.run = [](const std::string&, const std::vector<std::string>&) -> std::optional<app::ProgramOutput> {
        ADD_FAILURE() << "no program without a portal answer";
        return std::nullopt;
    };
    options.sleep = [&](std::chrono::seconds) { ++sleeps; };
    options.keep_going = [&] { return sleeps < 3; };
    theme::watch_color_scheme(&gui, scheme, options);
    // Connects and sleeps alternate, and the third sleep turns keep_going false, so the third
    // connection is the last.
    EXPECT_EQ(connects, 3);
    EXPECT_EQ(scheme.get(), ColorScheme::Unknown);
}

TEST(SystemTheme, FirstFrameLatchHoldsTheProbeUntilOpened) {
    theme::FirstFrameLatch latch;
    // Not opened yet, so the wait runs out its millisecond and reports false.
    EXPECT_FALSE(latch.wait(std::chrono::milliseconds(1)));
    std::atomic<bool> woke{false};
    // The latch may be opened before or after this thread starts to wait, and both orders must
    // give true. The 60 seconds are only an upper limit; opening ends the wait.
    std::thread waiter([&] { woke = latch.wait(std::chrono::seconds(60)); });
    latch.open();
    waiter.join();
    EXPECT_TRUE(woke);
    // The latch stays open: a later wait with no time to spare still succeeds.
    EXPECT_TRUE(latch.wait(std::chrono::milliseconds(0)));
}

// The settings portal's stand-in on a private session bus: answers ReadOne (or,
// as an older portal, only Read with the value wrapped once more) with `value`.
const char* kSettingsPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

struct StandInSettings {
    std::mutex mutex;
    bool has_read_one = true;
    GVariant* value = nullptr;  // null answers with an error
    std::vector<std::string> asked;

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        auto* self = static_cast<StandInSettings*>(user);
        std::lock_guard lock(self->mutex);
        const gchar* group = nullptr;
        const gchar* key = nullptr;
        // The & forms borrow the strings from parameters instead of copying them, so they are not
        // freed here; the line below copies them into asked.
        g_variant_get(parameters, "(&s&s)", &group, &key);
        self->asked.push_back(std::string(method) + " " + group + " " + key);
        // An older portal is played by refusing ReadOne alone, while a null value refuses both
        // methods. Each path must answer the invocation exactly once, as answering gives it up.
        if (self->value == nullptr || (!self->has_read_one && std::string_view(method) == "ReadOne")) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
            return;
        }
        // With the value 2, ReadOne sends <uint32 2> and Read sends <<uint32 2>>. The test holds a
        // full reference to value, so packing it adds a reference and does not use it up.
        GVariant* v = std::string_view(method) == "Read" ? g_variant_new_variant(self->value) : self->value;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
    }
};

TEST(SystemTheme, InProcessPortalReadsTheSchemeAndFollowsItsSignals) {
    StandInSettings settings;
    static constexpr GDBusInterfaceVTable vtable = {&StandInSettings::on_call, nullptr, nullptr, {}};
    // settings is declared before the bus, so it is destroyed after it: the worker that calls
    // on_call has been joined by then. The vtable is static because the bus keeps only its
    // address.
    StandInBus bus(kSettingsPortalXml, &vtable, &settings);
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon did not start";
    auto portal = theme::connect_settings_portal(std::chrono::milliseconds(20));
    ASSERT_TRUE(portal);

    struct Case {
        bool has_read_one;
        GVariant* value;
        theme::PortalReply reply;
    };
    const Case cases[] = {
        {true, g_variant_new_uint32(1), {true, 1}},
        {false, g_variant_new_uint32(2), {true, 2}},    // an older portal: Read, wrapped twice
        {true, g_variant_new_string("dark"), {true, std::nullopt}},
        {true, nullptr, {false, std::nullopt}},         // an error from the portal
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(settings.mutex);
            settings.has_read_one = c.has_read_one;
            if (settings.value) g_variant_unref(settings.value);
            // The table's values start out floating. Sinking the reference makes this test the
            // owner, and the line above releases the previous row's value; both happen under the
            // lock, so on_call cannot meet a freed value.
            settings.value = c.value ? g_variant_ref_sink(c.value) : nullptr;
        }
        // Called with the mutex released. on_call takes it on the other thread, so holding it
        // while waiting for the reply would keep that reply from coming.
        theme::PortalReply got = portal->read_color_scheme();
        EXPECT_EQ(got.answered, c.reply.answered) << c.has_read_one;
        EXPECT_EQ(got.number, c.reply.number) << c.has_read_one;
    }
    {
        std::lock_guard lock(settings.mutex);
        EXPECT_EQ(settings.asked.front(), "ReadOne org.freedesktop.appearance color-scheme");
        // The first row asks once (entry 0). The second has its ReadOne refused (entry 1) and then
        // asks Read, which makes it entry 2.
        EXPECT_EQ(settings.asked[2], "Read org.freedesktop.appearance color-scheme");
        if (settings.value) g_variant_unref(settings.value);
        settings.value = nullptr;
    }

    // Signals about the appearance count; others do not. The follower ends when told.
    std::atomic<int> changes{0}, sent{0};
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        // A signal sent before follow has subscribed is lost, so the emitter repeats until three
        // have counted. At 10 ms a round, 3000 rounds bound it to a little over half a minute if
        // none ever do.
        for (int i = 0; i < 3000 && changes.load() < 3; ++i) {
            bus.emit("org.freedesktop.portal.Settings", "SettingChanged",
                     g_variant_new("(ssv)", "org.gnome.desktop.interface", "font-name", g_variant_new_string("x")));
            // Counted before the appearance signal goes out, so changes cannot overtake sent. If
            // the font signals counted too, changes could run past it and fail the last check.
            ++sent;
            bus.emit("org.freedesktop.portal.Settings", "SettingChanged",
                     g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Set on success and on giving up alike, so that follow returns in both cases.
        stop = true;
    });
    // Blocks this thread until stop is set, which is why the signals have to come from another
    // one.
    portal->follow([&] { ++changes; }, [&] { return !stop.load(); });
    emitter.join();
    EXPECT_GE(changes.load(), 3);
    EXPECT_LE(changes.load(), sent.load());
}

TEST(SystemTheme, InProcessPortalIsNoneWithoutASessionBus) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because the setenv below may invalidate the pointer that getenv gave.
    std::string keep = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-test-bus", 1);
    EXPECT_EQ(theme::connect_settings_portal(), nullptr);
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(SystemTheme, PortalNumberIsTheLastDigits) {
    // The text holds two runs of digits, 32 and 2; the last one is the answer.
    EXPECT_EQ(theme::portal_number("(<<uint32 2>>,)"), 2u);
    EXPECT_EQ(theme::portal_number("uint32 1"), 1u);
    // The largest 32-bit number is still accepted, and one more gives no number instead of
    // wrapping round to 0.
    EXPECT_EQ(theme::portal_number("4294967295"), 4294967295u);
    EXPECT_FALSE(theme::portal_number("4294967296"));
    EXPECT_FALSE(theme::portal_number(""));
}

}  // namespace
}  // namespace corvane::test
