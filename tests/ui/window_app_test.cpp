// The App inside the window: fonts, looks, wheel events and the toasts, driven
// through the headless harness the way the runner drives it.

#include "src/window_app.hpp"

#include "src/ui/look/fonts.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/ui/modals/modals.hpp"
#include "src/theme/system_theme.hpp"
#include "tests/api/support/loopback_server.hpp"
#include "tests/app/support/fake_gui.hpp"
#include "tests/app/support/temp_dir.hpp"
#include "tests/ui/support/chat_screen_fixture.hpp"
#include "tests/ui/support/window_fixture.hpp"

#include "gui/modal.hpp"
#include "gui/runner/runner.hpp"
#include "gui/testing/harness.hpp"
#include "gui/widgets.hpp"
#include "kestrine/src/text/fonts.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using kestrine::text::FontFamily;

// A real font file from the source tree. The first test copies it under made-up names, so those
// candidates can be read as fonts while their neighbours in the lists don't exist.
const fs::path kFont = fs::path(CORVANE_SOURCE_DIR) / "assets" / "fonts" / "Hack-Regular.ttf";

TEST(Fonts, InterIsBuiltInAndFallbacksAreOnlyLookedUp) {
    test::TempDir dir;
    // copy_file without options fails when the target exists, so a name may be used once per
    // directory. missing below builds the same kind of path but creates nothing.
    auto present = [&](const std::string& name) {
        fs::copy_file(kFont, dir.path() / name);
        return (dir.path() / name).string();
    };
    auto missing = [&](const std::string& name) { return (dir.path() / name).string(); };
    // The first list feeds the monospace family, the second the fallbacks. m2 and m3 both exist,
    // yet a single "mono" entry is expected. Of the five fallbacks f2 and f5 exist, and they are
    // numbered without gaps: f2 becomes fallback-0 and f5 becomes fallback-1.
    FontCandidates candidates{{missing("m1.ttf"), present("m2.ttf"), present("m3.ttf")},
                              {missing("f1"), present("f2"), missing("f3"), missing("f4"), present("f5")}};
    auto builtin = kestrine::text::FontDefinitions::builtin();
    FontSet set = build_fonts(candidates);
    const auto& prop = set.definitions.families[FontFamily::proportional()];
    const auto& mono = set.definitions.families[FontFamily::monospace()];
    auto expected_prop = builtin.families[FontFamily::proportional()];
    // The whole family list is compared, so the test also fails if a built-in font is dropped or
    // reordered, or if a fallback slips into the family.
    expected_prop.insert(expected_prop.begin(), "inter");
    EXPECT_EQ(prop, expected_prop);
    auto expected_mono = builtin.families[FontFamily::monospace()];
    expected_mono.insert(expected_mono.begin(), "mono");
    EXPECT_EQ(mono, expected_mono);
    // A fallback found on disk stays out of the definitions; it is listed in set.fallbacks
    // instead.
    EXPECT_EQ(set.definitions.font_data.count("fallback-0"), 0u);

    // Inter's bytes are the program's own: an OpenType file with CFF outlines.
    auto inter = set.definitions.font_data.at("inter")->bytes->bytes();
    // This has to stop the test when it fails, because the next check takes the first four bytes
    // without looking at the size.
    ASSERT_GT(inter.size(), 100000u);
    EXPECT_EQ(std::string(inter.begin(), inter.begin() + 4), "OTTO");

    ASSERT_TRUE(set.fallbacks);
    ASSERT_EQ(set.fallbacks->files().size(), 2u);
    EXPECT_EQ(set.fallbacks->files()[0].name, "fallback-0");
    EXPECT_EQ(set.fallbacks->files()[0].path, (dir.path() / "f2").string());
    EXPECT_EQ(set.fallbacks->files()[1].name, "fallback-1");
    EXPECT_EQ(set.fallbacks->files()[1].path, (dir.path() / "f5").string());
    // Building the set records names and paths of the fallbacks but has read none of their
    // contents yet.
    EXPECT_TRUE(set.fallbacks->read_so_far().empty());
}

