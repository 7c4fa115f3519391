/*
 * Draws the card that asks the user to allow or deny a tool call, and words its question.
 * approval_card looks up the session's pending approval, finds the matching call in the
 * conversation and lays out title, body and buttons. A click changes nothing at once: it appends
 * an Answer to the caller's action list. The card's rectangle goes back to the caller, which can
 * keep other drawing clear of it.
 */
#include "src/ui/code_mode/code_mode.hpp"

#include "src/agent/approval.hpp"
#include "src/agent/tools/paths.hpp"
#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/chat/content.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace corvane::ui::code_mode {

using app::code_mode::Item;
using app::code_mode::ToolCall;
using icons::IconKind;

namespace {

// Searches from the newest item back, so a repeated id finds the latest reply that has it. The
// pointer refers into session.items and holds only while those are unchanged.
const ToolCall* waiting_call(const Session& session, std::string_view call_id) {
    for (auto item = session.items.rbegin(); item != session.items.rend(); ++item) {
        const auto* reply = std::get_if<Item::Assistant>(&item->kind);
        if (!reply) continue;
        for (const ToolCall& call : reply->tool_calls)
            if (call.id == call_id) return &call;
    }
    return nullptr;
}

}  // namespace

std::string approval_title(const Session& session, const ToolCall& call) {
    if (call.name == "run_command") return "Allow this command?";
    // Arguments that are not an object, or whose "path" is missing or not a string, leave the path
    // empty and the title still gets built.
    const nlohmann::json args = chat::parse_json_or_null(call.arguments);
    std::string path;
    if (args.is_object())
        if (auto it = args.find("path"); it != args.end() && it->is_string()) path = it->get<std::string>();
    // Only the displayed text is converted; the checks below use the path as given.
    const std::string shown = agent::tools::lossy_utf8(path);
    if (call.name != "write_file") return fmt::format("Allow changes to {}?", shown);
    // Asked where the tool will write, so "a/../b" finds an existing b.
    std::error_code ec;
    // Both checks pass an error code, so a failing lookup does not throw but counts as not
    // existing and asks "Create".
    bool exists = false;
    if (auto resolved = agent::tools::resolve_project_path(session.folder, path)) {
        exists = std::filesystem::exists(*resolved, ec);
    } else {
        // A path that does not resolve is joined to the folder as it stands; an absolute path
        // replaces the folder in that join.
        exists = std::filesystem::exists(session.folder / path, ec);
    }
    return exists ? fmt::format("Overwrite {}?", shown) : fmt::format("Create {}?", shown);
}

void approval_buttons(gui::Ui& ui, CodeActions& actions, const std::string& session_id, bool command) {
    ui.horizontal([&](gui::Ui& row) {
        if (primary_button(row, "Allow").clicked()) actions.push_back({CodeAction::Answer{session_id, 0}});
        if (secondary_button(row, command ? "Allow all commands" : "Allow all edits")
                .on_hover_text("Stop asking for this kind of action in this session")
                .clicked())
            actions.push_back({CodeAction::Answer{session_id, 1}});
        // Laid out from the right edge, which keeps Deny apart from the two buttons that allow.
        row.with_layout(gui::Layout::right_to_left(gui::Align::Center), [&](gui::Ui& right) {
            if (secondary_button(right, "Deny").on_hover_text("Don't do it; the model stops and waits for you").clicked())
                actions.push_back({CodeAction::Answer{session_id, 2}});
        });
    });
}

std::optional<gui::Rect> approval_card(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session,
                                       CodeActions& actions) {
    auto pending = app.code.pending_approvals.find(session.id);
    if (pending == app.code.pending_approvals.end()) return std::nullopt;
    // A pending approval whose call is not in the conversation draws no card, the same as no
    // approval at all.
    const ToolCall* call = waiting_call(session, pending->second.call_id);
    if (!call) return std::nullopt;
    const std::optional<std::string> diff = pending->second.diff;
    const bool dark = ui.ctx().dark_mode();
    const gui::Rect shown = gui::Frame::none()
        .set_fill(dark ? pal[Raised] : pal[PageBackground])
        .set_stroke(gui::Stroke{1, dark ? scaled(pal[Border], 0.8f) : pal[Border]})
        .set_shadow(gui::Shadow{{0, 2}, 14, 0, gui::Color{0, 0, 0, static_cast<uint8_t>(dark ? 60 : 20)}})
        .set_corner_radius(gui::CornerRadius::same(18))
        .set_inner_margin({14, 14, 12, 12})
        .show(ui, [&](gui::Ui& card) {
            card.set_width(card.available_width());
            card.horizontal([&](gui::Ui& row) {
                auto [icon, response] = row.allocate_exact_size({18, 18}, gui::Sense::hover_only());
                (void)response;
                icons::draw_icon(row, IconKind::Lock, icon, pal[Text]);
                row.add(gui::Label(gui::RichText(approval_title(session, *call)).size(15.5f).strong()).wrap(true));
            });
            card.add_space(8);
            // The call's id is part of the ids inside the body, so state kept by id, such as a
            // scroll position, does not carry over to the next call.
            card.push_id(gui::Id::make(std::string_view("approval")).with(call->id),
                         [&](gui::Ui& body) { approval_body(body, pal, *call, diff); });
            card.add_space(10);
            approval_buttons(card, actions, session.id,
                             agent::tool_action_kind(call->name) == agent::ToolActionKind::Command);
        })
        .response.rect;
    // Added after the rectangle was taken, so the gap below the card is not part of what is
    // returned.
    ui.add_space(8);
    return shown;
}

}  // namespace corvane::ui::code_mode
