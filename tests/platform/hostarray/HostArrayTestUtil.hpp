#pragma once

#include <string>

#include <hostarray/harray.hpp>

#include "support/RaisedId.hpp"

namespace hxtest {

inline std::vector<hxSize> dimsOf(const hxArray* a) {
    return std::vector<hxSize>(hxGetDimensions(a), hxGetDimensions(a) + hxGetNumberOfDimensions(a));
}

}  // namespace hxtest