// With no usable monospace candidate there is no "mono" entry at all: the monospace list stays as
// built in, and "inter" at the front of the proportional list is the one change. The fallbacks
// object still exists here, with an empty file list.
TEST(Fonts, NothingReadableKeepsTheBuiltInFamiliesBehindInter) {
    auto builtin = kestrine::text::FontDefinitions::builtin();
    FontSet set = build_fonts({{"/nonexistent/b"}, {"/nonexistent/c"}});
    auto expected = builtin.families;
    auto& prop = expected[FontFamily::proportional()];
    prop.insert(prop.begin(), "inter");
    EXPECT_EQ(set.definitions.families, expected);
    EXPECT_TRUE(set.fallbacks->files().empty());
}

// How many pixels of the picture differ from its top-left pixel (the background).
size_t ink(const kestrine::PixelImage& image) {
    size_t n = 0;
    // Adds 1 for a differing pixel and 0 for an equal one. An image without pixels gives 0, since
    // front() is called from inside the loop alone.
    for (const auto& p : image.pixels) n += !(p == image.pixels.front());
    return n;
}

// Draws Han characters and then private-use characters in the same place with the same fonts, and
// compares the two pictures. The checks on the font faces say which font serves a character; the
// pixel counts say that it really reaches the screen.
TEST(Fonts, CjkTextIsDrawnWithASystemCjkFont) {
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87 \xE6\xB1\x89\xE5\xAD\x97";  // 中文 汉字
    const std::string boxes = "\xF3\xB0\x80\x80\xF3\xB0\x80\x81 \xF3\xB0\x80\x82\xF3\xB0\x80\x83";  // U+F0000..
    std::string shown;
    // The callback holds shown by reference, so assigning a new text between frames changes what
    // the same harness draws.
    auto harness = gui::testing::Harness::for_ui([&](gui::Ui& ui) { ui.label(gui::RichText(shown).size(40)); },
                                                 {360, 80});
    // The fonts go in before either text is set, so both pictures come from the same font set and
    // differ by their text alone.
    install_fonts(harness.ctx());
    std::vector<size_t> inks;
    std::vector<kestrine::PixelImage> pictures;
    for (const std::string& text : {cjk, boxes}) {
        shown = text;
        harness.run_frames(2);
        pictures.push_back(harness.render());
        inks.push_back(ink(pictures.back()));
    }
    // Each Han character comes from the system's CJK font (Symbola, the first fallback, has
    // only a few of them, 中 among them) with a real glyph.
    auto& fonts = harness.ctx().fonts();
    const size_t family = fonts.family_index(FontFamily::proportional());
    // The first character of the text is left out, because Symbola may serve it and the check on
    // the face's name would then fail.
    for (char32_t c : {U'\u6587', U'\u6C49', U'\u5B57'}) {  // 文 汉 字
        auto key = fonts.font_key_for_char(family, c);
        const auto* face = fonts.faces().face(key);
        ASSERT_NE(face, nullptr);
        EXPECT_NE(face->name().find("wqy"), std::string::npos) << "setup installs fonts-wqy-microhei: " << face->name();
        kestrine::text::FontMetrics metrics = fonts.font_metrics(family, {}, 1.0f, 40.0f);
        auto glyph = fonts.glyph_info(family, c, metrics).glyph;
        ASSERT_TRUE(glyph.has_value());
        // Glyph 0 of a font is the shape for a missing character, so having a glyph index is not
        // enough; it must be another one.
        EXPECT_NE(*glyph, 0u);
    }
    // Drawn, they are not the boxes of characters no font has.
    size_t differing = 0;
    // One index serves both pictures because the same harness rendered them at the same size.
    for (size_t i = 0; i < pictures[0].pixels.size(); ++i) differing += !(pictures[0].pixels[i] == pictures[1].pixels[i]);
    EXPECT_GT(inks[0], 500u);
    // If the Han text came out as boxes, the two pictures would be nearly alike. The bar grows
    // with the text: with 3000 inked pixels, more than 1500 have to differ.
    EXPECT_GT(differing, inks[0] / 2);

    const fs::path out = test::picture_dir();
    EXPECT_TRUE(gui::testing::write_png((out / "fonts_cjk.png").string(), pictures[0]));
    EXPECT_TRUE(gui::testing::write_png((out / "fonts_missing.png").string(), pictures[1]));
}

