#pragma once

#include <unordered_map>

#include "kivstore/Objects/SignalIdentityRecord.hpp"

namespace kiv {

// The identity records of one run's signals by signal id.
using SignalIdentityMap = std::unordered_map<int, SignalIdentityRecord>;

// The identities of two runs for aligning every signal of one with the
// other at once: first the searched run, second the run whose signals are
// aligned. A snapshot: signals made or changed later are not in it.
struct AlignCacheMap {
    SignalIdentityMap first;
    SignalIdentityMap second;
    // Set once both maps are filled.
    bool filled = false;
};

}  // namespace kiv
