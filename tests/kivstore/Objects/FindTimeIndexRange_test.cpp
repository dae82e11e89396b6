/*
 * Pins down how findTimeIndexRange turns a time window into a pair of sample indices. The pair is
 * half open: the first index is taken, the end index is not. The mode matters when the chosen
 * samples share one instant: 0 keeps the first, 1 the last and 2 all of them. Each table row runs
 * through the same test body.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "kivstore/Objects/SignalImplUtils.hpp"

namespace {

// One row of the table: the sorted times, the mode, the window from t0 to t1 and the expected
// index pair.
struct WindowCase {
    const char *what;
    std::vector<double> times;
    std::uint32_t mode;
    double t0;
    double t1;
    std::size_t first;
    std::size_t end;
};

void PrintTo(const WindowCase &c, std::ostream *os) { *os << c.what; }

class FindTimeIndexRange : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FindTimeIndexRange, SelectsTheSamplesInsideTheWindow) {
    const WindowCase &c = GetParam();
    const std::pair<std::size_t, std::size_t> got = kiv::findTimeIndexRange(c.times, c.mode, c.t0, c.t1);
    EXPECT_EQ(got.first, c.first);
    EXPECT_EQ(got.second, c.end);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Three samples at one instant, the input on which the three modes differ: 0 to 1, 2 to 3 and 0 to
// 3.
const std::vector<double> kSame{1, 1, 1};

// A reversed window gives 2 and 1, an end below the first index, so a caller must compare the two
// before subtracting unsigned values. NaN edges cut nothing off. In mode 0 the window 2 to 3 over
// 1, 2, 2, 3 keeps both samples at 2, since the range covers more than one instant.
INSTANTIATE_TEST_SUITE_P(Cases, FindTimeIndexRange,
                         ::testing::Values(WindowCase{"one instant, first of it", kSame, 0, 1, 1, 0, 1},
                                           WindowCase{"one instant, last of it", kSame, 1, 1, 1, 2, 3},
                                           WindowCase{"one instant, all of it", kSame, 2, 1, 1, 0, 3},
                                           WindowCase{"window between two samples", {1, 3}, 2, 1.5, 2.5, 1, 1},
                                           WindowCase{"window over everything", {1, 2, 3}, 0, -10, 10, 0, 3},
                                           WindowCase{"inner window", {1, 2, 3, 4, 5}, 2, 2, 4, 1, 4},
                                           WindowCase{"repeated edge time is not trimmed unless the whole range "
                                                      "is one instant",
                                                      {1, 2, 2, 3},
                                                      0,
                                                      2,
                                                      3,
                                                      1,
                                                      4},
                                           WindowCase{
                                               "repeated instant inside a wider chunk", {1, 2, 2, 3}, 1, 2, 2, 2, 3},
                                           WindowCase{"no times", {}, 2, 0, 1, 0, 0},
                                           WindowCase{"reversed window selects nothing", {1, 2, 3}, 2, 3, 1, 2, 1},
                                           WindowCase{"NaN edges keep everything", {1, 2}, 0, kNaN, kNaN, 0, 2}));

}  // namespace