TEST(Looks, RolesOfTheDarkAndLightVisuals) {
    // The first argument picks dark or light, the second the festive variant, which is off for
    // both here. The colours below are written out as numbers, so a deliberate change to one of
    // these roles has to be made here too.
    gui::Visuals dark = theme::visuals(true, false);
    gui::Visuals light = theme::visuals(false, false);
    EXPECT_EQ(dark.text_color(), gui::rgb(236, 236, 236));
    EXPECT_EQ(light.text_color(), gui::rgb(26, 26, 26));
    EXPECT_EQ(dark.panel_fill, gui::rgb(28, 28, 28));
    EXPECT_EQ(light.window_stroke, (gui::Stroke{1, gui::rgb(227, 227, 230)}));
    EXPECT_EQ(dark.widgets.inactive.bg_stroke.width, 0);
    EXPECT_EQ(dark.widgets.hovered.bg_stroke, (gui::Stroke{1, gui::rgb(48, 48, 48)}));
    EXPECT_EQ(light.selection.bg_fill, gui::rgb(191, 216, 255));
    EXPECT_EQ(dark.hyperlink_color, gui::rgb(124, 183, 255));
    EXPECT_EQ(light.extreme_bg_color, gui::rgb(243, 243, 244));
    EXPECT_EQ(dark.error_fg_color, gui::rgb(248, 113, 113));
    EXPECT_EQ(dark.popup_shadow.color.a, 90);
    EXPECT_EQ(light.window_shadow.color.a, 30);
    EXPECT_TRUE(dark.dark_mode);
    EXPECT_FALSE(light.dark_mode);
}

TEST(Looks, FestiveChangesOnlySelectionLinksAndHoverBorder) {
    for (bool dark : {true, false}) {
        gui::Visuals normal = theme::visuals(dark, false);
        gui::Visuals festive = theme::visuals(dark, true);
        EXPECT_EQ(festive.selection.bg_fill, dark ? gui::rgb(31, 77, 51) : gui::rgb(200, 234, 211));
        EXPECT_EQ(festive.hyperlink_color, dark ? gui::rgb(242, 201, 107) : gui::rgb(161, 98, 7));
        EXPECT_EQ(festive.widgets.hovered.bg_stroke.color, dark ? gui::rgb(47, 107, 69) : gui::rgb(127, 191, 149));
        // Once the three festive values are checked they are overwritten with the normal ones.
        // Whatever still differs after that is a fourth change, and the comparison of the whole
        // visuals catches it without naming the field.
        festive.selection.bg_fill = normal.selection.bg_fill;
        festive.hyperlink_color = normal.hyperlink_color;
        festive.widgets.hovered.bg_stroke = normal.widgets.hovered.bg_stroke;
        EXPECT_EQ(festive, normal) << "dark " << dark;
    }
}

// The season runs from 1 December to 6 January, both included, across the turn of the year; 30
// November and 7 January are the days just outside. On 24 December either switch being off is
// enough to refuse it.
TEST(Looks, FestiveSeason) {
    struct Case {
        bool seasonal, decorations;
        int month, day;
        bool want;
    } cases[] = {
        {true, true, 12, 1, true},  {true, true, 1, 6, true},   {true, true, 1, 7, false},
        {true, true, 11, 30, false}, {false, true, 12, 24, false}, {true, false, 12, 24, false},
        {true, true, 2, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme::festive_wanted(c.seasonal, c.decorations, c.month, c.day), c.want)
            << c.seasonal << c.decorations << " " << c.month << "-" << c.day;
}

TEST(Looks, ClearColourIsFixed) {
    // The colour channels are already multiplied by the alpha. Alpha is 180/255, about 0.706, so a
    // grey of 8/255 is stored as about 0.022 in red, green and blue alike.
    auto c = window_clear_color();
    EXPECT_FLOAT_EQ(c[3], 180.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[0], 8.0f / 255.0f * c[3]);
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[1], c[2]);
}

// A window with Ann's stored session on `server` at scale 1, made in the harness's first frame.
struct SignedInWindow {
    // The callback keeps this and a reference to server, so the object must stay where it was
    // built and the server must outlive it.
    explicit SignedInWindow(test::LoopbackServer& server)
        : harness(
              [this, &server](gui::Context& ctx) {
                  // The window needs the harness's context, which is first at hand inside a frame.
                  // Later frames find window set and go straight to update.
                  if (!window) {
                      Config config = test::signed_in_settings(server);
                      config.ui_scale = 1.0f;
                      window = WindowApp::create(ctx, AppOptions{.gui = fake, .config = config, .start_release_check = {}})
                                   .value();
                  }
                  window->update(ctx);
              },
              {1000, 720}) {}
    // Members are built in this order, so fake and window exist before the harness that uses them
    // in its callback. Destruction runs the other way and would take the harness first, which is
    // why the tests reset window by hand while the context is still there.
    std::shared_ptr<test::FakeGui> fake = std::make_shared<test::FakeGui>();
    std::unique_ptr<WindowApp> window;
    gui::testing::Harness harness;
};

