/*
 * Converts between the clock, stored run dates and local calendar form, with one shared helper
 * that turns a failed localtime_r into a std::runtime_error.
 */
#include "kivstore/Objects/RunDate.hpp"

#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace kiv {

namespace {

std::tm toLocalCalendar(std::time_t seconds) {
    std::tm calendar{};
    if (localtime_r(&seconds, &calendar) == nullptr) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    return calendar;
}

}  // namespace

double getCurrentLocalTime() {
    std::tm calendar = toLocalCalendar(std::time(nullptr));
    // A negative tm_isdst makes mktime work out itself whether daylight saving applies.
    calendar.tm_isdst = -1;
    return static_cast<double>(std::mktime(&calendar));
}

std::string formatRunDateString(const double& seconds) {
    const double whole = std::trunc(seconds);
    // A date outside what time_t holds has no calendar form.
    constexpr double kTimeLimit = 9.2e18;
    // The limit lies just under 2^63, about 9.223e18, so the cast below stays defined for a 64-bit
    // time_t; NaN and infinities fail the isfinite test.
    if (!std::isfinite(whole) || whole >= kTimeLimit || whole <= -kTimeLimit) {
        throw std::runtime_error("could not convert calendar time to local time");
    }
    const std::tm calendar = toLocalCalendar(static_cast<std::time_t>(whole));
    std::ostringstream text;
    text.imbue(std::locale());
    text << std::put_time(&calendar, "%d-%b-%Y %H:%M:%S");
    return text.str();
}

}  // namespace kiv
