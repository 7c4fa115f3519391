#pragma once
// A compact text form of parsed blocks, so expectations read like the Markdown they test.

#include <string>

#include "gui/markdown/document.hpp"

namespace gui::markdown::testing {

// Paragraph "P[...]", heading "H2[...]", quote "Q{...}", lists "UL-t{...}" / "OL3.l{...}"
// (t tight, l loose), item "LI{...}" / "LI[x]{...}", code "CODE(lang){...}", "HTML{...}",
// "HR", table "T{R{C<h>[...] ...}}" with alignment l/c/r after h. Styled spans are
// "(flags:text)" with flags s strong, e emphasis, k strike, c code, m math, h html, and
// "->target" for links; images "!(alt->src)". Blocks are separated by one space.
std::string dump(const Blocks& blocks);

}  // namespace gui::markdown::testing
