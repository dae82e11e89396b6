// Deleting runs: in full, lightly (marked for the purge), the purge itself,
// and all data of one repository instance.
#include <cstdint>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/NotAvailable.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::equal;
using runstore::instanceOf;
using runstore::Refs;

namespace {

// Deletes runs in two ways and clears up what they leave. remove() takes out all rows of a run at
// once, while lightweightRemove() flags the run's row, drops its small records and leaves the rest
// to the purge in helperRemoveRunsMarkedForDelete(). Both paths end in removeHelper(), which
// deletes the run's row last because the earlier steps still read it. The purge then sweeps data
// types, metadata and units that nothing uses any more. removeInstance() does the same work for
// one instance and finally drops its entry in the instance table, if that is allowed.
const char* const kTestSuite = "qtr.TestSuite";
const char* const kResultObject = "qtr.ResultObject";
const std::string kCacheName = "Objects.RunRemoval";

// The unit checksums that signals name, as their unit or display unit: one
// prepared query per connection.
class UnitUseQuery : public ConnectionCache {
public:
    // The query writes into units and displayUnits by address, so the object has to stay where it
    // was built.
    explicit UnitUseQuery(ObjectManager& manager) : query(manager.createObjectQuery()) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::UnitsChecksum), &units);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::DisplayUnitsChecksum), &displayUnits);
    }

    std::unordered_set<std::int32_t> checksumsInUse() {
        std::unordered_set<std::int32_t> used;
        // The prepared query runs again on each call, so the set reflects the signals present at
        // that moment.
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) {
            used.insert(units);
            used.insert(displayUnits);
        }
        return used;
    }

private:
    std::unique_ptr<orq::Query> query;
    std::int32_t units = 0;
    std::int32_t displayUnits = 0;
};

// The record id of the active simulation record that counts for the run's
// model and target computer in this instance, when that record names this
// run; 0 otherwise. Read while the run's rows still exist.
int activeRecordOfRun(ObjectManager& manager, const Set& run) {
    Refs records;
    appendFound(manager, strings::ActiveSimulation,
                {equal(strings::Model, run.getModel()), equal(strings::TargetComputer, run.getTargetComputer()),
                 equal(strings::InstanceID, instanceOf(manager))},
                records);
    if (records.empty()) return 0;
    // Records are not unique: the one made last counts.
    ObjectRef& last = records.back();
    std::unique_ptr<ObjectRef> named;
    last.getPropertyObject(strings::RunID, named, strings::DataSet);
    // Gives the record's id, not the run's. If record 5 names run 2 and the later record 9 names
    // run 3, run 3 gets 9 and run 2 gets 0.
    return named && named->getObjectID() == run.getID() ? last.getObjectID() : 0;
}

void removeEach(Refs& rows) {
    for (ObjectRef& row : rows) row.removeObject();
}

void removeRecordsOfInstance(ObjectManager& manager, const std::string& className, std::int64_t instanceID) {
    for (const orq::ObjectHandle& record : manager.findRecords(className, strings::InstanceID, instanceID)) {
        manager.deleteRecord(record);
    }
}

// Runs found by the conditions, from the last found to the first, each as
// an object of its registered run class.
template <class Step>
void forEachRunFromLast(ObjectManager& manager, const std::vector<FindConstraint>& conditions, const Step& step) {
    Refs runs;
    appendFound(manager, strings::DataSet, conditions, runs);
    // Each handle leaves the list before its step runs and is dropped right after, so the list
    // does not hold handles to runs that were already deleted.
    while (!runs.empty()) {
        const boost::shared_ptr<Set> run = Set::getSetFromObjRef(std::unique_ptr<ObjectRef>(runs.pop_back().release()));
        step(*run);
    }
}

}  // namespace

