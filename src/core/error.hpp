/*
 * Lets functions return failures as values instead of throwing them. A failure starts as an
 * `Error` with one cause, and each caller on the way up may call `context` on the `Error` or on
 * the `Result` holding it to put its own message in front. The messages stay apart in a vector
 * until `to_string` joins them. Callers test `ok` before taking `value` or `error`, which assert
 * that the matching side is present.
 */
#pragma once
// An error value that carries a chain of context messages, outermost first,
// and a Result<T> holding either a value or such an error.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

// `chain_` runs from the outermost context to the cause. Error("no such file") given the contexts
// "reading a" and then "starting" prints as "starting: reading a: no such file". A default-made
// Error has an empty chain and prints as an empty text.
class Error {
public:
    Error() = default;
    explicit Error(std::string cause) { chain_.push_back(std::move(cause)); }

    // Wraps this error under a new outer context ("reading {path}").
    Error context(std::string ctx) const& {
        // The const& form leaves this error untouched and copies its chain; the && form below
        // reuses the vector of an error that is being given up.
        Error e;
        e.chain_.reserve(chain_.size() + 1);
        e.chain_.push_back(std::move(ctx));
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        return e;
    }
    Error context(std::string ctx) && {
        chain_.insert(chain_.begin(), std::move(ctx));
        return std::move(*this);
    }

    // The outermost message alone.
    const std::string& message() const {
        // The accessor returns a reference, so an empty chain needs a string that outlives the
        // call.
        static const std::string empty;
        return chain_.empty() ? empty : chain_.front();
    }
    // The innermost cause.
    const std::string& root_cause() const {
        static const std::string empty;
        return chain_.empty() ? empty : chain_.back();
    }
    const std::vector<std::string>& chain() const { return chain_; }

    // The alternate form: every context, ": ", then its cause.
    std::string to_string() const {
        std::string out;
        for (size_t i = 0; i < chain_.size(); ++i) {
            if (i) out += ": ";
            out += chain_[i];
        }
        return out;
    }

    // Two errors are equal when all their messages match in the same order.
    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

// Index 0 of the variant is success and index 1 is failure. Both constructors are implicit, so a
// function can return a plain T or an Error.
template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    // Lets a function return something T can be built from, such as a string literal for
    // Result<std::string>. The exclusions leave T, Error and Result itself to their own
    // constructors.
    template <class U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // With asserts compiled out, std::get still throws std::bad_variant_access on a failure.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // Adds an outer context to a failure; a success passes through.
    Result context(std::string ctx) && {
        if (ok()) return std::move(*this);
        // The Error that comes back turns into a Result again through the implicit constructor.
        return std::move(*this).error().context(std::move(ctx));
    }

private:
    std::variant<T, Error> v_;
};

// There is no value to hold, so success is simply the absence of an error and a default-made
// Result<void> is a success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { assert(!ok()); return *error_; }
    Error&& error() && { assert(!ok()); return std::move(*error_); }

    Result context(std::string ctx) && {
        if (ok()) return {};
        return std::move(*error_).context(std::move(ctx));
    }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace corvane
