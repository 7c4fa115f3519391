/*
 * Spells font families for messages and turns glyph coverage into alpha.
 */
#include "kestrine/src/text/font_records.hpp"

#include <cmath>

namespace kestrine::text {

std::string FontFamily::debug() const {
    switch (tag_) {
        case Tag::Proportional: return "Proportional";
        case Tag::Monospace: return "Monospace";
        case Tag::Name: break;
    }
    std::string out = "Name(\"";
    for (char c : text()) {
        // Escapes quotes and backslashes, so a"b prints as Name("a\"b").
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

float CoverageCurve::apply(float c) const {
    switch (tag) {
        case Tag::Linear: return c;
        case Tag::Power: return std::pow(c, exponent);
        // Lifts the middle and keeps the ends: 0.5 gives 0.75, 1 stays 1.
        case Tag::EaseOut: return 2.0f * c - c * c;
    }
    return c;
}

}  // namespace kestrine::text
