// The records that tie a model on a target computer to the run it streams
// into (ActiveSimulation) or will stream into next (PendingSimulation), and
// the choice of a model's streaming run.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <orq/ObjectHandle.hpp>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/StreamingSetUtils.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::equal;
using runstore::instanceOf;
using runstore::Refs;

namespace {

using SetPtr = boost::shared_ptr<Set>;

// The records of the class for the model (by name or handle) on the target
// computer in this instance, oldest first.
void findSimulationRecords(ObjectManager& manager, const std::string& className, const FindConstraint& model,
                           const std::u16string& targetComputer, Refs& out) {
    appendFound(
        manager, className,
        {model, equal(strings::TargetComputer, targetComputer), equal(strings::InstanceID, instanceOf(manager))}, out);
}

// The run a record names, as a plain run; empty when it is gone.
SetPtr runOfRecord(ObjectRef& record) {
    std::unique_ptr<ObjectRef> run;
    record.getPropertyObject(strings::RunID, run, strings::DataSet);
    if (!run) return SetPtr();
    return SetPtr(new Set(std::move(run)));
}

// Several records may match; the newest counts.
SetPtr newestRecordRun(ObjectManager& manager, const std::string& className, const FindConstraint& model,
                       const std::u16string& targetComputer, int* recordID) {
    Refs records;
    findSimulationRecords(manager, className, model, targetComputer, records);
    if (records.empty()) {
        if (recordID != nullptr) *recordID = 0;
        return SetPtr();
    }
    ObjectRef& newest = records.back();
    SetPtr run = runOfRecord(newest);
    if (run && recordID != nullptr) *recordID = newest.getObjectID();
    return run;
}

void applyStreamingSettings(Set& run, const std::u16string& model, const std::u16string& targetComputer,
                            const SetParams& params) {
    run.beginBulkPropertyUpdate();
    run.setModel(model);
    run.setTargetComputer(targetComputer);
    run.setIsActivelyStreaming(true);
    run.setSimMode(params.simMode);
    run.setOverWrite(params.overWrite);
    if (!params.isSimulationRun) {
        run.setApplication(Set::CustomApp, false);
        run.getObjectReference()->setPropertyInt32(strings::IsActivelyStreamingCustomApp, 1);
    }
    run.commitBulkPropertyUpdate();
}

void createActiveRecord(ObjectManager& manager, Set& run, const std::u16string& model,
                        const std::u16string& targetComputer) {
    const orq::ObjectHandle runHandle = run.getObjectReference()->getObjRef();
    const std::int64_t instanceID = instanceOf(manager);
    // The empty computer is stored too: a lookup by the empty text must find
    // the record whatever an unset property reads as.
    manager.createObject(
        strings::ActiveSimulation,
        {PropertySpec(strings::Model, &model, PropUString), PropertySpec(strings::RunID, &runHandle, PropObjectRef),
         PropertySpec(strings::InstanceID, &instanceID, PropInt64),
         PropertySpec(strings::TargetComputer, &targetComputer, PropUString)},
        false);
}

// A prepared run that streams for a custom application gives its number up.
// The counter goes down only while that number is the highest handed out;
// lowering it below a later run's number would hand that number out twice.
void giveBackRunNumber(ObjectManager& manager, std::int32_t runID) {
    const std::int64_t instanceID = instanceOf(manager);
    Refs own;
    appendFound(manager, strings::RunNumberByRunID,
                {equal(strings::FK_SetID, runID), equal(strings::InstanceID, instanceID)}, own);
    Refs counters;
    appendFound(manager, strings::RunNumberByRunID,
                {equal(strings::FK_SetID, std::int32_t(0)), equal(strings::InstanceID, instanceID)}, counters);
    if (!own.empty() && !counters.empty()) {
        const std::int32_t number = own.front().getPropertyInt32(strings::RunNumber);
        ObjectRef& counter = counters.front();
        if (counter.getPropertyInt32(strings::RunNumber) == number) {
            counter.setPropertyInt32(strings::RunNumber, runstore::steppedWithin(number, -1));
        }
    }
    for (ObjectRef& record : own) record.removeObject();
}

const SetParams& defaultParams() {
    static const SetParams params;
    return params;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups

boost::shared_ptr<Set> Set::getActiveSimulationSet(ObjectManager& manager, const std::u16string& model,
                                                   const std::u16string& targetComputer, int* recordID) {
    return newestRecordRun(manager, strings::ActiveSimulation, equal(strings::Model, model), targetComputer, recordID);
}

boost::shared_ptr<Set> Set::getActiveSimulationSet(ObjectManager& manager, double modelHandle,
                                                   const std::u16string& targetComputer) {
    return newestRecordRun(manager, strings::ActiveSimulation, equal(strings::ModelHandle, modelHandle), targetComputer,
                           nullptr);
}

boost::shared_ptr<Set> Set::getPendingSimulationSet(ObjectManager& manager, const std::u16string& model,
                                                    const std::u16string& targetComputer) {
    return newestRecordRun(manager, strings::PendingSimulation, equal(strings::Model, model), targetComputer, nullptr);
}

// ---------------------------------------------------------------------------
// The streaming run of a model

boost::shared_ptr<Set> StreamingSetUtils::getStreamingSetForModel(ObjectManager& manager, const std::u16string& model,
                                                                  const std::u16string& targetComputer,
                                                                  const SetParams& params, bool& created) {
    created = false;
    const FindConstraint byModel = equal(strings::Model, model);

    Refs pending;
    findSimulationRecords(manager, strings::PendingSimulation, byModel, targetComputer, pending);
    if (!pending.empty()) {
        ObjectRef& record = pending.back();
        SetPtr run = runOfRecord(record);
        if (run) {
            applyStreamingSettings(*run, model, targetComputer, params);
            if (params.isSimulationRun) createActiveRecord(manager, *run, model, targetComputer);
        }
        record.removeObject();
        if (run && !params.isSimulationRun) giveBackRunNumber(manager, run->getID());
        return run;
    }

    Refs active;
    findSimulationRecords(manager, strings::ActiveSimulation, byModel, targetComputer, active);
    if (!active.empty()) {
        SetPtr run = runOfRecord(active.back());
        if (run) return run;
        // A record left behind by a removed run would keep the model without
        // a streaming run for good.
        active.back().removeObject();
    }

    SetPtr run(new Set(manager, params.isSimulationRun));
    // While the instance is closed no run is made.
    if (run->getObjectReference() == nullptr) return SetPtr();
    applyStreamingSettings(*run, model, targetComputer, params);
    if (params.isSimulationRun) createActiveRecord(manager, *run, model, targetComputer);
    created = true;
    return run;
}

boost::shared_ptr<Set> StreamingSetUtils::getStreamingSetForModel(ObjectManager& manager, const std::u16string& model,
                                                                  const std::u16string& targetComputer) {
    bool created = false;
    return getStreamingSetForModel(manager, model, targetComputer, defaultParams(), created);
}

std::vector<std::int32_t> StreamingSetUtils::getAllStreamingRunIDs(ObjectManager& manager) {
    Refs runs;
    appendFound(manager, strings::DataSet,
                {equal(strings::InstanceID, instanceOf(manager)), equal(strings::IsActivelyStreaming, std::int32_t(1))},
                runs, {}, strings::OrderIndex, orq::Query::Ascending);
    std::vector<std::int32_t> ids;
    for (ObjectRef& run : runs) ids.push_back(run.getObjectID());
    return ids;
}

void StreamingSetUtils::markCustomAppSetsAsInactive(ObjectManager& manager) {
    Refs runs;
    appendFound(manager, strings::DataSet, {equal(strings::IsActivelyStreamingCustomApp, std::int32_t(1))}, runs);
    while (!runs.empty()) {
        Set run(std::unique_ptr<ObjectRef>(runs.pop_back().release()));
        run.setRunSignalsToInactive();
        run.getObjectReference()->setPropertyInt32(strings::IsActivelyStreamingCustomApp, 0);
    }
}

}  // namespace kiv
