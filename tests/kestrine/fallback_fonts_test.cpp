// Font files mapped from disk, and fallback fonts read only when a character needs them:
// the given files in order, then the system's fonts through fontconfig.
#include "kestrine/src/text/fallback_fonts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrine/src/text/fonts.hpp"
#include "tests/kestrine/support/font_support.hpp"

namespace kestrine::text {
namespace {

namespace fs = std::filesystem;

class Dir {
public:
    Dir() {
        std::string pattern = (fs::temp_directory_path() / "kestrine-fonts-XXXXXX").native();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~Dir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A file holding the bytes; its path.
    std::string file(const std::string& name, std::span<const uint8_t> bytes) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (path_ / name).string();
    }
    std::string font(const std::string& name, const std::string& builtin) const {
        return file(name, test::builtin_font(builtin)->bytes());
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST(FontFile, MapsReadableRegularFilesWithinTheLimit) {
    Dir dir;
    const auto hack = test::builtin_font("Hack")->bytes();
    const std::string font = dir.font("hack.ttf", "Hack");
    FontData data = font_data_from_file(font);
    ASSERT_TRUE(data);
    EXPECT_TRUE(same_bytes(data->bytes(), hack));

    fs::create_directory(dir.path("folder"));
    const uint8_t one = 1;
    struct Case {
        const char* what;
        std::string path;
        size_t limit;
    };
    for (const Case& c : {Case{"missing", dir.path("nothing.ttf"), size_t{1} << 20},
                          Case{"a folder", dir.path("folder"), size_t{1} << 20},
                          Case{"empty", dir.file("empty.ttf", {}), size_t{1} << 20},
                          Case{"over the limit", font, hack.size() - 1}}) {
        EXPECT_FALSE(font_data_from_file(c.path, c.limit)) << c.what;
    }
    EXPECT_TRUE(font_data_from_file(dir.file("one", {&one, 1})));
    EXPECT_TRUE(font_data_from_file(font, hack.size()));
}

TEST(FallbackFonts, ReadsAFileOnlyWhenACharacterNeedsIt) {
    Dir dir;
    std::vector<FallbackFonts::File> files = {{"fallback-0", dir.path("gone.ttf"), 0},
                                              {"fallback-1", dir.file("junk.ttf", std::vector<uint8_t>(64, 7)), 0},
                                              {"fallback-2", dir.font("hack.ttf", "Hack"), 0},
                                              {"fallback-3", dir.font("icons.ttf", "builtin-icons"), 0}};
    FallbackFonts fallbacks(files, false);
    EXPECT_TRUE(fallbacks.read_so_far().empty());
    EXPECT_TRUE(fallbacks.fonts_for_family(FontFamily::proportional()).empty());

    auto x = fallbacks.font_for_text("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->name, "fallback-2");
    EXPECT_EQ(fallbacks.read_so_far(), (std::vector<std::string>{"fallback-2"}));
    EXPECT_TRUE(same_bytes(x->bytes->bytes(), test::builtin_font("Hack")->bytes()));

    auto check = fallbacks.font_for_text("\xEE\x98\x98");  // U+E618, only in the icon font
    ASSERT_TRUE(check);
    EXPECT_EQ(check->name, "fallback-3");
    EXPECT_EQ(fallbacks.read_so_far(), (std::vector<std::string>{"fallback-2", "fallback-3"}));

    // Asked again, the same mapping is handed out: the bytes exist once.
    EXPECT_EQ(fallbacks.font_for_text("y")->bytes, x->bytes);
    // Without the system's fonts, a character none of the files has gets nothing.
    EXPECT_FALSE(fallbacks.font_for_text("\xE4\xB8\xAD"));
}

// A font system with the built-in fonts and the fallbacks; the face that draws c.
const FontFace& face_for(FontSystem& fonts, char32_t c) {
    FaceKey key = fonts.font_key_for_char(fonts.family_index(FontFamily::proportional()), c);
    const FontFace* face = fonts.faces().face(key);
    if (!face) std::abort();
    return *face;
}

TEST(FallbackFonts, CjkComesFromASystemFontThatHasIt) {
    auto fallbacks = std::make_shared<FallbackFonts>(std::vector<FallbackFonts::File>{}, true);
    FontOptions options;
    FontSystem fonts(options, FontDefinitions::builtin());
    fonts.set_font_providers({fallbacks});

    EXPECT_EQ(face_for(fonts, U'a').name(), "Ubuntu-Light");
    EXPECT_TRUE(fallbacks->read_so_far().empty());

    const FontFace& han = face_for(fonts, U'\u4E2D');  // 中
    EXPECT_EQ(han.name().rfind("system:", 0), 0u) << han.name();
    FontFace& face = *fonts.faces().face(fonts.faces().key_of(han.name()).value());
    GlyphLookup glyph = face.glyph_for_char(U'\u4E2D');
    ASSERT_EQ(glyph.kind, GlyphLookup::Kind::Glyph);
    GlyphOutlinePen pen;
    EXPECT_TRUE(face.draw_outline(glyph.id, 32.0f, {}, pen));
    EXPECT_GT(pen.path().size(), 10u);  // strokes, not an empty box

    // The rest of the text finds the font already in the family, without asking again.
    EXPECT_EQ(face_for(fonts, U'\u6587').name(), han.name());  // 文
    EXPECT_EQ(fallbacks->read_so_far().size(), 1u);

    // A character no font on the system has stays with the family (drawn as the box).
    EXPECT_FALSE(fallbacks->font_for_text("\xF4\x8F\xBF\xBD"));  // U+10FFFD, private use
}

}  // namespace
}  // namespace kestrine::text
