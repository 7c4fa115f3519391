// The filters and texts of the workspace, notes and admin lists.

#include "src/app/rules/helpers.hpp"
#include "src/core/text.hpp"
#include "src/ui/workspace/workspace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace corvane::ui::workspace {

namespace {

// Turns raw records of models, prompts, files, notes and users into the short texts and yes-or-no
// answers the list pages show. JSON fields are looked up by path and checked for their type before
// they are read, so a missing or oddly typed one gives a fallback or nothing. The functions keep
// no state; relative_time is handed the present time, and created_text depends on the local time
// zone. The pointer at returns is null for an absent value and otherwise points into that value,
// so it must not outlive it.
const json::Value* at(const std::optional<json::Value>& value, std::string_view ptr) {
    return value ? json::pointer(*value, ptr) : nullptr;
}

}  // namespace

std::string model_title(const api::Model& model) { return model.name.empty() ? model.id : model.name; }

// An empty description still comes back as a value; only a missing one or one that is not text
// gives nullopt.
std::optional<std::string> model_description(const api::Model& model) {
    const json::Value* v = at(model.info, "/meta/description");
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Only a real boolean true hides the model. A missing flag, the text "true" or the number 1 leaves
// it visible.
bool model_hidden(const api::Model& model) {
    const json::Value* v = at(model.info, "/meta/hidden");
    return v && v->is_boolean() && v->get<bool>();
}

// Leading slashes are dropped before one is put back, so "help", "/help" and "//help" all read
// "/help".
std::string prompt_subtitle(std::string_view command) {
    while (!command.empty() && command.front() == '/') command.remove_prefix(1);
    return fmt::format("/{}", command);
}

std::optional<std::string> prompt_command_to_save(std::string_view typed) {
    // Trimmed first, since a leading space would hide the slash from the loop: " /sum " is saved
    // as "sum". Input such as "//" leaves nothing and gives nullopt.
    std::string_view command = core::trim(typed);
    while (!command.empty() && command.front() == '/') command.remove_prefix(1);
    if (command.empty()) return std::nullopt;
    return std::string(command);
}

std::string file_display_name(const json::Value& file) {
    if (file.is_object()) {
        // A top-level filename wins. If it is there but not text, the result is "file" without a
        // look at /meta/name.
        if (auto it = file.find("filename"); it != file.end()) {
            return it->is_string() ? it->get<std::string>() : std::string("file");
        }
    }
    const json::Value* name = json::pointer(file, "/meta/name");
    return name && name->is_string() ? name->get<std::string>() : std::string("file");
}

std::optional<uint64_t> file_size(const json::Value& file) {
    const json::Value* size = json::pointer(file, "/meta/size");
    if (!size) return std::nullopt;
    // Unsigned values are read first, which keeps sizes beyond the int64_t range intact. A signed
    // one counts only from zero up, and a fraction such as 12.5 gives nothing.
    if (size->is_number_unsigned()) return size->get<uint64_t>();
    if (size->is_number_integer() && size->get<int64_t>() >= 0) return static_cast<uint64_t>(size->get<int64_t>());
    return std::nullopt;
}

// Units step by 1024: 1023 reads "1023 B", 2048 "2 KB" and 1572864 "1.5 MB". Megabytes are the
// largest unit.
std::string size_text(uint64_t bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes < 1024) return fmt::format("{} B", bytes);
    if (bytes < 1048576) return fmt::format("{:.0f} KB", n / 1024.0);
    return fmt::format("{:.1f} MB", n / 1048576.0);
}

std::optional<std::string> file_status_text(const json::Value& file) {
    const json::Value* status = json::pointer(file, "/data/status");
    if (!status || !status->is_string()) return std::nullopt;
    const std::string& s = status->get_ref<const std::string&>();
    if (s == "pending" || s == "processing") return std::string("Processing\u2026");
    // Any other status, a finished file's included, has no text, and the caller gets nullopt.
    if (s != "failed") return std::nullopt;
    const json::Value* error = json::pointer(file, "/data/error");
    // A blank error falls through to the plain "Failed"; a long one is cut to 200 characters.
    if (error && error->is_string() && !core::is_blank(error->get_ref<const std::string&>())) {
        return fmt::format("Failed: {}", app::take_chars(error->get_ref<const std::string&>(), 200));
    }
    return std::string("Failed");
}

std::string note_title(const api::Note& note) { return note.title.empty() ? std::string("Untitled") : note.title; }

// Returns the first line that is not blank, cut to 90 characters, with its Markdown signs kept:
// "\n\n# Plan\r\nText" gives "# Plan".
std::string note_preview_line(const api::Note& note) {
    const json::Value* md = at(note.data, "/content/md");
    if (!md || !md->is_string()) return {};
    std::string_view text = md->get_ref<const std::string&>();
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!core::is_blank(line)) return app::take_chars(line, 90);
        // The last line has no newline. Without this stop, end + 1 would wrap round to 0, nothing
        // would be removed and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

std::string relative_time(int64_t now, int64_t t) {
    constexpr int64_t MINUTE = 60, HOUR = 3600, DAY = 86400;
    // Far-apart values would overflow the difference; they are years apart anyway.
    const int64_t d = (t < 0 && now > INT64_MAX + t) ? INT64_MAX : now - t;
    auto ago = [](int64_t n, const char* unit) { return fmt::format("{} {} ago", n, unit); };
    // The limits rise and the first match wins: 89 seconds are "a minute ago", 150 are "2 minutes
    // ago", and 100 days are "3 months ago", with months taken as 30 days. A time in the future
    // gives a negative difference and ends here.
    if (d < 45) return "a few seconds ago";
    if (d < 90) return "a minute ago";
    if (d < 45 * MINUTE) return ago(d / MINUTE, "minutes");
    if (d < 90 * MINUTE) return "an hour ago";
    if (d < 22 * HOUR) return ago(d / HOUR, "hours");
    if (d < 36 * HOUR) return "a day ago";
    if (d < 26 * DAY) return ago(d / DAY, "days");
    if (d < 45 * DAY) return "a month ago";
    if (d < 320 * DAY) return ago(d / (30 * DAY), "months");
    if (d < 548 * DAY) return "a year ago";
    return ago(d / (365 * DAY), "years");
}

std::string role_label(std::string_view role) {
    std::string out(role);
    // Only a first letter from a to z changes, so "admin" becomes "Admin"; an empty role or
    // another first byte stays as it is.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::string created_text(int64_t created_at) {
    if (created_at < 1) return {};
    const auto t = static_cast<std::time_t>(created_at);
    std::tm local{};
    if (!localtime_r(&t, &local)) return {};
    static constexpr std::array<const char*, 12> MONTHS = {"January", "February", "March",     "April",
                                                           "May",     "June",     "July",      "August",
                                                           "September", "October", "November", "December"};
    // Guards the array index below. tm_mon counts from 0 and tm_year from 1900, so month 4, day 9
    // and year 100 read "May 9, 2000".
    if (local.tm_mon < 0 || local.tm_mon > 11) return {};
    return fmt::format("{} {}, {}", MONTHS[static_cast<size_t>(local.tm_mon)], local.tm_mday,
                       static_cast<int64_t>(local.tm_year) + 1900);
}

// A form with a user id edits an existing account and may leave the password empty; a new account
// needs one. A password of spaces counts as filled in, while a name or email of spaces does not.
bool user_form_ready(const app::UserEdit& form) {
    return !core::is_blank(form.name) && !core::is_blank(form.email) && (form.user_id || !form.password.empty());
}

}  // namespace corvane::ui::workspace
