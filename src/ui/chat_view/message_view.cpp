/*
 * Draws one reply from top to bottom and, before that, turns a message into the short strings the
 * drawing needs: name, status, connection note, details title. The drawing reads the message
 * through a parsed form of its content and leaves requested changes in `actions`, for others to
 * carry out. The order of steps matters: an open inline editor ends the drawing after the header,
 * a shown status line keeps the prompt placeholder away, and the search position in the content
 * moves forward from one text block to the next.
 */
#include "src/ui/chat_view/message_view.hpp"

#include "src/app/app.hpp"
#include "src/core/json_lists.hpp"
#include "src/core/text.hpp"
#include "src/chat/output_items.hpp"
#include "src/ui/chat_view/details_block.hpp"
#include "src/ui/chat_view/image_attachment.hpp"
#include "src/ui/chat_view/inline_editor.hpp"
#include "src/ui/chat_view/message_actions.hpp"
#include "src/ui/chat_view/shown_content.hpp"
#include "src/ui/chat_view/sources_list.hpp"
#include "src/ui/chat_view/tool_calls.hpp"
#include "src/ui/widgets/date_texts.hpp"
#include "src/ui/code/markdown_split.hpp"
#include "src/ui/widgets/widgets.hpp"

#include "gui/frame.hpp"
#include "gui/markdown/viewer.hpp"
#include "gui/uri_image.hpp"
#include "gui/widgets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace corvane::ui::chat_view {

std::string display_name(const chat::Message& message) {
    if (message.model_name) return *message.model_name;
    if (message.model) return *message.model;
    return "Assistant";
}

// An integer "count" wins even when a list is there too; a count of another type, such as the
// string "3", is passed over and the lists are tried. With four "urls" and no count, "Read
// {{count}} pages" becomes "Read 4 pages".
std::string fill_status_count(const json::Value& entry, std::string_view description) {
    constexpr std::string_view kCount = "{{count}}";
    if (description.find(kCount) == std::string_view::npos) return std::string(description);
    std::optional<std::string> count;
    if (auto given = entry.find("count"); given != entry.end() && given->is_number_integer()) {
        count = std::to_string(given->get<int64_t>());
    } else {
        // The first key that holds an array decides, even an empty one: an empty "urls" gives 0
        // and "items" is not looked at.
        for (const char* key : {"urls", "items"}) {
            if (auto list = entry.find(key); list != entry.end() && list->is_array()) {
                count = std::to_string(list->size());
                break;
            }
        }
    }
    if (!count) return std::string(description);
    std::string out;
    size_t from = 0;
    // The search runs over the description and goes on behind the placeholder just replaced, so
    // repeated placeholders are filled too and inserted text is not scanned again.
    for (size_t at = description.find(kCount); at != std::string_view::npos; at = description.find(kCount, from)) {
        out.append(description.substr(from, at - from));
        out += *count;
        // The server's words stay as it wrote them, also after a count of one.
        from = at + kCount.size();
    }
    out.append(description.substr(from));
    return out;
}

std::optional<StatusLine> status_line(const chat::Message& message) {
    // Walks from the back, so the first entry that passes the checks is the answer; a hidden or
    // malformed last entry lets an earlier one show through.
    for (auto it = message.status_history.rbegin(); it != message.status_history.rend(); ++it) {
        if (!it->is_object()) continue;
        auto hidden = it->find("hidden");
        // Flags count only as real booleans: a "hidden" of 1 or "true" does not hide the entry,
        // and the same holds for "done" below.
        if (hidden != it->end() && hidden->is_boolean() && hidden->get<bool>()) continue;
        auto description = it->find("description");
        if (description == it->end() || !description->is_string()) continue;
        const auto& text = description->get_ref<const std::string&>();
        if (text.empty()) continue;
        auto done = it->find("done");
        const bool entry_done = done != it->end() && done->is_boolean() && done->get<bool>();
        // A finished message ends the progress state even when its entry was never marked done.
        return StatusLine{fill_status_count(*it, text), !message.done && !entry_done};
    }
    return std::nullopt;
}

std::optional<std::string> connection_note(const app::App& app, const chat::Message& message) {
    if (message.done || app.socket_session_id) return std::nullopt;
    // The queue is looked at before the running replies, so a message found in both gets the
    // waiting text.
    for (const auto& queued : app.queued_completions)
        if (queued.message_id == message.id) return "Waiting for the live connection to the server\u2026";
    if (app.running_replies.count(message.id)) return "Connection lost \u2014 reconnecting\u2026";
    return std::nullopt;
}

