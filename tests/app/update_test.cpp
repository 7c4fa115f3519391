// The update check and install against the loopback release server.

#include "src/update/check.hpp"
#include "src/update/download.hpp"
#include "src/update/install.hpp"
#include "src/app/app.hpp"
#include "src/core/base64.hpp"
#include "tests/api/support/server_fixture.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/app/support/zip_builder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace corvane::test {
namespace {

using app::AppMessage;
using update::ReleaseInfo;

// A version is exactly three numbers. Spaces around it and leading v's are dropped, and what
// follows a - or + is ignored, so 1.3.0-rc1 reads as 1.3.0. Two numbers, an empty part or a letter
// in a part give none, and so does 18446744073709551616, which is one more than 64 bits can hold.
TEST(UpdateVersion, ParsesThreeNumbers) {
    struct Case {
        std::string tag;
        std::optional<update::Version> version;
    };
    const Case cases[] = {
        {"v1.2.3", update::Version{1, 2, 3}},     {"1.2.3", update::Version{1, 2, 3}},
        {" vv1.10.0 ", update::Version{1, 10, 0}}, {"1.3.0-rc1", update::Version{1, 3, 0}},
        {"1.3.0+build5", update::Version{1, 3, 0}}, {"2.0", std::nullopt},
        {"3", std::nullopt},                        {"1..2", std::nullopt},
        {"1.2.x", std::nullopt},                    {"1.2.18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(update::parse_version(c.tag), c.version) << c.tag;
}

json::Value record(const std::string& tag, const std::string& base = "https://r.example/d") {
    // The tag keeps its v, but the file names and the page use the bare number: v1.3.0 gives
    // corvane-1.3.0-linux-amd64.zip. The archive is asset 0 and the checksum file asset 1,
    // positions the tests below rely on when they remove or change one.
    std::string v = tag.starts_with("v") ? tag.substr(1) : tag;
    return {{"tag_name", tag},
            {"draft", false},
            {"prerelease", false},
            {"html_url", "https://r.example/release/" + v},
            {"assets",
             {{{"name", "corvane-" + v + "-linux-amd64.zip"},
               {"browser_download_url", base + "/corvane-" + v + "-linux-amd64.zip"}},
              {{"name", "SHA256SUMS-" + v + ".txt"}, {"browser_download_url", base + "/SHA256SUMS-" + v + ".txt"}}}}};
}

TEST(UpdateOffer, OnlyNewerUsableReleasesAreOffered) {
    auto offered = update::offered_release(record("v1.3.0"));
    ASSERT_TRUE(offered);
    EXPECT_EQ(*offered, (ReleaseInfo{"1.3.0", "corvane-1.3.0-linux-amd64.zip", "https://r.example/d/corvane-1.3.0-linux-amd64.zip",
                                     "https://r.example/d/SHA256SUMS-1.3.0.txt", "https://r.example/release/1.3.0"}));
    // These lines hold only for a build that counts 1.2.3 as newer and 1.2.2 as not, so they have
    // to move along with the program's own version. 1.10.0 shows that the parts compare as
    // numbers; as text it would sort before 1.2.2.
    EXPECT_TRUE(update::offered_release(record("1.2.3")));
    EXPECT_TRUE(update::offered_release(record("1.10.0")));
    EXPECT_FALSE(update::offered_release(record("1.2.2")));
    EXPECT_FALSE(update::offered_release(record("v1.2.2")));
    // Has no third number, so there is no version to compare, however high it looks.
    EXPECT_FALSE(update::offered_release(record("2.0")));
    EXPECT_FALSE(update::offered_release(json::Value::array()));

    auto draft = record("1.3.0");
    draft["draft"] = true;
    EXPECT_FALSE(update::offered_release(draft));
    auto pre = record("1.3.0");
    pre["prerelease"] = true;
    EXPECT_FALSE(update::offered_release(pre));

    auto no_archive = record("1.3.0");
    // Without the archive there is nothing to install, so nothing is offered. A missing checksum
    // file, tried next, still gives an offer, only without checksums_url; the install is what
    // refuses that one.
    no_archive["assets"].erase(0);
    EXPECT_FALSE(update::offered_release(no_archive));
    auto no_sums = record("1.3.0");
    no_sums["assets"].erase(1);
    auto without = update::offered_release(no_sums);
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->checksums_url);
    no_sums["assets"] = "not a list";
    EXPECT_FALSE(update::offered_release(no_sums));

    // Downloads anyone on the way could swap are never offered; loopback is for tests.
    EXPECT_FALSE(update::offered_release(record("1.3.0", "http://r.example/d")));
    EXPECT_FALSE(update::offered_release(record("1.3.0", "ftp://r.example/d")));
    EXPECT_TRUE(update::offered_release(record("1.3.0", "http://127.0.0.1:9/d")));
    auto mixed = record("1.3.0");
    // The archive's address stays https here. One plain address among the two is enough to refuse
    // the whole release.
    mixed["assets"][1]["browser_download_url"] = "http://r.example/SHA256SUMS-1.3.0.txt";
    EXPECT_FALSE(update::offered_release(mixed));
}

TEST(UpdateOffer, PlainHttpOnlyToAnAddressOfThisMachine) {
    const std::pair<const char*, bool> cases[] = {
        {"https://releases.example/d", true},
        {"http://127.0.0.1:9/d", true},
        {"http://127.255.3.4/d", true},
        {"http://localhost:8080/d", true},
        {"http://[::1]:9/d", true},
        {"http://127.hop.localhost/d", false},
        {"http://127.0.0.1.example.net/d", false},
        {"http://127.example/d", false},
        {"http://localhost.example/d", false},
        {"http://128.0.0.1/d", false},
        {"http://0.0.0.0/d", false},
        {"http://[::2]/d", false},
        {"http://[::ffff:8.8.8.8]/d", false},
        {"http://10.0.0.1/d", false},
        {"ftp://127.0.0.1/d", false},
    };
    for (const auto& [url, secure] : cases) EXPECT_EQ(update::secure_download_url(url), secure) << url;
}

TEST(UpdateOffer, OnlyAWebPageIsKeptAsTheReleasePage) {
    const struct {
        const char* page;
        bool kept;
    } cases[] = {
        {"https://r.example/release/1.3.0", true},
        {"file:///etc/passwd", false},
        {"http://r.example/release/1.3.0", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https://r.example/a b", false},
        {"https://r.example/\n--new-window", false},
        {"-https://r.example/", false},
        {"", false},
    };
    // A page that is refused does not hold back the update: the release is still offered, with an
    // empty page_url. The same rows go through is_release_page, so the two must agree.
    for (const auto& c : cases) {
        auto r = record("v1.3.0");
        r["html_url"] = c.page;
        auto offered = update::offered_release(r);
        ASSERT_TRUE(offered) << c.page;
        EXPECT_EQ(offered->page_url, c.kept ? std::string(c.page) : std::string()) << c.page;
        EXPECT_EQ(update::is_release_page(c.page), c.kept) << c.page;
    }
}

TEST(UpdateChecksums, FindsTheArchiveLine) {
    // Only the archive's name matters to the lookup, so the addresses are left empty.
    ReleaseInfo r{"1.3.0", "corvane-1.3.0-linux-amd64.zip", "", std::nullopt, ""};
    EXPECT_EQ(update::expected_digest("ABCDEF01  corvane-1.3.0-linux-amd64.zip\n", r.archive_name), "abcdef01");
    // A line with no gap is passed over, and neither the * before the name nor the \r at the end
    // counts as part of the name.
    EXPECT_EQ(update::expected_digest("nospace\naa *corvane-1.3.0-linux-amd64.zip\r\n", r.archive_name), "aa");
    // A tab separates as well as spaces do, and the last line needs no newline.
    EXPECT_EQ(update::expected_digest("bb\tcorvane-1.3.0-linux-amd64.zip", r.archive_name), "bb");
    EXPECT_FALSE(update::expected_digest("cc  other.zip\n", r.archive_name));
    EXPECT_EQ(update::not_in_checksums_error(r).to_string(),
              "corvane-1.3.0-linux-amd64.zip is not in the release's checksum file");
}

// Writes `value` in `bytes` little-endian bytes at `at`.
void put(std::string& out, size_t at, uint64_t value, size_t bytes) {
    // Byte i takes bits 8 * i and up, so 62 in two bytes becomes 0x3e, 0x00. Indexing does not
    // grow the string: out must already reach at + bytes.
    for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A program of this computer's kind: an ELF header for its processor, one program
// header whose segment is the whole file, then `body`.
std::string program(const std::string& body, unsigned machine = 62, unsigned char word = 2) {
    // 64 bytes for the ELF header and 56 for the one program header. The zero fill matters, as
    // fields not set below, among them the segment's file offset and the place of the section
    // headers, are meant to be 0.
    std::string out(64 + 56, '\0');
    // The literal is split because E is a hex digit: written in one piece, the escape would run on
    // into it.
    out.replace(0, 4, "\x7f" "ELF");
    out[4] = static_cast<char>(word);
    out[5] = 1;  // little-endian
    out[6] = 1;
    put(out, 16, 3, 2);  // position-independent executable
    put(out, 18, machine, 2);
    put(out, 32, 64, 8);  // program headers right after the header
    put(out, 52, 64, 2);
    // The size of one program header, followed by how many there are. Header n is found at 64 + n
    // * 56, which is where with_interpreter puts its second one.
    put(out, 54, 56, 2);
    put(out, 56, 1, 2);
    out += body;
    // Set once the body is in place, since the segment's sizes below are the length of the
    // finished file. With the body "new program" (11 bytes) the file has 131 bytes, and the start
    // at 120 lies inside the segment.
    put(out, 24, 64 + 56, 8);      // it starts after its headers
    put(out, 64, 1, 4);            // a loaded segment
    put(out, 64 + 4, 5, 4);        // that may be read and run
    put(out, 64 + 32, out.size(), 8);  // of the whole file
    put(out, 64 + 40, out.size(), 8);
    return out;
}

// The program with a second program header naming `interpreter` as its loader.
std::string with_interpreter(const std::string& body, const std::string& interpreter) {
    std::string out = program(body);
    // The closing zero byte belongs to the name as stored in the file, and the size written below
    // counts it.
    std::string path = interpreter + '\0';
    std::string header(56, '\0');
    put(header, 0, 3, 4);  // the loader's name
    // The name will follow the body, which the inserted header moves on by 56 bytes. For an
    // 11-byte body that is 131 + 56 = 187.
    put(header, 8, out.size() + 56, 8);
    put(header, 32, path.size(), 8);
    // Goes directly behind the first program header, as the table has to be one unbroken run. The
    // count then becomes 2, and the start moves from 120 to 176.
    out.insert(64 + 56, header);
    put(out, 56, 2, 2);
    put(out, 24, 64 + 112, 8);
    out += path;
    // The first segment's sizes, still those from program(), are written again so that it covers
    // the new header and the name too.
    put(out, 64 + 32, out.size(), 8);
    put(out, 64 + 40, out.size(), 8);
    return out;
}

// The program, with the header field at `at` (`bytes` wide) set to `value`.
std::string with_field(std::string p, size_t at, uint64_t value, size_t bytes) {
    // Works on its own copy, so calls can be nested to change several fields of one program.
    put(p, at, value, bytes);
    return p;
}

TEST(UpdateProgramCheck, ARealProgramPasses) {
    // The running test is itself a properly linked program for this machine, so this catches a
    // check that has become too strict for real files, which the tiny made-up ones would not show.
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    auto checked = update::check_program(fd, static_cast<size_t>(st.st_size));
    ::close(fd);
    EXPECT_TRUE(checked) << checked.error().to_string();
}

// The file this process's loader was mapped from, after its links.
std::string own_loader() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // A line of the map ends with the file's path, so the first slash starts it. Lines without
        // one are memory that has no path.
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        if (std::filesystem::path(path).filename().string().starts_with("ld-")) return path;
    }
    return {};
}

TEST(UpdateProgramCheck, TheLoaderMustBeOneForThisMachine) {
    TempDir dir;
    const std::string loader = own_loader();
    // An empty path means no mapped file has a name starting with ld-, as in a statically linked
    // test, and the rows below could not be built.
    ASSERT_FALSE(loader.empty());
    auto file = [&](const std::string& name, const std::string& bytes) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        // All made files may be run, so the row about a loader that cannot be run has to take that
        // permission away again.
        std::filesystem::permissions(path, std::filesystem::perms(0755));
        return path.string();
    };
    auto link = [&](const std::string& name, const std::string& target) {
        const auto path = dir.path() / name;
        std::filesystem::create_symlink(target, path);
        return path.string();
    };
    const auto fifo = dir.path() / "fifo";
    // Opening a pipe for reading normally waits for a writer, and there is none. The row that uses
    // it would therefore hang a check that opened it in the plain way.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0755), 0);
    struct Case {
        std::string name, loader;
        bool passes;
    };
    // Links are judged by what they finally lead to, so a link to the loader passes and a link to
    // the shell does not. ld-made.so is the yardstick for the made files: the rows for another
    // processor, another word size, an executable type and a missing run permission each differ
    // from it in that one point, so that point must be what refuses them.
    const Case cases[] = {
        {"this machine's loader", loader, true},
        {"a link to it", link("ld-link.so", loader), true},
        {"a link to a link to it", link("ld-link2.so", dir.path() / "ld-link.so"), true},
        {"a shared object of this machine that needs no loader", file("ld-made.so", program("loader")), true},
        {"the shell", "/bin/sh", false},
        {"a link to the shell", link("ld-sh.so", "/bin/sh"), false},
        {"a shell script", file("ld-script.so", "#!/bin/sh\nexit 0\n"), false},
        {"a loader of another processor", file("ld-arm.so", program("loader", 183)), false},
        {"a loader of another word size", file("ld-32.so", program("loader", 62, 1)), false},
        {"an executable, not a shared object", file("ld-exec.so", with_field(program("loader"), 16, 2, 2)), false},
        {"a loader that cannot be run", [&] {
             std::string p = file("ld-noexec.so", program("loader"));
             std::filesystem::permissions(p, std::filesystem::perms(0644));
             return p;
         }(), false},
        {"a pipe", fifo.string(), false},
    };
    for (const Case& c : cases) {
        // The same file is written anew for each row; the program in it stays sound, and only the
        // loader it names changes.
        const auto path = dir.path() / "corvane";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << with_interpreter("new program", c.loader);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto checked = update::check_program(fd, std::filesystem::file_size(path));
        ::close(fd);
        EXPECT_EQ(static_cast<bool>(checked), c.passes) << c.name << " (" << c.loader << ")";
    }
}

class UpdateServerTest : public ServerTest {
protected:
    // The path ends in the tag because the files are published under v1.3.0/, and record() adds
    // the file name to it.
    std::string download_base() const { return server_->base_url() + "/halvenmoor/corvane-gui/releases/download/v1.3.0"; }

