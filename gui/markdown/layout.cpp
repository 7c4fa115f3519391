/*
 * Turns parsed markdown blocks into drawable shapes, selectable texts, link areas and image slots,
 * each block laid out from its own origin. A document is cut into separate layouts per block, list
 * item and table row, and stack_blocks then gives each its top. Table rows are measured first,
 * because column widths depend on all rows, and laid out afterwards. LayoutBuilder appends to one
 * BlockLayout, and the indices recorded there depend on the order of the appends. Text goes
 * through a cache or continues an earlier layout, while one long text per block can be left to the
 * caller through a LongTextHole.
 */
#include "gui/markdown/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>

#include "gui/highlight/highlighter.hpp"
#include "gui/highlight/syntax_set.hpp"
#include "gui/highlight/theme.hpp"
#include "kestrine/src/text/fonts.hpp"
#include "kestrine/src/text/galley_cache.hpp"
#include "kestrine/src/text/text_layout.hpp"

namespace gui::markdown {

namespace text = kestrine::text;
using kestrine::Color;
using kestrine::Point;
using kestrine::Rectangle;

namespace {

// Indexed by heading level minus one. Levels 4 to 6 have the size of body text and stand out only
// by the strong colour.
constexpr float kHeadingScale[6] = {1.6f, 1.4f, 1.2f, 1.0f, 1.0f, 1.0f};
constexpr size_t kMaxHighlightBytes = 256 * 1024;  // longer code stays plain
// Room on each side of a cell. Measured and column widths include both sides, so the text itself
// gets the column width less 2 * kCellPad.
constexpr float kCellPad = 6;
// A column is at least as wide as its longest word, up to this many ems; longer words wrap.
constexpr float kWordLimit = 16;

// Characters that a line may break around on their own: ideographs and kana, Hangul.
bool breaks_alone(char32_t c) {
    // The first range also holds the ideographic space 0x3000, so longest_word has to test for
    // spaces before it calls this.
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The widest run of a one-line galley between spaces.
float longest_word(const text::Galley& g) {
    // Works from glyph positions, so the galley must not have been wrapped: a word's width is the
    // right edge of its latest glyph less the left edge of its first. A word whose first glyph is
    // at 10 and whose last is at 34 with an advance of 6 measures 30.
    float best = 0;
    for (const auto& placement : g.rows) {
        if (!placement.row) continue;
        bool in_word = false;
        float start = 0;
        for (const auto& glyph : placement.row->glyphs) {
            const char32_t c = glyph.ch;
            if (c == ' ' || c == '\t' || c == '\n' || c == 0x3000 || c == 0x200B) {
                in_word = false;
                continue;
            }
            // Such a character is a word of its own and also ends a Latin word that runs into it,
            // as the line may break between them.
            if (breaks_alone(c)) {
                best = std::max(best, glyph.advance);
                in_word = false;
                continue;
            }
            if (!in_word) start = glyph.pos.x;
            in_word = true;
            best = std::max(best, glyph.pos.x + glyph.advance - start);
        }
    }
    return best;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a two-byte é counts once.
// Link runs are kept in these units because link_at counts glyphs, not bytes.
size_t count_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

struct Highlighting {
    highlight::SyntaxSet syntaxes = highlight::SyntaxSet::load_defaults();
    highlight::ThemeSet themes = highlight::ThemeSet::load_defaults();
};

// Loaded on the first call and then shared for the life of the program. code_request asks for the
// theme before it knows whether there is a syntax, so even a code block without a language
// triggers the load.
const Highlighting& highlighting() {
    static const Highlighting resources;
    return resources;
}

// Looks the lower-cased language up as a file extension first, then as a syntax name. Null means
// the code is shown plain: no language given, none found, or the set's own plain text syntax,
// which is recognised by its address.
const highlight::Syntax* syntax_for(const std::string& language) {
    if (language.empty()) return nullptr;
    std::string lower = language;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto& set = highlighting().syntaxes;
    const highlight::Syntax* syntax = set.find_by_extension(lower);
    if (syntax == nullptr) syntax = set.find_by_name(lower);
    if (syntax == &set.plain_text()) return nullptr;
    return syntax;
}

class LayoutBuilder {
public:
    // The look, fonts and output are held by reference and must outlive the builder. The growing
    // code, the earlier layout and the hole may each be null, which turns off that reuse.
    LayoutBuilder(text::FontSystem& fonts, const Look& look, float ppp, BlockLayout& out, GrowingCode* growing,
            const BlockLayout* earlier = nullptr, LongTextHole* hole = nullptr)
        : fonts_(fonts), look_(look), ppp_(ppp), out_(out), growing_(growing), earlier_(earlier), hole_(hole) {}

    // Lays out blocks from y with the given left edge and width; returns the bottom.
    float blocks(const Blocks& blocks, float x, float y, float width, Color colour, int depth, bool tight) {
        bool first = true;
        for (const Block& block : blocks) {
            if (!first) y += tight ? 2 : look_.block_spacing;
            first = false;
            y = this->block(block, x, y, width, colour, depth);
        }
        return y;
    }

    float block(const Block& b, float x, float y, float width, Color colour, int depth) {
        // Every nested quote takes 12 off the width and list items take their indent, so deep
        // nesting could otherwise reach zero or a negative width.
        width = std::max(width, 10.0f);
        switch (b.kind) {
        case BlockKind::Paragraph:
            // Only an image alone in its paragraph gets a slot. An image among other spans, or one
            // that is_loadable_image refuses, falls through to text_block and shows its alt text.
            if (b.spans.size() == 1 && is_loadable_image(b.spans[0].image)) {
                float height = std::min(kImageSlotHeight, width);
                out_.images.push_back({Rectangle{{x, y}, {x + width, y + height}}, b.spans[0].image, b.spans[0].text});
                return y + height;
            }
            return text_block(b.spans, x, y, width, look_.body_size, colour);
        case BlockKind::Heading: {
            int level = std::clamp(b.level, 1, 6);
            return text_block(b.spans, x, y, width, look_.body_size * kHeadingScale[level - 1], look_.strong);
        }
        case BlockKind::Quote: {
            // The children come first because the bar beside them needs their bottom. They are
            // drawn in the weak colour, and the greater depth changes the bullets of lists inside
            // the quote.
            float bottom = blocks(b.children, x + 12, y, width - 12, look_.weak, depth + 1, false);
            add_rect(Rectangle{{x + 2, y}, {x + 5, bottom}}, look_.rule);
            return bottom;
        }
        case BlockKind::List: return list(b, x, y, width, colour, depth);
        case BlockKind::ListItem: return blocks(b.children, x, y, width, colour, depth + 1, true);
        case BlockKind::Code:
        case BlockKind::Html: {
            std::string code = b.code;
            // Without this the final line feed would add an empty row. Only one is dropped, so
            // blank lines at the end of the code still show; holds_long_text makes the same
            // allowance.
            if (!code.empty() && code.back() == '\n') code.pop_back();
            if (takes_hole(code.size()) && hole_->request) {
                // The block again around its long text: the text's request is made once.
                const float height = hole_->height + 12;
                add_rect(Rectangle{{x, y}, {x + width, y + height}}, look_.code_background, 4);
                fill_hole({}, {}, {x + 8, y + 6}, colour, TextJoin::Line);
                return y + height;
            }
            text::TextLayoutRequest request =
                b.kind == BlockKind::Code
                    ? code_request(code, b.language, look_, width - 16, depth == 0 ? growing_ : nullptr)
                    : text::TextLayoutRequest::simple(code, {look_.code_size, text::FontFamily::monospace()},
                                                      look_.weak, width - 16);
            request.wrap.break_at_any_char = true;
            if (takes_hole(code.size())) {
                const float height = hole_->height + 12;
                add_rect(Rectangle{{x, y}, {x + width, y + height}}, look_.code_background, 4);
                fill_hole(std::move(request), {}, {x + 8, y + 6}, colour, TextJoin::Line);
                return y + height;
            }
            // The galley is made before the background because its height sets the rectangle, but
            // the rectangle is added before the text so that it lies behind it. The 12 is 6 of
            // padding above and below, as the 16 taken off the width is 8 on each side.
            auto g = galley(std::move(request));
            float height = g->size().y + 12;
            add_rect(Rectangle{{x, y}, {x + width, y + height}}, look_.code_background, 4);
            add_text({x + 8, y + 6}, g, colour, TextJoin::Line);
            return y + height;
        }
        case BlockKind::ThematicBreak: {
            float mid = y + 6;
            out_.shapes.push_back(kestrine::Shape::line_segment({x, mid}, {x + width, mid}, {1, look_.rule}));
            return y + 12;
        }
        case BlockKind::Table: return table(b, x, y, width, colour);
        // Rows and cells are laid out by table(); met on their own they take no room.
        case BlockKind::TableRow:
        case BlockKind::TableCell: return y;
        }
        return y;
    }

    std::shared_ptr<const text::Galley> galley(text::TextLayoutRequest request) {
        text::GalleyCache& cache = fonts_.scale_view(ppp_);
        cache.used = 1;
        // The same text of the block's earlier layout, in the same order: a growing paragraph
        // keeps its rows up to where it changed.
        const size_t n = out_.galleys.size();
        // Each call adds exactly one entry to out_.galleys, so the count before the call is this
        // text's index, and the same index in the earlier layout is taken as its predecessor. Text
        // kept in a hole and cells used as measured add no entry. Making galleys in another order
        // would pair texts with the wrong predecessors.
        const text::Galley* before =
            earlier_ && n < earlier_->galleys.size() ? earlier_->galleys[n].second.get() : nullptr;
        if (before && !before->text().empty() && request.text.size() > before->text().size()) {
            // Text that only grew is laid out from its earlier rows without the cache: no
            // other place shows this state of it.
            if (std::isfinite(request.wrap.width_limit)) request.wrap.width_limit = std::round(request.wrap.width_limit);
            auto shared = std::make_shared<const text::TextLayoutRequest>(std::move(request));
            // A continued galley is recorded with key 0, since it has no cache entry. When the
            // earlier rows cannot be continued, the request goes through the cache as usual.
            if (auto continued = text::text_layout::layout_after(fonts_, *before, shared, ppp_)) {
                auto g = std::make_shared<const text::Galley>(std::move(*continued));
                out_.galleys.emplace_back(0, g);
                return g;
            }
            // The request was moved into the shared one, which is const, so it has to be copied
            // back before the cache can take it.
            request = *shared;
        }
        auto [key, g] = cache.layout(fonts_, std::move(request), true, ppp_, before);
        out_.galleys.emplace_back(key, g);
        return g;
    }

    // Text with a join is selectable; without, decoration (a list marker).
    void add_text(Point pos, const std::shared_ptr<const text::Galley>& g, Color fallback,
                  std::optional<TextJoin> join = std::nullopt) {
        // Must run before the shape is appended: the shape count at this moment is the index that
        // the text's own shape is about to get.
        if (join) out_.texts.push_back({pos, g, out_.shapes.size(), *join});
        kestrine::TextShape shape;
        shape.position = pos;
        shape.galley = g;
        shape.fallback_color = fallback;
        out_.shapes.emplace_back(std::move(shape));
    }

    void add_rect(Rectangle rect, Color fill, uint8_t radius = 0, kestrine::Stroke stroke = {}) {
        kestrine::RectShape shape;
        shape.rect = rect;
        shape.fill = fill;
        shape.stroke = stroke;
        shape.corner_radius = kestrine::CornerRadius::same(radius);
        out_.shapes.emplace_back(std::move(shape));
    }

    // The block's first long text is left to the caller: its request is made (once) and the
    // room it takes kept.
    bool takes_hole(size_t bytes) const { return hole_ != nullptr && !hole_->found && bytes > kLongTextBytes; }

    void fill_hole(text::TextLayoutRequest request, std::vector<LinkRun> links, Point at, Color colour, TextJoin join) {
        // The request and its links are stored on the first pass only. Later passes keep them and
        // update just the place, colour and join, so callers may hand over an empty request once
        // one is stored.
        if (!hole_->request) {
            // Wrapped at the width the galley cache would round it to.
            if (std::isfinite(request.wrap.width_limit)) request.wrap.width_limit = std::round(request.wrap.width_limit);
            hole_->request = std::make_shared<const text::TextLayoutRequest>(std::move(request));
            hole_->links = std::move(links);
        }
        // From here on takes_hole refuses, so further long texts of the block are laid out in the
        // normal way. A later pass with the same hole must start with this cleared, or the long
        // text will not be left out again.
        hole_->found = true;
        hole_->at = at;
        hole_->colour = colour;
        // No shape or text is added for the hole. These counts are the positions where the missing
        // ones belong in the two lists, so this has to be called after everything that precedes
        // the long text has been appended.
        hole_->shape = out_.shapes.size();
        hole_->text = out_.texts.size();
        hole_->join = join;
    }

    static size_t bytes_of(const std::vector<Span>& spans) {
        size_t n = 0;
        for (const Span& span : spans) n += span.text.size();
        return n;
    }

    float text_block(const std::vector<Span>& spans, float x, float y, float width, float size, Color colour) {
        if (takes_hole(bytes_of(spans))) {
            text::TextLayoutRequest request;
            std::vector<LinkRun> links;
            // On a later pass the stored request is used, so the spans are not walked again to
            // build one. The bottom then comes from the height that the caller has put in the
            // hole.
            if (!hole_->request) request = spans_request(spans, look_, size, colour, width, &links);
            fill_hole(std::move(request), std::move(links), {x, y}, colour, TextJoin::Line);
            return y + hole_->height;
        }
        std::vector<LinkRun> links;
        auto g = galley(spans_request(spans, look_, size, colour, width, &links));
        add_text({x, y}, g, colour, TextJoin::Line);
        if (!links.empty()) out_.links.push_back({{x, y}, g, std::move(links)});
        return y + g->size().y;
    }

    std::string marker(const Block& list, size_t index, int depth) const {
        // A list that starts at 3 shows 5 for index 2, followed by its own marker. Bullets repeat
        // every three levels of depth, and a surrounding quote counts as a level too.
        if (list.ordered) return std::to_string(list.start + index) + list.marker;
        static const char* bullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};  // • ◦ ▪
        return bullets[depth % 3];
    }

    float list(const Block& b, float x, float y, float width, Color colour, int depth) {
        // One indent for the whole list, so that the contents of its items line up whatever the
        // width of their markers.
        const float indent = list_indent(b, look_);
        for (size_t i = 0; i < b.children.size(); ++i) {
            if (i > 0) y += b.tight ? 2 : look_.block_spacing;
            y = list_item(b, i, indent, x, y, width, colour, depth);
        }
        return y;
    }

    // Item `i` of a list with its marker or task box; returns its bottom.
    float list_item(const Block& b, size_t i, float indent, float x, float y, float width, Color colour, int depth) {
        const Block& item = b.children[i];
        float content_x = x + indent;
        if (item.task != Task::None) {
            // A read-only box, ticked when done.
            float s = look_.body_size * 0.8f;
            Rectangle box{{content_x, y + 2}, {content_x + s, y + 2 + s}};
            add_rect(box, Color::TRANSPARENT, 2, {1, colour});
            if (item.task == Task::Done) {
                out_.shapes.push_back(kestrine::Shape::line_segment(
                    {box.min.x + s * 0.2f, box.min.y + s * 0.5f}, {box.min.x + s * 0.42f, box.max.y - s * 0.2f},
                    {1.5f, colour}));
                out_.shapes.push_back(kestrine::Shape::line_segment(
                    {box.min.x + s * 0.42f, box.max.y - s * 0.2f}, {box.max.x - s * 0.15f, box.min.y + s * 0.2f},
                    {1.5f, colour}));
            }
            // The content starts 6 after the box: with a body size of 10 the box is 8 wide and the
            // text moves 14 to the right. The width passed on below shrinks by as much, so the
            // right edge stays put.
            content_x += s + 6;
        } else {
            auto g = galley(text::TextLayoutRequest::simple_singleline(
                marker(b, i, depth), {look_.body_size, text::FontFamily::proportional()}, colour));
            // Markers end 6 before the content, so the numbers 9 and 10 line up on their right. No
            // join is given, which keeps markers out of the selectable texts.
            add_text({content_x - g->size().x - 6, y}, g, colour);
        }
        float bottom = blocks(item.children, content_x, y, x + width - content_x, colour, depth + 1, b.tight);
        // An item without content, or with very little, still keeps one line's height for its
        // marker or box.
        return std::max(bottom, y + look_.body_size);
    }

    float table(const Block& b, float x, float y, float width, Color colour) {
        size_t columns = 0;
        for (const Block& row : b.children) columns = std::max(columns, row.children.size());
        if (columns == 0) return y;
        std::vector<std::vector<MeasuredCell>> measured;
        TableColumns needs;
        // All rows are measured before the first is placed, because a wide cell in the last row
        // changes the columns of every row.
        for (const Block& row : b.children) {
            measured.push_back(measure(row, colour));
            widen(needs, measured.back());
        }
        std::vector<float> widths = table_column_widths(needs, width, look_);
        const size_t shapes = out_.shapes.size();
        const size_t texts = out_.texts.size();
        const float top = y;
        for (size_t r = 0; r < b.children.size(); ++r) {
            y = table_row(b.children[r], measured[r], r == 0, widths, x, y, colour);
        }
        // The two pairs of counts enclose the shapes and texts of this table, so that only they
        // move when it scrolls. A room above zero marks a table laid out inside a block; its bar
        // is added to the height here, and ends_sideways_table therefore does not add it again.
        Sideways part{x, width, top, y, 0, shapes, out_.shapes.size(), texts, out_.texts.size(), false};
        for (float w : widths) part.content += w;
        if (scrolls_sideways(part, width)) {
            y += look_.scroll_bar;
            part.bottom = y;
            out_.sideways.push_back(part);
        }
        return y;
    }

    std::vector<MeasuredCell> measure(const Block& row, Color colour) {
        std::vector<MeasuredCell> out;
        for (const Block& cell : row.children) {
            MeasuredCell m;
            if (bytes_of(cell.spans) > kLongTextBytes) {
                // Far wider than any column: it wraps, and is never laid out on one line.
                m.width = kLongCellWidth;
                out.push_back(std::move(m));
                continue;
            }
            // Goes to the cache directly and not through galley(), so measuring adds nothing to
            // out_ and does not shift the order by which earlier galleys are found.
            text::GalleyCache& cache = fonts_.scale_view(ppp_);
            cache.used = 1;
            m.galley = cache.layout(fonts_,
                                    spans_request(cell.spans, look_, look_.body_size, cell.header ? look_.strong : colour,
                                                  Rectangle::INF, &m.links),
                                    true, ppp_)
                           .second;
            m.width = m.galley->size().x + 2 * kCellPad;
            // The note of columns left out keeps its line: it is what tells that there are more.
            const bool note = out.size() == kMaxTableColumns && row.children.size() == kMaxTableColumns + 1;
            // Rounded up with 1 to spare, so that the word still fits once the column has shrunk
            // to it. A word of 50.3 becomes 52, and 64 with the padding; a cell that is only 62.3
            // wide on one line needs no more than that.
            const float word = std::min(std::ceil(longest_word(*m.galley)) + 1, kWordLimit * look_.body_size);
            m.word = note ? m.width : std::min(m.width, word + 2 * kCellPad);
            out.push_back(std::move(m));
        }
        return out;
    }

    // One row in the given column widths, with the rule under it (and above it for the first).
    float table_row(const Block& row, const std::vector<MeasuredCell>& measured, bool first,
                    const std::vector<float>& widths, float x, float y, Color colour) {
        float right = x;
        for (float w : widths) right += w;
        if (first) out_.shapes.push_back(kestrine::Shape::line_segment({x, y}, {right, y}, {1, look_.rule}));
        std::vector<std::pair<std::shared_ptr<const text::Galley>, std::vector<LinkRun>>> cells;
        float height = 0;
        // Rows may have fewer cells than the table has columns, so the loop stops at the shortest
        // of the three lists.
        const size_t count = std::min({row.children.size(), widths.size(), measured.size()});
        std::optional<size_t> long_cell;  // the cell left to the caller
        for (size_t c = 0; c < count; ++c) {
            const Block& cell = row.children[c];
            std::shared_ptr<const text::Galley> g;
            std::vector<LinkRun> links = measured[c].links;
            // The one-line galley from measuring is used again when it fits its column; otherwise
            // the cell is wrapped. Long cells have no such galley and go on to the next branches.
            if (measured[c].galley && measured[c].width <= widths[c]) {
                g = measured[c].galley;
            } else if (!long_cell && takes_hole(bytes_of(cell.spans))) {
                // The hole is not marked as found until the second loop, so long_cell is what
                // stops another long cell of this row from claiming it as well. The cell's empty
                // galley keeps its place in `cells`, whose indices must match the columns.
                long_cell = c;
                height = std::max(height, hole_->height);
            } else {
                // spans_request appends to the list it is given, so the runs copied from measuring
                // must go first or each link would be there twice.
                links.clear();
                g = galley(spans_request(cell.spans, look_, look_.body_size, cell.header ? look_.strong : colour,
                                         widths[c] - 2 * kCellPad, &links));
            }
            if (g) height = std::max(height, g->size().y);
            cells.emplace_back(std::move(g), std::move(links));
        }
        height += 2 * kCellPad;
        float cx = x;
        for (size_t c = 0; c < cells.size(); ++c) {
            auto& [g, links] = cells[c];
            const Block& cell = row.children[c];
            // A long cell's rows are not all known: it is aligned as if it filled its column.
            const bool wraps = bytes_of(cell.spans) > kLongTextBytes;
            // In a column of 100, text 40 wide leaves 100 - 12 - 40 = 48 free: right alignment
            // shifts it by 48, centring by 24. Text that is wider than its room stays at the left.
            float free = wraps || !g ? 0.0f : widths[c] - 2 * kCellPad - g->size().x;
            float shift = cell.align == Align::Right ? free : cell.align == Align::Center ? free / 2 : 0;
            Point pos{cx + kCellPad + std::max(0.0f, shift), y + kCellPad};
            const Color shown = cell.header ? look_.strong : colour;
            const TextJoin join = c == 0 ? TextJoin::Line : TextJoin::Cell;
            if (!g) {
                text::TextLayoutRequest request;
                std::vector<LinkRun> long_links;
                if (!hole_->request) {
                    request = spans_request(cell.spans, look_, look_.body_size, shown, widths[c] - 2 * kCellPad,
                                            &long_links);
                }
                // Filled in this loop rather than the first, because by now the shapes and texts
                // of the cells to the left have been added and the counts that fill_hole records
                // are right.
                fill_hole(std::move(request), std::move(long_links), pos, shown, join);
                cx += widths[c];
                continue;
            }
            add_text(pos, g, shown, join);
            if (!links.empty()) out_.links.push_back({pos, g, std::move(links)});
            cx += widths[c];
        }
        y += height;
        out_.shapes.push_back(kestrine::Shape::line_segment({x, y}, {right, y}, {1, look_.rule}));
        return y;
    }

private:
    text::FontSystem& fonts_;
    const Look& look_;
    float ppp_;
    BlockLayout& out_;
    GrowingCode* growing_;
    const BlockLayout* earlier_;
    LongTextHole* hole_;
};

}  // namespace

// Joins the spans into one request with a format for each, and adds to `links` the character range
// of each link. `links` may be null when no ranges are wanted. The caller starts with an empty
// list, since ranges count from the start of this text.
text::TextLayoutRequest spans_request(const std::vector<Span>& spans, const Look& look, float size, Color colour,
                                      float wrap_width, std::vector<LinkRun>* links) {
    text::TextLayoutRequest request;
    request.wrap.width_limit = wrap_width;
    size_t bytes = 0;
    for (const Span& span : spans) bytes += span.text.size();
    request.text.reserve(bytes + 8);
    request.spans.reserve(spans.size());
    // Characters are counted only up to a link, when one comes: a long paragraph without
    // links is not walked byte by byte again each time it grows.
    size_t chars = 0;    // characters of request.text before `counted`
    size_t counted = 0;  // bytes of request.text that `chars` covers
    for (const Span& span : spans) {
        text::TextSpanFormat format;
        format.font = {size, text::FontFamily::proportional()};
        format.colour = colour;
        std::string_view shown = span.text;
        if (!span.image.empty()) {
            // Images are not fetched from reply text; the alt text stands in, italic.
            if (shown.empty()) shown = "image";
            format.slanted = true;
        }
        // The order decides which format wins: inline HTML replaces the strong colour, and a link
        // replaces both. The strike line takes the colour as set up to this point. Code and math
        // use the code size even in a heading.
        if (span.style & kStrong) format.colour = look.strong;
        if (span.style & kEmphasis) format.slanted = true;
        if (span.style & kStrike) format.strike_line = {1, format.colour};
        if (span.style & (kCode | kMath)) {
            format.font = {look.code_size, text::FontFamily::monospace()};
            format.background_colour = look.code_background;
            format.background_margin = 1;
        }
        if (span.style & kHtml) format.colour = look.weak;
        if (!span.link.empty()) {
            format.colour = look.link;
            format.underline = {1, look.link};
        }
        if (links != nullptr && !span.link.empty()) {
            chars += count_chars(std::string_view(request.text).substr(counted));
            const size_t n = count_chars(shown);
            // Spans that touch and share a target become one run, as in a link that is partly
            // bold. After "See " a link span "the " gives 4 to 8; a bold "docs" with the same
            // target starts at 8, so the run grows to 4 to 12.
            if (!links->empty() && links->back().end == chars && links->back().target == span.link) {
                links->back().end += n;
            } else {
                links->push_back({chars, chars + n, span.link});
            }
            chars += n;
            // Set before the append below: `shown` is already in `chars`, so `counted` has to
            // reach the end that the text will have once `shown` is added.
            counted = request.text.size() + shown.size();
        }
        request.append(shown, 0, std::move(format));
    }
    return request;
}

namespace {

// Appends the highlighted lines of `code` (each ending in a line feed but perhaps the last).
void highlight_lines(highlight::LineHighlighter& highlighter, std::string_view code, const Look& look,
                     text::TextLayoutRequest& request) {
    // The highlighter carries its state from one line to the next, as inside a block comment.
    // Lines must therefore reach it in order and once each, and `code` must begin where the
    // previous call ended.
    text::FontSelection font{look.code_size, text::FontFamily::monospace()};
    size_t pos = 0;
    while (pos < code.size()) {
        size_t nl = code.find('\n', pos);
        size_t end = nl == std::string::npos ? code.size() : nl + 1;
        std::string line(code.substr(pos, end - pos));
        if (line.back() != '\n') line += '\n';  // the grammars expect whole lines
        auto pieces = highlighter.highlight_line(line);
        if (pieces.ok()) {
            size_t used = 0;
            for (const auto& piece : *pieces) {
                std::string_view chunk = piece.text;
                // Trims off the line feed that was added for the grammar. For "ab" the limit is 2,
                // so a piece holding only the added line feed is cut to nothing and skipped. The
                // request's text thus stays equal to the code.
                if (used + chunk.size() > end - pos) chunk = chunk.substr(0, end - pos - used);
                used += chunk.size();
                if (chunk.empty()) continue;
                text::TextSpanFormat format;
                format.font = font;
                const auto& fg = piece.style.foreground;
                format.colour = Color{fg.r, fg.g, fg.b, 255};
                format.slanted = piece.style.font_style.italic;
                request.append(chunk, 0, std::move(format));
            }
        } else {
            // A line that cannot be highlighted is added plain and not dropped, again to keep the
            // text whole.
            request.append(code.substr(pos, end - pos), 0, text::TextSpanFormat::simple(font, look.text));
        }
        pos = end;
    }
}

}  // namespace

text::TextLayoutRequest code_request(const std::string& code, const std::string& language, const Look& look,
                                     float wrap_width, GrowingCode* growing) {
    text::FontSelection font{look.code_size, text::FontFamily::monospace()};
    // Code over the limit or in an unknown language gets one plain format. A missing theme has the
    // same result.
    const highlight::Syntax* syntax = code.size() <= kMaxHighlightBytes ? syntax_for(language) : nullptr;
    const highlight::Theme* theme =
        highlighting().themes.find(look.dark ? "base16-ocean.dark" : "InspiredGitHub");
    if (syntax == nullptr || theme == nullptr) return text::TextLayoutRequest::simple(code, font, look.text, wrap_width);

    if (growing == nullptr) {
        text::TextLayoutRequest request;
        request.wrap.width_limit = wrap_width;
        highlight::LineHighlighter highlighter(*syntax, *theme);
        highlight_lines(highlighter, code, look, request);
        return request;
    }
    // The stored lines may be used only if they begin the new code and were coloured for the same
    // language and look. The wrap width is not compared, because it is set on the copy below.
    bool same = growing->highlighter && growing->language == language && growing->look == look &&
                code.size() >= growing->done.size() && code.compare(0, growing->done.size(), growing->done) == 0;
    if (!same) {
        *growing = GrowingCode{};
        growing->highlighter = std::make_shared<highlight::LineHighlighter>(*syntax, *theme);
        growing->language = language;
        growing->look = look;
    }
    // Only complete lines enter the stateful highlighter, since an open one may still change. With
    // "a\n" done and the code now "a\nb\nc", `complete` is 4: "b\n" is highlighted and stored, and
    // "c" is added plain until its line feed comes.
    size_t nl = code.rfind('\n');
    size_t complete = nl == std::string::npos ? 0 : nl + 1;
    if (complete > growing->done.size()) {
        highlight_lines(*growing->highlighter,
                        std::string_view(code).substr(growing->done.size(), complete - growing->done.size()), look,
                        growing->request);
        growing->done.assign(code, 0, complete);
    }
    // A copy, so that the plain open line added below never gets into the stored request.
    text::TextLayoutRequest request = growing->request;
    request.wrap.width_limit = wrap_width;
    if (complete < code.size()) {
        request.append(std::string_view(code).substr(complete), 0, text::TextSpanFormat::simple(font, look.text));
    }
    return request;
}

bool is_loadable_image(std::string_view uri) {
    if (uri.rfind("bytes://", 0) == 0) return uri.size() > 8;
    if (uri.rfind("data:image/", 0) != 0) return false;
    size_t comma = uri.find(',');
    return comma != std::string_view::npos && uri.substr(0, comma).find(";base64") != std::string_view::npos;
}

// Tells whether laying out the block could use a hole, with the same strict limit as takes_hole.
// Children are searched too, down to the first long text, so a long paragraph in a list item or a
// long table cell counts.
bool holds_long_text(const Block& block) {
    size_t bytes = 0;
    for (const Span& span : block.spans) bytes += span.text.size();
    if (bytes > kLongTextBytes) return true;
    if ((block.kind == BlockKind::Code || block.kind == BlockKind::Html) && block.code.size() > kLongTextBytes) {
        // Laid out without its last line feed.
        return block.code.size() - (block.code.back() == '\n' ? 1 : 0) > kLongTextBytes;
    }
    for (const Block& child : block.children) {
        if (holds_long_text(child)) return true;
    }
    return false;
}

// The block is laid out from 0, 0, and its place in the document is added later from block_tops.
// It can therefore move up or down without a new layout.
BlockLayout layout_block(text::FontSystem& fonts, const Block& block, const Look& look, float width,
                         float pixels_per_point, GrowingCode* growing, const BlockLayout* earlier, LongTextHole* hole) {
    BlockLayout out;
    LayoutBuilder builder(fonts, look, pixels_per_point, out, growing, earlier, hole);
    out.height = builder.block(block, 0, 0, width, look.text, 0);
    return out;
}

float list_indent(const Block& list, const Look& look) {
    float indent = look.indent;
    if (list.ordered) {
        // Sized for one number past the last: nine items from 1 reserve two digits, and at a body
        // size of 14 need 14 * 0.6 * 3 + 4 = 29.2. Appending an item can thus widen the indent of
        // the items before it.
        size_t widest = std::to_string(list.start + list.children.size()).size();
        indent = std::max(indent, look.body_size * 0.6f * static_cast<float>(widest + 1) + 4);
    }
    return indent;
}

BlockLayout layout_list_item(text::FontSystem& fonts, const Block& list, size_t index, const Look& look, float width,
                             float pixels_per_point, const BlockLayout* earlier, LongTextHole* hole) {
    BlockLayout out;
    LayoutBuilder builder(fonts, look, pixels_per_point, out, nullptr, earlier, hole);
    out.height = builder.list_item(list, index, list_indent(list, look), 0, 0, std::max(width, 10.0f), look.text, 0);
    // Items after the first say that they continue the block above and bring the gap that list()
    // would leave, which stack_blocks uses in place of the block spacing.
    if (index > 0) {
        out.continues = true;
        out.gap = list.tight ? 2 : look.block_spacing;
    }
    return out;
}

std::vector<MeasuredCell> measure_row(text::FontSystem& fonts, const Block& row, const Look& look,
                                      float pixels_per_point) {
    // measure() writes nothing to the output, so this layout only satisfies the constructor.
    BlockLayout unused;
    LayoutBuilder builder(fonts, look, pixels_per_point, unused, nullptr);
    return builder.measure(row, look.text);
}

// Widths only grow, so rows can be added one at a time and in whatever order, with the same
// result. Columns first seen in a later row start at 0.
void widen(TableColumns& columns, const std::vector<MeasuredCell>& row) {
    if (columns.natural.size() < row.size()) {
        columns.natural.resize(row.size(), 0);
        columns.least.resize(row.size(), 0);
    }
    for (size_t c = 0; c < row.size(); ++c) {
        columns.natural[c] = std::max(columns.natural[c], row[c].width);
        columns.least[c] = std::max(columns.least[c], row[c].word);
    }
}

std::vector<float> table_column_widths(const TableColumns& columns, float width, const Look& look) {
    std::vector<float> out = columns.natural;
    float total = 0;
    float least = 0;
    for (size_t c = 0; c < out.size(); ++c) {
        total += out[c];
        least += c < columns.least.size() ? columns.least[c] : 0;
    }
    // Three cases follow: the columns fit as they are; even their longest words do not fit, so the
    // table will scroll; or the columns shrink to fill the width exactly.
    if (total <= width) return out;
    if (least >= width) {
        // It scrolls anyway: long cells keep lines of a readable length.
        const float readable = kWordLimit * look.body_size + 2 * kCellPad;
        for (size_t c = 0; c < out.size(); ++c) {
            const float l = c < columns.least.size() ? columns.least[c] : 0;
            // At a body size of 14 the readable width is 224 + 12 = 236. A cell 600 wide is cut to
            // that, one of 120 keeps its width, and none falls below its longest word.
            out[c] = std::max(l, std::min(out[c], readable));
        }
        return out;
    }
    // Each column gives up room in proportion to what it has beyond its longest word.
    const float share = (width - least) / (total - least);
    for (size_t c = 0; c < out.size(); ++c) {
        const float l = c < columns.least.size() ? columns.least[c] : 0;
        out[c] = l + (out[c] - l) * share;
    }
    return out;
}

BlockLayout layout_table_row(text::FontSystem& fonts, const Block& row, const std::vector<MeasuredCell>& cells,
                             bool first, const std::vector<float>& widths, const Look& look, float pixels_per_point,
                             LongTextHole* hole) {
    BlockLayout out;
    if (widths.empty()) return out;
    LayoutBuilder builder(fonts, look, pixels_per_point, out, nullptr, nullptr, hole);
    out.height = builder.table_row(row, cells, first, widths, 0, 0, look.text);
    out.continues = !first;
    // The whole row scrolls with the table's other rows when the table is wider than the text.
    Sideways part{0, 0, 0, out.height, 0, 0, out.shapes.size(), 0, out.texts.size(), !first};
    for (float w : widths) part.content += w;
    out.sideways.push_back(part);
    return out;
}

bool scrolls_sideways(const Sideways& part, float width) {
    const float room = part.room > 0 ? part.room : width - part.left;
    // The half point of slack keeps a table that was shrunk to fill the width from getting a bar
    // through rounding in the sum of its columns.
    return part.content > room + 0.5f;
}

namespace {

// Block `i` is the last row of a top-level table that scrolls sideways: its bar goes below.
bool ends_sideways_table(const DocumentLayout& layout, size_t i) {
    const auto& parts = layout.blocks[i]->sideways;
    if (parts.empty() || parts.back().room > 0 || !scrolls_sideways(parts.back(), layout.width)) return false;
    // The rows of a table share one bar, so a row followed by one that continues it adds none.
    if (i + 1 >= layout.blocks.size()) return true;
    const auto& next = layout.blocks[i + 1]->sideways;
    return next.empty() || !next.front().continues;
}

}  // namespace

// Places the blocks from `from` on and keeps the tops before it, which must still be right. With
// `from` at the end or beyond, only the total height is worked out again.
void stack_blocks(DocumentLayout& layout, const Look& look, size_t from) {
    from = std::min(from, layout.blocks.size());
    layout.block_tops.resize(layout.blocks.size());
    float y = from == 0 ? 0 : layout.block_tops[from - 1] + layout.blocks[from - 1]->height;
    // Asked again for the block before `from`, because a row appended after it may mean that it no
    // longer ends its table.
    if (from > 0 && ends_sideways_table(layout, from - 1)) y += look.scroll_bar;
    for (size_t i = from; i < layout.blocks.size(); ++i) {
        if (i > 0) y += layout.blocks[i]->continues ? layout.blocks[i]->gap : look.block_spacing;
        layout.block_tops[i] = y;
        y += layout.blocks[i]->height;
        if (ends_sideways_table(layout, i)) y += look.scroll_bar;
    }
    layout.height = y;
}

DocumentLayout layout_document(text::FontSystem& fonts, const Blocks& blocks, const Look& look, float width,
                               float pixels_per_point) {
    DocumentLayout out;
    out.width = width;
    for (const Block& block : blocks) {
        if (block.kind == BlockKind::List) {
            for (size_t i = 0; i < block.children.size(); ++i) {
                out.blocks.push_back(std::make_shared<BlockLayout>(
                    layout_list_item(fonts, block, i, look, width, pixels_per_point)));
            }
        } else if (block.kind == BlockKind::Table) {
            std::vector<std::vector<MeasuredCell>> measured;
            TableColumns needs;
            for (const Block& row : block.children) {
                measured.push_back(measure_row(fonts, row, look, pixels_per_point));
                widen(needs, measured.back());
            }
            std::vector<float> widths = table_column_widths(needs, std::max(width, 10.0f), look);
            for (size_t r = 0; r < block.children.size(); ++r) {
                out.blocks.push_back(std::make_shared<BlockLayout>(
                    layout_table_row(fonts, block.children[r], measured[r], r == 0, widths, look, pixels_per_point)));
            }
        }
        // An empty list or table made no layouts above and gets a single one here, so every block
        // has at least one entry. Lists and tables can have many, so indices into out.blocks are
        // not indices into `blocks`.
        if ((block.kind != BlockKind::List && block.kind != BlockKind::Table) || block.children.empty()) {
            out.blocks.push_back(std::make_shared<BlockLayout>(layout_block(fonts, block, look, width, pixels_per_point)));
        }
    }
    stack_blocks(out, look);
    return out;
}

std::vector<kestrine::Shape> DocumentLayout::shapes() const {
    std::vector<kestrine::Shape> out;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Each shape is copied and moved down by its block's top; the stored ones stay relative to
        // their block. No sideways scrolling is applied here.
        for (kestrine::Shape shape : blocks[i]->shapes) {
            shape.transform(kestrine::ScaleTranslate{1, {0, block_tops[i]}});
            out.push_back(std::move(shape));
        }
    }
    return out;
}

std::optional<std::string> DocumentLayout::link_at(Point p) const {
    // Finds the first block that starts below the point and steps back one. With tops 0, 28 and
    // 66, y = 30 gives block 1 and a local y of 2. A point in the gap under a block goes to that
    // block, and one above the first top has no link.
    auto it = std::upper_bound(block_tops.begin(), block_tops.end(), p.y);
    if (it == block_tops.begin()) return std::nullopt;
    size_t i = static_cast<size_t>(it - block_tops.begin()) - 1;
    return blocks[i]->link_at({p.x, p.y - block_tops[i]});
}

std::optional<std::string> BlockLayout::link_at(Point p) const {
    for (const LinkArea& area : links) {
        Point local{p.x - area.offset.x, p.y - area.offset.y};
        const text::Galley& g = *area.galley;
        // Counts characters in step with the runs from spans_request, taking each glyph as one
        // character. A line feed that ends a row has no glyph but was counted there, so it adds
        // one as well; without that, links after a line break would be off by one.
        size_t index = 0;
        for (const auto& placement : g.rows) {
            if (!placement.row) continue;
            for (const auto& glyph : placement.row->glyphs) {
                Rectangle r = glyph.logical_rect();
                r.min.x += placement.origin.x;
                r.max.x += placement.origin.x;
                r.min.y += placement.origin.y;
                r.max.y += placement.origin.y;
                if (r.contains(local)) {
                    for (const LinkRun& run : area.runs) {
                        if (index >= run.begin && index < run.end) return run.target;
                    }
                    // The glyph under the point belongs to no link, so the search ends here.
                    return std::nullopt;
                }
                ++index;
            }
            if (placement.newline_after) ++index;
        }
    }
    return std::nullopt;
}

}  // namespace gui::markdown
