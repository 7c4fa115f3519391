/*
 * Draws rows that edit a JSON object of generation parameters and holds the rules for reading and
 * writing its values. Key presence is the state: an absent key means default, and the switches and
 * lists add or erase keys. In each frame a row reads the object, draws its control and writes the
 * result back, so the caller detects changes by comparing the object. Numbers pass through
 * clamping, snapping and stored_param_value, while choices are matched with same_json. The Qwen
 * switch differs in that its flag sits two levels down, under "custom_params".
 */
#include "src/ui/settings/param_rows.hpp"

#include "src/ui/frame/palette.hpp"

#include "gui/popup.hpp"
#include "gui/slider.hpp"
#include "gui/text.hpp"
#include "gui/widgets.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace corvane::ui {

namespace {

using namespace std::string_view_literals;

constexpr float ROW_HEIGHT = 32;
constexpr float COMBO_WIDTH = 110;

// Columns are key, label, step, default, min, max and in_settings. The step also decides the
// stored type: rows with step 1 are written as integers, those with 0.05 as decimals. Presence
// penalty is the one row kept out of the settings window.
const std::array<NumericParam, 7> NUMERIC_PARAMS = {{
    {"temperature", "Temperature", 0.05, 0.8, 0, 2, true},
    {"top_p", "Top P", 0.05, 0.9, 0, 1, true},
    {"top_k", "Top K", 1, 40, 0, 200, true},
    {"max_tokens", "Max Tokens", 1, 2048, 1, 32768, true},
    {"frequency_penalty", "Frequency Penalty", 0.05, 0, -2, 2, true},
    {"presence_penalty", "Presence Penalty", 0.05, 0, -2, 2, false},
    {"seed", "Seed", 1, 0, 0, 100000, true},
}};

const std::array<ParamChoice, 3>& effort_choices() {
    // A static local is built on first use and lives until the program ends, so the spans handed
    // out over it stay valid.
    static const std::array<ParamChoice, 3> choices = {{
        {"Low", "low"},
        {"Medium", "medium"},
        {"High", "high"},
    }};
    return choices;
}

// Booleans and strings mix here, so a stored true matches "On" while the string "true" matches no
// entry.
const std::array<ParamChoice, 5>& ollama_think_choices() {
    static const std::array<ParamChoice, 5> choices = {{
        {"On", true},
        {"Off", false},
        {"Low", "low"},
        {"Medium", "medium"},
        {"High", "high"},
    }};
    return choices;
}

// Gives a pointer into the object, or null when the key is missing or the value is not an object
// at all. The pointer must not be used after that key is erased.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Turns a value of another type, null included, into an empty object, and its old content is lost.
// Callers use it just before they insert a key.
json::Value& as_object(json::Value& value) {
    if (!value.is_object()) value = json::Value::object();
    return value;
}

// The label at the left, the control at the right edge of a row at least 32 high. The
// control takes its room first; a label longer than what is left goes onto more lines.
template <class Control>
void row_layout(gui::Ui& ui, std::string_view label, Control&& control) {
    const Palette pal = palette(ui.ctx());
    ui.horizontal([&](gui::Ui& row) {
        row.set_min_height(ROW_HEIGHT);
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            control(right);
            right.with_layout(gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& left) {
                left.add(gui::Label(gui::RichText(std::string(label)).size(15).color(pal[Text])).wrap(true));
            });
        });
    });
}

}  // namespace

// [SECTION] The parameters

std::span<const NumericParam> numeric_params() { return NUMERIC_PARAMS; }
std::span<const ParamChoice> reasoning_effort_choices() { return effort_choices(); }
std::span<const ParamChoice> think_choices() { return ollama_think_choices(); }

// [SECTION] Decisions

double param_number(const json::Value& params, std::string_view key, double default_value) {
    const json::Value* v = member(params, key);
    return v && v->is_number() ? v->get<double>() : default_value;
}

