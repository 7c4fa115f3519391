#pragma once
// The editing model behind text edits: a caret and selection over a UTF-8
// string, moved by grapheme, word and line; insertion and deletion; the
// clipboard; undo and redo in groups; input method composition; a character
// limit; and the text as shown (masked for passwords, with the pre-edit).
//
// The string belongs to the caller and is passed in each frame; the state
// (caret, history, composition) is what a widget keeps in its memory.
// Positions inside the state are byte offsets that always sit on character
// boundaries; the public accessors also speak in character indices, the unit
// of galley cursors.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/input.hpp"

namespace gui {

// Where copied text goes and pasted text comes from.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void set_text(std::string text) = 0;
    virtual std::optional<std::string> text() = 0;
};

// A clipboard held in memory, for tests and for edits without a platform one.
class MemoryClipboard final : public Clipboard {
public:
    void set_text(std::string text) override { m_text = std::move(text); }
    std::optional<std::string> text() override { return m_text; }

private:
    std::optional<std::string> m_text;
};

// A selection: `primary` is the caret, `secondary` the anchor. Byte offsets.
struct CursorRange {
    size_t primary = 0;
    size_t secondary = 0;

    static constexpr CursorRange at(size_t offset) { return {offset, offset}; }
    bool is_empty() const { return primary == secondary; }
    size_t start() const { return primary < secondary ? primary : secondary; }
    size_t end() const { return primary < secondary ? secondary : primary; }
    friend constexpr bool operator==(const CursorRange&, const CursorRange&) = default;
};

// The same selection in character indices.
struct CharRange {
    size_t primary = 0;
    size_t secondary = 0;
    friend constexpr bool operator==(const CharRange&, const CharRange&) = default;
};

class CharIndex;

struct TextEditOptions {
    bool multiline = false;
    // Tab inserts a tab character instead of being left for focus traversal
    // (multi-line only).
    bool tab_inserts = false;
    // At most this many characters (Unicode scalar values); longer input is cut
    // at a grapheme boundary.
    std::optional<size_t> char_limit;
    // Shown as one bullet per character; copy and cut are refused.
    bool password = false;
    // Seconds on any clock; typing after a pause this long starts a new undo step.
    double time = 0;
    // Kept by the widget between frames, so character indices in a long text cost
    // a short walk; the editor brings it up to the text and keeps it in step.
    CharIndex* char_index = nullptr;
};

// Vertical and row moves need the laid-out text; a widget that has a galley
// supplies these in character indices. Without them the model moves by lines
// of the string.
struct RowNavigator {
    std::function<size_t(size_t index)> row_start;
    std::function<size_t(size_t index)> row_end;
    // One row up or down from `index`, keeping the horizontal position `x`
    // when given.
    struct Move {
        size_t index = 0;
        std::optional<float> x;   // to pass on with the next vertical move
        bool at_row_end = false;  // the caret stands at the end of a wrapped row
    };
    std::function<Move(size_t index, std::optional<float> x)> row_up;
    std::function<Move(size_t index, std::optional<float> x)> row_down;
};

// One change of the string: at byte `at`, `removed` was replaced by `inserted`.
struct TextChange {
    size_t at = 0;
    std::string removed;
    std::string inserted;
};

enum class EditKind : uint8_t { Other, Typing, Backspace, Delete };

struct UndoStep {
    std::vector<TextChange> changes;  // in the order they were made
    CursorRange before;
    CursorRange after;
    EditKind kind = EditKind::Other;
    double last_time = 0;
};

// What a key did.
enum class KeyOutcome : uint8_t {
    Ignored,  // not an editing key; others may use it
    Handled,
    Submit,  // Enter in a single-line edit: the edit should give up focus
};

struct TextEditState {
    CursorRange cursor;
    // Keeps the column of vertical moves over shorter rows (points or, without a
    // navigator, characters).
    std::optional<float> sticky_x;
    std::vector<UndoStep> undo;
    std::vector<UndoStep> redo;
    // Starts a new undo step at the next edit even if it could be merged.
    bool break_undo_group = true;
    // The input method's uncommitted text, shown at the caret but not yet part
    // of the string.
    std::string preedit;
    // At a wrap the caret shows at the end of the upper row (after End, or a click
    // past a row's end) instead of at the start of the lower one.
    bool caret_at_row_end = false;
    // Points the text is scrolled sideways to keep the caret in view.
    float scroll_x = 0;

    bool is_composing() const { return !preedit.empty(); }
};

// The text as shown to the user.
struct EditDisplay {
    std::string text;
    // Character indices in `text` of the pre-edit (empty when none).
    size_t preedit_start = 0;
    size_t preedit_end = 0;
    // Maps a character index of the string to the shown text.
    size_t to_shown(size_t char_index) const {
        return char_index < preedit_start ? char_index : char_index + (preedit_end - preedit_start);
    }
};

// Longest history kept; the oldest steps are dropped first.
inline constexpr size_t kMaxUndoSteps = 1000;
// A pause in typing this long (seconds) starts a new undo step.
inline constexpr double kUndoPauseSeconds = 1.0;
// The mask drawn for each character of a password.
inline constexpr std::string_view kPasswordBullet = "\xE2\x80\xA2";

class TextEditor {
public:
    // Clamps the state's positions into `text`, which may have changed since the
    // last frame.
    TextEditor(std::string& text, TextEditState& state, TextEditOptions options = {});

    const std::string& text() const { return m_text; }
    const TextEditState& state() const { return m_state; }
    CharRange char_range() const;
    void set_char_range(CharRange range);
    void set_cursor_char(size_t index) { set_char_range({index, index}); }
    std::string_view selected_text() const;
    // Whether the last operations changed the string.
    bool changed() const { return m_changed; }

