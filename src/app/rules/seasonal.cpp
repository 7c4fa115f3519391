/*
 * Works out the current day and derives from it the decorations, greeting, countdown and frosted
 * chat rows. The day comes from an environment override or the local clock, and one override
 * therefore steers everything that asks for today. Seen chats are kept in the config as text
 * entries ending in their date: opening a chat adds one, and the frost test looks for the same
 * text. Both sides must build it through the same function, or an opened chat would stay frosted.
 */
#include "src/app/rules/seasonal.hpp"

#include "src/app/config.hpp"
#include "src/app/rules/sort_orders.hpp"
#include "src/core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace corvane::ui::seasonal {

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be 1 to 12, since it indexes the table directly.
int days_in_month(int64_t year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Reads 1..max_digits decimal digits; none when there are none or too many.
std::optional<int64_t> read_number(std::string_view text, size_t& pos, size_t max_digits) {
    size_t start = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Checked before another digit is taken, so a number that is too long fails as a whole
        // instead of leaving digits behind. With six digits the year stays within 999999 and fits
        // an int.
        if (pos - start == max_digits) return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

std::optional<std::string_view> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    if (!core::is_valid_utf8(text)) return std::nullopt;
    // The view refers to the environment's own storage, so it is to be used at once and not kept
    // across a change of the variable.
    return text;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
    text = core::trim(text);
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    auto year = read_number(text, pos, 6);
    // The size test comes first so that the read stays inside the text; the same expression then
    // steps over the hyphen.
    if (!year || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto month = read_number(text, pos, 2);
    if (!month || pos >= text.size() || text[pos++] != '-') return std::nullopt;
    auto day = read_number(text, pos, 2);
    if (!day || pos != text.size()) return std::nullopt;
    int64_t y = negative ? -*year : *year;
    if (*month < 1 || *month > 12) return std::nullopt;
    // Runs after the month test because the day limit is looked up by month. 2024-02-29 passes,
    // 2023-02-29 does not.
    if (*day < 1 || *day > days_in_month(y, static_cast<int>(*month))) return std::nullopt;
    return Date{static_cast<int>(y), static_cast<int>(*month), static_cast<int>(*day)};
}

std::string format_date(const Date& date) {
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

int64_t days_from_civil(const Date& date) {
    // Howard Hinnant's days_from_civil.
    int64_t y = static_cast<int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
    // Integer division truncates toward zero, so negative years are shifted first to round down:
    // year -1 gives era -1, and the year within the era becomes 399 instead of a negative number.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Months count from March as 0, which puts January at 10 and February at 11 of the year
    // before. The leap day thus falls at the very end of the counted year and shifts no other
    // month.
    int64_t mp = (date.month + 9) % 12;
    // Five months from March hold 153 days; April, as month 1, starts at (153 + 2) / 5 = 31.
    int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year counts as 1969: era 4, year 369 of it, day 306, so doe is 135080. 4
    // * 146097 + 135080 is 719468, and subtracting that gives 0.
    return era * 146097 + doe - 719468;
}

std::optional<Date> local_date(int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    // tm counts years from 1900 and months from 0.
    return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

Date today() {
    if (auto text = env_text("CORVANE_TODAY")) {
        // An override that doesn't parse is ignored and the clock decides.
        if (auto date = parse_date(*text)) return *date;
    }
    auto now = local_date(static_cast<int64_t>(std::time(nullptr)));
    return now.value_or(Date{});
}

bool winter_decorations_on() {
    if (auto season = env_text("CORVANE_SEASON")) {
        if (*season == "off" || *season == "none") return false;
        if (*season == "winter") return true;
    }
    int month = today().month;
    return month == 12 || month == 1 || month == 2;
}

bool in_holiday_season(const Date& date) { return date.month == 12 || (date.month == 1 && date.day <= 6); }

std::optional<std::string> holiday_greeting(const Date& date, std::string_view user_name) {
    if (!in_holiday_season(date)) return std::nullopt;
    bool christmas = date.month == 12 && date.day >= 24 && date.day <= 26;
    std::string greeting = christmas ? "Merry Christmas" : "Happy holidays";
    // The first run of characters that are not white space.
    size_t pos = 0;
    size_t start = std::string_view::npos;
    // Stays at the full length when no blank follows the word. For "  Ada Lovelace" start becomes
    // 2 and end 5, giving "Ada".
    size_t end = user_name.size();
    while (pos < user_name.size()) {
        size_t here = pos;
        auto c = core::decode_utf8(user_name, pos);
        // A byte that doesn't decode counts as part of the word, not as a blank.
        bool blank = c && core::is_white_space(*c);
        if (start == std::string_view::npos) {
            if (!blank) start = here;
        } else if (blank) {
            end = here;
            break;
        }
    }
    if (start == std::string_view::npos) return greeting;
    return fmt::format("{}, {}", greeting, user_name.substr(start, end - start));
}

std::optional<std::string> christmas_countdown(const Date& date) {
    if (date.month != 12) return std::nullopt;
    if (date.day <= 23) return fmt::format("{} days to Christmas", 25 - date.day);
    if (date.day == 24) return std::string("Christmas is tomorrow");
    return std::nullopt;
}

std::string seen_entry(std::string_view chat_id, const Date& date) {
    return fmt::format("{}@{}", chat_id, format_date(date));
}

void mark_chat_seen_today(app::Config& config, std::string_view chat_id) {
    // Read once, so the entry and the suffix used for pruning agree even if midnight passes in
    // between.
    Date day = today();
    std::string entry = seen_entry(chat_id, day);
    auto& seen = config.seasonal_seen;
    if (std::find(seen.begin(), seen.end(), entry) != seen.end()) return;
    // Pruning happens only when a new entry is added. Older entries left until then do no harm, as
    // their date keeps them from matching today.
    app::retain_ending_with(seen, "@" + format_date(day));
    seen.push_back(std::move(entry));
}

bool chat_row_frosted(const app::Config& config, std::string_view chat_id, int64_t updated_at) {
    if (!config.seasonal || !winter_decorations_on()) return false;
    auto changed = local_date(updated_at);
    if (!changed) return false;
    Date day = today();
    // Dates compare by year, then month, then day. A chat changed today, or dated in the future by
    // a differing clock, is not frosted.
    if (*changed >= day) return false;
    const auto& seen = config.seasonal_seen;
    return std::find(seen.begin(), seen.end(), seen_entry(chat_id, day)) == seen.end();
}

}  // namespace corvane::ui::seasonal
