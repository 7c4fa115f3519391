#pragma once
// The composer's decisions, apart from drawing: which keys it takes before the
// text box sees them, which saved prompts a "/" text offers, and the texts of
// its chips, buttons and task panel.

#include "src/api/workspace_records.hpp"
#include "src/core/json.hpp"

#include "gui/input.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {
struct PendingAttachment;
}

namespace corvane::ui::chat_view {

// [SECTION] Keys

struct ComposerKeys {
    bool send = false;         // the send key was pressed (and taken)
    bool use_prompt = false;   // Tab or Enter picked the first saved prompt (taken)
};

// Takes the composer's keys out of the frame's input, so the text box never
// sees them. With a saved-prompt match, Tab (or else Enter) with no modifier
// picks it and nothing is sent. Otherwise Ctrl+Enter sends, and with
// `send_on_enter` a plain Enter too; without it a plain Enter stays for the text box.
ComposerKeys take_composer_keys(gui::FrameInput& input, bool send_on_enter, bool has_prompt_match);

// [SECTION] Saved prompts

struct PromptMatch {
    std::string command;  // without its leading "/"s, in its stored case
    std::string name;
    std::string content;
};

inline constexpr size_t MAX_PROMPT_MATCHES = 8;

// The lower-cased text after the first "/" when the text is a "/" command:
// it begins with "/" and holds no white space. None otherwise.
std::optional<std::string> prompt_prefix(std::string_view text);
// The prompts whose command (leading "/"s removed, lower-cased) begins with
// the prefix, in list order, at most MAX_PROMPT_MATCHES.
std::vector<PromptMatch> matching_prompts(const std::vector<api::Prompt>& prompts, std::string_view prefix);
// Both steps for a composer text; empty when the text is no "/" command.
std::vector<PromptMatch> prompt_matches_for(const std::vector<api::Prompt>& prompts, std::string_view text);

// [SECTION] Texts

// "{} B" below 1 KB, "{:.0} KB" below 1 MB, else "{:.1} MB".
std::string attachment_size_text(uint64_t bytes);
// The kind mark of a chip: none while uploading (a spinner shows), else
// "🖼" for an image, "📄" for a file, "📚" for a knowledge collection.
std::optional<std::string> attachment_kind_mark(const app::PendingAttachment& attachment);

// "Select a model" with nothing selected, the first model's name, or
// "{first} +{others}" with several; cut to 23
// characters and "…" when longer than 24.
std::string model_chip_text(const std::string& first_name, size_t selected);

// "{m}:{ss}" of the elapsed whole seconds (never negative).
std::string recording_time_text(double started, double now);

// [SECTION] Task panel

struct TaskRow {
    std::string status;   // "pending" when missing or not a text
    std::string content;  // empty when missing or not a text
};
TaskRow read_task(const json::Value& task);
size_t completed_tasks(const std::vector<json::Value>& tasks);
std::string task_summary(size_t completed, size_t total);

// [SECTION] Feature switches

enum class Feature : uint8_t { WebSearch, Image, CodeInterpreter };

struct FeatureToggle {
    Feature feature;
    const char* icon;
    const char* label;
};

inline constexpr FeatureToggle FEATURE_TOGGLES[] = {
    {Feature::WebSearch, "\xF0\x9F\x8C\x90", "Web Search"},
    {Feature::Image, "\xF0\x9F\x96\xBC", "Image"},
    {Feature::CodeInterpreter, "</>", "Code Interpreter"},
};

// [SECTION] Knowledge

// A knowledge base as a ready attachment: a collection record, no upload.
app::PendingAttachment knowledge_attachment(const api::Knowledge& base);

}  // namespace corvane::ui::chat_view
