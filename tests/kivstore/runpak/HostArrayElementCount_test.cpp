/*
 * Checks that the element count of a host array is the product of its dimensions and that a null
 * array counts as zero elements.
 */
#include "kivstore/runpak/HostArrayElementCount.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <hostarray/harray.hpp>
#include <vector>

namespace {

TEST(HostArrayElementCount, IsTheProductOfTheDimensions) {
    struct Case {
        std::vector<hxSize> dims;
        std::uint64_t count;
    };
    // One zero extent empties the whole array: {3, 0, 5} gives 3 * 0 * 5 = 0.
    const std::vector<Case> cases = {{{0, 0}, 0}, {{1, 0}, 0},     {{1, 1}, 1},
                                     {{1, 7}, 7}, {{2, 3, 4}, 24}, {{3, 0, 5}, 0}};
    for (const Case& c : cases) {
        harray::array a = harray::adopt(hxCreateNumericArray(c.dims.size(), c.dims.data(), HX_DOUBLE_CLASS, HX_REAL));
        EXPECT_EQ(kiv::hostArrayElementCount(a.get()), c.count) << c.dims.size() << " dimensions";
    }
    EXPECT_EQ(kiv::hostArrayElementCount(nullptr), 0u);
}

}  // namespace
