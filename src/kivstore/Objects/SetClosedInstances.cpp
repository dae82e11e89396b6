// The runs of other repository instances: closed instances of earlier
// sessions and the fast-mode process's instance, looked at, adopted,
// merged or discarded.
#include <cstdint>
#include <hostsvc/sv.hpp>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/PropertyHandle.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::equal;
using runstore::instanceOf;
using runstore::Refs;

namespace {

const std::string kCacheName = "Objects.ClosedInstances";
const std::int64_t kSwiftboltInstance = static_cast<std::int64_t>(ObjectManager::SBOLT_INSTANCE_ID);

// The two moves of signals between owners, one UPDATE each, prepared once
// per connection and bound to the fields.
class SignalMoves : public ConnectionCache {
public:
    explicit SignalMoves(ObjectManager& manager) {
        orq::ClassHandle signals;
        toInstance = manager.createObjectModifier(strings::Signal, signals);
        if (signals.isEmpty()) manager.requireClass(strings::Signal);
        const orq::PropertyHandle instance = ObjectManager::requireProperty(signals, strings::InstanceID);
        toInstance->setPropertyValueSource(instance, &newInstance);
        toInstance->addConstraint(instance, orq::MatchEqual, &oldInstance);

        toRun = manager.createObjectModifier(strings::Signal, signals);
        const orq::PropertyHandle run = ObjectManager::requireProperty(signals, strings::FK_SetID);
        toRun->setPropertyValueSource(run, &newRun);
        toRun->addConstraint(run, orq::MatchEqual, &oldRun);
    }

    // Every signal of the instance, whatever its run, goes to another.
    void moveInstance(std::int64_t from, std::int64_t to) {
        oldInstance = from;
        newInstance = to;
        toInstance->modifyObjects();
    }

    // Every signal of the run goes to another; nothing else of them changes.
    void moveRun(std::int32_t from, std::int32_t to) {
        oldRun = from;
        newRun = to;
        toRun->modifyObjects();
    }

private:
    std::unique_ptr<orq::ObjectUpdater> toInstance;
    std::unique_ptr<orq::ObjectUpdater> toRun;
    std::int64_t oldInstance = 0;
    std::int64_t newInstance = 0;
    std::int32_t oldRun = 0;
    std::int32_t newRun = 0;
};

SignalMoves& signalMoves(ObjectManager& manager) { return manager.connectionCache<SignalMoves>(kCacheName); }

// Where adopted runs go in the list: after the last run, or before the first
// when new runs go to the top. Without exactly one order record of the
// instance the positions count up from 0 and nothing is stored.
class ListPositions {
public:
    explicit ListPositions(ObjectManager& manager) {
        appendFound(manager, strings::MinMaxOrderIndex, {equal(strings::InstanceID, instanceOf(manager))}, records_);
        if (records_.size() != 1) return;
        ObjectRef& record = records_.front();
        atTop_ = record.getPropertyInt32(strings::ShowAtTop) != 0;
        step_ = atTop_ ? -1 : 1;
        next_ = runstore::steppedWithin(record.getPropertyInt32(atTop_ ? strings::MinIndex : strings::MaxIndex), step_);
    }

    std::int32_t take() {
        last_ = next_;
        given_ = true;
        next_ = runstore::steppedWithin(next_, step_);
        return last_;
    }

    // The last position given becomes the list's end, so a run made later
    // goes beyond the adopted ones.
    void store() {
        if (!given_ || records_.size() != 1) return;
        records_.front().setPropertyInt32(atTop_ ? strings::MinIndex : strings::MaxIndex, last_);
    }

private:
    Refs records_;
    bool atTop_ = false;
    std::int32_t step_ = 1;
    std::int32_t next_ = 0;
    std::int32_t last_ = 0;
    bool given_ = false;
};

// The run of the fast-mode process's active record of the model: the one made
// last counts, and a record whose run is gone counts as none.
boost::shared_ptr<Set> swiftboltActiveRun(ObjectManager& manager, const std::u16string& model) {
    Refs records;
    appendFound(manager, strings::ActiveSimulation,
                {equal(strings::Model, model), equal(strings::TargetComputer, std::u16string()),
                 equal(strings::InstanceID, kSwiftboltInstance)},
                records);
    boost::shared_ptr<Set> run;
    if (records.empty()) return run;
    std::unique_ptr<ObjectRef> named;
    records.back().getPropertyObject(strings::RunID, named, strings::DataSet);
    if (named) run = Set::getSetFromObjRef(std::move(named));
    return run;
}

}  // namespace

void Set::getClosedInstances(ObjectManager& manager, std::vector<std::int64_t>& instanceIDs) {
    const std::vector<orq::ObjectHandle> closed =
        manager.findRecords(strings::InstanceID, strings::IsClosed, static_cast<std::int32_t>(1));
    instanceIDs.resize(closed.size());
    for (std::size_t i = 0; i < closed.size(); ++i) {
        instanceIDs[i] = ObjectManager::getRecordProperty<std::int64_t>(closed[i], strings::IDLower);
    }
}

bool Set::isDataFromClosedInstances(ObjectManager& manager, Application application) {
    std::vector<std::int64_t> closed;
    manager.runSafeTransaction([&] { getClosedInstances(manager, closed); });
    for (const std::int64_t instanceID : closed) {
        Refs shown;
        getAllVisibleRuns(manager, application, shown, instanceID);
        if (!shown.empty()) return true;
    }
    return false;
}

