/*
 * Draws the message box of code mode with its control row, slash-command suggestions and the
 * column around it. Each frame, composer matches the text against the commands, lets the
 * suggestion list take its keys, draws the field, then matches again because typing may have
 * changed the text. Only then does it draw the list and apply a taken row. Sending and stopping
 * are never done here: they become actions or a true return value. The selected row is kept
 * between frames in the interface's temporary data.
 */
#include "src/ui/code_mode/code_mode.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/shortcuts.hpp"
#include "src/core/text.hpp"
#include "src/ui/code_mode/paths.hpp"
#include "src/ui/code_mode/slash_commands.hpp"
#include "src/ui/composer/composer.hpp"
#include "src/ui/composer/composer_snow.hpp"
#include "src/ui/effort/effort.hpp"
#include "src/ui/effort/effort_glow.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/area.hpp"
#include "gui/frame.hpp"
#include "gui/scroll_area.hpp"
#include "gui/text_edit.hpp"
#include "gui/text_edit_model.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

namespace corvane::ui::code_mode {

using icons::IconKind;

namespace {

// The popup's height is computed from this before any row is drawn, so rows must be allocated with
// the same value.
constexpr float SUGGESTION_ROW = 30;
constexpr float FRAME_RADIUS = 26;

const gui::Id& selection_id() {
    static const gui::Id id = gui::Id::make(std::string_view("code_composer_suggestion"));
    return id;
}
// The field, the focus checks and the cursor placement all have to use this one id, or keys and
// cursor would miss the field.
const gui::Id& input_id() {
    static const gui::Id id = gui::Id::make(std::string_view("code_composer_input"));
    return id;
}

// A row chosen this frame. by_enter matters only for commands with an argument: Enter on a fully
// typed name sends it, while Tab or a click goes on to the argument.
struct Taken {
    size_t index = 0;
    bool by_enter = false;
};

void paint_line(gui::Ui& ui, const std::string& text, gui::Color colour, float max_width, float size, float x,
                float middle) {
    // Laid out first because the block's height is needed to centre it on middle.
    auto block = ui.ctx().layout(elided_text_job(text, colour, max_width, size));
    ui.painter().galley({x, middle - block->size.y / 2}, block, colour);
}

// Puts the taken row into the composer: a command without argument (or one already
// typed whole and taken by Enter) is sent, one that takes an argument waits for it.
void take_row(app::App& app, gui::Ui& ui, const SlashCommand& row, bool by_enter, CodeActions& actions) {
    auto& code = app.code;
    const std::string whole = fmt::format("/{}", row.name);
    // Case and surrounding blanks are ignored in this comparison, and the text is then replaced by
    // the exact name.
    const std::string typed = core::to_lower_full(core::trim(code.composer_text));
    const bool complete = by_enter && typed == whole;
    if (row.hint.empty() || complete) {
        code.composer_text = whole;
        // Send carries no text, so composer_text has to hold the command when the actions are
        // applied after the frame.
        actions.push_back({CodeAction::Send{}});
        code.focus_composer = true;
        return;
    }
    // The trailing space lets the user type the argument straight away. The cursor goes to the
    // end, counted in characters and not bytes.
    code.composer_text = whole + " ";
    gui::set_text_edit_cursor(ui.ctx(), input_id(), gui::text_offsets::char_count(code.composer_text));
}

void suggestion_popup(gui::Ui& ui, const Palette& pal, gui::Rect frame_rect, const std::vector<SlashCommand>& rows,
                      size_t& selection, std::optional<Taken>& taken) {
    const float width = frame_rect.width();
    // Each row takes 30 plus a gap of 1, less the gap after the last, plus 12 for the margins and
    // 2 for the border. Three rows give 93 - 1 + 12 + 2 = 106, and the popup's top lies 6 + 106
    // above the composer's.
    const float height = static_cast<float>(rows.size()) * (SUGGESTION_ROW + 1) - 1 + 12 + 2;
    const gui::Pos2 top_left{frame_rect.min.x, frame_rect.min.y - 6 - height};
    gui::Area(gui::Id::make(std::string_view("code_composer_suggestions")))
        .order(gui::Order::Foreground)
        .fixed_pos(top_left)
        .show(ui.ctx(), [&](gui::Ui& area) {
            gui::Frame::none()
                .set_fill(pal[Raised])
                .set_stroke(gui::Stroke{1, pal[Border]})
                .set_corner_radius(gui::CornerRadius::same(14))
                .set_inner_margin(gui::Margin::same(6))
                .set_shadow(gui::Shadow{{0, 4}, 16, 0, gui::black_alpha(40)})
                .show(area, [&](gui::Ui& list) {
                    // Must equal the 1 added per row in the height above.
                    list.spacing_mut().item_spacing.y = 1;
                    const float row_width = width - 12;
                    for (size_t i = 0; i < rows.size(); ++i) {
                        const SlashCommand& row = rows[i];
                        const std::string command = row.hint.empty() ? fmt::format("/{}", row.name)
                                                                     : fmt::format("/{} {}", row.name, row.hint);
                        auto [rect, response] = list.allocate_exact_size({row_width, SUGGESTION_ROW},
                                                                         gui::Sense::click_only());
                        // The index in the id keeps the rows apart; the role, the command text and
                        // the selected flag go with it.
                        response = list.interact_with_role(rect, list.id().with(std::string_view("suggestion")).with(i),
                                                           gui::Sense::click_only(), gui::WidgetRole::Button, command,
                                                           i == selection);
                        // Set before the fill below, so the row under the pointer is highlighted
                        // in the same frame.
                        if (response.hovered()) selection = i;
                        if (i == selection) list.painter().rect_filled(rect, gui::CornerRadius::same(9), pal[SecondaryFill]);
                        auto text = list.ctx().layout(gui::TextJob::simple(command, {13.5f, gui::FontFamily::proportional()},
                                                                           pal[Text]));
                        const float middle = rect.center().y;
                        list.painter().galley({rect.min.x + 10, middle - text->size.y / 2}, text, pal[Text]);
                        const float left = rect.min.x + 10 + text->size.x + 18;
                        // The 40 is 10 before the command, 18 between the texts and 12 at the
                        // right. A row of 588 with a command 100 wide leaves 448. The floor of 40
                        // keeps the width positive for long commands.
                        paint_line(list, std::string(row.description), pal[Muted],
                                   std::max(row_width - text->size.x - 40, 40.0f), 13, left, middle);
                        // A click replaces a row taken by key in the same frame.
                        if (response.clicked()) taken = Taken{i, false};
                    }
                });
        });
}

}  // namespace

void suggestion_keys(gui::FrameInput& input, size_t& selection, size_t count, std::optional<Taken>& taken);

// Has to run before the field is drawn: consumed keys are gone from the input, so Enter picks a
// row without also sending the text or adding a line, and the arrows do not move the cursor.
void suggestion_keys(gui::FrameInput& input, size_t& selection, size_t count, std::optional<Taken>& taken) {
    // The remainders below need a count above zero.
    if (count == 0) return;
    const gui::Modifiers plain = gui::Modifiers::none();
    if (input.consume_key(plain, gui::Key::ArrowDown) > 0) selection = (selection + 1) % count;
    // count is added before 1 is taken off because the index is unsigned: from row 0 of 3 this
    // gives (0 + 3 - 1) % 3 = 2, the last row.
    if (input.consume_key(plain, gui::Key::ArrowUp) > 0) selection = (selection + count - 1) % count;
    const bool tab = input.consume_key(plain, gui::Key::Tab) > 0;
    const bool enter = input.consume_key(plain, gui::Key::Enter) > 0;
    // Both keys are consumed whichever is used; Tab wins if both were pressed.
    if (tab) {
        taken = Taken{selection, false};
    } else if (enter) {
        taken = Taken{selection, true};
    }
}

namespace {

// The round Send/Stop button.
bool send_button(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, bool working,
                 CodeActions& actions) {
    // While the model works this is the Stop button, so it stays usable with an empty field.
    const bool enabled = working || !core::is_blank(app.code.composer_text);
    auto [rect, response] = ui.allocate_exact_size({36, 36}, gui::Sense::click_only());
    const std::string tip = working ? "Stop" : "Send";
    response = ui.interact_with_role(rect, ui.id().with(std::string_view("code_send")), gui::Sense::click_only(),
                                     gui::WidgetRole::Button, tip);
    gui::Color icon;
    if (seasonal::holiday_season_on(app.config)) {
        icon = seasonal::holiday_send_button(ui, rect, working, enabled);
    } else {
        ui.painter().circle_filled(rect.center(), 18, pal[Accent]);
        icon = enabled ? pal[OnAccent] : scaled(pal[OnAccent], 0.45f);
    }
    icons::draw_icon(ui, working ? IconKind::Stop : IconKind::ArrowUp, rect.expand(-9), icon);
    response.on_hover_text(tip);
    if (!response.clicked() || !enabled) return false;
    // Stop is pushed as an action and reported as false; true always means that the text should be
    // sent.
    if (session && working) {
        actions.push_back({CodeAction::Stop{session->id}});
        return false;
    }
    return true;
}

bool composer_text_edit(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, bool working,
                        CodeActions& actions) {
    auto& code = app.code;
    bool send = false;
    const bool focused = ui.ctx().memory().has_focus(input_id());
    // Read before the field is added, so the send key does not reach it as a line break. While the
    // model works the key is left to the field.
    if (focused && !working && !ui.ctx().keyboard_blocked(ui.layer_id())) {
        if (send_key_pressed(ui.input_mut(), app.config.send_on_enter)) send = true;
    }
    const std::string hint = session ? "Reply, or describe the next task" : "Describe a task or ask a question";
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make(std::string_view("code_composer_scroll")))
        .max_height(240)
        .show(ui, [&](gui::Ui& scroll) {
            gui::Response field = scroll.add(gui::TextEdit::multiline(code.composer_text)
                                                 .id(input_id())
                                                 .hint_text(gui::RichText(hint).color(pal[Muted]))
                                                 .frame(false)
                                                 .font_size(16)
                                                 .desired_rows(1)
                                                 .desired_width(scroll.available_width())
                                                 .margin({6, 6, 2, 2}));
            // A one-time request: cleared once used, or the field would take the focus back every
            // frame.
            if (code.focus_composer) {
                field.request_focus();
                code.focus_composer = false;
            }
        });
    ui.add_space(10);
    // A row too narrow for both ends puts the right end on a row of its own, and the
    // buttons cut their labels to stay inside.
    const float width = ui.available_width();
    const float permission = dropdown_button_width(ui, permission_button_label(app), true);
    const float left = dropdown_button_width(ui, folder_button_label(app, session), session == nullptr) + 2 + permission;
    const float effort = effort::effort_chip_width(app, ui);
    // The 36 is the send button and each 6 a gap, matching the spacing set in right_end. With left
    // 200 and right 300 one row needs 506.
    const float right = 36 + 6 + model_picker_width(app, ui, session) + 6 + effort;
    const bool one_row = left + 6 + right <= width;
    // Filled from the right: the send button at the edge, then the model picker, then the effort
    // chip. Run once per frame, in one of the two places below.
    auto right_end = [&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 6;
        if (send_button(app, row, pal, session, working, actions)) send = true;
        // The picker leaves a gap of 6 and the chip's least width, so a long model name is cut
        // before the chip is pushed out.
        model_picker(app, row, pal, session, row.available_width() - 6 - effort::EFFORT_CHIP_MIN_WIDTH);
        effort::effort_chip(app, row, pal);
    };
    ui.horizontal([&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 2;
        // The folder label gives way first; the permission button's full width and the gap of 2
        // are held back for it.
        folder_button(app, row, pal, session, row.available_width() - 2 - permission);
        permission_button(app, row, pal);
        if (one_row) row.with_layout(gui::Layout::right_to_left(gui::Align::Center), right_end);
    });
    if (!one_row) {
        ui.add_space(4);
        ui.allocate_ui_with_layout({width, 36}, gui::Layout::right_to_left(gui::Align::Center), right_end);
    }
    return send;
}

}  // namespace

