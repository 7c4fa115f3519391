/*
 * Draws the full-window sign-in page and passes the user's actions to the app object, which holds
 * all the state that must outlast a frame. Each frame, show() sizes and places a scrolling column,
 * reserves a paint slot for the glow, and lets login_card() fill the column. While a session is
 * being restored the card is replaced by a spinner with a Cancel button. Otherwise the card edits
 * the login texts in place through login_field(), then starts, cancels or retries a sign-in
 * according to what was clicked or typed. The glow is built last, because it needs the finished
 * card's rectangle.
 */
#include "src/ui/frame/login.hpp"

#include "src/app/app.hpp"
#include "src/system/icon_assets.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/frame/login_glow.hpp"

#include "gui/area.hpp"
#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/panel.hpp"
#include "gui/text_edit.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::ui::login {

namespace {

using app::ThemeMode;

gui::FontSelection proportional(float size) { return gui::FontSelection{size, gui::FontFamily::proportional()}; }

// The theme button steps through a closed cycle, System to Light to Dark and back to System, so
// three clicks return to the starting mode.
ThemeMode next_theme(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::System: return ThemeMode::Light;
    case ThemeMode::Light: return ThemeMode::Dark;
    case ThemeMode::Dark: return ThemeMode::System;
    }
    // Reached only if mode holds a value outside the three cases; the cycle then restarts at
    // System.
    return ThemeMode::System;
}

gui::Response centred_label(gui::Ui& ui, const std::string& text, float size, gui::Color colour) {
    return ui.add(gui::Label(gui::RichText(text).size(size).color(colour)).wrap(false));
}

// The app icon, registered with the context's image loader the first time.
void register_logo(gui::Context& ctx) {
    // The flag lives in the context's temporary data, not in a static, so each context registers
    // the image for itself. A missing entry counts as not registered.
    gui::Id key = gui::Id::make("login_logo_registered");
    if (ctx.data().get_temp<bool>(key).value_or(false)) return;
    std::string_view png = app::app_icon_png();
    gui::register_image_bytes(ctx, std::string(LOGO_URI), std::vector<uint8_t>(png.begin(), png.end()));
    ctx.data().insert_temp(key, true);
}

}  // namespace

// Leaves 48 points beside the card and stops growing at 400: a width of 1000 gives 400, a width of
// 360 gives 312.
float card_width(float available_width) { return std::min(available_width - 48, 400.0f); }
// Centres a block taken as 470 high, with at least 16 above it: a height of 900 gives 215, while
// 500 would give 15 and is raised to 16.
float top_gap(float available_height) { return std::max((available_height - 470) / 2, 16.0f); }

void show(app::App& app, gui::Context& ctx) {
    const Palette pal = palette(ctx);
    register_logo(ctx);
    gui::CentralPanel()
        .frame(gui::Frame::none().set_fill(pal[PageBackground]))
        .show(ctx, [&](gui::Ui& ui) {
            // Both sizes are measured on the panel, before the scroll area is entered, so they
            // follow the window and not the scrolled content.
            float width = card_width(ui.available_width());
            const float gap = top_gap(ui.available_height());
            // A window shorter than the card scrolls to its button.
            gui::ScrollArea::vertical()
                .id_salt(gui::Id::make(std::string_view("login_page")))
                .auto_shrink(false, false)
                .show(ui, [&](gui::Ui& page) {
                    page.add_space(gap);
                    // The slot is reserved before the card adds its shapes, so the glow put into
                    // it later lies beneath the card.
                    gui::ShapeIdx slot = page.painter().reserve();
                    page.vertical_centered([&](gui::Ui& column) { login_card(column, app, width, pal, slot); });
                    page.add_space(16);
                });
        });

    // An area of its own, outside the scrolling panel, keeps the button in the corner while the
    // card scrolls, and available during a session restore too.
    gui::Area(gui::Id::make("login_theme_button"))
        .anchor(gui::Align2::right_top(), {-14, 14})
        .show(ctx, [&](gui::Ui& ui) {
            ThemeMode now = app.config.theme;
            ThemeMode next = next_theme(now);
            std::string tip = fmt::format("Theme: {} (click for {})", app::to_name(now), app::to_name(next));
            if (icons::icon_button(ui, IconKind::Theme, tip, std::nullopt, 34).clicked()) {
                app.config.theme = next;
                app.save_config();
            }
        });
}

