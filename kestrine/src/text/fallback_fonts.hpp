#pragma once
// Fonts for text that no font of a family can draw, read only when such text first shows up:
// a fixed list of files in order, then the system's fonts as fontconfig knows them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/src/text/font_provider.hpp"

namespace kestrine::text {

class FallbackFonts final : public FontProvider {
public:
    struct File {
        std::string name;  // the font's name in the face store
        std::string path;
        uint32_t index = 0;  // face within a collection
    };

    // ask_system: after the files, look the character up among the system's fonts.
    FallbackFonts(std::vector<File> files, bool ask_system);
    ~FallbackFonts() override;

    const std::vector<File>& files() const { return files_; }

    // Never any: fallbacks join a family only for the characters they draw.
    std::vector<ProvidedFont> fonts_for_family(const FontFamily& family) override;
    // The first file that has the text's first character, else the system font that
    // fontconfig ranks first among those that have it.
    std::optional<ProvidedFont> font_for_text(std::string_view text) override;

    // Names of the fonts read so far, in the order they were read.
    std::vector<std::string> read_so_far() const;

private:
    struct Font;
    struct System;

    Font* open(const std::string& name, const std::string& path, uint32_t index);
    std::optional<ProvidedFont> system_font_for(char32_t c);

    std::vector<File> files_;
    bool ask_system_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Font>> fonts_;  // every font opened, failed ones included
    std::unique_ptr<System> system_;
};

}  // namespace kestrine::text
