// The settings window against the loopback server: its frame and tabs, saving
// and closing, and what each tab sends.

#include "src/ui/settings/settings.hpp"
#include "src/ui/settings/settings_rules.hpp"
#include "src/ui/modals/modals.hpp"

#include "gui/modal.hpp"
#include "tests/app/support/fake_file_dialogs.hpp"
#include "tests/ui/modals/support/dialog_fixture.hpp"
#include "tests/ui/support/env_guard.hpp"
#include "tests/ui/support/pictures.hpp"
#include "src/app/chat/export_tasks.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

namespace corvane::test {
namespace {

using gui::WidgetRole;
using json = nlohmann::json;

TEST(SettingsRules, WindowSize) {
    struct Case {
        float screen, width;
    };
    // The cases fit the screen width less 48, up to 1000: 1000 gives 952 and 400 gives 352, while
    // 1200 would give 1152 and is held at 1000.
    for (auto c : {Case{1000, 952}, Case{1200, 1000}, Case{400, 352}}) EXPECT_EQ(ui::settings::window_width(c.screen), c.width);
    struct HeightCase {
        float screen, body, scroll;
    };
    // The body takes the screen height less 150, held between 360 and 900: 800 gives 650, 400
    // would give 250 and is raised to 360, and 1200 would give 1050 and is lowered to 900. The
    // scrolled part is 80 less than the body.
    for (auto c : {HeightCase{400, 360, 280}, HeightCase{1200, 900, 820}, HeightCase{800, 650, 570}}) {
        EXPECT_EQ(ui::settings::body_height(c.screen), c.body);
        EXPECT_EQ(ui::settings::body_scroll_height(ui::settings::body_height(c.screen)), c.scroll);
    }
}

TEST(SettingsRules, ScalesAndServerValues) {
    EXPECT_EQ(ui::settings::scale_label(0.8f), "80%");
    // 0.95f is slightly below 0.95, so cutting off the fraction after multiplying by 100 could
    // give 94%. The label has to round.
    EXPECT_EQ(ui::settings::scale_label(0.95f), "95%");
    EXPECT_EQ(ui::settings::scale_label(1.25f), "125%");
    const auto choices = ui::settings::ui_scale_choices();
    // The comparison has a tolerance, so 0.8004 still selects 80%, but it must stay narrower than
    // the gap to the nearest choice: 0.95 is not offered and must select nothing.
    EXPECT_TRUE(std::none_of(choices.begin(), choices.end(), [](float c) { return ui::settings::scale_selected(c, 0.95f); }));
    EXPECT_TRUE(ui::settings::scale_selected(0.8f, 0.8004f));

    // Each value has the wrong type, and each reader falls back by itself: empty text, an empty
    // object, false. The string "true" does not switch the memory on. Null settings are read the
    // same way.
    const json settings = {{"ui", {{"system", 5}, {"params", "x"}, {"memory", "true"}}}};
    EXPECT_EQ(ui::settings::system_prompt(settings), "");
    EXPECT_EQ(ui::settings::default_params(settings), json::object());
    EXPECT_FALSE(ui::settings::memory_enabled(settings));
    EXPECT_TRUE(ui::settings::memory_enabled({{"ui", {{"memory", true}}}}));
    EXPECT_EQ(ui::settings::system_prompt(nullptr), "");
    EXPECT_EQ(ui::settings::server_version_text(""), "v");
}

class SettingsWindow : public DialogTest {
protected:
    // Tall enough for the General tab with its parameter rows.
    SettingsWindow() { screen_ = {1000, 1400}; }
    // Puts the window into the app state directly, without a click on a tab. Tests that depend on
    // what such a click does, like loading the memories or the key, call `tab()` after this.
    void open(app::SettingsTab tab = app::SettingsTab::General) {
        app_->settings_tab = tab;
        app_->modal = app::Modal::Settings{};
        harness_->run_frames(2);
    }
    bool is_open() const { return app_->modal.is<app::Modal::Settings>(); }
    // Buttons pad their text with two blanks on each side.
    std::optional<gui::WidgetInfo> button(std::string_view text) const {
        auto found = harness_->find(text, WidgetRole::Button);
        return found ? found : harness_->find(fmt::format("  {}  ", text), WidgetRole::Button);
    }
    // Tries the plain text first and the padded one only when a button is asked for. The frame
    // afterwards draws what the click changed, so callers can look at the window at once; it runs
    // whether or not the click hit anything.
    bool click(std::string_view text, std::optional<WidgetRole> role = std::nullopt) {
        bool clicked = harness_->click(text, role) ||
                       (role == WidgetRole::Button && harness_->click(fmt::format("  {}  ", text), role));
        harness_->run();
        return clicked;
    }
    void tab(std::string_view label) { ASSERT_TRUE(click(label, WidgetRole::SelectableLabel)) << label; }
    bool has_toast(std::string_view text) const {
        return std::any_of(app_->toasts.begin(), app_->toasts.end(), [&](const app::Toast& t) { return t.text == text; });
    }
    // The click gives the field the focus, and the text is then added to what the field holds.
    // Tests that need to replace a text set the form directly instead.
    void type_into(const gui::WidgetInfo& field, const std::string& text) {
        harness_->click_at(field.rect.center());
        harness_->type_text(text);
        harness_->run();
    }
    // The text fields of the settings window, top to bottom (the composer behind it is left out).
    std::vector<gui::WidgetInfo> fields() const {
        // The window draws in a layer of its own, found from the id of the open modal, so a modal
        // has to be open when this is called. The sort by height makes an index mean a place on
        // the screen, whatever order the harness reports.
        const gui::LayerId layer = gui::Modal(ui::modals::window_id(app_->modal)).layer();
        std::vector<gui::WidgetInfo> out;
        for (const auto& w : harness_->find_by_role(WidgetRole::TextEdit))
            if (w.layer == layer) out.push_back(w);
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
        return out;
    }
    // The settings window's form while it is open.
    app::SettingsForm& form() { return app_->modal.get<app::Modal::Settings>()->form; }
    // The condition is never met, so frames run for the whole 400 ms. It comes before checks that
    // a request was not sent: there is no event to wait for, and looking at once would pass before
    // a late request had arrived.
    void settle_tasks() {
        pump([&] { return false; }, std::chrono::milliseconds(400));
    }
    // Runs frames until `done` holds or the limit has passed. Results of background requests show
    // up in the app over several frames, so a test waits for the effect it needs and not for a
    // fixed number of frames.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return gui_->frames_until([&] { harness_->run(); }, done, limit);
    }
};

TEST_F(SettingsWindow, TabStripOrderAndTabActions) {
    open();
    auto tabs = harness_->find_by_role(WidgetRole::SelectableLabel);
    // Sorted from left to right, so the list below checks the order on the screen and not the
    // order of drawing.
    std::sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.rect.min.x < b.rect.min.x; });
    std::vector<std::string> labels;
    for (const auto& t : tabs) labels.push_back(t.text);
    EXPECT_EQ(labels, (std::vector<std::string>{"General", "Interface", "Keyboard", "Personalization", "Data Controls",
                                                "Account", "About"}));
    EXPECT_TRUE(harness_->find("Close"));

    // A click reloads the memories, also on the tab already selected.
    tab("Personalization");
    tab("Personalization");
    // Two clicks must give two requests; a click that did nothing on the selected tab would leave
    // the count at one.
    ASSERT_TRUE(pump([&] { return requests("GET", "/api/v1/memories/").size() == 2; }));
    EXPECT_EQ(app_->settings_tab, app::SettingsTab::Personalization);
    tab("Account");
    ASSERT_TRUE(pump([&] { return requests("GET", "/api/v1/auths/api_key").size() == 1; }));
    EXPECT_TRUE(harness_->shows_text("Account"));
}