// Fills glow_slot only when the sign-in form is shown; the restoring branch returns early and
// leaves the slot as reserved.
void login_card(gui::Ui& column, app::App& app, float width, const Palette& pal, gui::ShapeIdx glow_slot) {
    if (app.restoring) {
        column.add_space(120);
        column.add(gui::Spinner());
        column.add(gui::Label(gui::RichText("Restoring your session\u2026").color(pal[Muted])));
        column.add_space(10);
        // A server that never answers must not hold the window: the stored token stays.
        if (column.add(gui::Button(gui::RichText("Cancel").color(pal[Text]))).clicked()) app.cancel_sign_in();
        return;
    }
    const bool dark = column.ctx().dark_mode();
    gui::Frame card;
    card.inner_margin = gui::Margin::same(28);
    card.fill = dark ? pal[Raised] : pal[PageBackground];
    card.stroke = gui::Stroke{1, pal[Border]};
    card.corner_radius = kestrine::CornerRadius::same(20);
    card.shadow = gui::Shadow{{0, 8}, 28, 0, gui::black_alpha(dark ? 70 : 18)};
    gui::Response framed = card.show(column, [&](gui::Ui& ui) {
        // The 56 is the card's inner margin of 28 on both sides, so a 400 wide card has 344 for
        // its content.
        ui.set_width(width - 56);
        ui.vertical_centered([&](gui::Ui& header) {
            header.add(gui::UriImage(std::string(LOGO_URI)).fit_to_exact_size({56, 56}));
            header.add_space(12);
            centred_label(header, "Sign in to Corvane", 22, pal[Text]);
            header.add_space(4);
            centred_label(header, "Connect to your Open WebUI server", 13.5f, pal[Muted]);
        });
        ui.add_space(22);
        ui.vertical([&](gui::Ui& form) {
            // Read once, so the disabled fields and the button's label agree within the frame. The
            // checks further down read the app's flag again, because sign_in() or cancel_sign_in()
            // may run in between.
            bool busy = app.signing_in;
            bool submit = false;
            // Declared outside the closure that assigns it, because the focus request below still
            // needs the response.
            gui::Response server;
            form.add_enabled_ui(!busy, [&](gui::Ui& fields) {
                server = login_field(fields, "Server URL", IconKind::Server, app.login_server_url,
                                     "https://chat.example.com", nullptr);
                gui::Response email =
                    login_field(fields, "Email", IconKind::User, app.login_email, "you@example.com", nullptr);
                gui::Response password = login_field(fields, "Password", IconKind::Lock, app.login_password,
                                                     "Your password", &app.show_password);
                fields.add_space(6);
                bool enter = fields.input().key_pressed(gui::Key::Enter);
                // Enter counts only if one of the three fields gives up focus in the same frame.
                // Clicking into another field therefore does not submit, nor does Enter pressed
                // while none of them was being edited.
                submit = enter && (server.lost_focus() || email.lost_focus() || password.lost_focus());
                auto label = gui::RichText(busy ? "Signing in\u2026" : "Sign in").size(14.5f).strong().color(pal[PageBackground]);
                gui::Response button = fields.add(gui::Button(std::move(label))
                                                       .fill(pal[Text])
                                                       .stroke(gui::Stroke{})
                                                       .corner_radius(kestrine::CornerRadius::same(12))
                                                       .min_size({fields.available_width(), 42}));
                submit = submit || button.clicked();
            });
            // Runs after all three fields have been handled, so sign_in() sees the texts as edited
            // in this frame.
            if (submit && !app.signing_in) app.sign_in();
            // A fresh screen starts typing in the server field; a field or widget the user
            // chose keeps the focus even while both texts are still empty.
            if (app.login_server_url.empty() && app.login_email.empty() &&
                !form.ctx().memory().focused_id()) {
                server.request_focus();
            }
            if (app.signing_in) {
                form.add_space(10);
                form.vertical_centered([&](gui::Ui& row) {
                    row.add(gui::Spinner());
                    row.add_space(6);
                    if (row.add(gui::Button(gui::RichText("Cancel").color(pal[Text]))).clicked()) app.cancel_sign_in();
                });
            }
            if (app.login_error) {
                form.add_space(12);
                gui::Frame box;
                box.fill = scaled(pal[Danger], 0.12f);
                box.corner_radius = kestrine::CornerRadius::same(12);
                box.inner_margin = gui::Margin{12, 12, 8, 8};
                box.show(form, [&](gui::Ui& inner) {
                    inner.add(gui::Label(gui::RichText(*app.login_error).size(13.5f).color(pal[Danger])).wrap(true));
                });
                // The stored session was kept because its check failed for another reason than the token.
                if (app.config.token && !app.signing_in) {
                    form.add_space(8);
                    if (form.add(gui::Button(gui::RichText("Retry").color(pal[Text]))).clicked()) app.restore_session();
                }
            }
        });
    }).response;

    // The 20 repeats the card's corner radius; change both together or the outline no longer
    // follows the corners.
    auto glow = glow_outline(framed.rect, dark, 20, static_cast<float>(column.ctx().input_time()));
    column.painter().set(glow_slot, kestrine::Shape::mesh(std::move(glow.glow)));
    // Unlike the glow, the rim is added after the card's shapes and so lies on top of its edge.
    column.painter().add(kestrine::Shape::mesh(std::move(glow.rim)));
    // The glow depends on the time, so it needs new frames without any input; 0.033 seconds gives
    // about 30 a second.
    column.ctx().request_repaint_after(0.033);

    column.add_space(16);
    centred_label(column, std::string(FOOTER), 12, scaled(pal[Muted], 0.8f));
}

