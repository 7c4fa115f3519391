/*
 * Checks how settings travel between a Config value, its JSON text and the file on disk. Tests
 * produce a file with save_to or as raw text, read it back, and compare whole Config values or
 * exact bytes. Config::read reports refused text as a failure, while load_from turns it into
 * defaults and keeps a copy of the refused file beside it. The path tests change the environment
 * of the whole process, so they do it through EnvGuard, which puts the old values back when the
 * test ends.
 */
#include "src/app/config.hpp"

#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace corvane::app {
namespace {

using test::TempDir;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file but creates no parent folders, so the folder must already exist.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns 0 when stat fails, so a missing file cannot pass a check for 0600. The mask drops the
// file type: a regular file's 0100600 becomes 0600.
mode_t mode_bits(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets or clears environment variables for one test and restores them after.
class EnvGuard {
public:
    // A null value removes the variable, which is different from setting it to an empty string.
    // The old value is recorded before the change.
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again instead of being left empty, since the
    // code under test can treat those two states differently.
    ~EnvGuard() {
        for (auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        // Only the value from before the first change counts. ConfigPath.Rules sets
        // XDG_CONFIG_HOME three times; recording each old value would make the destructor, which
        // walks forwards, end on the empty string the test had set itself.
        for (auto& entry : m_saved) {
            if (entry.first == name) return;
        }
        // The text is copied into a std::string because a later setenv or unsetenv may invalidate
        // the pointer that getenv returns.
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    // Holds one entry for each variable name; nullopt means the variable was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The exact bytes of a default file: key order, two-space indent and no newline at the end. A new
// stored setting or a changed default must be entered here as well.
constexpr const char* DEFAULT_FILE =
    "{\n"
    "  \"server_url\": \"\",\n"
    "  \"email\": \"\",\n"
    "  \"token\": null,\n"
    "  \"theme\": \"System\",\n"
    "  \"ui_scale\": 0.8,\n"
    "  \"send_on_enter\": true,\n"
    "  \"auto_title\": true,\n"
    "  \"follow_ups\": true,\n"
    "  \"show_usage\": false,\n"
    "  \"sidebar_open\": true,\n"
    "  \"widescreen\": false,\n"
    "  \"app_mode\": \"Chat\",\n"
    "  \"code_folders\": [],\n"
    "  \"code_permission\": \"Ask\",\n"
    "  \"code_model\": null,\n"
    "  \"notify_when_done\": true,\n"
    "  \"keep_awake\": false,\n"
    "  \"reasoning_effort\": null,\n"
    "  \"scroll_speed\": 1.0,\n"
    "  \"seasonal\": true,\n"
    "  \"max_glow\": \"Magical\",\n"
    "  \"check_updates\": true\n"
    "}";

TEST(ConfigFile, DefaultRecordIsWrittenKeyByKeyWithMode0600) {
    TempDir dir;
    // Neither folder exists yet, so the save has to create both levels.
    auto file = dir.path() / "nested" / "folder" / "config.json";
    ASSERT_TRUE(Config{}.save_to(file).ok());
    EXPECT_EQ(read_text(file), DEFAULT_FILE);
    EXPECT_EQ(mode_bits(file), 0600u);
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A save killed between creating its temporary file and the rename leaves the file
// behind, token and all: the next load or save removes it, and nothing else.
TEST(ConfigFile, TemporariesOfKilledSavesAreRemoved) {
    TempDir dir;
    const auto folder = dir.path();
    const auto file = folder / "config.json";
    // The stream is a temporary that closes at the end of its statement, before the time is set
    // back. Were it still open, the final write could make the file look new again.
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(folder / name) << "{\"token\": \"secret\"}";
        if (old) std::filesystem::last_write_time(folder / name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    };
    // Loading goes first, while config.json does not exist, which shows that the cleanup needs no
    // settings file and that a load creates none. The second pass writes all five files anew.
    for (bool by_save : {false, true}) {
        make("config.json.tmp-Ab12Cd", true);
        make("config.json.tmp-zz99zz", true);
        make("config.json.tmp-Fresh1", false);  // another window's save, still running
        // Both of these are old but must stay: "toolong" has seven characters after "tmp-" where
        // the removed names have six, and notes.json is a different file.
        make("config.json.tmp-toolong", true);
        make("notes.json.tmp-Ab12Cd", true);
        if (by_save) ASSERT_TRUE(Config{}.save_to(file).ok());
        else Config::load_from(file, nullptr);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> want{"config.json.tmp-Fresh1", "config.json.tmp-toolong", "notes.json.tmp-Ab12Cd"};
        // "config.json" is a prefix of the other config names and so sorts before them; inserting
        // it at the front keeps the list in order.
        if (by_save) want.insert(want.begin(), "config.json");
        EXPECT_EQ(left, want) << (by_save ? "save" : "load");
    }
}

TEST(ConfigFile, ExistingFileWithWiderBitsEndsAt0600) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    // The file exists with 0644 before the save, so 0600 afterwards shows that the old permission
    // bits are not carried over.
    write_text(file, "{}");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(Config{}.save_to(file).ok());
    EXPECT_EQ(mode_bits(file), 0600u);
}

// Gives each of the 22 stored settings a value unlike its default, so a key that saving or loading
// skips makes the round trip unequal. A new setting has to be added here, or the round trip cannot
// notice its loss.
Config every_field_changed() {
    Config c;
    c.server_url = "https://chat.example.org";
    c.email = "ann@example.org";
    // Mixes characters that JSON must escape (quote, backslash, newline, tab and a control byte)
    // with a letter of more than one byte in UTF-8.
    c.token = "tok \"quoted\" \\ \n\t\x01 é";
    c.theme = ThemeMode::Dark;
    c.ui_scale = 1.25f;
    c.send_on_enter = false;
    c.auto_title = false;
    c.follow_ups = false;
    c.show_usage = true;
    c.sidebar_open = false;
    c.widescreen = true;
    c.app_mode = AppMode::Code;
    c.code_folders = {"/home/u/p", "/srv/ünïcode dir"};
    c.code_permission = PermissionMode::AutoEdit;
    c.code_model = "llama3:8b";
    c.notify_when_done = false;
    c.keep_awake = true;
    c.reasoning_effort = "max";
    c.scroll_speed = 2.5f;
    c.seasonal = false;
    c.max_glow = GlowStyle::Radioactive;
    c.check_updates = false;
    return c;
}

TEST(ConfigFile, EveryKeyRoundTrips) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    Config written = every_field_changed();
    ASSERT_TRUE(written.save_to(file).ok());
    EXPECT_EQ(Config::load_from(file), written);
    // Each enumeration value survives too.
    for (auto mode : {PermissionMode::Ask, PermissionMode::AutoEdit, PermissionMode::Auto}) {
        Config c;
        c.code_permission = mode;
        for (auto glow : {GlowStyle::Magical, GlowStyle::Fire, GlowStyle::Rainbow, GlowStyle::Radioactive}) {
            c.max_glow = glow;
            ASSERT_TRUE(c.save_to(file).ok());
            EXPECT_EQ(Config::load_from(file), c);
        }
    }
}

TEST(ConfigFile, NonEmptyFolderListLayout) {
    Config c;
    c.code_folders = {"/a", "/b"};
    std::string text = c.to_file_text();
    // A filled list puts each folder on its own line with four spaces of indent, while an empty
    // one stays on the key's line as [].
    EXPECT_NE(text.find("  \"code_folders\": [\n    \"/a\",\n    \"/b\"\n  ],\n"), std::string::npos) << text;
}

TEST(ConfigFile, SeasonalSeenIsNeverStored) {
    Config c;
    // Setting this field must leave the text identical to that of a default record.
    c.seasonal_seen = {"chat@2025-12-24"};
    EXPECT_EQ(c.to_file_text(), DEFAULT_FILE);
}

TEST(ConfigFile, NonUtf8FolderIsLeftOutAndTheRestIsSaved) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    Config c;
    c.token = "secret";
    // The bytes \xff\xfe are not valid UTF-8 and cannot stand in JSON text. Only that folder is
    // lost; the other two keep their order and the token is still saved.
    c.code_folders = {"/ok", std::string("/bad\xff\xfe"), "/also-ok"};
    ASSERT_TRUE(c.save_to(file).ok());
    Config loaded = Config::load_from(file);
    EXPECT_EQ(loaded.token, "secret");
    EXPECT_EQ(loaded.code_folders, (std::vector<std::filesystem::path>{"/ok", "/also-ok"}));
}

TEST(ConfigFile, OutOfRangeNumberDoesNotMakeTheNextFileUnreadable) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    // 1e39 is above the largest float, about 3.4e38, so it loads as infinity, which JSON cannot
    // express. A null in its place would be refused on the next load and take the token with it,
    // so the saved file must read back as the default 1.0.
    write_text(file, R"({"scroll_speed":1e39,"token":"keep"})");
    Config loaded = Config::load_from(file);
    EXPECT_TRUE(std::isinf(loaded.scroll_speed));
    ASSERT_TRUE(loaded.save_to(file).ok());
    Config again = Config::load_from(file);
    EXPECT_EQ(again.token, "keep");
    EXPECT_EQ(again.scroll_speed, 1.0f);
    EXPECT_FALSE(std::filesystem::exists(broken_copy_path(file)));
}

TEST(ConfigFile, FloatsUseShortestRoundTripForm) {
    struct Case {
        float value;
        const char* text;
    };
    // Whole numbers keep ".0" so they still look like floats, very large and very small ones use
    // an exponent, and values that are not finite become null.
    const Case cases[] = {
        {0.8f, "0.8"},   {1.0f, "1.0"},     {0.1f, "0.1"},         {1.2f, "1.2"},
        {2.0f, "2.0"},   {0.25f, "0.25"},   {100.0f, "100.0"},     {-1.5f, "-1.5"},
        {1e20f, "1e20"}, {1.5e-7f, "1.5e-7"}, {0.000123f, "0.000123"}, {0.0f, "0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f32(c.value), c.text) << c.text;
        // "null" is no number for strtof, so only finite values are read back. They must return
        // exactly: 0.1f is written as "0.1", the shortest text that gives the same float.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtof(format_f32(c.value).c_str(), nullptr), c.value);
        }
    }
}

struct ReadCase {
    const char* name;
    const char* text;
    bool ok;
    std::function<void(Config&)> expect;  // changes applied to the defaults
};

TEST(ConfigFile, ReadTable) {
    // Reading is strict about types: null is accepted for the token but not for a bool or a float,
    // and enum names must match in case. Unknown keys are skipped, yet a duplicate key inside one
    // still fails. The array form fills settings in file order and leaves the rest at their
    // defaults; 22 elements fit and 23 are refused.
    const ReadCase cases[] = {
        {"empty object", "{}", true, [](Config&) {}},
        {"one key", R"({"ui_scale":1.2})", true, [](Config& c) { c.ui_scale = 1.2f; }},
        {"integer for float", R"({"scroll_speed":2})", true, [](Config& c) { c.scroll_speed = 2.0f; }},
        {"surrounding blanks", " \r\n\t{\"email\":\"a@b\"}\n ", true, [](Config& c) { c.email = "a@b"; }},
        {"token null", R"({"token":null})", true, [](Config&) {}},
        {"enum in other case", R"({"theme":"dark"})", false, nullptr},
        {"enum as object", R"({"theme":{"Dark":null}})", true, [](Config& c) { c.theme = ThemeMode::Dark; }},
        {"enum object with value", R"({"theme":{"Dark":1}})", false, nullptr},
        {"duplicate key", R"({"server_url":"a","server_url":"b"})", false, nullptr},
        {"duplicate key inside skipped value", R"({"x":{"a":1,"a":2}})", false, nullptr},
        {"array form", R"(["https://h","a@b",null])", true,
         [](Config& c) { c.server_url = "https://h"; c.email = "a@b"; }},
        {"array too long",
         "[\"\",\"\",null,\"System\",0.8,true,true,true,false,true,false,\"Chat\",[],\"Ask\",null,true,"
         "false,null,1.0,true,\"Magical\",true,true]",
         false, nullptr},
        {"array of all 22",
         "[\"\",\"\",null,\"System\",0.8,true,true,true,false,true,false,\"Code\",[],\"Ask\",null,true,"
         "false,null,1.0,true,\"Magical\",false]",
         true, [](Config& c) { c.app_mode = AppMode::Code; c.check_updates = false; }},
        {"unknown key with any value", R"({"extra":[1,{"a":2}],"widescreen":true})", true,
         [](Config& c) { c.widescreen = true; }},
        {"null for bool", R"({"seasonal":null})", false, nullptr},
        {"string for bool", R"({"seasonal":"true"})", false, nullptr},
        {"number for string", R"({"email":5})", false, nullptr},
        {"null for float", R"({"ui_scale":null})", false, nullptr},
        {"list with a number", R"({"code_folders":["/a",1]})", false, nullptr},
        {"trailing text", R"({} x)", false, nullptr},
        {"two values", R"({}{})", false, nullptr},
        {"empty text", "", false, nullptr},
        {"not json", "theme=Dark", false, nullptr},
        {"top-level string", R"("x")", false, nullptr},
        {"unknown effort kept by read", R"({"reasoning_effort":"xhigh"})", true,
         [](Config& c) { c.reasoning_effort = "xhigh"; }},
    };
    for (const auto& c : cases) {
        auto result = Config::read(c.text);
        // Stops at the first wrong outcome, because the code below dereferences the result and
        // calls expect, which is empty in the rows that must fail.
        ASSERT_EQ(result.ok(), c.ok) << c.name;
        if (!c.ok) continue;
        Config expected;
        c.expect(expected);
        EXPECT_EQ(*result, expected) << c.name;
    }
}

TEST(ConfigFile, NestingLimit) {
    // The object counts as one level, so depth 128 is one brace around 127 brackets. The depth
    // must be at least 1, or the cast would turn a negative count into a huge one.
    auto nested = [](int depth) {
        return "{\"x\":" + std::string(static_cast<size_t>(depth - 1), '[') +
               std::string(static_cast<size_t>(depth - 1), ']') + "}";
    };
    EXPECT_TRUE(Config::read(nested(128)).ok());
    EXPECT_FALSE(Config::read(nested(129)).ok());
    // The brackets are never closed, so this text is invalid anyway; what matters is that reading
    // it returns and does not use up the stack.
    EXPECT_FALSE(Config::read(std::string(100000, '[')).ok());
}

TEST(ConfigFile, LoadNormalisesUnknownEffortOnly) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    // Config::read keeps "xhigh", as the table above shows; load_from is the step that clears it.
    // The email shows that the rest of the file survives.
    write_text(file, R"({"reasoning_effort":"xhigh","email":"a@b"})");
    Config loaded = Config::load_from(file);
    EXPECT_EQ(loaded.reasoning_effort, std::nullopt);
    EXPECT_EQ(loaded.email, "a@b");
    for (const char* effort : {"none", "low", "high", "max"}) {
        write_text(file, std::string(R"({"reasoning_effort":")") + effort + "\"}");
        EXPECT_EQ(Config::load_from(file).reasoning_effort, effort);
    }
}

TEST(ConfigFile, UnreadableFileIsKeptAsBrokenBeforeDefaultsAreSaved) {
    // Each text is refused for a different reason: an enum name in the wrong case, a duplicate
    // key, a byte that is not UTF-8, and JSON that breaks off.
    const char* broken_texts[] = {
        R"({"theme":"dark","token":"keep-me"})",
        R"({"server_url":"a","server_url":"b"})",
        "{\"email\":\"\xff\"}",  // not UTF-8
        R"({"email":)",
    };
    for (const char* text : broken_texts) {
        TempDir dir;
        auto file = dir.path() / "config.json";
        write_text(file, text);
        EXPECT_EQ(Config::load_from(file), Config{}) << text;
        EXPECT_EQ(read_text(file), text) << "loading leaves the file alone";
        // The copy has to exist after the load alone, because the save further down overwrites the
        // original. It can contain the token, hence the 0600 check.
        auto kept = broken_copy_path(file);
        EXPECT_EQ(kept.filename(), "config.json.broken");
        EXPECT_EQ(read_text(kept), text);
        EXPECT_EQ(mode_bits(kept), 0600u);

        ASSERT_TRUE(Config{}.save_to(file).ok());
        EXPECT_EQ(read_text(file), DEFAULT_FILE);
        EXPECT_EQ(read_text(kept), text) << "the save does not touch the kept copy";
    }
}

TEST(ConfigFile, MissingOrBlankFileGivesDefaultsAndKeepsNothing) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    EXPECT_EQ(Config::load_from(file), Config{});
    // An empty file counts as missing rather than broken, so there is nothing worth keeping and no
    // copy is made.
    write_text(file, "");
    EXPECT_EQ(Config::load_from(file), Config{});
    EXPECT_FALSE(std::filesystem::exists(broken_copy_path(file)));
}

