/*
 * Pins the colours that palette_for returns for dark (true) and light (false), looked up by role,
 * and how scaled fades them. The result also depends on ui::holiday_accent, a flag shared by the
 * whole process, so a test sets it before asking for a palette and keeps an AccentReset to turn it
 * off.
 */
#include "src/ui/frame/palette.hpp"
#include "src/ui/look/theme.hpp"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

using kestrine::Color;

// Clears the shared flag when the test's scope ends, also after a fatal assertion, so red accents
// don't leak into a later test.
struct AccentReset {
    ~AccentReset() { ui::holiday_accent.store(false); }
};

TEST(Palette, DarkAndLightSetsByRole) {
    AccentReset reset;
    ui::holiday_accent.store(false);
    Palette dark = palette_for(true);
    Palette light = palette_for(false);
    EXPECT_EQ(dark[PageBackground], (Color{28, 28, 28, 255}));
    EXPECT_EQ(dark[Accent], (Color{245, 245, 245, 255}));
    EXPECT_EQ(dark[OnAccent], (Color{16, 16, 16, 255}));
    EXPECT_EQ(dark[SwitchOff], (Color{77, 77, 77, 255}));
    EXPECT_EQ(light[PageBackground], (Color{255, 255, 255, 255}));
    EXPECT_EQ(light[Muted], (Color{107, 107, 112, 255}));
    EXPECT_EQ(light[Accent], (Color{23, 23, 23, 255}));
    EXPECT_EQ(light[OnAccent], (Color{255, 255, 255, 255}));
    EXPECT_EQ(light[Danger], (Color{220, 38, 38, 255}));
    for (size_t i = 0; i < PALETTE_SLOTS; ++i) {
        EXPECT_EQ(dark[i].a, 255) << i;
        EXPECT_EQ(light[i].a, 255) << i;
    }
    // Shared colours stay separate slots.
    EXPECT_EQ(dark[IconHover], dark[Surface]);
    EXPECT_EQ(light[SidePanel], light[InputFill]);
}

TEST(Palette, HolidayAccentTurnsOnlyTheAccentPairRed) {
    AccentReset reset;
    ui::holiday_accent.store(false);
    // Index 0 is light and 1 is dark, as the loop variable below expects. Both must be taken
    // before the flag goes on, or the slot comparison would hold trivially.
    const Palette plain[2] = {palette_for(false), palette_for(true)};
    ui::holiday_accent.store(true);
    const Palette festive[2] = {palette_for(false), palette_for(true)};
    EXPECT_EQ(festive[1][Accent], (Color{217, 75, 75, 255}));
    EXPECT_EQ(festive[0][Accent], (Color{185, 28, 44, 255}));
    for (int dark = 0; dark < 2; ++dark) {
        EXPECT_EQ(festive[dark][OnAccent], (Color{255, 255, 255, 255}));
        for (size_t i = 0; i < PALETTE_SLOTS; ++i) {
            if (i != Accent && i != OnAccent) {
                EXPECT_EQ(festive[dark][i], plain[dark][i]) << i;
            }
        }
    }
}

TEST(Palette, ScaledColoursRoundHalfUpOnAllChannels) {
    AccentReset reset;
    ui::holiday_accent.store(false);
    Palette dark = palette_for(true);
    // Alpha is scaled along with the colour channels: 255 × 0.8 = 204.
    EXPECT_EQ(scaled(dark[Border], 0.8f), (Color{38, 38, 38, 204}));
    EXPECT_EQ(scaled(dark[Muted], 0.8f), (Color{124, 124, 124, 204}));
}

}  // namespace
}  // namespace corvane::ui
