/*
 * Edits a string that belongs to the caller: moves a cursor of byte offsets through it by
 * character, grapheme, word, line or row, and records edits for undo and redo. The free functions
 * at the top find those boundaries in UTF-8 that may hold invalid bytes. Callers speak in
 * character positions, which CharIndex turns into byte offsets and back from sparse notes instead
 * of a walk from the start. New edits go through TextEditor::apply, which changes the string,
 * tells the index, sets the cursor and joins or adds an undo step; undo and redo replay the
 * recorded changes on the string themselves. The index copies the text, so it has to hear of each
 * change.
 */
#include "gui/text_edit_model.hpp"

#include <utf8proc.h>

#include "kestrine/src/text/index.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

// [SECTION] UTF-8 OFFSETS
// [SECTION] CHARACTER INDEX
// [SECTION] EDITOR SET-UP AND RANGES
// [SECTION] EDITING AND HISTORY
// [SECTION] MOVEMENT AND POINTER
// [SECTION] CLIPBOARD AND INPUT METHOD
// [SECTION] KEYS AND SHOWN TEXT

namespace gui {

namespace ki = kestrine::text::index;

// [SECTION] UTF-8 OFFSETS
namespace text_offsets {
namespace {

// The length is at least 1 even for invalid bytes, so a loop that adds it to its offset moves on
// each time.
struct Decoded {
    int32_t code_point;
    size_t length;
};

// Invalid bytes decode as one replacement character each, so every byte
// sequence can be walked.
Decoded decode(std::string_view text, size_t offset) {
    // The byte is read unchecked, so the offset must lie inside the text.
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) return {byte, 1};
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                    static_cast<utf8proc_ssize_t>(text.size() - offset), &cp);
    if (n <= 0) return {0xFFFD, 1};
    return {cp, static_cast<size_t>(n)};
}

// UTF-8 continuation bytes have the form 10xxxxxx, 0x80 to 0xBF; a byte of another form starts a
// character or is invalid.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Steps back over continuation bytes, then decodes forward to check that the character found ends
// exactly at the offset. For "é" (C3 A9) and offset 2 it reaches 0, whose length 2 fits. For "a"
// followed by a lone A9 it also reaches 0, but "a" has length 1, so the answer is 1.
size_t previous_char(std::string_view text, size_t offset) {
    if (offset == 0) return 0;
    size_t i = offset - 1;
    // A UTF-8 character has at most four bytes, so three steps back from its last byte reach its
    // first.
    for (int steps = 0; steps < 3 && i > 0 && is_continuation(static_cast<unsigned char>(text[i])); ++steps) --i;
    // A stray continuation byte is its own character.
    if (i + decode(text, i).length != offset) return offset - 1;
    return i;
}

// Marks count as word characters, so a combining accent does not split its word. An invalid byte
// decodes as U+FFFD, a symbol, and so separates words.
bool is_word_char(int32_t cp) {
    if (cp == '_') return true;
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_word_before(std::string_view text, size_t offset) {
    return offset > 0 && is_word_char(decode(text, previous_char(text, offset)).code_point);
}

bool is_word_at(std::string_view text, size_t offset) {
    return offset < text.size() && is_word_char(decode(text, offset).code_point);
}

namespace {

// How far back a grapheme search may start inside one very long line.
constexpr size_t kGraphemeScanLimit = 4096;

}  // namespace

size_t char_count(std::string_view text) { return ki::char_index(text, text.size()); }

size_t byte_of_char(std::string_view text, size_t index) { return ki::byte_offset(text, index); }

size_t char_of_byte(std::string_view text, size_t offset) { return ki::char_index(text, offset); }

// The break state starts afresh at the offset, so the result is a true grapheme end only when the
// offset is itself a grapheme start. For "e" followed by U+0301 (65 CC 81) it gives 3. Below the
// end of the text the result is past the offset, which the loops built on it need to finish.
size_t next_grapheme(std::string_view text, size_t offset) {
    if (offset >= text.size()) return text.size();
    auto [previous, length] = decode(text, offset);
    size_t i = offset + length;
    utf8proc_int32_t state = 0;
    while (i < text.size()) {
        // Two ASCII characters always break, except CR LF.
        const auto next_byte = static_cast<unsigned char>(text[i]);
        // After a CR the full break test decides, so that CR LF stays one grapheme.
        if (previous < 0x80 && next_byte < 0x80 && previous != '\r') break;
        const Decoded next = decode(text, i);
        if (utf8proc_grapheme_break_stateful(previous, next.code_point, &state)) break;
        previous = next.code_point;
        i += next.length;
    }
    return i;
}

// There is no way to read grapheme breaks backwards, so this walks forward with next_grapheme and
// keeps the last start before the offset. Plain ASCII is answered at once.
size_t previous_grapheme(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return 0;
    const auto before = static_cast<unsigned char>(text[offset - 1]);
    // A line feed may belong to a CR LF pair, and an ASCII character after a non-ASCII one may
    // join it, so both take the longer way.
    if (before < 0x80 && before != '\n' && (offset == 1 || static_cast<unsigned char>(text[offset - 2]) < 0x80))
        return offset - 1;
    // Scan forward from a known boundary: the start of the line before the last character.
    const size_t last = previous_char(text, offset);
    // Starting from the last character, not from the offset, matters when that character is a line
    // feed: the scan then covers the line it ends, with a CR before it.
    size_t start = line_start(text, last);
    // Bounds the work in a very long line. The new start is moved on past continuation bytes so
    // that decoding begins at a character.
    if (last - start > kGraphemeScanLimit) {
        start = last - kGraphemeScanLimit;
        while (start < last && is_continuation(static_cast<unsigned char>(text[start]))) ++start;
    }
    size_t boundary = start;
    // An offset in the middle of a grapheme gives the start of that grapheme, as the last one
    // begun before the offset wins.
    for (size_t i = start; i < offset;) {
        boundary = i;
        i = next_grapheme(text, i);
    }
    return boundary;
}

// A line feed at the offset itself ends the line and does not start it, so the search begins one
// byte earlier. In "ab\ncd", offset 2 gives 0 and offset 4 gives 3.
size_t line_start(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    const size_t newline = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    // At offset 0 the search still looks at byte 0; a line feed found there is not before the
    // offset and is turned down here.
    if (newline == std::string_view::npos || newline >= offset) return 0;
    return newline + 1;
}

// Gives the place of the line feed, not the byte after it. An offset already on a line feed comes
// back unchanged.
size_t line_end(std::string_view text, size_t offset) {
    const size_t newline = text.find('\n', std::min(offset, text.size()));
    return newline == std::string_view::npos ? text.size() : newline;
}

// Skips what is not a word first, then the word, so from just before "bar" in "foo, bar" (offset
// 5) it goes over the space and the comma to 0.
size_t previous_word_start(std::string_view text, size_t offset) {
    size_t i = std::min(offset, text.size());
    while (i > 0 && !is_word_before(text, i)) i = previous_char(text, i);
    while (i > 0 && is_word_before(text, i)) i = previous_char(text, i);
    return i;
}

// Takes the word on both sides of the offset. At the end of a word only the word before counts: in
// "foo bar", offset 3 gives 0 to 3. With no word on either side it is the one grapheme at the
// offset, which is empty at the end of the text.
ByteRange word_range_at(std::string_view text, size_t offset) {
    const size_t at = std::min(offset, text.size());
    const bool inside = is_word_at(text, at);
    const bool after = is_word_before(text, at);
    if (!inside && !after) return {at, next_grapheme(text, at)};
    return {after ? previous_word_start(text, at) : at, inside ? next_word_end(text, at) : at};
}

// The mirror of previous_word_start: it stops at the end of a word, not at the start of the next.
// In "foo, bar", offset 3 gives 8.
size_t next_word_end(std::string_view text, size_t offset) {
    size_t i = std::min(offset, text.size());
    while (i < text.size() && !is_word_at(text, i)) i += decode(text, i).length;
    while (i < text.size() && is_word_at(text, i)) i += decode(text, i).length;
    return i;
}

// Asks for an eighth more than needed, 9000 bytes for a text of 8000, so that a run of small
// inserts does not move a long text each time. Growing may move the string, which ends views into
// it.
void reserve_room(std::string& s, size_t size) {
    if (size > s.capacity()) s.reserve(size + size / 8);
}

// Counts bytes, not characters, so the result may fall inside one: "é" (C3 A9) and "è" (C3 A8)
// share a prefix of 1.
size_t common_prefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    // Whole blocks compared at once; the block that differs byte by byte.
    constexpr size_t kBlock = 256;
    size_t same = 0;
    while (n - same >= kBlock && std::memcmp(a.data() + same, b.data() + same, kBlock) == 0) same += kBlock;
    while (same < n && a[same] == b[same]) ++same;
    return same;
}

// The limit lets the caller keep the suffix from overlapping a prefix already matched. Like the
// prefix, it may begin inside a character.
size_t common_suffix(std::string_view a, std::string_view b, size_t limit) {
    limit = std::min({limit, a.size(), b.size()});
    // Whole blocks compared at once from the end; the block that differs byte by byte.
    constexpr size_t kBlock = 256;
    size_t same = 0;
    while (limit - same >= kBlock &&
           std::memcmp(a.data() + a.size() - same - kBlock, b.data() + b.size() - same - kBlock, kBlock) == 0) {
        same += kBlock;
    }
    while (same < limit && a[a.size() - 1 - same] == b[b.size() - 1 - same]) ++same;
    return same;
}

}  // namespace text_offsets