json::Value stored_param_value(double value, double step) {
    if (step >= 1) {
        // NaN would pass both range checks below, as its comparisons are false, and converting it
        // to an integer is undefined.
        if (std::isnan(value)) return std::int64_t{0};
        constexpr double top = 9223372036854775807.0;  // 2^63, the first double past the limit
        // Saturating first keeps the cast below within range, since casting a double outside the
        // 64-bit range is undefined. The lower limit is exactly -2^63.
        if (value >= top) return std::numeric_limits<std::int64_t>::max();
        if (value <= -top) return std::numeric_limits<std::int64_t>::min();
        // Cuts toward zero: 40.9 becomes 40 and -2.7 becomes -2.
        return static_cast<std::int64_t>(std::trunc(value));
    }
    // Removes the noise of binary fractions and slider positions: 0.847 is stored as 0.85. A huge
    // value can overflow to infinity when multiplied, and is then stored as null.
    const double rounded = std::round(value * 100) / 100;
    if (!std::isfinite(rounded)) return nullptr;
    return rounded;
}

void flip_param_custom(json::Value& params, std::string_view key, double default_value) {
    if (member(params, key)) {
        params.erase(std::string(key));
        return;
    }
    // JSON has no NaN or infinity, so such a default goes in as null; the key is still present and
    // counts as custom. The default is inserted as a double, and param_row turns it into an
    // integer where the step asks for one, so 40.0 ends as 40.
    as_object(params)[std::string(key)] = std::isfinite(default_value) ? json::Value(default_value) : json::Value();
}

bool same_json(const json::Value& a, const json::Value& b) {
    if (a.is_number() && b.is_number()) {
        // Signed and unsigned integers are the same kind; floats are another.
        if (a.is_number_float() != b.is_number_float()) return false;
    } else if (a.type() != b.type()) {
        return false;
    }
    // Plain equality would treat 1 and 1.0 as equal, which is why the kinds are compared first.
    return a == b;
}

std::string_view choice_label(const json::Value& params, std::string_view key,
                              std::span<const ParamChoice> choices) {
    const json::Value* current = member(params, key);
    if (!current) return "Default"sv;
    // A stored value outside the list also ends in "Default", although its key is still there and
    // still takes effect.
    for (const auto& choice : choices) {
        if (same_json(*current, choice.value)) return choice.label;
    }
    return "Default"sv;
}

TemplateThinking template_thinking(const json::Value& params) {
    const json::Value* custom = member(params, "custom_params");
    // A missing level or a value of the wrong type reads as Default, so odd data is tolerated
    // without being changed.
    if (!custom || !custom->is_object()) return TemplateThinking::Default;
    const json::Value* flag = json::pointer(*custom, "/chat_template_kwargs/enable_thinking");
    if (!flag || !flag->is_boolean()) return TemplateThinking::Default;
    return flag->get<bool>() ? TemplateThinking::On : TemplateThinking::Off;
}

void set_template_thinking(json::Value& params, TemplateThinking state) {
    // Returning early leaves the object untouched, including other entries under
    // "chat_template_kwargs", which a real change would drop together with the old flag.
    if (state == template_thinking(params)) return;
    json::Value& custom = as_object(as_object(params)["custom_params"]);
    if (state == TemplateThinking::Default) {
        custom.erase("chat_template_kwargs");
    } else {
        custom["chat_template_kwargs"] = json::Value{{"enable_thinking", state == TemplateThinking::On}};
    }
    // `custom` refers into the object erased here, so this has to stay the last step.
    if (custom.empty()) params.erase("custom_params");
}

std::string_view template_thinking_label(TemplateThinking state) {
    switch (state) {
        case TemplateThinking::On: return "On";
        case TemplateThinking::Off: return "Off";
        case TemplateThinking::Default: break;
    }
    return "Default";
}

// [SECTION] Drawing

