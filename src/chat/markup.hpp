#pragma once
// Reply markup: think tags that reasoning models wrap around their reasoning,
// and the HTML details blocks the server writes into reply texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::chat {

// The first think block of a text, split off.
struct ThinkSpan {
    std::string thinking;  // the reasoning between the tags
    std::string visible;   // the text outside the block
    bool open = false;     // an opening tag without a closing tag after it
};

// Where a think block lies in a text, as byte offsets.
struct ThinkBlockLocation {
    size_t start = 0;            // offset of the opening tag (0 for a block that starts the text untagged)
    size_t end = 0;              // one past the closing tag; the text's length for an open block
    std::string_view open_tag;   // empty when the text starts inside the reasoning
    std::string_view close_tag;  // empty while the block is still open

    size_t inner_start() const { return start + open_tag.size(); }
    size_t inner_end() const { return end - close_tag.size(); }
};

struct ToolCallEntry {
    std::string name;
    std::string arguments;              // pretty JSON when the arguments read as JSON
    std::optional<std::string> result;  // absent while the call has no output
    bool is_error = false;

    friend bool operator==(const ToolCallEntry&, const ToolCallEntry&) = default;
};

// One display block of a message.
struct ContentBlock {
    struct Text {
        std::string text;  // Markdown
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Details {
        std::string kind;     // "reasoning", "code_interpreter", the details type, or "details"
        std::string summary;  // one-line title
        std::string body;     // Markdown
        bool done = true;     // false while reasoning or a code run is still going
        friend bool operator==(const Details&, const Details&) = default;
    };
    struct ToolCalls {
        std::vector<ToolCallEntry> calls;
        friend bool operator==(const ToolCalls&, const ToolCalls&) = default;
    };

    std::variant<Text, Details, ToolCalls> value;

    friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// True when any opening or closing think tag of any family occurs in the text.
bool contains_think_tag(std::string_view text);

// Locates the first think block. Search begins at `from`; a text that starts
// inside the reasoning (only a closing tag) is recognised when `from` is 0.
std::optional<ThinkBlockLocation> locate_think_block(std::string_view text, size_t from = 0);

// Splits off the first think block (also an open one while a reply streams).
ThinkSpan find_think_block(std::string_view text);

// The text with every think block removed; an open block removes the rest.
std::string strip_think_blocks(std::string_view text);

// Splits a message text into display blocks.
std::vector<ContentBlock> parse_content_blocks(std::string_view text);

// The raw value of name="value" in a tag's text (plain substring match).
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name);

// Decodes the entities the server writes into details bodies and attribute values:
// &amp; &lt; &gt; &quot; and numeric ones; anything else stays as written.
std::string unescape_html(std::string_view text);

// The Text blocks of a content text joined and trimmed: the reply without markup.
std::string plain_content_text(std::string_view content);

}  // namespace corvane::chat
