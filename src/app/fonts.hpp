#pragma once
// The client's font set: Inter first for text, a system monospace font first for
// code, and the system fallbacks (symbols, CJK) after the built-in fonts.

#include "kestrine/src/text/font_definitions.hpp"

#include <string>
#include <vector>

namespace gui {
class Context;
}

namespace corvane::app {

struct FontCandidates {
    std::vector<std::string> inter;
    std::vector<std::string> mono;       // the first that reads is used
    std::vector<std::string> fallbacks;  // every one that reads is used
};

// The places looked at on this system.
FontCandidates default_font_candidates();

// The built-in definitions with the candidates that could be read added.
kestrine::text::FontDefinitions build_fonts(const FontCandidates& candidates);

// Installs build_fonts(default_font_candidates()) in the context.
void install_fonts(gui::Context& ctx);

}  // namespace corvane::app
