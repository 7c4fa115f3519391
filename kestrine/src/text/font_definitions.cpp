/*
 * Holds named font data and the order in which each family tries those names, and hands them out
 * as ProvidedFont entries. builtin fills both maps from font bytes linked into the program;
 * fonts_for_family finds a family's names and provided_fonts turns them into entries. An unbound
 * family gives a warning and an empty list, while a bound name without data is treated as a
 * programming error.
 */
#include "kestrine/src/text/font_definitions.hpp"

#include "kestrine/src/log.hpp"

namespace kestrine::embedded {
// The sizes are separate symbols because sizeof cannot be applied to an extern array of unknown
// length.
extern const unsigned char font_hack_regular[];
extern const std::size_t font_hack_regular_size;
extern const unsigned char font_ubuntu_light[];
extern const std::size_t font_ubuntu_light_size;
extern const unsigned char font_builtin_icons[];
extern const std::size_t font_builtin_icons_size;
}  // namespace kestrine::embedded

namespace kestrine::text {

namespace {
constexpr const char* kDefinitionsTarget = "kestrine::text::font_definitions";

std::shared_ptr<const FontBytes> builtin_font(const unsigned char* data, std::size_t size, float scale) {
    auto fb = std::make_shared<FontBytes>();
    // The bytes are referred to in place, which works because the arrays live as long as the
    // program.
    fb->bytes = font_data_from_static({data, size});
    fb->adjust.scale = scale;
    return fb;
}
}  // namespace

std::string debug_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : names[i]) {
            // Quotes and backslashes get a backslash in front, so the name a"b is printed as
            // "a\"b".
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

FontDefinitions FontDefinitions::builtin() {
    namespace e = kestrine::embedded;
    FontDefinitions defs;
    defs.font_data["Hack"] = builtin_font(e::font_hack_regular, e::font_hack_regular_size, 1.0f);
    defs.font_data["Ubuntu-Light"] = builtin_font(e::font_ubuntu_light, e::font_ubuntu_light_size, 1.0f);
    defs.font_data["builtin-icons"] = builtin_font(e::font_builtin_icons, e::font_builtin_icons_size, 0.9f);
    // Each name must match a font_data key exactly, or provided_fonts stops the program. The order
    // is the order of preference: Monospace tries Hack before the other two.
    defs.families[FontFamily::proportional()] = {"Ubuntu-Light", "builtin-icons"};
    defs.families[FontFamily::monospace()] = {"Hack", "Ubuntu-Light", "builtin-icons"};
    return defs;
}

std::vector<ProvidedFont> FontDefinitions::fonts_for_family(const FontFamily& family) {
    auto it = families.find(family);
    if (it == families.end()) {
        log::warn(kDefinitionsTarget, "FontFamily::" + family.debug() + " is not bound to any fonts");
        return {};
    }
    return provided_fonts(it->second);
}

std::optional<ProvidedFont> FontDefinitions::font_for_text(std::string_view) { return std::nullopt; }

std::vector<ProvidedFont> FontDefinitions::provided_fonts(const std::vector<std::string>& names) const {
    std::vector<ProvidedFont> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        auto it = font_data.find(name);
        if (it == font_data.end()) {
            std::vector<std::string> configured;
            for (const auto& [n, _] : font_data) configured.push_back(n);
            // The code after this block dereferences it, so this call must not return.
            programmer_error("No font data found for " + name + ". Configured fonts: " + debug_list(configured));
        }
        out.push_back({name, {}, it->second->bytes, it->second->adjust, it->second->index});
    }
    return out;
}

}  // namespace kestrine::text
