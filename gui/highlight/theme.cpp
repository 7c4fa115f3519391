/*
 * Reads TextMate themes from XML property lists and works out the style for a scope stack.
 * parse_theme has pugixml load the text, read_value turns the elements into a PlistValue tree, and
 * the entries of its "settings" array become either the global colours or rules with a parsed
 * selector. Theme::style_for starts from the global colours and lets the best-scoring rule decide
 * each attribute on its own. ThemeSet::load_defaults parses the embedded themes and leaves out
 * those that fail, with a message on stderr.
 */
#include "gui/highlight/theme.hpp"

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <variant>

#include "gui/highlight/embedded.hpp"

namespace gui::highlight {
namespace {

// Returns -1 for anything that is not a hex digit, which parse_color uses to reject the text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Just enough of a property list for themes: dictionaries, arrays and text leaves.
struct PlistValue;
using PlistDict = std::vector<std::pair<std::string, PlistValue>>;
using PlistArray = std::vector<PlistValue>;
// One node of the tree. The containers sit behind shared_ptr because the type contains itself, so
// a copy shares its children. Each accessor returns null when the node is of another kind, which
// lets callers test the kind and fetch the content in one step.
struct PlistValue {
    std::variant<std::string, std::shared_ptr<PlistDict>, std::shared_ptr<PlistArray>> v;
    const std::string* text() const { return std::get_if<std::string>(&v); }
    const PlistDict* dict() const {
        auto p = std::get_if<std::shared_ptr<PlistDict>>(&v);
        return p ? p->get() : nullptr;
    }
    const PlistArray* array() const {
        auto p = std::get_if<std::shared_ptr<PlistArray>>(&v);
        return p ? p->get() : nullptr;
    }
};

// Searches in file order, so the first of several equal keys wins.
const PlistValue* lookup(const PlistDict& d, std::string_view key) {
    for (const auto& [k, v] : d)
        if (k == key) return &v;
    return nullptr;
}

Result<PlistValue> read_value(const pugi::xml_node& node, int depth) {
    // Bounds the recursion, and so the stack used by deeply nested input. The root is depth 0, so
    // depth 64 is still read and 65 is refused.
    if (depth > 64) return Error{"property list nested too deeply"};
    std::string_view tag = node.name();
    if (tag == "dict") {
        auto dict = std::make_shared<PlistDict>();
        // In a property list a key and its value are siblings, so one pass of this loop consumes
        // two elements. Nodes that are not elements, such as stray text, are skipped both before
        // the key and between key and value.
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string_view(child.name()) != "key")
                return Error{"expected <key> in <dict>, found <" + std::string(child.name()) + ">"};
            std::string key = child.text().get();
            auto value_node = child.next_sibling();
            while (value_node && value_node.type() != pugi::node_element) value_node = value_node.next_sibling();
            if (!value_node) return Error{"key \"" + key + "\" has no value"};
            auto value = read_value(value_node, depth + 1);
            if (!value) return value.error();
            dict->emplace_back(std::move(key), std::move(*value));
            // Moves on to the value, so that the loop's next_sibling() lands on the following key
            // and not on this value again.
            child = value_node;
        }
        return PlistValue{dict};
    }
    if (tag == "array") {
        auto arr = std::make_shared<PlistArray>();
        for (auto child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            auto value = read_value(child, depth + 1);
            if (!value) return value.error();
            arr->push_back(std::move(*value));
        }
        return PlistValue{arr};
    }
    // Leaves are kept as plain text whatever their type; numbers and dates are not converted.
    if (tag == "string" || tag == "integer" || tag == "real" || tag == "date" || tag == "data")
        return PlistValue{std::string(node.text().get())};
    // These elements carry their value in their name, so the name becomes the text.
    if (tag == "true" || tag == "false") return PlistValue{std::string(tag)};
    return Error{"unknown property-list element <" + std::string(tag) + ">"};
}