// Edits text in place and returns the text box's response, which the caller uses for focus and
// submitting. A null show_password makes a plain field; otherwise it points to the caller's flag,
// which the eye button flips.
gui::Response login_field(gui::Ui& column, const std::string& caption, IconKind icon, std::string& text,
                          const std::string& placeholder, bool* show_password) {
    const Palette pal = palette(column.ctx());
    column.add(gui::Label(gui::RichText(caption).size(13).color(pal[Muted])));
    column.add_space(4);
    // Built from the caption so that it stays the same across frames and is known before the text
    // box exists, which lets the frame be coloured by focus. Two fields with the same caption
    // would share one id.
    gui::Id id = gui::Id::make(std::pair<std::string_view, std::string_view>("login_field", caption));
    bool focused = column.ctx().memory().has_focus(id);
    gui::Frame frame;
    frame.fill = pal[InputFill];
    frame.stroke = gui::Stroke{1, focused ? pal[Muted] : pal[Border]};
    frame.corner_radius = kestrine::CornerRadius::same(12);
    frame.inner_margin = gui::Margin{12, 8, 6, 6};
    gui::Response edit;
    frame.show(column, [&](gui::Ui& inner) {
        inner.horizontal([&](gui::Ui& row) {
            row.spacing_mut().item_spacing.x = 8;
            // The slot is as tall as the text box's minimum height of 30, so the 18 point icon is
            // centred against the text.
            auto [slot, unused] = row.allocate_exact_size({18, 30}, gui::Sense::none());
            (void)unused;
            icons::draw_icon(row, icon, gui::rect_from_center_size(slot.center(), {18, 18}),
                             focused ? pal[Text] : pal[Muted]);
            // Keeps room for the eye button: 26 for the button plus the item spacing of 8 set
            // above.
            float width = row.available_width() - (show_password ? 34 : 0);
            bool masked = show_password && !*show_password;
            edit = gui::TextEdit::singleline(text)
                       .id(id)
                       .hint_text(gui::RichText(placeholder).color(scaled(pal[Muted], 0.7f)))
                       .password(masked)
                       .frame(false)
                       .margin(gui::Margin{})
                       .desired_width(width)
                       .font(proportional(14))
                       .min_height(30)
                       .ui(row);
            if (show_password) {
                // The text box has already been drawn with the old value, so a click shows or
                // hides the password from the next frame on.
                bool shown = *show_password;
                if (icons::icon_button(row, shown ? IconKind::EyeOff : IconKind::Eye,
                                       shown ? "Hide password" : "Show password", std::nullopt, 26)
                        .clicked()) {
                    *show_password = !shown;
                }
            }
        });
    });
    column.add_space(14);
    return edit;
}

}  // namespace corvane::ui::login