// Files dropped on the window come in through the runner's drop event and join the
// composer's attachments, each uploaded to the server; signed out, a drop is let go.
TEST(DroppedFiles, FilesDroppedOnTheWindowAreAttachedAndUploaded) {
    test::LoopbackServer server;
    // The wait for sign-in below needs both the user and at least one model, so both are seeded.
    server.seed({{"users", {test::kAnn}}, {"models", {{{"id", "m1"}}}}});
    test::TempDir dir;
    ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
    const fs::path notes = dir.path() / "notes.txt";
    const fs::path picture = dir.path() / "Plot.PNG";
    // The stream is a temporary that closes at the end of the statement, so the contents are on
    // disk before the file is dropped.
    std::ofstream(notes) << "hello";
    // Eight signature bytes and an upper-case ending are all this file has, and it must still
    // count as an image. Binary mode keeps the line-ending bytes in the signature as they are.
    std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);

    SignedInWindow signed_in(server);
    // These names refer to the members of signed_in, not to copies, so window stays null until a
    // harness frame has created it.
    auto& [fake, window, harness] = signed_in;
    auto frames_until = [&](const std::function<bool()>& done) { return fake->frames_until([&] { harness.run(); }, done); };
    auto drop = [&](const fs::path& path) {
        gui::RawInput taken;
        SDL_DropEvent event{};
        event.type = SDL_DROPFILE;
        // SDL gives out the name in a drop event as memory to be released with SDL_free, so the
        // path is copied with SDL's own allocator rather than passed as the string's pointer.
        event.file = SDL_strdup(path.c_str());
        gui::runner::take_dropped_file(event, taken);
        harness.drop_files(std::move(taken.dropped_files));
    };
    ASSERT_TRUE(frames_until([&] { return window->app().user.has_value() && !window->app().models.empty(); }));

    drop(notes);
    drop(picture);
    auto& attachments = window->app().attachments;
    ASSERT_TRUE(frames_until([&] {
        // The count has to be checked first: all_of is true for an empty list, and would also be
        // true with one finished attachment while the second is still to come.
        return attachments.size() == 2 &&
               std::all_of(attachments.begin(), attachments.end(), [](const auto& a) { return a.record.has_value(); });
    }));
    EXPECT_EQ(attachments[0].name, "notes.txt");
    EXPECT_FALSE(attachments[0].image);
    EXPECT_EQ(attachments[1].name, "Plot.PNG");
    EXPECT_TRUE(attachments[1].image);
    std::vector<std::string> uploaded;
    for (const auto& entry : server.log()) {
        if (entry["method"] == "POST" && entry["path"] == "/api/v1/files/") uploaded.push_back(entry["form"][0]["filename"]);
    }
    // The document goes to the server; the picture travels inside the message.
    EXPECT_EQ(uploaded, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ((*attachments[1].record)["type"], "image");
    EXPECT_TRUE(harness.shows_text("notes.txt"));

    window->app().sign_out();
    harness.run();
    drop(notes);
    harness.run_frames(2);
    // Covers two things at once: signing out cleared the two earlier attachments, and the file
    // dropped afterwards was not added.
    EXPECT_TRUE(attachments.empty());
    // The window goes while the harness, the temporary directory and the variable naming its
    // config file are all still in place.
    window.reset();
    ::unsetenv("CORVANE_CONFIG");
}