TEST_F(SettingsWindow, SaveWithoutServerChangesWritesTheFileOnly) {
    open();
    // A local option: it belongs to the config file and leaves `user_settings_changed` alone, so
    // saving has nothing to send and can report success at once.
    app_->config.widescreen = true;
    ASSERT_TRUE(click("Save", WidgetRole::Button));
    EXPECT_FALSE(is_open());
    EXPECT_TRUE(has_toast("Settings saved successfully!"));
    EXPECT_NE(config_text().find("\"widescreen\": true"), std::string::npos);
    settle_tasks();
    EXPECT_TRUE(requests("POST", "/api/v1/users/user/settings/update").empty());
}

TEST_F(SettingsWindow, SystemPromptIsSentOnceAndSavedOnlyWhenTheServerAnswered) {
    // A system prompt that is not text is shown as an empty field. The typed words therefore make
    // up the whole new value and take the place of the 5.
    app_->user_settings = {{"ui", {{"system", 5}}}};
    open();
    auto area = fields();
    ASSERT_EQ(area.size(), 1u);
    type_into(area[0], "Be brief");
    EXPECT_EQ(app_->user_settings["ui"]["system"], "Be brief");
    EXPECT_TRUE(app_->user_settings_changed);
    ASSERT_TRUE(click("Save", WidgetRole::Button));
    EXPECT_FALSE(is_open());
    // `has_toast` compares the whole text, so the local "Settings saved successfully!" and the
    // server's "Settings saved" are never mistaken for each other. While a request is on its way
    // neither success may be claimed.
    EXPECT_FALSE(has_toast("Settings saved successfully!"));
    ASSERT_TRUE(pump([&] { return has_toast("Settings saved"); }));
    auto posts = requests("POST", "/api/v1/users/user/settings/update");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["json"]["ui"]["system"], "Be brief");
    // The close-time save after Save finds nothing left to send.
    settle_tasks();
    EXPECT_EQ(requests("POST", "/api/v1/users/user/settings/update").size(), 1u);
}

