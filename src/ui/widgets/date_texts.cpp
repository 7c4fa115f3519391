/*
 * Turns unix times into the short texts that lists show: a clock time for a message and a group
 * title for a dated item. Both group title paths first reduce the item and the current moment to
 * calendar dates, through the local zone or a fixed offset, and then share group_label_of. A time
 * the calendar cannot hold travels as an empty optional and ends as an empty text or "Older".
 */
#include "src/ui/widgets/date_texts.hpp"

#include "src/app/rules/seasonal.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

namespace corvane::ui {

namespace {

// English whatever the locale. Indexed from 0 like tm_mon, while seasonal::Date counts months from
// 1.
constexpr std::array<const char*, 12> MONTHS{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

std::optional<std::tm> local_tm(int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
    return local;
}

// The calendar date at a fixed offset from UTC; none when the calendar
// cannot hold it.
std::optional<seasonal::Date> shifted_date(int64_t unix_seconds, int32_t utc_offset_seconds) {
    int64_t shifted = 0;
    // Signed overflow would be undefined, so an extreme time yields no date. Otherwise the shifted
    // seconds are read as UTC: 82800 (23:00 on 1 January 1970) with offset 7200 gives 90000, which
    // is 2 January.
    if (__builtin_add_overflow(unix_seconds, static_cast<int64_t>(utc_offset_seconds), &shifted)) return std::nullopt;
    std::time_t t = static_cast<std::time_t>(shifted);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr) return std::nullopt;
    return seasonal::Date{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
}

std::string group_label_of(const std::optional<seasonal::Date>& item, const std::optional<seasonal::Date>& today) {
    if (!item || !today) return "Older";
    // Counts calendar days, not spans of 24 hours: 23:59 seen two minutes later is already
    // "Yesterday". Future dates give a negative count and fall under "Today". The day limits come
    // before the year test, so 28 December seen on 5 January is "Previous 30 days".
    int64_t d = seasonal::days_from_civil(*today) - seasonal::days_from_civil(*item);
    if (d <= 0) return "Today";
    if (d == 1) return "Yesterday";
    if (d <= 7) return "Previous 7 days";
    if (d <= 30) return "Previous 30 days";
    if (item->year == today->year) return MONTHS[static_cast<size_t>(item->month - 1)];
    return fmt::format("{:04}", item->year);
}

}  // namespace

std::string format_message_time(int64_t unix_seconds) { return format_message_time(unix_seconds, std::time(nullptr)); }

std::string format_message_time(int64_t unix_seconds, std::time_t now) {
    auto when = local_tm(unix_seconds);
    auto today = local_tm(static_cast<int64_t>(now));
    if (!when) return {};
    // If only the current time fails to convert, the text falls back to the dated form, such as
    // "Sep 05, 09:07".
    bool same_day = today && today->tm_year == when->tm_year && today->tm_yday == when->tm_yday;
    if (same_day) return fmt::format("{:02}:{:02}", when->tm_hour, when->tm_min);
    std::string_view month = MONTHS[static_cast<size_t>(when->tm_mon)];
    return fmt::format("{} {:02}, {:02}:{:02}", month.substr(0, 3), when->tm_mday, when->tm_hour, when->tm_min);
}

std::string date_group_label(int64_t unix_seconds) { return date_group_label(unix_seconds, std::time(nullptr)); }

std::string date_group_label(int64_t unix_seconds, std::time_t now) {
    return group_label_of(seasonal::local_date(unix_seconds), seasonal::local_date(static_cast<int64_t>(now)));
}

std::string date_group_label(int64_t unix_seconds, std::time_t now, int32_t utc_offset_seconds) {
    return group_label_of(shifted_date(unix_seconds, utc_offset_seconds),
                          shifted_date(static_cast<int64_t>(now), utc_offset_seconds));
}

}  // namespace corvane::ui
