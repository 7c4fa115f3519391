// Standard Base64 with padding, both ways, and what decoding refuses.

#include "src/core/base64.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64Test, RoundTripsTheStandardVectors) {
    struct Case {
        std::string bytes, text;
    };
    // The lengths run through all three padding cases. The last entry passes its length
    // explicitly, because the string would otherwise end at its zero byte.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                          Case{std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="}}) {
        EXPECT_EQ(base64::encode(c.bytes), c.text);
        auto back = base64::decode(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(std::string(back->begin(), back->end()), c.bytes);
    }
}

// Covers missing padding, a lone character, a foreign character, text after or around padding, a
// trailing newline and the URL-safe alphabet.
TEST(Base64Test, RefusesAnythingButWholePaddedText) {
    for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v", "Zm9v\n", "-_8="}) {
        EXPECT_FALSE(base64::decode(text)) << text;
    }
}

}  // namespace
}  // namespace corvane
