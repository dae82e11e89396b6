#include "kivstore/Objects/Set.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include <hostarray/harray.hpp>
#include <orq/Conditions.hpp>
#include <orq/MatchRelation.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/StoreAccess.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/NotAvailable.hpp"

namespace kiv {

namespace {

const char* const kMainPackage = "kiv";
const char* const kResultObject = "qtr.ResultObject";
const char* const kPreDeleteFunction = "Pelorin.kiv.onPreSignalRunDelete";

// Applications whose runs an instance removal deletes: kiv and KIVComparison.
constexpr std::int32_t kApplicationKiv = 0;
constexpr std::int32_t kApplicationComparison = 2;

// The run-id cache and the run mutex that guards it. The mutex is taken for
// single map operations only, never while the repository is read.
struct RunIDCache {
    std::mutex mutex;
    std::unordered_map<int, std::string> simModes;
};

RunIDCache& runIDCache() {
    static RunIDCache cache;
    return cache;
}

orq::ClassHandle mainClass(ObjectManager& manager, const std::string& name) {
    return storeaccess::requireClass(manager.getRepository()->metamodel().findPackage(kMainPackage), name);
}

std::int32_t readInt32(const orq::ObjectHandle& object, const orq::ClassHandle& cls, const std::string& property) {
    std::int32_t value = 0;
    object.getPropertyValue(storeaccess::requireProperty(cls, property), value);
    return value;
}

// Visible runs of an instance, of every application.
std::vector<orq::ObjectHandle> visibleRuns(ObjectManager& manager, std::int64_t instanceID) {
    const orq::ClassHandle runs = mainClass(manager, strings::DataSet);
    const std::int32_t zero = 0;
    orq::Conditions conditions;
    conditions.addConstraintLegacy(storeaccess::requireProperty(runs, strings::Visible), orq::MatchEqual, zero);
    conditions.addConstraintLegacy(storeaccess::requireProperty(runs, strings::MarkedForDelete), orq::MatchEqual, zero);
    conditions.addConstraintLegacy(storeaccess::requireProperty(runs, strings::InstanceID), orq::MatchEqual, instanceID);
    std::vector<orq::ObjectHandle> found;
    manager.getRepository()->findObjects(runs, conditions, found);
    return found;
}

void deleteAllEqual(ObjectManager& manager, const std::string& className, const std::string& property,
                    std::int64_t value) {
    orq::Repository& repository = *manager.getRepository();
    for (const orq::ObjectHandle& object :
         storeaccess::findEqual(repository, mainClass(manager, className), property, value)) {
        repository.deleteObject(object);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Run-id cache

Set::Set(std::unique_ptr<ObjectRef> ref) : ORM(std::move(ref)) {}

Set::~Set() = default;

std::int32_t Set::getCheckSum() const { return 0; }

void Set::cleanupAssociatedData() {}

bool Set::isRunIDValid(int runID) {
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.simModes.count(runID) != 0;
}

std::string Set::getCachedRunSimMode(int runID) {
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.simModes.find(runID);
    return it == cache.simModes.end() ? std::string() : it->second;
}

void Set::updateRunIDCache() {
    ObjectManager& manager = *KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction(
        [&manager] {
            // A visible run enters with its simulation mode, read through the
            // run model.
            if (!visibleRuns(manager, static_cast<std::int64_t>(manager.getInstanceID())).empty()) {
                raiseNotAvailable("kiv::Set::getSimMode");
            }
        },
        diagnostics);
    checkTransactionDiagnostics(diagnostics);

    // No visible run: the cache holds no run id.
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.simModes.clear();
}

// ---------------------------------------------------------------------------
// Removal

void Set::notifyTessaronPreDelete(bool all, int runID) {
    try {
        const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
        if (!interpreter) return;
        std::vector<harray::array> args;
        args.push_back(harray::create(all ? "all" : "run"));
        harray::array id = harray::adopt(hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL));
        *static_cast<std::int32_t*>(hxGetData(id.get())) = runID;
        args.push_back(std::move(id));
        hostcall::evaluateAndWait(interpreter, kPreDeleteFunction, std::move(args), 0);
    } catch (...) {
        hostcall::discardCurrentException();
    }
}

void Set::removeInstance(ObjectManager& manager, std::int64_t instanceID) {
    orq::Repository& repository = *manager.getRepository();

    const orq::ClassHandle runs = mainClass(manager, strings::DataSet);
    for (const orq::ObjectHandle& run : storeaccess::findEqual(repository, runs, strings::InstanceID, instanceID)) {
        const std::int32_t application = readInt32(run, runs, strings::Application);
        if (application == kApplicationKiv || application == kApplicationComparison) {
            raiseNotAvailable("kiv::Set::removeHelper");
        }
    }

    const orq::ClassHandle signals = mainClass(manager, strings::Signal);
    for (const orq::ObjectHandle& signal :
         storeaccess::findEqual(repository, signals, strings::InstanceID, instanceID)) {
        if (readInt32(signal, signals, strings::FK_SetID) == 0) raiseNotAvailable("kiv::Signal::remove");
    }

    for (const std::string* className :
         {&strings::OverwriteSet, &strings::RunNumberByRunID, &strings::MinMaxOrderIndex,
          &strings::PlottedComparisonSignal}) {
        deleteAllEqual(manager, *className, strings::InstanceID, instanceID);
    }

    if (!okToRemoveFromInstanceTable(manager, instanceID)) return;
    const std::vector<orq::ObjectHandle> records =
        storeaccess::findEqual(repository, mainClass(manager, strings::InstanceID), strings::IDLower, instanceID);
    if (!records.empty()) repository.deleteObject(records.front());
}

bool Set::okToRemoveFromInstanceTable(ObjectManager& manager, std::int64_t instanceID) {
    if (instanceID == static_cast<std::int64_t>(ObjectManager::SBOLT_INSTANCE_ID)) return false;
    orq::Repository& repository = *manager.getRepository();
    const orq::ClassHandle instances = mainClass(manager, strings::InstanceID);
    const std::vector<orq::ObjectHandle> records =
        storeaccess::findEqual(repository, instances, strings::IDLower, instanceID);
    if (!records.empty() && readInt32(records.front(), instances, strings::IsClosed) == 0) return false;
    return storeaccess::findEqual(repository, mainClass(manager, kResultObject), strings::InstanceID, instanceID)
        .empty();
}

// ---------------------------------------------------------------------------
// Closed instances

void Set::getClosedInstances(ObjectManager& manager, std::vector<std::int64_t>& instanceIDs) {
    orq::Repository& repository = *manager.getRepository();
    const orq::ClassHandle instances = mainClass(manager, strings::InstanceID);
    const orq::PropertyHandle id = storeaccess::requireProperty(instances, strings::IDLower);
    const std::vector<orq::ObjectHandle> closed =
        storeaccess::findEqual(repository, instances, strings::IsClosed, static_cast<std::int32_t>(1));
    instanceIDs.resize(closed.size());
    for (std::size_t i = 0; i < closed.size(); ++i) closed[i].getPropertyValue(id, instanceIDs[i]);
}

void Set::removeClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns) {
    pndiag::util::diagnostics diagnostics = pndiag::util::diagnostics::getEmptyInstance();
    manager.safeTransaction([&manager, onlyWithoutVisibleRuns] { helperRemoveClosedInstances(manager, onlyWithoutVisibleRuns); },
                            diagnostics);
    checkTransactionDiagnostics(diagnostics);
}

void Set::helperRemoveClosedInstances(ObjectManager& manager, bool onlyWithoutVisibleRuns) {
    std::vector<std::int64_t> closed;
    getClosedInstances(manager, closed);
    for (const std::int64_t instanceID : closed) {
        if (onlyWithoutVisibleRuns && !visibleRuns(manager, instanceID).empty()) continue;
        removeInstance(manager, instanceID);
    }
}

}  // namespace kiv
