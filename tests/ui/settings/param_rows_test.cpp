/*
 * Draws the parameter rows in a windowless gui harness and checks the JSON object they edit. That
 * object is the only state: each harness captures a `Value` by reference, a frame or a click
 * rewrites it in place, and the test then compares it with the JSON it expects. The functions
 * behind the rows, such as the number conversion, the choice labels and the template thinking
 * setting, are also called directly where no widget is needed. Number types matter as well as
 * number values here, so `same_json` stands in wherever plain equality is too loose.
 */
#include "src/ui/settings/param_rows.hpp"

#include "gui/testing/harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corvane::ui {
namespace {

using gui::WidgetRole;
using gui::testing::Harness;
using json::Value;

// One frame of the settings-side rows over `params`.
Value after_one_frame(Value params) {
    // `params` is this function's own copy, captured by reference: the rows rewrite the copy, the
    // caller's case stays as it was for the failure message, and the result is returned. The false
    // argument selects the settings side, which has no row for `presence_penalty`.
    Harness h = Harness::for_ui([&](gui::Ui& ui) { generation_param_rows(ui, params, false); }, {700, 900});
    h.run();
    return params;
}

TEST(ParamRows, DrawingNormalisesPresentValuesAndLeavesAbsentOnes) {
    struct Case {
        Value in, out;
    };
    const std::vector<Case> cases = {
        {{{"top_k", 40.0}}, {{"top_k", 40}}},                       // a whole step: stored as an integer
        {{{"temperature", 0.123}}, {{"temperature", 0.12}}},       // two decimals, not snapped to the step
        {{{"max_tokens", 100000}}, {{"max_tokens", 32768}}},       // clamped into the range
        {{{"seed", -5}}, {{"seed", 0}}},
        {{{"frequency_penalty", -7.5}}, {{"frequency_penalty", -2.0}}},
        {{{"temperature", "hot"}}, {{"temperature", 0.8}}},        // not a number: the default
        {{{"presence_penalty", 9}}, {{"presence_penalty", 9}}},    // not a row of the settings side
        {Value::object(), Value::object()},
    };
    for (const auto& c : cases) {
        const Value out = after_one_frame(c.in);
        EXPECT_EQ(out, c.out) << c.in.dump();
        // Plain equality accepts 40.0 for 40, so it would not notice a `top_k` left as a float.
        // Going through the expected keys with `same_json` checks the stored type too. The empty
        // case has no keys to go through and rests on the comparison above.
        for (const auto& [key, want] : c.out.items()) {
            EXPECT_TRUE(same_json(out[key], want)) << c.in.dump() << " gave " << out.dump();
        }
    }
    // The opposite direction of the `top_k` case: with a fractional step an integer 1 comes back
    // as the float 1.0.
    EXPECT_TRUE(after_one_frame({{"temperature", 1}})["temperature"].is_number_float());
}

TEST(ParamRows, DefaultSwitchInsertsTheDefaultAndCustomRemovesTheKey) {
    Value params = Value::object();
    // The numbers are the step 0.05, the default 0.8 and the range 0 to 2. With no `temperature`
    // key the row has just a Default button and no slider.
    Harness h = Harness::for_ui([&](gui::Ui& ui) { param_row(ui, params, "temperature", "Temperature", 0.05, 0.8, 0, 2); });
    h.run();
    EXPECT_FALSE(h.find_by_role(WidgetRole::Slider).size());
    ASSERT_TRUE(h.click("Default", WidgetRole::Button));
    EXPECT_EQ(params, (Value{{"temperature", 0.8}}));
    // The click has already changed `params`; this frame draws the row again from the key that is
    // now present, which brings the slider and the Custom button.
    h.run();
    EXPECT_EQ(h.find_by_role(WidgetRole::Slider).size(), 1u);
    ASSERT_TRUE(h.click("Custom", WidgetRole::Button));
    EXPECT_EQ(params, Value::object());
}

TEST(ParamRows, MovingTheSliderSnapsToTheStep) {
    Value params = {{"temperature", 0.123}};
    Harness h = Harness::for_ui([&](gui::Ui& ui) { param_row(ui, params, "temperature", "Temperature", 0.05, 0.8, 0, 2); });
    h.run();
    auto slider = h.find_by_role(WidgetRole::Slider);
    ASSERT_EQ(slider.size(), 1u);
    const gui::Rect r = slider[0].rect;
    // The drag ends at 61% of the width, which on a range of 0 to 2 is about 1.22. The bounds 0.9
    // and 1.5 leave room for the slider's margins, so the test does not depend on its exact
    // geometry.
    h.drag({r.min.x + 10, r.center().y}, {r.min.x + r.width() * 0.61f, r.center().y});
    const double v = params["temperature"].get<double>();
    EXPECT_GT(v, 0.9);
    EXPECT_LT(v, 1.5);
    // `std::remainder` measures the signed distance to the nearest multiple of the step. A value a
    // hair under 1.2 gives almost 0 here, where `std::fmod` could give almost 0.05 and fail.
    EXPECT_NEAR(std::remainder(v, 0.05), 0.0, 1e-9) << v;
}

TEST(ParamRows, StoredValues) {
    // A whole step gives an integer, and 1e300 does not fit in one: casting it directly would be
    // undefined behaviour, so the result stops at the int64 limits. NaN becomes 0, and -3.9 loses
    // its fraction towards zero, giving -3 and not -4.
    EXPECT_TRUE(same_json(stored_param_value(1e300, 1), Value(std::numeric_limits<int64_t>::max())));
    EXPECT_TRUE(same_json(stored_param_value(-1e300, 1), Value(std::numeric_limits<int64_t>::min())));
    EXPECT_TRUE(same_json(stored_param_value(std::nan(""), 1), Value(0)));
    EXPECT_TRUE(same_json(stored_param_value(-3.9, 1), Value(-3)));
    // A fractional step rounds to two decimals, with the half going up: 0.125 becomes 0.13.
    // Infinity has no JSON number and is stored as null.
    EXPECT_TRUE(same_json(stored_param_value(0.125, 0.05), Value(0.13)));
    EXPECT_TRUE(stored_param_value(std::numeric_limits<double>::infinity(), 0.05).is_null());
    Value params = Value::object();
    // Flipping an absent key inserts the default. A NaN default with this fractional-step
    // conversion gives null, yet the key exists, and presence of the key is what makes a row
    // custom.
    flip_param_custom(params, "x", std::nan(""));
    EXPECT_TRUE(params.contains("x") && params["x"].is_null());
}

TEST(ParamRows, ChoiceLabelsUseStrictEquality) {
    struct Case {
        Value params;
        const char* key;
        const char* shown;
    };
    // A value equal to none of the choices is labelled Default, just like an absent key. That is
    // why "minimal" and the number 1 both read Default, while true reads On.
    const std::vector<Case> cases = {
        {{{"reasoning_effort", "minimal"}}, "reasoning_effort", "Default"},
        {{{"reasoning_effort", "high"}}, "reasoning_effort", "High"},
        {Value::object(), "reasoning_effort", "Default"},
        {{{"think", "low"}}, "think", "Low"},
        {{{"think", 1}}, "think", "Default"},
        {{{"think", true}}, "think", "On"},
        {{{"think", false}}, "think", "Off"},
    };
    for (const auto& c : cases) {
        auto choices = std::string(c.key) == "think" ? think_choices() : reasoning_effort_choices();
        EXPECT_EQ(choice_label(c.params, c.key, choices), c.shown) << c.params.dump();
    }
    EXPECT_FALSE(same_json(Value(1), Value(1.0)));
    // Signed and unsigned integers of the same value count as the same, since the sign type is a
    // detail of how the number was built or parsed. Integer against float and bool against number
    // do not.
    EXPECT_TRUE(same_json(Value(1), Value(1u)));
    EXPECT_FALSE(same_json(Value(true), Value(1)));
}

TEST(ParamRows, UnknownChoiceStaysUntilDefaultIsPicked) {
    Value params = {{"reasoning_effort", "minimal"}};
    Harness h = Harness::for_ui([&](gui::Ui& ui) {
        param_choice_row(ui, params, "reasoning_effort", "Reasoning Effort", reasoning_effort_choices());
    });
    h.run();
    EXPECT_EQ(params["reasoning_effort"], "minimal");
    // The button and the list entry share the text "Default", so the role tells them apart: the
    // button opens the list, the next frame draws it, and the selectable label is the entry.
    ASSERT_TRUE(h.click("Default", WidgetRole::Button));
    h.run();
    auto entry = h.find("Default", WidgetRole::SelectableLabel);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->selected.value_or(true));  // the key is present, so Default is not the selection
    ASSERT_TRUE(h.click("Default", WidgetRole::SelectableLabel));
    EXPECT_EQ(params, Value::object());
    h.run();
    ASSERT_TRUE(h.click("Default", WidgetRole::Button));
    h.run();
    ASSERT_TRUE(h.click("Medium", WidgetRole::SelectableLabel));
    EXPECT_EQ(params, (Value{{"reasoning_effort", "medium"}}));
}