    // Publishes 1.3.0 with this archive and checksum file.
    ReleaseInfo publish(const std::string& archive, std::optional<std::string> sums = std::nullopt, bool chunked = false) {
        // With no checksum text given, a matching one is made from the archive itself, even a
        // broken one. Such an archive passes the checksum and reaches the checks that come after
        // it.
        if (!sums) sums = update::sha256_hex(archive) + "  corvane-1.3.0-linux-amd64.zip\n";
        server_->admin("POST", "/__admin/publish",
                       {{"record", record("v1.3.0", download_base())},
                        {"files",
                         {{"v1.3.0/corvane-1.3.0-linux-amd64.zip", base64::encode(archive)},
                          {"v1.3.0/SHA256SUMS-1.3.0.txt", base64::encode(*sums)}}},
                        {"chunked", chunked}});
        // Taken from the same record that was published, so the addresses match what the server
        // holds. The dereference relies on 1.3.0 being newer than this build and on plain http
        // being allowed on the loopback.
        return *update::offered_release(record("v1.3.0", download_base()));
    }

    // A program folder with the old program in it.
    std::filesystem::path old_program() {
        std::filesystem::path exe = dir_.path() / "app" / "corvane";
        std::filesystem::create_directories(exe.parent_path());
        std::ofstream(exe) << "old program";
        // Differs from the 0644 that make_zip gives its files, so a test can tell whether the
        // installed program kept the old one's permissions.
        std::filesystem::permissions(exe, std::filesystem::perms(0750));
        return exe;
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Result<std::string> install(const ReleaseInfo& release, std::shared_ptr<app::InstallProgress> progress = nullptr) {
        if (!progress) progress = std::make_shared<app::InstallProgress>();
        // old_program() writes the old file anew on each call, so every install through this
        // helper starts from the same content and permissions, even after an earlier one has
        // replaced it.
        return run(update::install_release(release, progress, old_program()));
    }
    // Lists whatever lies beside the program, which shows up any temporary file an install leaves
    // behind.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "app")) out.push_back(e.path().filename());
        return out;
    }

