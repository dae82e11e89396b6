// Deep copies of a signal, clones of a signal with its descendants (into
// the same or another repository), merges of two signals and the copy of
// custom metadata.

#include <algorithm>
#include <array>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>
#include <boost/variant/get.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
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
#include "kivstore/runpak/BulkPropertyReader.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::equalInt32;
using signaldetail::lowerCased;
using signaldetail::plainSignal;

namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// Properties whose stored value is copied as it is.
void copyStored(ObjectRef& from, ObjectRef& to, const std::string& property) {
    // The value travels as a variant with the kind it was stored with, so no typed getter can
    // convert or derive anything on the way.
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
        // A fresh pointer for each name, so that the entry found for one name cannot be taken for
        // the next.
        std::unique_ptr<ObjectRef> entry;
        copy.getMetaDataReference(*name, entry);
        // The check comes first so that a copy without such an entry is not given one. An entry
        // that exists stays, but names no companion any more.
        if (entry && !entry->isNull()) copy.setMetaData(*name, orq::ConstValue(std::string("{}")));
    }
    std::unique_ptr<ObjectRef> backups;
    copy.getMetaDataReference(strings::OxPreprocessBackupIDs, backups);
    if (backups && !backups->isNull()) {
        // Type and value are rewritten together, so the entry remains readable as a blob, now one
        // of zero bytes that lists no backups.
        backups->setPropertyInt32(strings::Type, static_cast<std::int32_t>(orq::ValueKind::Blob));
        backups->setPropertyConstBlob(strings::BlobValue, orq::BlobView());
    }
}

// The values of a bulk update on a row. The update binds their addresses,
// so each is kept here, unmoved, until the update is committed.
class BulkValues {
public:
    // Holds the row by reference only. This object must outlive the commit of the update, because
    // the row has been given addresses inside it.
    explicit BulkValues(ObjectRef& row) : m_row(row) {}

    // The type of the value picks the deque, so T must be exactly one of the six element types
    // below. Callers therefore spell out std::int32_t where a plain expression could deduce
    // something else; a type outside the tuple does not compile.
    template <class T>
    void write(const std::string& property, T value) {
        std::deque<T>& kept = std::get<std::deque<T>>(m_values);
        kept.push_back(std::move(value));
        // The address given is that of the kept element, not of the parameter, which is gone when
        // this method returns.
        m_row.setPropertyWithBulkSupport(property, &kept.back());
    }

    // A stored value copied as it is; kinds the update cannot bind are
    // written at once.
    void copy(ObjectRef& from, const std::string& property) {
        orq::Value value = orq::NoValue();
        from.getProperty(property, value);
        // The pointer form of boost::get gives null for another kind instead of throwing, so the
        // kinds can be tried in turn.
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
    // Deques, because push_back on a deque leaves the earlier elements where they are. A vector
    // could reallocate on growth and leave the addresses already bound dangling.
    std::tuple<std::deque<std::int32_t>, std::deque<std::int64_t>, std::deque<double>, std::deque<std::string>,
               std::deque<std::u16string>, std::deque<orq::ObjectHandle>>
        m_values;
};

// The plain properties of a row, read in one query. A name the read
// did not give is read from the row itself, which raises for a name the
// class lacks.
class RowValues {
public:
    RowValues(ObjectRef& row, const std::string& className)
        : m_row(row),
          m_values(BulkPropertyReader::readClassProperties(&row, className, noExclusions(), *row.getObjectManager())) {
        // Each list is sorted by name once here, because find does a binary search and would miss
        // names in an unsorted list.
        sortByName(m_values.int32Values);
        sortByName(m_values.real64Values);
        sortByName(m_values.int64Values);
        sortByName(m_values.stringValues);
        sortByName(m_values.ustringValues);
    }

