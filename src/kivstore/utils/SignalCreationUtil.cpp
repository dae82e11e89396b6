/*
 * Keeps one signal creator per manager in a process-wide registry and puts the public creation
 * calls on top of its Impl. createSignal and createHierarchicalSignal open a transaction around
 * the Impl's work, whereas createBusLeafSignal and createSignalSource open none and write within
 * the caller's. A bus leaf therefore normally follows a createSignalSource call whose id it is
 * given. The registry's lock covers finding, adding and removing creators, not their use.
 */
#include "kivstore/utils/SignalCreationUtil.hpp"

#include <map>
#include <mutex>

#include <orq/ObjectHandle.hpp>

#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/utils/SignalCreationImpl.hpp"

namespace kiv {

namespace {

using CreatorMap = std::map<ObjectManager*, std::shared_ptr<SignalCreationUtil>>;

struct CreatorRegistry {
    std::mutex mutex;
    CreatorMap creators;
};

// A local static is built on the first call, so the registry is ready even if another static's
// initialisation asks for it.
CreatorRegistry& registry() {
    static CreatorRegistry r;
    return r;
}

// A creator's builders hold statements of its manager's connection, so it
// goes when that manager disconnects; only at shut-down do all go, since
// managers (and their creators) belong to their threads.
const GatewayHooks::Registration kCreatorHooks([] {
    GatewayHooks::addDisconnectHook([](ObjectManager& manager) { SignalCreationUtil::resetCreator(manager); });
    GatewayHooks::addShutDownHook([] { SignalCreationUtil::resetAllCreators(); });
});

}  // namespace

SignalCreationUtil::SignalCreationUtil() : m_impl(std::make_unique<Impl>()) {}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Impl type.
SignalCreationUtil::~SignalCreationUtil() = default;

SignalCreationUtil::Impl& SignalCreationUtil::impl() { return *m_impl; }

SignalCreationUtil* SignalCreationUtil::getCreator(ObjectManager& manager) {
    CreatorRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The key is the manager's address, so an entry has to be dropped before another manager can
    // take that address. If make_shared throws, the empty entry stays and the next call fills it.
    std::shared_ptr<SignalCreationUtil>& creator = r.creators[&manager];
    if (!creator) creator = std::make_shared<SignalCreationUtil>();
    return creator.get();
}

void SignalCreationUtil::resetAllCreators() {
    CreatorRegistry& r = registry();
    // Destroy the creators outside the lock: their builders may take other locks.
    CreatorMap dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // The swap leaves an empty map behind, so a later getCreator simply makes a new creator.
        dropped.swap(r.creators);
    }
}

void SignalCreationUtil::resetCreator(ObjectManager& manager) {
    CreatorRegistry& r = registry();
    std::shared_ptr<SignalCreationUtil> dropped;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.creators.find(&manager);
        if (it == r.creators.end()) return;
        // Moved out before the erase, so the creator is destroyed when dropped goes out of scope,
        // after the lock is released. A manager that never asked for a creator has returned above.
        dropped = std::move(it->second);
        r.creators.erase(it);
    }
}

boost::shared_ptr<Signal> SignalCreationUtil::createSignal(ObjectManager& manager, const std::int64_t* parentId,
                                                           dimsMode dimMode, const std::vector<std::uint64_t>& dims,
                                                           complexity complex, sampleTimeContinuity continuity,
                                                           const std::u16string& units, std::int64_t dataTypeId,
                                                           ResultTuples& out, std::int32_t sourceType,
                                                           std::int32_t runId, const std::u16string& blockSubPath,
                                                           bool forceExpansion) {
    boost::shared_ptr<Signal> signal;
    // The checks run inside the transaction too, but ahead of its first write. The signal is
    // handed out through the captured variable, since the lambda returns nothing.
    manager.runSafeTransaction([&] {
        signal = m_impl->createNonHierSignal(manager, parentId, dimMode, dims, complex, continuity, units, dataTypeId,
                                             out, sourceType, runId, blockSubPath, forceExpansion);
    });
    return signal;
}

