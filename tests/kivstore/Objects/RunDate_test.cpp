/*
 * Pins down the text form of run dates, the current time and the error for a date that is not a
 * number.
 */
#include "kivstore/Objects/RunDate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace kiv {
namespace {

// Run dates are local time; these tests pin the zone to UTC.
class RunDateInUTC : public ::testing::Test {
protected:
    // Runs before each test, so a zone set inside one test does not reach the next. tzset() makes
    // the C library read the changed variable.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(RunDateInUTC, FormatsDayMonthYearAndTime) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case& c : {Case{0.0, "01-Jan-1970 00:00:00"}, Case{1614952989.0, "05-Mar-2021 14:03:09"},
                          Case{1614780309.0, "03-Mar-2021 14:05:09"}}) {
        EXPECT_EQ(formatRunDateString(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(RunDateInUTC, DropsTheFractionOfASecond) {
    EXPECT_EQ(formatRunDateString(1.9), formatRunDateString(1.0));
    EXPECT_EQ(formatRunDateString(1.9), "01-Jan-1970 00:00:01");
}

TEST_F(RunDateInUTC, ShiftsIntoTheLocalZone) {
    // In a TZ value the number counts hours west of UTC, so second 0 falls five hours earlier, at
    // 19:00 on the day before.
    setenv("TZ", "EST5", 1);
    tzset();
    EXPECT_EQ(formatRunDateString(0.0), "31-Dec-1969 19:00:00");
}

TEST_F(RunDateInUTC, CurrentTimeIsTheClockInWholeSeconds) {
    const double before = static_cast<double>(std::time(nullptr));
    const double now = getCurrentLocalTime();
    const double after = static_cast<double>(std::time(nullptr));
    EXPECT_EQ(now, std::floor(now));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(RunDateInUTC, ANonFiniteDateHasNoText) {
    EXPECT_THROW(formatRunDateString(std::nan("")), std::runtime_error);
}

}  // namespace
}  // namespace kiv