    // The getters share one pattern: look in the list of their own kind, then fall back to the
    // row. A name stored under another kind is not found in the list and so also goes to the row.
    std::int32_t int32(const std::string& name) const {
        const std::int32_t* v = find(m_values.int32Values, name);
        return v != nullptr ? *v : m_row.getPropertyInt32(name);
    }
    double real64(const std::string& name) const {
        const double* v = find(m_values.real64Values, name);
        return v != nullptr ? *v : m_row.getPropertyReal64(name);
    }
    std::int64_t int64(const std::string& name) const {
        const std::int64_t* v = find(m_values.int64Values, name);
        return v != nullptr ? *v : m_row.getPropertyInt64(name);
    }
    std::string text(const std::string& name) const {
        const std::string* v = find(m_values.stringValues, name);
        return v != nullptr ? *v : m_row.getPropertyStdString(name);
    }
    std::u16string utext(const std::string& name) const {
        const std::u16string* v = find(m_values.ustringValues, name);
        return v != nullptr ? *v : m_row.getPropertyUString(name);
    }
    // The stored value as it is, of a property of int32 or double values.
    void copyTo(BulkValues& bulk, const std::string& name) const {
        // The kind is not known beforehand, so the int32 list is tried first and then the double
        // list. A name in neither is read from the row, and BulkValues::copy decides by the kind
        // it finds there.
        if (const std::int32_t* i = find(m_values.int32Values, name)) {
            bulk.write(name, *i);
        } else if (const double* d = find(m_values.real64Values, name)) {
            bulk.write(name, *d);
        } else {
            bulk.copy(m_row, name);
        }
    }

private:
    static const boost::unordered_set<std::string>& noExclusions() {
        static const boost::unordered_set<std::string> none;
        return none;
    }
    template <class T>
    static void sortByName(std::vector<std::pair<std::string, T>>& values) {
        const auto byName = [](const std::pair<std::string, T>& a, const std::pair<std::string, T>& b) {
            return a.first < b.first;
        };
        // The check is linear, so lists that arrive in order skip the sort.
        if (!std::is_sorted(values.begin(), values.end(), byName)) std::sort(values.begin(), values.end(), byName);
    }
    // Gives a pointer into the given list, or null when the name is absent. It stays valid as long
    // as the list is unchanged, which holds here once the constructor is done.
    template <class T>
    static const T* find(const std::vector<std::pair<std::string, T>>& values, const std::string& name) {
        const auto at =
            std::lower_bound(values.begin(), values.end(), name,
                             [](const std::pair<std::string, T>& e, const std::string& n) { return e.first < n; });
        // lower_bound stops at the first name not less than the one sought, which may be a
        // different, greater name or the end. Hence both tests before the value is used.
        return at != values.end() && at->first == name ? &at->second : nullptr;
    }

    ObjectRef& m_row;
    // A copy: the reader's values last only until its next read.
    BulkPropertyReader::ClassValues m_values;
};

// Removes the chunks whose Signal column names this id. The ids are matched at the moment of the
// call, so chunks that should survive must not carry the id yet.
void deleteChunksOf(ObjectManager& manager, int signalID) {
    Refs chunks;
    manager.findObjects(strings::Chunk, {equalInt32(strings::Signal, signalID)}, chunks);
    for (ObjectRef& chunk : chunks) Signal::removeChunkWithParts(&chunk, manager);
}

}  // namespace

// ---- Public forms ----

void Signal::createDeepCopy(boost::shared_ptr<Signal>& target, CopyMode mode) {
    // A target made here lives in the source's own repository. A target handed in keeps its
    // manager, and the transaction below is opened on that one.
    if (!target) target.reset(new Signal(m_pImpl->manager()));
    // Before the transaction: the host's import writes through its own.
    if (mode == COPY_SAMPLES) m_pImpl->doLazyImportIfNeeded();
    // Holder 0 and no id map: a single signal is copied as a signal of its own, within one
    // repository, without its children.
    target->m_pImpl->manager().runSafeTransaction([&] { m_pImpl->createDeepCopy(target, mode, 0, true, nullptr); });
}

