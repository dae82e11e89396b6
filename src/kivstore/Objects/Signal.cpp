/*
 * Presents one stored signal row as an object: most methods forward to the SignalImpl that holds
 * the row, and the logic kept here is what spans several rows or the whole process. Lookups by id
 * or handle end in wrapSignalRow, which picks the class registered under the name stored in the
 * row, so registration has to come before lookups. The registry and the colour counter are shared
 * by all signals. The longer methods walk parent and child rows to find where data lies, to filter
 * matrix leaves, and to split or complete the two parts of a complex signal.
 */
#include "kivstore/Objects/Signal.hpp"

#include <atomic>
#include <cmath>
#include <map>
#include <unordered_set>
#include <utility>

#include <orq/ClassHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Query.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/NotAvailable.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace kiv {

using signaldetail::appendSignalRows;
using signaldetail::copyHandle;
using signaldetail::equalInt32;
using signaldetail::plainSignal;

namespace {

// The classes registered by signal class name. Clients register before
// signals are looked up, so the maps need no lock.
struct SignalClassRegistry {
    // Turns an existing row into an object of the registered class; wrapSignalRow takes the row's
    // class name as the key.
    std::map<std::string, Signal::Wrapper> wrappers;
    std::map<std::string, Signal::Maker> makers;
};

// The registry is a local static, built on the first call. A registration that runs during static
// initialization in another source file therefore still finds it constructed.
SignalClassRegistry& signalClasses() {
    static SignalClassRegistry registry;
    return registry;
}

// The one place a signal object is made from a row found by id or handle.
std::unique_ptr<Signal> wrapSignalRow(std::unique_ptr<ObjectRef>& row) {
    // A missing row gives a null signal, which is how lookupSignal learns that the id is unknown.
    if (!row) return nullptr;
    const std::string className = row->getPropertyStdString(strings::SignalClassName);
    if (!className.empty()) {
        const SignalClassRegistry& registry = signalClasses();
        const auto wrapper = registry.wrappers.find(className);
        // A name that was never registered, or was registered with an empty wrapper, falls through
        // to a plain Signal, so the row stays readable even when its class is not known in this
        // process.
        if (wrapper != registry.wrappers.end() && wrapper->second) return wrapper->second(std::move(row));
    }
    return std::make_unique<Signal>(std::move(row));
}

// The manager is dereferenced at once, so the instance must already have one when a signal is made
// without naming a manager.
ObjectManager& mainManager() { return *KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

// The palette cycle; -1 so that the first colour is entry 0.
std::atomic<std::int32_t> s_styleNumber{-1};

}  // namespace

// ---- Life cycle ----

Signal::Signal() : Signal(mainManager()) {}

// Makes a signal together with its row: init without a property list creates it. The row may be
// absent afterwards, which is why hasRow is asked before the row is touched.
Signal::Signal(ObjectManager& manager) : Element(), m_pImpl(std::make_unique<SignalImpl>(manager)) {
    m_pImpl->init(nullptr);
    m_pObjectManager = &manager;
    // The Element base gets its own handle to the row beside the one in the implementation.
    // Without a row it keeps what Element set.
    if (m_pImpl->hasRow()) m_pObject = copyHandle(m_pImpl->row());
}

Signal::Signal(ObjectManager& manager, const std::vector<PropertySpec>& entries)
    : Element(), m_pImpl(std::make_unique<SignalImpl>(manager)) {
    // The same path as the constructor above, except that init is given the caller's properties
    // for the row.
    m_pImpl->init(&entries);
    m_pObjectManager = &manager;
    if (m_pImpl->hasRow()) m_pObject = copyHandle(m_pImpl->row());
}

// Wraps a row that exists already and takes it over. The row must not be null: manager and row are
// read without asking hasRow, and wrapSignalRow turns null away before it gets here.
Signal::Signal(std::unique_ptr<ObjectRef> row) : Element(), m_pImpl(std::make_unique<SignalImpl>(std::move(row))) {
    m_pObjectManager = &m_pImpl->manager();
    m_pObject = copyHandle(m_pImpl->row());
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// SignalImpl type.
Signal::~Signal() = default;

std::int32_t Signal::getCheckSum() const { return 0; }

std::string Signal::getElementType() const { return m_pImpl->getElementType(); }

SignalDataRange Signal::getDataRange() {
    SignalDataRange range;
    // The helper fills the range inside the transaction; the result is returned by value once that
    // has ended.
    m_pImpl->manager().runSafeTransaction([&] { m_pImpl->helperGetDataRange(range); });
    return range;
}

void Signal::onRemove(bool /*withRun*/) {}

int Signal::getID() const { return m_pImpl->getID(); }

orq::ObjectHandle Signal::getORQObjectRef() const { return m_pImpl->row().getObjRef(); }

ObjectRef* Signal::getImplObjectRef() const { return m_pImpl->getObjectReference(); }

ObjectManager* Signal::getImplObjectManager() const { return &m_pImpl->manager(); }

// The pointer is borrowed: the signal keeps ownership, so it must not be kept beyond the signal's
// life.
Signal::SignalImpl* Signal::getImpl() const { return m_pImpl.get(); }

std::unique_ptr<Set> Signal::getRun() const {
    const std::int32_t runID = m_pImpl->row().getPropertyInt32(strings::FK_SetID);
    bool found = false;
    std::unique_ptr<ObjectRef> run = m_pImpl->manager().findObject(runID, strings::DataSet, found);
    // A signal whose run cannot be found gives null, so callers must test the result. Otherwise
    // each call returns a new Set owned by the caller.
    if (!found || !run) return nullptr;
    return std::make_unique<Set>(std::move(run));
}

// The stored name decides which wrapper is used the next time the row is looked up. This object
// keeps the C++ type it has now.
void Signal::setClassNameProperty(const std::string& className) {
    m_pImpl->row().setPropertyStdString(strings::SignalClassName, className);
}

std::string Signal::getClassNameProperty(const boost::shared_ptr<Signal>& signal) {
    // A null signal answers with an empty name, the same as a row that has no class name stored.
    if (!signal) return std::string();
    return signal->m_pImpl->row().getPropertyStdString(strings::SignalClassName);
}

void Signal::beginBulkPropertyUpdate() { m_pImpl->row().beginBulkPropertyUpdate(); }

void Signal::commitBulkPropertyUpdate() { m_pImpl->row().commitBulkPropertyUpdate(); }

// ---- Classes by class name, and lookups by id ----

void Signal::registerSignalCreator(const std::string& className, const Maker& maker, const Wrapper& wrapper) {
    SignalClassRegistry& registry = signalClasses();
    // Registering a name again replaces both functions, so the last registration counts.
    registry.makers[className] = maker;
    registry.wrappers[className] = wrapper;
}

std::unique_ptr<Signal> Signal::getSignalFromID(ObjectManager& manager, int id) {
    std::unique_ptr<ObjectRef> row = manager.findObject(id, strings::Signal);
    return wrapSignalRow(row);
}

std::unique_ptr<Signal> Signal::getSignalFromObjRef(std::unique_ptr<ObjectRef> row) { return wrapSignalRow(row); }

bool Signal::lookupSignal(int id, boost::shared_ptr<Signal>& out, ObjectManager& manager) {
    // The output is overwritten in either case: after a false result it is null, whatever it held
    // before.
    out = boost::shared_ptr<Signal>(getSignalFromID(manager, id));
    return static_cast<bool>(out);
}

// Finds a signal only if its run is shown and not marked for deletion. Unlike lookupSignal, a
// false result leaves the output untouched.
bool Signal::lookupVisibleSignal(int id, boost::shared_ptr<Signal>& out, ObjectManager& manager) {
    // Zero and negative ids are turned away before the store is asked.
    if (id <= 0) return false;
    orq::ClassHandle cls;
    orq::ObjectHandle handle;
    if (!manager.getObjectRef(strings::Signal, cls, id, handle)) return false;
    std::unique_ptr<ObjectRef> row = std::make_unique<ObjectRef>(handle, cls, strings::Signal, manager);
    bool found = false;
    // The run decides visibility, so a signal without a run that can be found counts as not
    // visible here, while isValidSignalID accepts one whose run id is 0.
    std::unique_ptr<ObjectRef> run = manager.findObject(row->getPropertyInt32(strings::FK_SetID), strings::DataSet, found);
    if (!found || !run) return false;
    // The run row stores Visible inverted: 0 for a shown run.
    if (run->getPropertyInt32(strings::Visible) > 0) return false;
    if (run->getPropertyInt32(strings::MarkedForDelete) > 0) return false;
    out = boost::shared_ptr<Signal>(wrapSignalRow(row));
    return true;
}

// Tests an id with two queries and builds no signal object: the first reads the run id of the
// signal's row in this instance, the second reads the flags of that run. The answer stays false
// unless a row proves otherwise.
bool Signal::isValidSignalID(int id, ObjectManager& manager) {
    bool valid = false;
    if (id <= 0) return valid;
    manager.runSafeTransaction([&] {
        const orq::ClassHandle signals = manager.findClass(strings::Signal);
        const orq::ClassHandle runs = manager.findClass(strings::DataSet);
        const std::int64_t instanceID = static_cast<std::int64_t>(manager.getInstanceID());
        const orq::ObjectHandle signal = manager.getObjectRef(id, signals);

        std::int32_t runID = 0;
        std::unique_ptr<orq::Query> signalQuery = manager.createObjectQuery();
        // Binding the instance as well as the object means that a signal of another instance
        // yields no row, and so is not valid.
        signalQuery->addObjectConstraint(signals, signal);
        signalQuery->addConstraint(signals.findProperty(strings::InstanceID), orq::MatchEqual, &instanceID);
        signalQuery->addResultProperty(signals.findProperty(strings::FK_SetID), &runID);

        orq::ObjectHandle run;
        std::int32_t visible = 0;
        std::int32_t marked = 0;
        std::unique_ptr<orq::Query> runQuery = manager.createObjectQuery();
        runQuery->addConstraint(runs.findProperty(strings::InstanceID), orq::MatchEqual, &instanceID);
        // The run is bound by address: the handle is still empty here and is filled in the loop
        // below before each execute. The variable must therefore outlive the query.
        runQuery->addObjectConstraint(runs, &run);
        runQuery->addResultProperty(runs.findProperty(strings::Visible), &visible);
        runQuery->addResultProperty(runs.findProperty(strings::MarkedForDelete), &marked);

        orq::Query::Cursor signalRows = signalQuery->execute();
        while (signalRows.getNextResult()) {
            // A signal that belongs to no run has no run flags to check and is valid by itself.
            if (runID == 0) {
                valid = true;
                continue;
            }
            // Sets the handle the prepared run query reads. A run that is gone or lies in another
            // instance gives no row, which leaves the answer false.
            run = manager.getObjectRef(runID, runs);
            orq::Query::Cursor runRows = runQuery->execute();
            while (runRows.getNextResult()) {
                if (visible == 0 && marked == 0) valid = true;
            }
        }
    });
    return valid;
}

// ---- Plain properties ----

std::string Signal::getSamplingMode() const { return m_pImpl->getSamplingMode(); }
void Signal::setSamplingMode(const std::string* mode) { m_pImpl->setSamplingMode(mode); }
void Signal::setDataType(ObjectRef& dataType) const { m_pImpl->setDataType(dataType); }
void Signal::setSourceDataType(ObjectRef& dataType) const { m_pImpl->setSourceDataType(dataType); }
std::unique_ptr<ObjectRef> Signal::getDataType() const { return m_pImpl->getDataType(); }
std::u16string Signal::getSampleTimeString() const { return m_pImpl->getSampleTimeString(); }
void Signal::setSampleTimeString(const std::u16string* sampleTime) { m_pImpl->setSampleTimeString(sampleTime); }
void Signal::getCompressedTime(double& start, double& increment) const {
    m_pImpl->getCompressedTime(start, increment);
}
// This form changes the increment alone; the start is passed on as null.
void Signal::setCompressedTime(const double* increment) { m_pImpl->setCompressedTime(nullptr, increment); }
void Signal::getDiscreteInterval(double& interval) const { m_pImpl->getDiscreteInterval(interval); }
void Signal::setDiscreteInterval(const double* interval) { m_pImpl->setDiscreteInterval(interval); }
std::string Signal::getDomainType() const { return m_pImpl->getDomainType(); }
void Signal::setDomainType(const std::string* domainType) { m_pImpl->setDomainType(domainType); }
bool Signal::getIsTopLevelElement() const { return m_pImpl->getIsTopLevelElement(); }
void Signal::setIsTopLevelElement(bool isTopLevel) { m_pImpl->setIsTopLevelElement(isTopLevel); }
int Signal::getOrderIndex() const { return m_pImpl->getOrderIndex(); }
void Signal::setOrderIndex(int index) { m_pImpl->setOrderIndex(index); }
int Signal::getExportOrderIndex() const { return m_pImpl->getExportOrderIndex(); }
void Signal::setExportOrderIndex(const int* index) { m_pImpl->setExportOrderIndex(index); }
int Signal::getDecimation() const { return m_pImpl->getDecimation(); }
int Signal::getMaxPoints() const { return m_pImpl->getMaxPoints(); }
void Signal::setExportSettings(const int* decimation, const int* maxPoints) {
    m_pImpl->setExportSettings(decimation, maxPoints);
}
double Signal::getFixedIncr() const { return m_pImpl->getFixedIncr(); }
void Signal::setFixedIncr(const double& increment) { m_pImpl->setFixedIncr(increment); }
void Signal::setObservedElemSize(int size) { m_pImpl->setObservedElemSize(size); }
bool Signal::getHasDuplicateTimes() const { return m_pImpl->getHasDuplicateTimes(); }
void Signal::setHasDuplicateTimes(bool hasDuplicates) { m_pImpl->setHasDuplicateTimes(hasDuplicates); }
void Signal::calculateHasDuplicateTimes(const double* times, std::size_t count) {
    m_pImpl->calculateHasDuplicateTimes(times, count, true, nullptr);
}
std::string Signal::getTimeAlignmentMethod() const { return m_pImpl->getTimeAlignmentMethod(); }
void Signal::setTimeAlignmentMethod(const std::string& method) { m_pImpl->setTimeAlignmentMethod(method); }
void Signal::setInstanceID(long instanceID) { m_pImpl->setInstanceID(instanceID); }
std::int32_t Signal::getUnitsChecksum() const { return m_pImpl->getUnitsChecksum(); }
bool Signal::getLazyImport() const { return m_pImpl->getLazyImport(); }
void Signal::setLazyImport(bool lazy) { m_pImpl->setLazyImport(lazy); }
bool Signal::getSignalSupportsThinning() const { return m_pImpl->getSignalSupportsThinning(); }
void Signal::setSignalSupportsThinning(bool supports) { m_pImpl->setSignalSupportsThinning(supports); }
bool Signal::getIsHiddenBlock() const { return m_pImpl->getIsHiddenBlock(); }
std::pair<double, double> Signal::getMinMaxValuesAtTimeOfNormalization() const {
    return m_pImpl->getMinMaxValuesAtTimeOfNormalization();
}
bool Signal::owningAppVariantSupportsComplex() const { return m_pImpl->owningAppVariantSupportsComplex(); }

// ---- Colours of new rows ----

const std::vector<Signal::RGBColor>& Signal::getDefaultKIVColors() {
    // New signals take their colours in this order, so moving an entry changes which colour the
    // next signal gets. The components lie between 0 and 1, the range getColorBlob accepts.
    static const std::vector<RGBColor> palette = {
        RGBColor(0, 0.447, 0.741),     RGBColor(0.85, 0.325, 0.098),  RGBColor(0.929, 0.694, 0.125),
        RGBColor(0.494, 0.184, 0.556), RGBColor(0.466, 0.674, 0.188), RGBColor(0.301, 0.745, 0.933),
        RGBColor(0.635, 0.078, 0.184), RGBColor(0.074, 0.624, 1),     RGBColor(1, 0.412, 0.161),
        RGBColor(0.718, 0.275, 1),     RGBColor(0.392, 0.831, 0.075), RGBColor(1, 0.075, 0.651),
        RGBColor(0.996, 0.2, 0.039),   RGBColor(0.133, 0.71, 0.451),
    };
    return palette;
}

Signal::RGBColor Signal::getNextColor() {
    const std::vector<RGBColor>& palette = getDefaultKIVColors();
    // fetch_add returns the old value, so the first call gets -1 + 1 = 0. The step is atomic: two
    // threads creating signals at once draw different numbers.
    const std::int32_t n = s_styleNumber.fetch_add(1) + 1;
    // The counter may wrap after very many signals; the index stays in range.
    const std::int32_t size = static_cast<std::int32_t>(palette.size());
    // In C++ the remainder takes the sign of n, hence the added size. With 14 colours, n = 16
    // gives 2, then 16, then entry 2; n = -3 gives -3, then 11, then entry 11.
    return palette[static_cast<std::size_t>(((n % size) + size) % size)];
}

// Back to the starting value, so the next signal gets entry 0 again. Signals that already have a
// colour are not touched.
void Signal::resetColors() { s_styleNumber = -1; }

// Checks a colour and lays it out as three doubles for storage. The returned view points into the
// caller's buffer, so the buffer must stay alive and unchanged for as long as the view is used.
orq::BlobView Signal::getColorBlob(const RGBColor& color, std::vector<double>& buffer) {
    const double components[3] = {std::get<0>(color), std::get<1>(color), std::get<2>(color)};
    for (const double c : components) {
        // Written so that NaN fails too.
        if (!(c >= 0.0 && c <= 1.0)) raiseThroughFailureRoutine(msgid::kvr::InvalidColor);
    }
    buffer.assign(components, components + 3);
    // The size is given in bytes: three doubles of 8 bytes make 24.
    return orq::BlobView{static_cast<std::uint32_t>(3 * sizeof(double)), buffer.data()};
}

void Signal::setColor(const RGBColor& color) { m_pImpl->setColor(color); }
Signal::RGBColor Signal::getColor() const { return m_pImpl->getColor(); }
std::vector<std::uint8_t> Signal::getChecked() const { return m_pImpl->getChecked(); }

// Turns a bit mask into plot numbers in rising order, where bit b stands for plot b + 1. A mask of
// 5 has bits 0 and 2 set and gives plots 1 and 3; a mask of 0 gives an empty list.
std::vector<std::uint8_t> Signal::getPlotIndicesFromInt(std::int64_t mask) {
    std::vector<std::uint8_t> plots;
    // Taken as unsigned so that the top bit is tested like the others: a mask of -1 gives all
    // plots from 1 to 64.
    const std::uint64_t bits = static_cast<std::uint64_t>(mask);
    for (unsigned b = 0; b < 64; ++b) {
        if (bits & (std::uint64_t(1) << b)) plots.push_back(static_cast<std::uint8_t>(b + 1));
    }
    return plots;
}

// ---- Hierarchy ----

void Signal::setParent(const boost::shared_ptr<Signal>& parent) { m_pImpl->setParent(parent); }
void Signal::setParentSignalID(int id) { m_pImpl->setParentID(id); }
void Signal::setHasChildren(bool hasChildren) { m_pImpl->setHasChildren(hasChildren); }
bool Signal::getHasChildren() const { return m_pImpl->getHasChildren(); }
boost::shared_ptr<Signal> Signal::getParent(bool& found) const { return m_pImpl->getParent(found); }
void Signal::getChildren(boost::ptr_vector<ObjectRef>& out) const { m_pImpl->getChildren(out); }
void Signal::getChildren(boost::ptr_vector<ObjectRef>& out, const SourceType& type) const {
    m_pImpl->getChildren(out, type);
}
void Signal::getSiblings(boost::ptr_vector<ObjectRef>& out) const { m_pImpl->getSiblings(out); }
void Signal::removeFromMyParent() { m_pImpl->removeFromMyParent(); }
void Signal::setParentSetID(const int* runID) { m_pImpl->setParentSetID(runID); }

bool Signal::isLeafSignal(ObjectManager& manager, int id) {
    boost::shared_ptr<Signal> signal;
    // An id that finds no signal counts as a leaf, so a true result does not prove that the signal
    // exists.
    if (!lookupSignal(id, signal, manager)) return true;
    boost::ptr_vector<ObjectRef> children;
    signal->getChildren(children);
    // The child rows themselves are fetched and counted; the stored HasChildren flag is not
    // consulted.
    return children.empty();
}

int Signal::getHierarchicalSignalRootID() const { return m_pImpl->getHierarchicalSignalRootID(); }
int Signal::getIdOfSignalWhoHasMyData() const { return m_pImpl->getIdOfSignalWhoHasMyData(true); }

// Follows the data link backwards: instead of asking who holds this signal's data, it finds the
// signals that name this one as their holder.
std::vector<boost::shared_ptr<Signal>> Signal::getOtherSignalsWhosDataIHave() const {
    std::vector<boost::shared_ptr<Signal>> held;
    ObjectManager& manager = m_pImpl->manager();
    const int own = getID();
    boost::ptr_vector<ObjectRef> rows;
    appendSignalRows(manager, {equalInt32(strings::IdOfSignalWhoHasMyData, own)}, rows);
    for (ObjectRef& row : rows) {
        // A signal that holds its own data names itself, so its own row matches the search and has
        // to be left out.
        if (row.getObjectID() == own) continue;
        boost::shared_ptr<Signal> signal;
        // Looking the signal up again by id gives it its registered class; a row that can no
        // longer be found is skipped.
        if (lookupSignal(row.getObjectID(), signal, manager)) held.push_back(signal);
    }
    return held;
}

void Signal::setLeafInfoForCompositeSignal(const int* observedElemSize, const int* compositeDataSize,
                                           const int* byteOffset, const int* holderID) {
    m_pImpl->setLeafInfoForCompositeSignal(observedElemSize, compositeDataSize, byteOffset, holderID);
}
bool Signal::isInHierarchy() const { return m_pImpl->isInHierarchy(); }
void Signal::setDeinterleavedCacheState(CachedState state) { m_pImpl->setDeinterleavedCacheState(state); }
Signal::CachedState Signal::getDeinterleavedCacheState() const { return m_pImpl->getDeinterleavedCacheState(); }

namespace {

// Searches depth first from a signal down to one that holds its own data. The visited ids are
// shared by the whole search, so each signal is examined at most once, and null means that no
// holder was reached.
boost::shared_ptr<Signal> signalWithData(const boost::shared_ptr<Signal>& signal, std::vector<std::uint64_t>& dims,
                                         bool& isComplex, std::unordered_set<int>& visited) {
    if (!signal) return signal;
    // Set before the tests below, so the caller learns the shape and complexity of the signal it
    // asked about even when the search finds nothing.
    dims = signal->getDimensions();
    isComplex = signal->getComplexity() == COMPLEX_SIGNAL;
    // A parent link that leads back to a visited signal must not make the
    // search go round for ever.
    if (!visited.insert(signal->getID()).second) return boost::shared_ptr<Signal>();
    const bool hasDataHierarchy = signal->getImplObjectRef()->getPropertyInt32(strings::HasDataHierarchy) != 0;
    // Two conditions end the search: the signal has no data hierarchy, and it names itself as the
    // holder of its data. A signal that reads through another one fails the second, and its
    // children are tried.
    if (!hasDataHierarchy && signal->getImpl()->getIdOfSignalWhoHasMyData(false) == signal->getID()) return signal;
    boost::ptr_vector<ObjectRef> children;
    signal->getChildren(children);
    // Children are tried from last to first, so where several hold data the last one is returned.
    for (std::size_t i = children.size(); i-- > 0;) {
        // The children's shape and complexity go into locals that are dropped; passing the
        // caller's variables down would replace the values of the starting signal.
        std::vector<std::uint64_t> childDims;
        bool childComplex = false;
        boost::shared_ptr<Signal> found =
            signalWithData(plainSignal(copyHandle(children[i])), childDims, childComplex, visited);
        if (found) return found;
    }
    return boost::shared_ptr<Signal>();
}

}  // namespace

boost::shared_ptr<Signal> Signal::getSignalWithDataForNonBus(const boost::shared_ptr<Signal>& signal,
                                                             std::vector<std::uint64_t>& dims, bool& isComplex) {
    // Each search starts with an empty set, so an earlier one cannot hide signals from it.
    std::unordered_set<int> visited;
    return signalWithData(signal, dims, isComplex, visited);
}

void Signal::getSourceSignalDataHierarchy(std::vector<std::pair<std::u16string, std::u16string>>& out) const {
    m_pImpl->getSourceSignalDataHierarchy(out);
}
void Signal::setLeafBusSignal(const std::u16string* path) { m_pImpl->setLeafBusSignal(path); }
std::u16string Signal::getLeafBusSignal() const { return m_pImpl->getLeafBusSignal(); }

void Signal::getLeavesForInstrumentedSignal(ObjectManager& manager, int runID, const std::int64_t& uuid,
                                            boost::ptr_vector<ObjectRef>& out) {
    // A leaf is a row without children. The run and the UUID narrow the search to the leaves of
    // one instrumented signal.
    std::vector<FindConstraint> conditions = {
        equalInt32(strings::FK_SetID, runID),
        FindConstraint(strings::InstrumentedSignalUUID, orq::ConstValue(uuid), orq::MatchEqual),
        equalInt32(strings::HasChildren, 0),
    };
    // Where both parts of a complex leaf lie in one record, the real part
    // stands for the whole leaf.
    boost::shared_ptr<Set> run;
    // If the run cannot be found, or does not support composite complex data, the condition is
    // left out and both parts of a complex leaf are returned.
    if (Set::lookupSet(runID, run, manager) && run->getSupportsCompositeComplex()) {
        conditions.push_back(equalInt32(strings::IsImagPartOfComplex, 0));
    }
    appendSignalRows(manager, conditions, out);
}

void Signal::getLeavesForInstrumentedSignalWithMatrixExpansion(ObjectManager& manager, int runID,
                                                               const std::int64_t& uuid,
                                                               boost::ptr_vector<ObjectRef>& out) {
    // A collapsed matrix has one leaf row until it is expanded.
    SignalCreationUtil::expandMatrices(manager, runID, NotForced);
    // Asked after the expansion, so that the leaf rows it made are in the result.
    getLeavesForInstrumentedSignal(manager, runID, uuid, out);
}

boost::shared_ptr<Signal> Signal::getSourceSignal() const { return m_pImpl->getSourceSignal(); }

// ---- Names, sources and block paths ----

int Signal::getSignalSourceID() const { return m_pImpl->getSignalSourceID(); }
void Signal::setSignalSourceID(int id) { m_pImpl->setSignalSourceID(id); }
void Signal::createSignalSource() { m_pImpl->createSignalSource(); }
void Signal::setName(const std::u16string& name) { m_pImpl->setName(name); }
std::u16string Signal::getSignalName() const { return m_pImpl->getSignalName(); }
void Signal::setLoggedName(const std::u16string& name) { m_pImpl->setLoggedName(name); }
std::u16string Signal::getLoggedName() const { return m_pImpl->getLoggedName(); }
std::u16string Signal::getOrigSignalName() const { return m_pImpl->getOrigSignalName(); }
void Signal::setPropagatedName(const std::u16string& name) { m_pImpl->setPropagatedName(name); }
std::u16string Signal::getPropagatedName() const { return m_pImpl->getPropagatedName(); }
void Signal::setModel(const std::u16string& model) { m_pImpl->setModel(model); }
std::u16string Signal::getModel() const { return m_pImpl->getModel(); }
void Signal::setTimeSource(const std::u16string& source) { m_pImpl->setTimeSource(source); }
std::u16string Signal::getTimeSource() const { return m_pImpl->getTimeSource(); }
void Signal::setRootSource(const std::u16string& source) { m_pImpl->setRootSource(source); }
std::u16string Signal::getRootSource() const { return m_pImpl->getRootSource(); }
void Signal::setRootDataSource(const std::u16string& source) { m_pImpl->setRootDataSource(source); }
std::u16string Signal::getRootDataSource() const { return m_pImpl->getRootDataSource(); }
void Signal::setHierarchyReference(const std::u16string& reference) { m_pImpl->setHierarchyReference(reference); }
std::u16string Signal::getHierarchyReference() const { return m_pImpl->getHierarchyReference(); }
void Signal::setPortIndex(int index) { m_pImpl->setPortIndex(index); }
int Signal::getPortIndex() const { return m_pImpl->getPortIndex(); }
std::u16string Signal::getDisplayPortIndex() const { return m_pImpl->getDisplayPortIndex(); }
void Signal::setExportNames(const std::u16string& loggedName, const std::u16string& originalSignalName,
                            const std::u16string& propagatedName) {
    m_pImpl->setExportNames(loggedName, originalSignalName, propagatedName);
}
void Signal::setDataSource(const std::u16string& source) { m_pImpl->setDataSource(source); }
std::u16string Signal::getDataSource() const { return m_pImpl->getDataSource(false); }
void Signal::setDescription(const std::u16string& description) const { m_pImpl->setDescription(description); }
std::u16string Signal::getDescription() const { return m_pImpl->getDescription(); }
void Signal::setCustomLegendTooltip(const std::u16string& tooltip) const { m_pImpl->setCustomLegendTooltip(tooltip); }
std::u16string Signal::getCustomLegendTooltip() const { return m_pImpl->getCustomLegendTooltip(); }
void Signal::setBlockSubPath(const std::u16string* subPath) { m_pImpl->setBlockSubPath(subPath); }
std::u16string Signal::getBlockSubPath() const { return m_pImpl->getBlockSubPath(); }
void Signal::setIsHiddenBlock(const bool& hidden) const { m_pImpl->setIsHiddenBlock(hidden); }
bool Signal::ignoreParentsWhenGroupingByDataHierarhcy() const {
    return m_pImpl->ignoreParentsWhenGroupingByDataHierarhcy();
}
std::vector<std::u16string> Signal::getBlockPath() const { return m_pImpl->getBlockPath(); }
void Signal::setBlockPath(const std::vector<std::u16string>& elements) { m_pImpl->setBlockPath(elements); }
std::vector<std::u16string> Signal::getPNID() const { return m_pImpl->getPNID(); }
void Signal::setPNID(const std::vector<std::u16string>& elements) { m_pImpl->setPNID(elements); }
std::u16string Signal::getDisplayBlockPath() const { return m_pImpl->getDisplayBlockPath(); }
std::u16string Signal::getBlockName() const { return m_pImpl->getBlockName(); }
std::u16string Signal::getName() const { return m_pImpl->getName(false); }
// The same routine as getName, asked to add the complex designation. The methods that split or
// complete a complex pair store this text as the part's own name.
std::u16string Signal::getNameWithComplexDesignation() const { return m_pImpl->getName(true); }

// ---- Dimensions, channels and matrix leaves ----

void Signal::setDimMode(const dimsMode* mode) { m_pImpl->setDimMode(mode); }
dimsMode Signal::getDimMode() const { return m_pImpl->getDimMode(); }
void Signal::setSampleTimeContinuity(const sampleTimeContinuity* continuity) {
    m_pImpl->setSampleTimeContinuity(continuity);
}
sampleTimeContinuity Signal::getSampleTimeContinuity() const { return m_pImpl->getSampleTimeContinuity(); }
void Signal::setDimensions(const std::vector<int>& dims) { m_pImpl->setDimensions(dims); }
void Signal::setDimensions(const std::vector<std::uint64_t>& dims) { m_pImpl->setDimensions(dims); }
std::vector<std::uint64_t> Signal::getDimensions() const { return m_pImpl->getDimensions(); }
void Signal::setIsForEachSignal(const ForEachType& type) { m_pImpl->setIsForEachSignal(type); }
Signal::ForEachType Signal::getIsForEachSignal() const { return m_pImpl->getIsForEachSignal(); }
void Signal::setForEachIteration(const std::vector<std::uint64_t>& iteration) {
    m_pImpl->setForEachIteration(iteration);
}
std::vector<std::uint64_t> Signal::getForEachIteration() const { return m_pImpl->getForEachIteration(); }
void Signal::setChannel(const std::vector<std::uint64_t>& channel) { m_pImpl->setChannel(channel); }
void Signal::removeChannel() { m_pImpl->removeChannel(); }
std::vector<std::uint64_t> Signal::getChannel(bool fromParentForComplexPart) const {
    return m_pImpl->getChannel(fromParentForComplexPart);
}
void Signal::markSignalAsChannel(const std::vector<std::uint64_t>& channel) { m_pImpl->markSignalAsChannel(channel); }
std::uint64_t Signal::getTotalChannels() const { return m_pImpl->getTotalChannels(); }
std::uint64_t Signal::getTotalChannelsStored() const { return m_pImpl->getTotalChannelsStored(); }
boost::shared_ptr<Signal> Signal::getMatrixParent() const { return m_pImpl->getMatrixParent(); }

boost::shared_ptr<Signal> Signal::getFirstMatrixLeaf() const {
    // The search starts at the matrix and not at this signal, so it can be asked of a leaf as
    // well. Without a matrix the result is null.
    boost::shared_ptr<Signal> matrix = getMatrixParent();
    if (!matrix) return matrix;
    return matrix->m_pImpl->getFirstMatrixLeaf();
}

// Reduces a list of rows to the ids of signals that are neither complex parts nor channel leaves.
// The rows are consumed: the given list is empty afterwards.
std::vector<int> Signal::filterMatrixChannelLeaves(boost::ptr_vector<ObjectRef>& rows) {
    std::vector<int> kept;
    ObjectManager& manager = mainManager();
    manager.runSafeTransaction([&] {
        while (!rows.empty()) {
            // The row moves from the list into the signal object, which frees it at the end of
            // each round.
            boost::ptr_vector<ObjectRef>::auto_type taken = rows.pop_back();
            boost::shared_ptr<Signal> signal = plainSignal(std::unique_ptr<ObjectRef>(taken.release()));
            const bool isComplex = signal->getComplexity() == COMPLEX_SIGNAL;
            const bool isParent = signal->getHasChildren();
            if (isComplex && !isParent) continue;  // a complex part
            if (!signal->getChannel(false).empty() && !isParent) continue;  // a channel leaf
            // A complex signal that gets this far has its children flag set. With two or more
            // channels it is dropped if its last child has no children of its own, and kept if
            // that child is itself a parent, as with a matrix over channels over parts.
            if (isComplex && signal->getTotalChannels() >= 2) {
                boost::ptr_vector<ObjectRef> children;
                signal->getChildren(children);
                if (!children.empty() && children.back().getPropertyInt32(strings::HasChildren) == 0) continue;
            }
            // Rows are taken from the back, so inserting at the front restores their order: rows
            // 4, 7, 9 build up as 9, then 7 9, then 4 7 9.
            kept.insert(kept.begin(), signal->getID());
        }
    });
    return kept;
}

bool Signal::isAnotherMatrixLeafChecked() const { return m_pImpl->isAnotherMatrixLeafChecked(); }
void Signal::setShouldLazyExpandSignal(LazyExpansionState state, bool applyToChildren, bool markManualCollapse) {
    m_pImpl->setShouldLazyExpandSignal(state, applyToChildren, markManualCollapse);
}
Signal::LazyExpansionState Signal::getShouldLazyExpandSignal() const { return m_pImpl->getShouldLazyExpandSignal(); }
void Signal::setWasManuallyCollapsed(bool collapsed) { m_pImpl->setWasManuallyCollapsed(collapsed); }
bool Signal::getWasManuallyCollapsed() const { return m_pImpl->getWasManuallyCollapsed(); }

bool Signal::canPlotSingleChannel() const {
    // Both conditions must hold: the dimensions must not vary in size, and the matrix must not be
    // collapsed, since a collapsed one has no row for each channel.
    return getDimMode() != VARIABLE_SIZE_DIMS && getShouldLazyExpandSignal() != COLLAPSED;
}

// ---- Complex parts ----

void Signal::setComplexity(const complexity* value) { m_pImpl->setComplexity(value); }
complexity Signal::getComplexity() const { return m_pImpl->getComplexity(); }
void Signal::setComplexCoordSystem(const ComplexCoordSystem* system) { m_pImpl->setComplexCoordSystem(system); }
ComplexCoordSystem Signal::getComplexCoordSystem() const { return m_pImpl->getComplexCoordSystem(); }
void Signal::setIsImagPartOfComplex(const bool& isImag) { m_pImpl->setIsImagPartOfComplex(isImag); }
bool Signal::getIsImagPartOfComplex() const { return m_pImpl->getIsImagPartOfComplex(); }
void Signal::markAsImagPart(bool isImag) { m_pImpl->markAsImagPart(isImag); }

bool Signal::isRealPartOfCompositeComplex(int signalID, bool checkRun) {
    boost::shared_ptr<Signal> signal;
    // An id unknown to the main manager is answered with false; signals of other managers are not
    // searched.
    if (!lookupSignal(signalID, signal, mainManager())) return false;
    return signal->m_pImpl->isRealPartOfCompositeComplex(checkRun);
}

boost::shared_ptr<Signal> Signal::getComplexChannelForRealChannel() const {
    return m_pImpl->getComplexChannelForRealChannel();
}

bool Signal::isComplexStoredInterleaved(boost::shared_ptr<Signal>& imagPart) const {
    imagPart = getComplexChannelForRealChannel();
    // With no counterpart there is nothing stored apart, so the answer is true while the output is
    // null. Callers must test the output before using it, whatever the result.
    if (!imagPart) return true;
    // Both parts lie in one record when they name the same holder: holders 12 and 12 give true, 12
    // and 13 give false.
    return imagPart->getIdOfSignalWhoHasMyData() == getIdOfSignalWhoHasMyData();
}

// Turns a complex signal into independent real ones. With a parent, all of its children are
// converted, not just this signal, and the levels above follow, so one call on either part is
// enough.
void Signal::separateComplexSignalAndMakeReal() {
    const complexity real = REAL_SIGNAL;
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    if (!parent) {
        // The designated name is read and stored before the complexity changes, while the row
        // still says that the signal is complex.
        setName(getNameWithComplexDesignation());
        setComplexity(&real);
        return;
    }
    boost::ptr_vector<ObjectRef> parts;
    parent->getChildren(parts);
    for (std::size_t i = parts.size(); i-- > 0;) {
        // This signal's own row is among the parts and is changed through a second object for the
        // same row.
        boost::shared_ptr<Signal> part = plainSignal(copyHandle(parts[i]));
        // Read first, because the following calls replace the source, the name and the complexity
        // of the part.
        const std::u16string designated = part->getNameWithComplexDesignation();
        // The part gets a source copied from the parent before it is named. The order matters: the
        // designated name has to be set on the new source and not be followed by the copy.
        part->m_pImpl->resetSignalSourceWithCopy(*parent->m_pImpl);
        part->setName(designated);
        part->setComplexity(&real);
        // Without this the former imaginary part would still be left out by
        // getLeavesForInstrumentedSignal, which skips such rows in runs with composite complex
        // data.
        part->setIsImagPartOfComplex(false);
    }
    parent->setComplexity(&real);
    // When the pair was one channel of a matrix, the matrix above must turn real too; otherwise it
    // would claim complex data over real channels. A pair outside a matrix has no such level.
    boost::shared_ptr<Signal> matrix = parent->getParent(found);
    if (matrix) matrix->setComplexity(&real);
}

// Gives a real part the imaginary partner it lacks. The partner becomes a sibling under the same
// parent and reads from the same data record, so no samples are copied here.
void Signal::fixComplexSignalWithoutImagPart() {
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    // The new part has to hang under a parent, so a signal without one is left as it is.
    if (!parent) return;
    ObjectManager& om = m_pImpl->manager();
    // One transaction: a failure leaves no half-made part.
    om.runSafeTransaction([&] {
        // The new imaginary part starts as a property copy of this real part.
        boost::shared_ptr<Signal> imag(new Signal(om));
        // The copy carries the real part's values, so what follows has to set each property in
        // which the imaginary part differs.
        m_pImpl->createDeepCopy(imag, COPY_PROPERTIES, 0, true, nullptr);
        ObjectRef& own = m_pImpl->row();
        const std::int32_t size = own.getPropertyInt32(strings::ObservedElemSize);
        const std::int32_t composite = own.getPropertyInt32(strings::CompositeDataSize);
        // The imaginary value lies directly behind the real one in each record. With elements of 8
        // bytes and a real part at offset 16, it starts at 24.
        const std::int32_t offset = own.getPropertyInt32(strings::CompositeSigByteOffset) + size;
        // Both parts name the same holder, which is also what makes isComplexStoredInterleaved
        // answer true for the pair.
        const std::int32_t holder = m_pImpl->getIdOfSignalWhoHasMyData(true);
        const std::int32_t runID = own.getPropertyInt32(strings::FK_SetID);
        const std::int32_t wasNonExpanded = own.getPropertyInt32(strings::WasNonExpanded);
        const std::int32_t parentID = parent->getID();
        const complexity cplx = COMPLEX_SIGNAL;
        ObjectRef& part = *imag->getImplObjectRef();
        // The property changes are gathered and written by one commit. They are passed as
        // addresses of locals declared above, which stay alive until after it.
        imag->beginBulkPropertyUpdate();
        imag->setLeafInfoForCompositeSignal(&size, &composite, &offset, &holder);
        part.setPropertyWithBulkSupport(strings::FK_SetID, &runID);
        // The link to the parent makes the new row a sibling of the real part, so getChildren on
        // the parent finds both.
        part.setPropertyWithBulkSupport(strings::FK_Parent, &parentID);
        part.setPropertyWithBulkSupport(strings::WasNonExpanded, &wasNonExpanded);
        imag->setComplexity(&cplx);
        imag->setIsImagPartOfComplex(true);
        imag->commitBulkPropertyUpdate();
        // As when parts are separated, the source is copied from the parent before the name is
        // set.
        imag->m_pImpl->resetSignalSourceWithCopy(*parent->m_pImpl);
        // The designation is asked for after the commit, when the row is already marked as complex
        // and as the imaginary part; earlier it would be built from the values copied from the
        // real part.
        imag->setName(imag->getNameWithComplexDesignation());
    });
}

}  // namespace kiv
