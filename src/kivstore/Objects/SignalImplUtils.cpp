/*
 * Narrows one chunk's sorted sample times to the index range a time window covers, by two binary
 * searches, then cuts a run of equal times to one sample when the mode asks for it.
 */
#include "kivstore/Objects/SignalImplUtils.hpp"

#include <algorithm>

namespace kiv {

std::pair<std::size_t, std::size_t> findTimeIndexRange(const std::vector<double> &times, std::uint32_t mode, double t0,
                                                       double t1) {
    const std::size_t n = times.size();
    if (n == 0) return {0, 0};
    const std::size_t first =
        times.front() >= t0
            ? 0
            : static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t0) - times.begin());
    const std::size_t end =
        t1 >= times.back() ? n
                           : static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t1) - times.begin());
    // A window with t0 > t1 can put first past end; it selects nothing.
    if (first >= end) return {first, end};
    // The times ascend, so equal ends mean one instant throughout: {1, 2, 2, 3} with window [2, 2]
    // gives {1, 3}, cut to {1, 2} or {2, 3}.
    if (end - first >= 2 && times[first] == times[end - 1]) {
        if (mode == SignalImplUtils::FIRST_OF_INSTANT) return {first, first + 1};
        if (mode == SignalImplUtils::LAST_OF_INSTANT) return {end - 1, end};
    }
    return {first, end};
}

}  // namespace kiv
