#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/runpak/PluggableStorageAPI.hpp"
#include "kivstore/runpak/RUNPAKSerializerImpl.hpp"
#include "kivstore/runpak/SessionErrors.hpp"

namespace kiv {

bool RUNPAKSerializer::Impl::writeExternalSignals(bool report) {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    if (PluggableStorageAPI::getExternalSignalIDs(manager, runList).empty()) return true;
    // Copying external signals' files into the package is not built yet: the
    // save ends unfinished rather than leave them out.
    owner->reportSerializationError(
        report, textcatalog::BaseMsgID(msgid::kvr::OperationNotAvailable, {"saving external signals"}));
    return false;
}

void RUNPAKSerializer::Impl::loadExternalSignals(IdMap&, const std::vector<int>& newRunIDs) {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    if (PluggableStorageAPI::getExternalSignalIDs(manager, newRunIDs).empty()) return;
    // Restoring external signals' files from the package is not built yet:
    // the load fails (and rolls back) rather than leave them without files.
    sessionerrors::raiseNotBuilt("loading external signals");
}

}  // namespace kiv
