#pragma once
// Posts one completion body and reads the answer as it arrives.

#include <string>

#include "src/api/client.hpp"
#include "src/chat/completion_stream.hpp"
#include "src/core/error.hpp"
#include "src/core/json.hpp"
#include "src/core/runtime.hpp"

namespace corvane::chat {

// POSTs the body to /api/chat/completions asking for an event stream, reads
// the answer as lines or as one document (by its content type) and returns
// the answer text. Every delta also goes to `sink`. Reading stops at "[DONE]";
// a failure while the body arrives carries the context "stream interrupted".
rt::Task<Result<std::string>> read_completion(api::Client client, json::Value body, DeltaSink sink = {});

}  // namespace corvane::chat
