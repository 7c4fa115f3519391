/*
 * Draws the code screen for one frame, then carries out what the user asked for in it.
 * code_mode_screen paints the header, then either the empty screen or a composer panel with the
 * conversation in the space left above it. Buttons inside these parts push entries onto a shared
 * CodeActions list, and apply_actions runs them only after drawing has ended. A sent text passes
 * through submit, which runs a slash command or sends a prompt. Scroll following lives in app.code
 * from one frame to the next, in stick_to_end, scroll_to_end and last_content_height.
 */
#include "src/ui/code_mode/code_mode.hpp"
#include "src/ui/code_mode/conversation_rows.hpp"

#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/control.hpp"
#include "src/app/code_mode/session_store.hpp"
#include "src/ui/chat_view/chat_screen.hpp"
#include "src/ui/chat_view/view_actions.hpp"
#include "src/ui/code_mode/paths.hpp"
#include "src/preview/preview.hpp"
#include "src/ui/code_mode/slash_commands.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/app/rules/seasonal.hpp"
#include "src/ui/seasonal/seasonal_paint.hpp"
#include "src/ui/sidebar/sidebar_rules.hpp"

#include "gui/frame.hpp"
#include "gui/panel.hpp"
#include "gui/scroll_area.hpp"
#include "gui/virtual_list.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <cmath>
#include <sys/stat.h>

namespace corvane::ui::code_mode {

using app::ToastKind;
using app::code_mode::Item;
using icons::IconKind;

namespace {

// Rounds to the nearest 1/32, a step that binary floats hold exactly. For example, 10.02 * 32 is
// 320.64, which rounds to 321 and gives 10.03125.
float snap(float v) { return std::round(v * 32) / 32; }

struct ColumnPlace {
    float indent = 0;
    float width = 0;
};
// Only the left edge is snapped; the width is passed on as chat_column gives it. Both come from
// the chat view's own column rule, so the two views line up.
ColumnPlace column_place(float available, bool widescreen) {
    const chat_view::Column c = chat_view::chat_column(available, widescreen);
    return {snap(c.left), c.width};
}

// Draws `body` in the centred column of `ui`.
template <class F>
void in_column(gui::Ui& ui, bool widescreen, F&& body) {
    const ColumnPlace place = column_place(ui.available_width(), widescreen);
    const gui::Rect avail = ui.available_rect_before_wrap();
    const gui::Rect rect{{avail.min.x + place.indent, avail.min.y}, {avail.min.x + place.indent + place.width, avail.max.y}};
    // The child gets the whole remaining height to lay out in, but the parent's cursor is later
    // moved only by what the child really used.
    gui::Ui inner = ui.child_ui(rect, gui::Layout::top_down(gui::Align::Min));
    inner.set_width(place.width);
    body(inner);
    gui::Rect used = inner.min_rect();
    // Stretches the used area back to the parent's left edge, so the parent counts the indent as
    // taken too and its next content starts below, not beside, the column.
    used.min.x = avail.min.x;
    ui.advance_cursor_after_rect(used);
}

// True only when the user's setting, the winter decorations and today's date all allow it; the
// setting is tested first, so with it off the date is not looked up.
bool holiday_space(const app::App& app) {
    return app.config.seasonal && seasonal::winter_decorations_on() && seasonal::in_holiday_season(seasonal::today());
}

// Paints the top bar. With a null session it holds at most the sidebar button, and that button
// appears only while the sidebar is closed. Opening the sidebar changes the config at once,
// whereas opening the folder is queued in actions.
void header(app::App& app, gui::Ui& ui, const Palette& pal, const Session* session, CodeActions& actions) {
    auto bar = gui::Frame::none().set_inner_margin({14, 14, 10, 10}).show(ui, [&](gui::Ui& frame) {
        frame.horizontal([&](gui::Ui& row) {
            row.set_min_height(36);
            if (!app.config.sidebar_open &&
                icons::icon_button(row, IconKind::Sidebar, "Open sidebar (Ctrl+Shift+S)", std::nullopt, 36).clicked())
                app.config.sidebar_open = true;
            if (!session) return;
            // Laying out from the right places the folder button first at its natural width. The
            // nested left-to-right layout then gives the title whatever is left, where it is
            // truncated, so a long title can't push the button out.
            row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
                const std::string folder = session->folder.native();
                if (icons::icon_text_button(right, IconKind::Folder, folder_name(folder),
                                            fmt::format("{}\nClick to open the folder", agent::tools::lossy_utf8(folder)))
                        .clicked())
                    actions.push_back({CodeAction::OpenFolder{folder}});
                right.with_layout(gui::Layout::left_to_right(gui::Align::Center), [&](gui::Ui& left) {
                    left.add_space(4);
                    left.add(gui::Label(gui::RichText(sidebar::display_text(session->title)).color(pal[Muted])).truncate());
                });
            });
        });
    });
    // The bar's final rectangle is known only after its frame has been shown, so the garland is
    // hung from it here, starting 4 above its lower edge.
    const gui::Rect bar_rect = bar.response.rect;
    seasonal::holiday_garland(app, ui, bar_rect.min.x, bar_rect.max.x, bar_rect.max.y - 4);
    if (holiday_space(app)) ui.add_space(16);
}

}  // namespace

