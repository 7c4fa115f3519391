#pragma once
// The parsed form of a Markdown text: a tree of blocks whose text lives in styled spans.
// CommonMark with GitHub's tables, strike-through, task lists and autolinks, plus $ math
// (kept as its source).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gui::markdown {

enum SpanStyle : uint16_t {
    kStrong = 1 << 0,
    kEmphasis = 1 << 1,
    kStrike = 1 << 2,
    kCode = 1 << 3,       // inline code
    kMath = 1 << 4,       // $…$ or $$…$$, the text holds the source with its dollars
    kHtml = 1 << 5,       // raw inline HTML, shown as it is
    kLinkStyle = 1 << 6,  // inside a link that can be opened (`link` holds the target)
};

// A run of text with one style. Soft breaks arrive as a single space, hard breaks as "\n".
struct Span {
    std::string text;
    uint16_t style = 0;
    std::string link;       // target of an openable link; empty otherwise
    std::string image;      // image source when the span is an image; `text` is its alt text
    bool operator==(const Span&) const = default;
};

enum class BlockKind : uint8_t {
    Paragraph,
    Heading,        // level 1..6
    Quote,          // children
    List,           // children are ListItem
    ListItem,       // children
    Code,           // text in `code`, language and info from the fence
    Html,           // raw HTML block, shown as text in `code`
    ThematicBreak,
    Table,          // children are TableRow
    TableRow,       // children are TableCell
    TableCell,      // spans, `align`, `header`
};

enum class Align : uint8_t { Default, Left, Center, Right };
enum class Task : uint8_t { None, Open, Done };

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    std::vector<Span> spans;        // Paragraph, Heading, TableCell
    std::vector<Block> children;    // Quote, List, ListItem, Table, TableRow

    int level = 0;                  // Heading level
    // List
    bool ordered = false;
    bool tight = true;
    unsigned start = 1;             // first number of an ordered list
    char marker = '-';              // '-', '+', '*' or for ordered lists '.' or ')'
    // ListItem
    Task task = Task::None;
    // Code
    std::string code;               // each line with its line feed
    std::string language;           // first word of the info string
    std::string info;
    bool fenced = false;
    // TableCell
    Align align = Align::Default;
    bool header = false;

    bool operator==(const Block&) const = default;
};

using Blocks = std::vector<Block>;

// Containers nested deeper than this keep their content at the deepest allowed level, so
// hostile input cannot build a tree too deep to walk.
inline constexpr int kMaxDepth = 32;

// A table keeps this many columns; the head row then ends in a cell that tells how many
// more there are (the reply's own text, copied whole, has them all).
inline constexpr size_t kMaxTableColumns = 64;
// "… N more columns".
std::string hidden_columns_note(size_t count);

// Parses one text on its own. Never fails: should the parser give up, the text is kept as
// one plain paragraph.
Blocks parse(std::string_view text);

// True for targets the user may open: http://, https:// and mailto: with something after.
bool is_openable_link(std::string_view target);

// Tests and the renderer's plain-text fallbacks: the concatenated text of the spans.
std::string plain_text(const std::vector<Span>& spans);

}  // namespace gui::markdown
