/*
 * Separates a reply's visible text from its reasoning and details blocks. parse_content_blocks
 * picks one of two paths: a text with think tags but no details markup has its first think block
 * split off by find_think_block, and other texts go through scan_blocks, which reads left to right
 * and knows only the "<think>" pair. Think blocks are found through locate_with, which prefers an
 * opening tag and falls back to a lone closing one. Scans keep their last found tag positions and
 * so may only move forward.
 */
#include "src/chat/markup.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/chat/list_rules.hpp"
#include "src/chat/text.hpp"
#include "src/core/json.hpp"
#include "src/core/text.hpp"

namespace corvane::chat {

namespace {

// A block ends only at the closing tag of its own family, so "<think>a</reason>" counts as still
// open.
struct ThinkFamily {
    std::string_view open;
    std::string_view close;
};

// Table order matters: it breaks ties and orders the search for a lone closing tag.
constexpr std::array<ThinkFamily, 8> kFamilies{{
    {"<think>", "</think>"},
    {"<thinking>", "</thinking>"},
    {"<reason>", "</reason>"},
    {"<reasoning>", "</reasoning>"},
    {"<thought>", "</thought>"},
    {"<Thought>", "</Thought>"},
    {"<|begin_of_thought|>", "<|end_of_thought|>"},
    {"\u25C1think\u25B7", "\u25C1/think\u25B7"},
}};

constexpr size_t npos = std::string_view::npos;

// Next opening tag of every family at or after a moving position. Each family's
// position is searched again only once the position has passed it, so a scan
// over many blocks stays linear in the text length.
class OpeningTagCursor {
public:
    // Every family starts stale because the zeros in next_ are no search results: without the
    // flag, the first call would take them for tags at offset 0.
    explicit OpeningTagCursor(std::string_view text) : text_(text) { next_.fill(0); stale_.fill(true); }

