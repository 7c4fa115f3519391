// libFuzzer target: the body of a refused request. Whatever the server sends,
// the error names the status and a bounded detail, and a "detail" nested
// past the reader's limit is never followed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/api/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    const int status = 400 + (bytes[0] << 8 | bytes[1]) % 200;
    std::string_view body(reinterpret_cast<const char*>(bytes) + 2, size - 2);
    const std::string text = corvane::api::refusal_error(status, body).to_string();
    const std::string head = std::to_string(status) + " ";
    if (!text.starts_with(head)) std::abort();
    // The detail is a text from the body, the body's opening, or the body's
    // "detail" written out again, which is never longer than a few times the body.
    if (text.size() > head.size() + 6 * body.size() + 64) std::abort();
    return 0;
}
