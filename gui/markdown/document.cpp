/*
 * Builds the block tree for a Markdown text by running md4c over it and turning its enter, leave
 * and text callbacks into calls on a Builder. The Builder keeps the open blocks on a stack:
 * entering a block pushes it, leaving it moves it into the children of the one below, and the
 * bottom entry ends up holding the whole document. Inline callbacks push no blocks; they change
 * counters and link lists from which the style of the next text is worked out. Enter and leave
 * calls must therefore pair up, and `finish` comes last because it moves the tree out.
 */
#include "gui/markdown/document.hpp"

#include <md4c.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "gui/markdown/text_util.hpp"

namespace gui::markdown {

namespace {

constexpr unsigned kFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                            MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_LATEXMATHSPANS;

// Used for two decisions: which blocks count towards kMaxDepth, and which ones need a paragraph
// made for loose text. Table and TableRow need only the second, so `append_text` tests for them
// separately.
bool is_container(BlockKind kind) {
    return kind == BlockKind::Quote || kind == BlockKind::List || kind == BlockKind::ListItem;
}

std::string attribute_text(const MD_ATTRIBUTE& attr) {
    std::string out;
    if (attr.text == nullptr || attr.size == 0) return out;
    if (attr.substr_offsets == nullptr || attr.substr_types == nullptr) {
        append_clean_utf8(out, std::string_view(attr.text, attr.size));
        return out;
    }
    // The offsets end with an entry equal to `attr.size`, which stops the loop and makes reading
    // entry i + 1 valid. For "a&amp;b" (size 7) they are 0, 1, 6, 7, giving the pieces "a",
    // "&amp;" and "b", each handled by its own type.
    for (size_t i = 0; attr.substr_offsets[i] < attr.size; ++i) {
        MD_OFFSET begin = attr.substr_offsets[i];
        MD_OFFSET end = attr.substr_offsets[i + 1];
        std::string_view chunk(attr.text + begin, end - begin);
        switch (attr.substr_types[i]) {
        case MD_TEXT_ENTITY: append_entity(out, chunk); break;
        case MD_TEXT_NULLCHAR: out += "\xEF\xBF\xBD"; break;
        default: append_clean_utf8(out, chunk); break;
        }
    }
    return out;
}

class Builder {
public:
    // Moves the children out of the root, so a Builder serves for one parse only. The implicit
    // paragraph has to close first, or its flag would stay set while the loop below pops it.
    Blocks finish() {
        close_implicit_paragraph();
        // A parser that stopped early can leave blocks open; fold them into their parents.
        while (stack_.size() > 1) pop();
        return std::move(stack_.front().children);
    }

