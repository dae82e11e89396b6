#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <vector>

namespace kiv {

class ObjectManager;

// Entry point for signals whose samples live in files of their own.
class KIV_EXPORT PluggableStorageAPI {
public:
    // The external signals of the runs, in the store's order.
    static std::vector<std::int32_t> getExternalSignalIDs(ObjectManager& manager,
                                                          const std::vector<std::int32_t>& runIDs);
};

}  // namespace kiv
