#pragma once
// Text edits bound to a caller's string, single- or multi-line: hint text,
// password masking, with or without a frame, desired width and rows, font
// size, a settable id, a character limit, caret and selection by pointer and
// keyboard, clipboard, undo, input method composition, and a layouter hook
// for highlighted editing. Enter leaves a single-line edit: the response then
// reports lost_focus in the same frame, while Enter stays in the input for the
// caller to see.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/response.hpp"
#include "gui/text_edit_model.hpp"
#include "gui/ui.hpp"
#include "gui/widgets.hpp"

namespace gui {

// Lays out the edited text (already masked or with the pre-edit) at a wrap width.
using TextEditLayouter = std::function<std::shared_ptr<const TextBlock>(Ui& ui, const std::string& text, float wrap_width)>;

struct TextEditOutput {
    Response response;
    std::shared_ptr<const TextBlock> block;
    Rect text_rect;  // the field's text area; the text is clipped to the field
    CharRange cursor;
    Pos2 galley_pos;  // where the galley's origin was painted (left of text_rect when scrolled)
};

class TextEdit {
public:
    static TextEdit singleline(std::string& text) { return TextEdit(text, false); }
    static TextEdit multiline(std::string& text) { return TextEdit(text, true); }

#define GUI_TEXT_EDIT_OPTION(name, type, field)                      \
    TextEdit& name(type v) & { field = std::move(v); return *this; } \
    TextEdit&& name(type v) && { field = std::move(v); return std::move(*this); }
    GUI_TEXT_EDIT_OPTION(id, Id, id_)
    GUI_TEXT_EDIT_OPTION(hint_text, WidgetText, hint_)
    GUI_TEXT_EDIT_OPTION(password, bool, password_)
    GUI_TEXT_EDIT_OPTION(frame, bool, frame_)
    // Points; infinity takes the text's own width.
    GUI_TEXT_EDIT_OPTION(desired_width, float, desired_width_)
    GUI_TEXT_EDIT_OPTION(desired_rows, size_t, desired_rows_)
    GUI_TEXT_EDIT_OPTION(font, FontSelection, font_)
    GUI_TEXT_EDIT_OPTION(font_size, float, font_size_)
    GUI_TEXT_EDIT_OPTION(text_color, Color, text_color_)
    GUI_TEXT_EDIT_OPTION(char_limit, size_t, char_limit_)
    GUI_TEXT_EDIT_OPTION(margin, Margin, margin_)
    GUI_TEXT_EDIT_OPTION(min_height, float, min_height_)
    // Tab inserts a tab (multi-line only) instead of being left to others.
    GUI_TEXT_EDIT_OPTION(tab_inserts, bool, tab_inserts_)
    GUI_TEXT_EDIT_OPTION(layouter, TextEditLayouter, layouter_)
    GUI_TEXT_EDIT_OPTION(interactive, bool, interactive_)
#undef GUI_TEXT_EDIT_OPTION

    TextEditOutput show(Ui& ui);
    Response ui(Ui& ui) { return show(ui).response; }

private:
    TextEdit(std::string& text, bool multiline) : text_(&text), multiline_(multiline) {}

    std::string* text_;
    bool multiline_;
    std::optional<Id> id_;
    std::optional<WidgetText> hint_;
    bool password_ = false;
    bool frame_ = true;
    std::optional<float> desired_width_;
    std::optional<size_t> desired_rows_;
    std::optional<FontSelection> font_;
    std::optional<float> font_size_;
    std::optional<Color> text_color_;
    std::optional<size_t> char_limit_;
    std::optional<Margin> margin_;
    float min_height_ = 0;
    bool tab_inserts_ = false;
    TextEditLayouter layouter_;
    bool interactive_ = true;
};

// The editing state kept for the edit with this id.
TextEditState text_edit_state(Context& ctx, Id id);
void set_text_edit_state(Context& ctx, Id id, TextEditState state);
// Moves the caret of the edit with this id to a character index (next frame).
void set_text_edit_cursor(Context& ctx, Id id, size_t char_index);
// Bytes of text the edit with this id has laid out since it was first shown: what a
// frame cost in layout is the growth of this count.
size_t text_edit_laid_out_bytes(Context& ctx, Id id);
// Rows the edit with this id keeps laid out with their glyphs and meshes, and the
// characters they hold: a long text keeps those in view and around the caret.
struct TextEditKeptRows {
    size_t rows = 0;
    size_t chars = 0;
};
TextEditKeptRows text_edit_kept_rows(Context& ctx, Id id);

}  // namespace gui