TEST(WheelEvents, OnlyWheelDeltasChangeAndFlingStepsAreAppended) {
    std::vector<gui::Event> events;
    events.emplace_back(gui::WheelEvent{gui::WheelUnit::Line, {0, 1}, gui::TouchPhase::Move, {}});
    events.emplace_back(gui::PointerButtonEvent{{1, 1}, gui::PointerButton::Primary, true, {}});
    events.emplace_back(gui::PointerMoved{{2, 2}});
    // The list has one raw entry per event at the same index, also for events that are not about
    // the wheel. That shared index is how apply_raw_events finds its way back.
    std::vector<RawEvent> raw = raw_events(events);
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].kind, RawEvent::Kind::Wheel);
    EXPECT_EQ(raw[0].wheel.unit, WheelUnit::Line);
    EXPECT_EQ(raw[1].kind, RawEvent::Kind::PointerPress);
    EXPECT_EQ(raw[2].kind, RawEvent::Kind::Other);
    raw[0].wheel.dy = 2.5f;
    RawEvent fling;
    fling.kind = RawEvent::Kind::Wheel;
    fling.wheel = {WheelUnit::Point, 3, 4, TouchPhase::Move};
    // An entry past the original count stands for a new event. With three events and four raw
    // entries, the fourth is appended as events[3], while the changed delta goes back into
    // events[0].
    raw.push_back(fling);
    apply_raw_events(events, raw);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_FLOAT_EQ(std::get<gui::WheelEvent>(events[0]).delta.y, 2.5f);
    const auto& added = std::get<gui::WheelEvent>(events[3]);
    EXPECT_EQ(added.unit, gui::WheelUnit::Point);
    EXPECT_FLOAT_EQ(added.delta.x, 3);
    EXPECT_FLOAT_EQ(added.delta.y, 4);
}

// Signed out, as the window starts.
class WindowAppTest : public test::WindowTest {
protected:
    void prepare(App&) override {}
    gui::Vec2 window_size() override { return {1000, 800}; }
};

TEST_F(WindowAppTest, SignedOutDrawsTheLoginScreenWithTheLook) {
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
    EXPECT_EQ(harness_->ctx().style().spacing.item_spacing, (gui::Vec2{8, 6}));
    EXPECT_EQ(harness_->ctx().style().spacing.interact_size.y, 30);
    // The expected visuals are worked out from the current mode and holiday flag, so the check
    // holds whichever of them are set when the test runs.
    EXPECT_EQ(harness_->ctx().style().visuals, theme::visuals(harness_->ctx().dark_mode(), ui::holiday_accent.load()));
}

TEST_F(WindowAppTest, ToastsExpireByKindOldestOnTop) {
    // Taken before the toasts are pushed, so that both later checks count from one fixed moment.
    double t0 = harness_->time();
    app().push_toast(ToastKind::Warning, "Disk full");
    app().push_toast(ToastKind::Info, "Saved");
    harness_->run_frames(2);
    auto warning = harness_->find_text("Disk full");
    auto info = harness_->find_text("Saved");
    ASSERT_TRUE(warning && info);
    EXPECT_LT(warning->rect.min.y, info->rect.min.y);
    // Moves to three seconds after t0 by adding just what is left. If the frames so far took 0.05
    // s, it advances 2.95 s. At that point the Info toast is gone and the Warning remains; six
    // seconds after t0 the Warning is gone too.
    harness_->advance_time(t0 + 3.0 - harness_->time());
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Disk full"));
    EXPECT_FALSE(harness_->shows_text("Saved"));
    harness_->advance_time(t0 + 6.0 - harness_->time());
    harness_->run();
    EXPECT_FALSE(harness_->shows_text("Disk full"));
    EXPECT_TRUE(app().toasts.empty());
}

TEST_F(WindowAppTest, ZoomKeysZoomTheWindowAndTheSettingFollows) {
    harness_->press_key(gui::Key::Equals, gui::Modifiers::command_only());
    harness_->run();
    EXPECT_FLOAT_EQ(harness_->ctx().zoom_factor(), 1.1f);
    EXPECT_FLOAT_EQ(app().config.ui_scale, 1.1f);
    harness_->press_key(gui::Key::Minus, gui::Modifiers::command_only());
    harness_->press_key(gui::Key::Minus, gui::Modifiers::command_only());
    // Both presses of Minus must count: from 1.1 the first gives 1.0 and the second 0.9.
    harness_->run();
    EXPECT_FLOAT_EQ(app().config.ui_scale, 0.9f);
}