namespace to = text_offsets;

// [SECTION] CHARACTER INDEX

void CharIndex::sync(std::string_view text) {
    // An unchanged text costs one comparison and leaves the notes alone.
    if (text.size() == m_text.size() && text == m_text) return;
    const size_t common = std::min(text.size(), m_text.size());
    const size_t prefix = to::common_prefix(text, m_text);
    // The suffix may use only what the prefix left of the shorter text. From "aa" to "aaa" the
    // prefix is 2 and the limit 0, so the change is one "a" inserted at 2; without the limit the
    // suffix would match the same bytes again.
    const size_t suffix = to::common_suffix(text, m_text, common - prefix);
    replace(prefix, m_text.size() - prefix - suffix, text.substr(prefix, text.size() - prefix - suffix));
}

// Notes are pairs of a byte offset and the characters before it, in ascending order. Those up to
// the change stay, those past it are shifted, and only the stretch between is counted again. There
// must be a note at byte 0; it outlives each change, as only notes past `at` are erased.
void CharIndex::replace(size_t at, size_t removed, std::string_view inserted) {
    at = std::min(at, m_text.size());
    removed = std::min(removed, m_text.size() - at);
    if (removed == 0 && inserted.empty()) return;
    const size_t old_end = at + removed;
    auto by_byte = [](const Note& note, size_t value) { return note.byte < value; };
    // Notes past the change keep their counts, moved; the ones inside it go.
    const std::vector<Note> moved(std::lower_bound(m_notes.begin(), m_notes.end(), old_end, by_byte), m_notes.end());
    // A note exactly at the change stays, because it counts only the characters before it.
    m_notes.erase(std::upper_bound(m_notes.begin(), m_notes.end(), at,
                                   [](size_t value, const Note& note) { return value < note.byte; }),
                  m_notes.end());
    to::reserve_room(m_text, m_text.size() - removed + inserted.size());
    m_text.replace(at, removed, inserted);
    // The difference may be negative, so it is worked out in signed numbers and only the result is
    // turned back.
    const auto delta = static_cast<std::ptrdiff_t>(inserted.size()) - static_cast<std::ptrdiff_t>(removed);
    auto moved_byte = [&](const Note& note) { return static_cast<size_t>(static_cast<std::ptrdiff_t>(note.byte) + delta); };

    // Counts on from the last note kept until the walk lands on a moved note: from there
    // on the bytes, and so the counts, are as they were.
    const std::string_view text(m_text);
    Note here = m_notes.back();
    // Moved notes that the count has already passed are skipped; a character that reaches across
    // the edge of the change can cover one.
    size_t next = 0;
    while (true) {
        while (next < moved.size() && moved_byte(moved[next]) < here.byte) ++next;
        if (next < moved.size() && moved_byte(moved[next]) == here.byte && here.byte > m_notes.back().byte) {
            // The counts of all later notes are off by the same number. If the walk arrives with
            // 1003 characters where the note had 1000, each later note and the total go up by 3,
            // and the rest of the text is not read.
            const auto shift = static_cast<std::ptrdiff_t>(here.chars) - static_cast<std::ptrdiff_t>(moved[next].chars);
            for (size_t k = next; k < moved.size(); ++k) {
                m_notes.push_back({moved_byte(moved[k]), static_cast<size_t>(static_cast<std::ptrdiff_t>(moved[k].chars) + shift)});
            }
            m_chars = static_cast<size_t>(static_cast<std::ptrdiff_t>(m_chars) + shift);
            return;
        }
        // No moved note was met on the way, so the count at the end of the text is the new total.
        if (here.byte >= text.size()) {
            m_chars = here.chars;
            return;
        }
        if (here.byte > m_notes.back().byte) m_notes.push_back(here);
        size_t target = std::min(here.byte + kStride, text.size());
        if (next < moved.size()) target = std::min(target, moved_byte(moved[next]));
        const ki::Walked w = ki::walk(text.substr(here.byte), target - here.byte, ki::NO_LIMIT);
        here = {here.byte + w.bytes, here.chars + w.chars};
    }
}

