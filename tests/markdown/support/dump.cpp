/*
 * Serialises a parsed block tree into one string for tests to compare. dump walks the top-level
 * blocks and dump_block writes each by its kind; container kinds go through dump_children, which
 * calls dump_block again, so nesting becomes nested braces. Text is copied in without escaping, so
 * brackets or newlines in the source appear as they are.
 */
#include "tests/markdown/support/dump.hpp"

namespace gui::markdown::testing {

namespace {

// Neighbouring plain spans are joined with nothing between them, so a split between them can't be
// seen in the result. A strong and emphasised "x" linking to "u" gives "(se:x->u)", and an
// unstyled link gives "(:x->u)".
std::string spans_text(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) {
        // An image is written without its style flags or link, even if the span has them.
        if (!s.image.empty()) {
            out += "!(" + s.text + "->" + s.image + ")";
            continue;
        }
        std::string flags;
        if (s.style & kStrong) flags += 's';
        if (s.style & kEmphasis) flags += 'e';
        if (s.style & kStrike) flags += 'k';
        if (s.style & kCode) flags += 'c';
        if (s.style & kMath) flags += 'm';
        if (s.style & kHtml) flags += 'h';
        if (flags.empty() && s.link.empty()) {
            out += s.text;
            continue;
        }
        out += "(" + flags + ":" + s.text;
        if (!s.link.empty()) out += "->" + s.link;
        out += ")";
    }
    return out;
}

// Declared early because dump_children and dump_block call each other.
void dump_block(const Block& b, std::string& out);

void dump_children(const Block& b, std::string& out) {
    out += "{";
    for (size_t i = 0; i < b.children.size(); ++i) {
        if (i) out += " ";
        dump_block(b.children[i], out);
    }
    out += "}";
}

void dump_block(const Block& b, std::string& out) {
    switch (b.kind) {
    case BlockKind::Paragraph: out += "P[" + spans_text(b.spans) + "]"; break;
    case BlockKind::Heading: out += "H" + std::to_string(b.level) + "[" + spans_text(b.spans) + "]"; break;
    case BlockKind::Quote: out += "Q"; dump_children(b, out); break;
    case BlockKind::List:
        out += b.ordered ? "OL" + std::to_string(b.start) : std::string("UL");
        out += b.marker;
        out += b.tight ? "t" : "l";
        dump_children(b, out);
        break;
    case BlockKind::ListItem:
        out += "LI";
        if (b.task == Task::Open) out += "[ ]";
        if (b.task == Task::Done) out += "[x]";
        dump_children(b, out);
        break;
    case BlockKind::Code: out += "CODE(" + b.language + "){" + b.code + "}"; break;
    case BlockKind::Html: out += "HTML{" + b.code + "}"; break;
    case BlockKind::ThematicBreak: out += "HR"; break;
    case BlockKind::Table: out += "T"; dump_children(b, out); break;
    case BlockKind::TableRow: out += "R"; dump_children(b, out); break;
    // A right-aligned header cell starts "C<hr>[", while a body cell with no alignment starts
    // "C<>[".
    case BlockKind::TableCell: {
        out += "C<";
        if (b.header) out += "h";
        if (b.align == Align::Left) out += "l";
        if (b.align == Align::Center) out += "c";
        if (b.align == Align::Right) out += "r";
        out += ">[" + spans_text(b.spans) + "]";
        break;
    }
    }
}

}  // namespace

std::string dump(const Blocks& blocks) {
    std::string out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i) out += " ";
        dump_block(blocks[i], out);
    }
    return out;
}

}  // namespace gui::markdown::testing
