// The run's metadata object, its test data and its custom metadata entries.
#include "kivstore/Objects/Set.hpp"

#include <boost/variant/get.hpp>
#include <orq/Query.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/MetaDataEntries.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::Refs;

namespace {

// Reads and writes what the store keeps beside a run's own row: an OutputMetaData object found by
// its DataSet link, and named custom entries owned by the run's id. The accessors go through
// metaData(), which finds or creates that object on first use and keeps the handle in m_metaData,
// so even a getter can add a row. The copy helpers carry values over property by property, and the
// hierarchy checks count signal rows by query instead of loading them. Custom entries are looked
// up again on each call, under the owner pair of class name and run id.
template <class T>
T typedValue(ObjectRef& object, const std::string& property) {
    orq::Value value;
    object.getProperty(property, value);
    // There is no conversion here: the stored value must hold exactly T, or boost::get throws
    // boost::bad_get. An int32 is not accepted where a double is asked for.
    return boost::get<T>(value);
}

// Counts the run's signals that meet the conditions, those on the signal's
// source given for slot 1.
bool runHasSignals(ObjectManager& manager, int runID, const std::string& property, const orq::ConstValue& value,
                   orq::MatchRelation relation, bool onSource) {
    // Declared outside the lambda to carry the answer out of the transaction; it stays false when
    // the query gives no row.
    bool any = false;
    manager.runSafeTransaction([&] {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        std::int32_t count = 0;
        std::unique_ptr<orq::Query> query = manager.createObjectQuery();
        query->addResultCount(&count);
        // The last argument picks the object a condition applies to: 0 is the signal row, 1 the
        // source row joined below.
        query->addConstraintLegacy(ObjectManager::requireProperty(signals, strings::FK_SetID), orq::MatchEqual,
                                   std::int32_t(runID), 0);
        if (onSource) {
            const orq::ClassHandle sources = manager.requireClass(strings::SignalSource);
            // This join gives slot 1 its meaning, so it belongs with the condition on the source
            // that follows.
            query->addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::SignalSourceID), sources, 0,
                                          1);
            query->addConstraintLegacy(ObjectManager::requireProperty(sources, property), relation, value, 1);
        } else {
            query->addConstraintLegacy(ObjectManager::requireProperty(signals, property), relation, value, 0);
        }
        orq::Query::Cursor cursor = query->execute();
        // The count is bound by address and read only after getNextResult() has succeeded, so the
        // order of the two operands matters.
        any = cursor.getNextResult() && count > 0;
    });
    return any;
}

}  // namespace

// ---------------------------------------------------------------------------
// The metadata object

void Set::initMetaData() const {
    // The kept handle is reused without asking the store again, so code that deletes the row has
    // to reset m_metaData, as removeMetaData() does.
    if (m_metaData) return;
    Refs found;
    appendFound(manager(), strings::OutputMetaData, {}, found, {ObjectConstraint(strings::DataSet, &run())});
    if (!found.empty()) {
        // Ownership moves in two steps: the container gives up the element, then the temporary
        // owner gives up the raw pointer to m_metaData. Further matches are dropped with the
        // container but stay in the store.
        m_metaData.reset(found.release(found.begin()).release());
        return;
    }
    // PropertySpec takes an address, so the handle needs a name and must live until createObject()
    // returns.
    const orq::ObjectHandle runHandle = run().getObjRef();
    m_metaData = manager().createObject(strings::OutputMetaData,
                                        {PropertySpec(strings::DataSet, &runHandle, PropObjectRef)}, true);
}

// The reference points into m_metaData and ends when that is reset, so fetch it again after the
// metadata has been removed.
ObjectRef& Set::metaData() const {
    initMetaData();
    return *m_metaData;
}

std::u16string Set::getModel() const { return metaData().getPropertyUString(strings::Model); }

void Set::setModel(const std::u16string& model) const { metaData().setPropertyUString(strings::Model, model); }

std::string Set::getProject() const { return typedValue<std::string>(metaData(), strings::Project); }

void Set::setProject(const std::string& project) const {
    metaData().setPropertyStdString(strings::Project, project);
}

// Start and stop time go through typedValue and throw when the property holds another type; the
// time getters further down leave the type to getPropertyReal64.
double Set::getStartTime() const { return typedValue<double>(metaData(), strings::StartTime); }