TEST_F(SettingsWindow, RefusedSettingsStayUnsavedAndAreSentAgain) {
    // The fault answers a single request, so the second attempt gets the server's normal reply.
    // The refused request is logged too, which is why two posts are expected at the end.
    server_->fault({{"method", "POST"}, {"path", "/api/v1/users/user/settings/update"}, {"status", 500},
                    {"json", {{"detail", "database is locked"}}}, {"times", 1}});
    open(app::SettingsTab::Personalization);
    app_->set_ui_setting("memory", true);
    key(gui::Key::Escape);
    EXPECT_FALSE(is_open());
    ASSERT_TRUE(pump([&] {
        return std::any_of(app_->toasts.begin(), app_->toasts.end(), [](const app::Toast& t) {
            return t.kind == app::ToastKind::Warning && t.text.find("database is locked") != std::string::npos;
        });
    }));
    EXPECT_FALSE(has_toast("Settings saved"));
    EXPECT_EQ(app_->user_settings["ui"]["memory"], true);
    // The flag has to survive the refusal: it is what makes the next close send the settings
    // again. Clearing it when the request starts, without setting it back, would lose the edit on
    // the server.
    EXPECT_TRUE(app_->user_settings_changed);
    // Closing again sends the kept edit.
    open();
    key(gui::Key::Escape);
    ASSERT_TRUE(pump([&] { return has_toast("Settings saved"); }));
    auto posts = requests("POST", "/api/v1/users/user/settings/update");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1]["json"]["ui"]["memory"], true);
}

TEST_F(SettingsWindow, ThemeAndGlowChoicesWriteAtOnce) {
    app_->config.theme = app::ThemeMode::Light;
    open();
    // A combo box shows its current choice on the button, so the first click opens the list by
    // that text and the second picks an entry from it.
    ASSERT_TRUE(click("Light", WidgetRole::Button));
    ASSERT_TRUE(click("Light", WidgetRole::SelectableLabel));
    EXPECT_FALSE(std::filesystem::exists(config_path_)) << "picking the current theme wrote the file";
    ASSERT_TRUE(click("Light", WidgetRole::Button));
    ASSERT_TRUE(click("Dark", WidgetRole::SelectableLabel));
    EXPECT_EQ(app_->config.theme, app::ThemeMode::Dark);
    EXPECT_NE(config_text().find("\"theme\": \"Dark\""), std::string::npos);

    // The file exists from the theme change. Removing it makes its return a proof that picking the
    // glow wrote it.
    std::filesystem::remove(config_path_);
    app_->config.max_glow = app::GlowStyle::Fire;
    tab("Interface");
    ASSERT_TRUE(click("Fire", WidgetRole::Button));
    ASSERT_TRUE(click("Fire", WidgetRole::SelectableLabel));
    EXPECT_TRUE(std::filesystem::exists(config_path_)) << "picking the current glow rewrites the file";
}

