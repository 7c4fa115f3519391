/*
 * Describes widgets as small value objects: the constructor takes the content, chained setters
 * record options, and a const ui() takes the Ui and returns a Response. Text takes one route:
 * strings, RichText, jobs and finished blocks convert to WidgetText, which Label, Button,
 * SelectableLabel and Checkbox hold and which turns into a TextBlock through layout(). Setters do
 * no more than store their argument, so the order of a chain matters just where two of them write
 * the same field. Optional fields keep "not chosen" apart from a chosen value until a style or Ui
 * is at hand.
 */
#pragma once
// Basic widgets: labels with rich text, buttons, selectable labels, checkboxes,
// spinners, progress bars, separators and images.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "gui/response.hpp"
#include "gui/text.hpp"
#include "gui/ui.hpp"

namespace gui {

// Text with one look: size, family, colour and emphasis.
class RichText {
public:
    RichText() = default;
    RichText(std::string text) : text_(std::move(text)) {}
    // The pointer must not be null, because a std::string is built from it.
    RichText(const char* text) : text_(text) {}

    // Every setter here and in the widgets below exists twice. The & form changes a named object
    // in place; the && form keeps a chain on a temporary an rvalue, so the result can be moved,
    // not copied, into a by-value parameter. A new setter needs both forms to work in both kinds
    // of chain.
    RichText& size(float s) & { size_ = s; return *this; }
    RichText& family(FontFamily f) & { family_ = std::move(f); return *this; }
    // Shares style_ with text_style(), heading() and small(), so the last call wins:
    // heading().small() ends as Small.
    RichText& monospace() & { style_ = TextStyle::Monospace; return *this; }
    RichText& text_style(TextStyle s) & { style_ = s; return *this; }
    RichText& heading() & { style_ = TextStyle::Heading; return *this; }
    RichText& small() & { style_ = TextStyle::Small; return *this; }
    RichText& color(Color c) & { color_ = c; return *this; }
    RichText& strong() & { strong_ = true; return *this; }
    RichText& weak() & { weak_ = true; return *this; }
    RichText& strikethrough() & { strikethrough_ = true; return *this; }
    RichText& underline() & { underline_ = true; return *this; }
    RichText& background_color(Color c) & { background_ = c; return *this; }
    RichText&& size(float s) && { size_ = s; return std::move(*this); }
    RichText&& family(FontFamily f) && { family_ = std::move(f); return std::move(*this); }
    RichText&& monospace() && { style_ = TextStyle::Monospace; return std::move(*this); }
    RichText&& text_style(TextStyle s) && { style_ = s; return std::move(*this); }
    RichText&& heading() && { style_ = TextStyle::Heading; return std::move(*this); }
    RichText&& small() && { style_ = TextStyle::Small; return std::move(*this); }
    RichText&& color(Color c) && { color_ = c; return std::move(*this); }
    RichText&& strong() && { strong_ = true; return std::move(*this); }
    RichText&& weak() && { weak_ = true; return std::move(*this); }
    RichText&& strikethrough() && { strikethrough_ = true; return std::move(*this); }
    RichText&& underline() && { underline_ = true; return std::move(*this); }
    RichText&& background_color(Color c) && { background_ = c; return std::move(*this); }

    const std::string& text() const { return text_; }
    // The font this text uses under a style (`fallback` when no text style was chosen).
    FontSelection font(const Style& style, TextStyle fallback = TextStyle::Body) const;
    // The explicit colour, or the strong/weak colour, or none (painter's fallback).
    std::optional<Color> resolved_color(const Style& style) const;
    // Being const, this leaves the text unchanged, so one RichText can give jobs for several
    // widths or fallbacks.
    TextJob into_job(const Style& style, TextStyle fallback, float wrap_width) const;

private:
    std::string text_;
    // An empty optional means the caller made no choice, which a default value could not express:
    // a transparent background that was set differs from none at all.
    std::optional<float> size_;
    std::optional<FontFamily> family_;
    std::optional<TextStyle> style_;
    std::optional<Color> color_;
    std::optional<Color> background_;
    // Independent of weak_ and of color_: strong() does not clear the others, so several can be
    // set together, and resolved_color() has to rank them. No setter turns the flag off again.
    bool strong_ = false;
    bool weak_ = false;
    bool strikethrough_ = false;
    bool underline_ = false;
};

// A plain string, rich text, a prepared job or an already laid-out block.
class WidgetText {
public:
    WidgetText(std::string text) : value_(RichText(std::move(text))) {}
    // Needed so that a literal can be passed where a WidgetText is expected: C++ applies just one
    // user-defined conversion implicitly, and going through std::string or RichText would take
    // two.
    WidgetText(const char* text) : value_(RichText(text)) {}
    WidgetText(RichText text) : value_(std::move(text)) {}
    WidgetText(TextJob job) : value_(std::move(job)) {}
    WidgetText(TextLayoutRequest request) : value_(std::move(request)) {}
    // Ownership of the block is shared and its contents are const, so the same layout can sit in
    // several widgets or be kept by the caller across frames.
    WidgetText(std::shared_ptr<const TextBlock> block) : value_(std::move(block)) {}
    WidgetText(std::shared_ptr<const Galley> galley) : value_(block_from_galley(std::move(galley))) {}

