/*
 * Makes the composer's decisions and texts without drawing anything: what a key press means, which
 * saved prompts fit the typed command, and how sizes, times and tasks read. For prompts,
 * prompt_matches_for turns away unsuitable text cheaply, prompt_prefix yields the lower-cased
 * prefix, and matching_prompts compares it with each command. The functions keep no state, and
 * take_composer_keys alone changes what it is given, by consuming keys from the frame's input.
 */
#include "src/ui/composer/composer_rules.hpp"

#include "src/app/app.hpp"
#include "src/app/rules/helpers.hpp"
#include "src/app/rules/shortcuts.hpp"
#include "src/core/text.hpp"
#include "src/core/uuid.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

namespace corvane::ui::chat_view {

// [SECTION] Keys

ComposerKeys take_composer_keys(gui::FrameInput& input, bool send_on_enter, bool has_prompt_match) {
    ComposerKeys keys;
    // While prompts match, a plain Tab or Enter picks one and sending is not considered at all.
    // Tab is tried first, and Enter is left in the input if a Tab was taken.
    if (has_prompt_match) {
        size_t taken = input.consume_key_exact(gui::Modifiers::none(), gui::Key::Tab);
        if (taken == 0) taken = input.consume_key_exact(gui::Modifiers::none(), gui::Key::Enter);
        keys.use_prompt = taken > 0;
        return keys;
    }
    keys.send = send_key_pressed(input, send_on_enter);
    return keys;
}

// [SECTION] Saved prompts

namespace {

// "/sum" and "//sum" both become "sum", and a text of slashes alone becomes empty. The result is a
// view into the caller's string.
std::string_view without_leading_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    return text;
}

// Whether the lower-cased command begins with the (lower-cased) prefix. ASCII
// is compared in place; a command with other characters is lower-cased whole.
bool lowered_starts_with(std::string_view command, std::string_view prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (i >= command.size()) return false;
        const auto c = static_cast<unsigned char>(command[i]);
        // Lower-casing can change the byte length of such characters, so comparing byte by byte
        // would no longer line up.
        if (c >= 0x80) return core::to_lower_full(command).starts_with(prefix);
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        if (lower != prefix[i]) return false;
    }
    // An empty prefix ends up here at once, so a lone "/" matches every command.
    return true;
}

}  // namespace

std::optional<std::string> prompt_prefix(std::string_view text) {
    if (text.empty() || text.front() != '/') return std::nullopt;
    std::string_view rest = text.substr(1);
    size_t pos = 0;
    while (pos < rest.size()) {
        // The loop relies on decode_utf8 moving `pos` forward on each call, bad bytes included.
        // Bytes that do not decode are not taken for white space.
        std::optional<char32_t> c = core::decode_utf8(rest, pos);
        if (c && core::is_white_space(*c)) return std::nullopt;
    }
    return core::to_lower_full(rest);
}

std::vector<PromptMatch> matching_prompts(const std::vector<api::Prompt>& prompts, std::string_view prefix) {
    std::vector<PromptMatch> matches;
    for (const api::Prompt& prompt : prompts) {
        // Prompts are taken in their given order, so the earliest matches win once the limit is
        // reached.
        if (matches.size() >= MAX_PROMPT_MATCHES) break;
        const std::string_view command = without_leading_slashes(prompt.command);
        // A lower-cased character is at most three times longer or shorter in
        // bytes, so a far longer prefix cannot match and needs no lower-casing.
        if (prefix.size() > 3 * command.size() + 3 * 4) continue;
        if (!lowered_starts_with(command, prefix)) continue;
        // The command is kept in its own case, without its leading slashes; only the comparison
        // ignores case.
        matches.push_back({std::string(command), prompt.name, prompt.content});
    }
    return matches;
}

