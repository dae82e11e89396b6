/*
 * Represents a stored run as an object over its repository row, and creates, copies, lists and
 * looks up such runs. A new run is built by init inside one transaction, which adds its list
 * position, run number, date, metadata object and name; an existing row is wrapped by
 * getSetFromObjRef, which picks the class registered under the name stored in the row. The
 * property methods reach the row through run(), which raises an error when there is none. Two
 * process-wide stores, the run-id cache and the registered creators, are shared between threads,
 * and each has its own mutex.
 */
#include "kivstore/Objects/Set.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/variant/get.hpp>
#include <hostarray/harray.hpp>
#include <intl/convert.hpp>
#include <orq/ObjectHandle.hpp>

#include "kivstore/ObjectManager/Element.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/RunDate.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/Checksum.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::instanceOf;
using runstore::Refs;
using runstore::equal;
using runstore::mainManager;

namespace {

// Host functions called by name: the first receives "all" or "run" and a run id, the second a run
// id and the name of the application the run is leaving.
const char* const kPreDeleteFunction = "Pelorin.kiv.onPreSignalRunDelete";
const char* const kAppMovedFunction = "Pelorin.kiv.handleRunAppMoved";

// The run-id cache and the run mutex that guards it. The mutex is taken for
// single map operations only, never while the repository is read, so it
// always comes after the repository lock.
struct RunIDCache {
    std::mutex mutex;
    // The presence of a key is what makes a run id valid; the mapped mode may be empty, as it is
    // for a run that init has just created.
    std::unordered_map<int, std::string> simModes;
};

// A function-local static is built on first use, and the language makes that initialisation safe
// between threads.
RunIDCache& runIDCache() {
    static RunIDCache cache;
    return cache;
}

// The registered run classes. Registration may come from another module's
// thread while runs are looked up, so the maps have a lock of their own.
struct SetCreators {
    std::mutex mutex;
    // A newRun creator makes a run with a fresh row from a manager, while a wrapRun creator takes
    // over a row that exists already. Both are registered under the same class name.
    std::map<std::string, Set::NewSetCreator> newRun;
    std::map<std::string, Set::WrapSetCreator> wrapRun;
};

SetCreators& setCreators() {
    static SetCreators creators;
    return creators;
}

std::int32_t flagValue(bool on) { return on ? 1 : 0; }

// The body shared by both orders of the visible-run list.
void visibleRunsQuery(ObjectManager& manager, Set::Application application, Refs& out, std::int64_t instanceID,
                      orq::Query::SortOrder order) {
    // Visible is stored inverted, so 0 selects the runs that are shown. An instanceID of 0 stands
    // for the manager's own instance.
    std::vector<FindConstraint> conditions = {
        equal(strings::Visible, std::int32_t(0)),
        equal(strings::MarkedForDelete, std::int32_t(0)),
        equal(strings::InstanceID, instanceID != 0 ? instanceID : instanceOf(manager)),
    };
    // AllApplications adds no application condition. AllKIV starts with the kiv runs and gets the
    // comparison runs from a second search below.
    if (application != Set::AllApplications) {
        conditions.push_back(
            equal(strings::Application, std::int32_t(application == Set::AllKIV ? Set::kiv : application)));
    }
    appendFound(manager, strings::DataSet, conditions, out, {}, strings::OrderIndex, order);
    // The application condition is the last one here, because AllKIV took the branch above, so
    // replacing back() changes the application and keeps the other three conditions.
    if (application == Set::AllKIV) {
        // The comparison runs follow the inspector's own, always ascending.
        conditions.back() = equal(strings::Application, std::int32_t(Set::KIVComparison));
        appendFound(manager, strings::DataSet, conditions, out, {}, strings::OrderIndex, orq::Query::Ascending);
    }
}

// Wraps the query in a transaction of its own; updateRunIDCache calls visibleRunsQuery directly
// because it already has one open.
void runVisibleRunsQuery(ObjectManager& manager, Set::Application application, Refs& out, std::int64_t instanceID,
                         orq::Query::SortOrder order) {
    manager.runSafeTransaction([&] { visibleRunsQuery(manager, application, out, instanceID, order); });
}

// Changes just the ASCII letters A to Z, so the result does not depend on the locale, and bytes of
// multi-byte characters pass through unchanged.
std::string lowerCaseBytes(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

Set::Set(std::unique_ptr<ObjectRef> run) : ORM(std::move(run)) {}

// The manager must be stored before init runs, since init and the setters it calls reach the
// repository through it. The single transaction keeps a half-built run from staying behind when a
// step fails.
Set::Set(ObjectManager& manager, bool numbered) {
    m_pObjectManager = &manager;
    manager.runSafeTransaction([this, numbered] { init(numbered); });
}

Set::Set(bool numbered) : Set(mainManager(), numbered) {}

Set::~Set() = default;

std::int32_t Set::getCheckSum() const { return 0; }

void Set::cleanupAssociatedData() {}

// Creates the row first, because its object id is needed for the cache entry and the run-number
// row. With numbered false the run gets no run number and the counter stays as it is.
void Set::init(bool numbered) {
    ObjectManager& objMgr = manager();
    const std::int64_t instanceID = instanceOf(objMgr);
    m_pObject = objMgr.createObject(strings::DataSet, {PropertySpec(strings::InstanceID, &instanceID, PropInt64)}, true);
    const int runID = getID();
    // The id counts as valid from here on, with an empty mode until setSimMode replaces it. The
    // steps that follow sit in the try block so that a failure can remove the entry.
    cacheRunID(runID, std::string());
    try {
        const std::u16string nameTemplate = getRunNameTemplate(objMgr);

        Refs orderRecords;
        appendFound(objMgr, strings::MinMaxOrderIndex, {equal(strings::InstanceID, instanceID)}, orderRecords);
        // A position is assigned only when exactly one record exists for the instance; with none
        // or several, the order index is not set here.
        if (orderRecords.size() == 1) {
            ObjectRef& record = orderRecords.front();
            int position = 0;
            // The record keeps the lowest and highest positions handed out. Showing at the top
            // extends the low end, so a MinIndex of -3 gives -4; otherwise the high end grows, so
            // a MaxIndex of 7 gives 8. The new bound is written back for the next run.
            if (record.getPropertyInt32(strings::ShowAtTop) != 0) {
                position = runstore::steppedWithin(record.getPropertyInt32(strings::MinIndex), -1);
                record.setPropertyInt32(strings::MinIndex, position);
            } else {
                position = runstore::steppedWithin(record.getPropertyInt32(strings::MaxIndex), 1);
                record.setPropertyInt32(strings::MaxIndex, position);
            }
            setOrderIndex(position);
        }

        if (numbered) {
            Refs counters;
            // The row whose FK_SetID is 0 belongs to no run: it is the instance's counter and
            // holds the last run number given out.
            appendFound(objMgr, strings::RunNumberByRunID,
                        {equal(strings::FK_SetID, std::int32_t(0)), equal(strings::InstanceID, instanceID)}, counters);
            std::int32_t number = 1;
            // The first numbered run of an instance creates the counter with the value 1 and takes
            // number 1 itself.
            if (counters.empty()) {
                const std::int32_t counterID = 0;
                objMgr.createObject(strings::RunNumberByRunID,
                                    {PropertySpec(strings::FK_SetID, &counterID, PropInt32),
                                     PropertySpec(strings::InstanceID, &instanceID, PropInt64),
                                     PropertySpec(strings::RunNumber, &number, PropInt32)},
                                    false);
            } else {
                // A counter at 7 moves to 8, and 8 becomes this run's number. A counter at the
                // int32 maximum raises an error instead of wrapping.
                number = runstore::steppedWithin(counters.front().getPropertyInt32(strings::RunNumber), 1);
                counters.front().setPropertyInt32(strings::RunNumber, number);
            }
            // A second kind of row in the same class ties the number to this run's id, apart from
            // the shared counter.
            objMgr.createObject(strings::RunNumberByRunID,
                                {PropertySpec(strings::FK_SetID, &runID, PropInt32),
                                 PropertySpec(strings::RunNumber, &number, PropInt32),
                                 PropertySpec(strings::InstanceID, &instanceID, PropInt64)},
                                false);
        }

        setDate(getCurrentLocalTime());
        // The metadata object points back to the run through this handle, so the run's row has to
        // exist before it.
        const orq::ObjectHandle runHandle = m_pObject->getObjRef();
        m_metaData = objMgr.createObject(strings::OutputMetaData,
                                         {PropertySpec(strings::DataSet, &runHandle, PropObjectRef)}, true);
        setName(nameTemplate);
    } catch (...) {
        // The transaction takes the row back; the cache must not keep its id.
        eraseCachedRunID(runID);
        // Rethrown so that the transaction around init sees the failure too.
        throw;
    }
}

// The common gate to the row: a missing or null reference raises InternalError, so the property
// methods need no check of their own.
ObjectRef& Set::run() const {
    ObjectRef* ref = getObjectReference();
    if (ref == nullptr || ref->isNull()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return *ref;
}

ObjectManager& Set::manager() const {
    if (m_pObjectManager == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return *m_pObjectManager;
}

// ---------------------------------------------------------------------------
// Properties of the run object

int Set::getID() const { return run().getObjectID(); }

// Gives the name as stored, with its tokens still in place.
std::u16string Set::getName() const { return run().getPropertyUString(strings::UName); }

void Set::setName(const std::u16string& name) const { run().setPropertyUString(strings::UName, name); }

Set::Application Set::getApplication() const {
    return static_cast<Application>(run().getPropertyInt32(strings::Application));
}

// Setting the current application again does nothing. The host is told only when a run leaves the
// inspector: a move from kiv to ondulon notifies, while one from kiv to KIVComparison does not.
void Set::setApplication(const Application& application, bool notify) const {
    const Application current = getApplication();
    if (application == current) return;
    const auto inInspector = [](Application app) { return app == kiv || app == KIVComparison; };
    if (notify && inInspector(current) && !inInspector(application)) {
        // The call comes before the property is written, so the run still carries its old
        // application while the host function runs. A failure there is discarded and the move goes
        // on.
        try {
            const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
            if (interpreter) {
                std::vector<harray::array> args;
                args.push_back(hostcall::int32Scalar(getID()));
                args.push_back(harray::create(getStringFromApp(current)));
                // Other threads' transactions wait while this one needs the host.
                TransactionWithHVMGuard guard;
                hostcall::evaluateAndWait(interpreter, kAppMovedFunction, std::move(args), 0);
            }
        } catch (...) {
            hostcall::discardCurrentException();
        }
    }
    run().setPropertyInt32(strings::Application, static_cast<std::int32_t>(application));
}

void Set::setInstanceID(std::int64_t instanceID) const { run().setPropertyInt64(strings::InstanceID, instanceID); }

double Set::getDate() const {
    orq::Value value;
    run().getProperty(strings::Date, value);
    // boost::get throws bad_get when the stored value is not a double, so a row without a proper
    // date gives an exception, not a zero.
    return boost::get<double>(value);
}

void Set::setDate(double date) const { run().setPropertyReal64(strings::Date, date); }

std::string Set::getDateString() const { return formatRunDateString(getDate()); }

int Set::getOrderIndex() const {
    orq::Value value;
    run().getProperty(strings::OrderIndex, value);
    return boost::get<std::int32_t>(value);
}

void Set::setOrderIndex(int orderIndex) const { run().setPropertyInt32(strings::OrderIndex, orderIndex); }

// A run is visible only when both flags are 0; either one being set hides it.
bool Set::isVisible() const {
    if (run().getPropertyInt32(strings::Visible) != 0) return false;
    return run().getPropertyInt32(strings::MarkedForDelete) == 0;
}

// Stored inverted: 1 hides the run.
void Set::setVisible(bool visible) const { run().setPropertyInt32(strings::Visible, flagValue(!visible)); }

namespace {

// Returns 0 when no run is linked, the same value that setLinkedRun takes to clear the link.
int linkedRunID(ObjectRef& run, const std::string& property) {
    std::unique_ptr<ObjectRef> linked;
    run.getPropertyObject(property, linked, strings::DataSet);
    return linked ? linked->getObjectID() : 0;
}

void setLinkedRun(ObjectManager& manager, ObjectRef& run, const std::string& property, int runID) {
    // Clearing writes a plain integer 0 in place of an object reference and needs no lookup.
    if (runID == 0) {
        run.setProperty(property, orq::ConstValue(std::int32_t(0)));
        return;
    }
    bool found = false;
    std::unique_ptr<ObjectRef> linked = manager.findObject(runID, strings::DataSet, found);
    // The target must exist before the link is written, so an unknown id raises NoSuchRun and the
    // former link stays.
    if (!found || !linked) raiseThroughFailureRoutine(msgid::kvr::NoSuchRun);
    run.setPropertyObject(property, *linked);
}

}  // namespace

int Set::getBaselineSetID() const { return linkedRunID(run(), strings::BaselineSetID); }

void Set::setBaselineSetID(int runID) const { setLinkedRun(manager(), run(), strings::BaselineSetID, runID); }

int Set::getCompareToSetID() const { return linkedRunID(run(), strings::CompareToSetID); }

void Set::setCompareToSetID(int runID) const { setLinkedRun(manager(), run(), strings::CompareToSetID, runID); }

// The linked run's name is a property apart from the link itself; setBaselineSetID does not update
// it, so a caller that changes one must see to the other.
std::u16string Set::getBaselineSetName() const { return run().getPropertyUString(strings::BaselineSetName); }

void Set::setBaselineSetName(const std::u16string& name) const {
    run().setPropertyUString(strings::BaselineSetName, name);
}

std::u16string Set::getCompareToSetName() const { return run().getPropertyUString(strings::CompareToSetName); }

void Set::setCompareToSetName(const std::u16string& name) const {
    run().setPropertyUString(strings::CompareToSetName, name);
}

std::u16string Set::getTargetComputer() const { return run().getPropertyUString(strings::TargetComputer); }

void Set::setTargetComputer(const std::u16string& computer) const {
    run().setPropertyUString(strings::TargetComputer, computer);
}

void Set::setModelChecksum(int checksum) const { run().setPropertyInt32(strings::ModelChecksum, checksum); }

bool Set::isActivelyStreaming() const { return run().getPropertyInt32(strings::IsActivelyStreaming) != 0; }

void Set::setIsActivelyStreaming(bool streaming) const {
    run().setPropertyInt32(strings::IsActivelyStreaming, flagValue(streaming));
}

void Set::setRunSignalsToInactive() const { setIsActivelyStreaming(false); }

void Set::setIsHostBasedRunForSwiftbolcSim(bool hostBased) const {
    run().setPropertyInt32(strings::IsHostBasedRunForSwiftboltSim, flagValue(hostBased));
}

bool Set::getWorkerRunImported() const { return run().getPropertyInt32(strings::WorkerRunWasImported) != 0; }

void Set::setWorkerRunImported(bool imported) const {
    run().setPropertyInt32(strings::WorkerRunWasImported, flagValue(imported));
}

bool Set::isRunStreamingOnWorker() const { return run().getPropertyInt32(strings::WorkerIsStreaming) != 0; }

// Set and cleared through setSignalHashesCached; addElement clears it as well.
bool Set::areSignalHashesCached() const { return run().getPropertyInt32(strings::SignalHashesAreCached) != 0; }

void Set::setSignalHashesCached(bool cached) const {
    run().setPropertyInt32(strings::SignalHashesAreCached, flagValue(cached));
}

// The name written here decides which registered creator getSetFromObjRef uses when the row is
// wrapped again.
void Set::setClassNameProperty(const std::string& className) const {
    run().setPropertyStdString(strings::RunClassName, className);
}

// Stores the digest as text, which getSetIDsWithWksVarChecksum later compares for equality.
void Set::setWksVarCheckSum(const Checksum& checksum) const {
    run().setPropertyStdString(strings::WksVarChecksum, checksum.getString());
}

bool Set::getEnableRuntimeChunkMerging() const {
    return run().getPropertyInt32(strings::EnableRuntimeChunkMerging) != 0;
}

void Set::setEnableRuntimeChunkMerging(bool enable) const {
    run().setPropertyInt32(strings::EnableRuntimeChunkMerging, flagValue(enable));
}

bool Set::getEnableOptimizedVisualization() const {
    return run().getPropertyInt32(strings::EnableOptimizedVisualization) != 0;
}

void Set::setEnableOptimizedVisualization(bool enable) const {
    run().setPropertyInt32(strings::EnableOptimizedVisualization, flagValue(enable));
}

// Runs of kiv and ondulon report support whatever the stored flag says; the flag decides for the
// other applications alone.
bool Set::getSupportsCompositeComplex() const {
    const Application application = getApplication();
    if (application == kiv || application == ondulon) return true;
    return run().getPropertyInt32(strings::SupportsCompositeComplex) != 0;
}

void Set::setSupportsCompositeComplex(bool supports) const {
    run().setPropertyInt32(strings::SupportsCompositeComplex, flagValue(supports));
}

bool Set::getWasVisualizeOnly() const {
    orq::Value value;
    run().getProperty(strings::WasVisualizeOnly, value);
    return boost::get<std::int32_t>(value) != 0;
}

void Set::setWasVisualizeOnly(bool visualizeOnly) const {
    run().setPropertyInt32(strings::WasVisualizeOnly, flagValue(visualizeOnly));
}

// ---------------------------------------------------------------------------
// Elements and bulk writes

namespace {

// An element without a row has nothing that could belong to a run.
ObjectRef& elementRow(const boost::shared_ptr<Element>& element) {
    // Covers a null element, an element without a reference and a null reference with the same
    // error, so both callers fail before writing.
    ObjectRef* row = element ? element->getObjectReference() : nullptr;
    if (row == nullptr || row->isNull()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return *row;
}

}  // namespace

// Membership is kept on the element's side: its foreign key receives this run's id, which also
// moves it away from a run it belonged to before.
void Set::addElement(boost::shared_ptr<Element> element) const {
    manager().setPropertyInt32(elementRow(element), strings::FK_SetID, getID());
    // A new member makes hashes cached for the former set of signals out of date.
    setSignalHashesCached(false);
}

// A foreign key of 0 detaches the element from its run; the element's row is not deleted here.
void Set::removeElement(boost::shared_ptr<Element> element) const {
    manager().setPropertyInt32(elementRow(element), strings::FK_SetID, 0);
}

void Set::beginBulkPropertyUpdate() const { run().beginBulkPropertyUpdate(); }

void Set::commitBulkPropertyUpdate() const { run().commitBulkPropertyUpdate(); }

// ---------------------------------------------------------------------------
// Copies

std::unique_ptr<Set> Set::clone(Application application) {
    std::unique_ptr<Set> copy;
    // The copy goes into the same repository, and one transaction spans the new run, its signals
    // and its metadata.
    ObjectManager& objMgr = manager();
    objMgr.runSafeTransaction([&] { cloneHelper(copy, application, objMgr); });
    return copy;
}

// Builds the target run first, since signals need a run to be cloned into, then copies signals,
// name, application, test data and metadata in that order.
void Set::cloneHelper(std::unique_ptr<Set>& target, Application application, ObjectManager& targetManager) {
    const bool sameRepository = targetManager.getInstanceID() == manager().getInstanceID();
    // The target is a numbered run, so it goes through init and gets its own id, run number, list
    // position and date.
    target.reset(new Set(targetManager, true));

    Refs topSignals;
    getAllSignals(TopQuery, topSignals);
    // One map for the whole run: a holder may be cloned under another top
    // signal than the signals reading through it.
    std::unordered_map<int, int> idMap;
    // Starts from the top signals alone and leaves what lies beneath them to the signal's own
    // clone. The list keeps its handle, and the source signal works on a copy of it.
    for (ObjectRef& top : topSignals) {
        boost::shared_ptr<Signal> source(new Signal(signaldetail::copyHandle(top)));
        boost::shared_ptr<Signal> copy;
        source->clone(copy, target.get(), targetManager, sameRepository, true, &idMap);
    }
    // Replaces the template name that init gave the target with the source run's stored name.
    target->setName(getName());
    target->setApplication(application, true);

    for (const std::string* property : {&strings::TestHarnessDataID, &strings::TestUnitDataID}) {
        std::unique_ptr<ObjectRef> testData;
        run().getPropertyObject(*property, testData, strings::TestHarnessData);
        // A run without this kind of test data is normal, so the missing link is skipped. Existing
        // data is duplicated, and the target links to its own copy.
        if (!testData) continue;
        std::unique_ptr<ObjectRef> copied = target->helperCopyHarnessObj(testData);
        target->run().setPropertyObject(*property, *copied);
    }

    // Both runs' metadata members are prepared before the copy, which takes them directly.
    initMetaData();
    target->initMetaData();
    helperCopyOutputMetadata(m_metaData, target->m_metaData);
}

// ---------------------------------------------------------------------------
// Run-id cache

bool Set::isRunIDValid(int runID) {
    // Answers from the cache without reading the repository, so the result is as current as the
    // last change to the cache.
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.simModes.count(runID) != 0;
}

// An empty result means either an unknown run or a known one without a mode; isRunIDValid tells
// the two apart.
std::string Set::getCachedRunSimMode(int runID) {
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.simModes.find(runID);
    return it == cache.simModes.end() ? std::string() : it->second;
}

// Rebuilds the cache from the visible runs of the main manager's instance. Entries are gathered in
// a local list first, so that the cache mutex is taken after the transaction has ended.
void Set::updateRunIDCache() {
    ObjectManager& objMgr = mainManager();
    std::vector<std::pair<int, std::string>> entries;
    objMgr.runSafeTransaction([&] {
        Refs runs;
        visibleRunsQuery(objMgr, AllApplications, runs, 0, orq::Query::Ascending);
        while (!runs.empty()) {
            // Ownership of the handle passes from the list to a temporary run object. Taking runs
            // from the back is fine, as the map does not keep their order.
            const Set run(std::unique_ptr<ObjectRef>(runs.pop_back().release()));
            entries.emplace_back(run.getID(), run.getSimMode());
        }
    });

    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Clearing and refilling under one lock keeps other threads from seeing an empty or
    // half-filled cache.
    cache.simModes.clear();
    cache.simModes.insert(entries.begin(), entries.end());
}

void Set::cacheRunID(int runID, const std::string& simMode) {
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Inserts a new id or overwrites the mode of a known one; setSimMode relies on this to replace
    // the empty entry made by init.
    cache.simModes[runID] = simMode;
}

void Set::eraseCachedRunID(int runID) {
    RunIDCache& cache = runIDCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Erasing an id that is not cached has no effect.
    cache.simModes.erase(runID);
}

// ---------------------------------------------------------------------------
// Run objects from rows

boost::shared_ptr<Set> Set::getSetFromObjRef(std::unique_ptr<ObjectRef> run) {
    if (!run) return boost::shared_ptr<Set>();
    const std::string className = run->getPropertyStdString(strings::RunClassName);
    WrapSetCreator creator;
    bool registered = false;
    {
        SetCreators& creators = setCreators();
        // The creator is copied under the lock and called after its release. std::mutex is not
        // recursive, so a creator that registered or looked up a class while the lock was held
        // would block itself.
        std::lock_guard<std::mutex> lock(creators.mutex);
        const auto it = creators.wrapRun.find(className);
        if (it != creators.wrapRun.end()) {
            creator = it->second;
            registered = true;
        }
    }
    // An empty creator registered for the name fails as a bad function call.
    if (registered) return creator(std::move(run));
    // Rows whose class name has no registered creator become plain Set objects.
    return boost::shared_ptr<Set>(new Set(std::move(run)));
}

// Counterpart of getSetFromObjRef for runs that have no row yet: it searches the newRun map and
// otherwise creates a plain numbered run.
boost::shared_ptr<Set> Set::createSetFromClassName(ObjectManager& manager, const std::string& className) {
    NewSetCreator creator;
    bool registered = false;
    {
        SetCreators& creators = setCreators();
        std::lock_guard<std::mutex> lock(creators.mutex);
        const auto it = creators.newRun.find(className);
        if (it != creators.newRun.end()) {
            creator = it->second;
            registered = true;
        }
    }
    if (registered) return creator(manager);
    return boost::shared_ptr<Set>(new Set(manager, true));
}

void Set::registerSetCreator(const std::string& className, NewSetCreator newRun, WrapSetCreator wrapRun) {
    SetCreators& creators = setCreators();
    std::lock_guard<std::mutex> lock(creators.mutex);
    // Registering a name again replaces its former creators. Both maps change under one lock, so a
    // lookup does not meet a pair that is half updated.
    creators.newRun[className] = std::move(newRun);
    creators.wrapRun[className] = std::move(wrapRun);
}

bool Set::lookupSet(int runID, boost::shared_ptr<Set>& out, ObjectManager& manager) {
    bool found = false;
    std::unique_ptr<ObjectRef> run = manager.findObject(runID, strings::DataSet, found);
    // A failed lookup resets out, so no earlier run is left in it.
    out = found ? getSetFromObjRef(std::move(run)) : boost::shared_ptr<Set>();
    return out != nullptr;
}

bool Set::lookupVisibleSet(int runID, boost::shared_ptr<Set>& out, ObjectManager& manager) {
    bool found = false;
    std::unique_ptr<ObjectRef> run = manager.findObject(runID, strings::DataSet, found);
    // On this return out keeps its former content, unlike in lookupSet, so callers must go by the
    // returned flag.
    if (!found || !run) return false;
    if (run->getPropertyInt32(strings::Visible) != 0 && run->getPropertyInt32(strings::MarkedForDelete) != 0) {
        return false;
    }
    out = getSetFromObjRef(std::move(run));
    return true;
}

// ---------------------------------------------------------------------------
// Run lists

void Set::getAllVisibleRuns(ObjectManager& manager, Application application, Refs& out, std::int64_t instanceID) {
    runVisibleRunsQuery(manager, application, out, instanceID, orq::Query::Ascending);
}

void Set::getAllVisibleRunsInDescendingOrder(ObjectManager& manager, Application application, Refs& out,
                                             std::int64_t instanceID) {
    // For AllKIV just the kiv part is reversed: positions 1, 2, 3 come out as 3, 2, 1, followed by
    // the comparison runs in ascending order.
    runVisibleRunsQuery(manager, application, out, instanceID, orq::Query::Descending);
}

void Set::getAllVisibleRunIDs(ObjectManager& manager, Application application, std::vector<int>& ids) {
    Refs runs;
    getAllVisibleRuns(manager, application, runs, 0);
    // The former content of ids is dropped, and the result is sorted by id, not by list position
    // as in getAllVisibleRuns.
    ids.clear();
    for (ObjectRef& run : runs) ids.push_back(run.getObjectID());
    std::sort(ids.begin(), ids.end());
}

// Counts by fetching the whole list, so it costs as much as getAllVisibleRuns; AllKIV includes the
// comparison runs.
int Set::getRunCount(ObjectManager& manager, Application application) {
    Refs runs;
    getAllVisibleRuns(manager, application, runs, 0);
    return static_cast<int>(runs.size());
}

std::vector<int> Set::getSetIDsWithWksVarChecksum(const Checksum& checksum) {
    std::vector<int> ids;
    const std::string text = checksum.getString();
    // No digest means no checksum: it must not match runs recorded without one.
    if (text.empty()) return ids;
    // Searches the main manager's own instance, and hidden runs or runs marked for deletion do not
    // match.
    ObjectManager& manager = mainManager();
    Refs runs;
    manager.runSafeTransaction([&] {
        appendFound(manager, strings::DataSet,
                    {equal(strings::Visible, std::int32_t(0)), equal(strings::MarkedForDelete, std::int32_t(0)),
                     equal(strings::InstanceID, instanceOf(manager)), equal(strings::WksVarChecksum, text)},
                    runs);
    });
    for (ObjectRef& run : runs) ids.push_back(run.getObjectID());
    return ids;
}

// ---------------------------------------------------------------------------
// Applications, query types and status

Set::Application Set::getAppFromString(const std::string& text, Application defaultApplication) {
    // Checked in this order; the first exact match counts.
    static const std::vector<std::pair<std::string, Application>> accepted = {
        {"allapplications", AllApplications}, {"qtr", QTRRun},       {"qtrcomparison", QTRComparisonRun},
        {"custom", CustomApp},                {"ondulon", ondulon},  {"markwell", markwell},
        {"kivcomparison", KIVComparison},     {"allkiv", AllKIV},    {"kiv", kiv},
    };
    // The table keys are lower case, so the match ignores ASCII case: "AllKIV" becomes "allkiv"
    // and is found. Unlisted text gives the caller's default.
    const std::string lowered = lowerCaseBytes(text);
    for (const auto& entry : accepted) {
        if (entry.first == lowered) return entry.second;
    }
    return defaultApplication;
}

Set::Application Set::getAppFromString(const std::u16string& text, Application defaultApplication) {
    return getAppFromString(intl::to_string(text), defaultApplication);
}

std::string Set::getStringFromApp(const Application& application) {
    switch (application) {
        case kiv: return "kiv";
        case ondulon: return "ondulon";
        case KIVComparison: return "KIVComparison";
        case AllKIV: return "AllKIV";
        case QTRRun: return "QTRRun";
        case QTRComparisonRun: return "QTRComparisonRun";
        case CustomApp: return "CustomApp";
        case InvalidApp: return "InvalidApp";
        case markwell: return "markwell";
        // Values without a case of their own share this name with AllApplications.
        default: return "AllApplications";
    }
}

Set::SignalQueryType Set::getQueryTypeFromString(const std::string& text) {
    static const std::unordered_map<std::string, SignalQueryType> types = {
        {"top", TopQuery},
        {"leaf", LeafQuery},
        {"checked", CheckedQuery},
        {"logged", LoggedQuery},
        {"streamed", StreamedQuery},
        {"leaf streamed", LeafStreamedQuery},
        {"leaf logged", LeafLoggedQuery},
        {"leaf imported", LeafImportedQuery},
        {"checked with time metadata", CheckedWithTimeMetadataQuery},
        {"expandable", ExpandableQuery},
        {"expanded leaf", ExpandedLeafQuery},
        {"leaf with time metadata", LeafWithTimeMetadataQuery},
        {"all saved", AllSavedQuery},
        {"data owners", DataOwnersQuery},
    };
    // Case is ignored but spacing counts: "Leaf Logged" gives LeafLoggedQuery, while the same
    // words with two spaces between them fall back to AllQuery.
    const auto it = types.find(lowerCaseBytes(text));
    return it == types.end() ? AllQuery : it->second;
}

std::u16string Set::getRunStatus() const {
    static const std::vector<std::u16string> pauses = {u"PauseCommand", u"ConditionalBreakpoint", u"PauseTime",
                                                       u"StepForward", u"StepBackward"};
    const std::u16string stopEvent = getRunMetaDataUstring(strings::StopEvent);
    // A pause outranks streaming: a run stopped by "PauseTime" reports that even while its
    // streaming flag is set. Other stop events show only when neither streaming flag is on.
    if (std::find(pauses.begin(), pauses.end(), stopEvent) != pauses.end()) return stopEvent;
    if (isActivelyStreaming() || isRunStreamingOnWorker()) return u"Running";
    return stopEvent;
}

// The metadata is written first, so the cache keeps its old mode if that write throws.
void Set::setSimMode(const std::string& mode) const {
    metaData().setPropertyStdString(strings::SimMode, mode);
    cacheRunID(getID(), mode);
}

std::string Set::getSimMode() const {
    orq::Value value;
    metaData().getProperty(strings::SimMode, value);
    // Throws bad_get when the stored mode is not a string.
    return boost::get<std::string>(value);
}

// ---------------------------------------------------------------------------
// Removal

void Set::notifyTessaronPreDelete(bool all, int runID) {
    // A best-effort notice: without an interpreter nothing is sent, and a failing host function is
    // swallowed so that it cannot stop the caller's deletion.
    try {
        const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
        if (!interpreter) return;
        std::vector<harray::array> args;
        args.push_back(harray::create(all ? "all" : "run"));
        // The id is sent in both cases; the first argument tells the host whether one run or all
        // of them are meant.
        args.push_back(hostcall::int32Scalar(runID));
        hostcall::evaluateAndWait(interpreter, kPreDeleteFunction, std::move(args), 0);
    } catch (...) {
        hostcall::discardCurrentException();
    }
}

}  // namespace kiv
