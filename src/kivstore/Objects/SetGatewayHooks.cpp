// What the runs do when a manager or the instance reaches a point the
// gateway announces.

#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/Objects/Set.hpp"

namespace kiv {

namespace {

const GatewayHooks::Registration kRunHooks([] {
    // Records of closed instances are swept before a new instance writes its own.
    GatewayHooks::addNewInstanceHook([](ObjectManager& manager) { Set::removeClosedInstances(manager, true); });
    // The cache of run ids belongs to the store the managers have left.
    GatewayHooks::addRebuildHook([] { Set::updateRunIDCache(); });
    // Every run is told before its store goes.
    GatewayHooks::addShutDownHook([] { Set::notifyTessaronPreDelete(true, 0); });
});

}  // namespace

}  // namespace kiv
