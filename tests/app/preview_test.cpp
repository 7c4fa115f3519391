// Previews of HTML and SVG blocks: file names, the engine probes, installing
// and starting the helper (a script stands in for it), its watcher, and the
// engine pack against the loopback release server.

#include "src/app/app.hpp"
#include "src/core/base64.hpp"
#include "src/preview/pack.hpp"
#include "src/app/desktop/app_preview.hpp"
#include "src/preview/preview.hpp"
#include "src/update/download.hpp"
#include "tests/api/support/server_fixture.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/fake_programs.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/app/support/zip_builder.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with expected content fails instead of throwing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PreviewNames, HashKindAndTitle) {
    // Reference values: CPython's bytes hash with PYTHONHASHSEED=0 is SipHash-1-3 with zero keys.
    EXPECT_EQ(preview::siphash13("\xff"), 0x30406ea523c53defULL);
    // Seven bytes, less than one 8-byte word, so only the tail step of the hash is exercised.
    EXPECT_EQ(preview::siphash13("<svg/>\xff"), 0x88fb796eb2db72a6ULL);
    EXPECT_EQ(preview::siphash13("<p>hi</p>\xff"), 0x9c1b7afba2158de0ULL);
    // Twenty bytes: two full words and a tail of four, which covers the word loop and the tail
    // together.
    EXPECT_EQ(preview::siphash13("abcdefgh12345678xyz\xff"), 0x1d71b57f049a0ef9ULL);

    // The name carries the hash of the text with one 0xff byte appended, the same value as checked
    // above for this block. Equal text thus gives an equal file name.
    EXPECT_EQ(preview::preview_file_name("svg", "<svg/>"), "corvane-preview-88fb796eb2db72a6.svg");
    EXPECT_EQ(preview::preview_file_name("html", ""), "corvane-preview-30406ea523c53def.html");
    // The kind is matched with its case: only lower-case "svg" gives an SVG file and title, and
    // everything else is treated as HTML.
    EXPECT_EQ(preview::preview_file_name("SVG", "<svg/>"), "corvane-preview-88fb796eb2db72a6.html");
    EXPECT_NE(preview::preview_file_name("html", "<p>hi</p>"), preview::preview_file_name("html", "<p>ho</p>"));
    EXPECT_EQ(preview::preview_title("svg"), "SVG preview");
    EXPECT_EQ(preview::preview_title("SVG"), "HTML preview");
    EXPECT_EQ(preview::preview_title("xml"), "HTML preview");
    // Slashes stay as they are, while a space, # and % are escaped; a bare # would cut the path
    // off as a fragment, and a bare ? would start a query.
    EXPECT_EQ(preview::file_url("/tmp/a b/#x%.html"), "file:///tmp/a%20b/%23x%25.html");
    EXPECT_EQ(preview::file_url("/p"), "file:///p");
    EXPECT_EQ(preview::file_url("/home/u/My Project #2?"), "file:///home/u/My%20Project%20%232%3F");
}

