// The run work of the gateway's worker import.
#include "kivstore/ObjectManager/WorkerRunImport.hpp"

#include <memory>

#include "kivstore/Objects/Set.hpp"

namespace kiv {
namespace {

// A stateless adapter: both overrides hand their arguments unchanged to static methods of Set, so
// one installed object can serve any number of imports.
class SetWorkerRunImport : public WorkerRunImport {
public:
    int copyRun(ObjectManager& client, ObjectManager& worker, int workerRunID, int& streamingRunID,
                const std::u16string& taskName, std::vector<std::int32_t>& signals) override {
        return Set::copyRunFromWorker(client, worker, workerRunID, streamingRunID, taskName, signals);
    }

    // Returns 0 when the client already holds a run for this worker run, since Set then makes no
    // second copy.
    int createStreamingRun(ObjectManager& client, int workerRunID, std::int64_t workerInstanceID,
                           const std::u16string& name, const std::u16string& model, const std::u16string& hostName,
                           const std::u16string& taskName, double startTime, double stopTime) override {
        return Set::createWorkerStreamingRun(client, workerRunID, workerInstanceID, name, model, hostName, taskName,
                                             startTime, stopTime);
    }
};

// Initialized for its side effect: the lambda hands the adapter, with its ownership, to
// WorkerRunImport. The bool merely gives the call a variable to initialize.
const bool kInstalled = [] {
    WorkerRunImport::install(std::make_unique<SetWorkerRunImport>());
    return true;
}();

}  // namespace
}  // namespace kiv
