#pragma once
// The 17 colours every screen draws with, one set for dark and one for light
// visuals. Screens refer to them by slot number; the names below only say the
// slot's role.

#include "kestrine/src/color.hpp"

#include <array>
#include <atomic>
#include <cstddef>

namespace gui {
class Context;
}

namespace corvane::ui {

enum Slot : size_t {
    PageBackground = 0,  // central panel, dialogs, light cards
    SidePanel = 1,
    Raised = 2,          // dark cards, drag ghost
    IconHover = 3,       // hover fill of icon buttons and chips
    Surface = 4,
    Border = 5,
    Text = 6,
    Muted = 7,           // muted text, hints
    Accent = 8,          // primary button fill, switch on
    OnAccent = 9,        // text on the accent
    Danger = 10,
    Success = 11,
    RowHover = 12,       // row hover and selected fill
    ToastFill = 13,
    SecondaryFill = 14,  // secondary buttons, menu-row hover
    InputFill = 15,
    SwitchOff = 16,      // switch off track
};

inline constexpr size_t PALETTE_SLOTS = 17;

struct Palette {
    std::array<kestrine::Color, PALETTE_SLOTS> slots{};

    constexpr const kestrine::Color& operator[](size_t slot) const { return slots[slot]; }
    friend constexpr bool operator==(const Palette&, const Palette&) = default;
};

// Set while the holiday season's look is on: the accent pair turns red and white.
// Written once per frame by the window's update, read by the palette; clear at start.
extern std::atomic<bool> holiday_accent;

// The set for dark or light visuals, with the holiday accent applied.
Palette palette_for(bool dark);

// The palette of the context's current visuals (dark or light).
Palette palette(const gui::Context& ctx);

// A slot colour with all four channels scaled by `factor` (rounded half up).
inline kestrine::Color scaled(kestrine::Color color, float factor) { return color.scaled(factor); }

}  // namespace corvane::ui
