#pragma once
// Rows that edit a generation-parameter object in place: a chat's "params" or
// the default parameters of the user's server-side settings. An absent key
// leaves the parameter to the model or the server; a present key overrides it.
// The rows keep no state: each frame they read the object and write it back,
// and the caller saves or sends it.

#include "src/core/json.hpp"

#include "gui/ui.hpp"

#include <span>
#include <string>
#include <string_view>

namespace corvane::ui {

// [SECTION] Drawing

// A number with a Default/Custom switch and, while custom, a slider over the
// inclusive range [min, max] (values snap to multiples of a step that is not 0).
void param_row(gui::Ui& ui, json::Value& params, std::string_view key, std::string_view label, double step,
               double default_value, double min, double max);

// One entry of a choice row: its label and the value it stands for.
struct ParamChoice {
    std::string_view label;
    json::Value value;
};

// A value picked from a short list, or left at default (the key removed).
void param_choice_row(gui::Ui& ui, json::Value& params, std::string_view key, std::string_view label,
                      std::span<const ParamChoice> choices);

// Reasoning effort, Ollama's think, and the chat template's thinking switch.
void thinking_params(gui::Ui& ui, json::Value& params);

// The numeric rows of a table below, in table order; `with_presence` adds the
// row that only the chat controls show.
void generation_param_rows(gui::Ui& ui, json::Value& params, bool with_presence);

// [SECTION] The parameters

struct NumericParam {
    std::string_view key;
    std::string_view label;
    double step;
    double default_value;
    double min, max;
    bool in_settings;  // false: shown by the chat controls only
};

// In drawing order.
std::span<const NumericParam> numeric_params();
std::span<const ParamChoice> reasoning_effort_choices();
std::span<const ParamChoice> think_choices();

// [SECTION] Decisions the rows make

// The key's number, or the default when it is missing or not a number.
double param_number(const json::Value& params, std::string_view key, double default_value);
// The JSON a number is stored as: with a step of 1 or more an integer (cut
// toward zero, saturating; NaN gives 0), else rounded to two decimals (null
// when not finite).
json::Value stored_param_value(double value, double step);
// The Default/Custom switch: removes a present key, or inserts the default.
void flip_param_custom(json::Value& params, std::string_view key, double default_value);
// JSON equality where 1 and 1.0 differ.
bool same_json(const json::Value& a, const json::Value& b);
// The label of the first choice equal to the key's value; "Default" when the
// key is absent or matches none.
std::string_view choice_label(const json::Value& params, std::string_view key, std::span<const ParamChoice> choices);

enum class TemplateThinking : uint8_t { Default, On, Off };
TemplateThinking template_thinking(const json::Value& params);
// Writes the choice when it differs from what the object holds: On and Off
// replace "custom_params"."chat_template_kwargs"; Default removes it, and an
// emptied "custom_params" goes too.
void set_template_thinking(json::Value& params, TemplateThinking state);
std::string_view template_thinking_label(TemplateThinking state);

}  // namespace corvane::ui