void Set::remove() {
    const int runID = getID();
    // The host is told while the run still exists, before the transaction.
    if (getApplication() == kiv) notifyTessaronPreDelete(false, runID);
    ObjectManager& objMgr = manager();
    int activeRecord = 0;
    // The lookup needs the run's model, target computer and link, so it comes before the removal;
    // the record itself goes last, in its own transaction.
    objMgr.runSafeTransaction([&] { activeRecord = activeRecordOfRun(objMgr, *this); });
    objMgr.runSafeTransaction([this] { removeHelper(); });
    if (activeRecord != 0) {
        objMgr.runSafeTransaction([&] { objMgr.removeObject(activeRecord, strings::ActiveSimulation); });
    }
}

// Opens no transaction of its own; remove() and removeRunsMarkedForDelete() call it inside one.
void Set::removeHelper() {
    eraseCachedRunID(getID());
    cleanupAssociatedData();
    removeRunNumber();
    removeTestHarness();
    removeMetaData();
    removeSignals();
    ORM::remove();
}

void Set::removeMetaData() {
    ObjectManager& objMgr = manager();
    Refs rows;
    appendFound(objMgr, strings::MetaData, {equal(strings::FK_ParentID, std::int32_t(getID()))}, rows);
    removeEach(rows);
    // These two classes point at the run by object link, not by a plain id, so they are found
    // through the run's row while it still exists.
    for (const std::string* className : {&strings::OutputMetaData, &strings::InputMetaData}) {
        Refs owned;
        appendFound(objMgr, *className, {}, owned, {ObjectConstraint(strings::DataSet, &run())});
        removeEach(owned);
    }
    // The kept handle names a row that is gone now.
    m_metaData.reset();
}

void Set::removeSignals() {
    ObjectManager& objMgr = manager();
    Refs signals;
    appendFound(objMgr, strings::Signal, {equal(strings::FK_SetID, std::int32_t(getID()))}, signals);
    // The row-only removals belong between begin and commit, and both are called even for a run
    // without signals.
    Signal::beginBulkRemove(objMgr);
    while (!signals.empty()) {
        const std::unique_ptr<Signal> signal =
            Signal::getSignalFromObjRef(std::unique_ptr<ObjectRef>(signals.pop_back().release()));
        signal->bulkRemoveSignalRowOnly();
    }
    Signal::commitBulkRemove(objMgr);
}

// Marks the run for the later purge; its signals and metadata stay until then. Pass false for
// notify to leave the host untold.
void Set::lightweightRemove(bool notify) {
    const int runID = getID();
    if (notify && getApplication() == kiv) notifyTessaronPreDelete(false, runID);
    ObjectRef& row = run();
    row.setPropertyInt32(strings::MarkedForDelete, 1);
    // Cleared so that the run is not also found as the prior overwritten run.
    row.setPropertyInt32(strings::PriorOverwrittenRun, 0);
    row.setPropertyInt32(strings::Visible, 1);
    eraseCachedRunID(runID);

    ObjectManager& objMgr = manager();
    const int activeRecord = activeRecordOfRun(objMgr, *this);
    if (activeRecord != 0) objMgr.removeObject(activeRecord, strings::ActiveSimulation);
    removeRunNumber();
    // getOverWrite() is true only when the instance's single record names this run, so clearing
    // the instance's records cannot take another run's mark.
    if (getOverWrite()) removeRecordsOfInstance(objMgr, strings::OverwriteSet, instanceOf(objMgr));
}