bool composer(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, CodeActions& actions,
              std::optional<float> snow_ceiling) {
    auto& code = app.code;
    const bool working = session && code.is_working(session->id);
    std::optional<Taken> taken;

    std::vector<SlashCommand> matches = matching_commands(code.composer_text);
    size_t selection = 0;
    if (matches.empty()) {
        // Forgetting the row makes the list start at the top when it next opens.
        ui.data().remove_temp(selection_id());
    } else {
        // The stored row may come from a longer list, so it is limited to the last match. matches
        // is not empty here, which keeps size() - 1 from wrapping.
        selection = std::min(ui.data().get_temp<size_t>(selection_id()).value_or(0), matches.size() - 1);
        if (ui.ctx().memory().has_focus(input_id()) && !ui.ctx().keyboard_blocked(ui.layer_id()))
            suggestion_keys(ui.input_mut(), selection, matches.size(), taken);
        ui.data().insert_temp(selection_id(), selection);
    }

    const bool dark = ui.ctx().dark_mode();
    bool send = false;
    auto frame = gui::Frame::none()
                     .set_fill(dark ? pal[Raised] : pal[PageBackground])
                     .set_stroke(gui::Stroke{1, dark ? scaled(pal[Border], 0.7f) : pal[Border]})
                     .set_shadow(gui::Shadow{{0, 2}, 14, 0, gui::black_alpha(dark ? 50 : 18)})
                     .set_corner_radius(gui::CornerRadius::same(static_cast<uint8_t>(FRAME_RADIUS)))
                     .set_inner_margin({12, 10, 12, 8})
                     .show(ui, [&](gui::Ui& inner) {
                         inner.set_width(inner.available_width());
                         send = composer_text_edit(app, inner, pal, session, working, actions);
                     });
    // Both effects need the frame's final rectangle, which is known only after its content was
    // laid out.
    effort::max_effort_glow(app, ui, frame.response.rect, FRAME_RADIUS);
    seasonal::composer_snow(app, ui, frame.response.rect, FRAME_RADIUS, snow_ceiling);

    // The field may have edited the text since the first match. The popup, the limit on the
    // selection and the taken row all work on this newer list.
    matches = matching_commands(code.composer_text);
    if (!matches.empty()) {
        selection = std::min(selection, matches.size() - 1);
        suggestion_popup(ui, pal, frame.response.rect, matches, selection, taken);
        // Stored again because the shorter list or the pointer may have moved the selection after
        // the keys were handled.
        ui.data().insert_temp(selection_id(), selection);
    }
    // Typing in the same frame may leave fewer rows than the one taken: nothing is taken then.
    if (taken && taken->index < matches.size()) take_row(app, ui, matches[taken->index], taken->by_enter, actions);
    return send;
}

void session_panel(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, CodeActions& actions) {
    // The card's command and buttons stay clear of the composer's snow.
    const std::optional<gui::Rect> card = approval_card(app, ui, pal, session, actions);
    const std::optional<float> ceiling = card ? std::optional<float>(card->max.y) : std::nullopt;
    // Pushed after any answer from the card, and actions are applied in the order pushed.
    if (composer(app, ui, pal, &session, actions, ceiling)) actions.push_back({CodeAction::Send{}});
    ui.add_space(6);
    ui.horizontal([&](gui::Ui& row) {
        const std::string text = fmt::format("Working in {}", tilde_path(session.folder.native()));
        // Keeps 120 free at the right for the badge, with at least 10 left for the text in a
        // narrow window.
        auto block = row.ctx().layout(elided_text_job(text, pal[Muted], std::max(row.available_width() - 120, 10.0f), 11.5f));
        auto [rect, response] = row.allocate_exact_size(block->size, gui::Sense::hover_only());
        (void)response;
        row.painter().galley(rect.min, block, pal[Muted]);
        chat_view::version_badge(row, gui::Rect{{rect.min.x, rect.min.y}, {row.max_rect().max.x, rect.max.y}}, pal);
    });
}

}  // namespace corvane::ui::code_mode
