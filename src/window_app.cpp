/*
 * Adapts the App to the window runner. create_app builds a WindowApp, whose create installs fonts
 * and style before the App exists, and window_options supplies the window's settings and
 * callbacks. raw_input_hook passes the toolkit's events through the App's own event form and back,
 * while update advances the App, applies the theme and draws the screen with the dialog and toasts
 * after it. The desktop's colour scheme goes into the runner's storage in save and comes back in
 * create.
 */
#include "src/window_app.hpp"

#include "src/ui/look/fonts.hpp"
#include "src/system/child_process.hpp"
#include "src/system/icon_assets.hpp"
#include "src/ui/look/theme.hpp"
#include "src/ui/code/highlighting.hpp"
#include "src/ui/frame/login.hpp"
#include "src/ui/frame/main_frame.hpp"
#include "src/ui/frame/palette.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/frame/toasts.hpp"
#include "src/ui/frame/update_dialog.hpp"
#include "src/theme/system_theme.hpp"

#include "gui/image_loader.hpp"

#include <span>
#include <variant>

namespace corvane::app {

namespace {

TouchPhase to_app_phase(gui::TouchPhase phase) {
    switch (phase) {
        case gui::TouchPhase::Start: return TouchPhase::Start;
        case gui::TouchPhase::Move: return TouchPhase::Move;
        case gui::TouchPhase::End: return TouchPhase::End;
        case gui::TouchPhase::Cancel: return TouchPhase::Cancel;
    }
    // Reached only by a value outside the four cases, as the switch has no default.
    return TouchPhase::None;
}

WheelUnit to_app_unit(gui::WheelUnit unit) {
    switch (unit) {
        case gui::WheelUnit::Point: return WheelUnit::Point;
        case gui::WheelUnit::Line: return WheelUnit::Line;
        case gui::WheelUnit::Page: return WheelUnit::Page;
    }
    return WheelUnit::Line;
}

}  // namespace

// Gives one entry per event in the same order, so that apply_raw_events can pair the two lists by
// index.
std::vector<RawEvent> raw_events(const std::vector<gui::Event>& events) {
    std::vector<RawEvent> out;
    out.reserve(events.size());
    for (const gui::Event& event : events) {
        RawEvent raw;
        if (const auto* wheel = std::get_if<gui::WheelEvent>(&event)) {
            raw.kind = RawEvent::Kind::Wheel;
            raw.wheel.unit = to_app_unit(wheel->unit);
            raw.wheel.dx = wheel->delta.x;
            raw.wheel.dy = wheel->delta.y;
            // Only point deltas keep their touch phase; line and page wheels get None whatever the
            // toolkit reported.
            raw.wheel.phase = wheel->unit == gui::WheelUnit::Point ? to_app_phase(wheel->phase) : TouchPhase::None;
        } else if (const auto* button = std::get_if<gui::PointerButtonEvent>(&event); button && button->pressed) {
            raw.kind = RawEvent::Kind::PointerPress;
        }
        // Pushed even when the event was not recognised. With a key at index 0 and a wheel at
        // index 1, skipping the key would make apply_raw_events miss the wheel's new delta.
        out.push_back(raw);
    }
    return out;
}

// For paired events only the wheel delta is written back; unit and phase stay as they came. With 3
// events and 5 raw entries, indices 0 to 2 are paired, and 3 and 4 are appended if they are
// wheels.
void apply_raw_events(std::vector<gui::Event>& events, const std::vector<RawEvent>& raw) {
    size_t i = 0;
    for (; i < events.size() && i < raw.size(); ++i) {
        if (auto* wheel = std::get_if<gui::WheelEvent>(&events[i])) {
            wheel->delta = {raw[i].wheel.dx, raw[i].wheel.dy};
        }
    }
    // Events the scroller appended: the fling's wheel steps.
    for (; i < raw.size(); ++i) {
        if (raw[i].kind != RawEvent::Kind::Wheel) continue;
        gui::WheelEvent wheel;
        wheel.unit = gui::WheelUnit::Point;
        wheel.delta = {raw[i].wheel.dx, raw[i].wheel.dy};
        wheel.phase = gui::TouchPhase::Move;
        events.emplace_back(wheel);
    }
}

namespace {

constexpr const char* kSchemeKey = "desktop_color_scheme";

}  // namespace

// Recognises only the two words remember_color_scheme writes; other values give nullopt, and
// create then leaves the App's scheme alone.
std::optional<theme::ColorScheme> remembered_color_scheme(const gui::runner::Storage& storage) {
    auto value = storage.get(kSchemeKey);
    if (value == "Dark") return theme::ColorScheme::Dark;
    if (value == "Light") return theme::ColorScheme::Light;
    return std::nullopt;
}

void remember_color_scheme(gui::runner::Storage& storage, theme::ColorScheme scheme) {
    switch (scheme) {
        case theme::ColorScheme::Dark: storage.set(kSchemeKey, "Dark"); break;
        case theme::ColorScheme::Light: storage.set(kSchemeKey, "Light"); break;
        // Removing the key keeps a Dark or Light from an earlier run from being read back by the
        // next one.
        case theme::ColorScheme::Unknown: storage.remove(kSchemeKey); break;
    }
}

void WindowApp::save(gui::runner::Storage& storage) {
    remember_color_scheme(storage, app_->color_scheme->get());
    app_->save();
}

Result<std::unique_ptr<WindowApp>> WindowApp::create(gui::Context& ctx, AppOptions options,
                                                     const gui::runner::Storage* storage) {
    install_fonts(ctx);
    theme::apply_style_settings(ctx);
    // Puts the flag in step with the plain visuals installed next; update compares against it and
    // reinstalls visuals only on a change.
    ui::holiday_accent = false;
    theme::install_visuals(ctx, false);
    // A handle the caller supplied is kept. If it is no RunnerGui, the cast in update gives null
    // and no addresses are flushed.
    if (!options.gui) options.gui = std::make_shared<RunnerGui>(ctx);
    auto app = corvane::app::App::create(std::move(options));
    if (!app) return std::move(app).error();
    // The constructor is private, so std::make_unique cannot reach it. A failed App has already
    // returned above, so app_ is set in a window that create hands out.
    std::unique_ptr<WindowApp> window(new WindowApp());
    window->app_ = std::move(app).value();
    // The first frame takes the desktop's scheme of the last run; the watcher confirms
    // it after that frame, and a changed one shows a frame later.
    if (storage) {
        if (auto scheme = remembered_color_scheme(*storage)) window->app_->color_scheme->set(*scheme);
    }
    return window;
}

WindowApp::~WindowApp() { ui::code::finish_highlight_warmup(); }

std::array<float, 4> window_clear_color() {
    // Premultiplied, the same in both themes.
    float a = 180.0f / 255.0f;
    // Colour times alpha: 8/255 is about 0.031 and 180/255 about 0.706, which gives about 0.022
    // per channel.
    float c = 8.0f / 255.0f * a;
    return {c, c, c, a};
}

void WindowApp::raw_input_hook(gui::Context&, gui::RawInput& input) {
    std::vector<RawEvent> raw = raw_events(input.events);
    // The App may change or extend raw here, and the next call carries that back. A time of zero
    // or less is passed as no time.
    app_->raw_input_hook(raw, input.time > 0 ? std::optional<double>(input.time) : std::nullopt);
    apply_raw_events(input.events, raw);
}

void WindowApp::update(gui::Context& ctx) {
    corvane::app::App& app = *app_;
    // A toolkit that cannot tell the focus counts as focused.
    app.focused = ctx.window_focused().value_or(true);
    if (auto runner = std::dynamic_pointer_cast<RunnerGui>(app.gui)) runner->flush_urls();
    // Inbox, status polls, zoom, model defaults and the busy redraws.
    app.frame(ctx.input().unstable_dt);

    theme::apply_theme(ctx, app.config.theme, *app.color_scheme);
    ui::seasonal::Date today = ui::seasonal::today();
    bool festive = theme::festive_wanted(app.config.seasonal, ui::seasonal::winter_decorations_on(), today.month, today.day);
    // exchange stores the new value and returns the old one, so the visuals are rebuilt only in a
    // frame where the answer changes.
    if (ui::holiday_accent.exchange(festive) != festive) {
        theme::install_visuals(ctx, festive);
        ctx.request_repaint();
    }

    // Files dropped on the window join the composer's attachments; signed out they are let go.
    if (app.user) {
        for (const gui::DroppedFile& file : ctx.dropped_files()) {
            if (!file.path.empty()) app.attach_files(file.path);
        }
    }
    if (app.user) ui::main_frame(app, ctx);
    else ui::login::show(app, ctx);

    ui::update::show_update_dialog(app, ctx);
    ui::draw_toasts(app, ctx);
}

std::unique_ptr<gui::runner::App> create_app(gui::runner::CreationContext& creation) {
    AppOptions options;
    // The App comes in as an argument because none exists yet while the options are filled in.
    options.start_release_check = [](App& app) { app.start_update_check(); };
    auto window = WindowApp::create(creation.ctx, std::move(options), creation.storage);
    if (!window) {
        creation.failure = window.error().to_string();
        return nullptr;
    }
    // Started after create has set the remembered scheme, so that older value cannot overwrite
    // what the thread reports.
    theme::start_system_theme_thread(window.value()->app().gui, window.value()->app().color_scheme);
    return std::move(window).value();
}

gui::runner::NativeOptions window_options() {
    gui::runner::NativeOptions options;
    options.title = "Corvane";
    options.app_id = "corvane";
    options.inner_size = {1200, 800};
    options.min_inner_size = {520, 420};
    options.first_frame_swapped = [] {
        // Opened before the warm-up starts, so whatever waits for the first frame is not held up
        // by it.
        theme::first_frame_latch().open();
        // Themes and the table of syntaxes are built off the first frame that shows
        // code, but after the window's first frame, which they would only slow.
        ui::code::start_highlight_warmup();
    };
    // A quit that cannot wait for the App's end still takes the children that go with it.
    options.quit_overdue = [] { end_children_with_client(); };
    options.icon = [] {
        std::string_view png = app_icon_png();
        gui::DecodedImage icon =
            gui::decode_image(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
        // An icon that does not decode gives nullopt instead of an error.
        return icon.ok() ? std::optional<kestrine::PixelImage>(*icon.image) : std::nullopt;
    };
    return options;
}

}  // namespace corvane::app
