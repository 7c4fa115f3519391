/*
 * Reads JSON text in one forward pass, writes values back as text and finds parts of a value by
 * pointer. The Reader methods share one cursor, `pos_`, and one nesting count, `depth_`, so calls
 * must follow the text: begin_array, then next_element until it gives false, reading or skipping
 * one value after each true; objects go the same way with next_member. Scalars can be read
 * directly, read_value builds a whole tree on the same calls, and skip_value walks a value without
 * keeping it. Failures come back as errors that the caller must pass on, since the cursor stays
 * where reading stopped.
 */
#include "src/core/json.hpp"

#include "kestrine/src/text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace corvane::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is not a hex digit, so callers test the sign before using the
// result; both letter cases count, 'b' and 'B' giving 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // Past the end this yields 0x100, a value no byte can have. It fails every range test below,
    // so a sequence cut short by the end of the text gives 0 without separate length checks.
    auto byte = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0x100;
    };
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        unsigned b = byte(k);
        return b >= lo && b <= hi;
    };
    // The narrowed second-byte ranges carry the rules a plain continuation test would miss: after
    // E0 and F0 they shut out overlong forms, after ED the surrogates D800 to DFFF, and after F4
    // anything above U+10FFFF. Lead bytes C0, C1 and F5 upwards match no case and give 0.
    unsigned b0 = byte(0);
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// True when none of the eight bytes is a quote, a backslash, a control
// character or part of a multi-byte character.
bool is_plain_ascii8(const char* p) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    std::uint64_t w;
    // memcpy allows a load from any alignment; the byte order does not matter because the tests
    // only ask whether some byte matches.
    std::memcpy(&w, p, 8);
    // Subtracting 1 from a zero byte sets its high bit, and `~v` drops bytes whose high bit was
    // already set. XOR with a repeated character turns each match into zero, so the same test
    // finds quotes and backslashes.
    auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    // The same trick with 0x20: 0x1F - 0x20 wraps to 0xFF and is flagged, while a space gives 0x00
    // and passes. A borrow can only flag a neighbour once some byte has truly matched, so the
    // answer for the whole word stays exact.
    const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
    return ((w & HIGHS) | below_space | has_zero(w ^ (ONES * '"')) | has_zero(w ^ (ONES * '\\'))) == 0;
}

}  // namespace

// [SECTION] Descriptions for error messages

std::string format_float(double f) {
    // Whole numbers keep one decimal so they still read as floating point: 3 becomes "3.0". From
    // 1e16 on, the shortest form is used instead of a long row of digits, giving "1e+16".
    if (std::isfinite(f) && f == std::trunc(f) && std::fabs(f) < 1e16) return fmt::format("{:.1f}", f);
    return fmt::format("{}", f);
}

std::string describe_string(std::string_view s) {
    std::string out = "string \"";
    // Nine is the fixed text: eight characters for the opening `string "` and one for the closing
    // quote. Escapes may still grow the string.
    out.reserve(s.size() + 9);
    for (char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

std::string describe(const Number& n) {
    switch (n.type) {
    case Number::Type::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Type::Unsigned: return fmt::format("integer `{}`", n.u);
    // The value fits neither 64-bit type, so the digits are quoted from the source text rather
    // than from the rounded double in `f`.
    case Number::Type::BigInteger: return fmt::format("integer `{}`", n.text);
    case Number::Type::Float: break;
    }
    return fmt::format("floating point `{}`", format_float(n.f));
}

std::string describe(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Value::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown";
    }
}

// [SECTION] Reader: positions and white space

Error Reader::error_at(std::size_t end, std::string message) const {
    if (end > text_.size()) end = text_.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (const char* p = text_.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text_.data() + end - p)));) {
        ++line;
        ++p;
        line_start = static_cast<std::size_t>(p - text_.data());
    }
    std::size_t column = 0;
    for (std::size_t i = line_start; i < end; ++i) {
        // Continuation bytes (10xxxxxx) are left out, so the column counts characters, not bytes.
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return Error(fmt::format("{} at line {} column {}", message, line, column));
}

void Reader::skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

// Called while the cursor is still on the bracket, so the error points at the one that goes too
// deep. The matching decrement is in next_element and next_member when they consume the closing
// bracket. This limit also bounds the recursion of read_value and skip_value.
Status Reader::enter() {
    if (depth_ >= MAX_DEPTH) return error_at(pos_ + 1, "recursion limit exceeded");
    ++depth_;
    return {};
}

