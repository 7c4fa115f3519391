/*
 * Supplies font bytes to tests from the builtin definitions, a data file or a vector, and records
 * log output. Every font helper returns a FontData, so without_cmap can take the result of the
 * others. LogCapture owns the one log sink from construction to destruction, so two captures must
 * not overlap.
 */
#include "tests/kestrine/support/font_support.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kestrine/src/text/font_definitions.hpp"

namespace kestrine::test {

text::FontData builtin_font(const std::string& name) {
    // Built once, on the first call. An unknown name makes at() throw std::out_of_range.
    static const text::FontDefinitions defs = text::FontDefinitions::builtin();
    return defs.font_data.at(name)->bytes;
}

text::FontData data_font(const std::string& file) {
    // Binary mode keeps the bytes free of newline translation on platforms that do it.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/kestrine/data/" + file, std::ios::binary);
    if (!in) throw std::runtime_error("missing test font " + file);
    return text::font_data_from_vector({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

text::FontData bytes_font(std::vector<uint8_t> bytes) { return text::font_data_from_vector(std::move(bytes)); }

text::FontData without_cmap(const text::FontData& font) {
    auto src = font->bytes();
    std::vector<uint8_t> bytes(src.begin(), src.end());
    // An sfnt font stores its table count as a big-endian 16-bit number at offset 4. The 16-byte
    // table records follow the 12-byte header, each starting with its tag.
    size_t tables = static_cast<size_t>(bytes[4]) << 8 | bytes[5];
    for (size_t i = 0; i < tables; ++i) {
        uint8_t* tag = &bytes[12 + 16 * i];
        // The new tag has the same length, so table offsets and data stay valid.
        if (std::memcmp(tag, "cmap", 4) == 0) std::memcpy(tag, "zmap", 4);
    }
    return text::font_data_from_vector(std::move(bytes));
}

LogCapture::LogCapture() {
    log::set_sink([this](log::Level level, std::string_view target, std::string_view message) {
        // The views are copied into strings because the caller's text may be gone by the time a
        // test reads the lines.
        lines_.push_back({level, std::string(target), std::string(message)});
    });
}

// The sink holds this object's address, so it has to go before lines_ does. An earlier sink is not
// restored.
LogCapture::~LogCapture() { log::set_sink({}); }

size_t LogCapture::count(const std::string& message) const {
    size_t n = 0;
    // Compares the message alone, whatever its level or target; has() wants all three to match.
    for (const auto& l : lines_) n += l.message == message;
    return n;
}

bool LogCapture::has(log::Level level, const std::string& target, const std::string& message) const {
    for (const auto& l : lines_) {
        if (l.level == level && l.target == target && l.message == message) return true;
    }
    return false;
}

}  // namespace kestrine::test