TEST_F(SettingsWindow, UiScaleAndToggles) {
    app_->config.ui_scale = 0.95f;
    gui_->set_zoom_factor(0.95f);  // the App keeps the scale in step with the window's zoom
    open(app::SettingsTab::Interface);
    ASSERT_TRUE(click("95%", WidgetRole::Button));
    auto entries = harness_->find_by_role(WidgetRole::SelectableLabel);
    // The tabs are selectable labels too, and one of them is selected, so only entries ending in a
    // percent sign are looked at. None may be selected, because 95% is not on the list.
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const auto& e) {
        return e.text.ends_with("%") && e.selected.value_or(false);
    }));
    ASSERT_TRUE(click("125%", WidgetRole::SelectableLabel));
    EXPECT_FLOAT_EQ(harness_->ctx().zoom_factor(), 1.25f);
    EXPECT_NE(config_text().find("\"ui_scale\": 1.25"), std::string::npos);

    // A toggle changes the record, not the file, until the window closes.
    harness_->ctx().set_zoom_factor(1.0f);
    harness_->run_frames(2);
    std::filesystem::remove(config_path_);
    const bool before = app_->config.send_on_enter;
    auto rows = harness_->find_all("Enter Key Behavior");
    ASSERT_FALSE(rows.empty());
    // The switch sits at the right end of its row, where the scale's combo box ends too.
    auto label = harness_->find_text("Enter Key Behavior");
    auto buttons = harness_->find_by_role(WidgetRole::Button);
    auto combo = std::find_if(buttons.begin(), buttons.end(), [](const auto& b) { return b.text.ends_with("%"); });
    ASSERT_TRUE(label && combo != buttons.end());
    // The switch has no text to find it by. Its place is put together from two widgets: 14 left of
    // the combo box's right edge, at the height of the row's label.
    harness_->click_at({combo->rect.max.x - 14, label->rect.center().y});
    harness_->run();
    EXPECT_NE(app_->config.send_on_enter, before);
    EXPECT_FALSE(std::filesystem::exists(config_path_));
    key(gui::Key::Escape);
    // A bool is formatted as true or false, the same words JSON uses, so the searched text matches
    // the file for either starting value.
    EXPECT_NE(config_text().find(fmt::format("\"send_on_enter\": {}", !before)), std::string::npos);
}

// A window too short for the Interface tab, so its body scrolls.
class SettingsWindowShort : public SettingsWindow {
protected:
    SettingsWindowShort() { screen_ = {1000, 640}; }
};

TEST_F(SettingsWindowShort, ScrollBarDoesNotCoverTheSwitchesAndBoxes) {
    // Opens the window with its keyboard shortcut, Ctrl and comma, in place of the state change
    // that `open()` makes.
    key(gui::Key::Comma, gui::Modifiers{.ctrl = true, .command = true});
    ASSERT_TRUE(is_open());
    harness_->run_frames(2);
    tab("Interface");
    harness_->run_frames(2);
    const gui::LayerId layer = gui::Modal(ui::modals::window_id(app_->modal)).layer();
    std::optional<gui::Rect> bar;
    for (const auto& w : harness_->find_by_role(WidgetRole::ScrollBar)) {
        // A vertical bar is taller than it is wide; together with the layer this leaves out
        // horizontal bars and those of the page behind the window.
        if (w.layer == layer && w.rect.height() > w.rect.width()) bar = w.rect;
    }
    ASSERT_TRUE(bar) << "the body does not scroll at this height";
    size_t beside = 0;
    for (const auto& w : harness_->widgets()) {
        if (w.layer != layer || w.role == WidgetRole::ScrollBar || w.role == WidgetRole::Label) continue;
        // Keeps the widgets that share some height with the bar and end no more than 60 to the
        // left of it. With a bar starting at 900, a widget ending at 830 is skipped, one ending at
        // 895 counts and passes, and one ending at 905 counts and fails.
        if (w.rect.max.y <= bar->min.y || w.rect.min.y >= bar->max.y || w.rect.max.x <= bar->min.x - 60) continue;
        ++beside;
        EXPECT_LE(w.rect.max.x, bar->min.x + 0.5f) << "\"" << w.text << "\" reaches under the scroll bar";
    }
    // The scale and glow boxes; the switches end where they do.
    EXPECT_GE(beside, 2u);
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "settings_interface_scrolling.png").string()));
}

// A small window, whose tab strip cannot show every tab.
class SettingsWindowSmall : public SettingsWindow {
protected:
    SettingsWindowSmall() { screen_ = {520, 420}; }
};

