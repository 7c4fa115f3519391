/*
 * Runs sliders, drag values, radio buttons, links and drag and drop inside a harness that feeds
 * pointer and key input to a UI closure, then checks the variables bound to the widgets. The
 * number helpers are tested first, by direct calls. Closures capture the test's locals by
 * reference, so those must outlive the harness. Flags gathered with `|=` remember a change from an
 * earlier frame, while plainly assigned ones hold only the latest frame's answer.
 */
#include "gui/slider.hpp"

#include <gtest/gtest.h>

#include "gui/choice_widgets.hpp"
#include "gui/drag_and_drop.hpp"
#include "gui/testing/harness.hpp"

namespace gui {
namespace {

using testing::Harness;

TEST(SliderMath, ClampAndSnap) {
    struct Case {
        double value, min, max, step;
        bool integer;
        double expected;
    };
    // A step of 0 means no snapping. With a step the nearest multiple wins, even over a closer
    // range end: 0.99 in 0..1 by 0.3 gives 0.9, not 1. A reversed range (10, 0) still admits 7,
    // NaN becomes the minimum, and an integer stays inside fractional bounds, so 0.2 in 0.5..3.5
    // becomes 1.
    const Case cases[] = {
        {5, 0, 10, 0, false, 5},       {-3, 0, 10, 0, false, 0},   {12, 0, 10, 0, false, 10},
        {0.37, 0, 1, 0.25, false, 0.25}, {0.38, 0, 1, 0.25, false, 0.5}, {0.99, 0, 1, 0.3, false, 0.9},
        {7, 10, 0, 0, false, 7},       {2.6, 0, 5, 0, true, 3},    {0.2, 0.5, 3.5, 0, true, 1},
        {std::nan(""), 1, 2, 0, false, 1}, {1.07, 0.5, 2, 0.05, false, 1.05},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(clamp_and_snap(c.value, c.min, c.max, c.step, c.integer), c.expected, 1e-9)
            << c.value << " in " << c.min << ".." << c.max << " step " << c.step;
    EXPECT_EQ(decimals_for_step(0.05), 2);
    EXPECT_EQ(decimals_for_step(1), 0);
    // Rounding to two decimals leaves zero, which must not keep its minus sign.
    EXPECT_EQ(format_number(-0.0001, 2), "0.00");
    EXPECT_EQ(format_number(1.5, 1), "1.5");
    // The whole text, apart from spaces around it, must be one finite decimal number: trailing
    // words, hex, inf, nan and overflow all give nullopt.
    const std::pair<const char*, std::optional<double>> typed[] = {
        {"42", 42.0}, {" -1.5 ", -1.5}, {"2e3", 2000.0}, {"+.25", 0.25}, {"", std::nullopt},
        {"five", std::nullopt}, {"3 items", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e999", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& [text, expected] : typed) EXPECT_EQ(parse_number(text), expected) << text;
}

struct SliderProbe {
    double value = 1.0;
    // Starts above the second slider's maximum of 3, so a run without input must already write to
    // it.
    float scale = 5.0f;
    bool changed = false;
};

// The harness keeps a reference to `p`, so the probe must live as long as the harness returned.
Harness slider_harness(SliderProbe& p) {
    return Harness::for_ui([&p](Ui& ui) {
        // A step of 0.5 shows one decimal, hence the "1.0×" the tests search for.
        p.changed |= ui.add(Slider(p.value, 0.0, 2.0).step(0.5).width(200).suffix("×")).changed();
        ui.add(Slider(p.scale, 0.5f, 3.0f).show_value(false));
    });
}

TEST(Slider, OutOfRangeValuesAreClampedAndWrittenBack) {
    SliderProbe p;
    Harness h = slider_harness(p);
    h.run();
    EXPECT_FLOAT_EQ(p.scale, 3.0f);
    EXPECT_DOUBLE_EQ(p.value, 1.0);
    EXPECT_TRUE(h.find("1.0×"));
}

TEST(Slider, DraggingTheRailSetsSnappedValues) {
    SliderProbe p;
    Harness h = slider_harness(p);
    h.run();
    // The rail is the first 200 points of the row; its value box follows.
    const float y = h.find("1.0×", WidgetRole::Slider)->rect.center().y;
    // x = 60 is 0.3 of the 200-point rail, about 0.6 in 0..2, which snaps to 0.5.
    h.drag({10, y}, {60, y});
    EXPECT_DOUBLE_EQ(p.value, 0.5);
    EXPECT_TRUE(p.changed);
    h.click_at({199, y});
    EXPECT_DOUBLE_EQ(p.value, 2.0);
    h.click_at({2, y});
    EXPECT_DOUBLE_EQ(p.value, 0.0);
    // The focused slider moves one step per arrow key.
    h.press_key(Key::ArrowRight);
    EXPECT_DOUBLE_EQ(p.value, 0.5);
}

TEST(DragValue, DragChangesByTheSpeedWithinTheRange) {
    int count = 3;
    Harness h = Harness::for_ui([&](Ui& ui) { ui.add(DragValue(count).speed(0.1).range(0, 10).suffix(" items")); });
    h.run();
    auto box = h.find("3 items", WidgetRole::DragValue);
    ASSERT_TRUE(box);
    const Pos2 c = box->rect.center();
    // 40 points at 0.1 per point add 4 to the 3.
    h.drag(c, {c.x + 40, c.y});
    EXPECT_EQ(count, 7);
    // This would add 40, so the range stops it at 10.
    h.drag(c, {c.x + 400, c.y});
    EXPECT_EQ(count, 10);
    // An arrow key moves an integer by a whole 1, not by the drag speed of 0.1.
    h.press_key(Key::ArrowLeft);
    EXPECT_EQ(count, 9);
}

TEST(DragValue, TypedEntryAppliesTheClampedNumberOnEnterAndEscapeKeepsTheOld) {
    int count = 3;
    bool changed = false;
    Harness h = Harness::for_ui([&](Ui& ui) {
        // Gives Tab a stop ahead of the value for the keyboard part below.
        ui.button("Before");
        changed |= ui.add(DragValue(count).range(0, 10).suffix(" items")).changed();
    });
    h.run();
    auto box = h.find("3 items", WidgetRole::DragValue);
    ASSERT_TRUE(box);
    h.double_click_at(box->rect.center());
    // The field holds the bare number, without the suffix.
    auto field = h.find("3", WidgetRole::TextEdit);
    ASSERT_TRUE(field) << "a double click turns the value into a text field";
    h.type_text("42");
    h.press_key(Key::Enter);
    EXPECT_EQ(count, 10) << "the typed number is clamped to the range";
    EXPECT_TRUE(changed);
    h.run();
    EXPECT_TRUE(h.find("10 items", WidgetRole::DragValue));

    // A single click opens the field as well. The rectangle found at the start is reused, as the
    // box stays in place.
    h.click_at(box->rect.center());
    ASSERT_TRUE(h.find("10", WidgetRole::TextEdit));
    h.type_text("5");
    h.press_key(Key::Escape);
    EXPECT_EQ(count, 10) << "Escape keeps the old value";
    h.run();
    EXPECT_TRUE(h.find("10 items", WidgetRole::DragValue));

    h.click_at(box->rect.center());
    h.type_text("five");
    h.press_key(Key::Enter);
    EXPECT_EQ(count, 10) << "text that is no number changes nothing";

    // Focus from the keyboard opens the field too.
    h.run();
    h.press_key(Key::Tab);  // to the button
    h.press_key(Key::Tab);  // to the value
    h.run_until_settled();
    ASSERT_TRUE(h.find("10", WidgetRole::TextEdit));
    // Selecting all first makes the 7 replace the 10; added to it, the digits could give a number
    // clamped back to 10.
    h.press_key(Key::A, Modifiers::command_only());
    h.type_text("7");
    h.press_key(Key::Tab);
    h.run();
    EXPECT_EQ(count, 7) << "leaving the field applies the number";
}

TEST(RadioAndLink, RadioSetsTheValueAndLinkOpensItsAddress) {
    int choice = 0;
    Harness h = Harness::for_ui([&](Ui& ui) {
        radio_value(ui, choice, 0, "Zero");
        radio_value(ui, choice, 1, "One");
        ui.add(Hyperlink("https://example.org/notes", "Release notes"));
    });
    h.run();
    ASSERT_TRUE(h.click("One"));
    EXPECT_EQ(choice, 1);
    h.run();
    EXPECT_EQ(h.find("One")->selected, true);
    EXPECT_EQ(h.find("Zero")->selected, false);
    auto link = h.find("Release notes", WidgetRole::Link);
    ASSERT_TRUE(link);
    h.press(link->rect.center());
    h.release(link->rect.center());
    const auto& urls = h.last_output().platform_output.open_urls;
    // Stops the test before `urls[0]` is read from an empty list.
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0].url, "https://example.org/notes");
    EXPECT_TRUE(urls[0].new_tab);
}

// Payloads are matched by type, so a struct of its own keeps this one apart from the int asked for
// below.
struct Chat {
    int id;
};

TEST(DragAndDrop, TypedPayloadReachesTheTargetOnRelease) {
    std::vector<int> dropped;
    bool hovering = false;
    bool dragging_anywhere = false;
    Harness h = Harness::for_ui([&](Ui& ui) {
        Response source = ui.add(Button("Chat 7").sense(Sense::click_and_drag()));
        dnd_set_drag_payload(source, Chat{7});
        ui.add_space(100);
        auto [rect, target] = ui.allocate_exact_size({200, 40}, Sense::hover_only());
        ui.label("Folder");
        // A null pointer means that no Chat is held over the target in this frame.
        hovering = dnd_hover_payload<Chat>(target) != nullptr;
        dragging_anywhere = dnd_is_dragging<Chat>(ui.ctx());
        if (auto chat = dnd_release_payload<Chat>(target)) dropped.push_back(chat->id);
        // A payload of another type is not taken.
        if (dnd_release_payload<int>(target)) dropped.push_back(-1);
        (void)rect;
    });
    h.run();
    auto source = h.find("Chat 7", WidgetRole::Button);
    auto folder = h.find("Folder");
    ASSERT_TRUE(source && folder);
    // The label sits just under the 40-point-high target, so 20 points above the label's top is
    // inside it.
    const Pos2 target{folder->rect.min.x + 20, folder->rect.min.y - 20};
    h.press(source->rect.center());
    // Moves down in fifths of the distance, so the drag is seen over several frames before the
    // release.
    for (int i = 1; i <= 5; ++i) h.hover({source->rect.center().x, source->rect.center().y + (target.y - source->rect.center().y) * i / 5.0f});
    EXPECT_TRUE(dragging_anywhere);
    EXPECT_TRUE(hovering);
    EXPECT_EQ(h.last_output().platform_output.cursor_icon, CursorIcon::Grabbing);
    h.release(target);
    EXPECT_EQ(dropped, std::vector<int>{7});
    // The flag is only recomputed when the closure runs, so one more frame is needed to see the
    // drag ended.
    h.run();
    EXPECT_FALSE(dragging_anywhere);

    // Released elsewhere: nothing is dropped and the payload is gone.
    h.drag(source->rect.center(), {source->rect.center().x + 300, source->rect.center().y});
    // The pointer moved only sideways at the button's height, so it never reached the target; the
    // single 7 is from the first drop.
    EXPECT_EQ(dropped, std::vector<int>{7});
    h.run();
    EXPECT_FALSE(dragging_anywhere);
}

}  // namespace
}  // namespace gui
