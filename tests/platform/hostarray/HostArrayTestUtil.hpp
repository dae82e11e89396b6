#pragma once

#include <string>

#include <hostarray/harray.hpp>

namespace hxtest {

// The message id a call raises, or "" when it returns.
template <class F>
std::string errorId(F&& f) {
    try {
        f();
    } catch (const hostarray::Error& e) {
        return e.id();
    }
    return "";
}

inline std::vector<hxSize> dimsOf(const hxArray* a) {
    return std::vector<hxSize>(hxGetDimensions(a), hxGetDimensions(a) + hxGetNumberOfDimensions(a));
}

}  // namespace hxtest
