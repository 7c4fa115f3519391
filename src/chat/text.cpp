/*
 * Turns bytes that may hold broken UTF-8 into valid text, copying good sequences unchanged and
 * replacing what fails.
 */
#include "src/chat/text.hpp"

namespace corvane::chat {

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        // The loop relies on a failed decode moving `pos` too.
        if (core::decode_utf8(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

}  // namespace corvane::chat