// Has three outcomes: an absent key is a success holding nothing, a valid colour is a success
// holding it, and a value that is not text or not a colour is an error. Callers thus need two
// checks, one for the error and one for the colour.
Result<std::optional<Color>> color_field(const PlistDict& d, std::string_view key) {
    auto v = lookup(d, key);
    if (!v) return std::optional<Color>();
    auto text = v->text();
    if (!text) return Error{"\"" + std::string(key) + "\" is not a string"};
    auto c = parse_color(*text);
    if (!c) return Error{"\"" + std::string(key) + "\" has the invalid colour \"" + *text + "\""};
    return std::optional<Color>(*c);
}

// More lenient than color_field: a missing key or a value that is not text gives an empty string.
std::string text_field(const PlistDict& d, std::string_view key) {
    auto v = lookup(d, key);
    return v && v->text() ? *v->text() : std::string();
}

// Unknown words are ignored. "bold, italic" sets both flags; the empty word between the comma and
// the space matches nothing.
FontStyle parse_font_style(std::string_view text) {
    FontStyle fs;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of(" \t,", i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view word = text.substr(i, j - i);
        if (word == "bold") fs.bold = true;
        else if (word == "italic") fs.italic = true;
        else if (word == "underline") fs.underline = true;
        i = j + 1;
    }
    return fs;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
    if (text.empty() || text[0] != '#') return std::nullopt;
    std::string_view h = text.substr(1);
    // All digits are checked up front, so the helpers below never compute with -1.
    for (char c : h)
        if (hex_digit(c) < 0) return std::nullopt;
    // Joins two digits: "1a" is 1 * 16 + 10 = 26.
    auto byte = [&](size_t i) { return static_cast<uint8_t>(hex_digit(h[i]) * 16 + hex_digit(h[i + 1])); };
    // Doubles a single digit, since 17 times a digit is that digit written twice: "a" is 10 * 17 =
    // 170, the same as "aa".
    auto nib = [&](size_t i) { return static_cast<uint8_t>(hex_digit(h[i]) * 17); };
    // Three or four digits are the short form, six or eight the long one. Without alpha digits the
    // colour is opaque, so "#fa0" gives 255, 170, 0 with alpha 255.
    switch (h.size()) {
        case 3: return Color{nib(0), nib(1), nib(2), 255};
        case 4: return Color{nib(0), nib(1), nib(2), nib(3)};
        case 6: return Color{byte(0), byte(2), byte(4), 255};
        case 8: return Color{byte(0), byte(2), byte(4), byte(6)};
        default: return std::nullopt;
    }
}