    // Editing.
    void insert_text(std::string_view text);
    void backspace();
    void delete_forward();
    void delete_word_backward();
    void delete_word_forward();
    void select_all();

    // Movement; `select` extends the selection from the anchor.
    void move_left(bool select);
    void move_right(bool select);
    void move_word_left(bool select);
    void move_word_right(bool select);
    void move_home(bool select, const RowNavigator* rows = nullptr);
    void move_end(bool select, const RowNavigator* rows = nullptr);
    void move_up(bool select, const RowNavigator* rows = nullptr);
    void move_down(bool select, const RowNavigator* rows = nullptr);
    void move_to_text_start(bool select);
    void move_to_text_end(bool select);

    // Pointer: a press places the caret (or extends with shift), a drag extends.
    void pointer_press(size_t char_index, bool extend);
    void pointer_drag(size_t char_index);
    void select_word_at(size_t char_index);
    void select_line_at(size_t char_index);

    // Clipboard.
    bool copy(Clipboard& clipboard) const;
    bool cut(Clipboard& clipboard);
    void paste(Clipboard& clipboard);
    void paste_text(std::string_view text);

    // History.
    bool undo();
    bool redo();

    // Input method: the pre-edit replaces the previous one (empty ends the
    // composition); a commit replaces the selection with its text.
    void ime_preedit(std::string_view text);
    void ime_commit(std::string_view text);

    // One key press with the usual bindings (arrows, Home/End, Ctrl+arrows,
    // Backspace/Delete, Ctrl+A/C/X/V/Z/Y, Enter, Tab). While composing, every
    // editing key belongs to the input method and is swallowed.
    KeyOutcome handle_key(const KeyEvent& event, Clipboard* clipboard, const RowNavigator* rows = nullptr);

    // The text to lay out: masked when a password, with the pre-edit at the caret.
    EditDisplay shown_text() const;
    // Whether the text is shown as it is (no mask, no pre-edit): the widget then lays
    // out the string itself instead of a copy.
    bool shows_text_as_is() const { return !m_options.password && !m_state.is_composing(); }

private:
    size_t char_of(size_t offset) const;
    size_t byte_of(size_t char_index) const;
    // Tells the character index that text[at, at + removed) became `inserted`.
    void replaced(size_t at, size_t removed, std::string_view inserted);
    void replace_selection(std::string_view with, EditKind kind);
    void apply(size_t at, size_t remove_bytes, std::string_view insert, EditKind kind, CursorRange after);
    void move_to(size_t offset, bool select);
    // Input filtered for this edit and cut to the character limit.
    std::string prepare_input(std::string_view input) const;

    std::string& m_text;
    TextEditState& m_state;
    TextEditOptions m_options;
    bool m_changed = false;
};

// UTF-8 helpers shared by the text widgets.
namespace text_offsets {

size_t char_count(std::string_view text);
// Byte offset of character `index`, or the text's size when past its end.
size_t byte_of_char(std::string_view text, size_t index);
size_t char_of_byte(std::string_view text, size_t offset);
// The grapheme boundary after / before byte `offset`.
size_t next_grapheme(std::string_view text, size_t offset);
size_t previous_grapheme(std::string_view text, size_t offset);
size_t line_start(std::string_view text, size_t offset);
size_t line_end(std::string_view text, size_t offset);
// Start of the word at or before `offset`, end of the word at or after it.
size_t previous_word_start(std::string_view text, size_t offset);
size_t next_word_end(std::string_view text, size_t offset);
// Whether the character at / before `offset` belongs to a word (letters, marks, digits, '_').
bool is_word_at(std::string_view text, size_t offset);
bool is_word_before(std::string_view text, size_t offset);
// Byte range of the word touching `offset`, or of the one grapheme there when it touches no word
// (what a double click selects).
struct ByteRange {
    size_t start = 0;
    size_t end = 0;
};
ByteRange word_range_at(std::string_view text, size_t offset);
// Makes room in `s` for `size` bytes and an eighth more when it has less: a long text
// that then grows by a keystroke is not moved to fresh memory again.
void reserve_room(std::string& s, size_t size);
// Bytes the two texts share at their start, and at their end (at most `limit`).
size_t common_prefix(std::string_view a, std::string_view b);
size_t common_suffix(std::string_view a, std::string_view b, size_t limit);

}  // namespace text_offsets

// Character indices of a text at byte offsets and back, from a character count noted
// every few kilobytes: a lookup walks at most one stretch, and an edit re-counts the
// stretches it touched and moves the notes after it.
class CharIndex {
public:
    // Brings the index up to `text`, re-counting only where it differs from the text
    // the index was last in step with.
    void sync(std::string_view text);
    // text[at, at + removed) was replaced by `inserted` (byte offsets of the old text).
    void replace(size_t at, size_t removed, std::string_view inserted);

    size_t char_of_byte(size_t offset) const;
    size_t byte_of_char(size_t index) const;
    size_t char_count() const { return m_chars; }
    const std::string& text() const { return m_text; }

    // Bytes between notes.
    static constexpr size_t kStride = 4096;

private:
    struct Note {
        size_t byte = 0;
        size_t chars = 0;  // characters before `byte`
    };
    // Counts from the last note at or before `from` to the end, noting as it goes.
    void count_from(size_t from);

    std::string m_text;
    std::vector<Note> m_notes{Note{}};
    size_t m_chars = 0;
};

}  // namespace gui