TEST(ParamRows, TemplateThinkingReadsAndWrites) {
    // Only a real bool under `enable_thinking` counts. A string in place of `custom_params`, or
    // "yes" in place of the bool, reads as Default without an error.
    EXPECT_EQ(template_thinking({{"custom_params", "x"}}), TemplateThinking::Default);
    EXPECT_EQ(template_thinking({{"custom_params", {{"chat_template_kwargs", {{"enable_thinking", "yes"}}}}}}),
              TemplateThinking::Default);
    EXPECT_EQ(template_thinking({{"custom_params", {{"chat_template_kwargs", {{"enable_thinking", true}}}}}}),
              TemplateThinking::On);

    Value params = Value::object();
    set_template_thinking(params, TemplateThinking::Off);
    EXPECT_EQ(params, (Value{{"custom_params", {{"chat_template_kwargs", {{"enable_thinking", false}}}}}}));
    // Going back to Default also removes the objects that become empty, first the kwargs and then
    // `custom_params`, so the parameters end up exactly as they began.
    set_template_thinking(params, TemplateThinking::Default);
    EXPECT_EQ(params, Value::object());

    params = {{"custom_params", "x"}};
    // A `custom_params` that is not an object cannot hold the kwargs, so the string is replaced by
    // a new object.
    set_template_thinking(params, TemplateThinking::On);
    EXPECT_EQ(params, (Value{{"custom_params", {{"chat_template_kwargs", {{"enable_thinking", true}}}}}}));

    // Default keeps the other custom parameters; On replaces the whole kwargs object.
    params = {{"custom_params", {{"stop", "x"}, {"chat_template_kwargs", {{"enable_thinking", true}, {"k", 1}}}}}};
    set_template_thinking(params, TemplateThinking::Off);
    EXPECT_EQ(params["custom_params"]["chat_template_kwargs"], (Value{{"enable_thinking", false}}));
    set_template_thinking(params, TemplateThinking::Default);
    EXPECT_EQ(params, (Value{{"custom_params", {{"stop", "x"}}}}));
}

TEST(ParamRows, TemplateThinkingComboWritesTheChoice) {
    Value params = Value::object();
    Harness h = Harness::for_ui([&](gui::Ui& ui) { thinking_params(ui, params); }, {700, 600});
    h.run();
    EXPECT_TRUE(h.shows_text("Think (Qwen · llama.cpp)"));
    // Three combos read Default; the template row is the last one drawn.
    auto combos = h.find_all("Default", WidgetRole::Button);
    ASSERT_EQ(combos.size(), 3u);
    // Three buttons carry the same text, so a click by text could not choose between them; the
    // position of the last one does.
    h.click_at(combos.back().rect.center());
    h.run();
    ASSERT_TRUE(h.click("Off", WidgetRole::SelectableLabel));
    h.run();
    EXPECT_EQ(params, (Value{{"custom_params", {{"chat_template_kwargs", {{"enable_thinking", false}}}}}}));
    // The button's new text shows the way back as well: the row reads the stored false and names
    // it Off.
    EXPECT_TRUE(h.find("Off", WidgetRole::Button));
}

}  // namespace
}  // namespace corvane::ui
