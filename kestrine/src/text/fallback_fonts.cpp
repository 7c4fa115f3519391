/*
 * Answers "which font has this character" from a fixed list of files first and from fontconfig's
 * fonts second. font_for_text decodes the first character, takes the mutex and tries the files in
 * order; system_font_for runs under that same lock and does not take it itself. Both get
 * candidates from open, which keeps the outcome for each path and face in fonts_, so a file is
 * read once even when it turns out unusable. Coverage is asked of a small HarfBuzz font, and the
 * answer goes out as name, bytes and face index for the caller to load.
 */
#include "kestrine/src/text/fallback_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <hb.h>

#include "kestrine/src/log.hpp"
#include "kestrine/src/text/family.hpp"

namespace kestrine::text {

namespace {
constexpr const char* kTarget = "kestrine::text::fallback_fonts";
}  // namespace

// One opened font: its bytes and a light face that answers coverage questions
// without the full face the store builds.
struct FallbackFonts::Font {
    std::string name, path;
    uint32_t index = 0;
    FontData bytes;
    hb_face_t* face = nullptr;
    hb_font_t* font = nullptr;

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // The HarfBuzz objects point into bytes without a copy. This body runs before the members are
    // destroyed, so they are released while the bytes still exist.
    ~Font() {
        if (font) hb_font_destroy(font);
        if (face) hb_face_destroy(face);
    }

    // Glyph 0 is the "missing glyph" and does not count as coverage. A font that failed to open
    // has a null font and answers false, so callers need no separate check.
    bool has(char32_t c) const {
        hb_codepoint_t glyph = 0;
        return font && hb_font_get_nominal_glyph(font, c, &glyph) && glyph != 0;
    }

    ProvidedFont provided() const { return ProvidedFont{name, {}, bytes, FontAdjust{}, index}; }
};

// The system's fonts as fontconfig knows them, set up on the first character that no
// file has, with every font's characters merged so a character no font has costs no search.
struct FallbackFonts::System {
    bool started = false;
    FcConfig* config = nullptr;
    FcCharSet* coverage = nullptr;

    ~System() {
        if (coverage) FcCharSetDestroy(coverage);
        if (config) FcConfigDestroy(config);
    }

    bool start() {
        // started is set before the attempt, so a failed load is remembered through the null
        // config and is neither repeated nor logged again.
        if (started) return config != nullptr;
        started = true;
        config = FcInitLoadConfigAndFonts();
        if (!config) {
            log::warn(kTarget, "fontconfig could not load its configuration; system fonts are not used");
            return false;
        }
        coverage = FcCharSetCreate();
        FcPattern* scalable = FcPatternBuild(nullptr, FC_SCALABLE, FcTypeBool, FcTrue, nullptr);
        FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, nullptr);
        if (FcFontSet* all = FcFontList(config, scalable, objects)) {
            for (int i = 0; i < all->nfont; ++i) {
                FcCharSet* chars = nullptr;
                // chars belongs to the pattern and must not be destroyed here; the merge copies
                // its characters into coverage before the font set goes away.
                if (FcPatternGetCharSet(all->fonts[i], FC_CHARSET, 0, &chars) == FcResultMatch) {
                    FcCharSetMerge(coverage, chars, nullptr);
                }
            }
            FcFontSetDestroy(all);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(scalable);
        return true;
    }
};

FallbackFonts::FallbackFonts(std::vector<File> files, bool ask_system)
    : files_(std::move(files)), ask_system_(ask_system), system_(std::make_unique<System>()) {}

FallbackFonts::~FallbackFonts() = default;

std::vector<ProvidedFont> FallbackFonts::fonts_for_family(const FontFamily&) { return {}; }

std::vector<std::string> FallbackFonts::read_so_far() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& f : fonts_) {
        // bytes is filled in once the face index has been accepted, so entries that failed to open
        // are left out.
        if (f->bytes) names.push_back(f->name);
    }
    return names;
}

FallbackFonts::Font* FallbackFonts::open(const std::string& name, const std::string& path, uint32_t index) {
    // The name is not compared. A listed file that fontconfig also reports gives back the first
    // entry, under the name it was first opened with.
    for (const auto& f : fonts_) {
        if (f->path == path && f->index == index) return f.get();
    }
    auto f = std::make_unique<Font>();
    f->name = name;
    f->path = path;
    f->index = index;
    if (FontData bytes = font_data_from_file(path)) {
        std::span<const uint8_t> data = bytes->bytes();
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), static_cast<unsigned>(data.size()),
                                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        // HarfBuzz counts no faces in data that is not a font, so this one test rejects both
        // unreadable files and an index past the end of a collection.
        if (index < hb_face_count(blob)) {
            // Moving the handle leaves the buffer where it is, so the pointer already given to the
            // blob stays good.
            f->bytes = std::move(bytes);
            f->face = hb_face_create(blob, index);
            f->font = hb_font_create(f->face);
        } else {
            log::warn(kTarget, "Font " + path + " is not a font file this program can read");
        }
        // The face holds its own reference to the blob, so this gives up just the local one.
        hb_blob_destroy(blob);
    }
    // A failed font is stored too, which spares a second read. The entries are held by pointer, so
    // the returned address survives growth of the vector.
    fonts_.push_back(std::move(f));
    return fonts_.back().get();
}

std::optional<ProvidedFont> FallbackFonts::font_for_text(std::string_view text) {
    const char32_t c = first_char(text);
    std::lock_guard lock(mutex_);
    for (const File& file : files_) {
        const Font* f = open(file.name, file.path, file.index);
        if (f->has(c)) return f->provided();
    }
    if (!ask_system_) return std::nullopt;
    return system_font_for(c);
}

std::optional<ProvidedFont> FallbackFonts::system_font_for(char32_t c) {
    // start must come first, because coverage is null until it has succeeded.
    if (!system_->start() || !FcCharSetHasChar(system_->coverage, c)) return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    FcCharSetAddChar(wanted, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    // The pattern keeps its own reference to the set.
    FcCharSetDestroy(wanted);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // Both substitutions have to run before FcFontSort: first the user's configuration rules, then
    // defaults for whatever is still unset.
    FcConfigSubstitute(system_->config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(system_->config, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    std::optional<ProvidedFont> answer;
    for (int i = 0; sorted && i < sorted->nfont && !answer; ++i) {
        FcPattern* p = sorted->fonts[i];
        FcCharSet* chars = nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        // Sorting ranks fonts by closeness to the pattern, so a high place does not prove that a
        // font has the character.
        if (FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, c)) continue;
        if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || file == nullptr) continue;
        if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        // The upper bits number a variable font's named instances; the face is the lower ones.
        const uint32_t face = static_cast<uint32_t>(index) & 0xFFFF;
        const std::string path = reinterpret_cast<const char*>(file);
        // The face number is part of the name, so faces of one collection stay apart. Index
        // 0x00030002 in /f.ttc gives face 2 and the name "system:/f.ttc#2".
        const Font* f = open("system:" + path + "#" + std::to_string(face), path, face);
        // The opened file has the last word: if it could not be read or lacks the character after
        // all, the loop moves on to the next font.
        if (f->has(c)) answer = f->provided();
    }
    if (sorted) FcFontSetDestroy(sorted);
    return answer;
}

}  // namespace kestrine::text
