#pragma once

#include <string>

#include <kivexport/Export.hpp>

namespace kiv {

// The current time as whole seconds since 1970-01-01 00:00:00 UTC, passed
// through the local calendar so that the system settles daylight saving.
// Throws std::runtime_error when the clock cannot be read as local time.
KIV_EXPORT double getCurrentLocalTime();

// A run date (seconds since the epoch, truncated toward zero) as local time
// "%d-%b-%Y %H:%M:%S", the month named as the global locale names it.
KIV_EXPORT std::string formatRunDateString(const double& seconds);

}  // namespace kiv