TEST_F(SettingsWindowSmall, TheWheelBringsTheHiddenTabsIntoTheStrip) {
    open();
    const gui::Rect screen = harness_->ctx().screen_rect();
    // Only the tabs the strip shows are drawn (and found).
    auto tab_rect = [&](std::string_view label) {
        const auto tab = harness_->find(label, WidgetRole::SelectableLabel);
        return tab ? std::optional<gui::Rect>(tab->rect) : std::nullopt;
    };
    ASSERT_TRUE(tab_rect("General"));
    // Taken before any scrolling, as the fixed left edge of the strip. The tab itself moves with
    // the wheel, so its later position could not serve for this.
    const gui::Rect general = *tab_rect("General");
    // The strip's visible part: from the first tab to the close button.
    const float strip_right = harness_->find("Close", WidgetRole::Button)->rect.min.x;
    // A tab cut off at the edge can still be found, so being found is not enough: its whole width
    // has to lie between the strip's left edge and the close button, and inside the screen. One
    // unit of slack covers rounding.
    auto in_strip = [&](std::string_view label) {
        const auto r = tab_rect(label);
        return r && r->min.x >= general.min.x - 1 && r->max.x <= strip_right + 1 && r->max.x <= screen.max.x;
    };
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "settings_small_tabs.png").string()));
    ASSERT_FALSE(in_strip("About")) << "at this width the strip hides the last tabs";
    // The wheel acts on what lies under the pointer, so the pointer has to rest on the strip
    // first.
    harness_->hover(general.center());
    // Stops as soon as the tab is fully shown. The limit of 20 turns makes a strip that does not
    // move fail at the check below instead of looping forever.
    for (int i = 0; i < 20 && !in_strip("About"); ++i) {
        harness_->scroll({0, -3});
        harness_->run_frames(3);
    }
    ASSERT_TRUE(in_strip("About")) << "the wheel scrolls the strip";
    EXPECT_TRUE(harness_->save_png((test::picture_dir() / "settings_small_tabs_scrolled.png").string()));
    // The position is asked for again, since the scrolling has moved the tab. Selecting it must
    // not push it out of the strip.
    harness_->click_at(tab_rect("About")->center());
    harness_->run_frames(2);
    EXPECT_EQ(app_->settings_tab, app::SettingsTab::About);
    EXPECT_TRUE(in_strip("About"));
    // Back with the wheel turned the other way.
    for (int i = 0; i < 20 && !in_strip("General"); ++i) {
        harness_->scroll({0, 3});
        harness_->run_frames(3);
    }
    EXPECT_TRUE(in_strip("General"));
}

TEST_F(SettingsWindow, ParameterRowsWriteOnlyWhatChanged) {
    app_->user_settings = {{"ui", json::object()}};
    open();
    ASSERT_TRUE(click("Show", WidgetRole::Button));
    EXPECT_TRUE(harness_->shows_text("Temperature"));
    EXPECT_FALSE(harness_->shows_text("Presence Penalty"));
    // Drawing the rows must not write by itself: with no stored parameters, several frames leave
    // `params` absent and the settings unchanged, so merely looking at the rows gives nothing to
    // send.
    harness_->run_frames(2);
    EXPECT_FALSE(app_->user_settings["ui"].contains("params"));
    EXPECT_FALSE(app_->user_settings_changed);

    // A stored value out of range is brought into it and sent on close.
    app_->user_settings["ui"]["params"] = {{"max_tokens", 100000}, {"top_k", 40.0}};
    harness_->run();
    // 100000 is cut to the row's upper limit 32768, and 40.0 becomes the integer 40. Both happen
    // in a single frame without any input.
    EXPECT_EQ(app_->user_settings["ui"]["params"]["max_tokens"], 32768);
    EXPECT_TRUE(app_->user_settings["ui"]["params"]["top_k"].is_number_integer());
    EXPECT_TRUE(app_->user_settings_changed);
    ASSERT_TRUE(click("Hide", WidgetRole::Button));
    EXPECT_FALSE(harness_->shows_text("Temperature"));
}

TEST_F(SettingsWindow, MemoriesAddAndDelete) {
    server_->seed({{"memories", {{{"id", "m1"}, {"user_id", "u1"}, {"content", "Likes tea"}}}}});
    open();
    tab("Personalization");
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Likes tea"); }));

    auto field = fields();
    ASSERT_EQ(field.size(), 1u);
    // Text of blanks only is not added and stays in the field. The single add request counted
    // further down shows that this click sent nothing.
    type_into(field[0], "   ");
    ASSERT_TRUE(click("Add", WidgetRole::Button));
    EXPECT_EQ(form().new_memory, "   ");
    // Set in the form directly, because typing would add to the blanks already there. The blanks
    // around the letter are sent as they are: they are looked at to decide whether there is text,
    // not removed from it.
    form().new_memory = " a ";
    harness_->run();
    ASSERT_TRUE(click("Add", WidgetRole::Button));
    EXPECT_EQ(form().new_memory, "");
    ASSERT_TRUE(pump([&] { return app_->memories.size() == 2; }));
    harness_->run();
    auto adds = requests("POST", "/api/v1/memories/add");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]["json"]["content"], " a ");

    auto bins = harness_->find_all("Delete", WidgetRole::Button);
    ASSERT_EQ(bins.size(), 2u);
    // From top to bottom, so the first bin belongs to the first memory, m1, and the request can be
    // checked by its id.
    std::sort(bins.begin(), bins.end(), [](const auto& a, const auto& b) { return a.rect.min.y < b.rect.min.y; });
    harness_->click_at(bins[0].rect.center());
    ASSERT_TRUE(pump([&] { return !harness_->shows_text("Likes tea"); }));
    EXPECT_EQ(requests("DELETE", "/api/v1/memories/m1").size(), 1u);

    // The empty-list text is checked once the list is really empty: right after the tab
    // opens it is only a moment's state, which a fast load skips.
    bins = harness_->find_all("Delete", WidgetRole::Button);
    ASSERT_EQ(bins.size(), 1u);
    harness_->click_at(bins[0].rect.center());
    EXPECT_TRUE(pump([&] { return harness_->shows_text("Memories accessible by LLMs will be shown here."); }));
}