// Shows the conversation as a virtual list and works out whether the view should keep following
// its end. It reads and updates the scroll fields in app.code, so it is meant to run once per
// frame for the session on screen.
void session_view(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, bool working,
                  CodeActions& actions) {
    auto& code = app.code;
    const bool widescreen = app.config.widescreen;
    const size_t count = session.items.size() + 1;  // the items and what follows them
    // Read before the list is shown, so that the value passed to follow_end doesn't depend on how
    // the list handles the wheel.
    const float scrolled_up = ui.input().smooth_scroll_delta.y;

    gui::ListRows rows;
    rows.count = count;
    const auto streamed = code.command_output.find(session.id);
    // The extra 1 tells an entry whose text is still empty, size 1, from no entry at all, size 0.
    // Five bytes of output give 6.
    const size_t streamed_size = streamed != code.command_output.end() ? streamed->second.text.size() + 1 : 0;
    rows.key = [&](size_t i) {
        // With no items this wraps around to the largest size_t. That does no harm, because the
        // only row is then row 0, which fails the i < items.size() test and gets version 0.
        const size_t last = session.items.size() - 1;
        const uint64_t version =
            i < session.items.size() ? item_version(session, i, working, i == last ? streamed_size : 0) : 0;
        // The id combines the session and the index, so row 3 of one session is not taken for row
        // 3 of another. The version follows the item's state, and for the last item also the size
        // of the streamed output.
        return gui::ListRowKey{gui::Id::make(std::string_view("code_item")).with(session.id).with(i), version};
    };
    // A rough height for a row: 60 for an item, 10 for the tail row that follows the items.
    rows.estimate = [&](size_t i, float) { return i < session.items.size() ? 60.0f : 10.0f; };
    rows.build = [&](gui::Ui& row, size_t i) {
        in_column(row, widescreen, [&](gui::Ui& col) {
            if (i < session.items.size()) {
                item_row(app, col, pal, session, i, working);
            } else {
                tail_row(app, col, pal, session, working, actions);
            }
        });
    };
    gui::VirtualList list(gui::Id::make(std::string_view("code_conversation")).with(session.id));
    // Renders beyond the visible part by one view height, but by no less than 400, so a small
    // window still gets a margin.
    list.row_spacing(0).margins(8, 24).overscan(std::max(ui.available_height(), 400.0f)).stick_to_bottom(code.stick_to_end);
    if (working) list.measure_budget(0);
    // A one-shot request: the flag is cleared as soon as it is used, otherwise the user could
    // never scroll away from the end. Row count - 1 is the tail row, so the view ends below the
    // last item. It exists even in a session without items.
    if (code.scroll_to_end) {
        list.scroll_to_row(count - 1, gui::Align::Max, false);
        code.scroll_to_end = false;
    }
    const gui::VirtualListOutput out = list.show(ui, rows);

    // The list's area may be partly clipped, so the pointer counts as over it only inside the part
    // that is really visible. An empty intersection is ruled out by is_positive before the pointer
    // is tested.
    const gui::Rect visible = gui::intersect(out.inner_rect, ui.clip_rect());
    chat_view::FollowInput in;
    in.content_height = out.content_height;
    in.view_height = out.view_height;
    in.offset = out.offset;
    in.last_content_height = code.last_content_height;
    in.scrolled_up = scrolled_up;
    in.pointer_over = visible.is_positive() && ui.rect_contains_pointer(visible);
    in.pointer_down = ui.input().pointer.any_down();
    in.following = code.stick_to_end;
    const chat_view::FollowResult result = chat_view::follow_end(in);
    code.stick_to_end = result.following;
    // This frame's list is already laid out, so the jump is left to the next one through
    // scroll_to_end. Without the repaint request that frame might not come until the next input.
    if (result.scroll_to_bottom) {
        code.scroll_to_end = true;
        ui.ctx().request_repaint();
    }
    // Stored last, because follow_end above has to compare the new height with the one from the
    // previous frame.
    code.last_content_height = out.content_height;
}

