/*
 * Carries the outcome of a step that can fail as either its value or an Error, without exceptions.
 * A function can return a plain value or an Error directly, because the constructors convert
 * implicitly. Callers test ok() before they read value() or error(), since the asserts behind that
 * rule vanish under NDEBUG.
 */
#pragma once
// A value or a readable error message, for everything the highlighter reads from outside.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace gui::highlight {

struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    // Index 0 is the value and index 1 the error; ok() relies on that order.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { assert(!ok()); return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { assert(!ok()); return *error_; }

private:
    // Empty means success, so a default-constructed Status is ok.
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace gui::highlight
