/*
 * Cuts text on character boundaries, percent-encodes ids and filters id lists, returning a new
 * value each time.
 */
#include "src/app/rules/helpers.hpp"

#include "src/api/record_helpers.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::app {

std::string take_chars(std::string_view text, size_t count) {
    size_t pos = 0;
    // The decoded character is dropped; the call serves only to move pos past it, so a short text
    // ends the loop early.
    for (size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)core::decode_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

std::string percent_encode_id(std::string_view text) { return api::percent_encode(text); }

std::set<std::string> ids_in_set(const std::vector<std::string>& ids, const std::set<std::string>& reference) {
    std::set<std::string> out;
    for (const auto& id : ids) {
        if (reference.empty() || reference.contains(id)) out.insert(id);
    }
    return out;
}

}  // namespace corvane::app

