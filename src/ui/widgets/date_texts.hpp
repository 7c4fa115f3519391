#pragma once
// The two date texts of the lists: a message's time and the group title an
// item is listed under. Both use the local time zone.

#include <cstdint>
#include <ctime>
#include <string>

namespace corvane::ui {

// "%H:%M" for a time of today, else "%b %d, %H:%M"; empty when the calendar
// cannot hold the time.
std::string format_message_time(int64_t unix_seconds);
std::string format_message_time(int64_t unix_seconds, std::time_t now);

// "Today", "Yesterday", "Previous 7 days", "Previous 30 days", then the month
// name within the current year or the year before it; "Older" when the time
// cannot be turned into a date.
std::string date_group_label(int64_t unix_seconds);
std::string date_group_label(int64_t unix_seconds, std::time_t now);
// The same with calendar days taken at a fixed offset from UTC instead of the
// local zone's rules.
std::string date_group_label(int64_t unix_seconds, std::time_t now, int32_t utc_offset_seconds);

}  // namespace corvane::ui
