/*
 * Checks the date rules behind the seasonal decorations: parsing and counting days, what counts as
 * today and as winter, the greeting and countdown texts, and which chat rows wear frost. The rules
 * take their date and season from CORVANE_TODAY and CORVANE_SEASON at each call, so the tests
 * steer them by changing the environment between calls. Frost also depends on the config, where
 * mark_chat_seen_today records opened chats.
 */
#include "src/app/rules/seasonal.hpp"

#include "src/app/config.hpp"
#include "src/ui/frame/palette.hpp"
#include "tests/ui/support/env_guard.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace corvane::ui::seasonal {
namespace {

using testing::EnvGuard;

TEST(SeasonalDates, ParsesTrimmedDatesAndRejectsTheRest) {
    EXPECT_EQ(parse_date("2025-12-20"), (Date{2025, 12, 20}));
    EXPECT_EQ(parse_date("  2025-12-20\t\n"), (Date{2025, 12, 20}));
    EXPECT_EQ(parse_date("2024-02-29"), (Date{2024, 2, 29}));
    // Besides wrong formats, these include well-formed dates that don't exist (29 February 2025),
    // trailing text, and a doubled dash that keeps the length at ten characters.
    for (const char* bad : {"2025-13-40", "2025-02-29", "20.12.2025", "tomorrow", "", "2025-12-20x", "2025-12",
                            "2025--12-1", "2025-00-10"}) {
        EXPECT_FALSE(parse_date(bad).has_value()) << bad;
    }
    EXPECT_EQ(format_date(Date{987, 3, 4}), "0987-03-04");
    EXPECT_EQ(days_from_civil(Date{1970, 1, 1}), 0);
    EXPECT_EQ(days_from_civil(Date{2026, 1, 1}) - days_from_civil(Date{2025, 12, 31}), 1);
    // 2000 is divisible by 400 and so a leap year: 29 February lies between the two dates.
    EXPECT_EQ(days_from_civil(Date{2000, 3, 1}) - days_from_civil(Date{2000, 2, 28}), 2);
}

TEST(SeasonalDates, TodayTakesAValidOverrideElseTheClock) {
    EnvGuard env;
    env.set("CORVANE_TODAY", " 2025-12-20 ");
    EXPECT_EQ(today(), (Date{2025, 12, 20}));
    // A well-formed day in the wrong notation is ignored as a whole, and the clock decides.
    env.set("CORVANE_TODAY", "20.12.2025");
    auto real = local_date(static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(today(), *real);
}

TEST(SeasonalDates, WinterFollowsTheSeasonVariableExactlyElseTheMonth) {
    struct Case {
        std::optional<std::string> season;
        const char* today;
        bool winter;
    };
    // Only the exact words count. "Winter" and " off" are not recognised and fall back to the
    // month, so "Winter" is false in July but true in January, and " off" does not switch off
    // December.
    const Case cases[] = {
        {std::nullopt, "2025-12-01", true}, {std::nullopt, "2026-02-28", true}, {std::nullopt, "2026-03-01", false},
        {std::nullopt, "2025-11-30", false}, {"winter", "2025-07-15", true},    {"off", "2025-12-24", false},
        {"none", "2026-01-02", false},       {"Winter", "2025-07-15", false},   {"Winter", "2026-01-15", true},
        {" off", "2025-12-24", true},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("CORVANE_SEASON", c.season);
        env.set("CORVANE_TODAY", c.today);
        EXPECT_EQ(winter_decorations_on(), c.winter) << c.season.value_or("(unset)") << " " << c.today;
    }
}

TEST(SeasonalTexts, GreetingAndCountdownByDate) {
    struct Case {
        Date date;
        const char* name;
        std::optional<std::string> greeting;
        std::optional<std::string> countdown;
    };
    // Christmas wishes run from 24 to 26 December, and holiday wishes fill the rest of 1 December
    // to 6 January. Only the first word of the name is used, a blank name drops the comma too, and
    // a no-break space (C2 A0) separates words like an ordinary one. The countdown ends on the
    // 24th.
    const Case cases[] = {
        {{2025, 12, 24}, "First Last", "Merry Christmas, First", "Christmas is tomorrow"},
        {{2025, 12, 25}, "First Last", "Merry Christmas, First", std::nullopt},
        {{2025, 12, 26}, "Ada", "Merry Christmas, Ada", std::nullopt},
        {{2025, 12, 1}, "First Last", "Happy holidays, First", "24 days to Christmas"},
        {{2025, 12, 23}, "", "Happy holidays", "2 days to Christmas"},
        {{2025, 12, 27}, " \t ", "Happy holidays", std::nullopt},
        {{2026, 1, 6}, "\xC2\xA0Zoë\xC2\xA0M", "Happy holidays, Zoë", std::nullopt},
        {{2026, 1, 7}, "First", std::nullopt, std::nullopt},
        {{2025, 11, 30}, "First", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format_date(c.date));
        EXPECT_EQ(holiday_greeting(c.date, c.name), c.greeting);
        EXPECT_EQ(christmas_countdown(c.date), c.countdown);
    }
}

// Fixes the zone to UTC, so that the times made by at() fall on the calendar day they name, and
// leaves the season to the month, with 20 December as today.
class FrostTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TZ", "UTC");
        env.set("CORVANE_SEASON", std::nullopt);
        env.set("CORVANE_TODAY", "2025-12-20");
    }
    static int64_t at(int y, int m, int d, int hour) {
        return days_from_civil(Date{y, m, d}) * 86400 + hour * 3600;
    }
    EnvGuard env;
    app::Config config;
};

TEST_F(FrostTest, ChatsUntouchedSinceBeforeTodayAreFrostedUntilOpened) {
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2025, 12, 20, 0)));  // changed today
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2026, 3, 1, 0)));    // later than today
    EXPECT_TRUE(chat_row_frosted(config, "a", at(2025, 12, 19, 23)));
    // A time too large to turn into a date must leave the row plain instead of failing.
    EXPECT_FALSE(chat_row_frosted(config, "a", INT64_MAX));              // outside the calendar
    mark_chat_seen_today(config, "a");
    // Opening a chat twice on one day must not add a second entry.
    mark_chat_seen_today(config, "a");
    EXPECT_EQ(config.seasonal_seen, std::vector<std::string>{"a@2025-12-20"});
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2025, 12, 19, 23)));
    EXPECT_TRUE(chat_row_frosted(config, "b", at(2025, 12, 19, 23)));
}

// One condition is broken at a time and put back before the next, so each is shown to be enough by
// itself to keep an old chat plain.
TEST_F(FrostTest, NothingIsFrostedWithTheSettingOffOrOutsideWinter) {
    config.seasonal = false;
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2025, 12, 1, 0)));
    config.seasonal = true;
    env.set("CORVANE_SEASON", "off");
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2025, 12, 1, 0)));
    env.set("CORVANE_SEASON", std::nullopt);
    env.set("CORVANE_TODAY", "2025-06-20");
    EXPECT_FALSE(chat_row_frosted(config, "a", at(2025, 6, 1, 0)));
}

TEST_F(FrostTest, ANewDayClearsTheEntriesOfEarlierDays) {
    mark_chat_seen_today(config, "a");
    mark_chat_seen_today(config, "b");
    env.set("CORVANE_TODAY", "2025-12-21");
    // Marking a chat drops entries with another date, which keeps the saved list from growing day
    // after day.
    mark_chat_seen_today(config, "c");
    EXPECT_EQ(config.seasonal_seen, std::vector<std::string>{"c@2025-12-21"});
}

}  // namespace
}  // namespace corvane::ui::seasonal
