#pragma once
// Byte-level helpers for text coming out of the parser.

#include <string>
#include <string_view>

namespace gui::markdown {

// Appends `in`, with every byte sequence that is not UTF-8 replaced by U+FFFD.
void append_clean_utf8(std::string& out, std::string_view in);

// Appends what a character reference ("&amp;", "&alpha;", "&#123;", "&#x1F600;") stands for,
// named ones from the whole HTML5 table. Without the semicolon only the legacy names that
// HTML5 accepts so ("&copy", "&eacute") are decoded; anything else is appended as written.
void append_entity(std::string& out, std::string_view entity);

// Appends one code point as UTF-8 (U+FFFD for surrogates, zero and values past U+10FFFF).
void append_code_point(std::string& out, unsigned long cp);

}  // namespace gui::markdown
