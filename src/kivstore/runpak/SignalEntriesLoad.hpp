#pragma once

#include <boost/unordered_map.hpp>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <vector>

namespace kiv {

// References of loaded signals (parent, holder, source) whose old ids no part
// loaded so far has mapped: a part may name a signal of a run whose part
// comes later. After the last part, resolve sets what the id map now holds
// and clears the rest, so no loaded row keeps an id of the saving repository.
class KIV_EXPORT LoadedSignalReferences {
public:
    void resolve(const boost::unordered_map<int, int>& idMap);
};

}  // namespace kiv