    // Loose text before a nested block must be closed first, so that the two become siblings. In
    // "- a" with "- b" nested under it, the outer item gets the paragraph "a" and then the inner
    // list. Returning 0 tells md4c to carry on.
    int enter_block(MD_BLOCKTYPE type, void* detail) {
        close_implicit_paragraph();
        if ((type == MD_BLOCK_TH || type == MD_BLOCK_TD) && stack_.back().kind == BlockKind::TableRow &&
            stack_.back().children.size() >= kMaxTableColumns) {
            // Columns past the limit are counted, not kept: a table a million columns wide
            // would take the window's memory and time.
            ++hidden_cells_;
            skipping_cell_ = true;
            return 0;
        }
        switch (type) {
        // The root already stands for the document, and head and body leave only a flag behind, so
        // rows become direct children of the table. `leave_block` returns early for the same three
        // types, which keeps the stack balanced.
        case MD_BLOCK_DOC: return 0;
        case MD_BLOCK_THEAD: in_head_ = true; return 0;
        case MD_BLOCK_TBODY: in_head_ = false; return 0;
        default: break;
        }
        Block block;
        switch (type) {
        case MD_BLOCK_QUOTE: block.kind = BlockKind::Quote; break;
        case MD_BLOCK_UL: {
            auto* d = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
            block.kind = BlockKind::List;
            block.tight = d->is_tight != 0;
            block.marker = d->mark;
            break;
        }
        case MD_BLOCK_OL: {
            auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
            block.kind = BlockKind::List;
            block.ordered = true;
            block.tight = d->is_tight != 0;
            block.start = d->start;
            block.marker = d->mark_delimiter;
            break;
        }
        case MD_BLOCK_LI: {
            auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            block.kind = BlockKind::ListItem;
            if (d->is_task) block.task = (d->task_mark == ' ') ? Task::Open : Task::Done;
            break;
        }
        case MD_BLOCK_HR: block.kind = BlockKind::ThematicBreak; break;
        case MD_BLOCK_H:
            block.kind = BlockKind::Heading;
            block.level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE: {
            auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            block.kind = BlockKind::Code;
            block.fenced = d->fence_char != 0;
            block.info = attribute_text(d->info);
            block.language = attribute_text(d->lang);
            break;
        }
        case MD_BLOCK_HTML: block.kind = BlockKind::Html; break;
        case MD_BLOCK_P: block.kind = BlockKind::Paragraph; break;
        case MD_BLOCK_TABLE: block.kind = BlockKind::Table; break;
        case MD_BLOCK_TR: block.kind = BlockKind::TableRow; break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            auto* d = static_cast<MD_BLOCK_TD_DETAIL*>(detail);
            block.kind = BlockKind::TableCell;
            block.header = in_head_ || type == MD_BLOCK_TH;
            switch (d->align) {
            case MD_ALIGN_LEFT: block.align = Align::Left; break;
            case MD_ALIGN_CENTER: block.align = Align::Center; break;
            case MD_ALIGN_RIGHT: block.align = Align::Right; break;
            default: block.align = Align::Default; break;
            }
            break;
        }
        default: return 0;
        }
        // A container past the limit is counted but not pushed, so its content lands in the
        // deepest one kept. With 34 nested quotes, 32 are pushed and `skipped_` reaches 2. Leaf
        // blocks such as paragraphs and code are pushed at any depth.
        if (is_container(block.kind)) {
            if (depth_ >= kMaxDepth) {
                ++skipped_;
                return 0;
            }
            ++depth_;
        }
        stack_.push_back(std::move(block));
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type) {
        // Has to come before any pop: with a paragraph made for loose text still on top, leaving a
        // list item would pop that paragraph and leave the item open.
        close_implicit_paragraph();
        // Nothing was pushed for a skipped cell, so nothing may be popped. Cells hold inline
        // content only, so the next leave to arrive is the cell's own.
        if (skipping_cell_) {
            if (type == MD_BLOCK_TH || type == MD_BLOCK_TD) skipping_cell_ = false;
            return 0;
        }
        // With 70 columns, 64 cells are kept and `hidden_cells_` is 6, so the head row ends in a
        // 65th cell reading "… 6 more columns". Body rows get no such cell, but the count is
        // cleared after them too, since each row counts afresh.
        if (type == MD_BLOCK_TR) {
            // The head row tells how many columns are not shown, in a column of its own.
            if (hidden_cells_ > 0 && stack_.back().kind == BlockKind::TableRow && in_head_) {
                Block note;
                note.kind = BlockKind::TableCell;
                note.header = true;
                Span span;
                span.text = hidden_columns_note(hidden_cells_);
                span.style = kEmphasis;
                note.spans.push_back(std::move(span));
                stack_.back().children.push_back(std::move(note));
            }
            hidden_cells_ = 0;
        }
        switch (type) {
        case MD_BLOCK_DOC:
        case MD_BLOCK_THEAD:
        case MD_BLOCK_TBODY: return 0;
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
        case MD_BLOCK_LI:
            // Containers close from the inside out, so the skipped ones are left before any that
            // were pushed. For 34 nested quotes the first two leaves only bring `skipped_` back to
            // 0; the other 32 lower `depth_` and pop.
            if (skipped_ > 0) {
                --skipped_;
                return 0;
            }
            --depth_;
            break;
        default: break;
        }
        if (stack_.size() > 1) pop();
        return 0;
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        if (skipping_cell_) return 0;
        // Styles are counters and not flags because the same span type can nest: leaving an inner
        // emphasis must not end the outer one.
        switch (type) {
        case MD_SPAN_EM: ++emphasis_; break;
        case MD_SPAN_STRONG: ++strong_; break;
        case MD_SPAN_DEL: ++strike_; break;
        case MD_SPAN_CODE: ++code_; break;
        case MD_SPAN_LATEXMATH:
        case MD_SPAN_LATEXMATH_DISPLAY:
            // Raised before the opening dollar is added, and lowered in `leave_span` only after
            // the closing one, so that dollars and source share the kMath style and merge into one
            // span.
            ++math_;
            append_text(type == MD_SPAN_LATEXMATH ? "$" : "$$");
            break;
        case MD_SPAN_A: {
            auto* d = static_cast<MD_SPAN_A_DETAIL*>(detail);
            links_.push_back(attribute_text(d->href));
            link_text_.emplace_back();
            break;
        }
        case MD_SPAN_IMG: {
            // Only the outermost image sets the source. An image nested in its alt text just adds
            // its own alt text to `image_alt_`, and one span comes out when the depth is back to
            // 0.
            if (image_depth_++ == 0) {
                image_src_ = attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
                image_alt_.clear();
            }
            break;
        }
        default: break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type) {
        if (skipping_cell_) return 0;
        switch (type) {
        case MD_SPAN_EM: --emphasis_; break;
        case MD_SPAN_STRONG: --strong_; break;
        case MD_SPAN_DEL: --strike_; break;
        case MD_SPAN_CODE: --code_; break;
        case MD_SPAN_LATEXMATH:
        case MD_SPAN_LATEXMATH_DISPLAY:
            append_text(type == MD_SPAN_LATEXMATH ? "$" : "$$");
            --math_;
            break;
        case MD_SPAN_A: close_link(); break;
        case MD_SPAN_IMG:
            if (--image_depth_ == 0) {
                Span span;
                span.text = std::move(image_alt_);
                span.image = std::move(image_src_);
                span.style = current_style();
                span.link = current_link();
                push_span(std::move(span), false);
            }
            break;
        default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view text) {
        if (skipping_cell_) return 0;
        switch (type) {
        case MD_TEXT_NULLCHAR: append_text("\xEF\xBF\xBD"); break;
        case MD_TEXT_BR: append_text(in_image() ? " " : "\n"); break;
        case MD_TEXT_SOFTBR: append_text(" "); break;
        // The entity is decoded here and handed over with `clean` set, so `append_text` adds the
        // result as it is and does not run it through append_clean_utf8.
        case MD_TEXT_ENTITY: {
            std::string decoded;
            append_entity(decoded, text);
            append_text(decoded, true);
            break;
        }
        case MD_TEXT_HTML:
            // `current_style` reads this flag, so it is set just for the one append. Inside an
            // HTML block the style plays no part, as the text goes to `code`.
            html_ = true;
            append_text(text);
            html_ = false;
            break;
        default: append_text(text); break;
        }
        return 0;
    }

private:
    bool in_image() const { return image_depth_ > 0; }

    uint16_t current_style() const {
        uint16_t style = 0;
        if (strong_ > 0) style |= kStrong;
        if (emphasis_ > 0) style |= kEmphasis;
        if (strike_ > 0) style |= kStrike;
        if (code_ > 0) style |= kCode;
        if (math_ > 0) style |= kMath;
        if (html_) style |= kHtml;
        if (!current_link().empty()) style |= kLinkStyle;
        return style;
    }

    // Finds the innermost link that can be opened; one with another kind of target is passed over,
    // so its text takes the link around it or none. The result refers into `links_` or to the
    // static empty string, so it must not be kept once `links_` changes.
    const std::string& current_link() const {
        static const std::string none;
        for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
            if (is_openable_link(*it)) return *it;
        }
        return none;
    }

    // A bare "www.…" or "name@host" found by the autolinker carries no scheme yet.
    void close_link() {
        // Without a scheme the target was not openable while its text came in, so that text
        // already sits in spans without a link and has to be restyled. Shown text and target must
        // be equal, which leaves alone a link written with a text of its own.
        if (links_.empty()) return;
        std::string& href = links_.back();
        const std::string& shown = link_text_.back();
        if (!href.empty() && shown == href && href.find(':') == std::string::npos) {
            if (href.rfind("www.", 0) == 0) {
                href.insert(0, "http://");
            } else if (href.find('@') != std::string::npos) {
                href.insert(0, "mailto:");
            }
            if (is_openable_link(href)) restyle_last_link(shown.size(), href);
        }
        links_.pop_back();
        link_text_.pop_back();
    }

    // Marks the trailing `length` bytes of the current block's spans as a link to `href`.
    void restyle_last_link(size_t length, const std::string& href) {
        // Works backwards, since the link's text is the last thing added. It may share a span with
        // the text before it: for a 10-byte span and a 6-byte link, the first 4 bytes stay and the
        // other 6 become a new span right after. A span that fits whole is restyled in place.
        Block& top = stack_.back();
        auto& spans = top.spans;
        size_t remaining = length;
        size_t i = spans.size();
        while (remaining > 0 && i > 0) {
            Span& span = spans[i - 1];
            if (span.text.size() > remaining) {
                Span tail = span;
                tail.text = span.text.substr(span.text.size() - remaining);
                span.text.resize(span.text.size() - remaining);
                tail.style |= kLinkStyle;
                tail.link = href;
                spans.insert(spans.begin() + static_cast<std::ptrdiff_t>(i), std::move(tail));
                break;
            }
            remaining -= span.text.size();
            span.style |= kLinkStyle;
            span.link = href;
            --i;
        }
    }

    void append_text(std::string_view text, bool clean = false) {
        if (in_image()) {
            if (clean) image_alt_ += text;
            else append_clean_utf8(image_alt_, text);
            return;
        }
        // Kept for `close_link` to compare with the target. Image alt text returned above, so it
        // is never part of this.
        for (auto& shown : link_text_) {
            if (clean) shown += text;
            else append_clean_utf8(shown, text);
        }
        Block& top = stack_.back();
        if (top.kind == BlockKind::Code || top.kind == BlockKind::Html) {
            if (clean) top.code += text;
            else append_clean_utf8(top.code, text);
            return;
        }
        // In a tight list md4c reports an item's text with no paragraph around it. One is opened
        // here so that spans don't end up in a container; the next block entered or left closes
        // it.
        if (is_container(top.kind) || top.kind == BlockKind::Table ||
            top.kind == BlockKind::TableRow) {
            Block paragraph;
            paragraph.kind = BlockKind::Paragraph;
            stack_.push_back(std::move(paragraph));
            implicit_paragraph_ = true;
        }
        if (text.empty()) return;
        const uint16_t style = current_style();
        const std::string& link = current_link();
        // Fetched again through the stack, because the push above may have moved its elements and
        // left `top` dangling.
        auto& spans = stack_.back().spans;
        // Text in the same style as the span before it goes on in that span.
        if (!spans.empty() && spans.back().image.empty() && spans.back().style == style && spans.back().link == link) {
            if (clean) spans.back().text += text;
            else append_clean_utf8(spans.back().text, text);
            return;
        }
        Span span;
        if (clean) span.text = std::string(text);
        else append_clean_utf8(span.text, text);
        span.style = style;
        span.link = link;
        push_span(std::move(span), false);
    }

    void push_span(Span span, bool merge) {
        // An image without alt text still gets its span, because its source is set.
        if (span.text.empty() && span.image.empty()) return;
        auto& spans = stack_.back().spans;
        if (merge && !spans.empty()) {
            Span& last = spans.back();
            if (last.image.empty() && last.style == span.style && last.link == span.link) {
                last.text += span.text;
                return;
            }
        }
        spans.push_back(std::move(span));
    }

    void close_implicit_paragraph() {
        if (!implicit_paragraph_) return;
        implicit_paragraph_ = false;
        pop();
    }

    // Needs at least two entries, as the block goes to the one below it. A block joins its parent
    // only once complete, which keeps children in document order.
    void pop() {
        Block block = std::move(stack_.back());
        stack_.pop_back();
        stack_.back().children.push_back(std::move(block));
    }

    // Starts with one block, the root, which is never popped; `stack_.back()` is therefore valid
    // throughout.
    std::vector<Block> stack_ = std::vector<Block>(1);
    // Runs in step with `link_text_`: both grow when a link opens and shrink when it closes.
    std::vector<std::string> links_;
    std::vector<std::string> link_text_;
    std::string image_src_;
    std::string image_alt_;
    int image_depth_ = 0;
    int strong_ = 0, emphasis_ = 0, strike_ = 0, code_ = 0, math_ = 0;
    // Number of containers on the stack, at most kMaxDepth. `skipped_` is above 0 only while this
    // is at the limit.
    int depth_ = 0;
    int skipped_ = 0;
    bool in_head_ = false;
    bool skipping_cell_ = false;
    size_t hidden_cells_ = 0;  // cells of the current row past the column limit
    bool html_ = false;
    // True exactly while the top of the stack is a paragraph that `append_text` opened.
    bool implicit_paragraph_ = false;
};

}  // namespace

std::string hidden_columns_note(size_t count) {
    return "\u2026 " + std::to_string(count) + (count == 1 ? " more column" : " more columns");
}

Blocks parse(std::string_view text) {
    // md4c takes the length as an MD_SIZE, so a longer text would wrap around in the cast further
    // down. It is cut to the largest value that type can hold.
    if (text.size() > static_cast<size_t>(static_cast<MD_SIZE>(-1))) text = text.substr(0, static_cast<MD_SIZE>(-1));
    Builder builder;
    // Zeroed because md4c expects `abi_version` to be 0 and the callbacks not set here to be null.
    // The lambdas capture nothing, so they convert to plain function pointers; the Builder reaches
    // them as the last argument of `md_parse`.
    MD_PARSER parser{};
    parser.flags = kFlags;
    parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) {
        return static_cast<Builder*>(u)->enter_block(t, d);
    };
    parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) {
        return static_cast<Builder*>(u)->leave_block(t);
    };
    parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) {
        return static_cast<Builder*>(u)->enter_span(t, d);
    };
    parser.leave_span = [](MD_SPANTYPE t, void*, void* u) {
        return static_cast<Builder*>(u)->leave_span(t);
    };
    parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
        return static_cast<Builder*>(u)->text(t, std::string_view(s, n));
    };
    // md4c compares closing tags such as "</script>" without checking the end of the input,
    // so it must always see a terminating zero right after the text.
    thread_local std::string terminated;
    // The view need not end in a zero, hence the copy. The buffer is per thread and keeps its
    // capacity between calls; the tree may outlive its contents because the Builder copies the
    // text it keeps.
    terminated.assign(text);
    int rc = md_parse(terminated.c_str(), static_cast<MD_SIZE>(terminated.size()), &parser, &builder);
    if (rc != 0) {
        // Only an allocation failure stops md4c; show the text rather than nothing.
        Block paragraph;
        paragraph.kind = BlockKind::Paragraph;
        Span span;
        append_clean_utf8(span.text, text);
        paragraph.spans.push_back(std::move(span));
        return Blocks{std::move(paragraph)};
    }
    return builder.finish();
}

bool is_openable_link(std::string_view target) {
    auto starts_with_nocase = [&](std::string_view prefix) {
        // Something must follow the prefix, so "mailto:" alone fails. Only the target is lowered,
        // so the prefixes must be given in lower case.
        if (target.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = target[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    for (char c : target) {
        // Spaces and control characters rule a target out. The cast matters where char is signed:
        // bytes of multi-byte UTF-8 would otherwise be negative and be refused too.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    }
    return starts_with_nocase("http://") || starts_with_nocase("https://") ||
           starts_with_nocase("mailto:");
}

// Images add their alt text, and hard breaks stay as line feeds.
std::string plain_text(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& span : spans) out += span.text;
    return out;
}

}  // namespace gui::markdown