    TempDir dir_;
};

TEST_F(UpdateServerTest, CheckFindsTheLatestRelease) {
    // The check reads the record and not the archive, so the content need not be a program.
    publish(make_zip({{"corvane", "new"}}));
    auto message = run(update::check_task(server_->base_url() + "/api/v1/repos/halvenmoor/corvane-gui/releases/latest"));
    ASSERT_TRUE(message);
    auto* checked = message->get<AppMessage::UpdateChecked>();
    ASSERT_TRUE(checked && checked->release);
    EXPECT_EQ(checked->release->version, "1.3.0");
    EXPECT_EQ(checked->release->archive_url, download_base() + "/corvane-1.3.0-linux-amd64.zip");
    auto log = server_->log();
    // One request is the whole check, and the lines below make sure it carries the updater's own
    // user agent and no authorization header.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["headers"]["user-agent"], "corvane-updater/" CORVANE_VERSION);
    EXPECT_FALSE(log[0]["headers"].contains("authorization"));
}

TEST_F(UpdateServerTest, CheckFailuresMeanNoUpdate) {
    const std::string latest = server_->base_url() + "/api/v1/repos/halvenmoor/corvane-gui/releases/latest";
    // A failed check still yields a message, only with no release in it, so each failure is looked
    // for there and not as an error.
    auto nothing = [&](const std::string& url) {
        auto message = run(update::check_task(url));
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->get<AppMessage::UpdateChecked>()->release) << url;
    };
    nothing(latest);  // nothing published: 404
    // Status 200 with a body that is not JSON: success by its status, yet nothing that can be read
    // as a release.
    server_->fault({{"path", "/api/v1/repos/halvenmoor/corvane-gui/releases/latest"}, {"status", 200}, {"body", "<html>"}});
    nothing(latest);
    nothing("http://127.0.0.1:1/closed");
    nothing("http://example.invalid/latest");  // not secure
}

