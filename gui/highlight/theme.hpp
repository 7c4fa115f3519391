#pragma once
// TextMate colour themes: parsed from property-list text, styles resolved for scope stacks.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/highlight/result.hpp"
#include "gui/highlight/selector.hpp"

namespace gui::highlight {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa".
std::optional<Color> parse_color(std::string_view text);

struct FontStyle {
    bool bold = false;
    bool underline = false;
    bool italic = false;
    friend bool operator==(const FontStyle&, const FontStyle&) = default;
};

struct Style {
    Color foreground{0, 0, 0, 255};
    Color background{255, 255, 255, 255};
    FontStyle font_style;
    friend bool operator==(const Style&, const Style&) = default;
};

struct ThemeSettings {
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::optional<Color> caret;
    std::optional<Color> selection;
    std::optional<Color> line_highlight;
};

struct ThemeItem {
    std::string scope;  // the selector text as written
    ScopeSelector selector;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::optional<FontStyle> font_style;
};

struct Theme {
    std::string name;
    std::string author;
    ThemeSettings settings;
    std::vector<ThemeItem> items;

    // The style of text whose scopes are these, outermost first. For each of foreground,
    // background and font style the best-matching rule that sets it wins; on a tie the later rule.
    Style style_for(std::span<const std::string_view> scopes) const;
    // The style of text with no scope a rule matches.
    Style default_style() const;
};

// Parses a theme in XML property-list form (.tmTheme).
Result<Theme> parse_theme(std::string_view plist_text);

// The built-in themes, by name: "base16-ocean.dark" and "InspiredGitHub".
class ThemeSet {
public:
    static ThemeSet load_defaults();

    const Theme* find(std::string_view name) const;
    const std::map<std::string, Theme, std::less<>>& themes() const { return themes_; }
    void add(std::string name, Theme theme) { themes_.insert_or_assign(std::move(name), std::move(theme)); }

private:
    std::map<std::string, Theme, std::less<>> themes_;
};

}  // namespace gui::highlight