// Starts the recursion with holder 0, meaning that no sibling holds the samples of the top signal.
// No transaction is opened here, unlike in createDeepCopy. For another repository idMap must be
// given; it is filled with the id of each source signal and that of its copy.
void Signal::clone(boost::shared_ptr<Signal>& target, Set* run, ObjectManager& manager, bool sameRepository,
                   bool copySamples, std::unordered_map<int, int>* idMap) {
    m_pImpl->clone(target, run, 0, manager, sameRepository, copySamples, idMap);
}

// Takes over the content of other into this signal. The null check comes before other is
// dereferenced, and no transaction is opened at this level.
void Signal::mergeSignals(boost::shared_ptr<Signal>& other) {
    requireNonNull({other.get()});
    m_pImpl->mergeSignals(*other->m_pImpl);
}

void Signal::copyMetaDataFrom(const boost::shared_ptr<Signal>& source) {
    requireNonNull({source.get()});
    m_pImpl->copyMetaDataFrom(*source->m_pImpl);
}

// Searches by run, block path and port, and narrows the match with a condition on the stored
// SourceType.
std::unique_ptr<Signal> Signal::getSignalFromPath(ObjectManager& manager, int runId,
                                                  const std::vector<std::u16string>& blockPath, int portIndex,
                                                  const SourceType& type) {
    return getSignalByProperties(manager, runId, blockPath, static_cast<std::uint64_t>(portIndex), false, "",
                                 {equalInt32(strings::SourceType, type)});
}

// ---- Deep copy ----