TEST_F(WindowAppTest, ToastsAreFilledWithTheToastColourInBothLooks) {
    // One toast serves both looks, so the frames of both rounds must fit into the life of an Info
    // toast, which is over after three seconds.
    app().push_toast(ToastKind::Info, "Filled");
    for (bool dark : {true, false}) {
        app().config.theme = dark ? ThemeMode::Dark : ThemeMode::Light;
        harness_->run_frames(3);
        auto text = harness_->find_text("Filled");
        ASSERT_TRUE(text);
        auto image = harness_->render();
        EXPECT_TRUE(harness_->save_png((test::picture_dir() / (dark ? "toast_dark.png" : "toast_light.png")).string()));
        // In the frame's left margin, on the text's row (the glyph is narrow).
        auto px = image.at(static_cast<int>(text->rect.min.x) - 22, static_cast<int>(text->rect.center().y));
        kestrine::Color fill = ui::palette_for(dark)[ui::ToastFill];
        EXPECT_NEAR(px.r, fill.r, 2) << dark;
        EXPECT_NEAR(px.g, fill.g, 2) << dark;
    }
}

TEST_F(WindowAppTest, ClosingTheSecondToastKeepsTheOthersInOrder) {
    for (const char* text : {"first note", "second note", "third note"}) app().push_toast(ToastKind::Info, text);
    harness_->run_frames(3);
    std::vector<gui::WidgetInfo> closes;
    for (const auto& w : harness_->widgets())
        if (w.role == gui::WidgetRole::Button && w.text == "Close") closes.push_back(w);
    ASSERT_EQ(closes.size(), 3u);
    // Sorted from top to bottom, so the test does not lean on the order of the widget list. The
    // oldest toast is on top, which makes closes[1] the button of "second note".
    std::sort(closes.begin(), closes.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    harness_->click_at(closes[1].rect.center());
    harness_->run();
    ASSERT_EQ(app().toasts.size(), 2u);
    EXPECT_EQ(app().toasts[0].text, "first note");
    EXPECT_EQ(app().toasts[1].text, "third note");
}

// Signed in, with the main frame and its dialogs.
class SignedInWindowTest : public test::WindowTest {};

// Toasts stand above an open dialog: painted over it, and their Close takes the click
// where the dialog lies beneath.
TEST_F(SignedInWindowTest, ToastsStandAboveAnOpenDialog) {
    app().modal = Modal::Settings{};
    for (const char* text : {"Export failed: the folder /home/ann/exports cannot be written to",
                             "second note", "third note"})
        app().push_toast(ToastKind::Warning, text);
    harness_->run_frames(3);
    // The dialog's layer is derived from the id of the open modal, so widgets and texts can be
    // told apart by the layer they belong to.
    const gui::LayerId dialog = gui::Modal(ui::modals::window_id(app().modal)).layer();
    const gui::LayerId toasts{gui::Order::Foreground, gui::Id::make("toasts")};
    // Starts as the empty rectangle and grows around whatever lies on the dialog's layer. If
    // nothing is found there it contains no point, and the overlap check below stops the test.
    gui::Rect dialog_rect = gui::Rect::nothing();
    for (const auto& w : harness_->widgets())
        if (w.layer == dialog) dialog_rect = gui::union_rect(dialog_rect, w.rect);
    for (const auto& t : harness_->texts())
        if (t.layer == dialog) dialog_rect = gui::union_rect(dialog_rect, t.rect);
    const auto text = harness_->find_text("Export failed");
    ASSERT_TRUE(text);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "toast_over_settings.png").string()));
    const gui::Pos2 margin{text->rect.min.x - 22, text->rect.center().y};
    // Without this overlap the checks after it would pass even if toasts were placed under
    // dialogs.
    ASSERT_TRUE(dialog_rect.contains(margin)) << "the dialog lies where the toast is";
    // This asks which layer takes the pointer at that point; the pixel checks below ask which one
    // is painted there. The two can go wrong separately.
    EXPECT_EQ(harness_->ctx().layer_id_at(margin), std::optional<gui::LayerId>(toasts));
    const auto image = harness_->render();
    const auto px = image.at(static_cast<int>(margin.x), static_cast<int>(margin.y));
    const kestrine::Color fill = ui::palette_for(harness_->ctx().dark_mode())[ui::ToastFill];
    EXPECT_NEAR(px.r, fill.r, 2);
    EXPECT_NEAR(px.g, fill.g, 2);
    EXPECT_NEAR(px.b, fill.b, 2);
    std::optional<gui::WidgetInfo> close;
    // Picks the topmost Close on the toasts' layer, which belongs to the oldest toast. A Close
    // button on the dialog's own layer is passed over.
    for (const auto& w : harness_->widgets())
        if (w.layer == toasts && w.text == "Close" && (!close || w.rect.min.y < close->rect.min.y)) close = w;
    ASSERT_TRUE(close);
    harness_->click_at(close->rect.center());
    harness_->run();
    ASSERT_EQ(app().toasts.size(), 2u);
    EXPECT_EQ(app().toasts[0].text, "second note");
    EXPECT_TRUE(app().modal.is<Modal::Settings>());
}

