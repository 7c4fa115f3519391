/*
 * Picks one of two constant colour tables and lays the holiday accent over a copy, so switching
 * the accent off needs no restoring.
 */
#include "src/ui/frame/palette.hpp"

#include "gui/context.hpp"
#include "src/ui/look/theme.hpp"

namespace corvane::ui {

namespace {

constexpr kestrine::Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }

// Entries follow the order of Slot, four to a row, so the third row starts with Accent (8).
// Reordering the enum means reordering both tables.
constexpr Palette DARK{{
    rgb(28, 28, 28),    rgb(21, 21, 21),    rgb(34, 34, 34),    rgb(42, 42, 42),
    rgb(42, 42, 42),    rgb(48, 48, 48),    rgb(236, 236, 236), rgb(155, 155, 155),
    rgb(245, 245, 245), rgb(16, 16, 16),    rgb(248, 113, 113), rgb(74, 222, 128),
    rgb(31, 31, 31),    rgb(42, 42, 42),    rgb(52, 52, 52),    rgb(36, 36, 36),
    rgb(77, 77, 77),
}};

constexpr Palette LIGHT{{
    rgb(255, 255, 255), rgb(248, 248, 248), rgb(243, 243, 244), rgb(233, 233, 235),
    rgb(241, 241, 242), rgb(227, 227, 230), rgb(26, 26, 26),    rgb(107, 107, 112),
    rgb(23, 23, 23),    rgb(255, 255, 255), rgb(220, 38, 38),   rgb(22, 163, 74),
    rgb(235, 235, 235), rgb(255, 255, 255), rgb(241, 241, 241), rgb(248, 248, 248),
    rgb(206, 206, 206),
}};

}  // namespace

std::atomic<bool> holiday_accent{false};

Palette palette_for(bool dark) {
    Palette p = dark ? DARK : LIGHT;
    if (holiday_accent.load()) {
        // The pair changes together: the dark set's usual OnAccent is nearly black, chosen for a
        // nearly white accent.
        p.slots[Accent] = dark ? rgb(217, 75, 75) : rgb(185, 28, 44);
        p.slots[OnAccent] = rgb(255, 255, 255);
    }
    return p;
}

Palette palette(const gui::Context& ctx) { return palette_for(ctx.dark_mode()); }

}  // namespace corvane::ui
