#pragma once
// Facts from the server's public configuration (GET /api/config).

#include "src/app/rules/json_lists.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

struct ServerConfig {
    std::string name = "Open WebUI";
    std::string version;
    std::vector<PromptSuggestion> default_prompt_suggestions;
    std::vector<std::string> default_models;
    bool enable_web_search = false;
    bool enable_image_generation = false;
    bool enable_code_interpreter = false;
    std::string tts_engine;
    std::string tts_voice;

    // Whether the server reports a version below `than` ("0.9.0"). An unknown or
    // unreadable version counts as a current server.
    bool older_than(std::string_view than) const;
    // Forking a chat at a message (POST /api/v1/chats/{id}/fork) is served from 0.11.
    bool serves_fork() const { return !older_than("0.11.0"); }

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

// Compares dotted version numbers ("0.6.42" < "0.9"); a part that is not a number ends the
// reading there. Absent when `version` does not begin with a number.
std::optional<bool> version_before(std::string_view version, std::string_view than);

}  // namespace corvane::app