TEST_F(SettingsWindow, ProfileNameIsTrimmedAndShownOnceAccepted) {
    app_->account_name = "   ";
    open(app::SettingsTab::Account);
    // A name of blanks is empty once trimmed, so no request goes out and the field keeps what was
    // typed.
    ASSERT_TRUE(click("Update", WidgetRole::Button));
    settle_tasks();
    EXPECT_TRUE(requests("POST", "/api/v1/auths/update/profile").empty());
    EXPECT_EQ(app_->account_name, "   ");

    app_->account_name = "  Bob  ";
    ASSERT_TRUE(click("Update", WidgetRole::Button));
    // The user's name changes when the server has accepted it. Only the sent name is trimmed: the
    // field keeps its blanks, since it is the text being edited and not the accepted name.
    ASSERT_TRUE(pump([&] { return app_->user->name == "Bob"; }));
    auto posts = requests("POST", "/api/v1/auths/update/profile");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["json"]["name"], "Bob");
    EXPECT_TRUE(pump([&] { return has_toast("Profile updated"); }));
    EXPECT_EQ(app_->account_name, "  Bob  ");
}

TEST_F(SettingsWindow, RefusedProfileChangeKeepsTheOldName) {
    server_->fault({{"method", "POST"}, {"path", "/api/v1/auths/update/profile"}, {"status", 400},
                    {"json", {{"detail", "Name is taken"}}}, {"times", 1}});
    app_->account_name = "Zed";
    open(app::SettingsTab::Account);
    ASSERT_TRUE(click("Update", WidgetRole::Button));
    // The server's reason appears in the window. The accepted name stays Ann while the field keeps
    // Zed, so the user can correct it and try again.
    ASSERT_TRUE(pump([&] { return harness_->shows_text("Name is taken"); }));
    EXPECT_EQ(app_->user->name, "Ann");
    EXPECT_EQ(app_->account_name, "Zed");
}

TEST_F(SettingsWindow, PasswordChange) {
    open(app::SettingsTab::Account);
    auto f = fields();
    ASSERT_EQ(f.size(), 3u);  // name, current, new
    type_into(f[1], "wrong");
    // Only the current password is filled in. Both are needed, so nothing is sent and the typed
    // one stays.
    ASSERT_TRUE(click("Update password", WidgetRole::Button));
    settle_tasks();
    EXPECT_TRUE(requests("POST", "/api/v1/auths/update/password").empty()) << "one field was empty";
    EXPECT_EQ(form().current_password, "wrong");

    type_into(f[2], "secret-2");
    ASSERT_TRUE(click("Update password", WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return harness_->shows_text("The password provided is incorrect"); }));
    // The typed passwords stay for another try, and no text shows them.
    EXPECT_EQ(form().current_password, "wrong");
    EXPECT_EQ(form().new_password, "secret-2");
    EXPECT_FALSE(harness_->shows_text("secret-2"));
    for (const auto& t : app_->toasts) EXPECT_EQ(t.text.find("secret-2"), std::string::npos);

    // Replaced in the form, because typing would add to "wrong". The frame lets the field take up
    // the new text before the click.
    form().current_password = "pw";
    harness_->run();
    ASSERT_TRUE(click("Update password", WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return has_toast("Password changed"); }));
    // The fields are emptied only after the change succeeded. The two posts are the refused
    // attempt and this one; the click with an empty field sent none.
    ASSERT_TRUE(pump([&] { return form().current_password.empty() && form().new_password.empty(); }));
    auto posts = requests("POST", "/api/v1/auths/update/password");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1]["json"], (json{{"password", "pw"}, {"new_password", "secret-2"}}));
}