TEST(PreviewEngine, GlibcVersionTable) {
    struct Case {
        std::string text;
        bool new_enough;
    };
    // The lowest accepted version is 2.38. Major and minor count as numbers, outer blanks and a
    // third part are ignored, and a missing minor, a non-number or another C library's name means
    // not new enough.
    const Case cases[] = {
        {"glibc 2.38", true}, {" glibc 3.0 \n", true}, {"glibc 2.+40", true}, {"glibc 2.37", false},
        {"glibc 2", false},   {"musl libc", false},    {"", false},           {"glibc x.40", false},
        {"glibc 2.38.1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(preview::glibc_new_enough(c.text), c.new_enough) << c.text;
}

TEST(PreviewEngine, LooksInTheFoldersThenAsksLdconfig) {
    FakePrograms fakes;
    TempDir lib;
    // The first folder does not exist, which must count as not found there rather than as an
    // error.
    preview::EngineProbe probe{{(lib.path() / "none").string(), lib.path().string()}, {"ldconfig"}};
    EXPECT_FALSE(preview::system_has_webkit(probe));
    // The folders are still without the library, so the answer now comes from the listing that
    // ldconfig prints.
    fakes.add("ldconfig", "echo '\tlibwebkit2gtk-4.1.so.0 (libc6,x86-64) => /opt/x/libwebkit2gtk-4.1.so.0'");
    EXPECT_TRUE(preview::system_has_webkit(probe));
    EXPECT_EQ(fakes.args("ldconfig"), std::vector<std::string>{"-p"});
    // With the command gone, only the file created next can make the probe succeed. Its presence
    // under the right name is enough; it is empty.
    fs::remove(fakes.bin() / "ldconfig");
    std::ofstream(lib.path() / "libwebkit2gtk-4.1.so.0") << "";
    EXPECT_TRUE(preview::system_has_webkit(probe));
}

TEST(PreviewHelper, InstallsOnlyWhenTheBytesDiffer) {
    TempDir dir;
    fs::path helper = dir.path() / "corvane-preview";
    ASSERT_TRUE(preview::install_helper(helper, "helper-bytes"));
    EXPECT_EQ(read(helper), "helper-bytes");
    EXPECT_EQ(fs::status(helper).permissions(), fs::perms(0755));
    // The bytes go through a neighbouring ".new" name, which must not be left behind after a
    // successful install.
    EXPECT_FALSE(fs::exists(dir.path() / "corvane-preview.new"));

    auto stamp = fs::last_write_time(helper);
    // Lets the clock move on, so that a needless rewrite would show as a different modification
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(preview::install_helper(helper, "helper-bytes"));
    EXPECT_EQ(fs::last_write_time(helper), stamp);

    // A comparison of sizes alone would keep the old helper here.
    ASSERT_TRUE(preview::install_helper(helper, "helper-bytez"));  // same size, one byte differs
    EXPECT_EQ(read(helper), "helper-bytez");
}

// Starts a shell script in place of the real helper and looks at two traces: the log the script
// leaves in the temporary folder, and the addresses the fake GUI was asked to open. Tests build
// options first, launch, then wait for the log or for the fallback to the browser.
class PreviewLaunch : public ::testing::Test {
protected:
    // A helper that records its arguments, folder and engine variables, then ends with `status` after `delay`.
    // The record appears whole (written aside, then renamed), so a test never reads half of it.
    std::string script(int status, double delay = 0) const {
        // The log has one line per item: the arguments, the working folder, then LD, GIO, GSTP and
        // GSTR. The form ${NAME-unset} prints "unset" only for an absent variable, so one that is
        // set but empty can be told apart.
        return "#!/bin/sh\n{ printf '%s\\n' \"$@\"; /bin/pwd; echo \"LD=${LD_LIBRARY_PATH-unset}\"; "
               "echo \"GIO=${GIO_MODULE_DIR-unset}\"; echo \"GSTP=${GST_PLUGIN_SYSTEM_PATH_1_0-unset}\"; "
               "echo \"GSTR=${GST_REGISTRY_1_0-unset}\"; } > '" +
               (dir_.path() / "helper.part").string() + "'\n/bin/mv '" + (dir_.path() / "helper.part").string() +
               "' '" + (dir_.path() / "helper.log").string() + "'\n/bin/sleep " + std::to_string(delay) + "\nexit " +
               std::to_string(status) + "\n";
    }
    // An empty library file in the probed folder stands for an installed engine. The probe has no
    // ldconfig command, so an engine on the test machine does not affect the result.
    preview::LaunchOptions options(const std::string& helper, bool system_engine) {
        fs::create_directories(dir_.path() / "lib");
        if (system_engine) std::ofstream(dir_.path() / "lib" / "libwebkit2gtk-4.1.so.0") << "";
        // The fixture keeps the script, so the options stay valid after the caller's temporary
        // string is gone, even if they only refer to it.
        helper_ = helper;
        return {.preview_folder = dir_.path() / "preview",
                .helper = helper_,
                .probe = {{(dir_.path() / "lib").string()}, {}},
                .watch_window = std::chrono::milliseconds(1000)};
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        std::ifstream in(dir_.path() / "helper.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Waiting for the file to exist is enough, because the script renames it into place once it is
    // complete.
    bool wait_log() const {
        return corvane::testing::eventually([&] { return fs::exists(dir_.path() / "helper.log"); });
    }

    TempDir dir_;
    std::string helper_;
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
};

TEST_F(PreviewLaunch, SystemEngineRunsTheHelperAsItIs) {
    auto opts = options(script(0), true);
    ASSERT_TRUE(preview::launch_helper("/tmp/x.html", "HTML preview", "file:///tmp/x.html", gui_, opts));
    ASSERT_TRUE(wait_log());
    auto lines = log_lines();
    // Two arguments, the folder and four variables make seven lines.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "/tmp/x.html");
    EXPECT_EQ(lines[1], "HTML preview");
    // With a system engine the helper keeps the folder of the process that started it.
    EXPECT_EQ(lines[2], fs::current_path().string());
    // A variable already set in the test's own environment is passed through, so its value is not
    // judged; otherwise the helper must not see it at all.
    EXPECT_EQ(lines[3], std::getenv("LD_LIBRARY_PATH") ? lines[3] : "LD=unset");
    EXPECT_EQ(lines[5], std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0") ? lines[5] : "GSTP=unset");
    // Gives the watcher time to notice the exit. Status 0 is a normal end and must not open the
    // browser as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui_->opened_urls().empty());
}

TEST_F(PreviewLaunch, PackEngineGetsItsFolderAndVariables) {
    auto opts = options(script(0), false);
    // No complete pack: nothing starts.
    EXPECT_FALSE(preview::launch_helper("/tmp/x.svg", "SVG preview", "file:///tmp/x.svg", gui_, opts));
    fs::path pack = dir_.path() / "preview" / "webkit-1";
    fs::create_directories(pack);
    // The marker file is what makes a pack folder count; the same launch was refused just before
    // it existed.
    std::ofstream(pack / ".complete") << "";
    ASSERT_TRUE(preview::launch_helper("/tmp/x.svg", "SVG preview", "file:///tmp/x.svg", gui_, opts));
    ASSERT_TRUE(wait_log());
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 7u);
    // With a pack engine the helper runs inside the pack folder, and the variables below point its
    // libraries, modules and plugin registry there too.
    EXPECT_EQ(lines[2], pack.string());
    EXPECT_EQ(lines[3], "LD=" + (pack / "lib").string());
    EXPECT_EQ(lines[4], "GIO=" + (pack / "gio/modules").string());
    EXPECT_EQ(lines[5], "GSTP=");
    EXPECT_EQ(lines[6], "GSTR=" + (pack / "gst-registry.bin").string());
}

TEST_F(PreviewLaunch, AFailedStartWithinTheWindowOpensTheBrowser) {
    auto opts = options(script(1), true);
    opts.watch_window = std::chrono::seconds(50);  // a slow start on a busy machine is still within it
    // Launching reports success as soon as the helper has started. Its exit status 1 is seen only
    // later by the watcher, which then opens the address given as the third argument.
    ASSERT_TRUE(preview::launch_helper("/tmp/x.html", "HTML preview", "file:///tmp/x.html", gui_, opts));
    ASSERT_TRUE(corvane::testing::eventually([&] { return !gui_->opened_urls().empty(); }));
    EXPECT_EQ(gui_->opened_urls(), std::vector<std::string>{"file:///tmp/x.html"});
    EXPECT_GE(gui_->repaints(), 1);
}

TEST_F(PreviewLaunch, AHelperPastTheWindowIsLeftAlone) {
    // The helper fails after 1.5 seconds, half a second past the one-second window. The two-second
    // wait below outlasts that exit, so a late fallback would be seen.
    auto opts = options(script(1, 1.5), true);
    ASSERT_TRUE(preview::launch_helper("/tmp/x.html", "HTML preview", "file:///tmp/x.html", gui_, opts));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(gui_->opened_urls().empty());
}

TEST_F(PreviewLaunch, OnlyTheClientsOwnHelperRuns) {
    auto opts = options(script(0), true);
    // A foreign file in the helper's place that cannot be replaced: the folder's
    // "corvane-preview.new" is a folder, so the write fails.
    fs::create_directories(dir_.path() / "preview" / "corvane-preview.new");
    // This script would run and end well, so only a comparison of its bytes with the expected
    // helper can lead to the refusal.
    std::ofstream(dir_.path() / "preview" / "corvane-preview") << "#!/bin/sh\nexit 0\n";
    EXPECT_FALSE(preview::launch_helper("/tmp/x.html", "HTML preview", "file:///tmp/x.html", gui_, opts));
}

// Drives the whole preview action on a real app object, with its configuration in a temporary
// folder and no display to open a window on. What a test can observe is the written file, the
// toasts, the dialog and the addresses opened.
class PreviewOpen : public ::testing::Test {
protected:
    // The environment is prepared before the app is created, so that the app and any helper it
    // starts see the temporary configuration and no display.
    void SetUp() override {
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            // Only variables that were set are remembered; TearDown then leaves the others unset
            // instead of giving them an empty value.
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
            ::unsetenv(name);
        }
        app_ = app::App::create({.gui = gui_, .config = app::Config{}, .start_release_check = {}}).value();
    }
    void TearDown() override {
        // The app goes first, while the environment it was created in is still in place.
        app_.reset();
        ::unsetenv("CORVANE_CONFIG");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    TempDir dir_;
    FakePrograms fakes_{true};
    std::shared_ptr<FakeGui> gui_ = std::make_shared<FakeGui>();
    std::unique_ptr<app::App> app_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PreviewOpen, HugeBlocksAreRefused) {
    // This is 50 * 1,048,576 bytes and the toast calls it 50.0 MB, so sizes in the message are
    // counted in units of 2^20.
    preview::open_preview(*app_, "html", std::string(size_t{50} << 20, 'x'));
    ASSERT_EQ(app_->toasts.size(), 1u);
    EXPECT_EQ(app_->toasts[0].text, "Could not write preview: the text is too large (50.0 MB; at most 16 MB)");
    fs::path priv = fakes_.tmp() / ("corvane-" + std::to_string(::getuid()));
    // The private folder may be missing or empty; either shows that the size was checked before
    // any file was written.
    EXPECT_FALSE(fs::exists(priv) && !fs::is_empty(priv));
}

TEST_F(PreviewOpen, WritesTheFileAndFallsBackToTheBrowserWithoutADisplay) {
    // The real helper starts and, with no display to open, ends unsuccessfully at once.
    // However slowly it starts, its failure falls within the window.
    app_->preview_watch_window = std::chrono::seconds(50);
    preview::open_preview(*app_, "svg", "<svg/>");
    fs::path file = fakes_.tmp() / ("corvane-" + std::to_string(::getuid())) / "corvane-preview-88fb796eb2db72a6.svg";
    EXPECT_EQ(read(file), "<svg/>");
    ASSERT_TRUE(corvane::testing::eventually([&] { return !gui_->opened_urls().empty(); }));
    EXPECT_EQ(gui_->opened_urls(), std::vector<std::string>{preview::file_url(file)});
    // The helper is installed only when there is an engine to run it with, so its bytes are
    // compared only on such a machine. The preview folder lies beside the configuration file.
    if (preview::system_has_webkit()) {
        EXPECT_EQ(read(dir_.path() / "preview" / "corvane-preview"), preview::embedded_helper());
    }
}

TEST_F(PreviewOpen, WithoutAnEngineThePreviewWaitsForTheDownloadInADialog) {
    if (preview::system_has_webkit()) GTEST_SKIP() << "this machine has the web engine";
    fakes_.add("getconf", "echo 'glibc 2.39'");
    // Already downloading: no second download starts, and the request waits for this one.
    preview::set_pack_state(preview::PackDownloading{0.2f});
    preview::open_preview(*app_, "html", "<p>hi</p>",
                          preview::PackSource{"https://releases.example/webkit.zip", std::string(64, 'a')});
    const auto* waiting = app_->modal.get<app::Modal::PreviewEngine>();
    ASSERT_TRUE(waiting);
    // The block is already on disk while the dialog waits, so the request needs to carry only the
    // file, its title and its address.
    EXPECT_EQ(read(waiting->request.file), "<p>hi</p>");
    EXPECT_EQ(waiting->request.title, "HTML preview");
    EXPECT_EQ(waiting->request.url, preview::file_url(waiting->request.file));
    EXPECT_TRUE(gui_->opened_urls().empty()) << "the browser opens only if the user stops waiting";
    // The state is held in a local because get_if returns a pointer into it.
    const preview::PackState now = preview::pack_state();
    const auto* state = std::get_if<preview::PackDownloading>(&now);
    ASSERT_TRUE(state);
    // An unchanged fraction shows that the running download was left alone and not started over.
    EXPECT_FLOAT_EQ(state->fraction, 0.2f);
    // The pack state is shared by the whole process, so it is put back for the tests that follow.
    preview::set_pack_state(preview::PackIdle{});
}

// A build given no pack offers no download that must fail: the preview says what it
// needs and opens in the browser, whatever the C library.
TEST_F(PreviewOpen, WithoutAnEngineOrAPackThePreviewSaysWhatItNeeds) {
    if (preview::system_has_webkit()) GTEST_SKIP() << "this machine has the web engine";
    // A version above the 2.38 limit, so the C library cannot be the reason that no download is
    // offered.
    fakes_.add("getconf", "echo 'glibc 2.39'");
    preview::set_pack_state(preview::PackIdle{});
    // The default source depends on the build. This part runs only where none was given; the call
    // with nullopt below covers every build.
    if (!preview::published_pack()) {
        preview::open_preview(*app_, "html", "<p>default</p>");
        EXPECT_FALSE(app_->modal.get<app::Modal::PreviewEngine>());
        EXPECT_EQ(gui_->opened_urls().size(), 1u);
    }
    preview::open_preview(*app_, "svg", "<svg/>", std::nullopt);
    EXPECT_FALSE(app_->modal.get<app::Modal::PreviewEngine>());
    EXPECT_TRUE(std::holds_alternative<preview::PackIdle>(preview::pack_state())) << "no download started";
    fs::path file = fakes_.tmp() / ("corvane-" + std::to_string(::getuid())) / "corvane-preview-88fb796eb2db72a6.svg";
    ASSERT_FALSE(gui_->opened_urls().empty());
    // The last address is the one compared, since the block above may already have opened another.
    EXPECT_EQ(gui_->opened_urls().back(), preview::file_url(file));
    ASSERT_FALSE(app_->toasts.empty());
    EXPECT_EQ(app_->toasts.back().text, "Previews need WebKitGTK 4.1 (libwebkit2gtk-4.1); this one opens in the browser");
}

// Runs the pack download task against the loopback server, with the preview folder under a
// temporary configuration path. Each test publishes an archive or sets a fault, runs the task to
// its toast, and then looks at the folder and the shared pack state.
class PackServerTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ::setenv("CORVANE_CONFIG", (dir_.path() / "config.json").c_str(), 1);
        // Clears what an earlier test in this process may have left in the shared state.
        preview::set_pack_state(preview::PackIdle{});
    }
    void TearDown() override { ::unsetenv("CORVANE_CONFIG"); }
    // Puts the archive on the server and returns its address with the digest of these exact bytes.
    // A test that wants a mismatch changes the digest afterwards.
    preview::PackSource publish(const std::string& archive, bool chunked = false) {
        server_->admin("POST", "/__admin/publish",
                       {{"files", {{"webkit-1/webkit-linux-amd64.zip", base64::encode(archive)}}}, {"chunked", chunked}});
        return {server_->base_url() + "/halvenmoor/corvane-gui/releases/download/webkit-1/webkit-linux-amd64.zip",
                update::sha256_hex(archive)};
    }
    // Relies on the task turning both outcomes into a toast: a failed download arrives as a
    // Warning message, not as a failed Result.
    std::pair<std::string, app::ToastKind> toast_of(Result<app::AppMessage> message) {
        auto* toast = message->get<app::AppMessage::Toast>();
        return {toast->text, toast->kind};
    }
    fs::path preview_folder() const { return dir_.path() / "preview"; }
    TempDir dir_;
};

TEST_F(PackServerTest, UnpacksReplacesOlderPacksAndKeepsTheHelper) {
    // Two other pack folders, a leftover inside the folder about to be installed, and a helper:
    // the first three must go and the last must stay.
    fs::create_directories(preview_folder() / "webkit-0");
    fs::create_directories(preview_folder() / "webkit-old");
    fs::create_directories(preview_folder() / "webkit-1" / "stale");
    std::ofstream(preview_folder() / "corvane-preview") << "helper";
    // The entries are stored with mode 0600, yet the unpacked file is expected to have 0755 below,
    // so the modes in the archive do not decide.
    auto source = publish(make_zip({{"lib/", ""}, {"lib/libwebkit.so", "elf"}, {"gio/modules/libgio.so", "mod"}}, 0600), true);
    auto [text, kind] = toast_of(run(preview::download_pack_task(source)));
    EXPECT_EQ(text, "Preview engine ready: previews open in their own window");
    EXPECT_EQ(kind, app::ToastKind::Success);
    EXPECT_TRUE(std::holds_alternative<preview::PackReady>(preview::pack_state()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(preview_folder())) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // The exact list also shows that no archive or part folder remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"corvane-preview", "webkit-1"}));
    EXPECT_TRUE(fs::exists(preview_folder() / "webkit-1" / ".complete"));
    // The new pack replaces the old folder of the same name; merging the two would have kept this
    // entry.
    EXPECT_FALSE(fs::exists(preview_folder() / "webkit-1" / "stale"));
    EXPECT_EQ(read(preview_folder() / "webkit-1" / "lib" / "libwebkit.so"), "elf");
    EXPECT_EQ(fs::status(preview_folder() / "webkit-1" / "gio" / "modules" / "libgio.so").permissions(), fs::perms(0755));
    EXPECT_EQ(preview::pack_dir(), preview_folder() / "webkit-1");
}

TEST_F(PackServerTest, FailuresLeaveNoCountedPack) {
    std::string good = make_zip({{"lib/a.so", "a"}});
    // The digest differs: nothing is written.
    auto source = publish(good);
    source.sha256 = std::string(64, '0');
    auto [text, kind] = toast_of(run(preview::download_pack_task(source)));
    // The message gives both digests, the computed one first and the expected one after it.
    EXPECT_EQ(text, "Couldn't download the preview engine: the download is damaged (checksum " + update::sha256_hex(good) +
                        ", expected " + std::string(64, '0') + ")");
    EXPECT_EQ(kind, app::ToastKind::Warning);
    EXPECT_TRUE(!fs::exists(preview_folder()) || fs::is_empty(preview_folder())) << "the download is not kept";
    ASSERT_TRUE(std::holds_alternative<preview::PackFailed>(preview::pack_state()));

    // An entry climbing out of the folder: the part folder stays, no pack counts.
    auto escaping = publish(make_zip({{"lib/a.so", "a"}, {"../x", "evil"}}));
    std::tie(text, kind) = toast_of(run(preview::download_pack_task(escaping)));
    EXPECT_EQ(text, "Couldn't download the preview engine: the download has a file outside its folder");
    EXPECT_FALSE(fs::exists(dir_.path() / "x"));
    EXPECT_TRUE(fs::exists(preview_folder() / "webkit-1.part"));
    // Unpacking happens under the ".part" name, so an attempt that stopped halfway is not taken
    // for an installed pack.
    EXPECT_FALSE(preview::pack_dir());

    // The next installation clears the part folder first.
    std::tie(text, kind) = toast_of(run(preview::download_pack_task(publish(good))));
    EXPECT_EQ(kind, app::ToastKind::Success);
    EXPECT_FALSE(fs::exists(preview_folder() / "webkit-1.part"));

    server_->reset();
    // The reset has removed the published archive. This source still carries the wrong digest, but
    // the 404 ends the task before there is a body to check.
    std::tie(text, kind) = toast_of(run(preview::download_pack_task(source)));
    EXPECT_TRUE(text.starts_with("Couldn't download the preview engine: 404")) << text;
}

// The peak of this process's resident memory, in bytes, since the last reset.
size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel writes the value in kB: for "VmHWM: 2048 kB" the six label characters are
        // dropped, the blanks skipped, and 2048 * 1024 = 2,097,152 bytes returned.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    // Zero means that the line was not found; the caller asserts that its first reading is greater
    // than zero, so such a system cannot pass by accident.
    return 0;
}

TEST_F(PackServerTest, AnEndlessPackGoesToDiskAndEndsAtItsLimit) {
    server_->fault({{"path", "/endless-pack.zip"}, {"status", 200}, {"endless", "z"}});
    // The third value lowers the size limit to 96 MiB. The body never ends, so this limit stops
    // the task and the digest is never compared.
    preview::PackSource source{server_->base_url() + "/endless-pack.zip", std::string(64, '0'), size_t{96} << 20};
    // The kernel's peak counter starts again from what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // Must be read after the counter is reset; an earlier, higher peak would hide the growth
    // during the download.
    const size_t before = peak_resident();
    auto [text, kind] = toast_of(run(preview::download_pack_task(source)));
    const size_t peak = peak_resident();
    EXPECT_EQ(text, "Couldn't download the preview engine: the download is too large");
    EXPECT_EQ(kind, app::ToastKind::Warning);
    ASSERT_GT(before, 0u);
    // Holding the body in memory would raise the peak by close to 96 MiB, three times what is
    // allowed here. The peak can only rise between resets, so the subtraction does not wrap.
    EXPECT_LT(peak - before, size_t{32} << 20) << "the body was held in memory";
    // is_empty throws for a missing path, so the preview folder itself is expected to exist by
    // now.
    EXPECT_TRUE(fs::is_empty(preview_folder())) << "the part that arrived is removed";
    EXPECT_FALSE(preview::pack_dir());
}

}  // namespace
}  // namespace corvane::test
