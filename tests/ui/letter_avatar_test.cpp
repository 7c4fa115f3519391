#include "src/ui/widgets/letter_avatar.hpp"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

TEST(LetterAvatar, LetterIsTheFirstLetterOrDigitUpperCased) {
    struct Case {
        const char* name;
        const char* letter;
    };
    for (Case c : {Case{"", "?"}, Case{"ab", "A"}, Case{"Ab", "A"}, Case{"-x", "X"}, Case{" 9lives", "9"},
                   Case{"ßa", "SS"}, Case{"é", "É"}, Case{"--", "?"}, Case{"\xff" "b", "B"}}) {
        EXPECT_EQ(avatar_letter(c.name), c.letter) << c.name;
    }
}

TEST(LetterAvatar, HashRunsOverTheBytesAsWritten) {
    EXPECT_EQ(avatar_hash(""), 7u);
    EXPECT_EQ(avatar_hash("a"), 7u * 31 + 'a');
    EXPECT_EQ(avatar_hash("é"), (7u * 31 + 0xC3) * 31 + 0xA9);
    EXPECT_NE(avatar_colour("ab"), avatar_colour("Ab"));
}

TEST(LetterAvatar, ColourIsHsvTakenAsLinearLightInSrgb) {
    // Empty name: hue 7/360 lies in the red sector: r = v, b = v(1 - s), g between.
    kestrine::Color c = avatar_colour("");
    // v = 0.75 linear is 225 in sRGB; 0.4125 linear is 172.
    EXPECT_EQ(c.r, 225);
    EXPECT_EQ(c.b, 172);
    EXPECT_GT(c.g, c.b);
    EXPECT_LT(c.g, c.r);
    EXPECT_EQ(c.a, 255);
}

}  // namespace
}  // namespace corvane::ui