// An expired session is told once, by the login card.
TEST_F(SignedInWindowTest, AnExpiredSessionIsToldOnceByTheLoginCard) {
    harness_->run_frames(2);
    app().handle_message(AppMessage::SessionChecked{true});
    harness_->run_frames(3);
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
    EXPECT_TRUE(harness_->shows_text("Your session has expired. Please sign in again."));
    // The card's sentence does not contain this wording, so the check is free to fail for a
    // separate notice without tripping over the card.
    EXPECT_FALSE(harness_->shows_text("Session expired"));
    EXPECT_TRUE(app().toasts.empty());
}

TEST_F(WindowAppTest, SystemThemeFollowsTheDesktopsScheme) {
    gui::Context& ctx = harness_->ctx();
    app().config.theme = ThemeMode::System;
    harness_->run();
    EXPECT_TRUE(ctx.dark_mode());  // nothing read from the desktop yet
    struct Step {
        theme::ColorScheme scheme;
        ThemeMode mode;
        bool dark;
    };
    // All steps run on one window, so each starts from the state the last one left. A fixed Dark
    // or Light wins over the desktop's scheme, and going back to System takes up the scheme set in
    // that same step.
    for (const Step& step : {Step{theme::ColorScheme::Light, ThemeMode::System, false},
                             Step{theme::ColorScheme::Light, ThemeMode::Dark, true},
                             Step{theme::ColorScheme::Dark, ThemeMode::Light, false},
                             Step{theme::ColorScheme::Dark, ThemeMode::System, true},
                             Step{theme::ColorScheme::Light, ThemeMode::System, false}}) {
        app().color_scheme->set(step.scheme);
        app().config.theme = step.mode;
        harness_->run();
        EXPECT_EQ(ctx.dark_mode(), step.dark) << static_cast<int>(step.scheme) << " " << static_cast<int>(step.mode);
        EXPECT_EQ(ctx.style().visuals, theme::visuals(step.dark, ui::holiday_accent.load()));
    }
    harness_->run();
    EXPECT_TRUE(harness_->shows_text("Sign in to Corvane"));
}

TEST_F(WindowAppTest, FrameTimingReportsTheWholeFrameOnceItIsShown) {
    ::setenv("CORVANE_FRAME_TIMING", "", 1);
    // Google Test allows one stderr capture at a time, so the first is closed before the second
    // begins. Drawing the frame must not print the "built in" part; it comes from frame_timing,
    // called here by hand.
    testing::internal::CaptureStderr();
    harness_->run();
    const std::string drawn = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    gui::runner::FrameTiming timing;
    // The times are in seconds and printed in milliseconds, the total with one decimal and the
    // rest with two: 0.0142 becomes 14.2 and 0.0061 becomes 6.10.
    timing.update = 0.004;
    timing.tessellate = 0.0011;
    timing.paint = 0.009;
    timing.total = 0.0142;
    timing.cpu = 0.0061;
    window_->frame_timing(harness_->ctx(), timing);
    const std::string shown = testing::internal::GetCapturedStderr();
    ::unsetenv("CORVANE_FRAME_TIMING");
    EXPECT_EQ(drawn.find("built in"), std::string::npos) << drawn;
    EXPECT_EQ(shown, "  built in 14.2 ms, cpu 6.10 ms (update 4.00, tessellate 1.10, paint 9.00 ms)\n");
}

