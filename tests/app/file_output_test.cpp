// Files written whole: names as long as a file system takes still get their
// temporary file and their " (n)" when taken, and a new file never replaces one.

#include "src/system/file_output.hpp"
#include "tests/app/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
}

TEST(NumberedFileName, FitsTheLimitWithoutCuttingACharacter) {
    const std::string emoji = "\xF0\x9F\xA6\x9C";
    struct Case {
        std::string name;
        int n;
        std::string expected;
    };
    const Case cases[] = {
        {"chat-export-x.json", 0, "chat-export-x.json"},
        {"chat-export-x.json", 2, "chat-export-x (2).json"},
        {"notes", 12, "notes (12)"},
        {".hidden", 1, ".hidden (1)"},
        {"a.b.json", 1, "a.b (1).json"},
        // 247 bytes of stem: " (1)" leaves room for 246, which would end inside the "é".
        {repeat("x", 245) + "\xC3\xA9" + ".json", 1, repeat("x", 245) + " (1).json"},
        // 63 emoji (252 bytes) + ".txt" is too long even unnumbered: whole emoji only.
        {repeat(emoji, 63) + ".txt", 0, repeat(emoji, 62) + ".txt"},
        {repeat(emoji, 63) + ".json", 999, repeat(emoji, 61) + " (999).json"},
    };
    for (const Case& c : cases) {
        const std::string got = numbered_file_name(c.name, c.n);
        EXPECT_EQ(got, c.expected) << c.name.size() << " " << c.n;
        EXPECT_LE(got.size(), FILE_NAME_MAX_BYTES);
    }
}

TEST(FileOutputTest, NamesAsLongAsAllowedAreWrittenAndNumbered) {
    test::TempDir dir;
    const std::string name = repeat("\xE6\x97\xA5", 83) + ".json";  // 254 bytes
    ASSERT_EQ(name.size(), 254u);

    // The temporary file beside a name this long still fits.
    ASSERT_TRUE(write_file_whole(dir.path() / name, "one"));
    EXPECT_EQ(contents(dir.path() / name), "one");

    // Taken: the next free number, with the stem cut to make room.
    const std::string first = repeat("\xE6\x97\xA5", 82) + " (1).json";
    const std::string second = repeat("\xE6\x97\xA5", 82) + " (2).json";
    auto saved = write_new_file(dir.path(), name, "two");
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, dir.path() / first);
    saved = write_new_file(dir.path(), name, "three");
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, dir.path() / second);
    EXPECT_EQ(contents(dir.path() / name), "one");
    EXPECT_EQ(contents(dir.path() / first), "two");
    EXPECT_EQ(contents(dir.path() / second), "three");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{name, first, second}));
}

TEST(FileOutputTest, ANewFileNeverReplacesOneNorLeavesAPartBehind) {
    test::TempDir dir;
    std::ofstream(dir.path() / "a.json") << "mine";
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "a (1).json");

    auto out = FileOutput::create(dir.path() / "a.json");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->write("new"));
    auto saved = out->commit_new();
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, dir.path() / "a (2).json");
    EXPECT_EQ(contents(dir.path() / "a.json"), "mine");
    EXPECT_EQ(contents(dir.path() / "a (2).json"), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

    // A write that never commits leaves only what was there.
    {
        auto dropped = FileOutput::create(dir.path() / "b.json");
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write("half"));
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", "a (1).json", "a (2).json"}));
}

}  // namespace
}  // namespace corvane::app
