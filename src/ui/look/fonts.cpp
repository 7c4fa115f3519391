/*
 * Assembles the font set from three sources: bytes linked into the program, one monospace file
 * loaded at once, and fallback files that are merely listed. build_fonts takes the candidate paths
 * as a parameter, so other lists can be used without touching the choice; install_fonts runs it on
 * the defaults and moves the result into the context.
 */
#include "src/ui/look/fonts.hpp"

#include "gui/context.hpp"

#include <sys/stat.h>

#include <memory>

namespace corvane::embedded {
// The size comes separately because an array declared without a bound has no sizeof.
extern const unsigned char font_inter_regular[];
extern const std::size_t font_inter_regular_size;
}  // namespace corvane::embedded

namespace corvane::app {

namespace {

using kestrine::text::FontBytes;
using kestrine::text::FontFamily;

std::shared_ptr<const FontBytes> font_bytes(kestrine::text::FontData data) {
    auto font = std::make_shared<FontBytes>();
    font->bytes = std::move(data);
    return font;
}

// stat follows symbolic links, so a link to a font counts; directories and empty files don't.
// Whether the file can be read is not tested.
bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

FontCandidates default_font_candidates() {
    // Order matters in both lists: the first monospace file that loads wins, and the fallbacks
    // keep their order, symbols ahead of CJK.
    return FontCandidates{
        {"/usr/share/fonts/google-noto/NotoSansMono-Regular.ttf", "/usr/share/fonts/noto/NotoSansMono-Regular.ttf",
         "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf",
         "/usr/share/fonts/dejavu-sans-mono-fonts/DejaVuSansMono.ttf",
         "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "C:\\Windows\\Fonts\\consola.ttf",
         "/System/Library/Fonts/Menlo.ttc"},
        {"/usr/share/fonts/gdouros-symbola/Symbola.ttf", "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
         "/usr/share/fonts/google-noto-sans-cjk-vf-fonts/NotoSansCJK-VF.ttc",
         "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc",
         "C:\\Windows\\Fonts\\msyh.ttc", "/System/Library/Fonts/PingFang.ttc"},
    };
}

FontSet build_fonts(const FontCandidates& candidates) {
    FontSet set{kestrine::text::FontDefinitions::builtin(), nullptr};
    auto& defs = set.definitions;
    auto& proportional = defs.families[FontFamily::proportional()];
    auto& monospace = defs.families[FontFamily::monospace()];
    defs.font_data["inter"] = font_bytes(kestrine::text::font_data_from_static(
        {embedded::font_inter_regular, embedded::font_inter_regular_size}));
    // Goes in front of the built-in fonts, which stay behind it in the family.
    proportional.insert(proportional.begin(), "inter");
    // If no candidate loads, the monospace family stays as the built-in definitions have it.
    for (const std::string& path : candidates.mono) {
        if (auto data = kestrine::text::font_data_from_file(path)) {
            defs.font_data["mono"] = font_bytes(std::move(data));
            monospace.insert(monospace.begin(), "mono");
            break;
        }
    }
    // Fallbacks are big (Symbola is 3 MB, a CJK collection tens) and most texts never need
    // them: only their places are kept, and a file is mapped on the first character the
    // families lack.
    std::vector<kestrine::text::FallbackFonts::File> files;
    for (const std::string& path : candidates.fallbacks) {
        // Numbered by the files found, not by candidate: if the first path is missing and the
        // second exists, the second becomes fallback-0.
        if (is_file(path)) files.push_back({"fallback-" + std::to_string(files.size()), path, 0});
    }
    set.fallbacks = std::make_shared<kestrine::text::FallbackFonts>(std::move(files), true);
    return set;
}

void install_fonts(gui::Context& ctx) {
    FontSet set = build_fonts(default_font_candidates());
    ctx.set_fonts(std::move(set.definitions), {std::move(set.fallbacks)});
}

}  // namespace corvane::app
