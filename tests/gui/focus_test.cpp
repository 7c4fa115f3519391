// Keyboard focus: modal windows keep focus, Tab and typed keys to themselves;
// widgets reached by Tab show a ring that clicks do not; id clashes are reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "gui/modal.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"
#include "kestrine/src/log.hpp"

namespace gui {
namespace {

using testing::Harness;

// State shared by a test and the closure that draws the page. The closure holds a reference, so
// the Page has to outlive the Harness made from it.
struct Page {
    std::string behind_text;
    bool dialog_open = false;
    int behind_clicks = 0;
    int ok_clicks = 0;
    int close_signals = 0;
    std::string field_text;
};

Harness page_with_dialog(Page& p) {
    return Harness([&p](Context& ctx) {
        CentralPanel().show(ctx, [&](Ui& ui) {
            TextEdit::singleline(p.behind_text).id(Id::make("behind field")).ui(ui);
            if (ui.button("Behind").clicked()) ++p.behind_clicks;
        });
        if (!p.dialog_open) return;
        ModalResponse r = Modal(Id::make("dialog")).show(ctx, [&](Ui& ui) {
            ui.set_width(260);
            ui.label("Delete this chat?");
            TextEdit::singleline(p.field_text).id(Id::make("dialog field")).ui(ui);
            ui.horizontal([&](Ui& row) {
                if (row.button("OK").clicked()) ++p.ok_clicks;
                row.button("Cancel");
            });
        });
        // The request is only counted and the dialog stays open, so a test can see a wrong request
        // to close without the page changing under it.
        if (r.should_close) ++p.close_signals;
    });
}

Id id_of(const Harness& h, std::string_view text) {
    auto w = h.find(text, WidgetRole::Button);
    // A missing button gives the null id, so a later comparison fails instead of reading an empty
    // result.
    return w ? w->id : Id::null();
}

TEST(ModalFocus, TypedKeysNeverReachTheFieldBehindTheDialog) {
    Page p;
    Harness h = page_with_dialog(p);
    h.run_frames(2);
    auto field = h.find_by_role(WidgetRole::TextEdit);
    ASSERT_EQ(field.size(), 1u);
    // The field behind must really have the focus and take a letter first; otherwise the later
    // keys would miss it whether or not the dialog held them back.
    h.click_at(field[0].rect.center());
    h.type_text("a");
    ASSERT_EQ(p.behind_text, "a");

    p.dialog_open = true;
    h.run_frames(2);
    h.type_text("b");
    // Backspace would delete the "a" if it got through, so an unchanged text rules out both keys.
    h.press_key(Key::Backspace);
    h.run();
    EXPECT_EQ(p.behind_text, "a");
    EXPECT_FALSE(h.ctx().memory().focused == Id::make("behind field"));
}

TEST(ModalFocus, TabWalksOnlyTheDialogAndEnterNeverClosesIt) {
    Page p;
    p.dialog_open = true;
    Harness h = page_with_dialog(p);
    h.run_frames(3);
    const std::set<Id> inside{Id::make("dialog field"), id_of(h, "OK"), id_of(h, "Cancel")};
    std::set<Id> reached;
    // Eight presses over three stops go round more than twice, so a Tab that left the dialog at
    // either end would show up in the set.
    for (int i = 0; i < 8; ++i) {
        h.press_key(Key::Tab);
        ASSERT_TRUE(h.ctx().memory().focused) << "Tab " << i;
        reached.insert(*h.ctx().memory().focused);
    }
    EXPECT_EQ(reached, inside);
    // Shift+Tab walks back inside too.
    h.press_key(Key::Tab, Modifiers::shift_only());
    EXPECT_TRUE(inside.count(*h.ctx().memory().focused));

    // Enter at every stop: OK takes it as a click, nothing asks to close.
    for (int i = 0; i < 3; ++i) {
        // Three presses visit each of the three stops once, wherever the walk starts, so OK gets
        // exactly one click.
        h.press_key(Key::Tab);
        h.press_key(Key::Enter);
    }
    EXPECT_EQ(p.close_signals, 0);
    EXPECT_EQ(p.ok_clicks, 1);
    EXPECT_EQ(p.behind_clicks, 0);
}

TEST(ModalFocus, TheFocusLeftBehindIsDroppedAndTabStartsInTheDialog) {
    Page p;
    Harness h = page_with_dialog(p);
    h.run_frames(2);
    h.press_key(Key::Tab);
    h.press_key(Key::Tab);
    ASSERT_EQ(h.ctx().memory().focused, id_of(h, "Behind"));
    p.dialog_open = true;
    h.run_frames(2);
    // Opening the dialog clears the focus and does not move it into the dialog, so the Enter that
    // follows has no widget to press.
    EXPECT_FALSE(h.ctx().memory().focused);
    h.press_key(Key::Enter);
    EXPECT_EQ(p.behind_clicks, 0);
    h.press_key(Key::Tab);
    EXPECT_EQ(h.ctx().memory().focused, Id::make("dialog field"));
}

TEST(ModalFocus, AFieldFocusedAsTheDialogClosesKeepsTheFocus) {
    Page p;
    p.dialog_open = true;
    Harness h = page_with_dialog(p);
    h.run_frames(2);
    // The field is given the focus before the first pass without the dialog, so the dialog shown
    // in the pass before must no longer cause that focus to be dropped.
    p.dialog_open = false;
    h.ctx().memory().request_focus(Id::make("behind field"));
    h.run_frames(2);
    EXPECT_EQ(h.ctx().memory().focused, Id::make("behind field"));
    h.type_text("c");
    EXPECT_EQ(p.behind_text, "c");
}

TEST(FocusRing, ShowsOnWidgetsReachedByTabNotOnClicks) {
    Page p;
    p.dialog_open = true;
    Harness h = page_with_dialog(p);
    h.run_frames(3);
    EXPECT_FALSE(h.ctx().focus_ring_shown());

    // A click focuses the field but draws no ring.
    auto field = h.find_by_role(WidgetRole::TextEdit);
    ASSERT_FALSE(field.empty());
    // The page and the dialog each have a text field; the last one found is the dialog's, as the
    // check below confirms.
    h.click_at(field.back().rect.center());
    ASSERT_EQ(h.ctx().memory().focused, Id::make("dialog field"));
    EXPECT_FALSE(h.ctx().focus_ring_shown());

    // Tab moves to OK: a ring around it, in the selection stroke's colour.
    h.press_key(Key::Tab);
    auto ok = h.find("OK", WidgetRole::Button);
    ASSERT_TRUE(ok);
    ASSERT_EQ(h.ctx().memory().focused, ok->id);
    auto ring = h.ctx().focus_ring_shown();
    ASSERT_TRUE(ring);
    EXPECT_EQ(*ring, ok->rect.expand(2.0f));
    h.run();  // the field that had the focus is drawn without it
    ASSERT_TRUE(h.ctx().focus_ring_shown());
    const Color ring_color = h.ctx().style().visuals.selection.stroke.color;
    kestrine::PixelImage img = h.render();
    // Counts pixels of exactly the ring's colour along a row 3 below the widget's bottom edge.
    // Points are used directly as pixel positions, so this relies on a scale of one pixel per
    // point.
    auto ring_pixels = [&](Rect r) {
        size_t n = 0;
        for (float x = r.min.x; x <= r.max.x; x += 1.0f) {
            const Color c = img.at(static_cast<size_t>(x), static_cast<size_t>(r.max.y + 3.0f));
            if (c.r == ring_color.r && c.g == ring_color.g && c.b == ring_color.b) ++n;
        }
        return n;
    };
    // Only part of the width has to match, so blended or missing pixels near the ring's ends do
    // not fail the test.
    EXPECT_GT(ring_pixels(ok->rect), static_cast<size_t>(ok->rect.width() * 0.6f));
    auto cancel = h.find("Cancel", WidgetRole::Button);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(ring_pixels(cancel->rect), 0u);

    std::filesystem::path dir = std::filesystem::path(CORVANE_BINARY_DIR) / "test-output";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(h.save_png((dir / "modal_focus_ring.png").string()));

    // A click elsewhere in the dialog ends the ring.
    h.click_at(cancel->rect.center());
    EXPECT_FALSE(h.ctx().focus_ring_shown());
    h.press_key(Key::Tab, Modifiers::shift_only());
    EXPECT_TRUE(h.ctx().focus_ring_shown());
}

TEST(IdClash, TwoWidgetsWithOneIdAreReportedOnce) {
    std::vector<std::string> warnings;
    // The sink is shared by the whole program and this one writes into a local vector, so it is
    // taken out again below before the vector goes away.
    kestrine::log::set_sink([&](kestrine::log::Level, std::string_view, std::string_view text) {
        warnings.emplace_back(text);
    });
    bool clash = true;
    Harness h = Harness::for_ui([&](Ui& ui) {
        ui.interact_with_role(Rect::from_min_size({10, 10}, {50, 20}), Id::make("same"), Sense::click_only(),
                              WidgetRole::Button, "first");
        // When clash is false both calls have the same id and the same rectangle, and that counts
        // as one widget; it is the different place that makes a clash.
        Response r = ui.interact_with_role(Rect::from_min_size({10, clash ? 40.0f : 10.0f}, {50, 20}),
                                           Id::make("same"), Sense::click_only(), WidgetRole::Button, "second");
        r.interact(Sense::hover_only());  // the same widget again is no clash
    });
    h.run_frames(3);
    // After three frames there is still one entry, as the list describes a single frame, and the
    // log below must hold the warning once, not once a frame.
    ASSERT_EQ(h.id_clashes().size(), 1u);
    EXPECT_EQ(h.id_clashes()[0].id, Id::make("same"));
    EXPECT_EQ(h.id_clashes()[0].first, Rect::from_min_size({10, 10}, {50, 20}));
    EXPECT_EQ(h.id_clashes()[0].second, Rect::from_min_size({10, 40}, {50, 20}));
    kestrine::log::set_sink({});
    const std::string expected = "two widgets share the id " + std::to_string(Id::make("same").value()) +
                                 " in one frame; give one of them another id";
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), expected), 1);
    clash = false;
    h.run();
    EXPECT_TRUE(h.id_clashes().empty());
}

}  // namespace
}  // namespace gui
