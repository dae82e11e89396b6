#pragma once

#include <cstddef>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <utility>
#include <vector>

namespace kiv {
namespace SignalImplUtils {

// How a window edge treats several samples at one instant: keep only the
// first of them, only the last, or all.
enum OptionsForLinearInterpCalc : std::uint32_t {
    FIRST_OF_INSTANT = 0,
    LAST_OF_INSTANT = 1,
    ALL_OF_INSTANT = 2,
};

}  // namespace SignalImplUtils

// The samples of one chunk's ascending times inside [t0, t1], as (first, end)
// with end exclusive. When every time in the range is the same instant the
// mode keeps the first, the last or all of them. No times, or a window that
// holds none, gives first >= end.
KIV_EXPORT std::pair<std::size_t, std::size_t> findTimeIndexRange(const std::vector<double> &times, std::uint32_t mode,
                                                                  double t0, double t1);

}  // namespace kiv
