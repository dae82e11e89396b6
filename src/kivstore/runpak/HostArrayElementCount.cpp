/*
 * Multiplies the dimensions of a host array in 64 bits: 3x4x2 gives 24, and a single zero
 * dimension gives 0.
 */
#include "kivstore/runpak/HostArrayElementCount.hpp"

#include <hostarray/hx.hpp>

namespace kiv {

std::uint64_t hostArrayElementCount(const hxArray_tag* array) {
    if (!array) return 0;
    const hxSize n = hxGetNumberOfDimensions(array);
    const hxSize* dims = hxGetDimensions(array);
    std::uint64_t count = 1;
    for (hxSize i = 0; i < n; ++i) count *= dims[i];
    return count;
}

}  // namespace kiv
