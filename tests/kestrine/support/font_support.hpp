#pragma once
// Shared fixtures of the font tests: font bytes, a captured log.

#include <string>
#include <vector>

#include "kestrine/src/log.hpp"
#include "kestrine/src/text/font_face.hpp"

namespace kestrine::test {

text::FontData builtin_font(const std::string& name);  // "Hack", "Ubuntu-Light", "builtin-icons"
text::FontData data_font(const std::string& file);     // tests/kestrine/data/<file>
text::FontData bytes_font(std::vector<uint8_t> bytes);
// The same font with its 'cmap' table renamed, so that readers do not find it.
text::FontData without_cmap(const text::FontData& font);

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

// Collects log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogLine>& lines() const { return lines_; }
    size_t count(const std::string& message) const;
    bool has(log::Level level, const std::string& target, const std::string& message) const;

private:
    std::vector<LogLine> lines_;
};

}  // namespace kestrine::test
