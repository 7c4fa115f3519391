#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gui/testing/harness.hpp"
#include "gui/virtual_list.hpp"

namespace gui {
namespace {

using testing::Harness;

// Rows of known heights that record where they were built and how often they were measured.
struct Model {
    std::vector<std::string> ids;
    std::vector<float> heights;
    std::vector<uint64_t> versions;
    float estimate = 30;

    std::vector<size_t> built;               // built in place in the last frame
    std::map<size_t, float> screen_top;      // of rows built in place in the last frame
    std::map<std::string, int> measures;     // builds of any kind, by row id

    explicit Model(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            ids.push_back("row-" + std::to_string(i));
            heights.push_back(20.0f + static_cast<float>((i * 37) % 7) * 10.0f);
            versions.push_back(0);
        }
    }

    ListRows rows() {
        ListRows r;
        r.count = ids.size();
        r.key = [this](size_t i) { return ListRowKey{Id::make(ids[i]), versions[i]}; };
        r.estimate = [this](size_t, float) { return estimate; };
        r.build = [this](Ui& ui, size_t i) {
            ++measures[ids[i]];
            if (ui.is_visible()) {
                built.push_back(i);
                screen_top[i] = ui.max_rect().min.y;
            }
            ui.allocate_exact_size({40, heights[i]}, Sense::none());
        };
        return r;
    }
    void start_frame() {
        built.clear();
        screen_top.clear();
    }
    float total(float spacing) const {
        float t = 0;
        for (float h : heights) t += h;
        return t + spacing * static_cast<float>(heights.size() - 1);
    }
};

struct Options {
    double budget = 0;
    bool stick = false;
    std::optional<size_t> scroll_to;
    Align align = Align::Min;
    bool animate = true;
    float overscan = 50;
};

struct Fixture {
    Model model;
    Options options;
    VirtualListOutput out;
    Harness harness;

    explicit Fixture(size_t n)
        : model(n),
          harness(Harness::for_ui(
              [this](Ui& ui) {
                  model.start_frame();
                  VirtualList list(Id::make("list"));
                  list.row_spacing(4).measure_budget(options.budget).stick_to_bottom(options.stick)
                      .overscan(options.overscan);
                  if (options.scroll_to) list.scroll_to_row(*options.scroll_to, options.align, options.animate);
                  options.scroll_to.reset();
                  out = list.show(ui, model.rows());
              },
              {300, 400})) {}

