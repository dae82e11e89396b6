#include "kivstore/runpak/PluggableStorageAPI.hpp"

#include <boost/ptr_container/ptr_vector.hpp>
#include <string>
#include <unordered_set>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {
const std::string kExternalSignalClass = "ExternalSignal";
}  // namespace

std::vector<std::int32_t> PluggableStorageAPI::getExternalSignalIDs(ObjectManager& manager,
                                                                    const std::vector<std::int32_t>& runIDs) {
    std::vector<std::int32_t> ids;
    if (runIDs.empty()) return ids;
    const std::unordered_set<std::int32_t> runs(runIDs.begin(), runIDs.end());
    manager.runSafeTransaction([&] {
        boost::ptr_vector<ObjectRef> found;
        manager.findObjects(
            strings::Signal,
            {FindConstraint(strings::SignalClassName, orq::ConstValue(kExternalSignalClass), orq::MatchEqual)}, found);
        for (ObjectRef& signal : found) {
            if (runs.count(signal.getPropertyInt32(strings::FK_SetID)) != 0) ids.push_back(signal.getObjectID());
        }
    });
    return ids;
}

}  // namespace kiv
