/*
 * Exercises popups, menus and combo boxes: where they open, which clicks and keys close them, and
 * which layer gets Escape when one is nested in another. Helper functions build a harness around a
 * small Ui and a probe struct, and the closure writes what happened into the probe on each frame.
 * The tests then click, hover or type through the harness and look at the probe and at the widgets
 * shown. Many steps draw a further frame before looking, since opening or closing may show only in
 * the frame after the input.
 */
#include "gui/popup.hpp"

#include <gtest/gtest.h>

#include "gui/modal.hpp"
#include "gui/scroll_area.hpp"
#include "gui/testing/harness.hpp"

namespace gui {
namespace {

using testing::Harness;

Modifiers none() { return {}; }

struct PopupProbe {
    int acted = 0;
    // Whether Escape was still in the input once the popup had run. It is overwritten on each
    // frame, so it tells of the last one only.
    bool escape_seen_after = false;
};

// The probe is held by reference and must outlive the harness; the behaviour is copied into the
// closure.
Harness popup_harness(PopupProbe& probe, PopupCloseBehavior behavior) {
    return Harness::for_ui([&probe, behavior](Ui& ui) {
        Response open = ui.button("Open");
        const Id id = Id::make("the popup");
        // Toggled before the popup is shown, so one click on the opener passes through both this
        // line and the popup's own closing rule in the same frame.
        if (open.clicked()) ui.ctx().memory().toggle_popup(id);
        popup_below_widget(ui, id, open, {.width = 150, .close_behavior = behavior}, [&](Ui& inner) {
            inner.label("Inside");
            if (inner.button("Act").clicked()) ++probe.acted;
        });
        // Leaves room for the open popup, so that it does not cover the button below.
        ui.add_space(200);
        ui.button("Elsewhere");
        probe.escape_seen_after = ui.input().key_pressed(Key::Escape);
    });
}

TEST(Popup, OpensBelowItsButtonOrAboveItWhenThereIsNoRoomBelow) {
    struct Case {
        const char* what;
        float space_above_button;  // in a 300-point screen
        bool above;
    };
    // In a screen 300 high, 20 points above the button leave ample room below for a popup of a
    // little over 120. With 250 above, less than 50 is left below, so the popup has to go up.
    const Case cases[] = {{"room below", 20, false}, {"at the foot", 250, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float popup_height = 120;
        Harness h = Harness::for_ui(
            [&](Ui& ui) {
                ui.add_space(c.space_above_button);
                Response open = ui.button("Open");
                const Id id = Id::make("the popup");
                if (open.clicked()) ui.ctx().memory().toggle_popup(id);
                popup_below_widget(ui, id, open, {.width = 150}, [&](Ui& inner) {
                    inner.label("Inside");
                    // Pushes the two labels apart, so that their rectangles mark the popup's top
                    // and bottom.
                    inner.add_space(popup_height);
                    inner.label("Bottom");
                });
            },
            {400, 300});
        h.run();
        const auto button = h.find("Open");
        ASSERT_TRUE(button);
        h.click_at(button->rect.center());
        h.run_frames(2);
        const auto inside = h.find_text("Inside");
        ASSERT_TRUE(inside);
        const auto bottom = h.find_text("Bottom");
        ASSERT_TRUE(bottom);
        // Wholly on one side of the button.
        EXPECT_EQ(bottom->rect.max.y <= button->rect.min.y, c.above);
        // Both edges are checked, so a popup that overlaps the button fails in either case.
        EXPECT_EQ(inside->rect.min.y >= button->rect.max.y, !c.above);
    }
}

TEST(Popup, AnyClickClosesByDefault) {
    PopupProbe probe;
    Harness h = popup_harness(probe, PopupCloseBehavior::CloseOnClick);
    h.run();
    ASSERT_TRUE(h.click("Open"));
    h.run();
    ASSERT_TRUE(h.shows_text("Inside"));
    ASSERT_TRUE(h.click("Act"));
    EXPECT_EQ(probe.acted, 1);
    EXPECT_FALSE(h.shows_text("Inside"));
    // Clicking the opener again toggles it shut rather than reopening.
    h.click("Open");
    h.run();
    EXPECT_TRUE(h.shows_text("Inside"));
    // The click is both a toggle and a click outside the popup. Should the two undo each other,
    // the popup would still be showing.
    h.click("Open");
    EXPECT_FALSE(h.shows_text("Inside"));
}

TEST(Popup, ClickOutsideRuleKeepsItOpenForClicksInside) {
    PopupProbe probe;
    Harness h = popup_harness(probe, PopupCloseBehavior::CloseOnClickOutside);
    h.run();
    h.click("Open");
    h.run();
    ASSERT_TRUE(h.click("Act"));
    // The second click can succeed only if the first left the popup open.
    ASSERT_TRUE(h.click("Act"));
    EXPECT_EQ(probe.acted, 2);
    EXPECT_TRUE(h.shows_text("Inside"));
    h.click("Elsewhere");
    EXPECT_FALSE(h.shows_text("Inside"));
}

TEST(Popup, EscapeClosesItAndIsConsumed) {
    PopupProbe probe;
    // With clicks ignored, Escape is the one input in this test that can close the popup.
    Harness h = popup_harness(probe, PopupCloseBehavior::IgnoreClicks);
    h.run();
    h.click("Open");
    h.run();
    h.click("Act");
    EXPECT_TRUE(h.shows_text("Inside"));
    h.press_key(Key::Escape);
    // The flag is read after the popup in the frame of the key press, so false means that the
    // popup took the key out of the input.
    EXPECT_FALSE(probe.escape_seen_after);
    h.run();
    EXPECT_FALSE(h.shows_text("Inside"));
    h.press_key(Key::Escape);  // nothing open: others see it
    EXPECT_TRUE(probe.escape_seen_after);
}

struct MenuProbe {
    std::vector<std::string> chosen;
    bool context_open = false;
};

// Draws a menu with a submenu, a row with a context menu, and a button clear of both to click
// outside them. The probe is held by reference and must outlive the harness.
Harness menu_harness(MenuProbe& probe) {
    return Harness::for_ui([&probe](Ui& ui) {
        menu_button(ui, "File", [&](Ui& menu) {
            if (menu.button("New").clicked()) {
                probe.chosen.push_back("New");
                close_menu(menu);
            }
            menu_button(menu, "Recent", [&](Ui& sub) {
                if (sub.button("a.txt").clicked()) {
                    probe.chosen.push_back("a.txt");
                    // Called with the submenu's Ui, yet it closes the parent menu as well, as the
                    // submenu test checks.
                    close_menu(sub);
                }
            });
        });
        ui.add_space(150);
        Response row = ui.button("Row");
        context_menu(row, [&](Ui& menu) {
            if (menu.button("Rename").clicked()) {
                probe.chosen.push_back("Rename");
                close_menu(menu);
            }
        });
        // Read after the context menu has run, so a menu closed by an entry in this frame is
        // already reported as closed.
        probe.context_open = context_menu_open(row);
        ui.add_space(100);
        ui.button("Outside");
    });
}

TEST(Menu, SubmenuOpensOnHoverAndAnEntryClosesTheWholeMenu) {
    MenuProbe probe;
    Harness h = menu_harness(probe);
    h.run();
    h.click("File");
    h.run();
    ASSERT_TRUE(h.shows_text("Recent"));
    // Hovering is enough to open the submenu; no click is made on its entry.
    ASSERT_TRUE(h.hover_over("Recent"));
    h.run();
    ASSERT_TRUE(h.shows_text("a.txt"));
    ASSERT_TRUE(h.click("a.txt"));
    EXPECT_EQ(probe.chosen, std::vector<std::string>{"a.txt"});
    h.run();
    EXPECT_FALSE(h.shows_text("Recent"));
    EXPECT_FALSE(h.shows_text("a.txt"));
}

TEST(Menu, ClickOutsideOrEscapeClosesTheMenuAndItsSubmenus) {
    MenuProbe probe;
    Harness h = menu_harness(probe);
    h.run();
    h.click("File");
    h.run();
    h.hover_over("Recent");
    h.run();
    ASSERT_TRUE(h.shows_text("a.txt"));
    // One click outside must take down the submenu and its parent together, so an entry of each is
    // looked for.
    h.click("Outside");
    h.run();
    EXPECT_FALSE(h.shows_text("a.txt"));
    EXPECT_FALSE(h.shows_text("New"));

    // Opened again because the click above closed it; this time Escape has to do the closing.
    h.click("File");
    h.run();
    ASSERT_TRUE(h.shows_text("New"));
    h.press_key(Key::Escape);
    h.run();
    EXPECT_FALSE(h.shows_text("New"));
    EXPECT_TRUE(probe.chosen.empty());
}

TEST(Menu, ContextMenuOpensOnSecondaryClickAtThePointer) {
    MenuProbe probe;
    Harness h = menu_harness(probe);
    h.run();
    auto row = h.find("Row", WidgetRole::Button);
    ASSERT_TRUE(row);
    h.click_at(row->rect.center());  // a primary click opens nothing
    EXPECT_FALSE(probe.context_open);
    h.right_click_at(row->rect.center());
    h.run();
    EXPECT_TRUE(probe.context_open);
    auto rename = h.find("Rename", WidgetRole::Button);
    ASSERT_TRUE(rename);
    // The menu opens at the pointer, which is at the row's centre, and its first entry lies within
    // 20 points of that height.
    EXPECT_NEAR(rename->rect.min.y, row->rect.center().y, 20);
    h.click("Rename");
    h.run();
    EXPECT_EQ(probe.chosen, std::vector<std::string>{"Rename"});
    EXPECT_FALSE(probe.context_open);
}

// The window delivers a quick click's press and release, or a key's down and
// up, in one batch, and draws further frames only while the toolkit asks for
// them. The frame left on the screen must not show a menu that input closed.
TEST(Menu, InputInOneBatchLeavesNoClosedMenuOnTheScreen) {
    struct Case {
        const char* name;
        const char* target;  // what the pointer clicks; none: Escape is typed
        // What the probe must hold afterwards; empty where the menu is dismissed without a choice.
        std::vector<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {"an entry", "Rename", {"Rename"}},
        {"outside", "Outside", {}},
        {"Escape", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuProbe probe;
        Harness h = menu_harness(probe);
        h.run();
        h.right_click_at(h.find("Row", WidgetRole::Button)->rect.center());
        // Lets the menu come to rest first, so that frames left over from opening it cannot hide a
        // missing repaint after the input.
        h.run_until_settled();
        ASSERT_TRUE(h.shows_text("Rename"));
        if (c.target) {
            h.quick_click(h.find(c.target, WidgetRole::Button)->rect.center());
        } else {
            h.quick_key(Key::Escape);
        }
        // No further frame is run here: the checks look at what the batch itself left on the
        // screen.
        EXPECT_EQ(probe.chosen, c.chosen);
        EXPECT_FALSE(probe.context_open);
        EXPECT_FALSE(h.shows_text("Rename"));
    }
}

TEST(ComboBox, ChoosingAnEntryClosesTheList) {
    std::string current = "Alpha";
    bool changed = false;
    Harness h = Harness::for_ui([&](Ui& ui) {
        ComboBox(Id::make("combo")).width(110).selected_text(current).show_ui(ui, [&](Ui& list) {
            // The results are joined with |= because the list runs on each frame and for each
            // option; a plain assignment would let "Gamma" wipe out the change made by "Beta".
            for (const char* option : {"Alpha", "Beta", "Gamma"})
                changed |= selectable_value(list, current, std::string(option), option).changed();
        });
    });
    h.run();
    // The closed box is a Button showing the current choice, while the list's entries are
    // SelectableLabels. The role tells the two apart when they carry the same text.
    ASSERT_TRUE(h.click("Alpha", WidgetRole::Button));
    h.run();
    ASSERT_TRUE(h.find("Gamma", WidgetRole::SelectableLabel));
    auto alpha_entry = h.find("Alpha", WidgetRole::SelectableLabel);
    ASSERT_TRUE(alpha_entry && alpha_entry->selected == true);
    ASSERT_TRUE(h.click("Beta", WidgetRole::SelectableLabel));
    EXPECT_EQ(current, "Beta");
    EXPECT_TRUE(changed);
    h.run();
    EXPECT_FALSE(h.find("Gamma", WidgetRole::SelectableLabel));
    // The box now shows the new choice, because its text is taken from current on each frame.
    EXPECT_TRUE(h.find("Beta", WidgetRole::Button));
}

TEST(ComboBox, DraggingOrClickingItsOwnScrollBarKeepsTheListOpen) {
    std::string current = "Option 0";
    Harness h = Harness::for_ui([&](Ui& ui) {
        ComboBox(Id::make("long combo")).width(160).selected_text(current).show_ui(ui, [&](Ui& list) {
            // Thirty rows do not fit in 120 points, so the list gets a scroll bar.
            ScrollArea::vertical().auto_shrink(false, true).max_height(120).show(list, [&](Ui& rows) {
                for (int i = 0; i < 30; ++i) {
                    const std::string option = "Option " + std::to_string(i);
                    selectable_value(rows, current, option, option);
                }
            });
        });
    });
    h.run();
    ASSERT_TRUE(h.click("Option 0", WidgetRole::Button));
    h.run();
    auto bar = h.find_by_role(WidgetRole::ScrollBar);
    ASSERT_EQ(bar.size(), 1u);
    // Four points below the top of the bar, where the handle is while the list is unscrolled.
    const Pos2 grip{bar[0].rect.center().x, bar[0].rect.min.y + 4};
    // Pulling down 200 points is further than the 120-point list is high, so it scrolls to its
    // end.
    h.drag(grip, {grip.x, grip.y + 200});
    h.run();
    EXPECT_TRUE(h.find("Option 29", WidgetRole::SelectableLabel)) << "the list closed after a drag of its bar";
    EXPECT_FALSE(h.find("Option 0", WidgetRole::SelectableLabel));  // scrolled
    // A click on the bar's track jumps and keeps the list open too.
    bar = h.find_by_role(WidgetRole::ScrollBar);
    ASSERT_EQ(bar.size(), 1u);
    // About a third of the way down the bar, which brings the list back from its end.
    h.click_at({bar[0].rect.center().x, bar[0].rect.min.y + 40});
    h.run();
    EXPECT_FALSE(h.find("Option 29", WidgetRole::SelectableLabel));
    // The missing "Option 29" could also mean a closed list, so some entry must still be shown.
    EXPECT_FALSE(h.find_by_role(WidgetRole::SelectableLabel).empty()) << "the list closed after a click on its bar";
    // Starts where the click landed and ends 100 points above the bar, which takes the list back
    // to its top rows.
    h.drag({bar[0].rect.center().x, bar[0].rect.min.y + 40}, {bar[0].rect.center().x, bar[0].rect.min.y - 100});
    h.run();
    ASSERT_TRUE(h.find("Option 3", WidgetRole::SelectableLabel));
    // Choosing an entry still closes it, and a click outside does too.
    ASSERT_TRUE(h.click("Option 3", WidgetRole::SelectableLabel));
    h.run();
    EXPECT_EQ(current, "Option 3");
    EXPECT_FALSE(h.find("Option 4", WidgetRole::SelectableLabel));
    ASSERT_TRUE(h.click("Option 3", WidgetRole::Button));
    h.run();
    ASSERT_TRUE(h.find("Option 4", WidgetRole::SelectableLabel));
    // Well away from the box and its list.
    h.click_at({700, 500});
    h.run();
    EXPECT_FALSE(h.find("Option 4", WidgetRole::SelectableLabel));
}

TEST(ComboBox, EscapeClosesTheListBeforeTheModalAroundIt) {
    std::string current = "Alpha";
    int close_signals = 0;
    Harness h([&](Context& ctx) {
        ModalResponse modal = Modal(Id::make("settings")).show(ctx, [&](Ui& ui) {
            ComboBox(Id::make("combo")).selected_text(current).show_ui(ui, [&](Ui& list) {
                selectable_value(list, current, std::string("Alpha"), "Alpha");
                selectable_value(list, current, std::string("Beta"), "Beta");
            });
        });
        // show() returns after the modal's content has run, so the combo box inside has had its
        // turn at Escape. The count goes up for each frame that signals, and the modal stays open
        // because nothing here closes it.
        if (modal.should_close) ++close_signals;
    });
    h.run_frames(3);
    ASSERT_TRUE(h.click("Alpha", WidgetRole::Button));
    h.run();
    ASSERT_TRUE(h.find("Beta", WidgetRole::SelectableLabel));
    h.press_key(Key::Escape, none());
    h.run();
    EXPECT_FALSE(h.find("Beta", WidgetRole::SelectableLabel));
    EXPECT_EQ(close_signals, 0);
    // With the list gone, the same key now reaches the modal.
    h.press_key(Key::Escape, none());
    EXPECT_EQ(close_signals, 1);
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

TEST(ComboBox, InsideAPopupItsListLeavesThePopupOpen) {
    std::string current = "Alpha";
    Harness h = Harness::for_ui([&](Ui& ui) {
        Response open = ui.button("Options");
        const Id id = Id::make("options popup");
        if (open.clicked()) ui.ctx().memory().toggle_popup(id);
        // This rule makes the test meaningful: the popup would close if a click in the combo box's
        // list counted as a click outside it.
        popup_below_widget(ui, id, open, {.width = 200, .close_behavior = PopupCloseBehavior::CloseOnClickOutside},
                           [&](Ui& inner) {
                               inner.label("Mode");
                               ComboBox(Id::make("mode")).selected_text(current).show_ui(inner, [&](Ui& list) {
                                   selectable_value(list, current, std::string("Alpha"), "Alpha");
                                   selectable_value(list, current, std::string("Beta"), "Beta");
                               });
                           });
    });
    h.run();
    h.click("Options");
    h.run();
    ASSERT_TRUE(h.click("Alpha", WidgetRole::Button));
    h.run();
    ASSERT_TRUE(h.click("Beta", WidgetRole::SelectableLabel));
    EXPECT_EQ(current, "Beta");
    h.run();
    // The box now shows "Beta", so an "Alpha" entry can come only from an open list.
    EXPECT_FALSE(h.find("Alpha", WidgetRole::SelectableLabel));
    // The label belongs to the popup and not to the list, so it shows whether the popup itself is
    // still open.
    EXPECT_TRUE(h.shows_text("Mode"));
    // Escape closes the list first, then the popup.
    h.click("Beta", WidgetRole::Button);
    h.run();
    ASSERT_TRUE(h.find("Alpha", WidgetRole::SelectableLabel));
    h.press_key(Key::Escape);
    h.run();
    EXPECT_FALSE(h.find("Alpha", WidgetRole::SelectableLabel));
    EXPECT_TRUE(h.shows_text("Mode"));
    h.press_key(Key::Escape);
    h.run();
    EXPECT_FALSE(h.shows_text("Mode"));
}

}  // namespace
}  // namespace gui