TEST(ConfigFile, ExtraKeyIsDroppedByTheNextSave) {
    TempDir dir;
    auto file = dir.path() / "config.json";
    write_text(file, R"({"extra":[1,{"a":2}],"email":"a@b"})");
    // Config has no place for unknown keys, so they are gone once the file is loaded and the save
    // rewrites it from the known settings only.
    Config loaded = Config::load_from(file);
    EXPECT_EQ(loaded.email, "a@b");
    ASSERT_TRUE(loaded.save_to(file).ok());
    EXPECT_EQ(read_text(file).find("extra"), std::string::npos);
}

TEST(ConfigPath, Rules) {
    TempDir dir;
    EnvGuard env;
    // Cleared first, because a value from the developer's own environment would override
    // everything the next checks set.
    env.set("CORVANE_CONFIG", nullptr);
    env.set("HOME", dir.path().c_str());

    // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config under HOME; only an
    // absolute folder is used.
    env.set("XDG_CONFIG_HOME", "relative/folder");
    EXPECT_EQ(Config::path(), dir.path() / ".config" / "corvane" / "config.json");
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(Config::path(), dir.path() / ".config" / "corvane" / "config.json");
    env.set("XDG_CONFIG_HOME", "/x/conf");
    EXPECT_EQ(Config::path(), std::filesystem::path("/x/conf/corvane/config.json"));

    // XDG_CONFIG_HOME is still set to /x/conf here, so this shows which variable wins. The value
    // is the full path of the file, with no folder or name added.
    env.set("CORVANE_CONFIG", "/some/where/settings.json");
    EXPECT_EQ(Config::path(), std::filesystem::path("/some/where/settings.json"));
}

