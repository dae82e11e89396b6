// The streaming settings of a signal row: shared-memory writers, the
// stream-to-file ids of a logged signal, worker streaming, and observers.
#include <unordered_set>

#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// The rows of the class whose reference property names the object.
void rowsReferring(ObjectManager& manager, const std::string& className, const std::string& reference,
                   ObjectRef& object, boost::ptr_vector<ObjectRef>& rows) {
    // The constraint keeps the address of object, so the object must outlive the search.
    manager.findObjects(className, {}, rows, {ObjectConstraint(reference, &object)});
}

// The signal whose settings a channel of a matrix or the real part of a
// composite complex value hands on; null for any other signal.
boost::shared_ptr<Signal> settingsOwnerAbove(const Signal::SignalImpl& signal) {
    // Both tests must fail for a signal to stand on its own; passing either one sends the caller
    // to the parent.
    if (signal.getChannel(false).empty() && !signal.isRealPartOfCompositeComplex(true)) {
        return boost::shared_ptr<Signal>();
    }
    bool found = false;
    // The flag is not needed, as a missing parent comes back as null and ends the walk in
    // writeUpTheChain.
    return signal.getParent(found);
}

// Applies write to the signal and then up the chain of owners above it.
template <class Write>
void writeUpTheChain(Signal::SignalImpl& signal, const Write& write) {
    write(signal);
    // The signal's own id is entered first, so a loop back to the start ends too. If 7 has parent
    // 3 and 3 has parent 7, the rows of 7 and 3 are each written once and the second visit to 7
    // stops the walk.
    std::unordered_set<int> visited = {signal.getID()};
    boost::shared_ptr<Signal> owner = settingsOwnerAbove(signal);
    // A parent link back into the chain would never end it.
    while (owner && visited.insert(owner->getID()).second) {
        write(*owner->getImpl());
        // The next owner is worked out before the assignment lets go of the current one, so the
        // implementation being read stays alive.
        owner = settingsOwnerAbove(*owner->getImpl());
    }
}

}  // namespace

// ---- Shared-memory writers ----

Signal::WriterList Signal::SignalImpl::getSharedMemoryWriters() const {
    WriterList writers;
    manager().runSafeTransaction([&] {
        // The stored count decides how many lists come back, not the path rows. With a count of 3
        // and paths only for writers 0 and 2, the middle list is present but empty.
        const std::int32_t count = row().getPropertyInt32(strings::NumWriters);
        // This leaves only the lambda; the method then returns an empty list.
        if (count <= 0) return;
        const orq::ClassHandle paths = manager().requireClass(strings::WriterBlockPath);
        const orq::ObjectHandle self = row().getObjRef();
        // The query is bound to the addresses of writer and path: it takes the index from one and
        // puts each result into the other. Both are declared before the query so that they outlive
        // it.
        std::int32_t writer = 0;
        std::u16string path;
        std::unique_ptr<orq::Query> query = manager().createObjectQuery();
        query->addObjectConstraint(ObjectManager::requireProperty(paths, strings::Signal), true, self);
        query->addConstraint(ObjectManager::requireProperty(paths, strings::WriterIndex), orq::MatchEqual, &writer);
        query->addResultProperty(ObjectManager::requireProperty(paths, strings::BlockPath), &path);
        query->setOrderByProperty(ObjectManager::requireProperty(paths, strings::OrderingIndex),
                                  orq::Query::Ascending);
        // One prepared query, run once per writer with the index rebound.
        for (writer = 0; writer < count; ++writer) {
            writers.emplace_back();
            orq::Query::Cursor cursor = query->execute();
            while (cursor.getNextResult()) writers.back().push_back(path);
        }
    });
    return writers;
}