    // The family index and position of the earliest opening tag at or after `from`.
    std::optional<std::pair<size_t, size_t>> earliest(size_t from) {
        std::optional<std::pair<size_t, size_t>> best;
        for (size_t f = 0; f < kFamilies.size(); ++f) {
            // A family that was not found stays at npos and is never searched again. This holds
            // only while `from` does not decrease between calls, so a cursor must not be used to
            // go back in the text.
            if (stale_[f] || (next_[f] != npos && next_[f] < from)) {
                next_[f] = text_.find(kFamilies[f].open, from);
                stale_[f] = false;
            }
            if (next_[f] != npos && (!best || next_[f] < best->second)) best = {{f, next_[f]}};
        }
        return best;
    }

private:
    std::string_view text_;
    std::array<size_t, kFamilies.size()> next_;
    std::array<bool, kFamilies.size()> stale_;
};

// In "a<think>b</think>c" the tag is at 1, the search for the closing tag starts at 8 and finds it
// at 9, and end becomes 17, the offset of "c".
ThinkBlockLocation block_from_opening(std::string_view text, size_t family, size_t at) {
    const ThinkFamily& f = kFamilies[family];
    ThinkBlockLocation loc;
    loc.start = at;
    loc.open_tag = f.open;
    size_t close = text.find(f.close, at + f.open.size());
    if (close == npos) {
        // close_tag stays empty here, which marks the block as open and makes inner_end() the end
        // of the text.
        loc.end = text.size();
    } else {
        loc.end = close + f.close.size();
        loc.close_tag = f.close;
    }
    return loc;
}

// A reply whose template already emitted the opening tag starts inside the
// reasoning: a lone closing tag ends the block, unless details markup stands
// before it (the server's own reports may quote such tags).
std::optional<ThinkBlockLocation> block_from_lone_closing(std::string_view text) {
    // Families are tried in table order, not by their place in the text: "x</reason>y</think>z"
    // ends its block after "</think>", with "x</reason>y" as the reasoning.
    for (const ThinkFamily& f : kFamilies) {
        size_t close = text.find(f.close);
        if (close == npos) continue;
        if (close == 0 || text.substr(0, close).find("<details") == npos) {
            ThinkBlockLocation loc;
            loc.start = 0;
            loc.end = close + f.close.size();
            loc.close_tag = f.close;
            return loc;
        }
    }
    return std::nullopt;
}

std::optional<ThinkBlockLocation> locate_with(OpeningTagCursor& cursor, std::string_view text, size_t from) {
    if (auto found = cursor.earliest(from)) return block_from_opening(text, found->first, found->second);
    // Only a search from the start may take a lone closing tag. Later on, it would swallow visible
    // text: in "<think>a</think>b</think>c" the second search finds nothing, and "b</think>c" is
    // kept.
    if (from == 0) return block_from_lone_closing(text);
    return std::nullopt;
}

void append_text(std::vector<ContentBlock>& blocks, std::string_view text) {
    blocks.push_back(ContentBlock{ContentBlock::Text{std::string(text)}});
}

// Details bodies arrive as Markdown quote lines; each loses one quote marker.
std::string unquote_lines(std::string_view body) {
    return fmt::format("{}", fmt::join(collect_unquoted_lines(body), "\n"));
}

// Servers write the arguments text (and a text result) through a JSON encoder once more: a
// value that is itself a JSON string literal is read out of it.
std::string attribute_value(std::string_view tag, std::string_view name) {
    // Entities are decoded first, since the quotes of an encoded literal arrive as "&quot;":
    // "&quot;ok&quot;" becomes a quoted literal here and is then read as the plain text ok.
    std::string value = unescape_html(tag_attribute(tag, name).value_or(""));
    std::string_view trimmed = trim(value);
    // The length test is needed because a single quote mark is both the first and the last
    // character. Each early return gives the decoded value untrimmed.
    if (trimmed.size() < 2 || trimmed.front() != '"' || trimmed.back() != '"') return value;
    auto literal = json::parse(trimmed);
    if (!literal || !literal->is_string()) return value;
    return literal->get<std::string>();
}

// Lays a tool call out as Markdown. Headings and fences are written even when an attribute is
// absent, which leaves its place empty. The block's own body follows the result, decoded but with
// its quote markers kept.
std::string tool_calls_body(std::string_view tag, std::string_view raw_body) {
    std::string out;
    out += "**Tool:** `";
    out += tag_attribute(tag, "name").value_or("");
    out += "`\n\n**Arguments**\n```json\n";
    out += attribute_value(tag, "arguments");
    out += "\n```\n\n**Result**\n```\n";
    out += attribute_value(tag, "result");
    out += "\n```\n";
    out += unescape_html(raw_body);
    return out;
}

// Reads one details block that starts at `at` (the "<details" text). Returns
// the position to continue from, or npos when the scan ends.
size_t read_details_block(std::string_view text, size_t at, std::vector<ContentBlock>& blocks) {
    // The first '>' ends the tag, so an attribute value has to carry that character as "&gt;".
    size_t gt = text.find('>', at);
    if (gt == npos) {
        // A tag that is cut off, as can happen while a reply is still arriving, is shown as plain
        // text and ends the scan.
        append_text(blocks, text.substr(at));
        return npos;
    }
    std::string_view tag = text.substr(at, gt - at);
    ContentBlock::Details details;
    details.kind = tag_attribute(tag, "type").value_or("details");
    auto done = tag_attribute(tag, "done");
    // A block without a "done" attribute counts as finished; with one, only the exact value "true"
    // does.
    details.done = !done || *done == "true";

    size_t content_start = gt + 1;
    size_t close = text.find("</details>", content_start);
    // Without a closing tag the block takes the rest of the text, and next stays npos to end the
    // scan. The first closing tag wins, so nested details blocks are not matched up.
    std::string_view content = text.substr(content_start, close == npos ? npos : close - content_start);
    size_t next = close == npos ? npos : close + std::string_view("</details>").size();

    std::string_view raw_body = content;
    size_t summary_open = content.find("<summary>");
    size_t summary_close = content.find("</summary>");
    // Both summary tags must be there and in order. Then the body starts after the closing one,
    // and content before the summary is left out; otherwise the whole content is the body and the
    // kind serves as title.
    if (summary_open != npos && summary_close != npos && summary_open < summary_close) {
        size_t inner = summary_open + std::string_view("<summary>").size();
        details.summary = std::string(trim(unescape_html(content.substr(inner, summary_close - inner))));
        raw_body = content.substr(summary_close + std::string_view("</summary>").size());
        // Servers write "Thought for 1 seconds": the count is told with the client's own rule.
        if (details.kind == "reasoning" && details.summary == "Thought for 1 seconds") details.summary = "Thought for " + core::counted(1, "second", "seconds");
    } else {
        details.summary = details.kind;
    }

    if (details.kind == "tool_calls") {
        details.body = tool_calls_body(tag, raw_body);
    } else {
        // The server escapes the body: quote marks arrive as "&gt;".
        details.body = unquote_lines(trim(unescape_html(raw_body)));
    }
    blocks.push_back(ContentBlock{std::move(details)});

    // One line feed after the closing tag belongs to the block, so "</details>\nHi" goes on with
    // "Hi" and not with an empty line.
    if (next != npos && next < text.size() && text[next] == '\n') ++next;
    if (next != npos && next >= text.size()) return npos;
    return next;
}

// Left-to-right scan for details blocks and "<think>" blocks.
std::vector<ContentBlock> scan_blocks(std::string_view text) {
    std::vector<ContentBlock> blocks;
    constexpr std::string_view kThinkOpen = "<think>";
    constexpr std::string_view kThinkClose = "</think>";
    size_t next_details = text.find("<details");
    size_t next_think = text.find(kThinkOpen);
    size_t pos = 0;
    while (pos != npos && pos < text.size()) {
        // Each stored position is searched again only when pos has passed it. This also drops tags
        // inside a block just read: details markup within a closed think block does not become a
        // block of its own.
        if (next_details != npos && next_details < pos) next_details = text.find("<details", pos);
        if (next_think != npos && next_think < pos) next_think = text.find(kThinkOpen, pos);
        // npos is the largest size_t, so the minimum is the nearer tag, and it is npos only when
        // neither is left.
        size_t at = std::min(next_details, next_think);
        if (at == npos) {
            append_text(blocks, text.substr(pos));
            break;
        }
        if (at > pos) append_text(blocks, text.substr(pos, at - pos));
        if (at == next_think) {
            size_t inner = at + kThinkOpen.size();
            size_t close = text.find(kThinkClose, inner);
            ContentBlock::Details details;
            details.kind = "reasoning";
            // An unclosed think block runs to the end of the text, so nothing can follow it and
            // the scan stops.
            if (close == npos) {
                details.summary = "Thinking\u2026";
                details.body = std::string(trim(text.substr(inner)));
                details.done = false;
                blocks.push_back(ContentBlock{std::move(details)});
                break;
            }
            details.summary = "Thoughts";
            details.body = std::string(trim(text.substr(inner, close - inner)));
            details.done = true;
            blocks.push_back(ContentBlock{std::move(details)});
            // Unlike after a details block, a line feed that follows stays in the next text block.
            pos = close + kThinkClose.size();
        } else {
            pos = read_details_block(text, at, blocks);
        }
    }
    return blocks;
}

}  // namespace

bool contains_think_tag(std::string_view text) {
    for (const ThinkFamily& f : kFamilies) {
        if (text.find(f.open) != npos || text.find(f.close) != npos) return true;
    }
    return false;
}

std::optional<ThinkBlockLocation> locate_think_block(std::string_view text, size_t from) {
    if (from > text.size()) return std::nullopt;
    // The cursor serves this one search. Code that walks over several blocks should keep one
    // cursor and call locate_with, as strip_think_blocks does, so that earlier results are reused.
    OpeningTagCursor cursor(text);
    return locate_with(cursor, text, from);
}

ThinkSpan find_think_block(std::string_view text) {
    ThinkSpan span;
    auto loc = locate_think_block(text);
    if (!loc) {
        span.visible = std::string(text);
        return span;
    }
    // The offsets leave both tags out. For "a</think>b", inner_start() is 0 and inner_end() is 9 -
    // 8 = 1, so thinking is "a" and visible is "b".
    span.thinking = std::string(text.substr(loc->inner_start(), loc->inner_end() - loc->inner_start()));
    span.visible = std::string(text.substr(0, loc->start));
    span.visible += text.substr(loc->end);
    // A block found by a lone closing tag has no opening tag, so it is never reported as open.
    span.open = !loc->open_tag.empty() && loc->close_tag.empty();
    return span;
}

std::string strip_think_blocks(std::string_view text) {
    if (!contains_think_tag(text)) return std::string(text);
    OpeningTagCursor cursor(text);
    std::string out;
    size_t pos = 0;
    auto loc = locate_with(cursor, text, 0);
    // Copies the text between blocks and jumps over each block: "a<think>b</think>c" adds "a",
    // moves pos to 17 and leaves "c" for the append after the loop.
    while (loc) {
        out += text.substr(pos, loc->start - pos);
        pos = loc->end;
        loc = pos < text.size() ? locate_with(cursor, text, pos) : std::nullopt;
    }
    // After an open block pos equals the text's length, which substr accepts, and nothing more is
    // added.
    out += text.substr(pos);
    return out;
}

std::vector<ContentBlock> parse_content_blocks(std::string_view text) {
    // This path puts the reasoning first even when visible text stood before it. Texts with
    // details markup go to scan_blocks, which keeps the blocks in their written order.
    if (text.find("<details") == npos && contains_think_tag(text)) {
        ThinkSpan span = find_think_block(text);
        std::string_view thinking = trim(span.thinking);
        // A block with nothing but white space inside makes no reasoning entry here; the text goes
        // on to scan_blocks instead.
        if (!thinking.empty()) {
            std::vector<ContentBlock> blocks;
            ContentBlock::Details details;
            details.kind = "reasoning";
            details.summary = span.open ? "Thinking\u2026" : "Thoughts";
            details.body = std::string(thinking);
            details.done = !span.open;
            blocks.push_back(ContentBlock{std::move(details)});
            if (!is_blank(span.visible)) append_text(blocks, trim_start(span.visible));
            return blocks;
        }
    }
    return scan_blocks(text);
}

std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
    std::string pattern(name);
    pattern += "=\"";
    size_t at = tag.find(pattern);
    if (at == npos) return std::nullopt;
    size_t value_start = at + pattern.size();
    size_t quote = tag.find('"', value_start);
    // A value without its closing quote counts as absent rather than partial, whereas name=""
    // gives an empty text.
    if (quote == npos) return std::nullopt;
    return std::string(tag.substr(value_start, quote - value_start));
}