namespace {

void empty_screen(app::App& app, gui::Ui& ui, const Palette& pal, CodeActions& actions) {
    // Measured outside the scroll area, since the offset below is meant to follow the window's
    // height and not the scrolled content's.
    const float view_height = ui.available_height();
    gui::ScrollArea::vertical()
        .id_salt(gui::Id::make(std::string_view("code_empty")))
        .auto_shrink(false, false)
        .show(ui, [&](gui::Ui& content) {
            // Places the heading a little above the middle in tall windows: a height of 800 gives
            // 240 - 150 = 90. At 500 the result would be 0, so the minimum of 16 takes over.
            content.add_space(snap(std::max(view_height * 0.3f - 150, 16.0f)));
            in_column(content, app.config.widescreen, [&](gui::Ui& col) {
                auto word = col.ctx().layout(gui::TextJob::simple("Code", {30, gui::FontFamily::proportional()}, pal[Text]));
                // The 58 is the 44 wide icon square plus a gap of 14, and the word is painted at
                // that same offset from left. Change these numbers together.
                const float row_width = word->size.x + 58;
                const gui::Rect avail = col.available_rect_before_wrap();
                // Centres icon and word as one unit. If the column is narrower than both, the
                // offset stays at 0 and they start at the left edge.
                const float left = avail.min.x + std::max((avail.width() - row_width) / 2, 0.0f);
                const gui::Rect row = col.allocate_space({col.available_width(), 44});
                const gui::Rect square = gui::Rect::from_min_size({left, row.min.y}, {44, 44});
                col.painter().rect_filled(square, gui::CornerRadius::same(12), pal[IconHover]);
                icons::draw_icon(col, IconKind::Code, square.expand(-10), pal[Text]);
                col.painter().galley({left + 58, row.center().y - word->size.y / 2}, word, pal[Text]);
                col.add_space(8);
                col.vertical_centered([&](gui::Ui& line) {
                    line.add(gui::Label(gui::RichText("The model works in a folder on this computer: it reads your code, "
                                                      "edits files and runs commands.")
                                            .size(14.5f)
                                            .color(pal[Muted]))
                                 .wrap(true));
                });
                col.add_space(22);
                folder_list(app, col, pal);
                // The folders and the words above them stay clear of the composer's snow.
                const float above = col.min_rect().max.y;
                col.add_space(14);
                // No session exists yet, so the composer is given a null one. Its true result is
                // only queued as Send, and the text is handled once the whole screen has been
                // drawn.
                if (composer(app, col, pal, nullptr, actions, above)) actions.push_back({CodeAction::Send{}});
            });
        });
}

void toast(app::App& app, ToastKind kind, std::string text) { app.push_toast(kind, std::move(text)); }

// Turns a stored level into display text: no value gives "Default", "none" gives "Off" and "high"
// gives "High". It mirrors effort_argument, which stores the typed "off" as "none".
std::string effort_label(const std::optional<std::string>& level) {
    if (!level) return "Default";
    if (*level == "none") return "Off";
    std::string label = agent::tools::lossy_utf8(*level);
    // Raises an ASCII first letter only; an empty label or one that starts with another character
    // stays as it is.
    if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
    return label;
}

// An empty optional removes the choice, which effort_label then shows as "Default". The config is
// saved at once.
void set_effort(app::App& app, std::optional<std::string> level) {
    app.config.reasoning_effort = std::move(level);
    app.save_config();
}

// Runs the agent again after a failed reply. Nothing happens if the session is gone, is still
// working, has no items, or ends in anything other than an assistant item with an error; a late or
// repeated click therefore has no effect.
void retry(app::App& app, const std::string& id) {
    auto& code = app.code;
    Session* session = code.find_session(id);
    if (!session || code.is_working(id) || session->items.empty()) return;
    const auto* last = std::get_if<Item::Assistant>(&session->items.back().kind);
    if (!last || !last->error) return;
    // The failed reply is removed and the shortened session saved before the run starts, so that
    // the new reply takes its place and doesn't follow the old error.
    session->items.pop_back();
    app::code_mode::save_session_copy(app, *session);
    code.scroll_to_end = code.stick_to_end = true;
    app::code_mode::start_agent_run(app, id);
}

// Creates the folder for /mkdir, missing parents included, and makes it the working folder. The
// first entry of code_folders serves as the base for relative names. A folder that already exists
// is no error and is simply selected.
void make_folder(app::App& app, const std::string& argument) {
    const auto& folders = app.config.code_folders;
    const std::optional<std::filesystem::path> recent = folders.empty() ? std::nullopt
                                                                        : std::optional(folders.front());
    const auto target = mkdir_target(argument, recent, home_folder());
    if (!target) return toast(app, ToastKind::Info, "Usage: /mkdir <path>, e.g. /mkdir ~/Projects/new-app");
    std::error_code ec;
    std::filesystem::create_directories(*target, ec);
    // Checked on disk as well, since the selection below needs a real directory. The fixed text
    // stands in when no error code explains the failure.
    if (ec || !std::filesystem::is_directory(*target)) {
        const std::string reason = ec ? ec.message() : std::string("Not a directory");
        return toast(app, ToastKind::Warning,
                     fmt::format("Couldn't create {}: {}", agent::tools::lossy_utf8(target->native()), reason));
    }
    app::code_mode::select_folder(app, *target);
    toast(app, ToastKind::Success, fmt::format("Working in {}", tilde_path(target->native())));
}

// Sends the answer; a denied call shows as denied at once, before the agent reports it.
void answer(app::App& app, const std::string& id, agent::ApprovalAnswer answer) {
    // No pending entry means the question is already settled, so a second click on an answer is
    // dropped here.
    auto pending = app.code.pending_approvals.find(id);
    if (pending == app.code.pending_approvals.end()) return;
    // Copied before the answer is sent, because the pending entry and this iterator may not
    // outlive that call.
    const std::string call_id = pending->second.call_id;
    app::code_mode::answer_approval(app, id, answer);
    Session* session = app.code.find_session(id);
    if (answer != agent::ApprovalAnswer::Deny || !session) return;
    // Searches from the newest item back, as the call that waits for approval is normally in one
    // of the last replies, and stops at the first match.
    for (auto item = session->items.rbegin(); item != session->items.rend(); ++item) {
        auto* reply = std::get_if<Item::Assistant>(&item->kind);
        if (!reply) continue;
        for (auto& call : reply->tool_calls) {
            if (call.id != call_id) continue;
            call.status = agent::ToolCallStatus::Denied;
            return;
        }
    }
}

// Carries out one slash command. The line owns its argument, so clearing the composer first loses
// nothing. Commands that fail a check report it in a toast and change no setting.
void run_command(app::App& app, gui::Context& ctx, const CommandLine& line) {
    auto& code = app.code;
    code.composer_text.clear();
    code.focus_composer = true;
    // A copy, so the id handed to start_compaction stays valid even if the current session changes
    // during that call.
    const std::optional<std::string> current = code.current_session_id;
    switch (line.command) {
        case Command::New: return app::code_mode::select_folder(app, std::nullopt);
        case Command::Init:
            // send_prompt takes no text of its own, so the prompt is placed in the composer just
            // cleared and goes out like typed text.
            code.composer_text = std::string(INIT_PROMPT);
            return app::code_mode::send_prompt(app);
        case Command::Undo: return app::code_mode::undo_last_turn(app);
        case Command::Open: {
            const Session* session = code.current_session();
            // The open session's folder comes first, then the first entry of code_folders; with
            // neither there is nothing to open.
            std::optional<std::string> folder;
            if (session) folder = session->folder.native();
            else if (!app.config.code_folders.empty()) folder = app.config.code_folders.front().native();
            if (!folder) return toast(app, ToastKind::Info, "Choose a folder first.");
            return ctx.open_url({preview::file_url(*folder), true});
        }
        case Command::Exit: return ctx.send_viewport_cmd(gui::ViewportCommand::Close);
        case Command::Mkdir: return make_folder(app, line.argument);
        case Command::Effort: {
            const EffortArgument argument = effort_argument(line.argument);
            if (std::holds_alternative<EffortShow>(argument))
                return toast(app, ToastKind::Info,
                             fmt::format("Thinking: {}. Use /effort off, low, high or max.",
                                         effort_label(app.config.reasoning_effort)));
            if (std::holds_alternative<EffortClear>(argument)) return set_effort(app, std::nullopt);
            if (const auto* set = std::get_if<EffortSet>(&argument)) {
                set_effort(app, set->level);
                return toast(app, ToastKind::Info, fmt::format("Thinking: {}", effort_label(set->level)));
            }
            return toast(app, ToastKind::Warning, "Use /effort off, low, high or max.");
        }
        case Command::Compact:
            // The order matters: the session must exist before its working state means anything,
            // and a running agent would still be adding to what is being summarized.
            if (!current || !code.find_session(*current)) return toast(app, ToastKind::Info, "No session to compact yet.");
            if (code.is_working(*current)) return toast(app, ToastKind::Info, "Still working \u2014 stop it first.");
            app::code_mode::start_compaction(app, *current);
            return toast(app, ToastKind::Info, "Summarizing the session\u2026");
        case Command::Permission: {
            const auto mode = permission_argument(line.argument, app.config.code_permission);
            if (!mode) return toast(app, ToastKind::Warning, "Use /permission ask, auto-edit or auto.");
            app::code_mode::set_permission_mode(app, *mode);
            return toast(app, ToastKind::Info, fmt::format("Permissions: {}", permission_label(*mode)));
        }
    }
}

}  // namespace

