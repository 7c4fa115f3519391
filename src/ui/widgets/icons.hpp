#pragma once
// The built-in vector icons: 48 pictograms drawn from strokes and a few filled
// shapes on a 20 by 20 unit grid, scaled into any rectangle in one colour.

#include "kestrine/src/color.hpp"
#include "kestrine/src/geometry.hpp"
#include "kestrine/src/shape.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::ui::icons {

enum class IconKind : uint8_t {
    Sidebar, TemporaryChat, Controls, Plus, ChevronDown, ArrowUp, Stop, Integrations,
    Tools, Close, Search, Edit, Copy, Info, ThumbsUp, ThumbsDown,
    Regenerate, Delete, Continue, NewChat, Document, Workspace, Folder, ChevronRight,
    More, Pin, Share, Download, Archive, Settings, Keyboard, Theme,
    SignOut, User, Server, Eye, EyeOff, Sparkles, Microphone, Check,
    Chat, Code, Terminal, Lock, File, Speaker, Fork, Tag,
};

inline constexpr size_t ICON_COUNT = 48;

std::string_view icon_name(IconKind kind);

// Grid scale of a rectangle: one unit in points, and the standard stroke width.
struct IconGrid {
    kestrine::Point centre;
    float unit = 0;
    float stroke = 0;

    explicit IconGrid(const kestrine::Rectangle& rect);
    // Grid point (x, y) on screen.
    kestrine::Point at(float x, float y) const;
};

// Appends the icon's shapes, in paint order, for `rect` in `colour`.
void icon_shapes(IconKind kind, const kestrine::Rectangle& rect, kestrine::Color colour,
                 std::vector<kestrine::Shape>& out);
std::vector<kestrine::Shape> icon_shapes(IconKind kind, const kestrine::Rectangle& rect, kestrine::Color colour);

}  // namespace corvane::ui::icons

namespace corvane::ui {
using icons::IconKind;
}