// With a stored session the window shows the restoring card until the server took
// the token, and the very frame that takes the answer is the signed-in window.
TEST(StoredSession, TheFrameThatTakesTheSessionCheckIsTheSignedInWindow) {
    test::LoopbackServer server;
    server.seed({{"users", {test::kAnn}}, {"models", {{{"id", "m1"}}}}});
    test::TempDir dir;
    ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
    SignedInWindow signed_in(server);
    auto& [fake, window, harness] = signed_in;
    struct Seen {
        bool signed_in, card, account;
    };
    std::vector<Seen> frames;
    // Notes what is on screen after each single frame, so that the moment of change can be checked
    // and not just the final state.
    auto frame = [&] {
        harness.run();
        frames.push_back({window->app().user.has_value(), harness.shows_text("Restoring your session\u2026"),
                          harness.shows_text("Ann")});
    };
    ASSERT_TRUE(fake->frames_until(frame, [&] { return window->app().user.has_value(); }));
    // Covers the frames before the last; writing i + 1 keeps the bound from wrapping when the list
    // is empty. With three frames, 0 and 1 must show the card, and frame 2, where the user first
    // appears, must show the account instead.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].card) << i;
        EXPECT_FALSE(frames[i].account) << i;
    }
    EXPECT_FALSE(frames.back().card);
    EXPECT_TRUE(frames.back().account);
    window.reset();
    ::unsetenv("CORVANE_CONFIG");
}

// The desktop's answer, as the watcher gets it once the first frame is on the screen.
struct OneAnswerPortal : theme::SettingsPortal {
    uint32_t number;
    explicit OneAnswerPortal(uint32_t n) : number(n) {}
    theme::PortalReply read_color_scheme() override { return {true, number}; }
    // Returns at once and calls neither function, so the watcher gets the one answer from
    // read_color_scheme and no later changes.
    void follow(const std::function<void()>&, const std::function<bool()>&) override {}
};

TEST(WindowColorScheme, FirstFrameTakesTheLastRunsSchemeAndAChangeShowsOneFrameLater) {
    using theme::ColorScheme;
    struct Case {
        ColorScheme remembered;
        uint32_t desktop;  // the portal's number: 1 dark, 2 light
        bool first_dark, then_dark;
    };
    const Case cases[] = {
        {ColorScheme::Light, 2, false, false},    // unchanged: light from the first frame on
        {ColorScheme::Dark, 1, true, true},
        {ColorScheme::Light, 1, false, true},     // changed since the last run: one frame later
        {ColorScheme::Dark, 2, true, false},
        {ColorScheme::Unknown, 2, true, false},   // the very first run: the toolkit's dark first
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        ::setenv("CORVANE_CONFIG", (dir.path() / "config.json").c_str(), 1);
        gui::runner::Storage storage;
        // Stands in for the previous run by storing its scheme before the window is created from
        // the same storage.
        remember_color_scheme(storage, c.remembered);
        std::unique_ptr<WindowApp> window;
        Config config;
        config.theme = ThemeMode::System;
        gui::testing::Harness harness(
            [&](gui::Context& ctx) {
                if (!window) window = WindowApp::create(ctx, AppOptions{.gui = {}, .config = config}, &storage).value();
                window->update(ctx);
            },
            {1000, 720});
        std::vector<bool> dark;
        auto frame = [&] {
            harness.run();
            gui::Context& ctx = harness.ctx();
            dark.push_back(ctx.dark_mode());
            EXPECT_EQ(ctx.style().visuals, theme::visuals(ctx.dark_mode(), ui::holiday_accent.load()));
        };
        // Runs before the desktop is asked, so the first entry in dark depends on the remembered
        // scheme alone.
        frame();
        theme::WatchOptions options;
        options.portal = [&] { return std::make_unique<OneAnswerPortal>(c.desktop); };
        // The watch runs directly on the test's thread, so it must end after the first answer for
        // the test to go on.
        options.keep_going = [] { return false; };
        // Called between the first and second frames, so the answer is waiting in color_scheme
        // when the second is drawn. With Light remembered and the portal saying 1, the frames are
        // light, dark, dark; the third shows that the change lasts.
        theme::watch_color_scheme(window->app().gui.get(), *window->app().color_scheme, options);
        frame();
        frame();
        EXPECT_EQ(dark, (std::vector<bool>{c.first_dark, c.then_dark, c.then_dark})) << static_cast<int>(c.remembered);
        EXPECT_TRUE(harness.shows_text("Sign in to Corvane"));

        // The next run starts with what the desktop said.
        gui::runner::Storage saved;
        // Saved into a fresh storage, so the scheme read back comes from this save and not from
        // the value stored at the start.
        window->save(saved);
        EXPECT_EQ(remembered_color_scheme(saved), c.desktop == 1 ? ColorScheme::Dark : ColorScheme::Light);
        window.reset();
        ::unsetenv("CORVANE_CONFIG");
    }
}

}  // namespace
}  // namespace corvane::app
