#pragma once
// The calendar behind the winter and holiday decorations: which day counts as
// today, whether winter decorations are on, the greeting and countdown texts
// and which chat rows show frosted. Nothing is cached; every call reads the
// environment and the clock again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {
struct Config;
}

namespace corvane::ui::seasonal {

// A proleptic Gregorian calendar date.
struct Date {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

// "YYYY-MM-DD" after trimming white space at both ends; none for anything that
// is not a real calendar date.
std::optional<Date> parse_date(std::string_view text);
// Four-digit year, two-digit month and day, joined by hyphens.
std::string format_date(const Date& date);
// Days since 1970-01-01 (negative before).
int64_t days_from_civil(const Date& date);
// The local calendar date of a Unix time; none when the calendar cannot hold it.
std::optional<Date> local_date(int64_t unix_seconds);

// CORVANE_TODAY when it holds a valid date, else the local date.
Date today();
// CORVANE_SEASON "off" or "none": false; "winter": true; otherwise true in
// December, January and February. Does not read the seasonal setting.
bool winter_decorations_on();
// 1 December to 6 January inclusive.
bool in_holiday_season(const Date& date);

// "Merry Christmas" on 24-26 December, "Happy holidays" on the other days of
// the season, followed by ", " and the first word of the name when there is one.
std::optional<std::string> holiday_greeting(const Date& date, std::string_view user_name);
// "{n} days to Christmas" from 1 to 23 December, "Christmas is tomorrow" on the 24th.
std::optional<std::string> christmas_countdown(const Date& date);

// The "{chat id}@{date}" entry of a chat seen on that day.
std::string seen_entry(std::string_view chat_id, const Date& date);
// Records that a frosted chat was opened today; entries of earlier days go.
void mark_chat_seen_today(app::Config& config, std::string_view chat_id);
// Seasonal setting and winter decorations on, the chat last changed before
// today and not yet opened today.
bool chat_row_frosted(const app::Config& config, std::string_view chat_id, int64_t updated_at);

}  // namespace corvane::ui::seasonal
