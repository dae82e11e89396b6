#pragma once

#include <limits>
#include <utility>

namespace kiv {

// The time, value and frequency ranges of a signal's samples as (minimum,
// maximum) pairs. An unfilled range has its minimum above its maximum, so the
// first sample folded in sets both ends.
struct SignalDataRange {
    SignalDataRange()
        : timeRange(emptyRange()), valueRange(emptyRange()), frequencyRange(emptyRange()), flag(false) {}

    std::pair<double, double> timeRange;
    std::pair<double, double> valueRange;
    std::pair<double, double> frequencyRange;
    bool flag;

private:
    static std::pair<double, double> emptyRange() {
        return {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    }
};

}  // namespace kiv