Result<Theme> parse_theme(std::string_view plist_text) {
    // Puts the same prefix on every error, including those passed up from the helpers.
    auto fail = [](std::string why) { return Error{"theme: " + std::move(why)}; };
    pugi::xml_document doc;
    // No entity expansion beyond XML's own; the DOCTYPE line is skipped.
    auto parsed = doc.load_buffer(plist_text.data(), plist_text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return fail(std::string("not valid XML: ") + parsed.description() + " at offset " +
                             std::to_string(parsed.offset));
    auto plist = doc.child("plist");
    if (!plist) return fail("no <plist> element");
    auto root_node = plist.first_child();
    while (root_node && root_node.type() != pugi::node_element) root_node = root_node.next_sibling();
    if (!root_node || std::string_view(root_node.name()) != "dict") return fail("the property list is not a <dict>");
    auto root = read_value(root_node, 0);
    if (!root) return fail(root.error().message);
    // The root element was found to be a "dict" above, and read_value returns a dictionary for
    // that, so the pointer is not null. The references taken from here on point into root, which
    // has to stay alive until the end.
    const PlistDict& top = *root->dict();

    Theme theme;
    theme.name = text_field(top, "name");
    theme.author = text_field(top, "author");
    auto settings = lookup(top, "settings");
    if (!settings || !settings->array()) return fail("\"settings\" is missing or not an array");

    bool globals_seen = false;
    size_t index = 0;
    for (const auto& entry : *settings->array()) {
        // Counts from one and includes the entry with the global colours, so the number in a
        // message is the entry's position in the array.
        ++index;
        auto where = [&](const std::string& why) { return fail("rule " + std::to_string(index) + ": " + why); };
        const PlistDict* d = entry.dict();
        if (!d) return where("not a dictionary");
        auto s = lookup(*d, "settings");
        if (!s || !s->dict()) return where("\"settings\" is missing or not a dictionary");
        const PlistDict& sd = *s->dict();
        auto scope = lookup(*d, "scope");
        if (!scope) {
            // The entry without a scope holds the theme's global colours.
            if (globals_seen) continue;
            // Only the first entry without a scope counts, wherever it stands in the array; later
            // ones are skipped without looking at their colours.
            globals_seen = true;
            ThemeSettings& g = theme.settings;
            // Pairs each key with the field it fills. A key the theme leaves out sets its field to
            // empty, while an invalid colour rejects the whole theme.
            for (auto [key, field] : {std::pair{"foreground", &g.foreground}, {"background", &g.background},
                                      {"caret", &g.caret}, {"selection", &g.selection},
                                      {"lineHighlight", &g.line_highlight}}) {
                auto c = color_field(sd, key);
                if (!c) return where(c.error().message);
                *field = *c;
            }
            continue;
        }
        if (!scope->text()) return where("\"scope\" is not a string");
        ThemeItem item;
        item.scope = *scope->text();
        auto sel = ScopeSelector::parse(item.scope);
        // One selector that does not parse also rejects the whole theme, with the rule's number in
        // the message.
        if (!sel) return where(sel.error().message);
        item.selector = std::move(*sel);
        auto fg = color_field(sd, "foreground");
        if (!fg) return where(fg.error().message);
        auto bg = color_field(sd, "background");
        if (!bg) return where(bg.error().message);
        item.foreground = *fg;
        item.background = *bg;
        // A fontStyle without any known word still sets the field, so the rule can replace a
        // broader rule's bold or italic. Without the key the field stays unset, and the rule has
        // no say in the font style.
        if (auto fs = lookup(sd, "fontStyle"); fs && fs->text()) item.font_style = parse_font_style(*fs->text());
        theme.items.push_back(std::move(item));
    }
    return theme;
}

// A colour the theme does not set keeps the value a fresh Style has.
Style Theme::default_style() const {
    Style s;
    if (settings.foreground) s.foreground = *settings.foreground;
    if (settings.background) s.background = *settings.background;
    return s;
}

// Foreground, background and font style each keep their own best score, so they can come from
// different rules. On the stack "source.css", "string.quoted", a rule for "string" scores 8 and
// one for "string.quoted" 16. If only the first sets a font style, it still applies next to the
// second's foreground.
Style Theme::style_for(std::span<const std::string_view> scopes) const {
    Style s = default_style();
    // Scores are never negative, so -1 lets even a rule that matches with 0 take effect.
    double best_fg = -1, best_bg = -1, best_fs = -1;
    for (const auto& item : items) {
        if (!item.foreground && !item.background && !item.font_style) continue;
        auto score = item.selector.match(scopes);
        if (!score) continue;
        // On equal scores the later rule in the theme wins, because the comparison includes
        // equality.
        if (item.foreground && *score >= best_fg) {
            best_fg = *score;
            s.foreground = *item.foreground;
        }
        if (item.background && *score >= best_bg) {
            best_bg = *score;
            s.background = *item.background;
        }
        if (item.font_style && *score >= best_fs) {
            best_fs = *score;
            s.font_style = *item.font_style;
        }
    }
    return s;
}

ThemeSet ThemeSet::load_defaults() {
    ThemeSet set;
    constexpr std::string_view prefix = "themes/", suffix = ".tmTheme";
    for (const auto& file : embedded_files()) {
        if (!file.path.starts_with(prefix) || !file.path.ends_with(suffix)) continue;
        // Strips the folder and the ending: "themes/Night.tmTheme" is stored as "Night".
        std::string name(file.path.substr(prefix.size(), file.path.size() - prefix.size() - suffix.size()));
        auto theme = parse_theme(file.data);
        if (!theme) {
            std::fprintf(stderr, "highlight: skipping theme %s: %s\n", name.c_str(), theme.error().message.c_str());
            continue;
        }
        set.themes_.emplace(std::move(name), std::move(*theme));
    }
    return set;
}

// The returned pointer refers to a theme owned by the set and must not be used after the set is
// gone.
const Theme* ThemeSet::find(std::string_view name) const {
    auto it = themes_.find(name);
    return it == themes_.end() ? nullptr : &it->second;
}

}  // namespace gui::highlight
