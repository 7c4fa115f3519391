/*
 * Turns loosely shaped JSON source entries into rows and draws them as a numbered, collapsible
 * list under a reply. source_rows() accepts missing keys and wrong types, falling back step by
 * step to a plain "Source" title, and sources_list() calls it on each draw. A row's address
 * becomes a link only if openable_link() accepts its scheme, and a click queues an OpenUrl action
 * for the caller.
 */
#include "src/ui/chat_view/sources_list.hpp"

#include "src/core/text.hpp"

#include "gui/collapsing_header.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

namespace {

// The pointer refers into `object`, so it holds only while that value lives unchanged. A
// non-object, a missing key and a non-string value all give null.
const std::string* text_at(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// An item's "source" may be something other than an address, such as a file name, so it counts
// only if it begins with lowercase "http".
std::optional<std::string> web_address(const json::Value& item) {
    const std::string* s = text_at(item, "source");
    if (s && s->size() >= 4 && s->compare(0, 4, "http") == 0) return *s;
    return std::nullopt;
}

// Only `s` is lowered, so `prefix` must be given in lowercase. The cast matters because
// std::tolower is undefined for negative char values.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

bool openable_link(std::string_view url) {
    return starts_with_ci(url, "http://") || starts_with_ci(url, "https://") || starts_with_ci(url, "mailto:");
}

std::vector<SourceRow> source_rows(const std::vector<json::Value>& sources) {
    std::vector<SourceRow> rows;
    for (const json::Value& entry : sources) {
        const json::Value* source = nullptr;
        if (entry.is_object()) {
            auto it = entry.find("source");
            if (it != entry.end()) source = &*it;
        }
        const std::string* source_name = source ? text_at(*source, "name") : nullptr;
        const json::Value* metadata = nullptr;
        if (entry.is_object()) {
            auto it = entry.find("metadata");
            if (it != entry.end() && it->is_array() && !it->empty()) metadata = &*it;
        }
        // Without a non-empty metadata array the entry itself makes one row, added without the
        // duplicate check used below.
        if (!metadata) {
            SourceRow row{source_name ? *source_name : "Source", std::nullopt};
            if (source)
                if (const std::string* url = text_at(*source, "url")) row.url = *url;
            rows.push_back(std::move(row));
            continue;
        }
        for (const json::Value& item : *metadata) {
            SourceRow row;
            row.url = web_address(item);
            std::optional<std::string> title;
            // The presence of "title" decides, not its type: with {"title": 5, "name": "A"} the
            // name is not tried, and the title falls back to the address, then the source's name.
            if (item.is_object() && item.contains("title")) {
                if (const std::string* t = text_at(item, "title")) title = *t;
            } else if (item.is_object() && item.contains("name")) {
                if (const std::string* n = text_at(item, "name")) title = *n;
            }
            if (!title && row.url) title = *row.url;
            if (!title && source_name) title = *source_name;
            row.title = title.value_or("Source");
            // Rows are equal when both title and address match, also across entries. Two items
            // titled "Guide" from one address make one row; from two addresses they make two.
            if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(std::move(row));
        }
    }
    return rows;
}

void sources_list(gui::Ui& ui, const std::string& message_id, const std::vector<json::Value>& sources,
                  const ChatPalette& pal, ChatViewActions& actions) {
    const std::vector<SourceRow> rows = source_rows(sources);
    // The id comes from the message and not from the label, whose count can change, so the
    // header's state stays tied to its reply.
    const gui::Id id = gui::Id::make(std::string_view("sources")).with(message_id);
    gui::CollapsingHeader(gui::RichText("\U0001F4DA " + core::counted(static_cast<int64_t>(rows.size()), "Source", "Sources")).size(13).color(pal[Muted]), id)
        .show(ui, [&](gui::Ui& body) {
            for (size_t n = 0; n < rows.size(); ++n) {
                const SourceRow& row = rows[n];
                body.horizontal([&](gui::Ui& line) {
                    line.add(gui::Label(gui::RichText(fmt::format("[{}]", n + 1)).size(12).color(pal[Muted])).wrap(false));
                    if (row.url && openable_link(*row.url)) {
                        gui::Response link = line.add(
                            gui::Label(gui::RichText(row.title).color(line.visuals().hyperlink_color).underline())
                                .sense(gui::Sense::click_only()));
                        link.on_hover_text(*row.url);
                        if (link.contains_pointer()) line.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
                        if (link.clicked()) actions.push(OpenUrl{*row.url});
                    } else {
                        line.add(gui::Label(row.title));
                    }
                });
            }
        });
}

}  // namespace corvane::ui::chat_view
