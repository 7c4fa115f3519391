#pragma once
// Facts from the server's public configuration (GET /api/config).

#include "src/app/rules/json_lists.hpp"

#include <string>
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

    friend bool operator==(const ServerConfig&, const ServerConfig&) = default;
};

}  // namespace corvane::app