// Finds the last note at or before the offset and counts on from there, so only the bytes after
// that note are read. Stepping back from the upper bound needs the note at byte 0.
size_t CharIndex::char_of_byte(size_t offset) const {
    offset = std::min(offset, m_text.size());
    const Note& note = *std::prev(std::upper_bound(m_notes.begin(), m_notes.end(), offset,
                                                   [](size_t value, const Note& n) { return value < n.byte; }));
    return note.chars + ki::char_index(std::string_view(m_text).substr(note.byte), offset - note.byte);
}

// The same search by character count, which works because the counts ascend along with the bytes.
size_t CharIndex::byte_of_char(size_t index) const {
    const Note& note = *std::prev(std::upper_bound(m_notes.begin(), m_notes.end(), index,
                                                   [](size_t value, const Note& n) { return value < n.chars; }));
    const std::string_view rest = std::string_view(m_text).substr(note.byte);
    return note.byte + ki::byte_offset(rest, index - note.chars);
}

// [SECTION] EDITOR SET-UP AND RANGES
namespace {

// Moves `offset` back to the start of the character that covers it; a stray
// continuation byte counts as a character of its own.
size_t snap_to_char(std::string_view text, size_t offset) {
    // Looks back at most three bytes for a lead byte and decodes it to see whether its character
    // reaches past the offset. In "éa", offset 1 goes back to 0, while offset 2 stays, as "é" ends
    // there.
    offset = std::min(offset, text.size());
    if (offset == text.size()) return offset;
    for (size_t back = 1; back <= 3 && back <= offset; ++back) {
        const size_t start = offset - back;
        const auto byte = static_cast<unsigned char>(text[start]);
        if ((byte & 0xC0) == 0x80) continue;
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                                        static_cast<utf8proc_ssize_t>(text.size() - start), &cp);
        return n > 0 && start + static_cast<size_t>(n) > offset ? start : offset;
    }
    return offset;
}

// Looks at the last character only: "one " counts as space and "one" does not. The undo grouping
// in apply relies on this.
bool is_space(std::string_view text) {
    return !text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n');
}

