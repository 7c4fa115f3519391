#pragma once
// Typed reading of an answer text: one specialization per record or list type.

#include <string_view>

#include "src/core/error.hpp"

namespace corvane::api {

template <class T>
struct JsonReader; /* static Result<T> read(std::string_view text); */

}  // namespace corvane::api