std::int64_t SignalCreationUtil::createHierarchicalSignal(ObjectManager& manager, const std::int64_t* parentId,
                                                          dimsMode dimMode, const std::vector<std::uint64_t>& dims,
                                                          std::int32_t runId) {
    std::int64_t id = 0;
    manager.runSafeTransaction(
        [&] { id = m_impl->createHierarchicalSignal(manager, parentId, dimMode, dims, runId); });
    return id;
}

boost::shared_ptr<Signal> SignalCreationUtil::createBusLeafSignal(
    ObjectManager& manager, const std::int64_t* parentId, dimsMode dimMode, const std::vector<std::uint64_t>& dims,
    complexity complex, sampleTimeContinuity continuity, const std::u16string& units, std::int64_t dataTypeId,
    ResultTuples& out, std::int32_t sourceType, std::int32_t decimation, std::int32_t maxPoints,
    std::int64_t instrumentedSignalUUID, std::int32_t signalSourceId, std::int32_t runId,
    const std::u16string& blockSubPath) {
    // Checks the parent and dimensions before the leaf is written. The source id is taken as
    // given, without a check here.
    Impl::BasicArgs args = Impl::leafArgs(manager, parentId, dimMode, dims, complex, continuity, units, dataTypeId,
                                          runId, blockSubPath);
    args.sourceId = signalSourceId;
    boost::shared_ptr<Signal> signal = m_impl->createLeafSignal(manager, args);

    // The two settings are written together if either one asks for it: decimation 1 with maxPoints
    // 100 stores both, while decimation 1 with maxPoints 0 stores neither.
    const bool exportSettings = decimation > 1 || maxPoints > 0;
    if (exportSettings || instrumentedSignalUUID != 0) {
        // The values are read at the commit; the arguments outlive it.
        signal->beginBulkPropertyUpdate();
        if (exportSettings) signal->setExportSettings(&decimation, &maxPoints);
        if (instrumentedSignalUUID != 0) signal->setInstrumentedSignalUUID(&instrumentedSignalUUID);
        signal->commitBulkPropertyUpdate();
    }

    // Passes no force, so a large matrix may get only its placeholder leaf. The ContainerArgs hold
    // neither the export settings nor the UUID, so those stay on the signal's own row.
    m_impl->expandIfContainerSignal(manager, *signal, Impl::containerArgs(args, sourceType, false), out);
    return signal;
}

std::int32_t SignalCreationUtil::createSignalSource(ObjectManager& manager, const std::vector<std::u16string>& blockPath,
                                                    const std::vector<std::u16string>& pnidPath, std::int32_t portIndex,
                                                    const std::u16string& model, const std::u16string& name) {
    // Goes through the manager instead of the prepared builders. The source row must come first,
    // because each path element refers to it by its handle.
    std::unique_ptr<ObjectRef> source = manager.createObject(
        strings::SignalSource,
        {PropertySpec(strings::PortIndex, &portIndex, PropInt32), PropertySpec(strings::Model, &model, PropUString),
         PropertySpec(strings::Name, &name, PropUString)},
        true);
    const orq::ObjectHandle sourceHandle = source->getObjRef();
    const auto addElements = [&](const std::string& className, const std::string& textProperty,
                                 const std::vector<std::u16string>& elements) {
        // Writes one row per element, numbered by position: a path of three elements gets 0, 1 and
        // 2, and an empty path writes none. The specs hold addresses, so order and the handle have
        // to live through the createObject call.
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::int32_t order = static_cast<std::int32_t>(i);
            manager.createObject(className,
                                 {PropertySpec(strings::SignalSourceID, &sourceHandle, PropObjectRef),
                                  PropertySpec(textProperty, &elements[i], PropUString),
                                  PropertySpec(strings::OrderingIndex, &order, PropInt32)},
                                 false);
        }
    };
    addElements(strings::BlockPath, strings::BlockPath, blockPath);
    addElements(strings::PNID, strings::PNID, pnidPath);
    return source->getObjectID();
}

}  // namespace kiv