// Keeps at most `limit` characters of `text`, cut at a grapheme boundary.
std::string_view keep_chars(std::string_view text, size_t limit) {
    // A grapheme that would pass the limit is left out whole: with a limit of 1, "e" with a
    // combining accent is two characters and gives an empty result.
    size_t end = 0;
    size_t chars = 0;
    while (end < text.size()) {
        const size_t next = to::next_grapheme(text, end);
        const size_t count = to::char_count(text.substr(end, next - end));
        if (chars + count > limit) break;
        chars += count;
        end = next;
    }
    return text.substr(0, end);
}

}  // namespace

TextEditor::TextEditor(std::string& text, TextEditState& state, TextEditOptions options)
    : m_text(text), m_state(state), m_options(options) {
    // The state outlives the editor's use of the string, which may have become shorter or
    // different since; an offset past the end or inside a character would break the edits below.
    m_state.cursor.primary = snap_to_char(m_text, m_state.cursor.primary);
    m_state.cursor.secondary = snap_to_char(m_text, m_state.cursor.secondary);
    // Catches changes made to the string from outside. From here on replaced() keeps the index
    // level with it.
    if (m_options.char_index) m_options.char_index->sync(m_text);
}

// Without an index this counts through the text on each call.
size_t TextEditor::char_of(size_t offset) const {
    return m_options.char_index ? m_options.char_index->char_of_byte(offset) : to::char_of_byte(m_text, offset);
}

size_t TextEditor::byte_of(size_t char_index) const {
    return m_options.char_index ? m_options.char_index->byte_of_char(char_index) : to::byte_of_char(m_text, char_index);
}

// Has to follow each change to the string with the same numbers; otherwise the index answers for a
// text that is no longer there.
void TextEditor::replaced(size_t at, size_t removed, std::string_view inserted) {
    if (m_options.char_index) m_options.char_index->replace(at, removed, inserted);
}

CharRange TextEditor::char_range() const {
    return {char_of(m_state.cursor.primary), char_of(m_state.cursor.secondary)};
}

void TextEditor::set_char_range(CharRange range) {
    m_state.cursor = {byte_of(range.primary), byte_of(range.secondary)};
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    // A cursor set from outside ends the run of typing, so the next edit starts an undo step of
    // its own.
    m_state.break_undo_group = true;
}

// The result points into the string and holds only until the next edit.
std::string_view TextEditor::selected_text() const {
    const auto& c = m_state.cursor;
    return std::string_view(m_text).substr(c.start(), c.end() - c.start());
}

// [SECTION] EDITING AND HISTORY

namespace {

// Keeps valid text only: line breaks normalised (or dropped in a single line),
// other control characters dropped, invalid bytes replaced.
std::string filter_input(std::string_view input, bool multiline) {
    // With several lines allowed, "a\r\nb\rc" becomes "a\nb\nc"; in a single line it becomes
    // "abc".
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size();) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte == '\r' || byte == '\n') {
            // CR LF and lone CR become one line feed; single-line edits drop them.
            if (byte == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
            if (multiline) out.push_back('\n');
            ++i;
            continue;
        }
        if (byte < 0x80) {
            if (byte >= 0x20 || byte == '\t') out.push_back(static_cast<char>(byte));
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(input.data() + i),
                                        static_cast<utf8proc_ssize_t>(input.size() - i), &cp);
        if (n <= 0) {
            out += "\xEF\xBF\xBD";  // invalid bytes become the replacement character
            ++i;
        } else {
            out.append(input.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        }
    }
    return out;
}

// Whether filter_input would give the input back unchanged (ASCII only; other text is
// filtered, which also checks its encoding).
bool passes_filter(std::string_view input, bool multiline) {
    // Has to agree with filter_input: a byte let through here must be one the filter copies
    // unchanged, because paste_text then skips the filter. A CR is turned down, so that text with
    // CR LF is normalised.
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x80) continue;
        if (byte == '\t' || (byte == '\n' && multiline)) continue;
        return false;
    }
    return true;
}

}  // namespace

// The limit counts characters, and the selection about to be replaced gives its share back. With a
// limit of 10, 9 characters in the text and 3 of them selected, 6 stay and there is room for 4.
std::string TextEditor::prepare_input(std::string_view input) const {
    std::string filtered = filter_input(input, m_options.multiline);
    if (m_options.char_limit) {
        const size_t all = m_options.char_index ? m_options.char_index->char_count() : to::char_count(m_text);
        const size_t kept = all - to::char_count(selected_text());
        // A text already at or over the limit leaves no room; subtracting there would wrap around
        // to a huge number.
        const size_t room = kept >= *m_options.char_limit ? 0 : *m_options.char_limit - kept;
        // What keep_chars returns is a prefix of the same string, so cutting to its length is
        // enough.
        filtered.resize(keep_chars(filtered, room).size());
    }
    return filtered;
}

void TextEditor::insert_text(std::string_view input) {
    const std::string filtered = prepare_input(input);
    // Input filtered down to nothing still removes a selection; with no selection it would only
    // add an empty undo step.
    if (filtered.empty() && m_state.cursor.is_empty()) return;
    replace_selection(filtered, EditKind::Typing);
}

void TextEditor::replace_selection(std::string_view with, EditKind kind) {
    const size_t start = m_state.cursor.start();
    const size_t caret = start + with.size();
    apply(start, m_state.cursor.end() - start, with, kind, CursorRange::at(caret));
}

