/*
 * Checks the group labels and message times made from a timestamp in seconds and a fixed now. Both
 * texts follow the local calendar day, so each test sets TZ before it asks for one, while utc()
 * builds its instants without regard to the zone.
 */
#include "src/ui/widgets/date_texts.hpp"

#include "src/app/rules/seasonal.hpp"
#include "tests/ui/support/env_guard.hpp"

#include <gtest/gtest.h>

namespace corvane::ui {
namespace {

int64_t utc(int y, int m, int d, int hour, int minute) {
    return seasonal::days_from_civil({y, m, d}) * 86400 + hour * 3600 + minute * 60;
}

TEST(DateTexts, GroupLabelsCountCalendarDays) {
    testing::EnvGuard env;
    env.set("TZ", "UTC");
    const std::time_t now = utc(2026, 1, 10, 12, 0);
    struct Case {
        int64_t when;
        const char* label;
    };
    // Calendar days count, not elapsed hours: 23:59 on the 9th is about 12 hours before now, yet
    // Yesterday. December 11 lies 30 days back and stays in the 30-day group; December 10 lies 31
    // back and gets its year.
    const Case cases[] = {
        {utc(2026, 1, 10, 0, 1), "Today"},          {utc(2026, 1, 9, 23, 59), "Yesterday"},
        {utc(2026, 1, 3, 8, 0), "Previous 7 days"}, {utc(2026, 1, 2, 8, 0), "Previous 30 days"},
        {utc(2025, 12, 20, 8, 0), "Previous 30 days"}, {utc(2025, 12, 11, 8, 0), "Previous 30 days"},
        {utc(2025, 12, 10, 8, 0), "2025"},          {utc(2026, 3, 1, 0, 0), "Today"},
        {INT64_MAX, "Older"},
    };
    for (const Case& c : cases) EXPECT_EQ(date_group_label(c.when, now), c.label) << c.when;
    // Beyond 30 days but within the same year, the month names the group.
    EXPECT_EQ(date_group_label(utc(2026, 5, 1, 0, 0), utc(2026, 7, 1, 0, 0)), "May");
}

TEST(DateTexts, MessageTimeShowsTheDateUnlessToday) {
    testing::EnvGuard env;
    env.set("TZ", "UTC");
    const std::time_t now = utc(2026, 1, 10, 12, 0);
    EXPECT_EQ(format_message_time(utc(2026, 1, 10, 7, 5), now), "07:05");
    EXPECT_EQ(format_message_time(utc(2026, 1, 9, 23, 59), now), "Jan 09, 23:59");
    EXPECT_EQ(format_message_time(utc(2025, 9, 30, 0, 0), now), "Sep 30, 00:00");
    EXPECT_EQ(format_message_time(INT64_MAX, now), "");
}

TEST(DateTexts, LocalTimeZoneDecidesTheDay) {
    testing::EnvGuard env;
    env.set("TZ", "Asia/Tokyo");  // UTC+9
    const std::time_t now = utc(2026, 1, 10, 12, 0);  // 21:00 local
    // 20:00 UTC on the 9th is already 05:00 on the 10th in Tokyo, so no date is shown; 14:00 UTC
    // is still 23:00 on the 9th.
    EXPECT_EQ(format_message_time(utc(2026, 1, 9, 20, 0), now), "05:00");
    EXPECT_EQ(date_group_label(utc(2026, 1, 9, 14, 0), now), "Yesterday");
}

}  // namespace
}  // namespace corvane::ui
