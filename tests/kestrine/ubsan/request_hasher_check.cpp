// The galley cache's key hash under the undefined-behaviour checks (this program is
// built with them, and any report ends it): the built-in font families have an
// empty name with no bytes behind it, and every layout request hashes that name.

#include "kestrine/src/text/font_records.hpp"
#include "kestrine/src/text/request_hasher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrine::text {
namespace {

TEST(RequestHasherChecked, EmptyAndBuiltInNamesHashWithoutReadingMemory) {
    const FontFamily built_in[] = {FontFamily::proportional(), FontFamily::monospace()};
    for (const FontFamily& family : built_in) {
        ASSERT_EQ(family.text().data(), nullptr) << "the case this program exists for";
        RequestHasher a, b;
        a.bytes(family.text());
        b.bytes(std::string_view());
        EXPECT_EQ(a.finish(), b.finish());
    }
    // Every tail length, so each byte count of the last step is read once.
    std::string text = "abcdefghijklmnopq";
    uint64_t previous = 0;
    for (size_t n = 0; n <= text.size(); ++n) {
        RequestHasher h;
        h.bytes(std::string_view(text).substr(0, n));
        EXPECT_NE(h.finish(), previous) << n;
        previous = h.finish();
    }
}

}  // namespace
}  // namespace kestrine::text