// Judges the kind by the first character alone and consumes only white space. A text such as "txt"
// is reported as Boolean here and fails later, when the literal is read.
Result<Kind> Reader::peek() {
    skip_ws();
    if (pos_ >= text_.size()) return error_at(text_.size(), "EOF while parsing a value");
    switch (text_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Boolean;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-': return Kind::Number;
    default:
        if (is_digit(text_[pos_])) return Kind::Number;
        return error_at(pos_ + 1, "expected value");
    }
}

// Call after the outermost value: the value readers stop at its end and do not look at what
// follows.
Status Reader::finish() {
    skip_ws();
    if (pos_ < text_.size()) return error_at(pos_ + 1, "trailing characters");
    return {};
}

// [SECTION] Reader: scalars

Status Reader::read_literal(std::string_view word) {
    // Does not check the character after the word. In "nullx" the four letters are accepted, and
    // the x is refused by whichever call reads next, such as finish or next_element.
    for (char c : word) {
        if (pos_ >= text_.size()) return error_at(text_.size(), "EOF while parsing a value");
        if (text_[pos_] != c) return error_at(pos_ + 1, "expected ident");
        ++pos_;
    }
    return {};
}

Status Reader::read_null() {
    skip_ws();
    // At the end of the text this falls through to read_literal, which reports the EOF error.
    if (pos_ < text_.size() && text_[pos_] != 'n') return invalid_type("unit");
    return read_literal("null");
}

Result<bool> Reader::read_bool() {
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == 't') {
        if (auto st = read_literal("true"); !st) return std::move(st).error();
        return true;
    }
    if (pos_ < text_.size() && text_[pos_] == 'f') {
        if (auto st = read_literal("false"); !st) return std::move(st).error();
        return false;
    }
    return invalid_type("a boolean");
}

// Scans the token by the JSON grammar first and converts afterwards, so the conversions below need
// only check for overflow. A leading zero must stand alone: "0" and "0.5" pass, "01" fails.
Result<Number> Reader::read_number() {
    skip_ws();
    const std::size_t size = text_.size();
    const std::size_t start = pos_;
    if (pos_ < size && text_[pos_] == '-') ++pos_;
    if (pos_ >= size) return error_at(size, "EOF while parsing a value");
    if (text_[pos_] == '0') {
        ++pos_;
        if (pos_ < size && is_digit(text_[pos_])) return error_at(pos_ + 1, "invalid number");
    } else if (is_digit(text_[pos_])) {
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
    } else {
        return error_at(pos_ + 1, "invalid number");
    }
    bool is_float = false;
    if (pos_ < size && text_[pos_] == '.') {
        ++pos_;
        if (pos_ >= size) return error_at(size, "EOF while parsing a value");
        if (!is_digit(text_[pos_])) return error_at(pos_ + 1, "invalid number");
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }
    if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= size) return error_at(size, "EOF while parsing a value");
        if (!is_digit(text_[pos_])) return error_at(pos_ + 1, "invalid number");
        while (pos_ < size && is_digit(text_[pos_])) ++pos_;
        is_float = true;
    }

    Number n;
    n.text = text_.substr(start, pos_ - start);
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    if (!is_float) {
        // The sign chooses the type tried first: a minus goes to the signed field, anything else
        // to the unsigned one, so a plain 5 is Unsigned even though it would fit both.
        if (n.text[0] == '-') {
            if (std::from_chars(first, last, n.i).ec == std::errc()) {
                // "-0" is the integer zero.
                n.type = n.i < 0 ? Number::Type::Signed : Number::Type::Unsigned;
                return n;
            }
        } else if (std::from_chars(first, last, n.u).ec == std::errc()) {
            n.type = Number::Type::Unsigned;
            return n;
        }
        // No return here: a big integer goes on to the conversion below, so `f` holds its nearest
        // double while `text` keeps the exact digits. 18446744073709551616, one past the unsigned
        // maximum, takes this path.
        n.type = Number::Type::BigInteger;
    } else {
        n.type = Number::Type::Float;
    }
    if (std::from_chars(first, last, n.f).ec == std::errc::result_out_of_range) {
        // from_chars reports underflow as out of range too; only overflow is an error.
        std::string copy(n.text);
        // from_chars leaves `f` unset on a range error, so strtod decides: 1e-400 becomes 0 and is
        // accepted, 1e400 becomes infinity and is refused below. The copy supplies the terminating
        // NUL that strtod needs.
        n.f = std::strtod(copy.c_str(), nullptr);
    }
    if (!std::isfinite(n.f)) return error_at(pos_, "number out of range");
    return n;
}