void param_row(gui::Ui& ui, json::Value& params, std::string_view key, std::string_view label, double step,
               double default_value, double min, double max) {
    const Palette pal = palette(ui.ctx());
    // Taken before the switch is drawn, so the button shows the state from before a click.
    const bool custom = member(params, key) != nullptr;
    row_layout(ui, label, [&](gui::Ui& right) {
        const char* text = custom ? "Custom" : "Default";
        if (right.add(gui::Button(gui::RichText(text).size(12.5f).color(pal[Muted])).frame(false)).clicked()) {
            flip_param_custom(params, key, default_value);
        }
    });
    // Looks the key up again, because the click above may have added or removed it; the slider
    // appears or vanishes in the same frame.
    if (!member(params, key)) return;

    // std::clamp needs its lower bound first, so reversed limits are put in order.
    const double lo = std::min(min, max), hi = std::max(min, max);
    const double stored = param_number(params, key, default_value);
    // Drawing clamps; snapping to the step waits for the user's hand.
    const double clamped = std::isnan(stored) ? lo : std::clamp(stored, lo, hi);
    double value = clamped;
    // The key gives each row's slider its own id, so dragging one does not affect another.
    ui.push_id(key, [&](gui::Ui& line) {
        gui::Slider(value, lo, hi)
            .width(std::max(line.available_width() - 70.0f, 80.0f))
            .decimals(gui::decimals_for_step(step))
            .ui(line);
    });
    // The value differs only if the slider moved it. A stored temperature of 0.83 therefore stays
    // as it is when drawn, while a drag to 0.837 snaps to 0.85.
    if (value != clamped) value = gui::clamp_and_snap(value, lo, hi, step, false);
    // Written in every frame, moved or not, which also repairs the stored type: a string under
    // "temperature" is read as the default 0.8 and replaced by that number.
    params[std::string(key)] = stored_param_value(value, step);
}

void param_choice_row(gui::Ui& ui, json::Value& params, std::string_view key, std::string_view label,
                      std::span<const ParamChoice> choices) {
    const json::Value* found = member(params, key);
    // A copy, since a click in the list below can erase or replace the value that `found` points
    // to.
    const std::optional<json::Value> current = found ? std::optional<json::Value>(*found) : std::nullopt;
    const std::string shown(choice_label(params, key, choices));
    row_layout(ui, label, [&](gui::Ui& right) {
        gui::ComboBox(right.make_persistent_id(std::pair<std::string_view, std::string_view>("choice", key)))
            .width(COMBO_WIDTH)
            .selected_text(shown)
            .show_ui(right, [&](gui::Ui& list) {
                // Highlighted only when the key is absent, so a value that matches no choice
                // highlights nothing here, and picking "Default" removes it. The second check
                // avoids erasing from something that may not be an object.
                if (list.selectable_label(!current, "Default").clicked() && member(params, key)) {
                    params.erase(std::string(key));
                }
                for (const auto& choice : choices) {
                    const bool selected = current && same_json(*current, choice.value);
                    if (list.selectable_label(selected, std::string(choice.label)).clicked()) {
                        // The object may still be null or of another type when the first choice is
                        // made, so it is made an object first.
                        as_object(params)[std::string(key)] = choice.value;
                    }
                }
            });
    });
}

void thinking_params(gui::Ui& ui, json::Value& params) {
    param_choice_row(ui, params, "reasoning_effort", "Reasoning Effort", reasoning_effort_choices());
    param_choice_row(ui, params, "think", "Think (Ollama)", think_choices());
    const TemplateThinking read = template_thinking(params);
    // The list edits this local copy, and the object is written once after drawing, when the pick
    // differs from what was read.
    TemplateThinking chosen = read;
    row_layout(ui, "Think (Qwen · llama.cpp)", [&](gui::Ui& right) {
        gui::ComboBox(right.make_persistent_id(std::string_view("qwen_think")))
            .width(COMBO_WIDTH)
            .selected_text(std::string(template_thinking_label(read)))
            .show_ui(right, [&](gui::Ui& list) {
                for (auto state : {TemplateThinking::Default, TemplateThinking::On, TemplateThinking::Off}) {
                    gui::selectable_value(list, chosen, state, std::string(template_thinking_label(state)));
                }
            });
    });
    if (chosen != read) set_template_thinking(params, chosen);
}

void generation_param_rows(gui::Ui& ui, json::Value& params, bool with_presence) {
    for (const auto& p : numeric_params()) {
        // Skips the rows meant for the chat controls unless the caller asks for them.
        if (!p.in_settings && !with_presence) continue;
        param_row(ui, params, p.key, p.label, p.step, p.default_value, p.min, p.max);
    }
}

}  // namespace corvane::ui
