// The session file's text written straight from the records, without
// building a JSON tree first: a long session is saved after every turn.
// The output is byte for byte what the tree's two-space pretty printer gives.

#include <charconv>
#include <cstdint>
#include <cstring>

#include "src/app/code_mode/session_store.hpp"
#include "src/core/text.hpp"

namespace corvane::app::code_mode {

namespace {

// Most text is ASCII: those bytes are passed over eight at a time.
bool valid_utf8(std::string_view text) {
    // A chunk with a high bit ends this loop with i at its start, and the next loop finds the
    // exact byte. What comes before that byte is ASCII, so cutting the text there cannot split a
    // character.
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the eight bytes at any alignment; the mask tests the top bit of each, so
        // byte order does not matter.
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    for (; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return core::is_valid_utf8(text.substr(i));
    }
    return true;
}

// Enough room for the whole text, so that it is not moved while it grows.
size_t estimated_size(const Session& session) {
    // Counts the long texts plus flat allowances for keys and indentation; the eighth added at the
    // end leaves room for escapes. It may fall short, which only costs a reallocation.
    size_t size = 512 + session.title.size() + session.folder.native().size();
    for (const auto& item : session.items) {
        size += 256;
        if (const auto* user = std::get_if<Item::User>(&item.kind)) {
            size += user->text.size();
            continue;
        }
        const auto& reply = std::get<Item::Assistant>(item.kind);
        size += reply.text.size() + reply.reasoning.size() + reply.model.size() + reply.error.value_or("").size();
        for (const auto& call : reply.tool_calls) {
            size += 256 + call.id.size() + call.name.size() + call.arguments.size() +
                    (call.result ? call.result->size() : 0) + (call.diff ? call.diff->size() : 0);
        }
    }
    return size + size / 8;
}

// Appends JSON to a string it does not own and that must outlive it. depth_ counts the open
// brackets; first_ tells whether the next element goes without a comma. Callers must pair open
// with close and call key or element before each value inside a bracket, as nothing here checks
// it.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    // Plain stretches are copied in one go, and only bytes that need an escape stop the scan. For
    // a"b the quote at index 1 appends a, sets run to 2 and adds the escaped quote; the append
    // after the loop brings b.
    void string(std::string_view text) {
        if (!valid_utf8(text)) {
            // The tree's writer decides how broken bytes are replaced.
            out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
        }
        out_ += '"';
        size_t run = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(text.substr(run, i - run));
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: {
                    // The control bytes left are below 0x20, so two hex digits after 00 are
                    // enough: 0x1f ends in 001f.
                    static const char* hex = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 15];
                }
            }
        }
        out_.append(text.substr(run));
        out_ += '"';
    }
    void optional_string(const std::optional<std::string>& text) {
        if (text) {
            string(*text);
        } else {
            out_ += "null";
        }
    }
    template <class Int>
    void integer(Int value) {
        // A 64-bit integer takes at most 20 characters, sign included, so to_chars cannot run out
        // of room.
        char buffer[32];
        auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        out_.append(buffer, end);
    }
    // Any value, indented to the current depth.
    void value(const nlohmann::json& v) {
        // dump escapes line breaks inside strings, so a raw one belongs to the layout and needs
        // the outer indentation after it.
        const std::string text = v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        for (char c : text) {
            out_ += c;
            if (c == '\n') indent();
        }
    }

    void open(char bracket) {
        out_ += bracket;
        ++depth_;
        first_ = true;
    }
    // An empty container stays on one line, as [], so the caller has to say whether anything was
    // written. The closed container is itself an element of the one around it, so first_ is
    // cleared and a comma precedes the next one.
    void close(char bracket, bool empty) {
        --depth_;
        if (!empty) {
            out_ += '\n';
            indent();
        }
        out_ += bracket;
        first_ = false;
    }
    // Starts the next member of an object.
    void key(std::string_view name) {
        element();
        // The name is not escaped, so it must hold no quotes, backslashes or control characters.
        out_ += '"';
        out_.append(name);
        out_ += "\": ";
    }
    // Starts the next element of an array.
    void element() {
        if (!first_) out_ += ',';
        out_ += '\n';
        indent();
        first_ = false;
    }
    // The text must already be valid JSON, such as true or a word in its quotes.
    void raw(std::string_view text) { out_.append(text); }

    // One member each: its key, then its value.
    void text_field(std::string_view name, std::string_view text) {
        key(name);
        string(text);
    }
    void optional_field(std::string_view name, const std::optional<std::string>& text) {
        key(name);
        optional_string(text);
    }
    template <class Int>
    void integer_field(std::string_view name, Int value) {
        key(name);
        integer(value);
    }
    void json_field(std::string_view name, const std::optional<nlohmann::json>& v) {
        key(name);
        if (v) {
            value(*v);
        } else {
            out_ += "null";
        }
    }
    void raw_field(std::string_view name, std::string_view text) {
        key(name);
        raw(text);
    }

