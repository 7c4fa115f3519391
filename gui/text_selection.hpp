#pragma once
// Selecting shown text with the mouse: in a label, and across the pieces of a longer
// document (the blocks of a Markdown reply). A press places the selection's anchor, a drag
// extends it (the enclosing scroll area follows when the pointer leaves the view), a double
// click takes a word, a triple click a paragraph and a shift-click extends. Copy (Ctrl+C)
// and the context menu's "Copy" put the selected text on the clipboard.
//
// One selection exists at a time: starting one in a widget, or a press anywhere outside it,
// ends the one before.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gui/response.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

namespace gui {

// A place in selectable text: a piece (one galley, in reading order) and a character in it.
struct TextPoint {
    size_t piece = 0;
    size_t index = 0;  // a galley cursor's character index

    friend constexpr auto operator<=>(const TextPoint&, const TextPoint&) = default;
};

struct TextSelection {
    TextPoint anchor;  // where the selection began
    TextPoint focus;   // where the pointer took it

    bool is_empty() const { return anchor == focus; }
    TextPoint start() const { return anchor < focus ? anchor : focus; }
    TextPoint end() const { return anchor < focus ? focus : anchor; }
    friend constexpr bool operator==(const TextSelection&, const TextSelection&) = default;
};

// The text a widget shows, as galleys placed on screen in reading order.
class TextPieces {
public:
    virtual ~TextPieces() = default;
    virtual size_t count() const = 0;
    virtual const Galley& galley(size_t piece) const = 0;
    // Where the galley's origin is on screen.
    virtual Pos2 origin(size_t piece) const = 0;
    // The piece a point on screen selects in (the nearest one when it hits none).
    virtual size_t piece_at(Pos2 point) const = 0;
    // What goes between the text of the piece before and this one when both are copied.
    virtual std::string_view separator(size_t piece) const = 0;
};

// A single galley (a label).
class SingleTextPiece final : public TextPieces {
public:
    SingleTextPiece(const Galley& galley, Pos2 origin) : galley_(galley), origin_(origin) {}
    size_t count() const override { return 1; }
    const Galley& galley(size_t) const override { return galley_; }
    Pos2 origin(size_t) const override { return origin_; }
    size_t piece_at(Pos2) const override { return 0; }
    std::string_view separator(size_t) const override { return {}; }

private:
    const Galley& galley_;
    Pos2 origin_;
};

// The interaction of a selectable text widget for this frame; `response` must sense clicks
// and drags. Returns the selection to paint, if the widget has one.
std::optional<TextSelection> select_text(Ui& ui, const Response& response, const TextPieces& pieces);

// The selection a widget holds (tests, and widgets that paint it elsewhere).
std::optional<TextSelection> text_selection(const Context& ctx, Id widget);

// Whether any widget holds the selection (a widget that holds it must be shown to keep it).
bool has_text_selection(const Context& ctx);

// The selected characters [first, second) of a piece, when the selection touches it.
std::optional<std::pair<size_t, size_t>> selected_chars(const TextSelection& selection, size_t piece,
                                                        size_t piece_chars);

// Paints the boxes behind the selected characters of one piece; call it right before the
// piece's text is painted.
void paint_selection(Painter& painter, const Visuals& visuals, const TextPieces& pieces,
                     const TextSelection& selection, size_t piece);

// The selected text, pieces joined by their separators.
std::string selected_text(const TextPieces& pieces, const TextSelection& selection);

// A sense for selectable text: presses and drags, but no keyboard focus stop.
inline constexpr Sense kSelectableTextSense{true, true, true, false};

}  // namespace gui
