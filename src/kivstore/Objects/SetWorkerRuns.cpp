// Runs of parallel workers on the client: the streaming copy of a worker run,
// the signals cloned into it, the finished copy from the worker's own
// repository and the plots carried over from the streaming copy.
#include "kivstore/Objects/Set.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::equal;
using runstore::instanceOf;
using runstore::Refs;

namespace {

const std::string kCacheName = "Objects.WorkerRunSignals";

// The worker signal ids of one run's signals, prepared once per connection:
// the match against the streamed signals is made in memory, so the statement
// does not depend on how many there are.
class WorkerSignalsOfRun : public ConnectionCache {
public:
    explicit WorkerSignalsOfRun(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        query = manager.createObjectQuery();
        query->addConstraint(ObjectManager::requireProperty(signals, strings::InstanceID), orq::MatchEqual, &instanceID,
                             0);
        query->addConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), orq::MatchEqual, &runID, 0);
        query->addResultObject(signals, &signal, 0);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::WorkerSignalID), &workerSignalID, 0);
    }

    // Calls visit(signal id, worker signal id) for every signal of the run.
    template <class Visit>
    void forEach(std::int64_t instance, std::int32_t run, const Visit& visit) {
        instanceID = instance;
        runID = run;
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) visit(signal.getID(), workerSignalID);
    }

private:
    std::unique_ptr<orq::Query> query;
    std::int64_t instanceID = 0;
    std::int32_t runID = 0;
    orq::ObjectHandle signal;
    std::int32_t workerSignalID = 0;
};

std::int32_t workerSignalIDOf(const Signal& signal) {
    return signal.getImplObjectRef()->getPropertyInt32(strings::WorkerSignalID);
}

}  // namespace

boost::shared_ptr<Set> Set::lookupWorkerRun(ObjectManager& manager, std::int64_t workerInstanceID,
                                            std::int32_t workerRunID) {
    Refs found;
    appendFound(manager, strings::DataSet,
                {equal(strings::WorkerInstanceID, workerInstanceID), equal(strings::WorkerRunID, workerRunID)}, found);
    if (found.empty()) return boost::shared_ptr<Set>();
    return getSetFromObjRef(std::unique_ptr<ObjectRef>(found.pop_back().release()));
}

int Set::createWorkerStreamingRun(ObjectManager& manager, int workerRunID, std::int64_t workerInstanceID,
                                  const std::u16string& name, const std::u16string& model,
                                  const std::u16string& machineName, const std::u16string& taskName, double startTime,
                                  double stopTime) {
    int id = 0;
    manager.runSafeTransaction([&] {
        if (lookupWorkerRun(manager, workerInstanceID, workerRunID)) return;
        // The copy shows the stream only; the finished run gets the number.
        const Set streaming(manager, false);
        streaming.setName(name + u" [" + taskName + u"]");
        streaming.setModel(model);
        streaming.setRunMetaDataUstring(strings::MachineName, machineName);
        streaming.setRunMetaDataUstring(strings::TaskName, taskName);
        streaming.setStartTime(startTime);
        streaming.setStopTime(stopTime);
        streaming.run().setPropertyInt64(strings::WorkerInstanceID, workerInstanceID);
        streaming.run().setPropertyInt32(strings::WorkerRunID, workerRunID);
        streaming.run().setPropertyInt32(strings::WorkerIsStreaming, 1);
        id = streaming.getID();
    });
    return id;
}

void Set::addSignalsFromWorker(ObjectManager& worker, int workerRunID) {
    boost::shared_ptr<Set> workerRun;
    if (!lookupSet(workerRunID, workerRun, worker)) return;
    std::vector<boost::shared_ptr<Signal>> tops;
    workerRun->getAllSignals(TopQuery, tops);
    // One map for all: a data holder may sit under another top signal than
    // the signals that read through it.
    std::unordered_map<int, int> idMap;
    for (const boost::shared_ptr<Signal>& top : tops) {
        boost::shared_ptr<Signal> copy;
        top->clone(copy, this, manager(), false, false, &idMap);
        const int workerSignalID = top->getID();
        copy->setWorkerSignalID(&workerSignalID);
    }
}

int Set::copyRunFromWorker(ObjectManager& client, ObjectManager& worker, int workerRunID, int& streamingRunID,
                           const std::u16string& taskName, std::vector<std::int32_t>& checkedSignalIDs) {
    streamingRunID = 0;
    const std::int64_t workerInstanceID = instanceOf(worker);
    std::vector<boost::shared_ptr<Signal>> streamedChecked;
    if (const boost::shared_ptr<Set> streaming = lookupWorkerRun(client, workerInstanceID, workerRunID)) {
        // The newest client run already holds the finished copy.
        if (!streaming->isRunStreamingOnWorker()) return 0;
        streamingRunID = streaming->getID();
        streaming->getAllSignals(CheckedQuery, streamedChecked);
    }

    boost::shared_ptr<Set> workerRun;
    if (!lookupSet(workerRunID, workerRun, worker) || workerRun->getWorkerRunImported()) return 0;

    std::unique_ptr<Set> copy;
    workerRun->cloneHelper(copy, workerRun->getApplication(), client);
    copy->run().setPropertyInt64(strings::WorkerInstanceID, workerInstanceID);
    copy->run().setPropertyInt32(strings::WorkerRunID, workerRunID);
    copy->setRunMetaDataUstring(strings::TaskName, taskName);
    copy->transerChecksFromStreamedWorkerRun(streamedChecked, checkedSignalIDs);
    return copy->getID();
}

void Set::transerChecksFromStreamedWorkerRun(const std::vector<boost::shared_ptr<Signal>>& streamedChecked,
                                             std::vector<std::int32_t>& checkedSignalIDs) {
    // The first streamed signal of each worker signal gives the plots.
    std::unordered_map<std::int32_t, const Signal*> byWorkerSignal;
    for (const boost::shared_ptr<Signal>& streamed : streamedChecked) {
        if (streamed) byWorkerSignal.emplace(workerSignalIDOf(*streamed), streamed.get());
    }
    if (byWorkerSignal.empty()) return;

    const std::unordered_set<std::int32_t> listedBefore(checkedSignalIDs.begin(), checkedSignalIDs.end());
    std::vector<std::pair<std::int32_t, const Signal*>> receivers;
    ObjectManager& objMgr = manager();
    objMgr.connectionCache<WorkerSignalsOfRun>(kCacheName)
        .forEach(instanceOf(objMgr), getID(), [&](std::int32_t id, std::int32_t workerSignalID) {
            const auto from = byWorkerSignal.find(workerSignalID);
            if (from == byWorkerSignal.end() || listedBefore.count(id) != 0) return;
            receivers.emplace_back(id, from->second);
        });
    // Written after the walk: the cursor's rows stay as they were found.
    for (const auto& receiver : receivers) {
        checkedSignalIDs.push_back(receiver.first);
        boost::shared_ptr<Signal> signal;
        if (Signal::lookupSignal(receiver.first, signal, objMgr)) signal->setChecked(receiver.second->getChecked());
    }
}

}  // namespace kiv
