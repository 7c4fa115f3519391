/*
 * Turns one JSON value into one record member, with the overload chosen by the member's C++ type.
 * The read_field family consumes the value from a json::Reader, while take_field copies it out of
 * an already parsed json::Value. The templates in the header visit a Field's member pointer, call
 * the matching overload and stop at the first failed Status. Numbers are stored only after their
 * range check, so an integer that does not fit is reported and not wrapped.
 */
#include "src/api/record_reader.hpp"

#include <limits>

#include <fmt/format.h>

namespace corvane::api::record_detail {

namespace {

// Kept unsigned so that the comparison with a parsed uint64 is unsigned on both sides:
// 9223372036854775807 still fits an i64, 9223372036854775808 does not.
constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Goes through the reader so that the error can carry a text position; the overload without a
// reader has only the message. Callers pass the number's own text, which lets them quote a
// BigInteger too.
Error invalid_value(json::Reader& r, std::string_view found, std::string_view expected) {
    return r.error(fmt::format("invalid value: integer `{}`, expected {}", found, expected));
}

Error invalid_type(const json::Value& v, std::string_view expected) {
    return Error(fmt::format("invalid type: {}, expected {}", json::describe(v), expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error(fmt::format("invalid value: integer `{}`, expected {}", found, expected));
}

// Whether the next value is of `kind`; a malformed value fails here.
Result<bool> next_is(json::Reader& r, json::Kind kind) {
    // Peeking consumes nothing, so the caller can still read the same value with the read call for
    // its kind.
    auto k = r.peek();
    if (!k) return std::move(k).error();
    return *k == kind;
}

}  // namespace

// [SECTION] Fields from text

Status read_field(json::Reader& r, std::string& out) {
    auto s = r.read_string();
    if (!s) return std::move(s).error();
    out = std::move(*s);
    return {};
}

Status read_field(json::Reader& r, std::optional<std::string>& out) {
    auto null = next_is(r, json::Kind::Null);
    if (!null) return std::move(null).error();
    if (*null) {
        out.reset();
        // The null has only been peeked at. It must be consumed here, or the caller's next step
        // through the object or array would start on it.
        return r.read_null();
    }
    auto s = r.read_string();
    if (!s) return std::move(s).error();
    out = std::move(*s);
    return {};
}

// Two kinds of failure are told apart: a value that is no integer gives "invalid type", an integer
// outside the range gives "invalid value". So "7" in quotes and 1.5 fail by type,
// 9223372036854775808 by value.
Status read_field(json::Reader& r, std::int64_t& out) {
    auto number = next_is(r, json::Kind::Number);
    if (!number) return std::move(number).error();
    if (!*number) return r.invalid_type("i64");
    auto n = r.read_number();
    if (!n) return std::move(n).error();
    switch (n->type) {
    case json::Number::Type::Signed: out = n->i; return {};
    case json::Number::Type::Unsigned:
        if (n->u > I64_MAX) return invalid_value(r, n->text, "i64");
        out = static_cast<std::int64_t>(n->u);
        return {};
    case json::Number::Type::BigInteger: return invalid_value(r, n->text, "i64");
    // Leaves the switch for the type error below it; the integer cases have all returned by then.
    case json::Number::Type::Float: break;
    }
    return r.error(fmt::format("invalid type: {}, expected i64", json::describe(*n)));
}

Status read_field(json::Reader& r, std::optional<std::uint64_t>& out) {
    auto kind = r.peek();
    if (!kind) return std::move(kind).error();
    if (*kind == json::Kind::Null) {
        out.reset();
        return r.read_null();
    }
    if (*kind != json::Kind::Number) return r.invalid_type("u64");
    auto n = r.read_number();
    if (!n) return std::move(n).error();
    switch (n->type) {
    case json::Number::Type::Unsigned: out = n->u; return {};
    // Refused without looking at the value, so this relies on the reader using Signed for negative
    // numbers alone. The take_field counterpart tests the sign itself.
    case json::Number::Type::Signed:
    case json::Number::Type::BigInteger: return invalid_value(r, n->text, "u64");
    case json::Number::Type::Float: break;
    }
    return r.error(fmt::format("invalid type: {}, expected u64", json::describe(*n)));
}

Status read_field(json::Reader& r, bool& out) {
    auto b = r.read_bool();
    if (!b) return std::move(b).error();
    out = *b;
    return {};
}

Status read_field(json::Reader& r, std::optional<bool>& out) {
    auto null = next_is(r, json::Kind::Null);
    if (!null) return std::move(null).error();
    if (*null) {
        out.reset();
        return r.read_null();
    }
    auto b = r.read_bool();
    if (!b) return std::move(b).error();
    out = *b;
    return {};
}

// A null is stored as a JSON null here, whereas the optional overload turns it into an empty
// optional.
Status read_field(json::Reader& r, json::Value& out) {
    auto v = r.read_value();
    if (!v) return std::move(v).error();
    out = std::move(*v);
    return {};
}

Status read_field(json::Reader& r, std::optional<json::Value>& out) {
    auto null = next_is(r, json::Kind::Null);
    if (!null) return std::move(null).error();
    if (*null) {
        out.reset();
        return r.read_null();
    }
    auto v = r.read_value();
    if (!v) return std::move(v).error();
    out = std::move(*v);
    return {};
}

// Null gives no list, while [] gives a list with no elements, so callers can tell the two apart.
// Elements may be of any JSON kind.
Status read_field(json::Reader& r, std::optional<std::vector<json::Value>>& out) {
    auto null = next_is(r, json::Kind::Null);
    if (!null) return std::move(null).error();
    if (*null) {
        out.reset();
        return r.read_null();
    }
    if (auto st = r.begin_array(); !st) return st;
    // Filled apart from the member and moved over at the end, so a malformed element halfway
    // leaves no partial list in the record.
    std::vector<json::Value> items;
    bool first = true;
    for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto v = r.read_value();
        if (!v) return std::move(v).error();
        items.push_back(std::move(*v));
    }
    out = std::move(items);
    return {};
}

// [SECTION] Fields from a parsed value

Status take_field(const json::Value& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
}

Status take_field(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return {};
}

// The unsigned test has to come first, because is_number_integer also holds for unsigned numbers.
// With the order turned round, 9223372036854775808 would skip the range check and be converted to
// a negative number.
Status take_field(const json::Value& v, std::int64_t& out) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > I64_MAX) return invalid_value(std::to_string(u), "i64");
        out = static_cast<std::int64_t>(u);
        return {};
    }
    if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
        return {};
    }
    return invalid_type(v, "i64");
}

