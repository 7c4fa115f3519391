// The desktop's colour scheme: the portal, its fallbacks and the watcher.

#include "src/theme/system_theme.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/fake_programs.hpp"

#include <gtest/gtest.h>

#include <map>

namespace corvane::test {
namespace {

using theme::ColorScheme;

// Canned answers by program: output and exit status; a missing program fails to start.
struct Answers {
    std::map<std::string, std::pair<std::string, int>> by_program;
    std::vector<std::string> asked;
    theme::ProgramRun runner() {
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
        EXPECT_EQ(theme::read_color_scheme(a.runner()), c.scheme) << (a.asked.empty() ? "" : a.asked.front());
    }
}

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
    options.run = [&](const std::string&, const std::vector<std::string>&) -> std::optional<app::ProgramOutput> {
        ++probes;
        app::ProgramOutput out;
        out.status.code = 0;
        // Light at first, dark from the third probe on (after the first poll).
        out.out = probes >= 3 ? "(<<uint32 1>>,)" : "(<<uint32 2>>,)";
        return out;
    };
    options.sleep = [&](std::chrono::seconds s) {
        EXPECT_EQ(s, std::chrono::seconds(5));
        ++sleeps;
    };
    options.keep_going = [&] { return sleeps < 2; };
    theme::watch_color_scheme(&gui, scheme, options);
    // One probe at start, one for the scheme line, one after each of the two sleeps but the last.
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(scheme.get(), ColorScheme::Dark);
    EXPECT_EQ(gui.repaints(), 2);
    auto args = fakes.args("gdbus");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{"monitor", "--session", "--dest", "org.freedesktop.portal.Desktop",
                                               "--object-path", "/org/freedesktop/portal/desktop"}));
}

TEST(SystemTheme, PortalNumberIsTheLastDigits) {
    EXPECT_EQ(theme::portal_number("(<<uint32 2>>,)"), 2u);
    EXPECT_EQ(theme::portal_number("uint32 1"), 1u);
    EXPECT_EQ(theme::portal_number("4294967295"), 4294967295u);
    EXPECT_FALSE(theme::portal_number("4294967296"));
    EXPECT_FALSE(theme::portal_number(""));
}

}  // namespace
}  // namespace corvane::test
