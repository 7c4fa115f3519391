// The preview helper program: its rules, its refusals, and a real window with
// a web view under a virtual X server, closed as a window manager would.

#include "preview/rules.hpp"
#include "preview/web_view.hpp"
#include "tests/support/virtual_display.hpp"
#include "tests/support/eventually.hpp"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::preview_helper {
namespace {

namespace fs = std::filesystem;

// The path comes from a macro set at build time, so the tests run the helper of this build tree
// and need it built first.
const std::string kHelper = std::string(CORVANE_BINARY_DIR) + "/preview/corvane-preview";

// In these cases X11 is wanted only when a display exists, no backend is set and the desktop does
// not name GNOME in either letter case. KDE with a display gives true, and setting a backend turns
// the same row to false. An unset desktop, or GNOME behind bytes that are not UTF-8, counts as
// some other desktop.
TEST(PreviewRules, BackendChoice) {
    struct Case {
        std::optional<std::string> desktop;
        bool display, backend, x11;
    };
    const Case cases[] = {
        {"ubuntu:GNOME", true, false, false}, {"gnome", true, false, false}, {"KDE", true, false, true},
        {"KDE", true, true, false},           {"KDE", false, false, false},  {std::nullopt, true, false, true},
        {"\xff\xfeGNOME", true, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wants_x11(c.desktop, c.display, c.backend), c.x11) << c.desktop.value_or("(unset)");
}

// The last extension alone decides whether the text is wrapped, whatever its case: x.SVG is put
// into a centring page, while x.svg.html passes through unchanged.
TEST(PreviewRules, PageTitleAndGeometry) {
    const std::string wrapped =
        "<!DOCTYPE html><html><body style=\"margin:0;min-height:100vh;display:flex;align-items:center;"
        "justify-content:center\"><svg/></body></html>";
    EXPECT_EQ(page_for("x.svg", "<svg/>"), wrapped);
    EXPECT_EQ(page_for("x.SVG", "<svg/>"), wrapped);
    EXPECT_EQ(page_for("x.svg.html", "<svg/>"), "<svg/>");
    EXPECT_EQ(window_title("Preview"), "Preview \u2014 Corvane");

    // The window takes half of each side and sits in the middle: 2560 / 2 = 1280 wide, then (2560
    // - 1280) / 2 = 640 from the left.
    Geometry g = window_geometry(0, 0, 2560, 1440, 1);
    EXPECT_EQ((std::vector<int>{g.x, g.y, g.width, g.height}), (std::vector<int>{640, 360, 1280, 720}));
    // At scale 2 the same monitor reports half its pixels; the window keeps half of it.
    g = window_geometry(0, 0, 1280, 720, 2);
    EXPECT_EQ((std::vector<int>{g.x, g.y, g.width, g.height}), (std::vector<int>{320, 180, 640, 360}));
    // The monitor's own origin has to be added, or the window would land on its neighbour: 1920 +
    // (1920 - 960) / 2 = 2400.
    g = window_geometry(1920, 0, 1920, 1080, 1);
    EXPECT_EQ((std::vector<int>{g.x, g.y, g.width, g.height}), (std::vector<int>{2400, 270, 960, 540}));
}

// A status of -1 stands for a helper that did not exit normally; real exit codes lie between 0 and
// 255.
struct HelperRun {
    int status = -1;
    std::string err;
};

// Runs the helper with `args` and extra environment, its error stream captured.
pid_t start_helper(const std::vector<std::string>& args, const std::vector<std::string>& env, int* err_fd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        ::close(fds[1]);
        // putenv keeps the pointer instead of copying the text. That works here because the
        // strings stay alive in the child until execv replaces it. An entry overrides the value
        // inherited from the test process.
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(kHelper.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kHelper.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    *err_fd = fds[0];
    // The caller hands the pid and the read end to finish, which closes the one and reaps the
    // other. The parent gave up its write end above, since a reader that also holds it would never
    // see the end of the stream.
    return pid;
}

// Drains the stream before waiting for the process. The other way round, a helper that writes more
// than the pipe holds would block on its write while the test blocks in waitpid.
HelperRun finish(pid_t pid, int err_fd) {
    HelperRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err_fd, buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<size_t>(n));
    ::close(err_fd);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// Blocks until the helper ends, so it suits runs that are refused. A run that opens a window goes
// through start_helper and finish separately.
HelperRun run_helper(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int err = -1;
    pid_t pid = start_helper(args, env, &err);
    return finish(pid, err);
}

TEST(PreviewHelperProgram, RefusesWithoutAFileOrADisplay) {
    HelperRun usage = run_helper({});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err, "usage: corvane-preview <file.html|file.svg> [title]\n");

    HelperRun missing = run_helper({"nofile.html"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "can't read nofile.html: No such file or directory\n");

    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    fs::path bad = fs::temp_directory_path() / ("corvane-helper-bad-" + std::to_string(::getpid()) + ".html");
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the helper starts.
    std::ofstream(bad) << "\xff\xfe broken";
    HelperRun invalid = run_helper({bad.string()});
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err, "can't read " + bad.string() + ": the file is not valid UTF-8\n");
    fs::remove(bad);

    fs::path page = fs::temp_directory_path() / ("corvane-helper-page-" + std::to_string(::getpid()) + ".html");
    std::ofstream(page) << "<p>hi</p>";
    // The page itself is readable, so only the display can fail. Both variables are overridden
    // because a real session inherited from the test's environment would otherwise let the window
    // open.
    HelperRun no_display = run_helper({page.string()}, {"DISPLAY=:none-such", "WAYLAND_DISPLAY=none-such"});
    EXPECT_NE(no_display.status, 0);
    EXPECT_TRUE(no_display.err.starts_with("can't open a window")) << no_display.err;
    fs::remove(page);
}

using corvane::testing::VirtualDisplay;

// Gives an empty string for a window without the property, so untitled windows simply fail to
// match in find_window.
std::string window_name(Display* d, Window w) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    // The length limit counts 32-bit units, so 1024 allows titles of up to 4096 bytes. For UTF-8
    // text the count that comes back is in bytes.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    return out;
}

// Searches depth first, starting with the given window itself, because a titled window need not be
// a direct child of the root.
std::optional<Window> find_window(Display* d, Window w, const std::string& title) {
    if (window_name(d, w) == title) return w;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    // The loop condition stops at the first match instead of returning, so the child list is still
    // freed below.
    for (unsigned int i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
    if (children) XFree(children);
    return found;
}

TEST(PreviewHelperProgram, OpensATitledWindowAndEndsWhenItIsClosed) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    fs::path page = fs::temp_directory_path() / ("corvane-helper-window-" + std::to_string(::getpid()) + ".html");
    std::ofstream(page) << "<h1>Hello</h1>";

    int err = -1;
    // KDE is a desktop for which the rule tested above picks X11 when no backend is set.
    pid_t helper = start_helper({page.string()}, {"DISPLAY=" + display.name(), "XDG_CURRENT_DESKTOP=KDE",
                                                         // Xvfb has no GPU for the engine's compositing.
                                                         "WEBKIT_DISABLE_COMPOSITING_MODE=1"}, &err);
    ASSERT_GT(helper, 0);
    Display* x = XOpenDisplay(display.name().c_str());
    ASSERT_NE(x, nullptr);
    // Kept outside the lambda so that the window found by the last try is still there after the
    // polling ends.
    std::optional<Window> window;
    corvane::testing::eventually([&] {
        window = find_window(x, DefaultRootWindow(x), "Preview \u2014 Corvane");
        return window.has_value();
    });
    ASSERT_TRUE(window) << "no window titled \"Preview \u2014 Corvane\" appeared";

    XWindowAttributes attrs;
    XGetWindowAttributes(x, *window, &attrs);
    // By the halving rule above, 640 by 400 belongs to a monitor of 1280 by 800.
    EXPECT_EQ(attrs.width, 640);
    EXPECT_EQ(attrs.height, 400);

    // What a window manager sends when the user closes the window.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    // Format 32 says the data is read as longs: the protocol atom first, then a timestamp.
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, which is the helper.
    XSendEvent(x, *window, False, NoEventMask, &close);
    // Xlib buffers requests, and finish makes no X calls that would push this one out; without the
    // flush both sides would wait for each other.
    XFlush(x);
    HelperRun run = finish(helper, err);
    EXPECT_EQ(run.status, 0) << run.err;
    XCloseDisplay(x);
    fs::remove(page);
}

TEST(PreviewHelperProgram, EachPreviewKeepsItsWebsiteDataToItselfAndInMemory) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty());
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // GTK picks its display while it initialises, so both variables have to be set before this
    // call.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* first = make_web_view();
    GtkWidget* second = make_web_view();
    ASSERT_TRUE(first && second);
    // New widgets carry a floating reference. Sinking it makes the test the owner, as no container
    // takes them, and pairs with the unref at the end.
    g_object_ref_sink(first);
    g_object_ref_sink(second);
    WebKitWebsiteDataManager* first_data =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(WEBKIT_WEB_VIEW(first)));
    WebKitWebsiteDataManager* second_data =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(WEBKIT_WEB_VIEW(second)));
    EXPECT_TRUE(webkit_web_view_is_ephemeral(WEBKIT_WEB_VIEW(first)));
    EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(first_data));
    EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(second_data));
    // Being in memory is not enough: two previews sharing one ephemeral store would still see each
    // other's data.
    EXPECT_NE(first_data, second_data) << "one store for both";
    EXPECT_NE(webkit_web_view_get_context(WEBKIT_WEB_VIEW(first)), webkit_web_context_get_default());
    g_object_unref(first);
    g_object_unref(second);
}

}  // namespace
}  // namespace corvane::preview_helper