// The inserted text must not point into the edited string, since making room may move that string
// before the text is read. The removed bytes are copied out first, as undo puts them back.
void TextEditor::apply(size_t at, size_t remove_bytes, std::string_view insert, EditKind kind, CursorRange after) {
    TextChange change{at, m_text.substr(at, remove_bytes), std::string(insert)};
    const CursorRange before = m_state.cursor;
    to::reserve_room(m_text, m_text.size() - remove_bytes + insert.size());
    m_text.replace(at, remove_bytes, insert);
    replaced(at, remove_bytes, insert);
    m_state.cursor = after;
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    // The redo steps were recorded against the text before this edit and no longer fit it.
    m_state.redo.clear();
    m_changed = true;

    auto& history = m_state.undo;
    UndoStep* last = history.empty() ? nullptr : &history.back();
    // An edit joins the last step only if it is of the same kind, had no selection, came soon
    // enough and nothing broke the group in between.
    bool merge = last && !m_state.break_undo_group && kind != EditKind::Other && last->kind == kind &&
                 before.is_empty() && m_options.time - last->last_time < kUndoPauseSeconds;
    if (merge && kind == EditKind::Typing) {
        // A word typed after a space is its own step.
        const TextChange& previous = last->changes.back();
        // Typing "one two" gives two steps: the last step ends in a space when "t" arrives. A
        // second space still joins the first.
        merge = !(is_space(previous.inserted) && !is_space(change.inserted));
    }
    if (merge) {
        TextChange& previous = last->changes.back();
        // Typing goes on right where the last insert ended: after "ab" at 0, "c" at 2 makes it
        // "abc" at 0.
        if (kind == EditKind::Typing && change.removed.empty() && previous.at + previous.inserted.size() == at) {
            previous.inserted += change.inserted;
        } else if (kind == EditKind::Backspace && previous.inserted.empty() && at + change.removed.size() == previous.at) {
            // Backspace runs towards the start, so the newly removed text goes in front and the
            // place moves back. In "abc", removing "c" at 2 and then "b" at 1 leaves "bc" removed
            // at 1.
            previous.removed.insert(0, change.removed);
            previous.at = at;
        } else if (kind == EditKind::Delete && previous.inserted.empty() && at == previous.at) {
            // Forward delete stays in place while the text moves up to it, so what it removes is
            // added at the end.
            previous.removed += change.removed;
        } else {
            // A change that does not touch the previous one is kept beside it. The order matters:
            // undo walks the list from the back and redo from the front.
            last->changes.push_back(std::move(change));
        }
        last->after = after;
        // The pause is measured from the last edit, not from the start of the step, so steady
        // typing stays together however long it takes.
        last->last_time = m_options.time;
    } else {
        history.push_back({{std::move(change)}, before, after, kind, m_options.time});
        // The oldest step goes first, which keeps the later ones usable, as each fits the text the
        // next one leaves.
        if (history.size() > kMaxUndoSteps) history.erase(history.begin());
    }
    // The break holds for one edit: Typing, Backspace and Delete clear it so that the next of
    // their kind can join, while other edits set it again.
    m_state.break_undo_group = kind == EditKind::Other;
}

void TextEditor::backspace() {
    if (!m_state.cursor.is_empty()) return replace_selection({}, EditKind::Other);
    const size_t caret = m_state.cursor.primary;
    if (caret == 0) return;
    // Backspace removes one character, so an accent typed last goes on its own;
    // a CR LF pair goes together.
    size_t from = to::previous_grapheme(m_text, caret);
    const bool crlf = caret - from == 2 && m_text[from] == '\r' && m_text[from + 1] == '\n';
    if (!crlf) {
        // Goes back over continuation bytes but not past the grapheme's start. For "e" with U+0301
        // and the caret at 3 it stops at 1, so the accent goes and the "e" stays.
        size_t i = caret - 1;
        while (i > from && (static_cast<unsigned char>(m_text[i]) & 0xC0) == 0x80) --i;
        from = i;
    }
    apply(from, caret - from, {}, EditKind::Backspace, CursorRange::at(from));
}

// Removes a whole grapheme, unlike backspace, so no accent is left behind without its letter. The
// caret does not move.
void TextEditor::delete_forward() {
    if (!m_state.cursor.is_empty()) return replace_selection({}, EditKind::Other);
    const size_t caret = m_state.cursor.primary;
    if (caret >= m_text.size()) return;
    apply(caret, to::next_grapheme(m_text, caret) - caret, {}, EditKind::Delete, CursorRange::at(caret));
}

void TextEditor::delete_word_backward() {
    if (!m_state.cursor.is_empty()) return replace_selection({}, EditKind::Other);
    const size_t caret = m_state.cursor.primary;
    const size_t from = to::previous_word_start(m_text, caret);
    if (from == caret) return;
    // Deleting a word is an undo step of its own, apart from single-character deletes on either
    // side.
    m_state.break_undo_group = true;
    apply(from, caret - from, {}, EditKind::Other, CursorRange::at(from));
}

void TextEditor::delete_word_forward() {
    if (!m_state.cursor.is_empty()) return replace_selection({}, EditKind::Other);
    const size_t caret = m_state.cursor.primary;
    const size_t to_end = to::next_word_end(m_text, caret);
    if (to_end == caret) return;
    m_state.break_undo_group = true;
    apply(caret, to_end - caret, {}, EditKind::Other, CursorRange::at(caret));
}

