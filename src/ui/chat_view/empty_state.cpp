/*
 * Lays out what a chat without messages shows, from top to bottom: a seasonal greeting, the
 * selected models, the composer, a version badge and prompt suggestions. The composer is supplied
 * by the caller as a callback, and its result sets the send flag. Clicking a suggestion pushes a
 * SendText request, so nothing is sent while drawing. Header and cards measure their text before
 * taking space, which lets them be centred and kept within the available width.
 */
#include "src/ui/chat_view/empty_state.hpp"
#include "src/app/rules/sort_orders.hpp"

#include "src/app/app.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numeric>

namespace corvane::ui::chat_view {

std::vector<app::PromptSuggestion> prompt_suggestions(const std::vector<app::PromptSuggestion>& all,
                                                      std::string_view local_id) {
    std::vector<app::PromptSuggestion> chosen;
    // The indices are used unchecked, so shown_suggestion_indices must return values below the
    // count it is given.
    for (size_t i : app::shown_suggestion_indices(local_id, all.size())) chosen.push_back(all[i]);
    return chosen;
}

std::string model_header_title(const std::vector<std::string>& names) {
    if (names.empty()) return "Select a model";
    if (names.size() == 1) return names.front();
    // The first name stands for the group: three models give the first name followed by "+2".
    return fmt::format("{} +{}", names.front(), names.size() - 1);
}

float fitted_title_size(float width_at_30, float allowed) {
    if (width_at_30 <= allowed) return 30;
    // Text width grows roughly in step with font size, so the size is scaled by the ratio: 600
    // points wide at size 30 with 400 allowed gives 20. The floor is 18, so a title of 900 gets 18
    // and not 13.3, and the caller shortens what still does not fit.
    return std::max(allowed * 30 / width_at_30, 18.0f);
}

namespace {

gui::FontSelection proportional(float size) { return gui::FontSelection{size, gui::FontFamily::proportional()}; }
// Rounds to the nearest 1/32 point: 10.02 becomes 10.03125.
float round32(float x) { return std::round(x * 32) / 32; }
constexpr std::string_view SUGGESTED = "\u26A1 Suggested";

void greeting(gui::Ui& ui, app::App& app) {
    if (!app.config.seasonal || !seasonal::winter_decorations_on()) return;
    const seasonal::Date day = seasonal::today();
    if (!seasonal::in_holiday_season(day)) return;
    // Without a signed-in user the name passed is empty. When no greeting comes back, nothing is
    // drawn and no space is taken.
    const auto text = seasonal::holiday_greeting(day, app.user ? std::string_view(app.user->name) : std::string_view());
    if (!text) return;
    const bool dark = ui.ctx().dark_mode();
    const gui::Color gold = dark ? gui::rgb(242, 201, 107) : gui::rgb(161, 98, 7);
    auto block = ui.ctx().layout_no_wrap(*text, proportional(16), gold);
    auto [rect, response] = ui.allocate_exact_size({ui.available_width(), 26}, gui::Sense::hover_only());
    (void)response;
    // The tree is 18 wide and the text starts 26 points in, leaving a gap of 8. Those 26 points
    // are part of the width being centred.
    const float x0 = rect.center().x - (block->size.x + 26) / 2;
    seasonal::holiday_tree(ui.painter(), x0 + 9, rect.center().y + 9, 18);
    ui.painter().galley({x0 + 26, rect.center().y - block->size.y / 2}, block, gold);
    ui.add_space(10);
}

void model_header(gui::Ui& ui, app::App& app, const ChatPalette& pal) {
    std::vector<std::string> names;
    for (const std::string& id : app.selected_models) names.push_back(app.model_display_name(id));
    const std::string title = model_header_title(names);
    // At most three pictures are drawn, while the title still counts all the selected models.
    const size_t shown = std::min<size_t>(app.selected_models.size(), 3);
    // Each picture after the first adds 26 to the 44 of the first, so neighbours overlap by 18.
    // Three pictures take 44 + 52 = 96 points.
    const float strip = shown == 0 ? 0 : 44 + 26 * static_cast<float>(shown - 1);
    // What the title may use beside the pictures and their gap of 16, but at least 40 so that a
    // narrow window still leaves it some room.
    const float allowed = std::max(ui.available_width() - strip - (strip > 0 ? 16 : 0), 40.0f);
    // Measured at size 30 because fitted_title_size expects the width at that size.
    const float w30 = ui.ctx().layout_no_wrap(title, proportional(30), pal[Text])->size.x;
    auto block = ui.ctx().layout(elided_text_job(title, pal[Text], allowed, fitted_title_size(w30, allowed)));
    auto [rect, response] = ui.allocate_exact_size({ui.available_width(), 56}, gui::Sense::hover_only());
    (void)response;
    const float group = strip + (strip > 0 ? 16 : 0) + block->size.x;
    const float x0 = rect.center().x - group / 2;
    float title_x = x0;
    for (size_t k = 0; k < shown; ++k) {
        const gui::Rect square = gui::Rect::from_min_size({x0 + 26 * static_cast<float>(k), rect.center().y - 22}, {44, 44});
        const auto uri = app.model_image_url(app.selected_models[k]);
        if (uri && !uri->empty()) {
            // Inside the header's row already taken: the picture takes no room of its own.
            gui::Ui cell = ui.child_ui(square, gui::Layout::top_down(gui::Align::Min));
            cell.add(gui::UriImage(*uri).fit_to_exact_size({44, 44}).corner_radius(gui::CornerRadius::same(11)));
        } else {
            // A model without a picture address gets a plain square, which keeps the spacing even.
            ui.painter().rect_filled(square, gui::CornerRadius::same(11), pal[IconHover]);
        }
        // The last pass decides: picture width 44 plus the gap of 16. With three pictures the
        // title starts at 52 + 60 = 112, matching the strip of 96 plus 16. With none it stays at
        // x0.
        title_x = square.min.x + 60;
    }
    ui.painter().galley({title_x, rect.center().y - block->size.y / 2}, block, pal[Text]);
}

// The widest of `start` and the chosen titles (15 points) and subtitles (13 points), on one line.
float suggestion_layouts(gui::Context& ctx, const std::vector<app::PromptSuggestion>& chosen, float start,
                         const ChatPalette& pal) {
    float widest = start;
    for (const auto& s : chosen) {
        widest = std::max(widest, ctx.layout_no_wrap(s.title, proportional(15), pal[Text])->size.x);
        if (!s.subtitle.empty())
            widest = std::max(widest, ctx.layout_no_wrap(s.subtitle, proportional(13), pal[Muted])->size.x);
    }
    return widest;
}

void suggestions_header(gui::Ui& ui, float indent, const ChatPalette& pal) {
    ui.horizontal([&](gui::Ui& row) {
        // The extra 12 matches the cards' left inner margin, so the heading lines up with their
        // titles.
        row.add_space(round32(indent + 12));
        row.add(gui::Label(gui::RichText(std::string(SUGGESTED)).size(13).color(pal[Muted])).wrap(false));
    });
}

// One card `card` wide inside its margins; a click asks to send the suggestion's content.
void suggestion_card(gui::Ui& ui, const app::PromptSuggestion& s, size_t index, float indent, float card,
                     const ChatPalette& pal, ChatViewActions& actions) {
    ui.horizontal_top([&](gui::Ui& row) {
        row.add_space(round32(indent));
        auto shown = gui::Frame::none()
                         .set_inner_margin({12, 12, 5, 5})
                         .set_outer_margin({0, 0, 0, 2})
                         .set_corner_radius(gui::CornerRadius::same(12))
                         .show(row, [&](gui::Ui& frame) {
                             frame.with_layout(gui::Layout::top_down(gui::Align::Min), [&](gui::Ui& inner) {
                                 inner.set_width(card);
                                 inner.spacing_mut().item_spacing.y = 1;
                                 inner.add(gui::Label(gui::RichText(s.title).size(15).color(pal[Text])));
                                 if (!s.subtitle.empty())
                                     inner.add(gui::Label(gui::RichText(s.subtitle).size(13).color(pal[Muted])));
                             });
                         });
        // The card's rectangle is known only after it has been shown. The index keeps the ids
        // apart when two suggestions have the same text.
        gui::Response r = row.interact(shown.response.rect, gui::Id::make(std::string_view("suggestion")).with(index),
                                       gui::Sense::click_only());
        if (r.contains_pointer()) {
            row.painter().rect_filled(shown.response.rect, gui::CornerRadius::same(12), scaled(pal[Raised], 0.6f));
            row.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
        }
        if (r.clicked()) actions.push(SendText{s.content});
    });
}

void suggestions(gui::Ui& ui, app::App& app, const ChatPalette& pal, ChatViewActions& actions) {
    const auto chosen = prompt_suggestions(app.server_config.default_prompt_suggestions, app.current_chat.local_id);
    if (chosen.empty()) return;
    // The heading's width is the starting minimum, so short suggestions do not make cards narrower
    // than the heading unless the window forces it.
    const float header = ui.ctx().layout_no_wrap(std::string(SUGGESTED), proportional(13), pal[Muted])->size.x;
    const float widest = suggestion_layouts(ui.ctx(), chosen, header, pal);
    const float avail = ui.available_width();
    // All the cards share one width. The 24 is their two side margins: with 400 available and a
    // widest text of 300, the card is 300 and the indent (400 - 300 - 24) / 2 = 38. Longer text is
    // limited to 376.
    const float card = std::ceil(std::min(widest, std::max(avail - 24, 40.0f)));
    const float indent = std::max((avail - card - 24) / 2, 0.0f);
    suggestions_header(ui, indent, pal);
    ui.add_space(4);
    for (size_t i = 0; i < chosen.size(); ++i) suggestion_card(ui, chosen[i], i, indent, card, pal, actions);
}

}  // namespace

void empty_state(gui::Ui& ui, app::App& app, float width, const ChatPalette& pal, ChatViewActions& actions,
                 const ComposerSlot& composer) {
    ui.set_width(width);
    greeting(ui, app);
    model_header(ui, app, pal);
    ui.add_space(26);
    // The flag is only ever set here, so a send already requested is not cleared when the composer
    // returns false.
    if (composer && composer(ui, width)) actions.send = true;
    // The row is reserved first and the badge drawn 3 points lower, so the shift does not move the
    // suggestions below.
    const gui::Rect version_row = ui.allocate_space({ui.available_width(), 18});
    version_badge(ui, version_row.translate({0, 3}), pal);
    suggestions(ui, app, pal, actions);
}

}  // namespace corvane::ui::chat_view