TEST_F(UpdateServerTest, InstallReplacesTheProgramInOneSwap) {
    // The program lies in a folder of the archive, which shows that it is found by its file name
    // at any depth and not only at the top.
    ReleaseInfo release =
        publish(make_zip({{"corvane-1.3.0/", ""}, {"corvane-1.3.0/corvane", program("new program")}}), {}, false);
    auto progress = std::make_shared<app::InstallProgress>();
    auto installed = install(release, progress);
    ASSERT_TRUE(installed) << installed.error().to_string();
    std::filesystem::path exe = dir_.path() / "app" / "corvane";
    EXPECT_EQ(*installed, exe.string());
    EXPECT_EQ(read(exe), program("new program"));
    // The archive stores 0644, so 0750 can only have come from the program that was replaced.
    EXPECT_EQ(std::filesystem::status(exe).permissions(), std::filesystem::perms(0750));
    // The program is alone in its folder, so nothing from the download or the swap stayed behind.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"corvane"});
    EXPECT_FLOAT_EQ(progress->get(), 1.0f);
    for (const auto& entry : server_->log()) EXPECT_EQ(entry["headers"]["user-agent"], "corvane-updater/" CORVANE_VERSION);
}

TEST_F(UpdateServerTest, InstallWithoutAnnouncedLengthStillCompletes) {
    std::string archive = make_zip({{"corvane", program("streamed")}});
    // Other files first, a line without a gap, an upper-case digest and the "*" mode marker.
    std::string sums = "0000  other.zip\nnogap\n";
    std::string digest = update::sha256_hex(archive);
    // Lower-case digits are what sha256_hex gives, so this checks that the comparison ignores
    // case. The cast is needed because toupper is undefined for negative char values.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sums += digest + "  *corvane-1.3.0-linux-amd64.zip\n";
    // The last argument sends the archive in chunks, so the install has to manage without knowing
    // its length beforehand.
    ReleaseInfo release = publish(archive, sums, true);
    auto installed = install(release);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(read(dir_.path() / "app" / "corvane"), program("streamed"));
}