// Reads a string token from its opening quote, appending its text to out.
Status Reader::read_string_into(std::string& out) {
    const std::size_t size = text_.size();
    // The caller must have checked that the cursor is on a quote. `out` is appended to, not
    // cleared, and holds partial text after a failure.
    ++pos_;  // the opening quote
    for (;;) {
        // Unescaped text is only scanned in the inner loop and then appended in one piece; each
        // escape ends a run and the next pass starts a new one.
        const std::size_t run = pos_;
        while (pos_ < size) {
            // Eight plain ASCII characters at a time; anything else goes
            // through the byte-wise checks below.
            while (pos_ + 8 <= size && is_plain_ascii8(text_.data() + pos_)) pos_ += 8;
            if (pos_ >= size) break;
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c < 0x80) {
                ++pos_;
                continue;
            }
            // Multi-byte characters are checked and stepped over whole, so malformed UTF-8 does
            // not get into `out`.
            const std::size_t len = utf8_sequence_length(text_, pos_);
            if (len == 0) return error_at(pos_ + 1, "invalid unicode code point");
            pos_ += len;
        }
        out.append(text_.data() + run, pos_ - run);
        if (pos_ >= size) return error_at(size, "EOF while parsing a string");
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        if (c != '\\') {
            return error_at(pos_ + 1, "control character (\\u0000-\\u001F) found while parsing a string");
        }
        ++pos_;
        if (pos_ >= size) return error_at(size, "EOF while parsing a string");
        const char e = text_[pos_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            auto read_hex4 = [&](std::uint32_t& v) -> Status {
                v = 0;
                for (int k = 0; k < 4; ++k) {
                    if (pos_ >= size) return error_at(size, "EOF while parsing a string");
                    int h = hex_value(text_[pos_]);
                    if (h < 0) return error_at(pos_ + 1, "invalid escape");
                    v = v * 16 + static_cast<std::uint32_t>(h);
                    ++pos_;
                }
                return {};
            };
            std::uint32_t cp = 0;
            if (auto st = read_hex4(cp); !st) return st;
            // Half of a surrogate pair is not a character and has no valid UTF-8 form, so a low
            // half is accepted only directly after a high one.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error(std::string("lone trailing surrogate in hex escape"));
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (pos_ + 1 >= size || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                    if (pos_ >= size) return error_at(size, "EOF while parsing a string");
                    return error_at(pos_ + 1, "lone leading surrogate in hex escape");
                }
                pos_ += 2;
                std::uint32_t low = 0;
                if (auto st = read_hex4(low); !st) return st;
                if (low < 0xDC00 || low > 0xDFFF) return error(std::string("lone leading surrogate in hex escape"));
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            kestrine::text::append_utf8(out, static_cast<char32_t>(cp));
            break;
        }
        default: return error(std::string("invalid escape"));
        }
    }
}

Result<std::string> Reader::read_string() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '"') return invalid_type("a string");
    std::string out;
    if (auto st = read_string_into(out); !st) return std::move(st).error();
    return out;
}

// Reads the value actually found so the message can quote it, for example "invalid type: integer
// `5`, expected a string". If that value is itself malformed or the text has ended, that syntax
// error is returned instead. For arrays and objects only the opening bracket is consumed, without
// raising `depth_`.
Error Reader::invalid_type(std::string_view expected) {
    auto kind = peek();
    if (!kind) return std::move(kind).error();
    std::string found;
    switch (*kind) {
    case Kind::Null:
        if (auto st = read_literal("null"); !st) return std::move(st).error();
        found = "null";
        break;
    case Kind::Boolean: {
        bool b = text_[pos_] == 't';
        if (auto st = read_literal(b ? "true" : "false"); !st) return std::move(st).error();
        found = b ? "boolean `true`" : "boolean `false`";
        break;
    }
    case Kind::Number: {
        auto n = read_number();
        if (!n) return std::move(n).error();
        found = describe(*n);
        break;
    }
    case Kind::String: {
        std::string s;
        if (auto st = read_string_into(s); !st) return std::move(st).error();
        found = describe_string(s);
        break;
    }
    case Kind::Array:
        ++pos_;
        found = "sequence";
        break;
    case Kind::Object:
        ++pos_;
        found = "map";
        break;
    }
    // This message is built without a line and column, unlike the ones from error_at.
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

// [SECTION] Reader: arrays and objects

Status Reader::begin_array() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '[') return invalid_type("a sequence");
    if (auto st = enter(); !st) return st;
    ++pos_;
    return {};
}

