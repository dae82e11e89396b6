#include "kivstore/utils/SignalCreationUtil.hpp"

#include <map>
#include <mutex>

#include "kivstore/ObjectManager/GatewayHooks.hpp"

namespace kiv {

// The builders and value slots of one creator; made by the first creation.
class SignalCreationUtil::Impl {};

namespace {

struct CreatorRegistry {
    std::mutex mutex;
    std::map<ObjectManager*, std::shared_ptr<SignalCreationUtil>> creators;
};

CreatorRegistry& registry() {
    static CreatorRegistry r;
    return r;
}

// The creators' builders hold statements of every manager's connection.
const GatewayHooks::Registration kResetOnDisconnect(
    [] { GatewayHooks::addDisconnectHook([](ObjectManager&) { SignalCreationUtil::resetAllCreators(); }); });

}  // namespace

SignalCreationUtil::SignalCreationUtil() : m_impl(std::make_unique<Impl>()) {}

SignalCreationUtil::~SignalCreationUtil() = default;

SignalCreationUtil* SignalCreationUtil::getCreator(ObjectManager& manager) {
    CreatorRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<SignalCreationUtil>& creator = r.creators[&manager];
    if (!creator) creator = std::make_shared<SignalCreationUtil>();
    return creator.get();
}

void SignalCreationUtil::resetAllCreators() {
    CreatorRegistry& r = registry();
    // Destroy the creators outside the lock: their builders may take other locks.
    std::map<ObjectManager*, std::shared_ptr<SignalCreationUtil>> dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        dropped.swap(r.creators);
    }
}

}  // namespace kiv