void Signal::SignalImpl::setSharedMemoryWriters(const WriterList& writers) {
    // The removal, the count and the new rows share one transaction, as getSharedMemoryWriters
    // needs the count and the rows to agree.
    manager().runSafeTransaction([&] {
        // Old rows have to go first, or their paths would mix with the new ones under the same
        // writer index.
        removeWriterBlockPaths();
        row().setPropertyInt32(strings::NumWriters, static_cast<std::int32_t>(writers.size()));
        orq::ClassHandle paths = manager().requireClass(strings::WriterBlockPath);
        const orq::ObjectHandle self = row().getObjRef();
        std::int32_t writer = 0;
        std::int32_t order = 0;
        std::u16string path;
        // The builder reads its values through the addresses bound below, so each createObject
        // call stores what writer, order and path hold at that moment.
        std::unique_ptr<orq::ObjectBuilder> builder = manager().createObjectConstructor(paths);
        builder->setPropertyValueSource(ObjectManager::requireProperty(paths, strings::Signal), &self);
        builder->setPropertyValueSource(ObjectManager::requireProperty(paths, strings::WriterIndex), &writer);
        builder->setPropertyValueSource(ObjectManager::requireProperty(paths, strings::OrderingIndex), &order);
        builder->setPropertyValueSource(ObjectManager::requireProperty(paths, strings::BlockPath), &path);
        for (const std::vector<std::u16string>& blockPaths : writers) {
            // Order restarts for each writer, while writer advances even past an empty list. The
            // input {a, b}, {}, {c} gives the rows (0, 0, a), (0, 1, b) and (2, 0, c) with a
            // stored count of 3.
            order = 0;
            for (const std::u16string& p : blockPaths) {
                path = p;
                builder->createObject();
                ++order;
            }
            ++writer;
        }
    });
}

// Leaves NumWriters as it is, so a caller has to write the matching count itself, as
// setSharedMemoryWriters does.
void Signal::SignalImpl::removeWriterBlockPaths() {
    boost::ptr_vector<ObjectRef> rows;
    rowsReferring(manager(), strings::WriterBlockPath, strings::Signal, row(), rows);
    for (ObjectRef& path : rows) path.removeObject();
}

// ---- Logging to a file ----

void Signal::SignalImpl::setStreamToFileIDs(const std::uint64_t& timeID, const std::uint64_t& dataID,
                                            const std::uint64_t& writersID, const std::uint64_t& varDimsID) {
    // The owners above get the same four ids as the signal. The ids are stored as signed 64-bit
    // values and cast back on reading, so the largest unsigned value is kept as -1 and returns
    // unchanged.
    writeUpTheChain(*this, [&](SignalImpl& signal) {
        ObjectRef& r = signal.row();
        r.setPropertyInt64(strings::TimeR2, static_cast<std::int64_t>(timeID));
        r.setPropertyInt64(strings::DataR2, static_cast<std::int64_t>(dataID));
        r.setPropertyInt64(strings::DSMWritersR2, static_cast<std::int64_t>(writersID));
        r.setPropertyInt64(strings::VarDimsR2, static_cast<std::int64_t>(varDimsID));
    });
}

// Reads this row alone without asking a parent, which suffices because setStreamToFileIDs writes
// the signal's own row as well as those above it.
void Signal::SignalImpl::getStreamToFileIDs(std::uint64_t& timeID, std::uint64_t& dataID, std::uint64_t& writersID,
                                            std::uint64_t& varDimsID) const {
    timeID = static_cast<std::uint64_t>(row().getPropertyInt64(strings::TimeR2));
    dataID = static_cast<std::uint64_t>(row().getPropertyInt64(strings::DataR2));
    writersID = static_cast<std::uint64_t>(row().getPropertyInt64(strings::DSMWritersR2));
    varDimsID = static_cast<std::uint64_t>(row().getPropertyInt64(strings::VarDimsR2));
}

void Signal::SignalImpl::setDisableCompressedTimeForLogToFile(bool disable) {
    // Goes up the chain like the file ids, so a channel and the signals that own its settings
    // agree on the flag.
    writeUpTheChain(*this, [&](SignalImpl& signal) {
        signal.row().setPropertyInt32(strings::DisableCompressedTimeForLogToFile, disable ? 1 : 0);
    });
}

bool Signal::SignalImpl::getDisableCompressedTimeForLogToFile() const {
    return row().getPropertyInt64(strings::DisableCompressedTimeForLogToFile) != 0;
}

// ---- Streaming runs and workers ----

void Signal::SignalImpl::setIsActivelyStreaming(const bool& streaming) {
    // The flag belongs to the run, so setting it through one signal changes the answer for the
    // run's other signals. Without a parent run the call does nothing.
    const boost::shared_ptr<Set> run = getParentSet();
    if (run) run->setIsActivelyStreaming(streaming);
}