// Text that read_command_line doesn't recognise is sent as a prompt, so "/usr/bin is missing"
// reaches the model and is not rejected.
void submit(app::App& app, gui::Context& ctx) {
    const auto line = read_command_line(app.code.composer_text);
    if (!line) return app::code_mode::send_prompt(app);
    run_command(app, ctx, *line);
}

// Runs the queued actions in the order they were pushed. It has to be called after the taken-out
// session is back in code.sessions, since retry and answer look it up there and change it.
void apply_actions(app::App& app, gui::Context& ctx, const CodeActions& actions) {
    for (const CodeAction& action : actions) {
        // The type is tested at compile time, so each branch may use the fields of its own action
        // only. An action type without a branch compiles and does nothing, so a new one needs its
        // branch here.
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, CodeAction::Send>) {
                    submit(app, ctx);
                } else if constexpr (std::is_same_v<A, CodeAction::Stop>) {
                    app::code_mode::stop_run(app, a.session_id);
                } else if constexpr (std::is_same_v<A, CodeAction::Answer>) {
                    answer(app, a.session_id, static_cast<agent::ApprovalAnswer>(a.answer));
                } else if constexpr (std::is_same_v<A, CodeAction::OpenFolder>) {
                    ctx.open_url({preview::file_url(a.path), true});
                } else if constexpr (std::is_same_v<A, CodeAction::Retry>) {
                    retry(app, a.session_id);
                }
            },
            action.kind);
    }
}

