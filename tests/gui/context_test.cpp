/*
 * Exercises the state behind a window: stored values and ids, repaint requests, theme, fonts, zoom
 * and input, down to the pixels painted. Some tests drive a bare Context through begin_pass and
 * end_pass and read the FullOutput; the others let a Harness run the passes, feed events and
 * render. Settings changed between passes are checked after the next run where they need one to
 * take effect, so the order of change, run and check matters. The last test repeats passes until
 * sizes that depend on the pass before stop moving.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

#include "gui/context.hpp"
#include "gui/panel.hpp"
#include "gui/testing/harness.hpp"
#include "gui/text_edit.hpp"
#include "gui/widgets.hpp"
#include "kestrine/src/text/fonts.hpp"

namespace gui {
namespace {

using testing::Harness;

// Loading goes into a fresh Memory, so what is found there can only have come through the saved
// text. The temporary value must be absent after that, not merely false.
TEST(Memory, PersistedValuesRoundTripAndTempValuesAreNotSaved) {
    Memory m;
    m.data.insert_persisted(Id::make("width"), 312.5f);
    m.data.insert_persisted(Id::make("name"), std::string("x"));
    m.data.insert_temp(Id::make("open"), true);
    Memory n;
    ASSERT_TRUE(n.load(m.save()));
    EXPECT_EQ(n.data.get_persisted<float>(Id::make("width")), 312.5f);
    EXPECT_EQ(n.data.get_persisted<std::string>(Id::make("name")), "x");
    EXPECT_FALSE(n.data.get_temp<bool>(Id::make("open")));
    // A stored value of another shape reads as missing instead of failing.
    EXPECT_FALSE(n.data.get_persisted<std::string>(Id::make("width")));
}

TEST(Memory, TempValuesGoWithTheOwnerTheyWereMadeUnder) {
    IdData d;
    d.insert_temp(Id::make("global"), 1);
    {
        TempOwner a(d, Id::make("chat a"));
        d.insert_temp(Id::make("heights a"), 2);
        // Asking for a value with a default also creates it, so this entry belongs to the owner in
        // scope just like an inserted one.
        d.get_temp_mut_or<std::string>(Id::make("rows a"), "x");
        d.insert_temp(Id::make("global"), 3);  // made before: stays unowned
        {
            TempOwner b(d, Id::make("chat b"));
            d.insert_temp(Id::make("heights b"), 4);
        }
        d.insert_temp(Id::make("after b"), 5);  // the outer owner is back
    }
    d.insert_temp(Id::make("unowned"), 6);
    EXPECT_FALSE(d.temp_owner().has_value());
    // The three are "heights a", "rows a" and "after b". Writing "global" again inside the scope
    // did not hand it over, since ownership is settled when an entry is first made.
    EXPECT_EQ(d.owned_count(Id::make("chat a")), 3u);
    EXPECT_EQ(d.owned_count(Id::make("chat b")), 1u);

    // Removal goes by the direct owner: "heights b" stays although its scope was nested in this
    // one. With "global" and "unowned" that leaves three values.
    d.remove_owned(Id::make("chat a"));
    EXPECT_EQ(d.owned_count(Id::make("chat a")), 0u);
    EXPECT_FALSE(d.get_temp<int>(Id::make("heights a")));
    EXPECT_FALSE(d.get_temp<std::string>(Id::make("rows a")));
    EXPECT_FALSE(d.get_temp<int>(Id::make("after b")));
    EXPECT_EQ(d.get_temp<int>(Id::make("global")), 3);
    EXPECT_EQ(d.get_temp<int>(Id::make("heights b")), 4);
    EXPECT_EQ(d.get_temp<int>(Id::make("unowned")), 6);
    EXPECT_EQ(d.temp_count(), 3u);
    d.remove_owned(Id::make("chat a"));  // nothing left to drop
    EXPECT_EQ(d.temp_count(), 3u);
}

TEST(Memory, DamagedStateIsRejectedAndKeepsWhatWasThere) {
    Memory m;
    m.data.insert_persisted(Id::make("k"), 1);
    // The inputs are empty text, an object cut short, an array where an object is expected, and
    // two objects with bad keys. In the last key only the final "g" is not a hex digit.
    for (const char* bad : {"", "{", "[]", "{\"zz\":1}", "{\"0123456789abcdeg\":1}"}) {
        EXPECT_FALSE(m.load(bad)) << bad;
        // Checked after each input, so a load that clears the old values before it finds the
        // damage would fail here.
        EXPECT_EQ(m.data.get_persisted<int>(Id::make("k")), 1);
    }
}

TEST(Ids, DependOnParentAndValue) {
    Id a = Id::make("root").with(std::pair<std::string, int>("row", 1));
    Id b = Id::make("root").with(std::pair<std::string, int>("row", 2));
    Id c = Id::make("other").with(std::pair<std::string, int>("row", 1));
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // The same steps must give the same id again, because ids are built anew in each pass to find
    // the state of the pass before.
    EXPECT_EQ(a, Id::make("root").with(std::pair<std::string, int>("row", 1)));
}

TEST(Context, RepaintRequestsFromAnotherThreadWakeTheRunner) {
    Context ctx;
    std::atomic<int> wakes{0};
    ctx.set_request_repaint_callback([&](double) { ++wakes; });
    ctx.begin_pass({});
    FullOutput idle = ctx.end_pass();
    EXPECT_TRUE(std::isinf(idle.repaint_delay));
    // The thread works on a copy of the Context, and its request still reaches the callback set on
    // the original, so copies share one state.
    std::thread t([c = ctx]() mutable { c.request_repaint(); });
    t.join();
    EXPECT_EQ(wakes.load(), 1);
    ctx.begin_pass({});
    EXPECT_EQ(ctx.end_pass().repaint_delay, 0);
    // The shortest delay wins whatever the order: the later request for 2.0 s must not push back
    // the one for 0.5 s.
    ctx.request_repaint_after(0.5);
    ctx.request_repaint_after(2.0);
    ctx.begin_pass({});
    EXPECT_DOUBLE_EQ(ctx.end_pass().repaint_delay, 0.5);
}

TEST(Context, AFrameAskedForOnlyByBackgroundWorkSaysSo) {
    // Who asked for the next frame, and whether the runner may let it wait for its pace.
    enum class Ask { OtherThread, PassThread, Soon, SoonAndPassThread, OtherThreadWhileAnimating };
    struct Case {
        Ask ask;
        bool background;
    };
    const Case cases[] = {
        {Ask::OtherThread, true},
        {Ask::PassThread, false},
        {Ask::Soon, true},
        {Ask::SoonAndPassThread, false},
        {Ask::OtherThreadWhileAnimating, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ask));
        Context ctx;
        ctx.begin_pass({});
        // This pass makes the value known as false, so the case that passes true at time 1 has
        // something to animate away from.
        ctx.animate_bool_with_time(Id::make("a"), false, 1.0f);
        ctx.end_pass();
        RawInput in;
        in.time = 1;
        ctx.begin_pass(in);
        if (c.ask == Ask::PassThread || c.ask == Ask::SoonAndPassThread) ctx.request_repaint();
        if (c.ask == Ask::Soon || c.ask == Ask::SoonAndPassThread) ctx.request_repaint_soon();
        if (c.ask == Ask::OtherThreadWhileAnimating) ctx.animate_bool_with_time(Id::make("a"), true, 1.0f);
        // Joining here, before end_pass, makes sure the other thread's request falls inside this
        // pass and is counted in its output.
        if (c.ask == Ask::OtherThread || c.ask == Ask::OtherThreadWhileAnimating) {
            std::thread t([k = ctx]() mutable { k.request_repaint(); });
            t.join();
        }
        const FullOutput out = ctx.end_pass();
        EXPECT_EQ(out.repaint_delay, 0);
        EXPECT_EQ(out.repaint_for_background, c.background);
        // Between passes, as the runner sees it before the next one.
        std::thread t([k = ctx]() mutable { k.request_repaint(); });
        t.join();
        // Whatever the case asked for, a request from another thread after the pass counts as
        // background again, so the pass's own requests must not linger.
        EXPECT_EQ(ctx.pending_repaint_delay(), 0);
        EXPECT_TRUE(ctx.pending_repaint_for_background());
    }
}

TEST(Context, AnimateBoolFollowsTheClock) {
    Context ctx;
    auto frame = [&](double t, bool v) {
        RawInput in;
        in.time = t;
        ctx.begin_pass(in);
        float f = ctx.animate_bool_with_time(Id::make("a"), v, 1.0f);
        ctx.end_pass();
        return f;
    };
    EXPECT_EQ(frame(0, false), 0);
    // The turn starts at the pass that first sees true. The second since the last pass is not
    // counted, or the value would already be 1 here.
    EXPECT_EQ(frame(1, true), 0);
    EXPECT_NEAR(frame(1.25, true), 0.25, 1e-5);
    EXPECT_NEAR(frame(1.5, false), 0.5, 1e-5);  // turns back from where it is
    EXPECT_NEAR(frame(3, false), 0, 1e-5);
}

TEST(Context, ThemePreferenceSwitchesVisuals) {
    Context ctx;
    RawInput in;
    in.system_theme = Theme::Light;
    ctx.begin_pass(in);
    ctx.end_pass();
    EXPECT_EQ(ctx.theme(), Theme::Light);
    ctx.set_theme_preference(ThemePreference::Dark);
    EXPECT_TRUE(ctx.dark_mode());
    ctx.set_theme_preference(ThemePreference::Light);
    EXPECT_FALSE(ctx.dark_mode());
}

TEST(Context, TheDesktopsSchemeSwitchesTheLookWhileFollowingTheSystem) {
    Harness h = Harness::for_ui([](Ui& ui) { ui.label("Text"); });
    Context& ctx = h.ctx();
    h.run();
    ASSERT_EQ(ctx.theme_preference(), ThemePreference::System);
    EXPECT_TRUE(ctx.dark_mode());  // nothing known yet: dark
    ctx.set_system_theme(Theme::Light);
    EXPECT_EQ(ctx.theme(), Theme::Light);
    EXPECT_FALSE(ctx.dark_mode());
    // Nothing else asks for a frame here, so the change of scheme itself has to request one for
    // the new look to appear.
    EXPECT_EQ(ctx.pending_repaint_delay(), 0.0);
    // A forced preference is not moved by the desktop.
    ctx.set_theme_preference(ThemePreference::Dark);
    ctx.set_system_theme(Theme::Light);
    EXPECT_TRUE(ctx.dark_mode());
    // Going back to following the system picks up the light scheme that was reported while dark
    // was forced, without a new report.
    ctx.set_theme_preference(ThemePreference::System);
    EXPECT_FALSE(ctx.dark_mode());
    ctx.set_system_theme(Theme::Dark);
    EXPECT_TRUE(ctx.dark_mode());
    ctx.set_system_theme(std::nullopt);
    EXPECT_TRUE(ctx.dark_mode());
}

TEST(Context, FontAndTessellationOptionsAndTheRenderersTextureSide) {
    Harness h = Harness::for_ui([](Ui& ui) { ui.label("Atlas"); });
    h.run();
    EXPECT_EQ(h.ctx().fonts().texture_atlas().size()[0], 2048u);
    kestrine::text::FontOptions options = h.ctx().font_options();
    options.hinting = false;
    h.ctx().set_font_options(options);
    // The atlas may not be wider than the renderer's largest texture, so the next run has to build
    // a narrower one; the text must still be shown from it.
    h.set_max_texture_side(1024);  // as the runner reports it
    kestrine::TessellationOptions tess;
    tess.feathering = false;
    h.ctx().set_tessellation_options(tess);
    h.run();
    EXPECT_EQ(h.ctx().fonts().texture_atlas().size()[0], 1024u);
    EXPECT_FALSE(h.ctx().fonts().texture_atlas().options().hinting);
    EXPECT_FALSE(h.ctx().tessellation_options().feathering);
    EXPECT_TRUE(h.shows_text("Atlas"));
    // A renderer that takes huge textures still gets an atlas of ordinary width.
    h.set_max_texture_side(16384);
    h.run();
    // The width stops at kAtlasWidth: the renderer's limit can make the atlas narrower but not
    // wider than that.
    EXPECT_EQ(h.ctx().fonts().texture_atlas().size(), (std::array<size_t, 2>{Context::kAtlasWidth, 32}));
    EXPECT_TRUE(h.shows_text("Atlas"));
}

TEST(Context, EachTessellatedPassKeepsItsPaintCounters) {
    bool text = true;
    Harness h([&](Context& ctx) {
        Painter p = ctx.layer_painter(LayerId::background());
        p.rect_filled(Rect::from_min_size({10, 10}, {20, 20}), {}, rgb(0, 255, 0));
        if (text) p.text({10, 40}, Align2::left_top(), "Counted", FontSelection{14, FontFamily::proportional()},
                         rgb(255, 255, 255));
    }, {200, 80});
    h.run();
    // Fetching the primitives tessellates the pass, and that fills the counters, so this has to
    // come before they are read.
    std::vector<kestrine::ClipPrimitive> prims = h.primitives();
    const kestrine::PaintCounters& counters = h.ctx().paint_counters();
    size_t vertices = 0, indices = 0;
    for (const auto& prim : prims) {
        if (const kestrine::Mesh* mesh = prim.mesh()) {
            vertices += mesh->vertices.size();
            indices += mesh->indices.size();
        }
    }
    EXPECT_EQ(counters.primitives.elements, prims.size());
    EXPECT_EQ(counters.vertices.elements, vertices);
    EXPECT_EQ(counters.indices.elements, indices);
    EXPECT_EQ(counters.shapes.allocations, 1u);
    EXPECT_EQ(counters.text_shapes.element_size, kestrine::ElementSize::mixed());
    EXPECT_GT(counters.text_vertices.elements, 0u);
    // The next pass starts its own record.
    text = false;
    h.run();
    (void)h.primitives();
    // With the text switched off the text counters must be back at 0; counters that added up over
    // passes would still hold the first pass's text.
    EXPECT_EQ(h.ctx().paint_counters().text_shapes.allocations, 0u);
    EXPECT_EQ(h.ctx().paint_counters().text_vertices.elements, 0u);
}

TEST(Context, DebugTextRectsOutlineEachGalleyInGreen) {
    Harness h = Harness::for_ui([](Ui& ui) { ui.label("Outlined words"); }, {200, 60});
    auto green_pixels = [&] {
        h.run();
        kestrine::PixelImage img = h.render();
        size_t n = 0;
        for (size_t y = 0; y < img.height(); ++y)
            for (size_t x = 0; x < img.width(); ++x) {
                const Color c = img.at(x, y);
                // Green has to lead both red and blue by more than 40, so the grey or white of
                // ordinary text and its blended edges does not count.
                if (c.g > c.r + 40 && c.g > c.b + 40) ++n;
            }
        return n;
    };
    EXPECT_EQ(green_pixels(), 0u);
    kestrine::TessellationOptions options = h.ctx().tessellation_options();
    options.debug_paint_text_rects = true;
    h.ctx().set_tessellation_options(options);
    EXPECT_GT(green_pixels(), 40u);
}

TEST(Context, ZoomScalesPointsAndInput) {
    int clicks = 0;
    auto h = Harness::for_ui([&](Ui& ui) { clicks += ui.add(Button("Z").min_size({100, 100})).clicked(); }, {400, 400});
    h.ctx().set_zoom_factor(2);
    h.run();
    EXPECT_FLOAT_EQ(h.ctx().screen_rect().width(), 200);
    EXPECT_FLOAT_EQ(h.last_output().pixels_per_point, 2);
    // The button is at least 100 points wide and high. Taken as points without dividing by the
    // zoom, 150 would miss it, while 75 falls inside.
    h.click_at({150, 150});  // raw (unzoomed) position: (75, 75) in points
    EXPECT_EQ(clicks, 1);
}

TEST(Context, CtrlPlusAndMinusZoomInTenthsWithinTheLimits) {
    auto h = Harness::for_ui([](Ui& ui) { ui.label("z"); }, {400, 400});
    h.run();
    h.press_key(Key::Equals, Modifiers::command_only());
    EXPECT_FLOAT_EQ(h.ctx().zoom_factor(), 1.1f);
    EXPECT_FLOAT_EQ(h.ctx().screen_rect().width(), 400 / 1.1f);  // the same frame already uses it
    h.press_key(Key::Minus, Modifiers::command_only());
    h.press_key(Key::Minus, Modifiers::command_only());
    EXPECT_FLOAT_EQ(h.ctx().zoom_factor(), 0.9f);
    // Without Ctrl, or with Alt, the keys are left to the widgets.
    h.press_key(Key::Minus);
    h.press_key(Key::Equals, Modifiers{.alt = true, .ctrl = true, .command = true});
    EXPECT_FLOAT_EQ(h.ctx().zoom_factor(), 0.9f);
    // A full step from 4.95 would go past the upper limit and one from 0.25 past the lower, so
    // both must stop at the limit itself.
    h.ctx().set_zoom_factor(4.95f);
    h.press_key(Key::Equals, Modifiers::command_only());
    EXPECT_FLOAT_EQ(h.ctx().zoom_factor(), MAX_ZOOM);
    h.ctx().set_zoom_factor(0.25f);
    h.press_key(Key::Minus, Modifiers::command_only());
    EXPECT_FLOAT_EQ(h.ctx().zoom_factor(), MIN_ZOOM);
}

// A zoom key brings the text it types ("=", "+", "-"): the focused field gets none of it.
// The same keys without Ctrl, or held with AltGr (Ctrl+Alt), zoom nothing and type.
TEST(Context, ZoomKeysTypeNothingIntoTheFocusedField) {
    const Modifiers ctrl = Modifiers::command_only();
    const Modifiers ctrl_alt{.alt = true, .ctrl = true, .command = true};
    struct Case {
        Key key;
        Modifiers mods;
        const char* typed;
        bool zooms;
    };
    const std::vector<Case> cases = {
        {Key::Equals, ctrl, "=", true},       {Key::Equals, Modifiers::command_shift(), "+", true},
        {Key::Minus, ctrl, "-", true},        {Key::Equals, {}, "=", false},
        {Key::Minus, Modifiers::shift_only(), "_", false}, {Key::Equals, ctrl_alt, "}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string text = "ab";
        const Id field = Id::make("field");
        auto h = Harness::for_ui([&](Ui& ui) { TextEdit::singleline(text).id(field).ui(ui); }, {400, 400});
        h.ctx().memory().request_focus(field);
        h.run();
        h.push_event(KeyEvent{c.key, true, false, c.mods});
        h.push_event(TextEvent{c.typed});
        h.push_event(KeyEvent{c.key, false, false, c.mods});
        h.run();
        EXPECT_EQ(h.ctx().zoom_factor() != 1.0f, c.zooms);
        // The field starts as "ab": it keeps two characters when the key zoomed and has three when
        // the character was typed.
        EXPECT_EQ(text.size(), c.zooms ? 2u : 3u) << text;
        EXPECT_EQ(text.find(c.typed) != std::string::npos, !c.zooms) << text;
    }
}

TEST(Context, ShortcutsConsumedBeforeWidgetsSeeThem) {
    bool seen_by_widget = false;
    size_t consumed = 0;
    Harness h([&](Context& ctx) {
        // Consuming takes the press out of this pass's input, so it must come before anything that
        // looks for the key. The count is added up because the closure may run for several passes.
        consumed += ctx.input_mut().consume_key(Modifiers::command_only(), Key::K);
        seen_by_widget = ctx.input().key_pressed(Key::K);
    });
    h.press_key(Key::K, Modifiers::command_only());
    EXPECT_EQ(consumed, 1u);
    EXPECT_FALSE(seen_by_widget);
}

TEST(Painter, ReservedSlotIsPaintedBeneathLaterShapes) {
    Harness h([&](Context& ctx) {
        Painter p = ctx.layer_painter(LayerId::background());
        // Reserving fixes the place in the paint order now, while the shape itself can follow once
        // its size is known. Here the red square is set last and still lies beneath the green one.
        ShapeIdx slot = p.reserve();
        p.rect_filled(Rect::from_min_size({10, 10}, {20, 20}), {}, rgb(0, 255, 0));
        p.set(slot, kestrine::RectShape{Rect::from_min_size({0, 0}, {40, 40}), {}, rgb(255, 0, 0)});
    }, {50, 50});
    h.run();
    kestrine::PixelImage img = h.render();
    // The first point is in both squares, the second only in the red one and the third in neither,
    // each well away from the edges, where colours blend.
    EXPECT_EQ(img.at(20, 20), rgb(0, 255, 0));
    EXPECT_EQ(img.at(35, 35), rgb(255, 0, 0));
    EXPECT_EQ(img.at(45, 45), Color::BLACK);
}

TEST(Raster, TextAndButtonsReachThePixelsAndThePng) {
    auto h = Harness::for_ui([&](Ui& ui) {
        ui.add(Button(RichText("Press").size(20)).fill(rgb(30, 90, 200)).min_size({120, 40}));
    }, {200, 80});
    h.set_pixels_per_point(2);
    h.run_frames(2);
    kestrine::PixelImage img = h.render();
    ASSERT_EQ(img.width(), 400u);
    auto btn = h.find("Press");
    ASSERT_TRUE(btn);
    size_t blue = 0, bright = 0;
    // Widget rectangles are in points and the image is in pixels, so at 2 pixels per point each
    // bound is doubled.
    for (size_t y = static_cast<size_t>(btn->rect.min.y * 2); y < static_cast<size_t>(btn->rect.max.y * 2); ++y)
        for (size_t x = static_cast<size_t>(btn->rect.min.x * 2); x < static_cast<size_t>(btn->rect.max.x * 2); ++x) {
            Color c = img.at(x, y);
            if (c == rgb(30, 90, 200)) ++blue;
            if (c.r > 150 && c.g > 150) ++bright;  // glyph pixels
        }
    // The button covers at least 240 by 80 = 19200 pixels, so the limit leaves ample room for the
    // glyphs and the blended edges.
    EXPECT_GT(blue, 1000u);
    EXPECT_GT(bright, 20u);
    std::string path = ::testing::TempDir() + "/gui_raster.png";
    EXPECT_TRUE(h.save_png(path));
    // A file that cannot be created must be reported through the result.
    EXPECT_FALSE(testing::write_png("/nonexistent-dir/x.png", img));
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

// A chain of sizes each measured from the one before it in the last pass: after the
// screen's size or scale changes, the chain stands still only a pass per link later. The
// window runs those passes itself; one more pass without input paints the same picture.
TEST(Settle, AResizeOrAZoomRunsPassesUntilAChainOfLaggingSizesStandsStill) {
    constexpr size_t kLinks = 4;
    std::vector<float> widths(kLinks + 1, 0.0f);
    Harness h = Harness::for_ui(
        [&](Ui& ui) {
            // The new sizes are collected apart so that each link reads what the last pass left.
            // Writing into widths directly would carry a change through the whole chain in one
            // pass.
            std::vector<float> next(widths.size());
            next[0] = ui.available_width() / 2;
            for (size_t i = 1; i < widths.size(); ++i) {
                // The widths start at 0, so the first pass would otherwise ask for an empty
                // rectangle.
                const Rect r = ui.allocate_exact_size({std::max(widths[i - 1], 1.0f), 12}, Sense::none()).first;
                ui.painter().rect_filled(r, CornerRadius{}, Color{static_cast<uint8_t>(40 * i), 90, 200, 255});
                // With a first width of 300 the links come to rest at 280, 262, 245.8 and 231.22,
                // each one pass after the one before it.
                next[i] = widths[i - 1] * 0.9f + 10;
            }
            widths = std::move(next);
        },
        {600, 400});
    h.run_until_settled(60);
    // The changes are applied one after another to the same window, so each starts from the
    // settled state that the one before left behind.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a larger screen", [&] { h.set_screen_size({800, 500}); }},
        {"a smaller screen", [&] { h.set_screen_size({500, 400}); }},
        {"a zoom step in", [&] { h.press_key(Key::Equals, Modifiers::command_only()); }},
        {"a zoom step out", [&] { h.press_key(Key::Minus, Modifiers::command_only()); }},
        {"a finer screen", [&] { h.set_pixels_per_point(2.0f); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        h.run_until_settled(60);
        const kestrine::PixelImage last = h.render();
        h.run();
        const kestrine::PixelImage next = h.render();
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print the contents
        // of both pixel lists.
        EXPECT_TRUE(last.pixels == next.pixels) << "the pass after the window settled paints another picture";
    }
}

}  // namespace
}  // namespace gui
