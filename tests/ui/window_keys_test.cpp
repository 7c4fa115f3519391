// The keyboard in the whole window against the loopback server, with keys and text as
// the runner turns SDL's events into input: what keys with Ctrl or Alt type, where the
// focus goes when a screen or a dialog opens and closes, and where a click on a toast
// lands.

// g++ 12 warns wrongly about variant temporaries of the event list.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tests/ui/support/runner_keys.hpp"
#include "tests/ui/support/window_live_fixture.hpp"

#include "gui/modal.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::app {
namespace {

class WindowKeys : public test::WindowLiveTest {
protected:
    void SetUp() override {
        ::setenv("CORVANE_SEASON", "off", 1);  // nothing falls over what a click aims at
        WindowLiveTest::SetUp();
        ASSERT_TRUE(pump([&] { return !app().models.empty() && harness_->find_text("A talk").has_value(); }));
        harness_->run_frames(3);
    }
    // Wide enough that the settings window leaves the backdrop bare under the toasts' corner.
    gui::Vec2 window_size() override { return {1400, 720}; }
    nlohmann::json seed() override {
        return {{"users", {test::kAnn}},
                {"models", {{{"id", "llama"}, {"name", "Llama 3 8B"}}}},
                {"chats", {test::seeded_chat("talk", "A talk", 1)}}};
    }
    void TearDown() override {
        WindowLiveTest::TearDown();
        ::unsetenv("CORVANE_SEASON");
    }
    // A key with modifiers held and the text SDL sends for it, as one keystroke.
    void chord(SDL_Keycode code, Uint16 mods, const char* text) {
        test::runner_frame(*harness_, {test::sdl_key(code, mods), test::sdl_text(text), test::sdl_key(code, mods, false)});
        harness_->run_until_settled();
    }
    void type(const std::string& text) {
        test::runner_type(*harness_, text);
        harness_->run_until_settled();
    }
    void key(SDL_Keycode code, Uint16 mods = KMOD_NONE) {
        test::runner_key(*harness_, code, mods);
        harness_->run_until_settled();
    }
    void click(std::string_view text, std::optional<gui::WidgetRole> role = std::nullopt) {
        if (!harness_->click(text, role)) {
            const auto shown = harness_->find_text(text);
            ASSERT_TRUE(shown) << text;
            harness_->click_at(shown->rect.center());
        }
        harness_->run_until_settled();
    }
};

TEST_F(WindowKeys, CtrlOrAltWithAKeyTypesNothingIntoTheDraft) {
    type("a");
    chord(SDLK_0, KMOD_LCTRL, "0");
    chord(SDLK_1, KMOD_LCTRL, "1");
    chord(SDLK_9, KMOD_RCTRL, "9");
    chord(SDLK_5, KMOD_LALT, "5");
    chord(SDLK_q, KMOD_RALT, "@");  // AltGr+Q of a German keyboard
    type("b");
    EXPECT_EQ(app().composer_text, "a@b");
    EXPECT_TRUE(app().current_chat.messages.empty());
}

TEST_F(WindowKeys, ANewNoteTakesTheKeyboard) {
    click("Notes");
    ASSERT_TRUE(pump([&] { return harness_->find_text("+ New Note").has_value(); }));
    click("+ New Note");
    ASSERT_TRUE(pump([&] { return app().notes.open.has_value(); }));
    harness_->run_until_settled();
    type("Milk and eggs");
    EXPECT_EQ(app().notes.text, "Milk and eggs");
    EXPECT_TRUE(app().notes.changed);
}

// Closing a dialog by its key gives the keyboard back to the composer that had it.
TEST_F(WindowKeys, ClosingADialogGivesTheKeyboardBack) {
    struct Case {
        const char* dialog;
        SDL_Keycode code;
        bool (*open)(const Modal&);
    };
    const Case cases[] = {
        {"settings", SDLK_COMMA, [](const Modal& m) { return m.is<Modal::Settings>(); }},
        {"shortcuts", SDLK_SLASH, [](const Modal& m) { return m.is<Modal::Shortcuts>(); }},
        {"search", SDLK_k, [](const Modal& m) { return m.is<Modal::SearchChats>(); }},
    };
    std::string typed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        type("x");
        typed += "x";
        ASSERT_EQ(app().composer_text, typed);
        key(c.code, KMOD_LCTRL);
        ASSERT_TRUE(c.open(app().modal));
        key(SDLK_ESCAPE);
        ASSERT_TRUE(app().modal.empty());
        type("y");
        typed += "y";
        EXPECT_EQ(app().composer_text, typed);
    }
}