bool Signal::SignalImpl::getIsActivelyStreaming() const {
    const boost::shared_ptr<Set> run = getParentSet();
    return run && run->isActivelyStreaming();
}

bool Signal::SignalImpl::isRunStreamingOnWorker() const {
    const boost::shared_ptr<Set> run = getParentSet();
    return run && run->isRunStreamingOnWorker();
}

// Both outputs are set on every path. A worker signal id of 0 ends the lookup with an instance id
// of 0, and a signal without a run also keeps instance id 0 but reports its own worker signal id.
void Signal::SignalImpl::getWorkerSettings(std::int64_t& instanceID, int& workerSignalID) const {
    instanceID = 0;
    workerSignalID = row().getPropertyInt32(strings::WorkerSignalID);
    if (workerSignalID == 0) return;
    const boost::shared_ptr<Set> run = getParentSet();
    if (!run) return;
    // The run reports these three values in the same call; they are received here and dropped.
    int workerRunID = 0;
    bool streaming = false;
    bool hasSignals = false;
    run->getWorkerSettings(instanceID, workerRunID, streaming, hasSignals);
}

void Signal::SignalImpl::setWorkerSignalID(const int* workerSignalID) {
    requireNonNull({workerSignalID});
    // The caller's address is passed on, so in a bulk update the value must live until the commit.
    row().setPropertyWithBulkSupport(strings::WorkerSignalID, workerSignalID);
}

bool Signal::SignalImpl::getIsActivelyStreamingFromWorker() const {
    // This flag sits in the signal's own row and is independent of the run's flag that
    // getIsActivelyStreaming reads.
    return row().getPropertyInt32(strings::WorkerIsStreaming) != 0;
}

void Signal::SignalImpl::setInstrumentedSignalUUID(const std::int64_t* uuid) {
    requireNonNull({uuid});
    row().setPropertyWithBulkSupport(strings::InstrumentedSignalUUID, uuid);
}

std::int64_t Signal::SignalImpl::getInstrumentedSignalUUID() const {
    return row().getPropertyInt64(strings::InstrumentedSignalUUID);
}

Signal::SharedMemoryType Signal::SignalImpl::getSharedMemoryType() const {
    const std::int32_t stored = row().getPropertyInt32(strings::SharedMemoryType);
    // A stored number outside the known range reads as no shared memory, so the cast below never
    // yields a value the enumeration does not name at its ends.
    if (stored < GLOBAL_SHARED_MEMORY || stored > MERGE_SHARED_MEMORY) return NO_SHARED_MEMORY;
    return static_cast<SharedMemoryType>(stored);
}

void Signal::SignalImpl::setSharedMemoryType(const SharedMemoryType& type) {
    row().setPropertyInt32(strings::SharedMemoryType, static_cast<std::int32_t>(type));
}

// ---- Observers ----

std::int64_t Signal::SignalImpl::getObserverUUID() const {
    boost::ptr_vector<ObjectRef> observers;
    rowsReferring(manager(), strings::SignalObservers, strings::SignalID, row(), observers);
    // With several observers only the first row found counts; 0 means that there is none.
    return observers.empty() ? 0 : observers.front().getPropertyInt64(strings::ClientUUID);
}

void Signal::SignalImpl::removeSignalObserver(ObjectRef& observer) {
    boost::ptr_vector<ObjectRef> parameters;
    rowsReferring(manager(), strings::ObserverParams, strings::SignalObserverID, observer, parameters);
    // The parameters are found through their reference to the observer, so they go before it;
    // otherwise they would be left pointing at a removed row.
    for (ObjectRef& parameter : parameters) removeObserverParam(parameter);
    observer.removeObject();
}

void Signal::SignalImpl::removeAllSignalObservers() {
    boost::ptr_vector<ObjectRef> observers;
    rowsReferring(manager(), strings::SignalObservers, strings::SignalID, row(), observers);
    // Each observer goes through removeSignalObserver so that its parameter rows are removed with
    // it.
    for (ObjectRef& observer : observers) removeSignalObserver(observer);
}

void Signal::SignalImpl::removeObserverParam(ObjectRef& parameter) { parameter.removeObject(); }

}  // namespace kiv