bool TextEditor::undo() {
    if (m_state.undo.empty()) return false;
    UndoStep step = std::move(m_state.undo.back());
    m_state.undo.pop_back();
    // Each change was recorded with the earlier ones already in place, so the last has to be taken
    // back first for the offsets to fit.
    for (auto it = step.changes.rbegin(); it != step.changes.rend(); ++it) {
        // The string may have been changed by its owner since; a history that
        // no longer fits it is dropped rather than applied to the wrong place.
        if (it->at > m_text.size() || m_text.compare(it->at, it->inserted.size(), it->inserted) != 0) {
            m_state.undo.clear();
            m_state.redo.clear();
            return false;
        }
        m_text.replace(it->at, it->inserted.size(), it->removed);
        // The index follows change by change, since each offset refers to the text as it is at
        // that moment.
        replaced(it->at, it->inserted.size(), it->removed);
    }
    m_state.cursor = step.before;
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    m_state.break_undo_group = true;
    m_state.redo.push_back(std::move(step));
    m_changed = true;
    return true;
}

// Writes to the string directly: apply would clear the remaining redo steps and record a new undo
// step. The changes run in the order they were made, each checked against the text it is about to
// remove.
bool TextEditor::redo() {
    if (m_state.redo.empty()) return false;
    UndoStep step = std::move(m_state.redo.back());
    m_state.redo.pop_back();
    for (const auto& change : step.changes) {
        // The offset is tested first because std::string::compare throws for a position past the
        // end.
        if (change.at > m_text.size() || m_text.compare(change.at, change.removed.size(), change.removed) != 0) {
            m_state.undo.clear();
            m_state.redo.clear();
            return false;
        }
        m_text.replace(change.at, change.removed.size(), change.inserted);
        replaced(change.at, change.removed.size(), change.inserted);
    }
    m_state.cursor = step.after;
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    m_state.break_undo_group = true;
    m_state.undo.push_back(std::move(step));
    m_changed = true;
    return true;
}

// [SECTION] MOVEMENT AND POINTER

void TextEditor::move_to(size_t offset, bool select) {
    // Leaves sticky_x alone, so callers reset it or set it themselves. It does clear
    // caret_at_row_end, which therefore has to be set after this call.
    m_state.cursor.primary = offset;
    m_state.caret_at_row_end = false;
    if (!select) m_state.cursor.secondary = offset;
    m_state.break_undo_group = true;
}

void TextEditor::select_all() {
    m_state.cursor = {m_text.size(), 0};
    m_state.caret_at_row_end = false;
    m_state.break_undo_group = true;
}

void TextEditor::move_left(bool select) {
    m_state.sticky_x.reset();
    // With a selection and no shift the arrow only collapses it to its near edge; the caret does
    // not go a grapheme further.
    if (!select && !m_state.cursor.is_empty()) return move_to(m_state.cursor.start(), false);
    move_to(to::previous_grapheme(m_text, m_state.cursor.primary), select);
}

void TextEditor::move_right(bool select) {
    m_state.sticky_x.reset();
    if (!select && !m_state.cursor.is_empty()) return move_to(m_state.cursor.end(), false);
    move_to(to::next_grapheme(m_text, m_state.cursor.primary), select);
}

void TextEditor::move_word_left(bool select) {
    m_state.sticky_x.reset();
    move_to(to::previous_word_start(m_text, m_state.cursor.primary), select);
}

void TextEditor::move_word_right(bool select) {
    m_state.sticky_x.reset();
    move_to(to::next_word_end(m_text, m_state.cursor.primary), select);
}

void TextEditor::move_home(bool select, const RowNavigator* rows) {
    m_state.sticky_x.reset();
    // The row functions work in character positions, so the caret is translated on the way in and
    // the answer on the way out. Without them a row is a line of the text, or the whole text in a
    // single-line edit.
    if (rows && rows->row_start) {
        const size_t index = rows->row_start(char_of(m_state.cursor.primary));
        return move_to(byte_of(index), select);
    }
    move_to(m_options.multiline ? to::line_start(m_text, m_state.cursor.primary) : 0, select);
}

void TextEditor::move_end(bool select, const RowNavigator* rows) {
    m_state.sticky_x.reset();
    if (rows && rows->row_end) {
        const size_t index = rows->row_end(char_of(m_state.cursor.primary));
        move_to(byte_of(index), select);
        // Where a paragraph wraps, the end of one row and the start of the next can be the same
        // offset; the flag tells the two apart.
        m_state.caret_at_row_end = true;
        return;
    }
    move_to(m_options.multiline ? to::line_end(m_text, m_state.cursor.primary) : m_text.size(), select);
}

namespace {

// Counts the graphemes that begin between the two offsets; the first offset must be a grapheme
// start.
size_t grapheme_column(std::string_view text, size_t from, size_t to_offset) {
    size_t column = 0;
    for (size_t i = from; i < to_offset; i = to::next_grapheme(text, i)) ++column;
    return column;
}

// Stops at the limit when the line is shorter than the count: five graphemes into "ab" ends after
// the "b".
size_t advance_graphemes(std::string_view text, size_t from, size_t limit, size_t count) {
    size_t i = from;
    for (size_t n = 0; n < count && i < limit; ++n) i = std::min(to::next_grapheme(text, i), limit);
    return i;
}

}  // namespace

