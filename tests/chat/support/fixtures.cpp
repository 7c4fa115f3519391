/*
 * Loads test data by name and turns JSON text into chat records, throwing on failure so that a
 * test stops with the cause.
 */
#include "tests/chat/support/fixtures.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::chat::testing {

std::string read_fixture(const std::string& name) {
    // The path starts at the source directory, so the working directory does not matter; binary
    // mode keeps line endings unchanged.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/chat/data/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

api::ChatRecord chat_record(const std::string& json_text) {
    auto record = api::JsonReader<api::ChatRecord>::read(json_text);
    if (!record) throw std::runtime_error("fixture does not read: " + record.error().to_string());
    return std::move(record).value();
}

}  // namespace corvane::chat::testing
