/*
 * Lets a test state an expected block in one call and lets GoogleTest show blocks readably when a
 * comparison fails.
 */
#pragma once
// Builders and printers of display blocks for test expectations.

#include <ostream>
#include <string>
#include <vector>

#include "src/chat/markup.hpp"

namespace corvane::chat::testing {

inline ContentBlock text_block(std::string text) { return ContentBlock{ContentBlock::Text{std::move(text)}}; }

inline ContentBlock details_block(std::string kind, std::string summary, std::string body, bool done) {
    return ContentBlock{ContentBlock::Details{std::move(kind), std::move(summary), std::move(body), done}};
}

}  // namespace corvane::chat::testing

namespace corvane::chat {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ContentBlock, not in the testing one.
inline void PrintTo(const ContentBlock& block, std::ostream* os) {
    if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
        *os << "Text(\"" << t->text << "\")";
    } else if (const auto* d = std::get_if<ContentBlock::Details>(&block.value)) {
        *os << "Details(" << d->kind << ", \"" << d->summary << "\", \"" << d->body << "\", "
            << (d->done ? "done" : "open") << ")";
    } else {
        // Assumes the only remaining alternative; with a further block kind std::get would throw
        // here.
        const auto& calls = std::get<ContentBlock::ToolCalls>(block.value).calls;
        *os << "ToolCalls[";
        // A call without a result prints none, while an empty result prints as "", so the two stay
        // distinct.
        for (const auto& c : calls) {
            *os << "{" << c.name << ", \"" << c.arguments << "\", " << (c.result ? "\"" + *c.result + "\"" : "none")
                << (c.is_error ? ", error" : "") << "}";
        }
        *os << "]";
    }
}

}  // namespace corvane::chat
