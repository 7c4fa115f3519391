#pragma once
// The reading rules shared by every server record: each record is described
// by a table of its fields (key and member), and is read either in one pass
// from answer text or from an already parsed JSON value.
//
// - A record is an object read by key (every key optional, unknown keys
//   skipped, a repeated key refused) or an array read by position.
// - Each field takes exactly its kind of JSON value; anything else fails the
//   whole read with "invalid type: {found}, expected {wanted}".
// - A list is an array of records; one bad record fails the whole list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/core/error.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

// One field of a record; the member's type gives the accepted JSON values.
template <class R>
struct Field {
    using Member = std::variant<std::string R::*,                          // string
                                std::optional<std::string> R::*,           // string or null
                                std::int64_t R::*,                         // integer (i64)
                                std::optional<std::uint64_t> R::*,         // non-negative integer or null
                                bool R::*,                                 // boolean
                                std::optional<bool> R::*,                  // boolean or null
                                json::Value R::*,                          // any JSON; absent gives null
                                std::optional<json::Value> R::*,           // any JSON or null
                                std::optional<std::vector<json::Value>> R::*>;  // array or null
    std::string_view key;
    Member member;
};

template <class R>
struct RecordSpec {
    std::string_view name;  // "SessionUser": error texts say "struct SessionUser"
    std::span<const Field<R>> fields;
};

namespace record_detail {

Status read_field(json::Reader& r, std::string& out);
Status read_field(json::Reader& r, std::optional<std::string>& out);
Status read_field(json::Reader& r, std::int64_t& out);
Status read_field(json::Reader& r, std::optional<std::uint64_t>& out);
Status read_field(json::Reader& r, bool& out);
Status read_field(json::Reader& r, std::optional<bool>& out);
Status read_field(json::Reader& r, json::Value& out);
Status read_field(json::Reader& r, std::optional<json::Value>& out);
Status read_field(json::Reader& r, std::optional<std::vector<json::Value>>& out);

Status take_field(const json::Value& v, std::string& out);
Status take_field(const json::Value& v, std::optional<std::string>& out);
Status take_field(const json::Value& v, std::int64_t& out);
Status take_field(const json::Value& v, std::optional<std::uint64_t>& out);
Status take_field(const json::Value& v, bool& out);
Status take_field(const json::Value& v, std::optional<bool>& out);
Status take_field(const json::Value& v, json::Value& out);
Status take_field(const json::Value& v, std::optional<json::Value>& out);
Status take_field(const json::Value& v, std::optional<std::vector<json::Value>>& out);

// Errors of the parts that do not depend on the record type.
Error not_a_record(json::Reader& r, std::string_view name);
Error not_a_record(const json::Value& v, std::string_view name);
Error duplicate_field(const json::Reader& r, std::string_view key);
Error too_many_elements(json::Reader& r);
Error too_many_elements(std::size_t count);

}  // namespace record_detail

// Reads one record at the reader's position.
template <class R>
Status read_record(json::Reader& r, const RecordSpec<R>& spec, R& out) {
    auto kind = r.peek();
    if (!kind) return std::move(kind).error();
    auto read_member = [&](const Field<R>& f) -> Status {
        return std::visit([&](auto m) { return record_detail::read_field(r, out.*m); }, f.member);
    };
    if (*kind == json::Kind::Object) {
        if (auto st = r.begin_object(); !st) return st;
        std::uint64_t seen = 0;  // records have far fewer than 64 fields
        bool first = true;
        std::string key;
        for (;;) {
            auto more = r.next_member(first, key);
            if (!more) return std::move(more).error();
            if (!*more) return {};
            std::size_t index = 0;
            while (index < spec.fields.size() && spec.fields[index].key != key) ++index;
            if (index == spec.fields.size()) {
                if (auto st = r.skip_value(); !st) return st;
                continue;
            }
            if (seen & (std::uint64_t{1} << index)) return record_detail::duplicate_field(r, key);
            seen |= std::uint64_t{1} << index;
            if (auto st = read_member(spec.fields[index]); !st) return st;
        }
    }
    if (*kind == json::Kind::Array) {
        if (auto st = r.begin_array(); !st) return st;
        bool first = true;
        for (std::size_t index = 0;; ++index) {
            auto more = r.next_element(first);
            if (!more) return std::move(more).error();
            if (!*more) return {};
            if (index == spec.fields.size()) return record_detail::too_many_elements(r);
            if (auto st = read_member(spec.fields[index]); !st) return st;
        }
    }
    return record_detail::not_a_record(r, spec.name);
}

// One record that is the whole answer text.
template <class R>
Result<R> record_from_text(std::string_view text, const RecordSpec<R>& spec) {
    json::Reader r(text);
    R out{};
    if (auto st = read_record(r, spec, out); !st) return std::move(st).error();
    if (auto st = r.finish(); !st) return std::move(st).error();
    return out;
}

// A list of records that is the whole answer text.
template <class R>
Result<std::vector<R>> list_from_text(std::string_view text, const RecordSpec<R>& spec) {
    json::Reader r(text);
    std::vector<R> out;
    if (auto st = r.begin_array(); !st) return std::move(st).error();
    bool first = true;
    for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        R& item = out.emplace_back();
        if (auto st = read_record(r, spec, item); !st) return std::move(st).error();
    }
    if (auto st = r.finish(); !st) return std::move(st).error();
    return out;
}

// One record from a parsed value; errors carry no text position.
template <class R>
Result<R> record_from_value(const json::Value& v, const RecordSpec<R>& spec) {
    R out{};
    auto take_member = [&](const Field<R>& f, const json::Value& item) -> Status {
        return std::visit([&](auto m) { return record_detail::take_field(item, out.*m); }, f.member);
    };
    if (v.is_object()) {
        for (const auto& [key, item] : v.get_ref<const json::Value::object_t&>()) {
            for (const auto& f : spec.fields) {
                if (f.key != key) continue;
                if (auto st = take_member(f, item); !st) return std::move(st).error();
                break;
            }
        }
        return out;
    }
    if (v.is_array()) {
        const auto& items = v.get_ref<const json::Value::array_t&>();
        if (items.size() > spec.fields.size()) return record_detail::too_many_elements(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (auto st = take_member(spec.fields[i], items[i]); !st) return std::move(st).error();
        }
        return out;
    }
    return record_detail::not_a_record(v, spec.name);
}

// A list of records from a parsed value: the array under `key` when the value
// is an object holding it, else the value itself; each element read by `read`.
template <class R>
Result<std::vector<R>> list_from_value(const json::Value& v, std::string_view key, Result<R> (*read)(const json::Value&)) {
    const json::Value* list = &v;
    if (v.is_object()) {
        const auto& members = v.get_ref<const json::Value::object_t&>();
        auto it = members.find(std::string(key));
        if (it != members.end()) list = &it->second;
    }
    if (!list->is_array()) return Error("invalid type: " + json::describe(*list) + ", expected a sequence");
    std::vector<R> out;
    out.reserve(list->size());
    for (const auto& item : list->get_ref<const json::Value::array_t&>()) {
        auto record = read(item);
        if (!record) return std::move(record).error();
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace corvane::api