void Set::setStartTime(double time) const { metaData().setPropertyReal64(strings::StartTime, time); }

double Set::getStopTime() const { return typedValue<double>(metaData(), strings::StopTime); }

void Set::setStopTime(double time) const { metaData().setPropertyReal64(strings::StopTime, time); }

double Set::getGraphicalStopTime() const { return metaData().getPropertyReal64(strings::GraphicalStopTime); }

void Set::setGraphicalStopTime(double time) const {
    metaData().setPropertyReal64(strings::GraphicalStopTime, time);
}

double Set::getUpdateTime() const { return metaData().getPropertyReal64(strings::UpdateTime); }

void Set::setUpdateTime(double time) const { metaData().setPropertyReal64(strings::UpdateTime, time); }

double Set::getSimTime() const { return metaData().getPropertyReal64(strings::SimTime); }

void Set::setSimTime(double time) const { metaData().setPropertyReal64(strings::SimTime, time); }

double Set::getTermTime() const { return metaData().getPropertyReal64(strings::TermTime); }

void Set::setTermTime(double time) const { metaData().setPropertyReal64(strings::TermTime, time); }

double Set::getTotalTime() const { return metaData().getPropertyReal64(strings::TotalTime); }

void Set::setTotalTime(double time) const { metaData().setPropertyReal64(strings::TotalTime, time); }

std::string Set::getRebuildAction() const { return typedValue<std::string>(metaData(), strings::RebuildAction); }

void Set::setRebuildAction(const std::string& action) const {
    metaData().setPropertyStdString(strings::RebuildAction, action);
}

int Set::getDatasetSignalFormat() const { return typedValue<std::int32_t>(metaData(), strings::DatasetSignalFormat); }

void Set::setDatasetSignalFormat(int format) const {
    metaData().setPropertyInt32(strings::DatasetSignalFormat, format);
}

// The checksum is read as a signed 32-bit value, so one with its top bit set comes back negative:
// 0xFFFFFFFF reads as -1.
int Set::getModelChecksum() const { return typedValue<std::int32_t>(metaData(), strings::ModelCheckSum); }

// The key names a property of the metadata object itself, not a custom entry; those go through
// getMetaData().
std::u16string Set::getRunMetaDataUstring(const std::string& key) const { return metaData().getPropertyUString(key); }

void Set::setRunMetaDataUstring(const std::string& key, const std::u16string& value) const {
    metaData().setPropertyUString(key, value);
}

// ---------------------------------------------------------------------------
// Copies and test data

std::unique_ptr<ObjectRef> Set::helperCopyHarnessObj(const std::unique_ptr<ObjectRef>& source) const {
    // No source gives no copy, so a caller can pass on a missing harness object without checking
    // first.
    if (!source) return std::unique_ptr<ObjectRef>();
    // All values are read into locals first because the PropertySpec list below holds their
    // addresses until createObject() returns.
    const std::string name = source->getPropertyStdString(strings::Name);
    const std::string version = source->getPropertyStdString(strings::Version);
    const std::string modified = source->getPropertyStdString(strings::Modified);
    const std::string solverType = source->getPropertyStdString(strings::SolverType);
    const std::string solverName = source->getPropertyStdString(strings::SolverName);
    const std::string fixedStep = source->getPropertyStdString(strings::FixedStep);
    // The copy is created as KIVTestHarnessData whatever class the source has. Nothing here links
    // it to a run; that is left to the caller, who owns the handle.
    return manager().createObject(strings::KIVTestHarnessData,
                                  {PropertySpec(strings::Name, &name, PropStdString),
                                   PropertySpec(strings::Version, &version, PropStdString),
                                   PropertySpec(strings::Modified, &modified, PropStdString),
                                   PropertySpec(strings::SolverType, &solverType, PropStdString),
                                   PropertySpec(strings::SolverName, &solverName, PropStdString),
                                   PropertySpec(strings::FixedStep, &fixedStep, PropStdString)},
                                  true);
}

