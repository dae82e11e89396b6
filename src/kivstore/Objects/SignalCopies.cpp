// Deep copies of a signal, clones of a signal with its descendants (into
// the same or another repository), merges of two signals and the copy of
// custom metadata.

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant/get.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/MetaDataEntries.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/pn_register/features.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::equalInt32;
using signaldetail::lowerCased;
using signaldetail::plainSignal;

namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// Properties whose stored value is copied as it is.
void copyStored(ObjectRef& from, ObjectRef& to, const std::string& property) {
    orq::Value value = orq::NoValue();
    from.getProperty(property, value);
    to.setProperty(property, orq::ConstValue(value));
}

// A copy names no companions: they belong to the source, and the removal of
// a signal removes the companions it names. Only entries the copy already
// has are rewritten. The row's own companion ids go with the bulk update of
// the copy.
void forgetCompanionEntries(Signal::SignalImpl& copy) {
    for (const std::string* name :
         {&strings::OxSpectrogramSigID, &strings::OxPersistenceSigID, &strings::OxScalogramSigID}) {
        std::unique_ptr<ObjectRef> entry;
        copy.getMetaDataReference(*name, entry);
        if (entry && !entry->isNull()) copy.setMetaData(*name, orq::ConstValue(std::string("{}")));
    }
    std::unique_ptr<ObjectRef> backups;
    copy.getMetaDataReference(strings::OxPreprocessBackupIDs, backups);
    if (backups && !backups->isNull()) {
        backups->setPropertyInt32(strings::Type, static_cast<std::int32_t>(orq::ValueKind::Blob));
        backups->setPropertyConstBlob(strings::BlobValue, orq::BlobView());
    }
}

// The values of a bulk update on a row. The update binds their addresses,
// so each is kept here, unmoved, until the update is committed.
class BulkValues {
public:
    explicit BulkValues(ObjectRef& row) : m_row(row) {}

    template <class T>
    void write(const std::string& property, T value) {
        std::deque<T>& kept = std::get<std::deque<T>>(m_values);
        kept.push_back(std::move(value));
        m_row.setPropertyWithBulkSupport(property, &kept.back());
    }

    // A stored value copied as it is; kinds the update cannot bind are
    // written at once.
    void copy(ObjectRef& from, const std::string& property) {
        orq::Value value = orq::NoValue();
        from.getProperty(property, value);
        if (const std::int32_t* i = boost::get<std::int32_t>(&value)) {
            write(property, *i);
        } else if (const double* d = boost::get<double>(&value)) {
            write(property, *d);
        } else {
            m_row.setProperty(property, orq::ConstValue(value));
        }
    }

private:
    ObjectRef& m_row;
    std::tuple<std::deque<std::int32_t>, std::deque<std::int64_t>, std::deque<double>, std::deque<std::string>,
               std::deque<std::u16string>, std::deque<orq::ObjectHandle>>
        m_values;
};

void deleteChunksOf(ObjectManager& manager, int signalID) {
    Refs chunks;
    manager.findObjects(strings::Chunk, {equalInt32(strings::Signal, signalID)}, chunks);
    for (ObjectRef& chunk : chunks) Signal::removeChunkWithParts(&chunk, manager);
}

}  // namespace

// ---- Public forms ----

void Signal::createDeepCopy(boost::shared_ptr<Signal>& target, CopyMode mode) {
    if (!target) target.reset(new Signal(m_pImpl->manager()));
    // Before the transaction: the host's import writes through its own.
    if (mode == COPY_SAMPLES) m_pImpl->doLazyImportIfNeeded();
    target->m_pImpl->manager().runSafeTransaction([&] { m_pImpl->createDeepCopy(target, mode, 0, true, nullptr); });
}

void Signal::clone(boost::shared_ptr<Signal>& target, Set* run, ObjectManager& manager, bool sameRepository,
                   bool copySamples, std::unordered_map<int, int>* idMap) {
    m_pImpl->clone(target, run, 0, manager, sameRepository, copySamples, idMap);
}

void Signal::mergeSignals(boost::shared_ptr<Signal>& other) {
    requireNonNull({other.get()});
    m_pImpl->mergeSignals(*other->m_pImpl);
}

