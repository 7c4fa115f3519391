/*
 * Draws a reply's tool calls as one clickable header line with a foldable body. The names are
 * counted and joined for the header, whose state follows from the results so far and from whether
 * the message is done. The open flag lives in the ui's temp data under a key made from the message
 * id and group number, and when it is set, each call's Markdown goes to details_block.
 */
#include "src/ui/chat_view/tool_calls.hpp"

#include "src/ui/chat_view/details_block.hpp"
#include "src/ui/widgets/icon_button.hpp"

#include "gui/frame.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

// A linear search instead of a map keeps first-seen order: calls A, B, A give (A, 2), (B, 1).
std::vector<std::pair<std::string, size_t>> count_names(const std::vector<chat::ToolCallEntry>& calls) {
    std::vector<std::pair<std::string, size_t>> counts;
    for (const auto& call : calls) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == call.name; });
        if (it == counts.end()) counts.emplace_back(call.name, 1);
        else ++it->second;
    }
    return counts;
}

std::vector<std::string> counted_labels(const std::vector<std::pair<std::string, size_t>>& counts) {
    std::vector<std::string> labels;
    labels.reserve(counts.size());
    for (const auto& [name, count] : counts) labels.push_back(count > 1 ? fmt::format("{} {}", count, name) : name);
    return labels;
}

namespace {

std::string_view trim(std::string_view s) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}


}  // namespace

std::string tool_call_body(const chat::ToolCallEntry& call) {
    std::string body = "**Arguments**\n```json\n" + call.arguments + "\n```\n";
    // A call still without a result gets no Result part, while an empty result gets an empty
    // block. Trimming keeps blank lines at either end out of the block.
    if (call.result) body += "\n**Result**\n```\n" + std::string(trim(*call.result)) + "\n```\n";
    return body;
}

void tool_call_group(gui::Ui& ui, gui::markdown::Cache& cache, const ChatPalette& pal, std::string_view message_id,
                     uint64_t number, const std::vector<chat::ToolCallEntry>& calls, bool message_done) {
    std::string names;
    for (const std::string& label : counted_labels(count_names(calls))) {
        if (!names.empty()) names += ", ";
        names += label;
    }
    // Once the message is done, a call left without a result no longer counts as running, so a
    // reply that was cut short does not spin forever.
    const bool running =
        !message_done && std::any_of(calls.begin(), calls.end(), [](const auto& c) { return !c.result; });
    const bool failed = std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.is_error; });
    const gui::Id key = block_key(message_id, number);
    const gui::Id open_id = key.with(std::string_view("tools_open"));
    bool open = ui.data().get_temp<bool>(open_id).value_or(false);

    auto header = ui.horizontal([&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 6;
        if (running) {
            row.add(gui::Spinner().size(14).color(pal[Muted]));
            // Asks for another frame so that the spinner and the pulsing label keep moving without
            // user input.
            row.ctx().request_repaint();
            row.add(gui::Label(gui::RichText("Exploring").size(15).color(pulse_color(row, pal).first)).wrap(false));
        } else {
            if (failed) icons::grid_icon(row, IconKind::Close, 15, pal[Danger]);
            row.add(gui::Label(gui::RichText("Explored").size(15).color(pal[Muted])).wrap(false));
        }
        row.add(gui::Label(gui::RichText(names).size(15).color(scaled(pal[Muted], 0.75f))).wrap(false));
        icons::grid_icon(row, open ? IconKind::ChevronDown : IconKind::ChevronRight, 14, pal[Muted]);
    });
    // The header's rectangle is known only after its layout, so the click area is laid over the
    // finished row, making icon, names and chevron one target.
    gui::Response click =
        ui.interact(header.response.rect, key.with(std::string_view("tools_header")), gui::Sense::click_only());
    if (click.contains_pointer()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
    if (click.clicked()) {
        // Flipped before the body is drawn, so the calls appear or vanish in this frame; the
        // chevron above was drawn with the old value and follows on the next.
        open = !open;
        ui.data().insert_temp(open_id, open);
    }

    if (open) {
        gui::Frame::none().set_inner_margin({14, 0, 2, 4}).show(ui, [&](gui::Ui& inner) {
            for (size_t j = 0; j < calls.size(); ++j) {
                const chat::ToolCallEntry& call = calls[j];
                // The index keeps widget ids apart when the same tool was called more than once.
                inner.push_id(std::pair<std::string_view, size_t>("tool_call", j), [&](gui::Ui& scope) {
                    const bool call_running = !message_done && !call.result;
                    const std::string title = call_running ? fmt::format("Executing {}\u2026", call.name)
                                                           : fmt::format("View Result from {}", call.name);
                    details_block(scope, cache, pal, tool_call_key(message_id, number, j), title, tool_call_body(call),
                                  call_running);
                });
            }
        });
    }
    ui.add_space(4);
}

}  // namespace corvane::ui::chat_view