TEST_F(UpdateServerTest, BadDownloadsChangeNothing) {
    struct Case {
        std::string name;
        std::string archive;
        std::optional<std::string> sums;
        std::string error;
    };
    std::string good = make_zip({{"corvane", program("new program")}});
    std::string damaged = good;
    // Flips one bit in the middle. The length stays the same, so only the checksum, still that of
    // the good archive, can tell the two apart.
    damaged[damaged.size() / 2] ^= 0x20;
    const std::string want = update::sha256_hex(good);
    // Rows without a checksum text get a matching one from publish(), so what refuses them is a
    // later check. The program rows start from a sound program and spoil one thing in it: offset
    // 32 holds the place of the program headers, 56 their count, 64 + 32 the segment's size in the
    // file. In the row cut short, the header claims 64 + 56 + 4096 = 4216 bytes and 2000 are
    // there. In the last row the good program comes first, and the empty one after it must still
    // refuse the download.
    const Case cases[] = {
        {"one byte changed", damaged, want + "  corvane-1.3.0-linux-amd64.zip\n",
         "the download is damaged (checksum " + update::sha256_hex(damaged) + ", expected " + want +
             "); nothing was changed"},
        {"not in the checksum file", good, "abc  corvane-1.2.9-linux-amd64.zip\n",
         "corvane-1.3.0-linux-amd64.zip is not in the release's checksum file"},
        {"not a zip", "this is no zip", std::nullopt, "the download isn't a valid zip: "},
        {"truncated", good.substr(0, good.size() / 2), std::nullopt, "the download isn't a valid zip: "},
        {"program missing", make_zip({{"README", "x"}, {"bin/corvane-helper", "y"}}), std::nullopt,
         "corvane isn't in the download"},
        {"empty program", make_zip({{"corvane", ""}}), std::nullopt,
         "the download's corvane is empty; nothing was changed"},
        {"a script", make_zip({{"corvane", "#!/bin/sh\nrm -rf ~\n"}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"another processor", make_zip({{"corvane", program("arm", 183)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"another word size", make_zip({{"corvane", program("x86", 62, 1)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a header alone", make_zip({{"corvane", program("").substr(0, 64)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"program headers past the end", make_zip({{"corvane", with_field(program("x"), 32, 4096, 8)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"no program headers", make_zip({{"corvane", with_field(program("x"), 56, 0, 2)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a segment past the end", make_zip({{"corvane", with_field(program("x"), 64 + 32, 1 << 20, 8)}}),
         std::nullopt, "the download's corvane isn't a program for this computer; nothing was changed"},
        {"section headers past the end",
         make_zip({{"corvane", with_field(with_field(program("x"), 40, 1 << 20, 8), 58, 64, 2)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a one-byte loaded segment", make_zip({{"corvane", with_field(with_field(program(std::string(8, 'p')), 64 + 32, 1, 8), 64 + 40, 1, 8)}}),
         std::nullopt, "the download's corvane isn't a program for this computer; nothing was changed"},
        {"nothing that may run", make_zip({{"corvane", with_field(program("data"), 64 + 4, 4, 4)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a start outside its segments", make_zip({{"corvane", with_field(program("x"), 24, 1 << 20, 8)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a loader that is not there",
         make_zip({{"corvane", with_interpreter("new program", "/nonexistent/ld-corvane.so.2")}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a loader that is a folder", make_zip({{"corvane", with_interpreter("new program", "/tmp")}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a loader that is the shell", make_zip({{"corvane", with_interpreter("new program", "/bin/sh")}}),
         std::nullopt, "the download's corvane isn't a program for this computer; nothing was changed"},
        {"cut short", make_zip({{"corvane", program(std::string(4096, 'p')).substr(0, 2000)}}), std::nullopt,
         "the download's corvane isn't a program for this computer; nothing was changed"},
        {"a good program, then an empty one of the same name",
         make_zip({{"corvane", program("new program")}, {"x/corvane", ""}}), std::nullopt,
         "the download's corvane is empty; nothing was changed"},
    };
    for (const Case& c : cases) {
        server_->reset();
        ReleaseInfo release = publish(c.archive, c.sums);
        auto installed = install(release);
        ASSERT_FALSE(installed) << c.name;
        // Only the beginning is compared, because the zip errors go on with details after the
        // colon that the rows do not fix.
        EXPECT_TRUE(installed.error().to_string().starts_with(c.error)) << c.name << ": " << installed.error().to_string();
        // A refused install must leave the old program as it was, and the folder without a trace
        // of the attempt.
        EXPECT_EQ(read(dir_.path() / "app" / "corvane"), "old program") << c.name;
        EXPECT_EQ(folder_names(), std::vector<std::string>{"corvane"}) << c.name;
    }
}

TEST_F(UpdateServerTest, EveryRedirectHopMustBeSecure) {
    const std::string good = make_zip({{"corvane", program("new program")}});
    const std::string base = server_->base_url();
    // 0.0.0.0 reaches this machine, but by an address that is not its loopback name.
    const std::string plain = "http://0.0.0.0:" + base.substr(base.rfind(':') + 1);
    const std::string latest = base + "/api/v1/repos/halvenmoor/corvane-gui/releases/latest";
    // Both rows lead to the same server and the same files; they differ only in the address of the
    // middle hop, so that address alone decides.
    const struct {
        const char* name;
        std::string through;  // the hop between the first address and the real one
        bool refused;
    } cases[] = {
        {"through plain http", plain + "/hop2", true},
        {"through the loopback", base + "/hop2", false},
    };
    for (const auto& c : cases) {
        server_->reset();
        ReleaseInfo release = publish(good);
        // Builds two chains. For the archive, /hop1 leads to /hop2/hop1 and that to the real file;
        // for the check, /check1 leads to /hop2/check1 and that to the latest release. The first
        // and last addresses are allowed in both rows, so a test of those two alone would miss the
        // plain hop.
        for (const std::string& target : {release.archive_url, latest}) {
            const std::string first = target == latest ? "/check1" : "/hop1";
            server_->fault({{"path", first}, {"status", 302}, {"headers", {{"Location", c.through + first}}}, {"times", 1}});
            server_->fault({{"path", "/hop2" + first}, {"status", 302}, {"headers", {{"Location", target}}}, {"times", 1}});
        }
        auto checked = run(update::check_task(base + "/check1"));
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->get<AppMessage::UpdateChecked>()->release.has_value(), !c.refused) << c.name;

        ReleaseInfo chained = release;
        // Only the archive takes the detour; the checksum file is still fetched from its own
        // address, so an error can only come from the hop.
        chained.archive_url = base + "/hop1";
        auto installed = install(chained);
        if (c.refused) {
            ASSERT_FALSE(installed) << c.name;
            EXPECT_EQ(installed.error().to_string(), "the address isn't secure (https): " + plain + "/hop2/hop1");
            EXPECT_EQ(read(dir_.path() / "app" / "corvane"), "old program");
            // The log shows that the plain address was never contacted, which is more than having
            // its answer thrown away.
            for (const auto& entry : server_->log()) EXPECT_NE(entry["path"], "/hop2/hop1") << "the plain hop was asked";
        } else {
            ASSERT_TRUE(installed) << c.name << ": " << installed.error().to_string();
            EXPECT_EQ(read(dir_.path() / "app" / "corvane"), program("new program"));
        }
        EXPECT_EQ(folder_names(), std::vector<std::string>{"corvane"}) << c.name;
    }
}

// Whatever the 3xx, a hop through plain http or to two places never installs anything,
// and a 3xx that leads nowhere is no download.
TEST_F(UpdateServerTest, NoRedirectStatusSlipsPastTheHopCheck) {
    const std::string good = make_zip({{"corvane", program("new program")}});
    const std::string base = server_->base_url();
    const std::string plain = "http://0.0.0.0:" + base.substr(base.rfind(':') + 1);
    const std::string latest = base + "/api/v1/repos/halvenmoor/corvane-gui/releases/latest";
    struct Case {
        std::string name;
        int status;
        // Gives the Location value for a hop's path and real target: one address, or a list that
        // stands for two. An empty function sends no such header.
        std::function<nlohmann::json(const std::string& path, const std::string& target)> location;  // null: none
        std::string error;  // the install's error; "{path}" stands for the hop's own path
    };
    std::vector<Case> cases;
    for (int status = 300; status <= 308; ++status) {
        // 304, 305 and 306 are not followed even with an address; they end the download with an
        // error that names the status. The other codes from 300 to 308 are followed, so there the
        // hop's address is what gets refused.
        const bool followable = status <= 303 || status == 307 || status == 308;
        cases.push_back({std::to_string(status) + " through plain http", status,
                         [&](const std::string& path, const std::string&) { return plain + "/hop2" + path; },
                         followable ? "the address isn't secure (https): " + plain + "/hop2{path}"
                                    : "the server answered " + std::to_string(status) + " instead of an answer"});
    }
    // The good address comes first on purpose: a client that took the first and ignored the second
    // would install the release, and the test would fail.
    cases.push_back({"two addresses, the secure one first", 307,
                     [&](const std::string&, const std::string& target) { return nlohmann::json{target, plain + "/x"}; },
                     "the server's redirect (307) has more than one address"});
    cases.push_back({"no address", 302, nullptr, "the server's redirect (302) has no address"});
    cases.push_back({"not modified", 304, nullptr, "the server answered 304 instead of an answer"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_->reset();
        ReleaseInfo release = publish(good);
        for (const std::string& target : {release.archive_url, latest}) {
            const std::string first = target == latest ? "/check1" : "/hop1";
            // Each fault answers a single request, so a row uses up its own redirects.
            nlohmann::json fault = {{"path", first}, {"status", c.status}, {"times", 1}};
            if (c.location) fault["headers"] = {{"Location", c.location(first, target)}};
            server_->fault(fault);
            // Set for every row although it must never be asked. A client that did follow the
            // plain hop would arrive at the real file and succeed, so the mistake could not hide
            // behind a dead address.
            server_->fault({{"path", "/hop2" + first}, {"status", 302}, {"headers", {{"Location", target}}}, {"times", 1}});
        }
        auto checked = run(update::check_task(base + "/check1"));
        ASSERT_TRUE(checked);
        EXPECT_FALSE(checked->get<AppMessage::UpdateChecked>()->release.has_value());

        ReleaseInfo chained = release;
        chained.archive_url = base + "/hop1";
        auto installed = install(chained);
        ASSERT_FALSE(installed);
        std::string error = c.error;
        // 6 is the length of "{path}". The install starts at /hop1, so the error for 302 ends in
        // /hop2/hop1. Rows without the mark are compared as they stand.
        if (auto at = error.find("{path}"); at != std::string::npos) error.replace(at, 6, "/hop1");
        EXPECT_EQ(installed.error().to_string(), error);
        EXPECT_EQ(read(dir_.path() / "app" / "corvane"), "old program");
        EXPECT_EQ(folder_names(), std::vector<std::string>{"corvane"});
        // Neither the plain hop nor the second of the two addresses, /x, may have been contacted
        // at all.
        for (const auto& entry : server_->log()) {
            EXPECT_FALSE(entry["path"].get<std::string>().starts_with("/hop2")) << "the plain hop was asked";
            EXPECT_NE(entry["path"], "/x");
        }
    }
}

TEST_F(UpdateServerTest, AnEndlessDownloadIsRefusedAtTheLimitAsItArrives) {
    // Endless, with no length announced: counted as it arrives, written as it comes.
    server_->fault({{"path", "/endless.zip"}, {"status", 200}, {"endless", "z"}});
    std::filesystem::path file = dir_.path() / "download";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto transport = update::updater_transport();
    ASSERT_TRUE(transport);
    // Holds the count from the latest progress report, to be compared with the limit and with the
    // size of the file.
    size_t seen = 0;
    auto digest = run(update::download_to_file(**transport, server_->base_url() + "/endless.zip", fd,
                                               [&](size_t received, size_t) { seen = received; }, size_t{8} << 20));
    ::close(fd);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().to_string(), "the download is too large");
    // The count stops at or below the 8 MiB limit, so the piece that would pass it is not
    // reported. The lower bound of 7 MiB shows that the refusal came from reaching the limit and
    // not from an early failure.
    EXPECT_LE(seen, size_t{8} << 20);
    EXPECT_GE(seen, size_t{7} << 20);
    EXPECT_EQ(std::filesystem::file_size(file), seen) << "what arrived went to the file";

    // What arrives whole is written whole, with its digest.
    const std::string archive = make_zip({{"corvane", program("x")}});
    // The same transport is used again, which shows that a refused download does not spoil it for
    // the next one.
    publish(archive);
    std::filesystem::path whole = dir_.path() / "whole";
    const int out = ::open(whole.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto whole_digest =
        run(update::download_to_file(**transport, download_base() + "/corvane-1.3.0-linux-amd64.zip", out));
    ::close(out);
    ASSERT_TRUE(whole_digest) << whole_digest.error().to_string();
    // The digest is worked out while the data arrives; comparing it with that of the whole
    // archive, and then the file with the archive, shows that no piece was lost or written twice.
    EXPECT_EQ(*whole_digest, update::sha256_hex(archive));
    EXPECT_EQ(read(whole), archive);
}

TEST_F(UpdateServerTest, RefusalsBeforeAnyDownload) {
    ReleaseInfo release = publish(make_zip({{"corvane", "new"}}));
    ReleaseInfo no_sums = release;
    // Such a release can be offered, so it is the install that has to refuse it.
    no_sums.checksums_url.reset();
    auto installed = install(no_sums);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(), "the release has no checksum file, so the download can't be checked");

    ReleaseInfo insecure = release;
    insecure.archive_url = "http://example.invalid/corvane.zip";
    installed = install(insecure);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(), "the address isn't secure (https): http://example.invalid/corvane.zip");

    // A folder the program cannot write to: here its folder is a file.
    std::filesystem::path blocked = dir_.path() / "blocked";
    // A path below a regular file cannot be created by anyone. Taking away write permission would
    // not do, as it does not stop a test that runs as root.
    std::ofstream(blocked) << "x";
    // Emptied so that the log below holds only what this last install asks for. It must stay
    // empty: the folder is tried before anything is fetched.
    server_->admin("POST", "/__admin/log/clear");
    // Called directly because the install() helper always uses the folder made by old_program(),
    // which can be written to.
    installed = run(update::install_release(release, std::make_shared<app::InstallProgress>(), blocked / "corvane"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(),
              "can't write to " + blocked.string() + " (Not a directory); download the new version from the release "
                                                     "page instead");
    EXPECT_TRUE(server_->log().empty());
}

}  // namespace
}  // namespace corvane::test