std::string unescape_html(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, char>, 4> kNamed{{
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
    }};
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    // One pass, so "&amp;lt;" stays "&lt;".
    for (size_t at; (at = text.find('&', pos)) != npos;) {
        out.append(text, pos, at - pos);
        std::string_view rest = text.substr(at);
        // Counts the input bytes an entity takes up; 0 means that nothing has matched yet.
        size_t used = 0;
        for (const auto& [entity, c] : kNamed) {
            if (rest.starts_with(entity)) {
                out += c;
                used = entity.size();
                break;
            }
        }
        if (!used && rest.starts_with("&#")) {
            bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
            // Offset of the first digit: 2 after "&#", 3 after "&#x".
            size_t digits = hex ? 3 : 2;
            char32_t code = 0;
            size_t end = digits;
            // At most seven digits: anything longer is past the last code point anyway.
            while (end < rest.size() && end - digits < 7 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(rest[end])) : std::isdigit(static_cast<unsigned char>(rest[end])))) {
                char d = rest[end];
                // "&#x41;" gives 4, then 4 * 16 + 1 = 65, the letter A; end is then 5, at the
                // semicolon, and 6 bytes are used.
                code = code * (hex ? 16 : 10) +
                       static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
                ++end;
            }
            // Needs at least one digit and the semicolon, and refuses zero, surrogates and values
            // past the last code point. An eighth digit stands where the semicolon must be, so
            // "&#00000065;" stays as written.
            bool valid = end > digits && end < rest.size() && rest[end] == ';' && code != 0 && code <= 0x10FFFF &&
                         (code < 0xD800 || code > 0xDFFF);
            if (valid) {
                core::append_utf8(out, code);
                used = end + 1;
            }
        }
        // An ampersand that starts no known entity is copied alone, and the scan goes on with the
        // byte after it. This keeps used above 0, without which the loop would not end.
        if (!used) {
            out += '&';
            used = 1;
        }
        pos = at + used;
    }
    out.append(text, pos);
    return out;
}

std::string plain_content_text(std::string_view content) {
    std::string joined;
    for (const ContentBlock& block : parse_content_blocks(content)) {
        // Text blocks are joined without a separator, so "Hi <details></details>\nyou" gives "Hi
        // you".
        if (const auto* text = std::get_if<ContentBlock::Text>(&block.value)) joined += text->text;
    }
    return std::string(trim(joined));
}

}  // namespace corvane::chat