// Only reasoning blocks are retitled. One that is still open reads "Thinking…" while the message
// runs and "Thoughts" when the message ended without closing it; a closed one shows its own
// summary.
std::string details_summary(const chat::ContentBlock::Details& block, bool message_done) {
    if (block.kind != "reasoning") return block.summary;
    if (!message_done && !block.done) return "Thinking\u2026";
    if (!block.done) return "Thoughts";
    return block.summary;
}

namespace {

void spinner_row(gui::Ui& ui, const ChatPalette& pal, const std::string& text, gui::Color colour) {
    ui.horizontal([&](gui::Ui& row) {
        row.add(gui::Spinner().size(14).color(pal[Muted]));
        row.add(gui::Label(gui::RichText(text).size(14.5f).color(colour)));
    });
}

void header_row(app::App& app, gui::Ui& ui, const chat::Message& message, const ChatPalette& pal) {
    const std::string name = display_name(message);
    ui.horizontal([&](gui::Ui& row) {
        std::optional<std::string> image;
        if (message.model) image = app.model_image_url(*message.model);
        // A picture that does not decode gets the letter like a model without one.
        const gui::UriTexture picture =
            image && !image->empty() ? gui::load_uri_texture(row.ctx(), *image, {28, 28}) : gui::UriTexture{};
        // Only a failed picture falls back to the letter. One whose size is not known yet takes
        // this branch too and holds the full 28 by 28 box.
        if (image && !image->empty() && picture.status != gui::ImageStatus::Failed) {
            // Small pictures (model icons are often 16 pixels) grow to the box as large ones shrink.
            gui::Vec2 box{28, 28};
            if (picture.size.x > 0 && picture.size.y > 0) {
                // The smaller ratio keeps the proportions: 16 by 16 grows by 1.75 to 28 by 28, and
                // 56 by 28 shrinks by 0.5 to 28 by 14.
                box = picture.size * std::min(28 / picture.size.x, 28 / picture.size.y);
            }
            row.add(gui::UriImage(*image).fit_to_exact_size(box).corner_radius(gui::CornerRadius::same(8)));
        } else {
            letter_avatar(row, name, 28);
        }
        row.add(gui::Label(gui::RichText(name).strong()).wrap(false));
        row.add(gui::Label(gui::RichText(format_message_time(message.timestamp)).size(12).color(pal[Muted])).wrap(false));
    });
}

}  // namespace

// Steps from match to match, jumping over each one whole, so a start inside an earlier match is
// not counted. In "aaaa" the needle "aa" matches at 0 and 2: `at` 2 gives 1, `at` 1 gives none.
// The number fits only a replacement that counts matches in the same way.
std::optional<size_t> occurrence_at(std::string_view text, size_t at, std::string_view needle) {
    // An empty needle would be found at the same place again and again, and the loop could run
    // without end.
    if (needle.empty()) return std::nullopt;
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
        if (pos == at) return n;
        if (pos > at) break;
        ++n;
    }
    return std::nullopt;
}

