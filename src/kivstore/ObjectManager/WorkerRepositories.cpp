// The client's side of parallel workers: the record of each worker it knows
// and the import of the runs a worker wrote into its own database.
#include "kivstore/ObjectManager/ObjectManager.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <fsys/operations.hpp>
#include <hostarray/hx.hpp>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/ObjectManager/WorkerRunImport.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

std::unique_ptr<WorkerRunImport>& installedImport() {
    static std::unique_ptr<WorkerRunImport> import;
    return import;
}

// One entry of the description's run list.
struct WorkerRun {
    std::int32_t runID = 0;
    bool streaming = false;
    // Streaming runs only.
    std::u16string name;
    std::u16string model;
    double startTime = 0.0;
    double stopTime = 0.0;
};

// A worker description as the host passes it, checked in full before
// anything is written.
struct WorkerDescription {
    std::int64_t instanceID = 0;
    std::u16string repoLocation;
    std::u16string hostName;
    std::int32_t taskID = 0;
    std::u16string taskName;
    std::vector<WorkerRun> runs;
};

[[noreturn]] void raiseInvalidDescription() {
    raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InvalidData));
}

const hxArray* requiredField(const hxArray* structure, hxIndex element, const char* name) {
    const hxArray* field = hxGetField(structure, element, name);
    if (field == nullptr) raiseInvalidDescription();
    return field;
}

// The characters of a character array; any other class reads as empty.
std::u16string textOf(const hxArray* field) {
    if (!hxIsChar(field)) return std::u16string();
    return std::u16string(hxGetChars(field), hxGetNumberOfElements(field));
}

std::int64_t instanceIDOf(const hxArray* field) {
    const hxClassID cls = hxGetClassID(field);
    if ((cls != HX_INT64_CLASS && cls != HX_UINT64_CLASS) || !hxIsScalar(field)) raiseInvalidDescription();
    // A uint64 id keeps its bits.
    std::int64_t id = 0;
    std::memcpy(&id, hxGetData(field), sizeof id);
    return id;
}

bool isNumericScalar(const hxArray* field) { return hxIsNumeric(field) && hxIsScalar(field); }

// A numeric scalar truncated to int32; a value outside the range (or NaN)
// has no int32 to stand for it.
std::int32_t truncatedInt32Of(const hxArray* field) {
    if (!isNumericScalar(field)) raiseInvalidDescription();
    const double value = std::trunc(hxGetScalar(field));
    if (!(value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())) {
        raiseInvalidDescription();
    }
    return static_cast<std::int32_t>(value);
}

// A run id: a numeric scalar holding a whole number.
std::int32_t runIDOf(const hxArray* field) {
    const std::int32_t id = truncatedInt32Of(field);
    if (static_cast<double>(id) != hxGetScalar(field)) raiseInvalidDescription();
    return id;
}

double doubleScalarOf(const hxArray* field) {
    if (!hxIsDouble(field) || !hxIsScalar(field)) raiseInvalidDescription();
    return hxGetScalar(field);
}

bool firstLogicalOf(const hxArray* field) {
    if (!hxIsLogical(field) || hxIsEmpty(field)) raiseInvalidDescription();
    return hxGetLogicals(field)[0];
}

std::vector<WorkerRun> runsOf(const hxArray* runs) {
    if (!hxIsStruct(runs)) raiseInvalidDescription();
    std::vector<WorkerRun> out(hxGetNumberOfElements(runs));
    for (hxIndex i = 0; i < out.size(); ++i) {
        WorkerRun& run = out[i];
        run.runID = runIDOf(requiredField(runs, i, "RunID"));
        run.streaming = firstLogicalOf(requiredField(runs, i, "IsStreaming"));
        if (!run.streaming) continue;
        run.name = textOf(requiredField(runs, i, "Name"));
        run.model = textOf(requiredField(runs, i, "Model"));
        run.startTime = doubleScalarOf(requiredField(runs, i, "StartTime"));
        run.stopTime = doubleScalarOf(requiredField(runs, i, "StopTime"));
    }
    return out;
}