private:
    void indent() { out_.append(static_cast<size_t>(depth_) * 2, ' '); }

    std::string& out_;
    int depth_ = 0;
    bool first_ = true;
};

void write_call(Writer& w, const ToolCall& call) {
    w.open('{');
    w.text_field("id", call.id);
    w.text_field("name", call.name);
    w.text_field("arguments", call.arguments);
    w.optional_field("result", call.result);
    w.optional_field("diff", call.diff);
    w.text_field("status", tool_call_status_name(call.status));
    // Absent results and diffs are written as null, but an absent or null undo leaves out the key
    // as well.
    if (call.undo && !call.undo->is_null()) w.json_field("undo", call.undo);
    w.close('}', false);
}

// The caller has to call element first. The order of the calls is the order of the keys in the
// file. An item that is not a User must be an Assistant, or std::get throws.
void write_item(Writer& w, const Item& item) {
    w.open('{');
    if (const auto* user = std::get_if<Item::User>(&item.kind)) {
        w.raw_field("role", "\"user\"");
        w.text_field("text", user->text);
        w.integer_field("ts", user->ts);
        w.close('}', false);
        return;
    }
    const auto& reply = std::get<Item::Assistant>(item.kind);
    w.raw_field("role", "\"assistant\"");
    w.text_field("text", reply.text);
    w.text_field("reasoning", reply.reasoning);
    if (reply.reasoning_secs) {
        w.integer_field("reasoning_secs", *reply.reasoning_secs);
    } else {
        w.raw_field("reasoning_secs", "null");
    }
    w.key("tool_calls");
    w.open('[');
    for (const auto& call : reply.tool_calls) {
        w.element();
        write_call(w, call);
    }
    w.close(']', reply.tool_calls.empty());
    w.text_field("model", reply.model);
    w.integer_field("ts", reply.ts);
    w.optional_field("error", reply.error);
    w.raw_field("done", reply.done ? "true" : "false");
    w.json_field("usage", reply.usage);
    w.close('}', false);
}

}  // namespace

Result<std::string> serialize_session(const Session& session) {
    std::string out;
    Status written = serialize_session_into(session, out);
    if (!written) return std::move(written).error();
    return out;
}

Status serialize_session_into(const Session& session, std::string& out) {
    const std::string& folder = session.folder.native();
    // Checked before out is cleared, so on this error the caller's text is unchanged. Replacing
    // broken bytes, as is done for the other texts, would make the path name a different folder.
    if (!core::is_valid_utf8(folder)) return Error("path contains invalid UTF-8 characters");
    out.clear();
    out.reserve(estimated_size(session));
    Writer w(out);
    w.open('{');
    w.text_field("id", session.id);
    w.text_field("title", session.title);
    w.text_field("folder", folder);
    w.text_field("model", session.model);
    w.integer_field("created_at", session.created_at);
    w.integer_field("updated_at", session.updated_at);
    w.key("items");
    w.open('[');
    for (const auto& item : session.items) {
        w.element();
        write_item(w, item);
    }
    w.close(']', session.items.empty());
    w.close('}', false);
    return {};
}

}  // namespace corvane::app::code_mode
