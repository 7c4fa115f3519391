#pragma once
// The client's font set: the built-in Inter first for text, a system monospace font first
// for code, and fallbacks (symbols, CJK, then any system font) read only when a character
// needs them.

#include "kestrine/src/text/fallback_fonts.hpp"
#include "kestrine/src/text/font_definitions.hpp"

#include <memory>
#include <string>
#include <vector>

namespace gui {
class Context;
}

namespace corvane::app {

struct FontCandidates {
    std::vector<std::string> mono;       // the first that reads is used
    std::vector<std::string> fallbacks;  // every one present joins the fallbacks, in order
};

// The places looked at on this system.
FontCandidates default_font_candidates();

struct FontSet {
    kestrine::text::FontDefinitions definitions;
    // The fallback files present, named "fallback-{n}" in order, then the system's fonts.
    std::shared_ptr<kestrine::text::FallbackFonts> fallbacks;
};

// The built-in definitions with Inter and the first readable monospace candidate added;
// fallback files are only looked up (no byte of them is read here).
FontSet build_fonts(const FontCandidates& candidates);

// Installs build_fonts(default_font_candidates()) in the context.
void install_fonts(gui::Context& ctx);

}  // namespace corvane::app