// Settings opened from the user menu, which a click took the keyboard to: closed, the
// composer has it.
TEST_F(WindowKeys, SettingsClosedAfterTheUserMenuLeaveTheKeyboardWithTheComposer) {
    type("x");
    click("Ann");
    click("Settings");
    ASSERT_TRUE(app().modal.is<Modal::Settings>());
    key(SDLK_ESCAPE);
    ASSERT_TRUE(app().modal.empty());
    type("y");
    EXPECT_EQ(app().composer_text, "xy");
}

// A click anywhere on a toast over the settings window, its close button included, acts
// on the toast alone; so does the second click of a double click on a close button.
TEST_F(WindowKeys, AClickOnAToastNeverReachesTheDialogUnderIt) {
    const gui::LayerId toasts{gui::Order::Foreground, gui::Id::make("toasts")};
    struct Case {
        const char* what;
        bool quick;  // press and release in one batch, as a fast click comes
        bool on_close;
        bool twice;
    };
    const Case cases[] = {
        {"close, pressed and released in two frames", false, true, false},
        {"close, pressed and released in one batch", true, true, false},
        {"close, clicked twice in a row", true, true, true},
        {"the toast's text", true, false, false},
    };
    gui::Pos2 corner;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app().toasts.clear();
        key(SDLK_COMMA, KMOD_LCTRL);
        ASSERT_TRUE(app().modal.is<Modal::Settings>());
        for (const char* text : {"Export failed: the folder /home/ann/exports cannot be written to", "Second note"})
            app().push_toast(ToastKind::Warning, text);
        harness_->run_frames(3);
        std::vector<gui::WidgetInfo> closes;
        for (const auto& w : harness_->widgets())
            if (w.layer == toasts && w.text == "Close") closes.push_back(w);
        ASSERT_EQ(closes.size(), 2u);
        std::sort(closes.begin(), closes.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
        for (const gui::WidgetInfo& close : closes) {
            const size_t before = app().toasts.size();
            gui::Pos2 at = close.rect.center();
            corner = at;
            if (!c.on_close) {
                const auto text = harness_->find_text(app().toasts.back().text.substr(0, 6));
                ASSERT_TRUE(text);
                at = text->rect.center();
            }
            EXPECT_EQ(harness_->ctx().layer_id_at(at), std::optional<gui::LayerId>(toasts));
            if (c.quick) {
                harness_->quick_click(at);
            } else {
                harness_->click_at(at);
                harness_->run_until_settled();
            }
            if (c.twice) harness_->quick_click(at);
            EXPECT_EQ(app().toasts.size(), c.on_close ? before - 1 : before);
            EXPECT_TRUE(app().modal.is<Modal::Settings>()) << "the settings window stays open";
            if (!c.on_close) break;
        }
        key(SDLK_ESCAPE);
        ASSERT_TRUE(app().modal.empty());
        harness_->advance_time(1);
        harness_->run_until_settled();
    }
    // With no toast left and a moment gone, a click in their corner is the backdrop's again.
    app().toasts.clear();
    key(SDLK_COMMA, KMOD_LCTRL);
    ASSERT_TRUE(app().modal.is<Modal::Settings>());
    harness_->quick_click(corner);
    EXPECT_TRUE(app().modal.empty()) << "a click on the backdrop closes the settings window";
}

}  // namespace
}  // namespace corvane::app