void Signal::copyMetaDataFrom(const boost::shared_ptr<Signal>& source) {
    requireNonNull({source.get()});
    m_pImpl->copyMetaDataFrom(*source->m_pImpl);
}

std::unique_ptr<Signal> Signal::getSignalFromPath(ObjectManager& manager, int runId,
                                                  const std::vector<std::u16string>& blockPath, int portIndex,
                                                  const SourceType& type) {
    return getSignalByProperties(manager, runId, blockPath, static_cast<std::uint64_t>(portIndex), false, "",
                                 {equalInt32(strings::SourceType, type)});
}

// ---- Deep copy ----

int Signal::SignalImpl::mappedId(const std::unordered_map<int, int>* idMap, int sourceId) {
    if (idMap == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    const auto found = idMap->find(sourceId);
    if (found == idMap->end()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return found->second;
}

void Signal::SignalImpl::setSourceSignal(const SignalImpl& source) {
    row().setPropertyObject(strings::SourceSignal, source.row());
}

void Signal::SignalImpl::createDeepCopy(boost::shared_ptr<Signal> target, CopyMode mode, int holderId,
                                        bool sameRepository, std::unordered_map<int, int>* idMap) {
    requireNonNull({target.get()});
    createSignalSourceIfNeeded();
    if (mode == COPY_SAMPLES) doLazyImportIfNeeded();
    SignalImpl& t = *target->m_pImpl;
    ObjectRef& from = row();
    ObjectRef& to = t.row();

    // One write of the copy's row for every property without a setter of
    // its own logic; the values stay alive until the commit below.
    BulkValues bulk(to);
    to.beginBulkPropertyUpdate();
    bulk.copy(from, strings::SourceType);
    const dimsMode dimMode = getDimMode();
    t.setDimMode(&dimMode);
    const std::vector<std::uint64_t> dims = getDimensions();
    t.setDimensions(dims);
    const std::string sampling = getSamplingMode();
    t.setSamplingMode(&sampling);
    const complexity cplx = getComplexity();
    t.setComplexity(&cplx);
    const std::int32_t hide = getHideInKIV() ? 1 : 0;
    t.setHideInKIV(&hide);
    const sampleTimeContinuity continuity = getSampleTimeContinuity();
    t.setSampleTimeContinuity(&continuity);
    const std::vector<std::uint64_t> channel = getChannel(false);
    if (!channel.empty()) t.setChannel(channel);
    t.setInterpMethod(getInterpMethod());
    bulk.write(strings::TimeAlignmentMethod, lowerCased(getTimeAlignmentMethod()));
    t.setColor(getColor());
    const LineStyle style = getLineStyle();
    t.setLineStyle(&style);
    bulk.write(strings::LineWidth, static_cast<std::int32_t>(getLineWidth()));
    bulk.write(strings::Marker, static_cast<std::int32_t>(getMarker()));
    for (const std::string* p : {&strings::Abs, &strings::Rel, &strings::TimeTol, &strings::ForwardTimeTol,
                                 &strings::BackwardTimeTol, &strings::OverrideGlobalTol}) {
        bulk.copy(from, *p);
    }
    bulk.write(strings::SupportsThinning, std::int32_t{getSignalSupportsThinning() ? 1 : 0});
    bulk.write(strings::TmSampleRate, getTmSampleRate());
    bulk.write(strings::TmSampleTime, getTmSampleTime());
    bulk.write(strings::TmStartTime, getTmStartTime());
    bulk.write(strings::TmSampleRateUnits, getTmSampleRateUnits());
    bulk.write(strings::TmSampleTimeUnits, getTmSampleTimeUnits());
    bulk.write(strings::TmStartTimeUnits, getTmStartTimeUnits());
    bulk.write(strings::TmTimeVectorStr, getTmTimeVectorStr());
    bulk.write(strings::TmAvgSampleRate, getTmAvgSampleRate());
    bulk.write(strings::TmMinTimeRange, getTmMinTimeRange());
    bulk.write(strings::TmMaxTimeRange, getTmMaxTimeRange());
    bulk.write(strings::TmNumPoints, static_cast<std::int32_t>(getTmNumPoints()));
    bulk.write(strings::TmOrigin, getTmOrigin());
    bulk.write(strings::TmMode, getTmMode());
    // The stored display unit only: the derived one would pin the unit
    // system of today on the copy.
    t.setUnitsAndDisplayUnits(getUnits(), unitLabelOf(from.getPropertyInt32(strings::DisplayUnitsChecksum)));
    const std::u16string sampleTime = getSampleTimeString();
    t.setSampleTimeString(&sampleTime);
    const std::string domain = getDomainType();
    t.setDomainType(&domain);
    bulk.write(strings::IsTopLevelElement, std::int32_t{getIsTopLevelElement() ? 1 : 0});
    const int exportOrder = getExportOrderIndex();
    t.setExportOrderIndex(&exportOrder);
    const int decimation = getDecimation();
    const int maxPoints = getMaxPoints();
    t.setExportSettings(&decimation, &maxPoints);
    t.setExportNames(getLoggedName(), getOrigSignalName(), getPropagatedName());
    t.setDescription(getDescription());
    bulk.write(strings::IsImagPartOfComplex, std::int32_t{getIsImagPartOfComplex() ? 1 : 0});
    bulk.write(strings::IsForEach, static_cast<std::int32_t>(getIsForEachSignal()));
    const std::vector<std::uint64_t> iteration = getForEachIteration();
    if (!iteration.empty()) t.setForEachIteration(iteration);
    const std::u16string leafBus = getLeafBusSignal();
    t.setLeafBusSignal(&leafBus);
    bulk.write(strings::FixedIncr, getFixedIncr());
    bulk.write(strings::TmResampledSigID, std::int32_t{-1});
    bulk.write(strings::TmResampledSigParentID, std::int32_t{-1});

    bulk.write(strings::MinMaxDirectReadOkay, std::int32_t{0});
    if (sameRepository) bulk.write(strings::SourceSignal, from.getObjRef());
    const std::int64_t uuid = getInstrumentedSignalUUID();
    t.setInstrumentedSignalUUID(&uuid);
    bulk.write(strings::HasDuplicateTimes, std::int32_t{getHasDuplicateTimes() ? 1 : 0});
    const double newest = getLatestTimeValue();
    to.setPropertyWithBulkSupport(strings::SimTimeOfNewestPoint, &newest);
    if (getIsHiddenBlock()) t.setIsHiddenBlock(true);
    if (getSharedMemoryType() != NO_SHARED_MEMORY) t.setSharedMemoryType(getSharedMemoryType());
    const WriterList writers = getSharedMemoryWriters();
    if (!writers.empty()) t.setSharedMemoryWriters(writers);
    if (PNFEAT_KIVManualMatrixExpansion->isOn()) {
        t.setShouldLazyExpandSignal(getShouldLazyExpandSignal(), false, false);
        t.setWasManuallyCollapsed(getWasManuallyCollapsed());
    }

    double start = 0.0;
    double increment = 0.0;
    if (mode == COPY_SAMPLES) {
        getCompressedTime(start, increment);
        if (increment != 0.0) t.setCompressedTime(&start, &increment);
        double interval = 0.0;
        getDiscreteInterval(interval);
        if (interval != 0.0) t.setDiscreteInterval(&interval);
    }

    std::unique_ptr<ObjectRef> type = getDataType();
    if (type) {
        if (sameRepository) {
            bulk.write(strings::DataTypeID, type->getObjRef());
        } else {
            std::unique_ptr<ObjectRef> copied = DataTypeUtil::cloneDataTypeFromSeparateORQ(*type, t.manager());
            bulk.write(strings::DataTypeID, copied->getObjRef());
        }
    } else {
        const std::string alias = from.getPropertyStdString(strings::DataTypeName);
        if (!alias.empty()) t.setDataTypeAliasName(alias);
    }
    if (sameRepository) {
        std::unique_ptr<ObjectRef> sourceType = getSourceDataType();
        if (sourceType) {
            std::unique_ptr<ObjectRef> copied = DataTypeUtil::cloneDataTypeFromSeparateORQ(*sourceType, t.manager());
            t.setSourceDataType(*copied);
        }
    }

    const UStringValueMap strings = getUStringValues();
    if (!strings.empty()) t.addNewStringValues(strings);
    std::vector<double> gaps;
    getGaps(gaps);
    if (!gaps.empty()) t.setGaps(gaps);
    const TemporalMetaDataMap series = getAllTemporalMetaData();
    if (!series.empty()) t.setAllTemporalMetaData(series);
    bulk.copy(from, strings::HasDataHierarchy);
    to.commitBulkPropertyUpdate();

    // The source passed the guard of the display form with this complexity;
    // the copy, not yet in a run, could not.
    const std::int32_t coordSystem = from.getPropertyInt32(strings::ComplexCoordSystem);
    if (coordSystem != 0) {
        to.setPropertyInt32(strings::ComplexCoordSystem, coordSystem);
        t.m_complexCoordSystem = coordSystem;
    }

    copySignalSourceTo(&t);
    t.copyMetaDataFrom(*this);
    forgetCompanionEntries(t);

    if (mode == COPY_SAMPLES) {
        copyChunksTo(target, holderId, sameRepository, idMap);
    } else if (mode == COPY_LEAF_INFO) {
        const std::int32_t observed = from.getPropertyInt32(strings::ObservedElemSize);
        if (observed != 0) {
            const std::int32_t composite = from.getPropertyInt32(strings::CompositeDataSize);
            const std::int32_t offset = from.getPropertyInt32(strings::CompositeSigByteOffset);
            // A holder of the source's repository means nothing in another.
            int holder = t.getID();
            if (holderId != 0) holder = sameRepository ? holderId : mappedId(idMap, holderId);
            t.setLeafInfoForCompositeSignal(&observed, &composite, &offset, &holder);
        }
    }
}

// ---- Clone ----

void Signal::SignalImpl::clone(boost::shared_ptr<Signal>& target, Set* run, int holderId, ObjectManager& manager,
                               bool sameRepository, bool copySamples, std::unordered_map<int, int>* idMap) {
    if (!target) target.reset(new Signal(manager));
    const int workerID = getID();
    if (!sameRepository) {
        if (idMap == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
        // Goes with the deep copy's one update of the row, which the
        // variable outlives.
        target->m_pImpl->row().beginBulkPropertyUpdate();
        target->setWorkerSignalID(&workerID);
        (*idMap)[workerID] = target->getID();
    }
    createDeepCopy(target, copySamples ? COPY_SAMPLES : COPY_LEAF_INFO, holderId, sameRepository, idMap);
    if (run != nullptr) run->addElement(target);

    Refs children;
    getChildren(children);
    if (children.empty()) return;
    const bool composite = getComplexity() != REAL_SIGNAL || row().getPropertyInt32(strings::ObservedElemSize) > 0;
    int h = 0;
    for (ObjectRef& childRow : children) {
        boost::shared_ptr<Signal> child = plainSignal(copyHandle(childRow));
        boost::shared_ptr<Signal> copy;
        child->m_pImpl->clone(copy, run, h, manager, sameRepository, copySamples, idMap);
        copy->setParent(target);
        if (composite && h == 0 && copy->getIdOfSignalWhoHasMyData() == copy->getID()) {
            h = sameRepository ? copy->getID() : child->getID();
        }
    }
}

// ---- Merge ----

void Signal::SignalImpl::mergeSignals(SignalImpl& other) {
    if (!getParentSet()) return;
    doLazyImportIfNeeded();
    other.doLazyImportIfNeeded();
    ObjectRef& own = row();
    ObjectRef& theirs = other.row();

    own.beginBulkPropertyUpdate();
    copyStored(theirs, own, strings::SourceType);
    const dimsMode dimMode = other.getDimMode();
    setDimMode(&dimMode);
    setDimensions(other.getDimensions());
    const std::string sampling = other.getSamplingMode();
    setSamplingMode(&sampling);
    const complexity cplx = other.getComplexity();
    setComplexity(&cplx);
    const sampleTimeContinuity continuity = other.getSampleTimeContinuity();
    setSampleTimeContinuity(&continuity);
    const std::vector<std::uint64_t> channel = other.getChannel(false);
    if (!channel.empty()) setChannel(channel);
    setSignalSourceID(other.getSignalSourceID());
    setDataSource(other.getDataSource(true));
    const std::int64_t uuid = other.getInstrumentedSignalUUID();
    setInstrumentedSignalUUID(&uuid);
    setUnitsAndDisplayUnits(other.getUnits(),
                            other.unitLabelOf(theirs.getPropertyInt32(strings::DisplayUnitsChecksum)));
    const std::u16string sampleTime = other.getSampleTimeString();
    setSampleTimeString(&sampleTime);
    double start = 0.0;
    double increment = 0.0;
    other.getCompressedTime(start, increment);
    setCompressedTime(&start, &increment);
    double interval = 0.0;
    other.getDiscreteInterval(interval);
    setDiscreteInterval(&interval);
    const std::string domain = other.getDomainType();
    setDomainType(&domain);
    setIsTopLevelElement(other.getIsTopLevelElement());
    const int exportOrder = other.getExportOrderIndex();
    setExportOrderIndex(&exportOrder);
    const int decimation = other.getDecimation();
    const int maxPoints = other.getMaxPoints();
    setExportSettings(&decimation, &maxPoints);
    setExportNames(other.getLoggedName(), other.getOrigSignalName(), other.getPropagatedName());
    setDescription(other.getDescription());
    std::unique_ptr<ObjectRef> type = other.getDataType();
    if (type) setDataType(*type);
    const StringValueMap strings = other.getStringValues();
    if (!strings.empty()) addNewStringValues(strings);
    const std::int32_t hide = other.getHideInKIV() ? 1 : 0;
    setHideInKIV(&hide);
    std::vector<double> gaps;
    other.getGaps(gaps);
    setGaps(gaps);
    setIsHiddenBlock(other.getIsHiddenBlock());
    setSharedMemoryType(other.getSharedMemoryType());
    setSharedMemoryWriters(other.getSharedMemoryWriters());
    own.commitBulkPropertyUpdate();
    // Judged with the complexity just taken over.
    const ComplexCoordSystem coordSystem = other.getComplexCoordSystem();
    setComplexCoordSystem(&coordSystem);

    // The dropped chunks go with their time and data rows; their bytes leave
    // the run. The moved bytes stay in the run and now count for this signal
    // alone, so removing other later subtracts nothing of them.
    ObjectManager& om = manager();
    const int ownID = getID();
    deleteChunksOf(om, getIdOfSignalWhoHasMyData(true));
    const std::int64_t ownBytes = own.getPropertyInt64(strings::TotalNumBytesWritten);
    const std::int64_t movedBytes = theirs.getPropertyInt64(strings::TotalNumBytesWritten);
    updateTotalNumberOfBytesWritten(-ownBytes);
    Refs moved;
    om.findObjects(strings::Chunk, {equalInt32(strings::Signal, other.getIdOfSignalWhoHasMyData(true))}, moved);
    for (ObjectRef& chunk : moved) chunk.setPropertyInt32(strings::Signal, ownID);
    own.setPropertyInt64(strings::TotalNumBytesWritten, movedBytes);
    theirs.setPropertyInt64(strings::TotalNumBytesWritten, 0);

    const bool hadChildren = other.getHasChildren();
    setHasChildren(hadChildren);
    other.setHasChildren(false);
    if (hadChildren) {
        Refs children;
        other.getChildren(children);
        for (ObjectRef& child : children) child.setPropertyInt32(strings::FK_Parent, ownID);
    }
    bool found = false;
    boost::shared_ptr<Signal> parent = other.getParent(found);
    own.setPropertyInt32(strings::FK_Parent, parent ? parent->getID() : 0);
    // Stale counts would misplace the next append.
    updateMetaDataForChunkWrite(false);
}

// ---- Custom metadata ----

void Signal::SignalImpl::copyMetaDataFrom(const SignalImpl& source) {
    Refs entries;
    source.manager().findObjects(strings::MetaData, {equalInt32(strings::FK_ParentID, source.getID())}, entries);
    for (ObjectRef& entry : entries) {
        const std::string name = entry.getPropertyStdString(strings::Name);
        orq::Value value = orq::NoValue();
        const int kind = source.getMetaData(name, value);
        if (kind == static_cast<int>(orq::ValueKind::None)) continue;
        if (boost::get<orq::BlobSize>(&value) != nullptr) {
            std::vector<char> bytes;
            source.getBlobMetaData(name, value, bytes);
            orq::BlobView view;
            view.size = static_cast<std::uint32_t>(bytes.size());
            view.data = bytes.empty() ? nullptr : bytes.data();
            setMetaData(name, orq::ConstValue(view));
        } else {
            setMetaData(name, orq::ConstValue(value));
        }
    }
}

}  // namespace kiv