void TextEditor::move_up(bool select, const RowNavigator* rows) {
    const auto sticky = m_state.sticky_x;
    if (rows && rows->row_up) {
        const RowNavigator::Move move = rows->row_up(char_of(m_state.cursor.primary), sticky);
        move_to(byte_of(move.index), select);
        // With rows, sticky_x holds the x that the row function gives back; without them it holds
        // a column counted in graphemes.
        m_state.sticky_x = move.x;
        m_state.caret_at_row_end = move.at_row_end;
        return;
    }
    const size_t caret = m_state.cursor.primary;
    const size_t start = to::line_start(m_text, caret);
    if (start == 0) {
        move_to(0, select);
        m_state.sticky_x.reset();
        return;
    }
    // The column wanted is remembered, not the one reached. In "abcdef\nab\nabcdef" with the caret
    // at column 5 of the last line, the first move up stops at the end of "ab" and the second
    // returns to column 5.
    const float column = sticky ? *sticky : static_cast<float>(grapheme_column(m_text, start, caret));
    // One byte before the line's start is the line feed that ends the previous line, and
    // line_start of it gives where that line begins.
    const size_t previous_start = to::line_start(m_text, start - 1);
    move_to(advance_graphemes(m_text, previous_start, start - 1, static_cast<size_t>(column)), select);
    m_state.sticky_x = column;
}

void TextEditor::move_down(bool select, const RowNavigator* rows) {
    const auto sticky = m_state.sticky_x;
    if (rows && rows->row_down) {
        const RowNavigator::Move move = rows->row_down(char_of(m_state.cursor.primary), sticky);
        move_to(byte_of(move.index), select);
        m_state.sticky_x = move.x;
        m_state.caret_at_row_end = move.at_row_end;
        return;
    }
    const size_t caret = m_state.cursor.primary;
    const size_t end = to::line_end(m_text, caret);
    // On the last line, moving down goes to the end of the text and forgets the column.
    if (end == m_text.size()) {
        move_to(m_text.size(), select);
        m_state.sticky_x.reset();
        return;
    }
    const float column = sticky ? *sticky : static_cast<float>(grapheme_column(m_text, to::line_start(m_text, caret), caret));
    // There is a line feed at `end` here, so the next line starts inside the text or exactly at
    // its end.
    const size_t next_start = end + 1;
    move_to(advance_graphemes(m_text, next_start, to::line_end(m_text, next_start), static_cast<size_t>(column)), select);
    m_state.sticky_x = column;
}

void TextEditor::move_to_text_start(bool select) {
    m_state.sticky_x.reset();
    move_to(0, select);
}

void TextEditor::move_to_text_end(bool select) {
    m_state.sticky_x.reset();
    move_to(m_text.size(), select);
}

void TextEditor::pointer_press(size_t char_index, bool extend) {
    m_state.sticky_x.reset();
    move_to(byte_of(char_index), extend);
}

// The other end of the selection stays where the press put it.
void TextEditor::pointer_drag(size_t char_index) {
    m_state.sticky_x.reset();
    move_to(byte_of(char_index), true);
}

void TextEditor::select_word_at(size_t char_index) {
    const to::ByteRange word = to::word_range_at(m_text, byte_of(char_index));
    // The caret goes to the end of the word, and the fixed end to its start, so extending the
    // selection goes on from the right.
    m_state.cursor = {word.end, word.start};
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    m_state.break_undo_group = true;
}

void TextEditor::select_line_at(size_t char_index) {
    const size_t at = byte_of(char_index);
    // The line feed is not part of the selection, so replacing the line keeps it apart from the
    // next.
    m_state.cursor = {to::line_end(m_text, at), to::line_start(m_text, at)};
    m_state.sticky_x.reset();
    m_state.caret_at_row_end = false;
    m_state.break_undo_group = true;
}

// [SECTION] CLIPBOARD AND INPUT METHOD

bool TextEditor::copy(Clipboard& clipboard) const {
    // A password never leaves its field.
    if (m_options.password || m_state.cursor.is_empty()) return false;
    clipboard.set_text(std::string(selected_text()));
    return true;
}

bool TextEditor::cut(Clipboard& clipboard) {
    // Removes only what was copied: with nothing selected, or in a password field, the text stays
    // as it is.
    if (!copy(clipboard)) return false;
    m_state.break_undo_group = true;
    replace_selection({}, EditKind::Other);
    return true;
}

void TextEditor::paste(Clipboard& clipboard) {
    const auto text = clipboard.text();
    if (text) paste_text(*text);
}

void TextEditor::paste_text(std::string_view text) {
    if (text.empty()) return;
    // A paste does not merge with typing before it, and undoing it takes back the whole paste.
    m_state.break_undo_group = true;
    // Input the filter would keep as it is goes in without a copy: a long paste is
    // otherwise copied once more only to be compared.
    if (!m_options.char_limit && passes_filter(text, m_options.multiline)) {
        replace_selection(text, EditKind::Other);
        return;
    }
    const std::string filtered = prepare_input(text);
    if (filtered.empty() && m_state.cursor.is_empty()) return;
    replace_selection(filtered, EditKind::Other);
}

void TextEditor::ime_preedit(std::string_view text) {
    // The composed text lives in the state, outside the edited string, so it makes no undo step;
    // shown_text puts it in for display. Line breaks are dropped even where several lines are
    // allowed.
    m_state.preedit = filter_input(text, false);
}