std::vector<PromptMatch> prompt_matches_for(const std::vector<api::Prompt>& prompts, std::string_view text) {
    if (prompts.empty() || text.empty() || text.front() != '/') return {};
    // No command is longer than this, so a longer text (a pasted page that
    // begins with "/") is not scanned every frame.
    size_t longest = 0;
    for (const api::Prompt& prompt : prompts) longest = std::max(longest, prompt.command.size());
    // One byte for the slash, then the same allowance as in matching_prompts. With a longest
    // command of 10 bytes, texts over 1+30+12 = 43 bytes are turned away.
    if (text.size() > 1 + 3 * longest + 3 * 4) return {};
    std::optional<std::string> prefix = prompt_prefix(text);
    if (!prefix) return {};
    return matching_prompts(prompts, *prefix);
}

// [SECTION] Texts

std::string attachment_size_text(uint64_t bytes) {
    // 1023 reads "1023 B", 10240 reads "10 KB" and 1572864 reads "1.5 MB".
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1024 * 1024) return fmt::format("{:.0f} KB", static_cast<double>(bytes) / 1024.0);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::optional<std::string> attachment_kind_mark(const app::PendingAttachment& attachment) {
    // Without a record there is no mark, which attachment_chip shows as a spinner. A record with
    // size 0 that is no image, as knowledge_attachment makes, gets the last mark.
    if (!attachment.record) return std::nullopt;
    if (attachment.image) return "\xF0\x9F\x96\xBC";
    if (attachment.size > 0) return "\xF0\x9F\x93\x84";
    return "\xF0\x9F\x93\x9A";
}

std::string model_chip_text(const std::string& first_name, size_t selected) {
    std::string text;
    if (selected == 0) text = "Select a model";
    else if (selected == 1) text = first_name;
    else text = fmt::format("{} +{}", first_name, selected - 1);
    // The limit covers the whole text, count included. 25 characters stay as they are; 26 become
    // 23 and an ellipsis. Three selected models read as the first name and "+2".
    if (app::take_chars(text, 25) != text) text = app::take_chars(text, 23) + "\u2026";
    return text;
}

std::string recording_time_text(double started, double now) {
    const double elapsed = std::max(0.0, now - started);
    // A start later than now counts as 0, and so does an infinite time; the cap keeps the cast
    // within range. 125.9 seconds read "2:05", and 3700 read "61:40", as there are no hours.
    const auto seconds = std::isfinite(elapsed) ? static_cast<uint64_t>(std::min(elapsed, 1e12)) : 0;
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// [SECTION] Task panel

TaskRow read_task(const json::Value& task) {
    // A task that is no object, or a field that is missing or not a string, keeps these defaults,
    // so callers need no checks of their own.
    TaskRow row{"pending", ""};
    if (!task.is_object()) return row;
    if (auto it = task.find("status"); it != task.end() && it->is_string()) row.status = it->get<std::string>();
    if (auto it = task.find("content"); it != task.end() && it->is_string()) row.content = it->get<std::string>();
    return row;
}

size_t completed_tasks(const std::vector<json::Value>& tasks) {
    // Only the exact status "completed" counts; a malformed task reads as pending.
    return static_cast<size_t>(std::count_if(tasks.begin(), tasks.end(),
                                             [](const json::Value& t) { return read_task(t).status == "completed"; }));
}

std::string task_summary(size_t completed, size_t total) {
    return fmt::format("{} out of {} tasks completed", completed, total);
}

// [SECTION] Knowledge

app::PendingAttachment knowledge_attachment(const api::Knowledge& base) {
    app::PendingAttachment attachment;
    // A fresh id on each call, so the same base attached twice gives two chips that can be removed
    // one by one.
    attachment.local_id = new_uuid_v4();
    attachment.name = base.name;
    // The record is filled in right away, so the chip never shows a spinner; size 0 also hides the
    // size text.
    attachment.record = json::Value{{"type", "collection"},
                                    {"id", base.id},
                                    {"name", base.name},
                                    {"description", base.description},
                                    {"status", "processed"}};
    attachment.size = 0;
    attachment.image = false;
    return attachment;
}

}  // namespace corvane::ui::chat_view
