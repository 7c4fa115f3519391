/*
 * Draws the conversation of a code session and decides its wording, icons and box heights.
 * item_row turns one session item into widgets, handing assistant replies to reply_view, which
 * draws a tool_card and, when opened, a tool_body for each call; tail_row adds what follows the
 * last item. Labels and sizes come from functions that take plain data, so drawing code only
 * places their results. Open cards, parsed arguments and prepared commands live in the toolkit's
 * temporary data under ids that contain the call id, so those ids have to stay equal from frame to
 * frame.
 */
#include "src/ui/code_mode/code_mode.hpp"
#include "src/ui/code_mode/conversation_rows.hpp"
#include "src/ui/code_mode/slash_commands.hpp"

#include "src/agent/tools/definitions.hpp"
#include "src/agent/tools/diff.hpp"
#include "src/agent/tools/text.hpp"
#include "src/app/app.hpp"
#include "src/app/code_mode/session.hpp"
#include "src/chat/content.hpp"
#include "src/chat/markup.hpp"
#include "src/core/text.hpp"
#include "src/ui/chat_view/details_block.hpp"
#include "src/ui/chat_view/output_blocks.hpp"
#include "src/ui/code/markdown_split.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/widgets/icon_button.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <fmt/format.h>

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <vector>

namespace corvane::ui::code_mode {

using app::code_mode::CodeModeState;
using app::code_mode::Item;
using app::code_mode::ToolCall;
using app::code_mode::ToolCallStatus;
using icons::IconKind;

namespace {

// Adding 1 to the index, rather than taking 1 from the size, avoids unsigned wrap on an empty
// list. With 3 items in a working session, index 2 is live and index 1 is not.
bool is_live(const Session& session, size_t index, bool working) {
    return working && index + 1 == session.items.size();
}

// The frame both boxes sit in.
gui::Frame box_frame(const gui::Context& ctx, const Palette& pal) {
    const bool dark = ctx.dark_mode();
    return gui::Frame::none()
        .set_stroke(gui::Stroke{1, dark ? scaled(pal[Border], 0.5f) : pal[Border]})
        .set_fill(dark ? gui::Color{0, 0, 0, 255} : gui::Color{255, 255, 255, 255})
        .set_corner_radius(gui::CornerRadius::same(12))
        .set_inner_margin({0, 0, 8, 8});
}

// The arguments of a call as JSON, parsed once per text and kept by the toolkit,
// so a long write_file content is not read again every frame.
const nlohmann::json& parsed_arguments(gui::Ui& ui, const ToolCall& call) {
    // The text is stored next to its parsed value so that a change of the arguments can be noticed
    // by comparison.
    struct Parsed {
        std::string text;
        std::shared_ptr<const nlohmann::json> value;
    };
    // Keyed by the call id alone, so tool_card and tool_body share one parsed copy.
    const gui::Id id = gui::Id::make(std::string_view("code_call_args")).with(call.id);
    auto& kept = ui.data().get_temp_mut_or<Parsed>(id, Parsed{});
    // The null test is needed for a fresh entry: empty arguments equal its empty text, and without
    // the test a null pointer would be dereferenced below.
    if (!kept.value || kept.text != call.arguments) {
        kept.text = call.arguments;
        kept.value = std::make_shared<const nlohmann::json>(chat::parse_json_or_null(call.arguments));
    }
    // The reference points into the kept value, so it holds only until the entry is refilled with
    // other arguments.
    return *kept.value;
}

// Arguments that are no object, lack the key or hold another type under it give an empty string
// instead of an exception from get.
std::string string_member(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Muted leaves the switch by break, so the last return covers it and any value without a case.
gui::Color look_colour(const CardLook& look, gui::Ui& ui, const Palette& pal) {
    switch (look.colour) {
        case CardLook::Colour::Pulsing: return chat_view::pulse_color(ui, pal).first;
        case CardLook::Colour::Danger: return pal[Danger];
        case CardLook::Colour::Muted: break;
    }
    return pal[Muted];
}

// The item key is part of the id, so the same call id in two items still opens and closes
// separately.
gui::Id card_open_id(std::string_view item_key, std::string_view call_id) {
    return gui::Id::make(std::string_view("code_tool_open")).with(item_key).with(call_id);
}

// Tests presence, not content: an empty result still counts as output and makes the card
// clickable.
bool has_output(const ToolCall& call) { return call.result.has_value() || call.diff.has_value(); }

// What the running command of the live item has printed so far, if anything.
const std::string* streamed_output(const CodeModeState& code, const Session& session, const ToolCall& call,
                                   bool live) {
    // A call in an older item, or one that has ended, shows its stored result rather than the
    // stream.
    if (!live || call.status != ToolCallStatus::Running) return nullptr;
    auto found = code.command_output.find(session.id);
    // A session has a single entry here, so the call id must match too; otherwise a card could
    // show the output of another command.
    if (found == code.command_output.end() || found->second.call_id != call.id) return nullptr;
    // Points into the state's own map, so the pointer is meant for the current frame and must not
    // be kept.
    return &found->second.text;
}

// Laying out with infinite width prevents wrapping, so the result is the full width the text would
// take on one line.
float rich_text_width(gui::Ui& ui, const gui::RichText& text) {
    return ui.ctx().layout(text.into_job(ui.style(), gui::TextStyle::Body, std::numeric_limits<float>::infinity()))->size.x;
}

void tool_card(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, const ToolCall& call,
               const std::string& item_key, bool live) {
    const nlohmann::json& args = parsed_arguments(ui, call);
    // Pending and Running count as active only in the live item; a call left in either state by an
    // earlier run does not pulse.
    const bool active = live && (call.status == ToolCallStatus::Pending || call.status == ToolCallStatus::Running);
    const std::string* streamed = streamed_output(app.code, session, call, live);
    const auto label = agent::tools::tool_activity_label(
        call.name, args, active || call.status == ToolCallStatus::WaitingApproval);
    const CardLook look = card_look(call, live);
    const bool pulsing = active || call.status == ToolCallStatus::WaitingApproval;
    const gui::Id open_id = card_open_id(item_key, call.id);
    // Output that streams in while a command runs shows at once.
    const bool default_open = (call.status == ToolCallStatus::Done && call.diff) || streamed;
    // Nothing is stored until the first click, so an untouched card follows default_open as the
    // call changes. A command's card opens when output starts to stream and, if it ends without a
    // diff, closes again; after a click the user's choice wins.
    bool open = ui.data().get_temp<bool>(open_id).value_or(default_open);
    const bool clickable = has_output(call) || streamed;

    auto header = ui.horizontal([&](gui::Ui& row) {
        row.spacing_mut().item_spacing.x = 6;
        // The slot is taken whether a spinner, an icon or nothing is drawn in it, so the verbs of
        // all cards start at the same place.
        auto [icon_rect, icon_response] = row.allocate_exact_size({16, 16}, gui::Sense::hover_only());
        (void)icon_response;
        if (look.spinner) {
            row.put(icon_rect.expand(-1), gui::Spinner().size(14).color(pal[Muted]));
        } else if (look.icon) {
            icons::draw_icon(row, static_cast<IconKind>(*look.icon), icon_rect, look_colour(look, row, pal));
        }
        const gui::Color verb_colour = pulsing ? chat_view::pulse_color(row, pal).first : pal[Muted];
        row.add(gui::Label(gui::RichText(label.verb).size(15).color(verb_colour)).wrap(false));
        // What follows the detail keeps its place; a detail too long for the column is cut with "…".
        std::vector<gui::RichText> after;
        if (call.diff) {
            const auto counts = agent::tools::count_diff_lines(*call.diff);
            after.push_back(gui::RichText(fmt::format("+{}", counts.added)).size(13).color(pal[Success]));
            after.push_back(gui::RichText(fmt::format("\u2212{}", counts.removed)).size(13).color(pal[Danger]));
        }
        if (!look.suffix.empty())
            after.push_back(gui::RichText(fmt::format("\u00b7 {}", look.suffix)).size(13.5f).color(pal[Muted]));
        // Adds up the widths that the detail must leave free, each with its gap of 6. A clickable
        // card with counts 20 and 18 wide reserves 20 + 26 + 24 = 70.
        float reserved = clickable ? 14 + 6 : 0;
        for (const gui::RichText& text : after)
            reserved += rich_text_width(row, text) + 6;
        // A command may be megabytes long: only its start can show.
        const std::string detail = activity_detail(call.name, label.detail);
        if (!detail.empty()) {
            gui::RichText text = call.name == "run_command"
                                     ? gui::RichText(detail).size(13.5f).family(gui::FontFamily::monospace()).color(pal[Text]).background_color(pal[IconHover])
                                     : gui::RichText(detail).size(15).color(pal[Text]);
            // The detail gets its own width or what is left, whichever is smaller, but at least 24
            // when space runs out. With 300 available and 70 reserved, a 400 wide detail is cut to
            // 230 and a 100 wide one gets 101; the extra 1 keeps rounding from cutting a text that
            // fits.
            const float room = std::min(rich_text_width(row, text) + 1, std::max(row.available_width() - reserved, 24.0f));
            row.allocate_ui_with_layout({room, row.available_height()}, gui::Layout::left_to_right(gui::Align::Center),
                                        [&](gui::Ui& cell) { cell.add(gui::Label(text).truncate()); });
        }
        // Moving the texts is fine here because their widths were measured above.
        for (gui::RichText& text : after) row.add(gui::Label(std::move(text)).wrap(false));
        if (clickable) {
            auto [chevron, chevron_response] = row.allocate_exact_size({14, 14}, gui::Sense::hover_only());
            (void)chevron_response;
            icons::draw_icon(row, open ? IconKind::ChevronDown : IconKind::ChevronRight, chevron, pal[Muted]);
        }
    });
    if (clickable) {
        // The click area covers the whole header, so it can only be made once the row has been
        // laid out and its rectangle is known.
        gui::Response click = ui.interact_with_role(header.response.rect, open_id.with(std::string_view("header")),
                                                    gui::Sense::click_only(), gui::WidgetRole::Button,
                                                    label.detail.empty() ? label.verb : label.verb + " " + activity_detail(call.name, label.detail), open);
        if (click.hovered()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
        if (click.clicked()) {
            // The chevron was already drawn with the old value and turns on the next frame, while
            // the body below follows the new value at once.
            open = !open;
            ui.data().insert_temp(open_id, open);
        }
    }
    // A stored open state can outlive the output, for example when a streaming command is stopped
    // without a result, so clickable is tested again to avoid an empty body.
    if (open && clickable) {
        // The 22 equals the icon's 16 plus the gap of 6, which puts the body under the verb.
        const gui::Frame frame = gui::Frame::none().set_inner_margin({22, 0, 2, 6});
        frame.show(ui, [&](gui::Ui& inner) {
            inner.set_width(inner.available_width());
            // A separate id scope per item and call keeps the widgets of two open bodies from
            // sharing state.
            inner.push_id(gui::Id::make(std::string_view("tool_body")).with(item_key).with(call.id),
                          [&](gui::Ui& body) { tool_body(body, pal, call, streamed); });
        });
    }
}

void user_bubble(gui::Ui& ui, const Palette& pal, const Item::User& user, float column_width) {
    // Align::Max pushes the bubble to the right edge of the column.
    ui.with_layout(gui::Layout::top_down(gui::Align::Max), [&](gui::Ui& right) {
        gui::Frame::none()
            .set_fill(pal[Surface])
            .set_corner_radius(gui::CornerRadius::same(18))
            .set_inner_margin({14, 14, 9, 9})
            .show(right, [&](gui::Ui& bubble) {
                // Long messages wrap at four fifths of the column: 560 in a column of 700.
                bubble.set_max_width(column_width * 0.8f);
                bubble.add(gui::Label(gui::RichText(chat_view::shown_output_text(user.text)).size(15).color(pal[Text]))
                               .wrap(true));
            });
    });
}

void error_box(gui::Ui& ui, const Palette& pal, const std::string& error) {
    gui::Frame::none()
        .set_fill(scaled(pal[Danger], 0.12f))
        .set_corner_radius(gui::CornerRadius::same(8))
        .set_inner_margin({10, 10, 8, 8})
        .show(ui, [&](gui::Ui& inner) {
            inner.set_width(inner.available_width());
            inner.add(gui::Label(gui::RichText("\u26a0 " + agent::tools::lossy_utf8(error)).color(pal[Danger])).wrap(true));
        });
}

// The item at this index must be an assistant reply, since std::get throws for any other kind;
// item_row tests for user messages first.
void reply_view(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, size_t index, bool live) {
    const auto& reply = std::get<Item::Assistant>(session.items[index].kind);
    // The key rests on the position in the session, so open states stay with their reply only
    // while the items before it keep their places.
    const std::string item_key = fmt::format("{}#{}", session.id, index);
    const ReplyParts parts = reply_parts(reply);
    const bool answer_blank = chat_view::is_blank(parts.answer);
    if (!chat_view::is_blank(parts.reasoning)) {
        const std::string title = reasoning_title(reply, live, answer_blank);
        // Derived from the title so that the wording and the thinking flag cannot disagree; the
        // literal has to equal the one in reasoning_title.
        const bool thinking = title == "Thinking\u2026";
        chat_view::details_block(ui, app.markdown_cache, pal, gui::Id::make(std::string_view(item_key)), title,
                                 parts.reasoning, thinking);
    }
    if (!answer_blank) {
        // Code blocks of the answer run their commands in the project.
        app.snippet_folder = session.folder.string();
        code::split_markdown(app, ui, code::SplitKey{item_key, 0}, parts.answer, false);
        // Cleared straight after the answer, so code blocks drawn later do not take over this
        // session's folder.
        app.snippet_folder.reset();
    }
    for (const ToolCall& call : reply.tool_calls) {
        tool_card(app, ui, pal, session, call, item_key, live);
        ui.add_space(2);
    }
    if (reply.error) error_box(ui, pal, *reply.error);
}

}  // namespace

// [SECTION] Pure rules

CardLook card_look(const ToolCall& call, bool live) {
    // Suffix and icon are chosen in two separate steps. The status is tested before the tool name,
    // so a failed search shows the failure icon, while a finished one, or one left pending in an
    // older item, falls through to the icon of its tool.
    CardLook look;
    switch (call.status) {
        case ToolCallStatus::WaitingApproval: look.suffix = "waiting for approval"; break;
        case ToolCallStatus::Error: look.suffix = "failed"; break;
        case ToolCallStatus::Denied: look.suffix = "denied"; break;
        case ToolCallStatus::Interrupted: look.suffix = "stopped"; break;
        default: break;
    }
    // The look carries the icon as a plain byte; tool_card casts it back to IconKind.
    auto icon = [](IconKind kind) { return static_cast<uint8_t>(kind); };
    if (live && (call.status == ToolCallStatus::Pending || call.status == ToolCallStatus::Running)) {
        look.spinner = true;
    } else if (call.status == ToolCallStatus::Denied || call.status == ToolCallStatus::Interrupted) {
        // Same icon as a failure, but the colour is left alone, so only a failed call gets the
        // danger colour.
        look.icon = icon(IconKind::Close);
    } else if (call.status == ToolCallStatus::WaitingApproval) {
        look.icon = icon(IconKind::Lock);
        look.colour = CardLook::Colour::Pulsing;
    } else if (call.status == ToolCallStatus::Error) {
        look.icon = icon(IconKind::Close);
        look.colour = CardLook::Colour::Danger;
    } else if (call.name == "search") {
        look.icon = icon(IconKind::Search);
    } else if (call.name == "read_file") {
        look.icon = icon(IconKind::File);
    } else if (call.name == "edit_file" || call.name == "write_file") {
        look.icon = icon(IconKind::Edit);
    } else if (call.name == "list_files" || call.name == "find_files") {
        look.icon = icon(IconKind::Folder);
    } else if (call.name == "run_command") {
        look.icon = icon(IconKind::Terminal);
    } else {
        look.icon = icon(IconKind::Tools);
    }
    return look;
}

// The result has at most 72 characters, ellipsis included: 72 stay as they are, 73 become the
// first 71 and "…".
std::string card_detail(std::string_view detail) {
    if (agent::tools::char_count(detail) <= 72) return std::string(detail);
    return std::string(agent::tools::first_chars(detail, 71)) + "\u2026";
}

// Cutting to 1024 bytes first keeps the cost small for huge details. The cut may split a
// character, which is why the rest passes through a function that copes with invalid bytes before
// card_detail counts characters.
std::string activity_detail(std::string_view tool, std::string_view detail) {
    const std::string_view start = detail.substr(0, 1024);
    if (tool == "run_command") return card_detail(visible_command_text(start));
    return card_detail(agent::tools::lossy_utf8(start));
}

// Separates think blocks from the answer, in order. Text "a", a block holding "b", then "c" gives
// the answer "ac" and the reasoning "b"; text without a think tag is the answer unchanged.
ReplyParts reply_parts(const Item::Assistant& reply) {
    ReplyParts parts;
    std::string cut;
    std::string_view text = reply.text;
    if (chat::contains_think_tag(text)) {
        std::string rest;
        size_t pos = 0;
        while (pos < text.size()) {
            auto block = chat::locate_think_block(text, pos);
            // Goes on only if the block starts at or after pos and ends beyond it. This makes the
            // loop end and keeps the length in the next substr from wrapping.
            if (!block || block->end <= pos || block->start < pos) break;
            rest.append(text.substr(pos, block->start - pos));
            std::string_view inner = text.substr(block->inner_start(), block->inner_end() - block->inner_start());
            // Two blocks are parted by a line break; an empty block adds none.
            if (!cut.empty() && !inner.empty()) cut += '\n';
            cut.append(inner);
            pos = block->end;
        }
        // What follows the last block, or an unfinished rest, belongs to the answer. The min keeps
        // substr from throwing if a block's end lies beyond the text.
        rest.append(text.substr(std::min(pos, text.size())));
        parts.answer = std::move(rest);
    } else {
        parts.answer = reply.text;
    }
    // Reasoning delivered in its own field comes before the reasoning cut from the text; when only
    // one exists it is used without an extra line break.
    if (!reply.reasoning.empty() && !cut.empty()) {
        parts.reasoning = reply.reasoning + "\n" + cut;
    } else {
        parts.reasoning = reply.reasoning.empty() ? cut : reply.reasoning;
    }
    return parts;
}

std::string reasoning_title(const Item::Assistant& reply, bool live, bool answer_blank) {
    // Ends as soon as an answer or a tool call appears, even though the reply itself is not done.
    if (live && !reply.done && answer_blank && reply.tool_calls.empty()) return "Thinking\u2026";
    if (!reply.reasoning_secs) return "Thoughts";
    return "Thought for " + core::counted(static_cast<int64_t>(*reply.reasoning_secs), "second", "seconds");
}

// The first match wins: compaction, then a notice, then a tool call still being written, then a
// running call, then the state of the last reply. The text carries no closing dots, because
// tail_row appends "…".
std::string status_text(const CodeModeState& state, const Session& session) {
    if (state.compacting.contains(session.id)) return "Context nearly full - summarizing to continue in a new session";
    if (auto notice = state.notices.find(session.id); notice != state.notices.end()) {
        std::string text = notice->second;
        constexpr std::string_view TAIL = " Your reply will start automatically.";
        // A notice such as "Waiting - retrying. Your reply will start automatically." loses this
        // tail, then its full stop, and ends as "Waiting – retrying".
        if (text.ends_with(TAIL)) text.resize(text.size() - TAIL.size());
        while (!text.empty() && text.back() == '.') text.pop_back();
        std::string out;
        for (size_t i = 0; i < text.size();) {
            // Only a hyphen between spaces becomes a dash, so hyphenated words stay. Copying the
            // rest byte by byte keeps UTF-8 intact, since the pattern is plain ASCII.
            if (text.compare(i, 3, " - ") == 0) {
                out += " \u2013 ";
                i += 3;
            } else {
                out += text[i++];
            }
        }
        return out;
    }
    if (auto preview = state.tool_previews.find(session.id); preview != state.tool_previews.end()) {
        const auto& p = preview->second;
        // 999 gives "999 characters" and 1500 gives "1.5k characters".
        const std::string size = p.chars > 999 ? fmt::format("{:.1f}k characters", static_cast<double>(p.chars) / 1000.0)
                                               : fmt::format("{} characters", p.chars);
        if (p.name == "run_command" && p.argument) {
            std::string_view first = *p.argument;
            // Without a line break, find returns npos and the whole argument is kept. From
            // "ls\r\npwd" only "ls" remains, once the carriage return is removed below.
            first = first.substr(0, first.find('\n'));
            if (first.ends_with('\r')) first.remove_suffix(1);
            return fmt::format("Preparing a command: {}", activity_detail(p.name, first));
        }
        if (p.name == "write_file")
            return p.argument ? fmt::format("Writing {} \u00b7 {}", *p.argument, size)
                              : fmt::format("Writing a file \u00b7 {}", size);
        if (p.name == "edit_file")
            return p.argument ? fmt::format("Writing an edit to {} \u00b7 {}", *p.argument, size)
                              : fmt::format("Writing an edit \u00b7 {}", size);
        return fmt::format("Preparing {} \u00b7 {}", replace_byte(p.name, '_', ' '), size);
    }
    if (session.items.empty()) return "Processing the prompt";
    const auto* reply = std::get_if<Item::Assistant>(&session.items.back().kind);
    // The last item is still the user's message, so no reply has begun.
    if (!reply) return "Processing the prompt";
    for (const ToolCall& call : reply->tool_calls) {
        // The first running call in order names the status; later ones are not mentioned.
        if (call.status != ToolCallStatus::Running) continue;
        const auto label =
            agent::tools::tool_activity_label(call.name, chat::parse_json_or_null(call.arguments), true);
        return label.verb + " " + activity_detail(call.name, label.detail);
    }
    // A finished reply with calls still pending or awaiting approval means tools are left to run.
    // With none left, the wait is for the model's next reply.
    if (reply->done) {
        for (const ToolCall& call : reply->tool_calls)
            if (call.status == ToolCallStatus::Pending || call.status == ToolCallStatus::WaitingApproval)
                return "Working";
        return "Processing the prompt";
    }
    // Tested before the reasoning, because a reply that already has visible text is past its
    // thinking even though the reasoning is still stored.
    if (!chat_view::is_blank(reply->text)) return "Writing";
    if (!reply->reasoning.empty()) return "Thinking";
    return "Processing the prompt";
}

std::string tool_output_text(std::string_view text) {
    constexpr size_t LIMIT = 20000;
    // A text within the limit comes back byte for byte; only a longer one is replaced by the
    // cleaned copy, which is cut at a character boundary.
    if (agent::tools::char_count(agent::tools::lossy_utf8(text)) <= LIMIT) return std::string(text);
    const std::string valid = agent::tools::lossy_utf8(text);
    return std::string(agent::tools::first_chars(valid, LIMIT)) + "\n\u2026";
}

std::string streamed_output_text(std::string_view text) {
    constexpr size_t LIMIT = 20000;
    const std::string valid = agent::tools::lossy_utf8(text);
    if (agent::tools::char_count(valid) <= LIMIT) return valid;
    // Keeps the end, unlike tool_output_text, because the newest output of a running command is at
    // the bottom.
    return "\u2026\n" + std::string(agent::tools::last_chars(valid, LIMIT));
}

// Counts 20 per line plus 6, and an empty text still gets one line. Three lines need 66; with a
// limit of 320, 15 lines need 306 and 16 are already capped.
float tool_output_height(std::string_view text, float max_height) {
    size_t lines = core::split_lines(text).size();
    return std::min(static_cast<float>(std::max<size_t>(lines, 1)) * 20 + 6, max_height);
}

// Diff rows take 22 each, so 10 lines need 226; an empty diff leaves only the 6.
float diff_view_height(std::string_view diff, float max_height) {
    const auto lines = chat_view::diff_lines(diff);
    if (lines.empty()) return 6;
    return std::min(static_cast<float>(lines.size()) * 22 + 6, max_height);
}

// [SECTION] Boxes

void tool_output(gui::Ui& ui, const Palette& pal, std::string_view text, bool error, float max_height,
                 bool streaming) {
    const std::string shown = streaming ? streamed_output_text(text) : tool_output_text(text);
    // Measured on the shortened text, so that the height fits what is drawn and not the full
    // output.
    const float height = tool_output_height(shown, max_height);
    box_frame(ui.ctx(), pal).show(ui, [&](gui::Ui& inner) {
        inner.set_width(inner.available_width());
        chat_view::output_block(inner, shown, error, pal, height, streaming);
    });
}

void diff_view(gui::Ui& ui, const Palette& pal, std::string_view diff, float max_height) {
    const float height = diff_view_height(diff, max_height);
    box_frame(ui.ctx(), pal).show(ui, [&](gui::Ui& inner) {
        inner.set_width(inner.available_width());
        chat_view::diff_block(inner, diff, inner.ctx().dark_mode(), pal, height);
    });
}

void tool_body(gui::Ui& ui, const Palette& pal, const ToolCall& call, const std::string* streamed) {
    // A diff takes precedence, so the text result of a call that has both is not shown here.
    if (call.diff) return diff_view(ui, pal, *call.diff, 420);
    if (streamed) {
        const std::string command = string_member(parsed_arguments(ui, call), "command");
        // The command line is put in front before tool_output shortens the text from the front, so
        // with very long output it drops out along with the oldest lines. Finished commands are
        // built the same way below, which keeps the box alike when the stream ends.
        return tool_output(ui, pal, "$ " + command + "\n" + *streamed, false, 320, true);
    }
    if (!call.result) return;
    if (call.name == "run_command") {
        const std::string command = string_member(parsed_arguments(ui, call), "command");
        return tool_output(ui, pal, "$ " + command + "\n" + *call.result, call.status == ToolCallStatus::Error, 320);
    }
    tool_output(ui, pal, *call.result, call.status == ToolCallStatus::Error, 320);
}

namespace {

// Letters that fonts draw as empty space although they are not marked as ignorable.
bool is_blank_letter(char32_t c) {
    // By category these are letters, marks or symbols, so the category test in draws_nothing would
    // let them through as visible.
    switch (c) {
        case 0x2800:  // braille pattern blank
        case 0x3164:  // hangul filler
        case 0xFFA0:  // halfwidth hangul filler
        case 0x115F:  // hangul choseong filler
        case 0x1160:  // hangul jungseong filler
        case 0x17B4:  // khmer vowel inherent aq
        case 0x17B5:  // khmer vowel inherent aa
        case 0x1D159: // musical symbol null notehead
            return true;
        default:
            return false;
    }
}

// Whether a character shows nothing where it stands.
bool draws_nothing(char32_t c) {
    const auto code = static_cast<utf8proc_int32_t>(c);
    // Values beyond the last code point are answered before the Unicode tables are asked.
    if (c > 0x10FFFF) return true;
    // Line feed and tab are controls and the plain space is a space separator, so all three would
    // count as drawing nothing. visible_command_text has to deal with them before it calls this
    // function.
    const auto category = utf8proc_category(code);
    // Controls, format characters (bidirectional overrides, zero widths), other blanks and
    // separators; characters a font may skip (combining joiners, variation selectors, fillers);
    // and what no font is meant to draw: unassigned code points (the reserved ignorables among
    // them), noncharacters and private use.
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_ZS ||
           category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP || category == UTF8PROC_CATEGORY_CN ||
           category == UTF8PROC_CATEGORY_CO || category == UTF8PROC_CATEGORY_CS ||
           utf8proc_get_property(code)->ignorable || is_blank_letter(c);
}

}  // namespace

// Rewrites a command so that characters without visible ink are spelled out in ⟨⟩ marks, while
// visible ones are copied unchanged. An "a", 20 spaces and a "b" become "a⟨20 spaces⟩b", so what
// stands behind a wide gap is not pushed out of view.
std::string visible_command_text(std::string_view command) {
    // 15 spaces in a row are kept as spaces; 16 are replaced by their count.
    constexpr size_t kLongBlankRun = 16;
    // Three empty lines in a row are kept; four are told as one.
    constexpr size_t kLongEmptyRun = 4;
    auto code_point = [](char32_t c) { return fmt::format("\u27e8U+{:04X}\u27e9", static_cast<uint32_t>(c)); };
    // Line by line, so a run of empty lines can be told as one.
    std::vector<std::string> lines(1);
    // Spaces are only counted at first, since the form they are written in depends on how long the
    // run gets.
    size_t blanks = 0;
    // Has to run before anything else is written or a new line begins; otherwise the pending
    // spaces would land behind the next character or on the wrong line.
    auto end_blanks = [&] {
        std::string& line = lines.back();
        if (blanks >= kLongBlankRun) line += fmt::format("\u27e8{} spaces\u27e9", blanks);
        else line.append(blanks, ' ');
        blanks = 0;
    };
    for (size_t pos = 0; pos < command.size();) {
        // Kept because decode_utf8 moves pos. Nothing else in the loop moves it, so the loop
        // relies on that step also when decoding fails.
        const size_t start = pos;
        const std::optional<char32_t> c = core::decode_utf8(command, pos);
        if (c && *c == ' ') {
            ++blanks;
            continue;
        }
        end_blanks();
        // Fetched anew on each pass, because emplace_back below may move the lines and leave an
        // older reference dangling.
        std::string& line = lines.back();
        if (!c) {
            line += fmt::format("\u27e8byte {:02X}\u27e9", static_cast<unsigned char>(command[start]));
            continue;
        }
        if (*c == '\n') {
            lines.emplace_back();
            continue;
        }
        // Must come before draws_nothing, which would turn the tab into its code point.
        if (*c == '\t') {
            line += "\u27e8tab\u27e9";
            continue;
        }
        if (draws_nothing(*c)) {
            line += code_point(*c);
            continue;
        }
        // Copies the original bytes of the character instead of encoding it again.
        line.append(command.substr(start, pos - start));
    }
    // Writes out spaces at the very end of the command, which no later character has flushed.
    end_blanks();
    std::string out;
    for (size_t i = 0; i < lines.size();) {
        // Only truly empty lines count; a line of spaces has text by now and breaks the run. An
        // "a", five line breaks and a "b" hold four empty lines, giving "a", "⟨4 empty lines⟩" and
        // "b" on three lines. A shorter run falls through and is written one line per pass.
        size_t empty = 0;
        while (i + empty < lines.size() && lines[i + empty].empty()) ++empty;
        if (empty >= kLongEmptyRun) {
            if (i > 0) out += '\n';
            out += fmt::format("\u27e8{} empty lines\u27e9", empty);
            i += empty;
            continue;
        }
        if (i > 0) out += '\n';
        out += lines[i];
        ++i;
    }
    return out;
}

std::string long_command_note(std::string_view command) {
    // Lines are line breaks plus one, so "a\nb" counts as 2 lines and 3 characters. Both numbers
    // describe the command itself, not its marked-up form.
    const size_t lines = static_cast<size_t>(std::count(command.begin(), command.end(), '\n')) + 1;
    const size_t chars = agent::tools::char_count(agent::tools::lossy_utf8(command));
    return fmt::format("Long command: {} line{}, {} character{} \u2014 scroll to read it all", lines,
                       lines == 1 ? "" : "s", chars, chars == 1 ? "" : "s");
}

namespace {

// The approval box's text, prepared once per command: it may be megabytes long, and every
// frame shows only the rows in view.
struct ShownCommand {
    std::string arguments;  // what it was prepared from
    std::string shown;      // "$ " and the command as visible_command_text writes it
    // The rows hold begin and end offsets into shown, so the two must always be replaced together.
    chat_view::TextRows rows;
    // Length in characters of the widest row, from which approval_body estimates whether the text
    // runs past the box.
    size_t widest_chars = 0;
    std::string note;
};

const ShownCommand& shown_command(gui::Ui& ui, const ToolCall& call) {
    struct Kept {
        std::shared_ptr<const ShownCommand> value;
    };
    const gui::Id id = gui::Id::make(std::string_view("approval_command")).with(call.id);
    auto& kept = ui.data().get_temp_mut_or<Kept>(id, Kept{});
    // The full arguments are compared, so an edit that keeps their length still rebuilds the text.
    if (!kept.value || kept.value->arguments != call.arguments) {
        auto prepared = std::make_shared<ShownCommand>();
        prepared->arguments = call.arguments;
        const std::string command = string_member(chat::parse_json_or_null(call.arguments), "command");
        prepared->shown = "$ " + visible_command_text(command);
        prepared->rows = chat_view::text_rows(prepared->shown);
        // Needs at least one row; the "$ " prefix keeps the text from being empty even when the
        // command is missing.
        const chat_view::TextRow& widest = prepared->rows.rows[prepared->rows.widest];
        prepared->widest_chars =
            agent::tools::char_count(std::string_view(prepared->shown).substr(widest.begin, widest.end - widest.begin));
        prepared->note = long_command_note(command);
        // Stored only once every field is filled, so the kept entry is not seen half prepared.
        kept.value = std::move(prepared);
    }
    return *kept.value;
}

}  // namespace

void approval_body(gui::Ui& ui, const Palette& pal, const ToolCall& call, const std::optional<std::string>& diff) {
    if (call.name == "run_command") {
        // All of it: in Ask mode this box is what the user agrees to.
        const ShownCommand& command = shown_command(ui, call);
        constexpr float kMaxHeight = 160;
        const size_t rows = command.rows.rows.size();
        // Seven rows need 146 and fit; eight need 166 and are held at 160, with the rest reached
        // by scrolling.
        const float height = std::min(static_cast<float>(rows) * 20 + 6, kMaxHeight);
        float box_width = 0;
        box_frame(ui.ctx(), pal).show(ui, [&](gui::Ui& inner) {
            inner.set_width(inner.available_width());
            // The inner width is known only while the frame is being shown, so it is carried out
            // for the comparison below.
            box_width = inner.available_width();
            chat_view::rows_block(inner, command.shown, command.rows, scaled(pal[Text], 0.9f), pal, height);
        });
        // The font is monospaced, so the width of one "0" serves as the measure for each character
        // in the row.
        const float char_width =
            ui.ctx().layout_no_wrap("0", {13, kestrine::text::FontFamily::monospace()}, pal[Text])->size.x;
        const bool taller = static_cast<float>(rows) * 20 + 6 > kMaxHeight;
        // An estimate from the character count. With characters 8 wide and a box of 600, 71 of
        // them give 596 and fit, while 72 give 604 and bring up the note.
        const bool wider = static_cast<float>(command.widest_chars) * char_width + 28 > box_width;
        if (taller || wider) {
            ui.add_space(6);
            ui.add(gui::Label(gui::RichText(command.note).size(13).color(pal[Muted])).wrap(true));
        }
        return;
    }
    if (diff) return diff_view(ui, pal, *diff, 260);
    // Without a diff, the raw argument text is shown, so the user still sees what the call would
    // be given.
    tool_output(ui, pal, call.arguments, false, 160);
}

// [SECTION] Rows

void model_label(app::App& app, gui::Ui& ui, const Palette& pal, const std::string& model, int64_t timestamp) {
    const std::string name = app.model_display_name(model);
    ui.horizontal([&](gui::Ui& row) {
        const auto image = app.model_image_url(model);
        // An empty address is treated like a missing one; the letter avatar has the same size of
        // 28, so the row keeps its height.
        if (image && !image->empty()) {
            row.add(gui::UriImage(*image).fit_to_exact_size({28, 28}).corner_radius(gui::CornerRadius::same(8)));
        } else {
            letter_avatar(row, name, 28);
        }
        row.add(gui::Label(gui::RichText(name).strong()).wrap(false));
        row.add(gui::Label(gui::RichText(format_message_time(timestamp)).size(12).color(pal[Muted])).wrap(false));
    });
    ui.add_space(2);
}

void item_row(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, size_t index, bool working) {
    const Item& item = session.items[index];
    if (const auto* user = std::get_if<Item::User>(&item.kind)) {
        if (index > 0) ui.add_space(14);
        user_bubble(ui, pal, *user, ui.available_width());
        return;
    }
    const auto& reply = std::get<Item::Assistant>(item.kind);
    // Only the first reply after a user message gets a label; replies that follow each other, as
    // between tool calls, share it. The index test has to come first, since index - 1 would wrap
    // at 0.
    if (index == 0 || std::holds_alternative<Item::User>(session.items[index - 1].kind)) {
        ui.add_space(14);
        model_label(app, ui, pal, reply.model, reply.ts);
    }
    reply_view(app, ui, pal, session, index, is_live(session, index, working));
}

void tail_row(app::App& app, gui::Ui& ui, const Palette& pal, const Session& session, bool working,
              CodeActions& actions) {
    const auto& state = app.code;
    const Item* last = session.items.empty() ? nullptr : &session.items.back();
    const auto* reply = last ? std::get_if<Item::Assistant>(&last->kind) : nullptr;
    // Shows the label while the reply has no item yet. Once that item exists this condition fails
    // and item_row draws the label instead, so it does not appear twice.
    if (working && last && !reply) {
        ui.add_space(14);
        model_label(app, ui, pal, session.model, app::code_mode::unix_now());
    }
    if (!working && reply) {
        const bool denied = std::any_of(reply->tool_calls.begin(), reply->tool_calls.end(),
                                        [](const ToolCall& c) { return c.status == ToolCallStatus::Denied; });
        if (denied) {
            ui.add_space(6);
            ui.add(gui::Label(gui::RichText("You denied this action, so the model stopped. Reply to tell it what to do "
                                            "instead.")
                                  .size(13.5f)
                                  .color(pal[Muted]))
                       .wrap(true));
        }
        if (reply->error) {
            ui.add_space(6);
            // The click is only recorded in actions; nothing is restarted while the row is being
            // drawn.
            if (icons::icon_text_button(ui, IconKind::Regenerate, "Try again", "Run this step again").clicked())
                actions.push_back({CodeAction::Retry{session.id}});
        }
    }
    // A session waiting for approval is waiting for the user, so it gets no spinner or running
    // time.
    if (!working || state.pending_approvals.contains(session.id)) return;
    const std::string text = status_text(state, session);
    // The reasoning block above already carries the title "Thinking…". The literal has to match
    // the one status_text returns.
    if (text == "Thinking") return;
    uint64_t elapsed = 0;
    if (auto started = state.run_started.find(session.id); started != state.run_started.end()) {
        const auto span = std::chrono::steady_clock::now() - started->second;
        // Clamped at zero before the cast, since a negative span would become a huge unsigned
        // number. Without a recorded start the time stays at 0.
        elapsed = static_cast<uint64_t>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(span).count()));
    }
    ui.add_space(8);
    ui.horizontal([&](gui::Ui& row) {
        row.add(gui::Spinner().size(14).color(pal[Muted]));
        // A long status is cut with "…" so that the time stays in the column.
        gui::RichText time = gui::RichText(chat_view::format_duration(elapsed)).size(13).color(pal[Muted]);
        const float time_width = rich_text_width(row, time);
        gui::RichText status = gui::RichText(text + "\u2026").size(14.5f).color(chat_view::pulse_color(row, pal).first);
        // Same rule as the detail in tool_card: with 300 available, a time 30 wide and a gap of 8,
        // a long status is cut to 262.
        const float room = std::min(rich_text_width(row, status) + 1,
                                    std::max(row.available_width() - time_width - row.spacing().item_spacing.x, 24.0f));
        row.allocate_ui_with_layout({room, row.available_height()}, gui::Layout::left_to_right(gui::Align::Center),
                                    [&](gui::Ui& cell) { cell.add(gui::Label(std::move(status)).truncate()); });
        row.add(gui::Label(std::move(time)).wrap(false));
    });
    // Asks for another frame so that the spinner, the pulse and the seconds keep moving without
    // user input.
    ui.ctx().request_repaint();
}

uint64_t item_version(const Session& session, size_t index, bool working, size_t streamed_size) {
    const Item& item = session.items[index];
    uint64_t h = 1469598103934665603ull;
    // Each step feeds the previous hash into the next, so the order of the values matters as well
    // as the values.
    auto mix = [&](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    // Text is keyed by its bytes, not its size: an edit that keeps the length must still lay out again.
    auto mix_text = [&](std::string_view text) { mix(std::hash<std::string_view>{}(text) ^ text.size()); };
    auto mix_optional = [&](const std::optional<std::string>& text) {
        // Mixing the presence first tells a missing text from one that is present but empty.
        mix(text.has_value());
        if (text) mix_text(*text);
    };
    // An item can change its look without any change to its text, when work stops or a newer item
    // takes the last place.
    mix(is_live(session, index, working));
    // Output of a running command is kept outside the item, so it can only influence the hash
    // through this number.
    mix(streamed_size);
    if (const auto* user = std::get_if<Item::User>(&item.kind)) {
        mix_text(user->text);
        return h;
    }
    const auto& reply = std::get<Item::Assistant>(item.kind);
    mix_text(reply.text);
    mix_text(reply.reasoning);
    mix(reply.reasoning_secs.value_or(0));
    mix(reply.done);
    mix_optional(reply.error);
    for (const ToolCall& call : reply.tool_calls) {
        // A new status alone changes the icon and suffix of a card, so it counts even when no text
        // differs.
        mix(static_cast<uint64_t>(call.status));
        mix_optional(call.result);
        mix_optional(call.diff);
        mix_text(call.arguments);
    }
    return h;
}

}  // namespace corvane::ui::code_mode