TEST_F(SettingsWindow, ApiKeyIsMaskedUntilAskedAndCopiedWhileHidden) {
    open();
    tab("Account");
    ASSERT_TRUE(pump([&] { return button("Create new key").has_value(); }));
    ASSERT_TRUE(click("Create new key", WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return app_->api_key.has_value(); }));
    harness_->run();
    const std::string key = *app_->api_key;
    // Longer than the 24 dots of the mask, so the mask cannot give away the length of the key.
    EXPECT_GT(key.size(), 24u);
    EXPECT_TRUE(harness_->shows_text(ui::settings::hidden_key()));
    EXPECT_FALSE(harness_->shows_text(key));
    auto copy = harness_->find("Copy", WidgetRole::Button);
    ASSERT_TRUE(copy);
    // Press and release are used in place of `click()`, which runs one more frame. The copied text
    // belongs to the output of the last frame, so another frame would replace it before it could
    // be read.
    harness_->press(copy->rect.center());
    harness_->release(copy->rect.center());
    auto copied = harness_->last_output().platform_output.copied_text;
    EXPECT_EQ(copied, std::vector<std::string>{key});
    ASSERT_TRUE(click("Show"));
    EXPECT_TRUE(harness_->shows_text(key));
    ASSERT_TRUE(click("Hide"));
    EXPECT_FALSE(harness_->shows_text(key));
    for (const auto& t : app_->toasts) EXPECT_EQ(t.text.find(key), std::string::npos);
    // A short key shows the same 24 dots.
    app_->api_key = "sk-1";
    harness_->run();
    EXPECT_TRUE(harness_->shows_text(ui::settings::hidden_key()));
    EXPECT_FALSE(harness_->shows_text("sk-1"));
}

TEST_F(SettingsWindow, FailedKeyLoadIsAnErrorNotNoKey) {
    server_->fault({{"method", "GET"}, {"path", "/api/v1/auths/api_key"}, {"status", 500},
                    {"json", {{"detail", "keys are unavailable"}}}, {"times", 1}});
    open();
    tab("Account");
    ASSERT_TRUE(pump([&] { return harness_->shows_text("keys are unavailable"); }));
    // A failed load does not tell whether a key exists, so the window offers Retry and not the
    // creation of a new one. Once the retry has answered that there is none, the button appears.
    EXPECT_FALSE(button("Create new key"));
    ASSERT_TRUE(click("Retry", WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return button("Create new key").has_value(); }));
    EXPECT_FALSE(app_->api_key);
}

TEST_F(SettingsWindow, SignOutClosesTheWindow) {
    open(app::SettingsTab::Account);
    ASSERT_TRUE(click("Sign Out", WidgetRole::Button));
    // Checked without waiting: signing out clears the user and closes the window straight away,
    // whatever the server does.
    EXPECT_FALSE(app_->user);
    EXPECT_TRUE(app_->modal.empty());
}