void TextEditor::ime_commit(std::string_view text) {
    // Cleared first, so the committed text is not shown twice, once as composition and once as
    // text. It then goes in as ordinary typing and can join an undo step.
    m_state.preedit.clear();
    insert_text(text);
}

// [SECTION] KEYS AND SHOWN TEXT

KeyOutcome TextEditor::handle_key(const KeyEvent& event, Clipboard* clipboard, const RowNavigator* rows) {
    if (!event.pressed) return KeyOutcome::Ignored;
    // During a composition these keys are claimed without acting, so they neither move the caret
    // nor change the text beneath it. Shortcuts are not reached either.
    if (m_state.is_composing()) {
        switch (event.key) {
            case Key::Enter: case Key::Escape: case Key::Backspace: case Key::Delete: case Key::Tab:
            case Key::ArrowLeft: case Key::ArrowRight: case Key::ArrowUp: case Key::ArrowDown:
            case Key::Home: case Key::End: case Key::Space:
                return KeyOutcome::Handled;
            default:
                return KeyOutcome::Ignored;
        }
    }
    const Modifiers& m = event.modifiers;
    const bool command = m.ctrl || m.command;
    const bool shift = m.shift;
    switch (event.key) {
        case Key::ArrowLeft:
            command ? move_word_left(shift) : move_left(shift);
            return KeyOutcome::Handled;
        case Key::ArrowRight:
            command ? move_word_right(shift) : move_right(shift);
            return KeyOutcome::Handled;
        case Key::ArrowUp:
            if (!m_options.multiline) return KeyOutcome::Ignored;
            move_up(shift, rows);
            return KeyOutcome::Handled;
        case Key::ArrowDown:
            if (!m_options.multiline) return KeyOutcome::Ignored;
            move_down(shift, rows);
            return KeyOutcome::Handled;
        case Key::Home:
            command ? move_to_text_start(shift) : move_home(shift, rows);
            return KeyOutcome::Handled;
        case Key::End:
            command ? move_to_text_end(shift) : move_end(shift, rows);
            return KeyOutcome::Handled;
        case Key::Backspace:
            command || m.alt ? delete_word_backward() : backspace();
            return KeyOutcome::Handled;
        case Key::Delete:
            // Shift with Delete cuts when there is a clipboard; without one it falls through to a
            // plain delete.
            if (shift && !command && clipboard) {
                cut(*clipboard);
                return KeyOutcome::Handled;
            }
            command || m.alt ? delete_word_forward() : delete_forward();
            return KeyOutcome::Handled;
        case Key::Insert:
            if (command && clipboard) copy(*clipboard);
            else if (shift && clipboard) paste(*clipboard);
            else return KeyOutcome::Ignored;
            return KeyOutcome::Handled;
        case Key::Enter:
            // A single-line edit reports Submit with any modifiers and leaves the text alone.
            if (!m_options.multiline) return KeyOutcome::Submit;
            if (command) return KeyOutcome::Ignored;
            // The line feed starts a new undo step, and as it counts as a space in apply, the word
            // typed after it starts another.
            m_state.break_undo_group = true;
            insert_text("\n");
            return KeyOutcome::Handled;
        case Key::Tab:
            if (!m_options.multiline || !m_options.tab_inserts || command || shift) return KeyOutcome::Ignored;
            insert_text("\t");
            return KeyOutcome::Handled;
        default:
            break;
    }
    // Letters act only as shortcuts here; pressed without ctrl or command they are left to the
    // caller.
    if (!command) return KeyOutcome::Ignored;
    switch (event.key) {
        case Key::A:
            select_all();
            return KeyOutcome::Handled;
        case Key::C:
            if (clipboard) copy(*clipboard);
            return KeyOutcome::Handled;
        case Key::X:
            if (clipboard) cut(*clipboard);
            return KeyOutcome::Handled;
        case Key::V:
            if (clipboard) paste(*clipboard);
            return KeyOutcome::Handled;
        case Key::Z:
            shift ? redo() : undo();
            return KeyOutcome::Handled;
        case Key::Y:
            redo();
            return KeyOutcome::Handled;
        default:
            return KeyOutcome::Ignored;
    }
}

// Builds the text to display, with the composition spliced in and its range given in characters of
// that text. With "abc", the caret at 1 and "xy" being composed, the result is "axybc" with the
// range 1 to 3.
EditDisplay TextEditor::shown_text() const {
    EditDisplay shown;
    // While composing, the insertion point is the start of the selection, where the commit will
    // put the text; the selected text still shows after it.
    const size_t caret = m_state.is_composing() ? m_state.cursor.start() : m_state.cursor.primary;
    auto append_masked = [&](std::string_view part) {
        if (!m_options.password) {
            shown.text.append(part);
            return;
        }
        // One bullet stands for each character, not each byte, so a two-byte "é" shows as one.
        for (size_t n = to::char_count(part); n > 0; --n) shown.text.append(kPasswordBullet);
    };
    const std::string_view text(m_text);
    append_masked(text.substr(0, caret));
    shown.preedit_start = char_of(caret);
    append_masked(m_state.preedit);
    shown.preedit_end = shown.preedit_start + to::char_count(m_state.preedit);
    append_masked(text.substr(caret));
    return shown;
}

}  // namespace gui
