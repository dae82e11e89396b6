// The worker settings of a run streamed from a parallel worker.
#include "kivstore/Objects/Set.hpp"

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

void Set::getWorkerSettings(std::int64_t& workerInstanceID, int& workerRunID, bool& streaming,
                            bool& hasSignals) const {
    // The four outputs are filled in one transaction, so the caller gets them as one set.
    manager().runSafeTransaction([&] {
        workerInstanceID = run().getPropertyInt64(strings::WorkerInstanceID);
        workerRunID = run().getPropertyInt32(strings::WorkerRunID);
        // Stored as an integer, 1 for a streaming copy; any nonzero value counts.
        streaming = run().getPropertyInt32(strings::WorkerIsStreaming) != 0;
        hasSignals = getNumberOfSignals(AllQuery) > 0;
    });
}

bool Set::wasStreamedFromWorker() const {
    bool streamed = false;
    // Zero stands for no worker run. A finished copy made by copyRunFromWorker carries the id too,
    // so it also answers true.
    manager().runSafeTransaction([&] { streamed = run().getPropertyInt32(strings::WorkerRunID) != 0; });
    return streamed;
}

}  // namespace kiv