// `first` belongs to the caller, one per array, and must start as true. True means an element must
// be read next; false means the closing bracket was consumed and the nesting level left. For
// "[1,2]" the calls give true, true, false; for "[]" false at once.
Result<bool> Reader::next_element(bool& first) {
    skip_ws();
    if (pos_ >= text_.size()) return error_at(text_.size(), "EOF while parsing a list");
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    // No comma is expected before the first element. In "[,1]" this still gives true, and the
    // value reader then refuses the comma.
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return error_at(pos_ + 1, "expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return error_at(text_.size(), "EOF while parsing a value");
    if (text_[pos_] == ']') return error_at(pos_ + 1, "trailing comma");
    return true;
}

Status Reader::begin_object() {
    skip_ws();
    if (pos_ >= text_.size() || text_[pos_] != '{') return invalid_type("a map");
    if (auto st = enter(); !st) return st;
    ++pos_;
    return {};
}

// Works like next_element, but on true the key has been read into `key`, replacing its old
// content, and the cursor stands just after the colon, ready for the value.
Result<bool> Reader::next_member(bool& first, std::string& key) {
    const std::size_t size = text_.size();
    skip_ws();
    if (pos_ >= size) return error_at(size, "EOF while parsing an object");
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (first) {
        first = false;
    } else {
        if (c != ',') return error_at(pos_ + 1, "expected `,` or `}`");
        ++pos_;
        skip_ws();
        if (pos_ >= size) return error_at(size, "EOF while parsing a value");
        if (text_[pos_] == '}') return error_at(pos_ + 1, "trailing comma");
    }
    if (text_[pos_] != '"') return error_at(pos_ + 1, "key must be a string");
    key.clear();
    if (auto st = read_string_into(key); !st) return std::move(st).error();
    // Kept so that a duplicate-key error, raised after the colon is consumed, can still point at
    // the key's closing quote.
    key_end_ = pos_;
    skip_ws();
    if (pos_ >= size) return error_at(size, "EOF while parsing an object");
    if (text_[pos_] != ':') return error_at(pos_ + 1, "expected `:`");
    ++pos_;
    return true;
}

Result<Value> Reader::read_value(DuplicateKeys dup) {
    auto kind = peek();
    if (!kind) return std::move(kind).error();
    switch (*kind) {
    case Kind::Null:
        if (auto st = read_literal("null"); !st) return std::move(st).error();
        return Value(nullptr);
    case Kind::Boolean: {
        auto b = read_bool();
        if (!b) return std::move(b).error();
        return Value(*b);
    }
    case Kind::Number: {
        auto n = read_number();
        if (!n) return std::move(n).error();
        switch (n->type) {
        case Number::Type::Unsigned: return Value(n->u);
        case Number::Type::Signed: return Value(n->i);
        // Floats and big integers both become doubles, so an integer beyond 64 bits loses its
        // exact digits in the tree.
        default: return Value(n->f);
        }
    }
    case Kind::String: {
        Value v = std::string();
        // Decodes straight into the string owned by the value, which saves a copy.
        if (auto st = read_string_into(v.get_ref<std::string&>()); !st) return std::move(st).error();
        return v;
    }
    case Kind::Array: {
        if (auto st = begin_array(); !st) return std::move(st).error();
        Value v = Value::array();
        auto& items = v.get_ref<Value::array_t&>();
        bool first = true;
        for (;;) {
            auto more = next_element(first);
            if (!more) return std::move(more).error();
            if (!*more) break;
            auto item = read_value(dup);
            if (!item) return item;
            items.push_back(std::move(*item));
        }
        return v;
    }
    case Kind::Object: {
        if (auto st = begin_object(); !st) return std::move(st).error();
        Value v = Value::object();
        auto& members = v.get_ref<Value::object_t&>();
        bool first = true;
        std::string key;
        for (;;) {
            auto more = next_member(first, key);
            if (!more) return std::move(more).error();
            if (!*more) break;
            // The iterator stays valid across the nested read_value, since `members` belongs to
            // this call and nested objects fill their own. Rejection comes before the value is
            // read; otherwise the last value wins, so {"a":1,"a":2} gives 2.
            auto it = members.find(key);
            if (it != members.end() && dup == DuplicateKeys::Reject) {
                return error_at(key_end_, fmt::format("duplicate field `{}`", key));
            }
            auto item = read_value(dup);
            if (!item) return item;
            if (it != members.end()) {
                it->second = std::move(*item);
            } else {
                // The key is copied because next_member reuses the same buffer. The hint saves a
                // search when keys arrive in sorted order; other orders are still placed
                // correctly.
                members.emplace_hint(members.end(), key, std::move(*item));
            }
        }
        return v;
    }
    }
    return error("expected value");
}

// Applies the same syntax, UTF-8 and depth checks as read_value, so a malformed value fails even
// when skipped. Duplicate keys are not looked for.
Status Reader::skip_value() {
    auto kind = peek();
    if (!kind) return std::move(kind).error();
    switch (*kind) {
    case Kind::Null: return read_literal("null");
    case Kind::Boolean: {
        auto b = read_bool();
        if (!b) return std::move(b).error();
        return {};
    }
    case Kind::Number: {
        auto n = read_number();
        if (!n) return std::move(n).error();
        return {};
    }
    case Kind::String: {
        // Strings still have to be decoded to be checked; the shared buffer keeps its capacity
        // from one skipped string to the next.
        scratch_.clear();
        return read_string_into(scratch_);
    }
    case Kind::Array: {
        if (auto st = begin_array(); !st) return st;
        bool first = true;
        for (;;) {
            auto more = next_element(first);
            if (!more) return std::move(more).error();
            if (!*more) return {};
            if (auto st = skip_value(); !st) return st;
        }
    }
    case Kind::Object: {
        if (auto st = begin_object(); !st) return st;
        bool first = true;
        std::string key;
        for (;;) {
            auto more = next_member(first, key);
            if (!more) return std::move(more).error();
            if (!*more) return {};
            if (auto st = skip_value(); !st) return st;
        }
    }
    }
    return {};
}

// [SECTION] Whole values, writers, pointers

Result<Value> parse(std::string_view text, DuplicateKeys dup) {
    Reader reader(text);
    auto value = reader.read_value(dup);
    if (!value) return value;
    // Makes trailing text an error: "1 2" reads the 1 and then fails here.
    if (auto st = reader.finish(); !st) return std::move(st).error();
    return value;
}

std::string write_pretty(const Value& v) { return v.dump(2, ' ', false, Value::error_handler_t::replace); }

std::string write_compact(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }

// Follows a JSON Pointer one token at a time; a null result covers both a malformed pointer and a
// missing part. The result points into `v`, so it lasts only while `v` lives unchanged. An empty
// pointer means the whole value, while "/" asks for the member with an empty name.
const Value* pointer(const Value& v, std::string_view ptr) {
    const Value* cur = &v;
    if (ptr.empty()) return cur;
    if (ptr[0] != '/') return nullptr;
    std::size_t pos = 1;
    std::string token;
    for (;;) {
        // Splitting comes before unescaping, so an escaped slash does not separate tokens:
        // "/a~1b/0" looks up "a/b" and then element 0.
        std::size_t slash = ptr.find('/', pos);
        std::string_view raw = ptr.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        token.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '~') {
                token += raw[i];
                continue;
            }
            // Each escape is decoded once, left to right, so "~01" gives "~1" and not a slash. A
            // tilde followed by anything but 0 or 1, or by nothing, is malformed.
            if (i + 1 >= raw.size()) return nullptr;
            if (raw[i + 1] == '0') {
                token += '~';
            } else if (raw[i + 1] == '1') {
                token += '/';
            } else {
                return nullptr;
            }
            ++i;
        }
        if (cur->is_object()) {
            const auto& members = cur->get_ref<const Value::object_t&>();
            auto it = members.find(token);
            if (it == members.end()) return nullptr;
            cur = &it->second;
        } else if (cur->is_array()) {
            // An index has one spelling: "0" is accepted, "01" is not.
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            std::size_t index = 0;
            auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            // Requiring the whole token to be used refuses "1x"; "-" and numbers too large for
            // size_t fail through `ec`.
            if (ec != std::errc() || p != token.data() + token.size()) return nullptr;
            const auto& items = cur->get_ref<const Value::array_t&>();
            if (index >= items.size()) return nullptr;
            cur = &items[index];
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos) return cur;
        pos = slash + 1;
    }
}

}  // namespace corvane::json
