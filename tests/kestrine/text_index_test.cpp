/*
 * Checks the helpers that work on UTF-8 text by character rather than by byte: finding the start
 * of a line, cutting out a range and turning a byte offset into a character index.
 */
#include "kestrine/src/text/index.hpp"

#include <gtest/gtest.h>

namespace kestrine::text::index {
namespace {

TEST(TextIndex, LineStartCountsCharactersNotBytes) {
    struct Case {
        std::string_view text;
        size_t index;
        size_t start;
    };
    // In the last case the accented letter takes two bytes but counts once, so x, at byte 3, is
    // character 2.
    const Case cases[] = {
        {"ab\ncd", 4, 3}, {"ab\ncd", 2, 0}, {"ab\ncd", 3, 3}, {"a\n", 2, 2},
        {"", 0, 0},       {"abc", 10, 0},   {"\xC3\xA9\nx", 2, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(line_start(c.text, c.index), c.start) << c.text << " at " << c.index;
}

TEST(TextIndex, SliceByCharacterRange) {
    std::string_view hello = "h\xC3\xA9llo";
    EXPECT_EQ(slice_char_range(hello, 1, 3), "\xC3\xA9l");
    EXPECT_EQ(slice_char_range(hello, 2, 2), "");
    EXPECT_EQ(slice_char_range(hello, 1, 99), "\xC3\xA9llo");
    EXPECT_EQ(slice_char_range("ab\xE2", 0, 9), "ab\xE2") << "a cut-off sequence never reads past the end";
    // A bad sequence is one character of one byte, as text layout reads it.
    EXPECT_EQ(slice_char_range("\x80" "a\xC3\xA9", 1, 2), "a");
    // The literal is split because a and b are hex digits and would otherwise become part of the
    // escape.
    EXPECT_EQ(slice_char_range("\xF0" "ab", 1, 3), "ab");
    EXPECT_EQ(line_start("\xE2\nx", 2), 2u);
    EXPECT_EQ(char_index("h\xC3\xA9llo", 2), 2u) << "a byte inside a character counts it as ended";
    EXPECT_EQ(char_index("h\xC3\xA9llo", 99), 5u);
    EXPECT_DEATH(slice_char_range(hello, 3, 1), "Invalid range, start must be less than end, but start = 3, end = 1");
}

}  // namespace
}  // namespace kestrine::text::index
