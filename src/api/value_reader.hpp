#pragma once
// Reading an answer text as a free JSON value.

#include <string_view>

#include "src/api/read.hpp"
#include "src/core/json.hpp"

namespace corvane::api {

template <>
struct JsonReader<json::Value> {
    static Result<json::Value> read(std::string_view text) { return json::parse(text); }
};

}  // namespace corvane::api