    float top_on_screen(size_t row) const { return model.screen_top.at(row); }
};

TEST(VirtualList, BuildsOnlyTheRowsInViewAndOverscan) {
    Fixture f(10000);
    f.harness.run();
    ASSERT_FALSE(f.model.built.empty());
    EXPECT_EQ(f.model.built.front(), 0u);
    // 400 points of view and 50 of overscan below, rows at least 20 high.
    EXPECT_LE(f.model.built.size(), 20u);
    EXPECT_EQ(f.out.first_built, 0u);
    EXPECT_EQ(f.out.measured, 0u);  // no budget: nothing off screen was built

    // Far down the list, only the rows around the view are built, and each starts where
    // the list says it does.
    f.harness.hover({100, 200});
    f.harness.scroll({0, -2000}, WheelUnit::Point);
    f.harness.run_until_settled();
    ASSERT_GT(f.out.offset, 1000);
    EXPECT_LE(f.model.built.size(), 24u);
    for (size_t i : f.model.built) {
        float top = f.top_on_screen(i);
        float bottom = top + f.model.heights[i];
        EXPECT_GT(bottom, f.out.inner_rect.min.y - 50 - 1) << i;
        EXPECT_LT(top, f.out.inner_rect.max.y + 50 + 1) << i;
    }
}

TEST(VirtualList, MeasuresUnseenRowsWithinTheBudgetUntilTheHeightIsExact) {
    Fixture f(300);
    f.options.budget = 10.0;  // plenty: every row is measured in the first frame
    f.harness.run();
    EXPECT_EQ(f.out.estimated, 0u);
    EXPECT_GT(f.out.measured, 0u);
    f.harness.run();
    EXPECT_NEAR(f.out.content_height, f.model.total(4), 0.5);
    EXPECT_EQ(f.out.measured, 0u);  // measured once, remembered after
}

// A machine so slow that building the rows in view takes the whole budget: each frame
// still measures a row, so the estimates go in the end and the list stops asking for frames.
TEST(VirtualList, FramesThatSpendTheirBudgetInViewStillMeasureARow) {
    Fixture f(40);
    f.options.budget = 0.001;
    f.harness.ctx().set_work_clock([now = 0.0]() mutable { return now += 1.0; });
    f.harness.run();
    const size_t before = f.out.estimated;
    ASSERT_GT(before, 0u);
    f.harness.run();
    EXPECT_EQ(f.out.estimated, before - 1);
    EXPECT_EQ(f.out.measured, 1u);
    f.harness.run_until_settled(100);
    EXPECT_EQ(f.out.estimated, 0u);
    EXPECT_NEAR(f.out.content_height, f.model.total(4), 0.5);
}

TEST(VirtualList, HeightsAreKeptByRowIdAcrossInsertionsAndVersions) {
    Fixture f(200);
    f.options.budget = 10.0;
    f.harness.run_until_settled();
    ASSERT_EQ(f.out.estimated, 0u);
    f.model.measures.clear();

    // A row inserted at the front: only it is new; every other row keeps its height.
    f.model.ids.insert(f.model.ids.begin(), "fresh");
    f.model.heights.insert(f.model.heights.begin(), 55.0f);
    f.model.versions.insert(f.model.versions.begin(), 0);
    f.options.budget = 0;
    f.harness.run();
    EXPECT_EQ(f.out.estimated, 0u);  // the fresh row is in view and was built
    for (const auto& [id, count] : f.model.measures) {
        bool in_view = false;
        for (size_t i : f.model.built) in_view |= f.model.ids[i] == id;
        EXPECT_TRUE(in_view) << id << " was measured again though out of view";
    }
    EXPECT_NEAR(f.out.content_height, f.model.total(4), 0.5);

    // A far row whose content changed counts as unmeasured again, and only it.
    f.model.versions[150] = 1;
    f.model.heights[150] = 90;
    f.harness.run();
    EXPECT_EQ(f.out.estimated, 1u);
    f.options.budget = 10.0;
    f.harness.run();
    EXPECT_EQ(f.out.estimated, 0u);
    f.harness.run();
    EXPECT_NEAR(f.out.content_height, f.model.total(4), 0.5);
}

TEST(VirtualList, AGrowingLastRowKeepsTheViewAtTheBottomUntilTheUserScrollsUp) {
    Fixture f(60);
    f.options.stick = true;
    f.options.budget = 10.0;
    f.harness.run_until_settled();
    auto bottom_of_last = [&] { return f.top_on_screen(f.model.ids.size() - 1) + f.model.heights.back(); };
    ASSERT_TRUE(f.out.stuck_to_bottom);
    EXPECT_NEAR(bottom_of_last(), f.out.inner_rect.max.y, 0.5);

    for (int step = 0; step < 5; ++step) {
        f.model.heights.back() += 37;
        f.model.versions.back() += 1;
        // What the row grew by is scrolled into view in the next frame, which waits for
        // the pace of the work that made it grow.
        f.harness.run();
        EXPECT_EQ(f.harness.last_output().repaint_delay, 0) << step;
        EXPECT_TRUE(f.harness.last_output().repaint_for_background) << step;
        f.harness.run_until_settled();
        EXPECT_TRUE(f.out.stuck_to_bottom) << step;
        EXPECT_NEAR(bottom_of_last(), f.out.inner_rect.max.y, 0.5) << step;
    }

    // Scrolled up: growth no longer moves the view.
    f.harness.hover({100, 200});
    f.harness.scroll({0, 3});
    f.harness.run_until_settled();
    EXPECT_FALSE(f.out.stuck_to_bottom);
    const float held = f.out.offset;
    const size_t first = f.model.built.front();
    const float first_top = f.top_on_screen(first);
    f.model.heights.back() += 200;
    f.model.versions.back() += 1;
    f.harness.run_until_settled();
    EXPECT_NEAR(f.out.offset, held, 0.5);
    EXPECT_NEAR(f.top_on_screen(first), first_top, 0.5);

    // Back at the end, it follows again.
    f.harness.scroll({0, -100});
    f.harness.run_until_settled();
    EXPECT_TRUE(f.out.stuck_to_bottom);
    f.model.heights.back() += 50;
    f.model.versions.back() += 1;
    f.harness.run_until_settled();
    EXPECT_NEAR(bottom_of_last(), f.out.inner_rect.max.y, 0.5);
}

TEST(VirtualList, ScrollToRowLandsOnTheRowAfterAnAnimation) {
    struct Case {
        size_t row;
        Align align;
    };
    for (Case c : {Case{6000, Align::Min}, Case{6000, Align::Max}, Case{1234, Align::Center}, Case{9999, Align::Max},
                   Case{0, Align::Min}}) {
        SCOPED_TRACE(c.row);
        Fixture f(10000);
        f.model.estimate = 10;  // far from the real heights, and never replaced off screen
        f.harness.run();
        f.options.scroll_to = c.row;
        f.options.align = c.align;
        f.harness.run();
        size_t frames = 1;
        while (f.out.scrolling && frames < 100) {
            f.harness.run();
            ++frames;
        }
        EXPECT_FALSE(f.out.scrolling);
        EXPECT_LE(frames, static_cast<size_t>(VirtualList::kScrollMaxSeconds * 60) + 2);
        if (c.row != 0) {
            EXPECT_GT(frames, 3u);  // animated, not a jump
        }
        f.harness.run();
        ASSERT_TRUE(f.model.screen_top.count(c.row));
        const float top = f.top_on_screen(c.row);
        const float bottom = top + f.model.heights[c.row];
        const Rect view = f.out.inner_rect;
        switch (c.align) {
            case Align::Min: EXPECT_NEAR(top, view.min.y, 0.5); break;
            case Align::Max: EXPECT_NEAR(bottom, view.max.y, 0.5); break;
            case Align::Center: EXPECT_NEAR((top + bottom) / 2, view.center().y, 0.5); break;
        }
    }
}

TEST(VirtualList, TheRowInViewStaysPutWhileEstimatesAreReplaced) {
    Fixture f(2000);
    f.model.estimate = 100;  // much taller than the real rows
    f.harness.run();
    f.options.scroll_to = 1000;
    f.harness.run_until_settled(60);
    ASSERT_TRUE(f.model.screen_top.count(1000));
    const float top = f.top_on_screen(1000);

    // Measuring the rows above changes the offset by thousands of points; the row in view
    // must not move on screen in any frame.
    f.options.budget = 0.05;
    for (int frame = 0; frame < 30; ++frame) {
        f.harness.run();
        ASSERT_TRUE(f.model.screen_top.count(1000)) << frame;
        EXPECT_NEAR(f.top_on_screen(1000), top, 0.5) << frame;
    }
    EXPECT_EQ(f.out.estimated, 0u);

    // Scrolling up into rows never measured moves the row by the wheel's distance only.
    Fixture g(2000);
    g.model.estimate = 100;
    g.harness.run();
    g.options.scroll_to = 1000;
    g.options.animate = false;  // a jump: the rows above were never in view
    g.harness.run_until_settled(60);
    ASSERT_FALSE(g.model.measures.count("row-990"));
    const float before = g.top_on_screen(1000);
    g.harness.hover({100, 200});
    g.harness.scroll({0, 150}, WheelUnit::Point);
    g.harness.run_until_settled();
    ASSERT_TRUE(g.model.screen_top.count(1000));
    EXPECT_NEAR(g.top_on_screen(1000), before + 150, 0.5);
    EXPECT_GT(g.out.estimated, 0u);  // the rows far above are still estimates
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A list millions of pixels tall whose rows and guesses are not on the pixel grid: while
// the rows above are measured, the rows in view keep their exact places at every scale.
TEST(VirtualList, RowsFarDownStandStillWhileTheRowsAboveAreMeasured) {
    for (const float scale : {1.0f, 2.0f, 1.25f}) {
        SCOPED_TRACE(scale);
        Fixture f(40000);
        for (size_t i = 0; i < f.model.heights.size(); ++i) f.model.heights[i] = 20.3f + static_cast<float>((i * 37) % 11) * 3.17f;
        f.model.estimate = 33.37f;
        f.options.stick = true;
        f.harness.set_pixels_per_point(scale);
        f.harness.run();
        f.harness.run();
        ASSERT_GT(f.out.content_height * scale, 1e6);
        const size_t last = f.model.heights.size() - 1;
        ASSERT_TRUE(f.model.screen_top.count(last));
        const std::map<size_t, float> shown = f.model.screen_top;
        f.options.budget = 0.002;
        for (int frame = 0; frame < 40; ++frame) {
            f.harness.run();
            EXPECT_EQ(f.model.screen_top, shown) << frame;
        }
        EXPECT_LT(f.out.estimated, 40000u - 100);  // rows above were measured meanwhile
        EXPECT_TRUE(f.out.stuck_to_bottom);
    }
}

}  // namespace
}  // namespace gui