// Only the first element of the description is read.
WorkerDescription readDescription(const hxArray* description, bool withRuns) {
    if (description == nullptr || !hxIsStruct(description) || hxIsEmpty(description)) raiseInvalidDescription();
    WorkerDescription out;
    out.instanceID = instanceIDOf(requiredField(description, 0, "InstanceID"));
    out.repoLocation = textOf(requiredField(description, 0, "ORQPath"));
    out.hostName = textOf(requiredField(description, 0, "HostName"));
    out.taskID = truncatedInt32Of(requiredField(description, 0, "TaskID"));
    out.taskName = textOf(requiredField(description, 0, "TaskName"));
    if (withRuns) out.runs = runsOf(requiredField(description, 0, "Runs"));
    return out;
}

WorkerRunImport& runImport() {
    WorkerRunImport* import = WorkerRunImport::current();
    if (import == nullptr) raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InternalError));
    return *import;
}

}  // namespace

WorkerRunImport::~WorkerRunImport() = default;

WorkerRunImport* WorkerRunImport::current() { return installedImport().get(); }

std::unique_ptr<WorkerRunImport> WorkerRunImport::install(std::unique_ptr<WorkerRunImport> import) {
    std::swap(installedImport(), import);
    return import;
}

void ObjectManager::addWKPWorker(const hxArray_tag* description) {
    const WorkerDescription worker = readDescription(description, false);
    runSafeTransaction([&] {
        boost::ptr_vector<ObjectRef> known;
        findObjects(strings::InstanceID, {FindConstraint(strings::IDLower, worker.instanceID, orq::MatchEqual)}, known);
        if (known.empty()) {
            const std::int32_t isWorker = 1;
            createObject(strings::InstanceID,
                         {PropertySpec(strings::IDLower, &worker.instanceID, PropInt64),
                          PropertySpec(strings::IsWKPWorker, &isWorker, PropInt32),
                          PropertySpec(strings::RepoLocation, &worker.repoLocation, PropUString),
                          PropertySpec(strings::HostName, &worker.hostName, PropUString),
                          PropertySpec(strings::TaskID, &worker.taskID, PropInt32),
                          PropertySpec(strings::TaskName, &worker.taskName, PropUString)},
                         false);
            return;
        }
        // The database stays where the worker was first seen.
        ObjectRef& record = known.front();
        record.setPropertyUString(strings::HostName, worker.hostName);
        record.setPropertyInt32(strings::TaskID, worker.taskID);
        record.setPropertyUString(strings::TaskName, worker.taskName);
    });
}

void ObjectManager::updateWKPRuns(const hxArray_tag* description, std::vector<std::int32_t>& newRuns,
                                  std::vector<std::int32_t>& streamingRuns, std::vector<std::int32_t>& signals,
                                  std::vector<std::int32_t>& copiedWorkerRuns) {
    const WorkerDescription worker = readDescription(description, true);
    // Opening a path creates a database there: a worker that never wrote
    // one would be left a stray file with records of its instance.
    if (!fsys::is_regular_file(worker.repoLocation)) {
        raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::NoWorkerRepository, {worker.repoLocation}));
    }
    WorkerRunImport& import = runImport();

    // Lives for this call only; its destruction closes the worker's database,
    // also when the import fails.
    ObjectManager workerManager;
    workerManager.setInstanceID(static_cast<std::uint64_t>(worker.instanceID));
    workerManager.setDatabaseLocation(worker.repoLocation);
    workerManager.runSafeTransaction([&] {
        runSafeTransaction([&] {
            for (const WorkerRun& run : worker.runs) {
                int newRunID = 0;
                int streamingRunID = 0;
                if (!run.streaming) {
                    newRunID =
                        import.copyRun(*this, workerManager, run.runID, streamingRunID, worker.taskName, signals);
                    // A run copied before is not listed again.
                    if (newRunID != 0) copiedWorkerRuns.push_back(run.runID);
                } else {
                    newRunID = import.createStreamingRun(*this, run.runID, worker.instanceID, run.name, run.model,
                                                         worker.hostName, worker.taskName, run.startTime, run.stopTime);
                }
                if (newRunID != 0) newRuns.push_back(newRunID);
                if (streamingRunID != 0) streamingRuns.push_back(streamingRunID);
            }
        });
    });
}

}  // namespace kiv
