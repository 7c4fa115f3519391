#pragma once
// Reading chat fixtures from tests/chat/data.

#include <string>

#include "src/api/records.hpp"

namespace corvane::chat::testing {

std::string read_fixture(const std::string& name);
api::ChatRecord chat_record(const std::string& json_text);

}  // namespace corvane::chat::testing
