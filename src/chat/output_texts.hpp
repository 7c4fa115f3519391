#pragma once
// The answer texts of a reply's output items.

#include <string>
#include <vector>

#include "src/core/json.hpp"

namespace corvane::chat {

// For each object of type "message": the text of its "content" (a string,
// or its text parts joined without separator), when it is not blank.
// The texts are collected untrimmed.
std::vector<std::string> collect_output_texts(const json::Value& output);

}  // namespace corvane::chat
