/*
 * Decides which signals' stored chunks are worth joining into larger ones and runs the workers
 * that do it, either for listed signals, for one signal or for a whole run. The merging entry
 * points meet in one helper that trims a signal's growing chunk and then rewrites its chunks
 * through a reader and a writer. Each public operation that changes data opens its own
 * transaction, so the helper and the interleaving worker rely on being called inside one. The
 * run-wide path reads its totals through a query kept with the connection instead of loading each
 * signal.
 */
#include "kivstore/storage/RunDataOptimization.hpp"

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkMergeWorker.hpp"
#include "kivstore/storage/ChunkMerging.hpp"
#include "kivstore/storage/ChunkReader.hpp"
#include "kivstore/storage/GrowingChunk.hpp"
#include "kivstore/storage/ChunkWriter.hpp"
#include "kivstore/storage/InterleaveWorker.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.RunChunkTotals";

// The chunk totals of a run's signals that have chunks.
class RunChunkTotals : public ConnectionCache {
public:
    // The query is given the addresses of this object's members: constraints read runID and
    // noChunks through them, and each fetched row overwrites row, bytes and numChunks. The object
    // must therefore stay in place as long as the query is used.
    explicit RunChunkTotals(ObjectManager& manager) {
        const orq::ClassHandle signal = manager.requireClass(strings::Signal);
        const orq::PropertyHandle chunks = ObjectManager::requireProperty(signal, strings::LastChunkIndex);
        query = manager.createObjectQuery();
        query->addConstraint(ObjectManager::requireProperty(signal, strings::FK_SetID), orq::MatchEqual, &runID);
        query->addConstraint(chunks, orq::MatchGreater, &noChunks);
        query->addResultObject(signal, &row);
        query->addResultProperty(ObjectManager::requireProperty(signal, strings::TotalNumBytesWritten), &bytes);
        query->addResultProperty(chunks, &numChunks);
    }

    std::unique_ptr<orq::Query> query;
    std::int32_t runID = 0;
    const std::int32_t noChunks = 0;
    orq::ObjectHandle row;
    std::int64_t bytes = 0;
    std::int32_t numChunks = 0;
};

void mergeSignalChunks(std::int32_t signalID, ObjectManager& manager) {
    // A chunk still growing carries capacity past its samples; the merge
    // reads it at its exact size.
    cutReservedTailOfSignal(manager, signalID);
    ChunkMergeWorker worker(signalID, std::make_shared<ChunkReader>(signalID, manager),
                            std::make_shared<ChunkWriter>(signalID, manager));
    worker.run(manager);
}

}  // namespace

// The cheap refusals come first, so the byte total is read only for a loaded, idle signal of
// fixed-size samples with at least two chunks.
bool signalWillBenefitFromChunksMerging(std::int32_t signalID, ObjectManager& manager) {
    if (signalID == 0) return false;
    const std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, signalID);
    if (!signal || signal->getIsActivelyStreaming() || signal->getDimMode() == VARIABLE_SIZE_DIMS) return false;
    const std::int32_t numChunks = signal->getNumChunks();
    if (numChunks <= 1) return false;
    const std::int64_t total = signal->getImplObjectRef()->getPropertyInt64(strings::TotalNumBytesWritten);
    return chunksWillBenefitFromMerging(static_cast<std::uint64_t>(total), static_cast<std::uint64_t>(numChunks));
}

void mergeChunks(const std::vector<std::int32_t>& signalIDs, ObjectManager& manager, bool force) {
    manager.runSafeTransaction([&] {
        for (const std::int32_t id : signalIDs) {
            const std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, id);
            if (!signal) continue;
            // A listed signal may keep its samples in another one, so both the test and the merge
            // go to the holder. With ids 7 and 8 both held by 7, signal 7 is considered twice.
            const std::int32_t holder = signal->getIdOfSignalWhoHasMyData();
            if (!force && !signalWillBenefitFromChunksMerging(holder, manager)) continue;
            mergeSignalChunks(holder, manager);
        }
    });
}

// Works on the given id itself and does not look up a holder, unlike the list overload.
void mergeChunks(std::int32_t signalID, ObjectManager& manager) {
    manager.runSafeTransaction([&] {
        if (signalWillBenefitFromChunksMerging(signalID, manager)) mergeSignalChunks(signalID, manager);
    });
}

void optimizeRunData(std::int32_t runID, ObjectManager& manager) {
    manager.runSafeTransaction([&] {
        boost::shared_ptr<Set> run;
        if (!Set::lookupSet(runID, run, manager) || run->isActivelyStreaming()) return;
        RunChunkTotals& q = manager.connectionCache<RunChunkTotals>(kCacheName);
        // Must be set before execute, since the cached query still carries the run id of its
        // previous use.
        q.runID = runID;
        std::vector<std::int32_t> worthMerging;
        {
            // The ids are collected first and the cursor is closed by the inner scope, so no merge
            // changes signals while the query is still walking over them.
            orq::Query::Cursor cursor = q.query->execute();
            while (cursor.getNextResult()) {
                if (chunksWillBenefitFromMerging(static_cast<std::uint64_t>(q.bytes),
                                                 static_cast<std::uint64_t>(q.numChunks)))
                    worthMerging.push_back(q.row.getID());
            }
        }
        for (const std::int32_t id : worthMerging) mergeSignalChunks(id, manager);
    });
}

bool interleaveSignals(std::vector<std::int32_t> signalIDs, std::int32_t holderID, ObjectManager& manager) {
    // Stays false when the instance is closed and the body never runs.
    bool interleaved = false;
    manager.runSafeTransaction([&] {
        InterleaveWorker worker(signalIDs, holderID);
        // A refusal comes back as false, not as an exception, so the transaction ends normally.
        interleaved = worker.run(manager);
    });
    return interleaved;
}

}  // namespace kiv