int Set::getRunCountFromClosedInstances(ObjectManager& manager, Application application) {
    std::vector<std::int64_t> closed;
    manager.runSafeTransaction([&] { getClosedInstances(manager, closed); });
    int count = 0;
    for (const std::int64_t instanceID : closed) {
        Refs shown;
        getAllVisibleRuns(manager, application, shown, instanceID);
        count += static_cast<int>(shown.size());
    }
    return count;
}

void Set::removeClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns) {
    manager.runSafeTransaction(
        [&manager, onlyWithoutVisibleRuns] { helperRemoveClosedInstances(manager, onlyWithoutVisibleRuns); });
}

void Set::helperRemoveClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns) {
    std::vector<std::int64_t> closed;
    getClosedInstances(manager, closed);
    for (const std::int64_t instanceID : closed) {
        if (onlyWithoutVisibleRuns) {
            Refs shown;
            getAllVisibleRuns(manager, AllApplications, shown, instanceID);
            if (!shown.empty()) continue;
        }
        removeInstance(manager, instanceID);
    }
}

void Set::importClosedInstances(ObjectManager& manager) {
    // A worker's repository is its own; the client adopts nothing into it.
    if (svIsWorkerMode()) return;
    std::vector<int> adopted;
    manager.runSafeTransaction([&] { helperImportClosedInstances(manager, false, std::u16string(), adopted); });
}

void Set::importCompletedSwiftboltRuns(ObjectManager& manager, const std::u16string& model, std::vector<int>& adopted) {
    manager.runSafeTransaction([&] { helperImportClosedInstances(manager, true, model, adopted); });
}

void Set::helperImportClosedInstances(ObjectManager& manager, bool swiftbolt, const std::u16string& model,
                                      std::vector<int>& adopted) {
    const std::int64_t instanceID = instanceOf(manager);
    std::int32_t nextNumber = runstore::steppedWithin(getHighestRunNumber(manager), 1);
    ListPositions positions(manager);

    std::vector<std::int64_t> sources;
    if (swiftbolt) {
        sources.push_back(kSwiftboltInstance);
    } else {
        getClosedInstances(manager, sources);
    }

    for (const std::int64_t source : sources) {
        signalMoves(manager).moveInstance(source, instanceID);

        std::vector<FindConstraint> conditions = {equal(strings::InstanceID, source)};
        // The fast-mode process may still stream into a run: only completed ones move.
        if (swiftbolt) conditions.push_back(equal(strings::IsActivelyStreaming, std::int32_t(0)));
        Refs runs;
        appendFound(manager, strings::DataSet, conditions, runs, {}, strings::OrderIndex, orq::Query::Ascending);
        while (!runs.empty()) {
            const boost::shared_ptr<Set> run =
                getSetFromObjRef(std::unique_ptr<ObjectRef>(runs.release(runs.begin()).release()));
            if (run->getApplication() != kiv) continue;
            if (!model.empty() && run->getModel() != model) continue;

            const int runID = run->getID();
            run->setInstanceID(instanceID);
            cacheRunID(runID, run->getSimMode());
            adopted.push_back(runID);
            const std::int32_t id = runID;
            const std::int32_t number = nextNumber;
            manager.createObject(
                strings::RunNumberByRunID,
                {PropertySpec(strings::FK_SetID, &id, PropInt32), PropertySpec(strings::RunNumber, &number, PropInt32),
                 PropertySpec(strings::InstanceID, &instanceID, PropInt64)},
                false);
            nextNumber = runstore::steppedWithin(nextNumber, 1);
            run->updateActiveSimulationAfterImport(source);
            run->setOrderIndex(positions.take());
        }

        // What an import of all runs leaves of the instance goes: its
        // comparison runs, its records and, where allowed, the instance record.
        if (!swiftbolt && model.empty()) removeInstance(manager, source);
    }

    setHighestRunNumber(manager, nextNumber - 1);
    positions.store();
}

void Set::mergeHostBasedRunForSwiftrun(ObjectManager& manager, const std::u16string& model) {
    manager.runSafeTransaction([&] {
        const std::int64_t instanceID = instanceOf(manager);
        Refs hostRuns;
        appendFound(
            manager, strings::DataSet,
            {equal(strings::IsHostBasedRunForSwiftboltSim, std::int32_t(1)), equal(strings::InstanceID, instanceID)},
            hostRuns);
        while (!hostRuns.empty()) {
            const boost::shared_ptr<Set> host =
                getSetFromObjRef(std::unique_ptr<ObjectRef>(hostRuns.pop_back().release()));
            if (host->getModel() != model) continue;

            const boost::shared_ptr<Set> target = swiftboltActiveRun(manager, model);
            if (target && target->getID() != host->getID()) {
                signalMoves(manager).moveRun(host->getID(), target->getID());
                // The move bypasses addElement, which would clear the flag.
                target->setSignalHashesCached(false);
                host->remove();
                continue;
            }

            const orq::ObjectHandle runHandle = host->run().getObjRef();
            manager.createObject(strings::ActiveSimulation,
                                 {PropertySpec(strings::Model, &model, PropUString),
                                  PropertySpec(strings::RunID, &runHandle, PropObjectRef),
                                  PropertySpec(strings::InstanceID, &instanceID, PropInt64)},
                                 false);
            host->setIsHostBasedRunForSwiftbolcSim(false);
        }
    });
}

}  // namespace kiv