void Set::helperRemoveRunsMarkedForDelete(ObjectManager& manager) {
    forEachRunFromLast(
        manager, {equal(strings::MarkedForDelete, std::int32_t(1)), equal(strings::InstanceID, instanceOf(manager))},
        [](Set& run) { run.removeHelper(); });
    // The prior overwritten run goes as well, although it carries no delete mark.
    if (const boost::shared_ptr<Set> prior = getPriorOverwriteRun(manager)) prior->removeHelper();

    // The sweeps come after the runs, because only then are the types, metadata and units that
    // those runs alone used free to go.
    DataTypeUtil::removeUnusedDataTypes(manager);

    Refs outputs;
    appendFound(manager, strings::OutputMetaData, {}, outputs);
    // This search has no instance condition: output metadata whose run is gone is removed for the
    // whole store.
    for (ObjectRef& output : outputs) {
        std::unique_ptr<ObjectRef> owner;
        output.getPropertyObject(strings::DataSet, owner, strings::DataSet);
        if (!owner) output.removeObject();
    }

    // A unit stays while any signal names it, as its unit or display unit.
    const std::unordered_set<std::int32_t> used = manager.connectionCache<UnitUseQuery>(kCacheName).checksumsInUse();
    Refs units;
    appendFound(manager, strings::Unit, {}, units);
    for (ObjectRef& unit : units) {
        // If the signals name the checksums 11 as unit and 12 as display unit, units 11 and 12
        // stay and a unit with 13 is removed.
        if (used.count(unit.getPropertyInt32(strings::Checksum)) == 0) unit.removeObject();
    }
}

void Set::removeRunsMarkedForDelete(ObjectManager& manager) {
    manager.runSafeTransaction([&manager] { helperRemoveRunsMarkedForDelete(manager); });
}

void Set::removeInstance(ObjectManager& manager, std::int64_t instanceID) {
    forEachRunFromLast(manager, {equal(strings::InstanceID, instanceID)}, [](Set& run) {
        const Application application = run.getApplication();
        // Runs of other applications keep their rows even though they belong to the instance.
        if (application == kiv || application == KIVComparison) run.removeHelper();
    });

    for (const orq::ObjectHandle& signal : manager.findRecords(strings::Signal, strings::InstanceID, instanceID)) {
        const std::int32_t runID = ObjectManager::getRecordProperty<std::int32_t>(signal, strings::FK_SetID);
        // A signal that belongs to no run stops the call before the instance's records below are
        // touched; signals of runs that were kept pass.
        if (runID == 0) raiseNotAvailable("kiv::Signal::remove");
    }

    for (const std::string* className : {&strings::OverwriteSet, &strings::RunNumberByRunID, &strings::MinMaxOrderIndex,
                                         &strings::PlottedComparisonSignal}) {
        removeRecordsOfInstance(manager, *className, instanceID);
    }

    if (!okToRemoveFromInstanceTable(manager, instanceID)) return;
    const std::vector<orq::ObjectHandle> records =
        manager.findRecords(strings::InstanceID, strings::IDLower, instanceID);
    if (!records.empty()) manager.deleteRecord(records.front());
}

// Refuses the fixed SBOLT_INSTANCE_ID, an instance that is still open and one that result objects
// refer to. An instance without a table row passes the open check.
bool Set::okToRemoveFromInstanceTable(ObjectManager& manager, std::int64_t instanceID) {
    if (instanceID == static_cast<std::int64_t>(ObjectManager::SBOLT_INSTANCE_ID)) return false;
    const std::vector<orq::ObjectHandle> records =
        manager.findRecords(strings::InstanceID, strings::IDLower, instanceID);
    if (!records.empty() && ObjectManager::getRecordProperty<std::int32_t>(records.front(), strings::IsClosed) == 0) {
        return false;
    }
    return manager.findRecords(kResultObject, strings::InstanceID, instanceID).empty();
}

bool Set::repositoryIsEmpty(ObjectManager& manager) {
    bool empty = false;
    manager.runSafeTransaction([&] {
        Refs kept;
        appendFound(manager, strings::DataSet,
                    {equal(strings::MarkedForDelete, std::int32_t(0)), equal(strings::InstanceID, instanceOf(manager))},
                    kept);
        // This leaves only the lambda, and empty stays false. Runs marked for the purge were not
        // searched for, so they do not keep the repository from being empty.
        if (!kept.empty() || !manager.findRecords(kTestSuite).empty()) return;
        // One open instance still counts as empty; with two the answer is false.
        empty = manager.findRecords(strings::InstanceID, strings::IsClosed, std::int32_t(0)).size() <= 1;
    });
    return empty;
}

}  // namespace kiv