TEST_F(SettingsWindow, DataControls) {
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "One"}},
                              {{"id", "c2"}, {"user_id", "u1"}, {"title", "Two"}}}}});
    auto dialogs = std::make_shared<FakeFileDialogs>();
    app_->file_dialogs = dialogs;
    const auto out = dir_.path() / "export.json";
    // The answer is set up before the click, so the dialog that Export asks for has a path to
    // return.
    dialogs->answer_save(out);
    open(app::SettingsTab::DataControls);
    ASSERT_TRUE(click("Export", WidgetRole::Button));
    // Exporting and archiving work in the background and leave the window open. Manage and Delete
    // All further down replace it with another modal.
    EXPECT_TRUE(is_open());
    ASSERT_TRUE(pump([&] { return has_toast("Exported 2 chats"); }));
    std::ifstream in(out);
    EXPECT_EQ(json::parse(in).size(), 2u);

    ASSERT_TRUE(click("Archive All", WidgetRole::Button));
    EXPECT_TRUE(is_open());
    ASSERT_TRUE(pump([&] { return requests("POST", "/api/v1/chats/archive/all").size() == 1; }));

    // Delete All is red with white text.
    for (bool dark : {true, false}) {
        harness_->ctx().set_visuals(dark ? gui::Visuals::dark() : gui::Visuals::light());
        harness_->run();
        auto texts = harness_->texts();
        auto text = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.text == "  Delete All  "; });
        ASSERT_NE(text, texts.end());
        EXPECT_EQ(text->color, gui::Color::WHITE) << dark;
        // The button's fill is the fixed red in both looks.
        auto image = harness_->render();
        // Inside the blanks that pad the label.
        auto fill = image.at(static_cast<int>(text->rect.min.x) + 3, static_cast<int>(text->rect.center().y));
        EXPECT_EQ(std::tuple(fill.r, fill.g, fill.b), std::tuple(0xdc, 0x26, 0x26)) << dark;
    }

    ASSERT_TRUE(click("Manage", WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(app_->modal.is<app::Modal::ArchivedChats>());
    // Either of the two addresses for archived chats counts as loading the list.
    ASSERT_TRUE(pump([&] { return !requests("GET", "/api/v1/chats/all/archived").empty() || !requests("GET", "/api/v1/chats/archived").empty(); }));

    // Manage has put its own modal in place of the settings, so the window is opened again before
    // the next button can be clicked.
    open(app::SettingsTab::DataControls);
    ASSERT_TRUE(click("Delete All", WidgetRole::Button));
    harness_->run();
    EXPECT_TRUE(app_->modal.is<app::Modal::DeleteAllChats>());
}

// Export on a desktop without any file dialog (no portal, zenity or kdialog): the file goes
// into the download folder under a name that replaces nothing there, and the toast says where.
TEST_F(SettingsWindow, ExportWithoutAFileDialogSavesIntoTheDownloadFolder) {
    namespace fs = std::filesystem;
    server_->seed({{"chats", {{{"id", "c1"}, {"user_id", "u1"}, {"title", "One"}}}}});
    TempDir home, empty_path;
    ui::testing::EnvGuard env;
    // Each variable closes one way to the real desktop: a new home holds the download folder, no
    // config directory is set that could name another one, no bus address leads to a portal, and
    // an empty search path finds no dialog program.
    env.set("HOME", home.path().string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    env.set("PATH", empty_path.path().string());
    const fs::path folder = home.path() / "Downloads";
    fs::create_directories(folder);
    const std::string name = app::export_file_name(std::time(nullptr));
    // Takes the name the export would use first. The temporary stream is closed at the end of this
    // statement, so the content is on disk before the export looks at the folder.
    std::ofstream(folder / name) << "mine";
    open(app::SettingsTab::DataControls);
    // Cuts off the five characters of ".json", because the number goes between the name and its
    // extension.
    const std::string stem = name.substr(0, name.size() - 5);
    // The plain name is taken, so the first export must go to " (1)"; that file then exists too,
    // so the second goes to " (2)".
    for (const std::string& expected : {stem + " (1).json", stem + " (2).json"}) {
        // Cleared in each round, so the first toast is the one for this export and the wait below
        // cannot end on the previous one.
        app_->toasts.clear();
        ASSERT_TRUE(click("Export", WidgetRole::Button));
        ASSERT_TRUE(pump([&] { return !app_->toasts.empty(); }));
        EXPECT_EQ(app_->toasts.front().text, "Exported 1 chat to " + (folder / expected).string());
        EXPECT_EQ(app_->toasts.front().kind, app::ToastKind::Success);
        std::ifstream in(folder / expected);
        const json saved = json::parse(in);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0]["id"], "c1");
    }
    std::ifstream kept(folder / name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    // Nothing half-written is left beside them.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    // Comparing the whole set of names also catches a leftover temporary file, which looking for
    // the expected files one by one would miss.
    EXPECT_EQ(names, (std::set<std::string>{name, stem + " (1).json", stem + " (2).json"}));
}

TEST_F(SettingsWindow, AboutShowsServerFacts) {
    // The two empty cases of the tab: without a version only the "v" is left, and without models
    // the count reads 0.
    app_->server_config.version = "";
    app_->models.clear();
    open(app::SettingsTab::About);
    EXPECT_TRUE(harness_->find("v", WidgetRole::Label) || harness_->find_text("v"));
    EXPECT_TRUE(harness_->find("0", WidgetRole::Label));
    EXPECT_TRUE(harness_->shows_text(server_->base_url()));
    EXPECT_TRUE(harness_->shows_text("v" CORVANE_VERSION));
    // Empties the server's log, so the requests found below were made after this point and not
    // while the app was starting or the tab opening.
    server_->admin("POST", "/__admin/log/clear");
    ASSERT_TRUE(click("Reload", WidgetRole::Button));
    ASSERT_TRUE(pump([&] { return !requests("GET", "/api/models").empty() && !requests("GET", "/api/config").empty(); }));
    // A logged request does not mean that its answer has reached the app, so the version is waited
    // for separately before its text is checked.
    ASSERT_TRUE(pump([&] { return app_->server_config.version != ""; }));
    harness_->run();
    EXPECT_TRUE(harness_->shows_text(fmt::format("v{}", app_->server_config.version)));
}

}  // namespace
}  // namespace corvane::test