TEST(ConfigPath, SaveAndLoadFollowTheEnvironment) {
    TempDir dir;
    EnvGuard env;
    env.set("CORVANE_CONFIG", nullptr);
    env.set("HOME", dir.path().c_str());
    env.set("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str());
    Config c;
    c.email = "x@y";
    ASSERT_TRUE(c.save());
    auto expected = dir.path() / "xdg" / "corvane" / "config.json";
    EXPECT_EQ(mode_bits(expected), 0600u);
    EXPECT_EQ(Config::load().email, "x@y");
}

TEST(ConfigPath, EmptyCorvaneConfigReadsAndWritesNothing) {
    TempDir dir;
    EnvGuard env;
    // Set but empty means there is no settings file at all; it does not fall back to HOME the way
    // an unset variable does.
    env.set("CORVANE_CONFIG", "");
    env.set("HOME", dir.path().c_str());
    env.set("XDG_CONFIG_HOME", nullptr);
    auto cwd = std::filesystem::current_path();
    // HOME and the working directory are now the same empty folder, so a file written to either
    // place would be caught by the last check.
    std::filesystem::current_path(dir.path());
    Config c;
    c.email = "x@y";
    EXPECT_FALSE(c.save());  // there is no settings file to write
    EXPECT_EQ(Config::load(), Config{});
    // Must run before TempDir goes away and before other tests use relative paths. The checks
    // above are EXPECT and not ASSERT, so a failure cannot skip this line.
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace corvane::app