    std::string text() const;
    // Lays the text out for a Ui at this wrap width (a block is used as it is).
    std::shared_ptr<const TextBlock> layout(Ui& ui, TextStyle fallback, float wrap_width, size_t max_rows = SIZE_MAX,
                                            bool break_anywhere = false) const;
    std::optional<Color> color(const Style& style) const;

private:
    // Holds exactly one form at a time. Plain strings are stored as RichText and galleys as
    // blocks, so neither needs an alternative of its own; a new alternative must be handled by
    // text(), layout() and color().
    std::variant<RichText, TextJob, TextLayoutRequest, std::shared_ptr<const TextBlock>> value_;
};

// Shows text, by default without sensing the pointer. Selection, truncation and wrapping are
// recorded separately, and none of these setters resets another.
class Label {
public:
    Label(WidgetText text) : text_(std::move(text)) {}
    Label& wrap(bool w) & { wrap_ = w; return *this; }
    Label&& wrap(bool w) && { wrap_ = w; return std::move(*this); }
    // One row, cut with "…" at the available width.
    Label& truncate() & { truncate_ = true; return *this; }
    Label&& truncate() && { truncate_ = true; return std::move(*this); }
    Label& sense(Sense s) & { sense_ = s; return *this; }
    Label&& sense(Sense s) && { sense_ = s; return std::move(*this); }
    // The text can be selected with the mouse and copied.
    Label& selectable(bool s) & { selectable_ = s; return *this; }
    Label&& selectable(bool s) && { selectable_ = s; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    WidgetText text_;
    // Has three states: unset leaves the decision to ui(), while true and false are explicit
    // requests by the caller.
    std::optional<bool> wrap_;
    bool truncate_ = false;
    bool selectable_ = false;
    Sense sense_ = Sense::none();
};

// A clickable text widget. Colours, stroke and rounding that the caller leaves unset stay empty,
// so ui() can tell them from explicit overrides and choose by the state of the widget.
class Button {
public:
    Button(WidgetText text) : text_(std::move(text)) {}
    Button& fill(Color c) & { fill_ = c; return *this; }
    Button& stroke(Stroke s) & { stroke_ = s; return *this; }
    Button& corner_radius(CornerRadius r) & { radius_ = r; return *this; }
    Button& min_size(Vec2 s) & { min_size_ = s; return *this; }
    Button& frame(bool f) & { frame_ = f; return *this; }
    Button& small() & { small_ = true; return *this; }
    Button& selected(bool s) & { selected_ = s; return *this; }
    Button& sense(Sense s) & { sense_ = s; return *this; }
    Button&& fill(Color c) && { fill_ = c; return std::move(*this); }
    Button&& stroke(Stroke s) && { stroke_ = s; return std::move(*this); }
    Button&& corner_radius(CornerRadius r) && { radius_ = r; return std::move(*this); }
    Button&& min_size(Vec2 s) && { min_size_ = s; return std::move(*this); }
    Button&& frame(bool f) && { frame_ = f; return std::move(*this); }
    Button&& small() && { small_ = true; return std::move(*this); }
    Button&& selected(bool s) && { selected_ = s; return std::move(*this); }
    Button&& sense(Sense s) && { sense_ = s; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    WidgetText text_;
    std::optional<Color> fill_;
    std::optional<Stroke> stroke_;
    std::optional<CornerRadius> radius_;
    Vec2 min_size_;
    bool frame_ = true;
    bool small_ = false;
    bool selected_ = false;
    // Unlike Label and Image, which start with Sense::none(), a button reacts to clicks unless
    // sense() replaces this.
    Sense sense_ = Sense::click_only();
};

// Takes the selected state as a copy and has no way to write it back, so the caller has to act on
// the Response and pass the new state next time.
class SelectableLabel {
public:
    SelectableLabel(bool selected, WidgetText text) : selected_(selected), text_(std::move(text)) {}
    Response ui(Ui& ui) const;

private:
    bool selected_;
    WidgetText text_;
};

// Edits a bool owned by the caller. The object keeps its address, so the bool must outlive the
// Checkbox; the reference parameter also stops a temporary from being bound.
class Checkbox {
public:
    Checkbox(bool& checked, WidgetText text) : checked_(&checked), text_(std::move(text)) {}
    Response ui(Ui& ui) const;

private:
    // The const on ui() covers the pointer, not the bool behind it, so ui() can still change the
    // caller's value.
    bool* checked_;
    WidgetText text_;
};

// An activity indicator with optional size and colour. paint_at() lets other code draw it in a
// rect it has already reserved, while ui() returns a Response like the other widgets.
class Spinner {
public:
    Spinner& size(float s) & { size_ = s; return *this; }
    Spinner& color(Color c) & { color_ = c; return *this; }
    Spinner&& size(float s) && { size_ = s; return std::move(*this); }
    Spinner&& color(Color c) && { color_ = c; return std::move(*this); }
    Response ui(Ui& ui) const;
    // Paints into a given rect (keeps requesting repaints while shown).
    void paint_at(Ui& ui, Rect rect) const;

private:
    std::optional<float> size_;
    std::optional<Color> color_;
};

// A bar for one progress value, with optional overrides of size, rounding and colour. The
// constructor is explicit, so a bare float does not turn into a bar by accident.
class ProgressBar {
public:
    explicit ProgressBar(float progress) : progress_(progress) {}
    ProgressBar& desired_width(float w) & { width_ = w; return *this; }
    ProgressBar& desired_height(float h) & { height_ = h; return *this; }
    ProgressBar& corner_radius(CornerRadius r) & { radius_ = r; return *this; }
    ProgressBar& fill(Color c) & { fill_ = c; return *this; }
    ProgressBar& text(std::string t) & { text_ = std::move(t); return *this; }
    ProgressBar&& desired_width(float w) && { width_ = w; return std::move(*this); }
    ProgressBar&& desired_height(float h) && { height_ = h; return std::move(*this); }
    ProgressBar&& corner_radius(CornerRadius r) && { radius_ = r; return std::move(*this); }
    ProgressBar&& fill(Color c) && { fill_ = c; return std::move(*this); }
    ProgressBar&& text(std::string t) && { text_ = std::move(t); return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    float progress_;
    std::optional<float> width_;
    std::optional<float> height_;
    std::optional<CornerRadius> radius_;
    std::optional<Color> fill_;
    // Not optional, so passing an empty string to text() is the same as never calling it.
    std::string text_;
};

class Separator {
public:
    Separator& spacing(float s) & { spacing_ = s; return *this; }
    Separator&& spacing(float s) && { spacing_ = s; return std::move(*this); }
    Response ui(Ui& ui) const;

private:
    // A plain float with its own default, so an unset spacing cannot be told from an explicit 6.
    float spacing_ = 6;
};

// Refers to a texture by id and holds no pixels. The size given to the constructor is the starting
// point from which shown_size() works out what fits the available space and max_size_.
class Image {
public:
    Image(kestrine::TextureId texture, Vec2 size) : texture_(texture), size_(size) {}
    Image& uv(Rect r) & { uv_ = r; return *this; }
    Image& tint(Color c) & { tint_ = c; return *this; }
    Image& corner_radius(CornerRadius r) & { radius_ = r; return *this; }
    Image& sense(Sense s) & { sense_ = s; return *this; }
    // Shrinks to fit this size, keeping the aspect ratio.
    Image& max_size(Vec2 s) & { max_size_ = s; return *this; }
    Image&& uv(Rect r) && { uv_ = r; return std::move(*this); }
    Image&& tint(Color c) && { tint_ = c; return std::move(*this); }
    Image&& corner_radius(CornerRadius r) && { radius_ = r; return std::move(*this); }
    Image&& sense(Sense s) && { sense_ = s; return std::move(*this); }
    Image&& max_size(Vec2 s) && { max_size_ = s; return std::move(*this); }
    Vec2 shown_size(Vec2 available) const;
    Response ui(Ui& ui) const;

private:
    kestrine::TextureId texture_;
    Vec2 size_;
    // Normalised texture coordinates; the default covers the whole texture, and {{0, 0}, {0.5, 1}}
    // would pick its left half.
    Rect uv_{{0, 0}, {1, 1}};
    Color tint_ = Color::WHITE;
    CornerRadius radius_;
    Sense sense_ = Sense::none();
    // Empty means no limit. Keeping the ratio, a 200 by 100 image limited to 50 by 50 is scaled by
    // 0.25 to 50 by 25.
    std::optional<Vec2> max_size_;
};

// The look of an interactive widget in its current state.
const WidgetVisuals& widget_visuals(const Style& style, const Response& response, bool open = false);

}  // namespace gui
