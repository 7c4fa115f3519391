#pragma once
// The JSON layer: the shared value type, a strict pull reader over text with
// positioned error messages, a whole-value parser built on it, writers and
// JSON pointer lookup.
//
// The reader never throws. Every failure comes back as an Error whose text
// ends with " at line L column C": the 1-based line and the column of the last
// character the reader had looked at when it stopped (column 0 before the
// first character of a line).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/core/error.hpp"

namespace corvane::json {

using Value = nlohmann::json;

// JSON nested deeper than this many arrays and objects is refused.
inline constexpr int MAX_DEPTH = 128;

// What the next value in the text is, judged by its first character.
enum class Kind { Null, Boolean, Number, String, Array, Object };

// A number as written: an integer without fraction or exponent keeps its
// exact value when it fits 64 bits; anything else is a float.
struct Number {
    enum class Type { Signed, Unsigned, BigInteger, Float };
    Type type = Type::Unsigned;
    std::int64_t i = 0;     // Type::Signed: negative integers
    std::uint64_t u = 0;    // Type::Unsigned: zero and positive integers
    double f = 0;           // Type::Float, and the nearest double of a BigInteger
    std::string_view text;  // the number as written in the source

    bool is_integer() const { return type != Type::Float; }
};

// Describes a value for "invalid type" messages: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);
std::string describe(const Number& n);
std::string describe_string(std::string_view s);
// Shortest text that reads back as the same double, with ".0" on whole numbers.
std::string format_float(double f);

// What the reader does when an object holds the same key twice.
enum class DuplicateKeys { Reject, KeepLast };

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The kind of the next value; fails on end of input or a character that
    // cannot start a value.
    Result<Kind> peek();

    Status read_null();
    Result<bool> read_bool();
    Result<Number> read_number();
    Result<std::string> read_string();

    // Arrays: begin_array() consumes "[", then call next_element(first) before
    // each element; it returns false once the closing "]" is consumed.
    Status begin_array();
    Result<bool> next_element(bool& first);
    // Objects: begin_object() consumes "{", then next_member(first, key) reads
    // the next key and its ":"; it returns false once "}" is consumed.
    Status begin_object();
    Result<bool> next_member(bool& first, std::string& key);

    // Reads any value whole.
    Result<Value> read_value(DuplicateKeys dup = DuplicateKeys::Reject);
    // Checks and passes over any value without building it.
    Status skip_value();
    // Only white space may follow the last value.
    Status finish();

    // "invalid type: {found}, expected {expected}" for the value that comes
    // next: a scalar is read whole (a malformed one gives its own syntax
    // error), an array or object only up to its opening bracket.
    Error invalid_type(std::string_view expected);

    // Appends the position of the last character looked at.
    Error error(std::string message) const { return error_at(pos_, std::move(message)); }
    // Appends the position after consuming `end` bytes.
    Error error_at(std::size_t end, std::string message) const;

    std::size_t offset() const { return pos_; }
    // Where the key last read by next_member() ended (after its closing quote).
    std::size_t key_end() const { return key_end_; }

private:
    void skip_ws();
    Status enter();
    Status read_literal(std::string_view word);
    Status read_string_into(std::string& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t key_end_ = 0;
    int depth_ = 0;
    std::string scratch_;
};

// Parses exactly one JSON value; only white space may follow it. Keeps
// integers (signed and unsigned) apart from floats.
Result<Value> parse(std::string_view text, DuplicateKeys dup = DuplicateKeys::Reject);

// Two-space indent, no final line feed. Invalid UTF-8 in strings is written
// as U+FFFD instead of failing.
std::string write_pretty(const Value& v);
std::string write_compact(const Value& v);

// Looks up an RFC 6901 pointer ("/a/0/b", "~0" for "~", "~1" for "/"); the
// empty pointer is the value itself. Null when it finds nothing or the
// pointer is malformed.
const Value* pointer(const Value& v, std::string_view ptr);

}  // namespace corvane::json