Status take_field(const json::Value& v, std::optional<std::uint64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (v.is_number_unsigned()) {
        out = v.get<std::uint64_t>();
        return {};
    }
    if (v.is_number_integer()) {
        // An integer stored as signed is not necessarily negative: 5 held that way is accepted, -1
        // is refused.
        auto i = v.get<std::int64_t>();
        if (i < 0) return invalid_value(std::to_string(i), "u64");
        out = static_cast<std::uint64_t>(i);
        return {};
    }
    return invalid_type(v, "u64");
}

Status take_field(const json::Value& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status take_field(const json::Value& v, std::optional<bool>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Status take_field(const json::Value& v, json::Value& out) {
    out = v;
    return {};
}

// Without the null branch the assignment would give an optional that holds a JSON null, and
// has_value() would be true for a field the server left null.
Status take_field(const json::Value& v, std::optional<json::Value>& out) {
    if (v.is_null()) {
        out.reset();
    } else {
        out = v;
    }
    return {};
}

Status take_field(const json::Value& v, std::optional<std::vector<json::Value>>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // Copies the whole array, so the record does not depend on the parsed answer staying alive.
    out = v.get_ref<const json::Value::array_t&>();
    return {};
}

// [SECTION] Record-level errors

Error not_a_record(json::Reader& r, std::string_view name) {
    // read_record has only peeked at this point, so the reader still stands on the offending value
    // and can name its kind.
    return r.invalid_type(fmt::format("struct {}", name));
}

// Same wording for the parsed form: a number where a folder belongs ends in "expected struct
// Folder".
Error not_a_record(const json::Value& v, std::string_view name) {
    return invalid_type(v, fmt::format("struct {}", name));
}

// Reported at the end of the repeated key; read_record returns before reading the second value, so
// the member keeps the first one.
Error duplicate_field(const json::Reader& r, std::string_view key) {
    return r.error_at(r.key_end(), fmt::format("duplicate field `{}`", key));
}

// Raised when next_element finds an element at an index equal to the field count, such as the
// fifth element for a table of four. By then the first four are already stored.
Error too_many_elements(json::Reader& r) {
    // The element that has no field left begins where the reader stands.
    return r.error_at(r.offset() + 1, "trailing characters");
}

// The parsed form knows the array's size in advance, so it refuses before taking any element. Five
// elements for four fields give "invalid length 5"; fewer elements than fields are accepted and
// the remaining members keep their defaults.
Error too_many_elements(std::size_t count) {
    return Error(fmt::format("invalid length {}, expected fewer elements in array", count));
}

}  // namespace corvane::api::record_detail