void code_mode_screen(app::App& app, gui::Ui& ui) {
    const Palette pal = palette(ui.ctx());
    CodeActions actions;
    auto& code = app.code;
    Session* found = code.current_session();
    header(app, ui, pal, found, actions);
    if (found) {
        // The session is taken out of the list while it is drawn, so nothing drawn can
        // change the list under it; it is back before any action runs.
        const auto slot = static_cast<size_t>(found - code.sessions.data());
        Session session = std::move(code.sessions[slot]);
        code.sessions[slot] = Session{};
        // The placeholder keeps the id, so a lookup by id during drawing still finds the entry,
        // though without its items. Drawing code must use the session passed to it.
        code.sessions[slot].id = session.id;
        // Winter's snow cap on the composer needs room inside the panel, which is all it paints on.
        const bool snow = app.config.seasonal && seasonal::winter_decorations_on();
        // The panel is laid out before the conversation because its height depends on the
        // composer, and the conversation gets what remains.
        auto panel = gui::TopBottomPanel::bottom(gui::Id::make(std::string_view("code_composer_panel")))
                         .min_height(20)
                         .frame(gui::Frame::none().set_fill(pal[PageBackground]).set_inner_margin({0, 0, snow ? 14.0f : 4.0f, 10}))
                         .show_inside(ui, [&](gui::Ui& inner) {
                             in_column(inner, app.config.widescreen,
                                       [&](gui::Ui& col) { session_panel(app, col, pal, session, actions); });
                         });
        const bool working = code.is_working(session.id);
        gui::Rect rest = ui.available_rect_before_wrap();
        // Ends the conversation at the panel's upper edge, and the clip below keeps rows from
        // painting over the composer.
        rest.max.y = std::min(rest.max.y, panel.response.rect.min.y);
        gui::Ui area = ui.child_ui(rest, gui::Layout::top_down(gui::Align::Min));
        area.set_clip_rect(gui::intersect(ui.clip_rect(), rest));
        session_view(app, area, pal, session, working, actions);
        // Goes back by index, so sessions must not be added, removed or reordered while drawing;
        // such changes belong in an action.
        code.sessions[slot] = std::move(session);
    } else {
        empty_screen(app, ui, pal, actions);
    }
    apply_actions(app, ui.ctx(), actions);
}

}  // namespace corvane::ui::code_mode