void message_view(app::App& app, gui::Ui& ui, const chat::ChatState& chat, const chat::Message& message,
                  const ChatPalette& pal, ChatViewActions& actions, bool is_current, bool busy) {
    header_row(app, ui, message, pal);
    ui.add_space(2);
    // The inline editor takes the place of everything below the header.
    if (edit_in_place(app, ui, message, pal[Raised], actions)) return;

    // Remembered for the placeholder below: a status line, even a finished one, keeps it away.
    bool status_shown = false;
    if (auto status = status_line(message)) {
        status_shown = true;
        if (status->in_progress) spinner_row(ui, pal, status->description, pulse_color(ui, pal).first);
        else ui.add(gui::Label(gui::RichText(status->description).size(14.5f).color(pal[Muted])));
    }
    if (auto note = connection_note(app, message)) spinner_row(ui, pal, *note, pal[Danger]);

    // The pointer is held for the whole function because `blocks` and `images` refer into what it
    // owns.
    const std::shared_ptr<const ShownContent> shown = shown_content(ui.ctx(), message);
    const std::vector<chat::ContentBlock>& blocks = shown->blocks;
    if (!message.done && !status_shown) {
        // An empty list passes this test, so a reply without blocks counts as nothing, as does one
        // of blank texts. A details or tool block ends the placeholder whatever it holds.
        const bool nothing = std::all_of(blocks.begin(), blocks.end(), [](const chat::ContentBlock& b) {
            const auto* text = std::get_if<chat::ContentBlock::Text>(&b.value);
            return text && is_blank(text->text);
        });
        if (nothing) {
            spinner_row(ui, pal, "Processing the prompt\u2026", pulse_color(ui, pal).first);
            // Asks for another frame, so the pulsing colour goes on changing without input.
            ui.ctx().request_repaint();
        }
    }

    // Code blocks can be edited only where the reply's text is its content: a reply made of
    // output items shows text that saving into the content would not change. Each text block
    // is found in the content after the one before it, so a saved block is changed where it
    // stands, not at an earlier equal text.
    const bool from_content = message.output.empty();
    // Two blocks that both read "ok", at 0 and 40 of the content, show its use: finding the first
    // moves this to 2, so the second is found at 40 and not at 0 again. A block that is not found
    // leaves it unchanged.
    size_t content_at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Made from the message and the block's position, not its text, so the key stays the same
        // while the text grows.
        const gui::Id key = block_key(message.id, i);
        if (const auto* text = std::get_if<chat::ContentBlock::Text>(&blocks[i].value)) {
            const size_t at = from_content ? message.content.find(text->text, content_at) : std::string::npos;
            // Done before the blank check, so a blank block that draws nothing still uses up its
            // stretch of the content.
            if (at != std::string::npos) content_at = at + text->text.size();
            if (is_blank(text->text)) continue;
            const bool editable = message.done && at != std::string::npos;
            for (const code::CodeEdit& edit :
                 code::split_markdown(app, ui, code::SplitKey{message.id, i}, text->text, editable)) {
                // The edit's offset counts from the start of the block, so `at` is added: a block
                // at 40 with an edit at 12 gives 52. The request names the old text and not a
                // position, so the place is turned into a match number; if the same code also
                // stands at 5, this one is number 1.
                const auto occurrence = occurrence_at(message.content, at + edit.offset, edit.old_text);
                if (occurrence) actions.push(ReplaceInMessage{message.id, edit.old_text, edit.new_text, *occurrence});
                else app.push_toast(app::ToastKind::Warning, "The code block is no longer in the message; the edit was not saved.");
            }
        } else if (const auto* details = std::get_if<chat::ContentBlock::Details>(&blocks[i].value)) {
            details_block(ui, app.markdown_cache, pal, key, details_summary(*details, message.done), details->body,
                          !message.done && !details->done);
        } else if (const auto* tools = std::get_if<chat::ContentBlock::ToolCalls>(&blocks[i].value)) {
            tool_call_group(ui, app.markdown_cache, pal, message.id, i, tools->calls, message.done);
        }
    }

    const std::vector<std::string>& images = shown->images;
    if (!images.empty()) {
        const ImageResolver resolve = [&app](const std::string& url) { return app.image_uri(url); };
        ui.horizontal_wrapped([&](gui::Ui& row) {
            for (const std::string& url : images) image_attachment(row, resolve, url, 360);
        });
    }

    if (auto error = chat::error_text(message)) {
        gui::Frame::none()
            .set_fill(scaled(pal[Danger], 0.12f))
            .set_corner_radius(gui::CornerRadius::same(8))
            .set_inner_margin({10, 10, 8, 8})
            .show(ui, [&](gui::Ui& inner) {
                inner.add(gui::Label(gui::RichText(fmt::format("\u26A0 {}", *error)).color(pal[Danger])));
            });
    }

    if (!message.sources.empty()) sources_list(ui, message.id, message.sources, pal, actions);

    // A running reply ends here, without buttons or suggestions, even when it is the current
    // message.
    if (!message.done) return;
    // A narrow column wraps the buttons onto a second line instead of cutting them off.
    ui.horizontal_wrapped([&](gui::Ui& row) {
        message_actions(row, chat, message, pal, actions,
                        ActionRowState{busy, is_current, app.config.show_usage, app.speaking_message_id,
                                       app.server_config.serves_fork()});
    });
    // Suggestions appear only under the current message; a click pushes the text as a message to
    // send.
    if (is_current && !message.follow_ups.empty()) {
        ui.add_space(6);
        ui.add(gui::Label(gui::RichText("Follow up").size(13).color(pal[Muted])));
        for (const std::string& follow_up : message.follow_ups) {
            gui::Response r = ui.add(gui::Label(gui::RichText(fmt::format("\u21AA {}", follow_up)).color(pal[Text]))
                                         .sense(gui::Sense::click_only()));
            if (r.contains_pointer()) ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
            if (r.clicked()) actions.push(SendText{follow_up});
        }
    }
}

}  // namespace corvane::ui::chat_view
