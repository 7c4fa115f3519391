#pragma once
// Grammar and theme files compiled into the library.

#include <span>
#include <string_view>

namespace gui::highlight {

struct EmbeddedFile {
    std::string_view path;  // below assets/, e.g. "grammars/rust.json"
    std::string_view data;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

}  // namespace gui::highlight
