/*
 * Builds the font definitions on top of the built-in set by probing fixed file paths. Each font
 * that can be read is loaded whole into memory and stored in font_data under a short key, and that
 * key is then placed in a family's list, where its position sets the preference. A path that can't
 * be read is passed over, so with no candidate present only the built-in fonts remain.
 * install_fonts runs the whole chain, disk reads included, on the calling thread.
 */
#include "src/app/fonts.hpp"

#include "gui/context.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace corvane::app {

namespace {

using kestrine::text::FontBytes;
using kestrine::text::FontFamily;

std::optional<std::shared_ptr<const FontBytes>> read_font(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) return std::nullopt;
    // An empty file counts as unreadable, so the caller moves on to the next candidate.
    if (bytes.empty()) return std::nullopt;
    auto font = std::make_shared<FontBytes>();
    font->bytes = kestrine::text::font_data_from_vector(std::move(bytes));
    return font;
}

}  // namespace

FontCandidates default_font_candidates() {
    // The braces fill the members by position: inter, mono, fallbacks.
    return FontCandidates{
        // The Inter package's regular face.
        {"/usr/share/fonts/opentype/inter/Inter-Regular.otf", "/usr/share/fonts/truetype/inter/Inter-Regular.ttf"},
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

kestrine::text::FontDefinitions build_fonts(const FontCandidates& candidates) {
    auto defs = kestrine::text::FontDefinitions::builtin();
    auto& proportional = defs.families[FontFamily::proportional()];
    auto& monospace = defs.families[FontFamily::monospace()];
    for (const std::string& path : candidates.inter) {
        if (auto font = read_font(path)) {
            defs.font_data["inter"] = *font;
            proportional.insert(proportional.begin(), "inter");
            break;
        }
    }
    for (const std::string& path : candidates.mono) {
        if (auto font = read_font(path)) {
            defs.font_data["mono"] = *font;
            monospace.insert(monospace.begin(), "mono");
            break;
        }
    }
    // Counts only the fallbacks that were read, so the keys have no gaps: if just the second and
    // fourth paths read, they become fallback-0 and fallback-1.
    size_t n = 0;
    for (const std::string& path : candidates.fallbacks) {
        if (auto font = read_font(path)) {
            std::string key = "fallback-" + std::to_string(n++);
            defs.font_data[key] = *font;
            proportional.push_back(key);
            monospace.push_back(key);
        }
    }
    return defs;
}

void install_fonts(gui::Context& ctx) { ctx.set_fonts(build_fonts(default_font_candidates())); }

}  // namespace corvane::app