int Signal::SignalImpl::mappedId(const std::unordered_map<int, int>* idMap, int sourceId) {
    // A missing map and an unknown id both raise an internal error. Returning some default would
    // tie the copy to a wrong row of the target repository.
    if (idMap == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    const auto found = idMap->find(sourceId);
    if (found == idMap->end()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return found->second;
}

// Writes the link straight to the row. The deep copy sets the same property through its bulk
// update, and only when both signals share a repository.
void Signal::SignalImpl::setSourceSignal(const SignalImpl& source) {
    row().setPropertyObject(strings::SourceSignal, source.row());
}

// Works in three stages: it reads the source row once, writes most properties of the copy in one
// bulk update, and after the commit adds what needs a finished row, such as names, metadata,
// chunks or leaf info. Children are not copied; clone calls this method once per signal of the
// tree.
void Signal::SignalImpl::createDeepCopy(boost::shared_ptr<Signal> target, CopyMode mode, int holderId,
                                        bool sameRepository, std::unordered_map<int, int>* idMap) {
    requireNonNull({target.get()});
    // Must come first, since m_signalSource is dereferenced further down to read its texts.
    createSignalSourceIfNeeded();
    // The public form has already done this outside its transaction, but clone comes here
    // directly. The import has to precede the read of the row below, which is a snapshot and would
    // not show later changes.
    if (mode == COPY_SAMPLES) doLazyImportIfNeeded();
    SignalImpl& t = *target->m_pImpl;
    ObjectRef& from = row();
    ObjectRef& to = t.row();
    // Every plain property of the source in one read; the getters they
    // stand for read the stored value as it is.
    const RowValues stored(from, strings::Signal);

    // One write of the copy's row for every property without a setter of
    // its own logic; the values stay alive until the commit below.
    BulkValues bulk(to);
    to.beginBulkPropertyUpdate();
    stored.copyTo(bulk, strings::SourceType);
    // The setters that take a pointer get locals declared at the level of the whole function, so
    // these are still alive at the commit. Moving one into an inner block would leave the update
    // with a dead address.
    const auto dimMode = static_cast<dimsMode>(stored.int32(strings::DimensionMode));
    t.setDimMode(&dimMode);
    const std::vector<std::uint64_t> dims = getDimensions();
    t.setDimensions(dims);
    const std::string sampling = stored.text(strings::SamplingMode);
    t.setSamplingMode(&sampling);
    const auto cplx = static_cast<complexity>(stored.int32(strings::Complexity));
    t.setComplexity(&cplx);
    // Any nonzero stored value becomes 1, so the copy holds a strict 0 or 1. The other flags below
    // are treated in the same way.
    const std::int32_t hide = stored.int32(strings::HideInKIV) != 0 ? 1 : 0;
    t.setHideInKIV(&hide);
    const auto continuity = static_cast<sampleTimeContinuity>(stored.int32(strings::SampleTimeContinuity));
    t.setSampleTimeContinuity(&continuity);
    const std::vector<std::uint64_t> channel = getChannel(false);
    // An empty channel is not written, so a target handed in with a channel keeps it in that case.
    if (!channel.empty()) t.setChannel(channel);
    t.setInterpMethod(stored.text(strings::InterpSetting));
    // The one text that is changed on the way: it is stored in lower case, whatever the case in
    // the source.
    bulk.write(strings::TimeAlignmentMethod, lowerCased(stored.text(strings::TimeAlignmentMethod)));
    t.setColor(getColor());
    const auto style = static_cast<LineStyle>(stored.int32(strings::LineStyle));
    t.setLineStyle(&style);
    bulk.write(strings::LineWidth, stored.int32(strings::LineWidth));
    bulk.write(strings::Marker, stored.int32(strings::Marker));
    // Copied by stored kind instead of through a typed getter, so an int32 stays an int32 and a
    // double stays a double.
    for (const std::string* p : {&strings::Abs, &strings::Rel, &strings::TimeTol, &strings::ForwardTimeTol,
                                 &strings::BackwardTimeTol, &strings::OverrideGlobalTol}) {
        stored.copyTo(bulk, *p);
    }
    bulk.write(strings::SupportsThinning, std::int32_t{stored.int32(strings::SupportsThinning) != 0 ? 1 : 0});
    bulk.write(strings::TmSampleRate, stored.real64(strings::TmSampleRate));
    bulk.write(strings::TmSampleTime, stored.real64(strings::TmSampleTime));
    bulk.write(strings::TmStartTime, stored.real64(strings::TmStartTime));
    bulk.write(strings::TmSampleRateUnits, stored.utext(strings::TmSampleRateUnits));
    bulk.write(strings::TmSampleTimeUnits, stored.utext(strings::TmSampleTimeUnits));
    bulk.write(strings::TmStartTimeUnits, stored.utext(strings::TmStartTimeUnits));
    bulk.write(strings::TmTimeVectorStr, stored.utext(strings::TmTimeVectorStr));
    bulk.write(strings::TmAvgSampleRate, stored.real64(strings::TmAvgSampleRate));
    bulk.write(strings::TmMinTimeRange, stored.real64(strings::TmMinTimeRange));
    bulk.write(strings::TmMaxTimeRange, stored.real64(strings::TmMaxTimeRange));
    bulk.write(strings::TmNumPoints, stored.int32(strings::TmNumPoints));
    bulk.write(strings::TmOrigin, stored.utext(strings::TmOrigin));
    bulk.write(strings::TmMode, stored.utext(strings::TmMode));
    // The stored display unit only: the derived one would pin the unit
    // system of today on the copy.
    t.setUnitsAndDisplayUnits(getUnits(), unitLabelOf(stored.int32(strings::DisplayUnitsChecksum)));
    const std::u16string sampleTime = stored.utext(strings::SampleTime);
    t.setSampleTimeString(&sampleTime);
    const std::string domain = stored.text(strings::DomainType);
    t.setDomainType(&domain);
    bulk.write(strings::IsTopLevelElement, std::int32_t{stored.int32(strings::IsTopLevelElement) != 0 ? 1 : 0});
    const int exportOrder = stored.int32(strings::ExportOrderIndex);
    t.setExportOrderIndex(&exportOrder);
    // Both limits are passed by address in one call, so both need a variable of their own that
    // lasts until the commit.
    const int decimation = stored.int32(strings::Decimation);
    const int maxPoints = stored.int32(strings::MaxPoints);
    t.setExportSettings(&decimation, &maxPoints);
    // A target without a source row gets one made with every text of the
    // source's row, its id going with the update; one that has a row keeps
    // it and has the texts written.
    const bool targetHadSource = t.m_signalSource || t.existSignalSource(t.m_signalSource);
    const RowValues source(*m_signalSource, strings::SignalSource);
    // Declared outside the branch that fills them: the specs hold pointers to these, and at this
    // level they last to the end of the method instead of the end of the branch.
    std::vector<std::u16string> texts;
    std::int32_t port = 0;
    if (targetHadSource) {
        t.setExportNames(source.utext(strings::LoggedName), source.utext(strings::OriginalSignalName),
                         source.utext(strings::PropagatedName));
    } else {
        const std::array<const std::string*, 9> names = {
            &strings::LoggedName, &strings::OriginalSignalName, &strings::PropagatedName,     &strings::TimeSource,
            &strings::RootSource, &strings::RootDataSource,     &strings::HierarchyReference, &strings::Model,
            &strings::Name};
        std::vector<PropertySpec> specs;
        // Not moved from here on: the specs point at them.
        texts.reserve(names.size());
        // Nine names give nine push_backs into a capacity of nine, so no string is relocated and
        // each pointer in the specs stays good. The reservation follows the size of the array, so
        // a name added there needs no other change.
        for (const std::string* name : names) {
            texts.push_back(source.utext(*name));
            specs.emplace_back(*name, &texts.back(), PropUString);
        }
        port = source.int32(strings::PortIndex);
        specs.emplace_back(strings::PortIndex, &port, PropInt32);
        // The row is made before the update is committed because its id is needed for the next
        // line.
        t.m_signalSource = t.manager().createObject(strings::SignalSource, specs, true);
        bulk.write(strings::SignalSourceID, t.m_signalSource->getObjRef());
        bulk.write(strings::DataSource, stored.utext(strings::DataSource));
    }
    bulk.write(strings::Description, stored.utext(strings::Description));
    bulk.write(strings::IsImagPartOfComplex, std::int32_t{stored.int32(strings::IsImagPartOfComplex) != 0 ? 1 : 0});
    bulk.write(strings::IsForEach, stored.int32(strings::IsForEach));
    const std::vector<std::uint64_t> iteration = getForEachIteration();
    if (!iteration.empty()) t.setForEachIteration(iteration);
    const std::u16string leafBus = stored.utext(strings::LeafBusSignal);
    t.setLeafBusSignal(&leafBus);
    bulk.write(strings::FixedIncr, stored.real64(strings::FixedIncr));
    // Both resampled ids are reset to -1 instead of copied, so that the copy does not point at the
    // resampled signals of its source.
    bulk.write(strings::TmResampledSigID, std::int32_t{-1});
    bulk.write(strings::TmResampledSigParentID, std::int32_t{-1});

    // Written as 0 whatever the source holds, unlike the properties around it.
    bulk.write(strings::MinMaxDirectReadOkay, std::int32_t{0});
    // A row handle has meaning only in its own repository, so a copy in another one gets no link
    // back to its source here.
    if (sameRepository) bulk.write(strings::SourceSignal, from.getObjRef());
    const std::int64_t uuid = stored.int64(strings::InstrumentedSignalUUID);
    t.setInstrumentedSignalUUID(&uuid);
    // Not known yet: a copy of the samples learns it from the times it
    // reads, so they are walked once.
    const std::int32_t duplicateTimes = stored.int32(strings::HasDuplicateTimes);
    // A stored -1 means unknown. With -1 and COPY_SAMPLES nothing is written here and the answer
    // is left to copyChunksTo; with -1 and another mode getHasDuplicateTimes is asked now; a
    // stored 0 or 1 is passed on as it is.
    const bool duplicatesFromCopy = duplicateTimes == -1 && mode == COPY_SAMPLES;
    if (!duplicatesFromCopy) {
        const bool duplicates = duplicateTimes == -1 ? getHasDuplicateTimes() : duplicateTimes != 0;
        bulk.write(strings::HasDuplicateTimes, std::int32_t{duplicates ? 1 : 0});
    }
    const double newest = getLatestTimeValue();
    // This goes around BulkValues and binds the local itself, which is why newest stands at
    // function level.
    to.setPropertyWithBulkSupport(strings::SimTimeOfNewestPoint, &newest);
    // Hidden state, shared memory type and writers are written only when the source has something
    // to say, so a target handed in otherwise keeps its own.
    if (stored.int32(strings::IsHiddenBlock) != 0) t.setIsHiddenBlock(true);
    if (getSharedMemoryType() != NO_SHARED_MEMORY) t.setSharedMemoryType(getSharedMemoryType());
    const WriterList writers = getSharedMemoryWriters();
    if (!writers.empty()) t.setSharedMemoryWriters(writers);
    if (PNFEAT_KIVManualMatrixExpansion->isOn()) {
        t.setShouldLazyExpandSignal(getShouldLazyExpandSignal(), false, false);
        t.setWasManuallyCollapsed(getWasManuallyCollapsed());
    }

    // Bound by the update until its commit, so they live as long.
    double start = 0.0;
    double increment = 0.0;
    double interval = 0.0;
    // Only a copy with samples takes over the compressed time and the discrete interval. A zero
    // increment or interval counts as not set and is not written.
    if (mode == COPY_SAMPLES) {
        start = stored.real64(strings::CompressedTimeStart);
        increment = stored.real64(strings::CompressedTimeInc);
        if (increment != 0.0) t.setCompressedTime(&start, &increment);
        interval = stored.real64(strings::DiscreteInterval);
        if (interval != 0.0) t.setDiscreteInterval(&interval);
    }

    // Within one repository the copy names the same type row as the source. Another repository
    // needs a row of its own, so the type is cloned there first and the id of the clone is
    // written.
    std::unique_ptr<ObjectRef> type = getDataType();
    if (type) {
        if (sameRepository) {
            bulk.write(strings::DataTypeID, type->getObjRef());
        } else {
            std::unique_ptr<ObjectRef> copied = DataTypeUtil::cloneDataTypeFromSeparateORQ(*type, t.manager());
            bulk.write(strings::DataTypeID, copied->getObjRef());
        }
    } else {
        // Without a type row only a name may be stored; it is passed on as an alias, and an empty
        // one is skipped.
        const std::string alias = stored.text(strings::DataTypeName);
        if (!alias.empty()) t.setDataTypeAliasName(alias);
    }
    if (sameRepository) {
        std::unique_ptr<ObjectRef> sourceType = getSourceDataType();
        if (sourceType) {
            std::unique_ptr<ObjectRef> copied = DataTypeUtil::cloneDataTypeFromSeparateORQ(*sourceType, t.manager());
            t.setSourceDataType(*copied);
        }
    }

    // This local does not get in the way of strings::HasDataHierarchy below, since the lookup of a
    // name before :: considers namespaces and types but not variables.
    const UStringValueMap strings = getUStringValues();
    if (!strings.empty()) t.addNewStringValues(strings);
    std::vector<double> gaps;
    getGaps(gaps);
    if (!gaps.empty()) t.setGaps(gaps);
    const TemporalMetaDataMap series = getAllTemporalMetaData();
    if (!series.empty()) t.setAllTemporalMetaData(series);
    stored.copyTo(bulk, strings::HasDataHierarchy);
    // The commit ends the need for the bound locals. Whatever must go through the update has to
    // stand above this line.
    to.commitBulkPropertyUpdate();

    // The source passed the guard of the display form with this complexity;
    // the copy, not yet in a run, could not.
    const std::int32_t coordSystem = stored.int32(strings::ComplexCoordSystem);
    if (coordSystem != 0) {
        // Written directly to the row to get around the setter's guard, so the cached member has
        // to be set by hand to agree with the row.
        to.setPropertyInt32(strings::ComplexCoordSystem, coordSystem);
        t.m_complexCoordSystem = coordSystem;
    }

    // A target that had a source row has so far received only the three export names, so the
    // remaining source data is copied now. A new source row already has its texts and port, and
    // only the PNID and the block path are left to set.
    if (targetHadSource) {
        copySignalSourceTo(&t);
    } else {
        t.setPNID(getPNID());
        t.setBlockPath(getBlockPath());
    }
    t.copyMetaDataFrom(*this);
    // Has to follow the metadata copy, which brings the companion entries of the source along. In
    // the reverse order they would come back.
    forgetCompanionEntries(t);

    // COPY_SAMPLES brings the chunks, COPY_LEAF_INFO only the description of where the samples lie
    // in a holder's chunks. With another mode the copy gets neither.
    if (mode == COPY_SAMPLES) {
        bool duplicates = false;
        // A null last argument means that the duplicate flag was already written above; a pointer
        // asks the chunk copy to find it out from the times.
        copyChunksTo(target, holderId, sameRepository, idMap, duplicatesFromCopy ? &duplicates : nullptr);
    } else if (mode == COPY_LEAF_INFO) {
        const std::int32_t observed = stored.int32(strings::ObservedElemSize);
        // An observed element size of 0 marks a signal without leaf layout, so there is nothing to
        // record.
        if (observed != 0) {
            const std::int32_t composite = stored.int32(strings::CompositeDataSize);
            const std::int32_t offset = stored.int32(strings::CompositeSigByteOffset);
            // A holder of the source's repository means nothing in another.
            int holder = t.getID();
            // With holderId 0 the copy is its own holder. Otherwise clone passes an id of the
            // target within one repository and an id of the source across two. If source signal 12
            // became 40, the first case passes 40 and uses it, the second passes 12 and gets 40
            // from the map.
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
        // Without a map the holder ids could not be translated later. The entry for this signal is
        // made before its deep copy and before its children, so their lookups find it.
        if (idMap == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
        // Goes with the deep copy's one update of the row, which the
        // variable outlives.
        target->m_pImpl->row().beginBulkPropertyUpdate();
        target->setWorkerSignalID(&workerID);
        (*idMap)[workerID] = target->getID();
    }
    // Passes the holder on even when samples are copied, since copyChunksTo needs it as well as
    // the leaf info.
    createDeepCopy(target, copySamples ? COPY_SAMPLES : COPY_LEAF_INFO, holderId, sameRepository, idMap);
    if (run != nullptr) run->addElement(target);

    Refs children;
    getChildren(children);
    if (children.empty()) return;
    // Only children of a complex signal or of one with an observed element size can share one
    // holder. Children of other parents are copied with holder 0, each on its own.
    const bool composite = getComplexity() != REAL_SIGNAL || row().getPropertyInt32(strings::ObservedElemSize) > 0;
    // 0 means that no sibling has turned out to hold data yet.
    int h = 0;
    for (ObjectRef& childRow : children) {
        boost::shared_ptr<Signal> child = plainSignal(copyHandle(childRow));
        boost::shared_ptr<Signal> copy;
        // The empty pointer makes the nested call create the signal in the target manager. Its own
        // children are finished before it is attached to its parent.
        child->m_pImpl->clone(copy, run, h, manager, sameRepository, copySamples, idMap);
        copy->setParent(target);
        // The first copied child that holds its own data becomes the holder for the siblings after
        // it. With children A, B and C, A is copied with 0; if its copy 40 names itself as holder,
        // B and C are copied with 40 (or with A's source id across repositories). Once h is set it
        // does not change.
        if (composite && h == 0 && copy->getIdOfSignalWhoHasMyData() == copy->getID()) {
            h = sameRepository ? copy->getID() : child->getID();
        }
    }
}

// ---- Merge ----

void Signal::SignalImpl::mergeSignals(SignalImpl& other) {
    // A signal outside a set is left as it is; the merge ends here without an error.
    if (!getParentSet()) return;
    // Both imports come before anything is read or replaced, so the properties and chunks handled
    // below include the imported data.
    doLazyImportIfNeeded();
    other.doLazyImportIfNeeded();
    ObjectRef& own = row();
    ObjectRef& theirs = other.row();

    // As in the deep copy, values given by pointer are held in locals of the whole method, so they
    // last until the commit.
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
    // Takes the id of the other signal's source row. No new source row is made here, in contrast
    // to the deep copy.
    setSignalSourceID(other.getSignalSourceID());
    setDataSource(other.getDataSource(true));
    const std::int64_t uuid = other.getInstrumentedSignalUUID();
    setInstrumentedSignalUUID(&uuid);
    // The display unit again comes from the stored checksum and not from a derived value, for the
    // reason given in createDeepCopy.
    setUnitsAndDisplayUnits(other.getUnits(),
                            other.unitLabelOf(theirs.getPropertyInt32(strings::DisplayUnitsChecksum)));
    const std::u16string sampleTime = other.getSampleTimeString();
    setSampleTimeString(&sampleTime);
    double start = 0.0;
    double increment = 0.0;
    other.getCompressedTime(start, increment);
    // Set even when the increment is zero, unlike in the deep copy: this signal may already have a
    // compressed time of its own, which must not survive its old samples. The same goes for the
    // interval below.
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
    // Without a type in other, this signal keeps the one it has.
    if (type) setDataType(*type);
    const StringValueMap strings = other.getStringValues();
    if (!strings.empty()) addNewStringValues(strings);
    const std::int32_t hide = other.getHideInKIV() ? 1 : 0;
    setHideInKIV(&hide);
    std::vector<double> gaps;
    other.getGaps(gaps);
    // Set even when empty, so that gaps belonging to the old samples are replaced.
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
    // The old chunks must go before the others are moved. Once the moved chunks carry ownID, a
    // search by that id could no longer tell the two groups apart and would delete both.
    deleteChunksOf(om, getIdOfSignalWhoHasMyData(true));
    // Both totals are read before either is changed. With 800 own and 300 moved bytes, the update
    // is called with -800, then this signal is set to 300 and the other to 0.
    const std::int64_t ownBytes = own.getPropertyInt64(strings::TotalNumBytesWritten);
    const std::int64_t movedBytes = theirs.getPropertyInt64(strings::TotalNumBytesWritten);
    updateTotalNumberOfBytesWritten(-ownBytes);
    Refs moved;
    om.findObjects(strings::Chunk, {equalInt32(strings::Signal, other.getIdOfSignalWhoHasMyData(true))}, moved);
    // Only the Signal column changes hands; the samples are neither read nor rewritten.
    for (ObjectRef& chunk : moved) chunk.setPropertyInt32(strings::Signal, ownID);
    own.setPropertyInt64(strings::TotalNumBytesWritten, movedBytes);
    theirs.setPropertyInt64(strings::TotalNumBytesWritten, 0);

    // Kept in a local because the flag of other is cleared before the children are moved.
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
    // This signal takes the place of other in the tree. Whether there is a parent is judged by the
    // pointer, and 0 is stored for none.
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
        // An entry without a value is skipped, so no empty counterpart is made for it.
        if (kind == static_cast<int>(orq::ValueKind::None)) continue;
        // For a blob the first read gives only its size, so the bytes are fetched by a second
        // call.
        if (boost::get<orq::BlobSize>(&value) != nullptr) {
            std::vector<char> bytes;
            source.getBlobMetaData(name, value, bytes);
            orq::BlobView view;
            view.size = static_cast<std::uint32_t>(bytes.size());
            // The view owns nothing; bytes must stay alive and unchanged until setMetaData has
            // returned. An empty blob is passed as size 0 with a null pointer.
            view.data = bytes.empty() ? nullptr : bytes.data();
            setMetaData(name, orq::ConstValue(view));
        } else {
            setMetaData(name, orq::ConstValue(value));
        }
    }
}

}  // namespace kiv