void Set::helperCopyOutputMetadata(const std::unique_ptr<ObjectRef>& source,
                                   std::unique_ptr<ObjectRef>& target) const {
    // Unlike the harness copy, a missing side is an error here, since both pointers are
    // dereferenced next.
    if (!source || !target) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    ObjectRef& from = *source;
    ObjectRef& to = *target;
    // Each lambda reads and writes with the same type, so a new property has to go in the list
    // that matches its stored type.
    const auto copyUString = [&](const std::string& p) { to.setPropertyUString(p, from.getPropertyUString(p)); };
    const auto copyString = [&](const std::string& p) { to.setPropertyStdString(p, from.getPropertyStdString(p)); };
    const auto copyReal64 = [&](const std::string& p) { to.setPropertyReal64(p, from.getPropertyReal64(p)); };
    const auto copyInt32 = [&](const std::string& p) { to.setPropertyInt32(p, from.getPropertyInt32(p)); };

    // GraphicalStopTime stays the target's own, and so does its run link.
    copyUString(strings::Model);
    copyString(strings::SimMode);
    for (const std::string* p : {&strings::StartTime, &strings::StopTime, &strings::UpdateTime, &strings::SimTime,
                                 &strings::TermTime, &strings::TotalTime}) {
        copyReal64(*p);
    }
    for (const std::string* p : {&strings::ModelCMVer, &strings::RebuildAction, &strings::Project}) copyString(*p);
    for (const std::string* p :
         {&strings::PNVersion, &strings::ModelVersion, &strings::UserID, &strings::MachineName, &strings::TaskName,
          &strings::SolverType, &strings::SolverName, &strings::Platform, &strings::SolverMaxStepSize,
          &strings::StopEvent, &strings::StopEventSource, &strings::StopEventDescription, &strings::ExecutionErrors,
          &strings::ExecutionWarnings, &strings::UserString, &strings::Tag, &strings::Description}) {
        copyUString(*p);
    }
    copyInt32(strings::ModelCheckSum);
    copyInt32(strings::DatasetSignalFormat);
}

void Set::removeTestHarness() const {
    // Both links are read from the run's row, so this has to happen before that row is deleted.
    for (const std::string* property : {&strings::TestHarnessDataID, &strings::TestUnitDataID}) {
        // Declared inside the loop so that the second pass starts empty and cannot meet the object
        // the first pass removed.
        std::unique_ptr<ObjectRef> testData;
        run().getPropertyObject(*property, testData, strings::TestHarnessData);
        if (testData) testData->removeObject();
    }
}

// The reference is kept on the signal's source and not on the signal, hence the join. One matching
// signal is enough, and a run without signals gives false.
bool Set::getRunHasCustomHierarchy() const {
    return runHasSignals(manager(), getID(), strings::HierarchyReference, orq::ConstValue(std::u16string()),
                         orq::MatchNotEqual, true);
}

// This flag sits on the signal row itself, so no join is needed, and only the value 1 counts as
// set.
bool Set::getRunHasDataHierarchy() const {
    return runHasSignals(manager(), getID(), strings::HasDataHierarchy, orq::ConstValue(std::int32_t(1)),
                         orq::MatchEqual, false);
}

// ---------------------------------------------------------------------------
// Custom metadata entries

void Set::getMetaDataReference(const std::string& name, std::unique_ptr<ObjectRef>& out) const {
    out = findMetaDataEntry(manager(), MetaDataOwner{strings::DataSet, getID()}, name);
}

// A missing entry gives 0 and leaves value as it was passed in; otherwise the result is that of
// readMetaDataEntry().
int Set::getMetaData(const std::string& name, orq::Value& value) const {
    std::unique_ptr<ObjectRef> entry;
    getMetaDataReference(name, entry);
    if (!entry || entry->isNull()) return 0;
    return readMetaDataEntry(*entry, value);
}

// Uses the same owner pair as getMetaDataReference(), so getMetaData() looks under the owner that
// was written here.
void Set::setMetaData(const std::string& name, const orq::ConstValue& value) const {
    writeMetaDataEntry(manager(), MetaDataOwner{strings::DataSet, getID()}, name, value);
}

// The second half of a two-step read: call getMetaData() first and pass the same value on. When
// there is nothing to add, bytes is left untouched rather than cleared.
void Set::getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const {
    // Unlike a signal's, a run's entry is never read here: only a value that
    // an earlier read left holding a blob size gives bytes.
    if (boost::get<orq::BlobSize>(&value) == nullptr) return;
    std::unique_ptr<ObjectRef> entry;
    getMetaDataReference(name, entry);
    if (!entry || entry->isNull()) return;
    appendMetaDataBlob(*entry, bytes);
}

}  // namespace kiv
