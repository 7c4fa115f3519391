// The right end of the composer's toolbar, right to left: Send (Stop while a
// reply runs), the dictation controls, the model chip and the effort chip.

#include "src/app/app.hpp"
#include "src/core/text.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/chat_view/model_picker.hpp"
#include "src/ui/effort/effort.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/popup.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::ui::chat_view {

namespace {

// One button with two roles: while busy a click stops the reply and leaves `send` alone, otherwise
// it raises `send`. The id is the same in both roles.
void send_button(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool busy, bool active, bool& send) {
    gui::Rect cell = ui.allocate_exact_size({36, 36}, gui::Sense::none()).first;
    gui::Response response = ui.interact_with_role(cell, ui.make_persistent_id(std::string_view("composer_send")),
                                                   gui::Sense::click_only(), gui::WidgetRole::Button,
                                                   busy ? "Stop" : "Send");
    gui::Color ink;
    // Either branch paints the background and yields the icon's colour, so the icon has to be
    // drawn afterwards.
    if (seasonal::holiday_season_on(app.config)) {
        ink = seasonal::holiday_send_button(ui, cell, busy, active);
    } else {
        ui.painter().circle_filled(cell.center(), 18, pal[Accent]);
        ink = active ? pal[OnAccent] : pal[OnAccent].scaled(0.45f);
    }
    icons::draw_icon(ui, busy ? IconKind::Stop : IconKind::ArrowUp, cell.expand(-9), ink);
    response.on_hover_text(busy ? "Stop" : "Send");
    // The cell senses clicks even when there is nothing to send, so `active` is checked here as
    // well as shown by the fainter icon.
    if (response.clicked() && active) {
        if (busy) app.stop_reply();
        else send = true;
    }
}

void dictation_controls(app::App& app, gui::Ui& ui, const ChatPalette& pal) {
    // Without a recording there is either a spinner, while the last one is transcribed, or the
    // microphone; the recording controls below need app.recording to be set.
    if (!app.recording) {
        if (app.transcribing) {
            ui.add(gui::Spinner());
        } else if (icons::icon_button(ui, IconKind::Microphone, "Dictate", std::nullopt, 34).clicked()) {
            app.start_dictation();
        }
        return;
    }
    const double now = ui.input().time;
    const double started = app.recording->started_at;
    if (icons::icon_button(ui, IconKind::Stop, "Stop and transcribe", pal[Danger], 34).clicked()) {
        // The recording ends here; the labels below use the time it started.
        app.stop_dictation(true);
    }
    ui.label(gui::RichText(recording_time_text(started, now)).size(13).color(pal[Danger]));
    gui::Rect dot = ui.allocate_exact_size({10, 10}, gui::Sense::none()).first;
    // The radius swings between 3 and 4.5, which stays inside the 10 by 10 cell.
    ui.painter().circle_filled(dot.center(), 3.0f + 1.5f * std::fabs(std::sin(4.0f * static_cast<float>(now))),
                               pal[Danger]);
    // The Stop click above may already have ended the recording in this same frame, hence the
    // second look at app.recording.
    if (icons::icon_button(ui, IconKind::Close, "Cancel recording", std::nullopt, 30).clicked() && app.recording) {
        app.stop_dictation(false);
    }
    // Without this, the time and the dot would stand still until some input caused a new frame.
    ui.ctx().request_repaint_after(0.1);
}

void model_chip(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool busy) {
    const std::string first =
        app.selected_models.empty() ? std::string() : app.model_display_name(app.selected_models.front());
    const std::string text = model_chip_text(first, app.selected_models.size());

    // The effort chip comes left of this one: its smallest form keeps its place.
    const float room = ui.available_width() - 40 - (ui.spacing().item_spacing.x + effort::EFFORT_CHIP_MIN_WIDTH);
    std::shared_ptr<const gui::TextBlock> label;
    float text_width = 0;
    // With less than 30 left the text is dropped and the chip shrinks to 34, just the arrow.
    if (std::max(room, 0.0f) >= 30) {
        label = ui.ctx().layout(elided_text_job(text, pal[Muted], std::max(room, 12.0f), 14.5f));
        text_width = label->size.x;
    }
    // The 34 holds the left inset of 10, the arrow and its spacing. For a text of 100 the cell is
    // 134: the text ends at 110 and the arrow spans 113 to 129.
    gui::Rect cell = ui.allocate_exact_size({text_width + 34, 34}, gui::Sense::none()).first;
    // During a reply the chip only senses hovering, so the picker cannot be opened from it. The
    // role text is the chip's text even when no label fits.
    gui::Response response = ui.interact_with_role(
        cell, ui.make_persistent_id(std::string_view("composer_model_chip")),
        busy ? gui::Sense::hover_only() : gui::Sense::click_only(), gui::WidgetRole::Button, text);
    const bool hovered = response.hovered();
    if (hovered && !busy) ui.painter().rect_filled(cell, gui::CornerRadius::same(17), pal[IconHover]);
    const gui::Color ink = hovered ? pal[Text] : pal[Muted];
    if (label) ui.painter().galley({cell.min.x + 10, cell.center().y - label->size.y / 2}, label, ink);
    icons::draw_icon(ui, IconKind::ChevronDown,
                     gui::rect_from_center_size({cell.max.x - 13, cell.center().y}, {16, 16}), ink);

    const gui::Id popup = ui.make_persistent_id(std::string_view("composer_model_picker"));
    if (response.clicked() && !busy) ui.ctx().memory().toggle_popup(popup);
    // Clicks within the picker leave it open; one outside closes it.
    gui::popup_below_widget(ui, popup, response,
                            gui::PopupOptions{.width = 440,
                                              .close_behavior = gui::PopupCloseBehavior::CloseOnClickOutside},
                            [&](gui::Ui& menu) { model_picker(menu, app, pal, popup.with("search")); });
}

// Mirrors the widgets of dictation_controls and must change with them. While recording, a time
// label 30 wide and a gap of 6 give 34+6+30+6+10+6+30 = 122.
float dictation_width(const app::App& app, gui::Ui& ui, float gap) {
    if (!app.recording) return app.transcribing ? ui.spacing().interact_size.y : 34;
    const std::string time = recording_time_text(app.recording->started_at, ui.input().time);
    const float label = ui.painter().layout_no_wrap(time, {13, gui::FontFamily::proportional()}, gui::Color{})->size.x;
    return 34 + gap + label + gap + 10 + gap + 30;
}

}  // namespace

float composer_buttons_min_width(const app::App& app, gui::Ui& ui) {
    // Has to equal the item spacing that composer_buttons sets, or the reserved width is off.
    const float gap = 6;
    // Send, dictation, the model chip without text and the smallest effort chip. With the
    // microphone showing, that is 36+6+34+6+34+6 = 122 plus the effort chip's least width.
    return 36 + gap + dictation_width(app, ui, gap) + gap + 34 + gap + effort::EFFORT_CHIP_MIN_WIDTH;
}

void composer_buttons(app::App& app, gui::Ui& ui, const ChatPalette& pal, bool& send) {
    ui.spacing_mut().item_spacing.x = 6;
    // Read once, so the button and the model chip agree for the whole frame even if a click stops
    // the reply.
    const bool busy = app.current_chat_busy();
    // Busy counts as active so that Stop works with an empty box; an attachment alone is enough to
    // send.
    const bool active = busy || !core::is_blank(app.composer_text) || !app.attachments.empty();
    send_button(app, ui, pal, busy, active, send);
    dictation_controls(app, ui, pal);
    model_chip(app, ui, pal, busy);
    effort::effort_chip(app, ui, pal);
}

}  // namespace corvane::ui::chat_view
