// Loading the signals of one signal part of a session package: the rows with
// their type, metadata, metrics, writers and custom metadata, then the
// samples, then the references between loaded signals.
#include "kivstore/runpak/SignalEntriesLoad.hpp"

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <orq/Value.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"
#include "kivstore/runpak/SignalLoadDetail.hpp"
#include "kivstore/runpak/SignalRowsFromJSON.hpp"

namespace kiv {

using LoadIDMap = Signal::SignalImpl::LoadIDMap;

namespace {

ObjectManager& mainManager() { return *KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

// The new run of a part loaded without a given run: the one the id map makes
// of the first entry's run. A run the map lacks would leave the signals in
// no run, where the next purge of orphans deletes them: the part is invalid.
std::int32_t mappedRun(ObjectManager& manager, const ObjRefArrayJSON& signals, const LoadIDMap& idMap) {
    const auto found = idMap.find(signals.getPropertyInt32(0, strings::FK_SetID));
    if (found == idMap.end() || found->second == 0 || !manager.findObject(found->second, strings::DataSet)) {
        signalload::raiseInvalidContent();
    }
    return found->second;
}

// The new id of a signal the package names by oldID: this part's signals
// first (the id map also holds other rows' ids), then the id map; 0 when
// neither knows it.
std::int32_t mappedSignal(std::int32_t oldID, const LoadIDMap& signalMap, const LoadIDMap& idMap) {
    auto found = signalMap.find(oldID);
    if (found != signalMap.end()) return found->second;
    found = idMap.find(oldID);
    return found != idMap.end() ? found->second : 0;
}

// Points the loaded row's reference at the signal target; false, with the row
// unchanged, when target names no signal.
bool setReference(ObjectManager& manager, ObjectRef& signal, LoadedSignalReferences::Kind kind, std::int32_t target) {
    if (target == 0) return false;
    const std::unique_ptr<ObjectRef> targetRow = manager.findObject(target, strings::Signal);
    if (!targetRow) return false;
    switch (kind) {
        case LoadedSignalReferences::Parent:
            signal.setPropertyInt32(strings::FK_Parent, target);
            break;
        case LoadedSignalReferences::Holder:
            signal.setPropertyInt32(strings::IdOfSignalWhoHasMyData, target);
            break;
        case LoadedSignalReferences::Source:
            signal.setPropertyObject(strings::SourceSignal, *targetRow);
            break;
    }
    return true;
}

// Companions of the saved signal are signals of the saving repository: ids
// of them would name unrelated signals here, which a removal would delete.
void forgetCompanionEntries(Signal::SignalImpl& signal) {
    for (const std::string* name :
         {&strings::OxSpectrogramSigID, &strings::OxPersistenceSigID, &strings::OxScalogramSigID}) {
        std::unique_ptr<ObjectRef> entry;
        signal.getMetaDataReference(*name, entry);
        if (entry && !entry->isNull()) signal.setMetaData(*name, orq::ConstValue(std::string("{}")));
    }
    std::unique_ptr<ObjectRef> backups;
    signal.getMetaDataReference(strings::OxPreprocessBackupIDs, backups);
    if (backups && !backups->isNull()) {
        backups->setPropertyInt32(strings::Type, static_cast<std::int32_t>(orq::ValueKind::Blob));
        backups->setPropertyConstBlob(strings::BlobValue, orq::BlobView());
    }
}

// A list of doubles as a blob; a blob's size is 32-bit, so a longer list
// would be stored cut short.
orq::BlobView doublesBlob(const std::vector<double>& values) {
    if (values.size() > std::numeric_limits<std::uint32_t>::max() / sizeof(double))
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return orq::BlobView{static_cast<std::uint32_t>(values.size() * sizeof(double)),
                         values.empty() ? nullptr : values.data()};
}

}  // namespace

// ---- Entry points ----

void Signal::loadSignalsFromJSON(std::istream& in, boost::unordered_map<int, int>& idMap,
                                 const boost::unordered_map<int, int>& unusedIdMap, KIVSaveLoadIOStream& stream,
                                 AbstractProgressTracker* tracker, bool profiling, std::int32_t runID,
                                 LoadedSignalReferences* pending) {
    SignalImpl::loadSignalsFromJSON(in, idMap, unusedIdMap, stream, tracker, profiling, runID, pending);
}

void Signal::SignalImpl::loadSignalsFromJSON(std::istream& in, LoadIDMap& idMap, const LoadIDMap& unusedIdMap,
                                             KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker,
                                             bool profiling, std::int32_t runID, LoadedSignalReferences* pending) {
    ObjRefArrayJSON signals;
    signals.load(in);
    loadSignalsFromJSON(signals, idMap, unusedIdMap, stream, tracker, profiling, runID, pending);
}

void Signal::SignalImpl::loadSignalsFromJSON(const ObjRefArrayJSON& signals, LoadIDMap& idMap,
                                             const LoadIDMap& unusedIdMap, KIVSaveLoadIOStream& stream,
                                             AbstractProgressTracker* tracker, bool profiling, std::int32_t runID,
                                             LoadedSignalReferences* pending) {
    ObjectManager& manager = mainManager();
    if (signals.size() == 0) return;

    // Old -> new ids: of this part's signals, and of the rows loaded with
    // them (source rows, custom metadata).
    LoadIDMap signalMap;
    LoadIDMap rowMap;
    std::vector<std::int32_t> loadedIDs;
    manager.runSafeTransaction([&] {
        signalMap.clear();
        rowMap.clear();
        loadedIDs.clear();
        const std::int32_t newRunID = runID != 0 ? runID : mappedRun(manager, signals, idMap);
        if (tracker != nullptr) tracker->total += signals.size();
        std::unique_ptr<SignalObjectBuilder> builder = std::make_unique<SignalObjectBuilder>(manager);
        LoadDataTypeCache typeCache;
        std::vector<std::unique_ptr<Signal>> loaded;
        for (std::uint64_t i = 0; i < signals.size(); ++i) {
            StringValueMap stringValues;
            std::int32_t typeID = 0;
            {
                PhaseTimer timer(profiling, "LoadDataTypeFromJSON");
                typeID = loadSignalDataTypeFromJSON(manager, signals.getPropertyObject(i, strings::DataType),
                                                    unusedIdMap, stringValues, typeCache, profiling);
            }
            {
                PhaseTimer timer(profiling, "CreateNewSignal");
                std::int32_t oldID = 0;
                loaded.push_back(builder->createSignalFromJSON(signals.getJSONObject(i), typeID, oldID));
                signalMap[oldID] = loaded.back()->getID();
                loadedIDs.push_back(loaded.back()->getID());
            }
            SignalImpl& signal = *loaded.back()->getImpl();
            if (!stringValues.empty()) signal.addNewStringValues(stringValues);
            {
                PhaseTimer timer(profiling, "LoadSignalMetadataFromJSON");
                signal.loadSignalMetaDataFromJSON(signals, i, rowMap, newRunID);
            }
            if (signals.isProperty(i, strings::SignalMetric)) {
                PhaseTimer timer(profiling, "LoadSignalMetricsFromJSON");
                signal.loadSignalMetricsFromJSON(signals.getPropertyObjectArray(i, strings::SignalMetric));
            }
            if (signals.isProperty(i, strings::WriterBlockPath)) {
                PhaseTimer timer(profiling, "LoadSignalWriterPathsFromJSON");
                signal.setSharedMemoryWriters(signals.getPropertyUStringListVector(i, strings::WriterBlockPath));
            }
            if (signals.isProperty(i, strings::MetaData)) {
                PhaseTimer timer(profiling, "LoadSignalCustomMetadataFromJSON");
                signal.loadSignalCustomMetaDataFromJSON(signals.getPropertyObjectArray(i, strings::MetaData), rowMap);
            }
            if (tracker != nullptr) tracker->incrementValue();
        }
        // Samples only now: the part names need every signal's old id.
        LoadIDMap reverseMap;
        {
            PhaseTimer timer(profiling, "ReverseDatabaseIDMap");
            for (const auto& entry : signalMap) reverseMap[entry.second] = entry.first;
        }
        LoadSampleScratch scratch;
        for (std::uint64_t i = 0; i < signals.size(); ++i) {
            PhaseTimer timer(profiling, "LoadSignalChunkFromBinaryFile");
            SignalImpl& signal = *loaded[i]->getImpl();
            signal.loadSignalDataFromFile(reverseMap, std::numeric_limits<std::int32_t>::max(), stream, tracker,
                                          profiling, scratch);
            signal.loadSignalTemporalMetaDataFromFile(signals, i, reverseMap, stream);
        }
        signalload::addRunBytes(manager, newRunID, scratch);
    });
    // Keys already mapped keep their value; signals go first, so another
    // row's old id never stands for a signal of this part.
    idMap.insert(signalMap.begin(), signalMap.end());
    idMap.insert(rowMap.begin(), rowMap.end());
    PhaseTimer timer(profiling, "UpdateLoadedSignalReferences");
    updateLoadedSignalReferences(manager, signals, loadedIDs, signalMap, idMap, pending);
}

// ---- Data type ----

std::int32_t Signal::SignalImpl::loadSignalDataTypeFromJSON(ObjectManager& manager, const ObjRefJSON& dataType,
                                                            const LoadIDMap&, StringValueMap& stringValues,
                                                            LoadDataTypeCache& cache, bool profiling) {
    const std::string name = dataType.getPropertyString(strings::Name);
    const std::string classification = dataType.getPropertyString(strings::Classification);
    long typeID = 0;
    if (classification == strings::Enumeration) {
        const ObjRefJSON definition = dataType.getPropertyObject(strings::ClassDefinition);
        const std::vector<std::int32_t> values = definition.getPropertyIntVector(strings::Value);
        const std::vector<std::string> labels = definition.getPropertyStringVector(strings::Label);
        // Members that do not pair up give the signal no type.
        if (values.size() != labels.size()) return 0;
        EnumValueList members;
        for (std::size_t k = 0; k < values.size(); ++k) members.emplace_back(values[k], labels[k]);
        PhaseTimer timer(profiling, "CreateEnumForSignal");
        DataTypeUtil::createEnumDataType(definition.getPropertyString(strings::Name), members,
                                         definition.getPropertyString(strings::Classification), manager, typeID);
    } else if (classification == strings::FixedPointUnspecifiedScalingType) {
        const ObjRefJSON scaling = dataType.getPropertyObject(strings::FixedPointUnspecifiedScaling);
        PhaseTimer timer(profiling, "CreateFixptForSignal");
        DataTypeUtil::createFixedPointDataType_UnspecifiedScaling(
            name, scaling.getPropertyInt32(strings::NumericDataType), scaling.getPropertyInt32(strings::Signedness),
            scaling.getPropertyInt32(strings::WordLength), manager, typeID);
    } else if (classification == strings::FixedPointBinaryPointScalingType) {
        const ObjRefJSON scaling = dataType.getPropertyObject(strings::FixedPointBinaryPointScaling);
        PhaseTimer timer(profiling, "CreateFixptForSignal");
        DataTypeUtil::createFixedPointDataType_BinaryPointScaling(
            name, scaling.getPropertyInt32(strings::NumericDataType), scaling.getPropertyInt32(strings::Signedness),
            scaling.getPropertyInt32(strings::WordLength), scaling.getPropertyInt32(strings::FractionLength), manager,
            typeID);
    } else if (classification == strings::FixedPointSlopeBiasScalingType) {
        const ObjRefJSON scaling = dataType.getPropertyObject(strings::FixedPointSlopeBiasScaling);
        PhaseTimer timer(profiling, "CreateFixptForSignal");
        DataTypeUtil::createFixedPointDataType_SlopeBiasScaling(
            name, scaling.getPropertyInt32(strings::NumericDataType), scaling.getPropertyInt32(strings::Signedness),
            scaling.getPropertyInt32(strings::WordLength), scaling.getPropertyyReal64(strings::SlopeAdjustmentFactor),
            scaling.getPropertyInt32(strings::FixedExponent), scaling.getPropertyyReal64(strings::Bias), manager,
            typeID);
    } else if (classification == strings::Half) {
        PhaseTimer timer(profiling, "CreateHalfTypeForSignal");
        DataTypeUtil::createFixedPointDataType_Half(name, manager, typeID);
    } else {
        PhaseTimer timer(profiling, "CreateBuiltInTypeForSignal");
        const auto key = std::make_pair(classification, name);
        const auto cached = cache.find(key);
        if (cached != cache.end()) {
            typeID = cached->second;
        } else {
            const builtInDTypeId id = DataTypeUtil::getDataTypeIDfromName(classification, false, nullptr);
            if (name.empty())
                DataTypeUtil::getBuiltInDataTypeHandle(id, manager, typeID);
            else
                DataTypeUtil::createAliasedDataType(name, id, manager, typeID);
            cache[key] = static_cast<std::int32_t>(typeID);
        }
    }
    if (classification == strings::StringDataType) {
        PhaseTimer timer(profiling, "CreateStringValuesForSignal");
        const std::vector<std::string> mapping = dataType.getPropertyStringVector(strings::StringValueMapping);
        for (std::size_t k = 0; k < mapping.size(); ++k) stringValues[mapping[k]] = static_cast<unsigned int>(k);
    }
    return static_cast<std::int32_t>(typeID);
}

// ---- Metadata, metrics and custom metadata ----

void Signal::SignalImpl::loadSignalMetaDataFromJSON(const ObjRefArrayJSON& signals, std::uint64_t index,
                                                    LoadIDMap& localMap, std::int32_t runID) {
    // A source row made here is linked by the bulk update below.
    const bool madeSource = !m_signalSource && !existSignalSource(m_signalSource);
    if (madeSource) m_signalSource = manager().createObject(strings::SignalSource, false);
    if (signals.isProperty(index, strings::SignalSource)) {
        ObjRefJSON target(m_signalSource.get());
        signals.loadSubObjectSettings(target, index, strings::SignalSource, strings::SignalSource, localMap);
    }
    // A source row made just now has no path rows to replace.
    const std::vector<std::u16string> blockPath = signals.getPropertyUStringList(index, strings::BlockPath);
    if (!madeSource || !blockPath.empty()) setBlockPath(blockPath);
    const std::vector<std::u16string> pnid = signals.getPropertyUStringList(index, strings::PNID);
    if (!madeSource || !pnid.empty()) setPNID(pnid);

    // The bulk update reads these when it commits.
    const std::int32_t run = runID;
    // The entry's holder is an id of the saving repository: until the repair
    // maps it the signal holds its own samples, so appending them never
    // touches the chunks of whatever signal has that id here.
    const std::int32_t noHolder = 0;
    // A loaded signal streams from no worker of this session.
    const std::int32_t notStreaming = 0;
    ObjectRef& r = row();
    r.beginBulkPropertyUpdate();
    setParentSetID(&run);
    r.setPropertyWithBulkSupport(strings::IdOfSignalWhoHasMyData, &noHolder);
    r.setPropertyWithBulkSupport(strings::WorkerIsStreaming, &notStreaming);
    const orq::ObjectHandle source = m_signalSource->getObjRef();
    if (madeSource) r.setPropertyWithBulkSupport(strings::SignalSourceID, &source);
    setDimensions(signals.getPropertySizeVector(index, strings::Dimensions));
    const std::vector<double> color = signals.getPropertyDoubleVector(index, strings::Color);
    if (color.size() == 3) setColor(RGBColor(color[0], color[1], color[2]));
    // The gaps and the comparison colour as their setters store them: the
    // doubles as they are.
    const std::vector<double> gaps = signals.getPropertyDoubleVector(index, strings::Gaps);
    std::vector<double> comparison = signals.getPropertyDoubleVector(index, strings::ComparisonColor);
    if (comparison.size() != 3) comparison = color;
    const orq::BlobView gapsBlob = doublesBlob(gaps);
    const orq::BlobView comparisonBlob = doublesBlob(comparison);
    r.setPropertyWithBulkSupport(strings::Gaps, &gapsBlob);
    r.setPropertyWithBulkSupport(strings::ComparisonColor, &comparisonBlob);
    // The channel as setChannel stores it (int32 each), and the iteration.
    std::vector<std::int32_t> channel;
    for (const std::uint64_t c : signals.getPropertySizeVector(index, strings::Channel))
        channel.push_back(static_cast<std::int32_t>(c));
    const orq::BlobView channelBlob{static_cast<std::uint32_t>(channel.size() * sizeof(std::int32_t)),
                                    channel.empty() ? nullptr : channel.data()};
    r.setPropertyWithBulkSupport(strings::Channel, &channelBlob);
    setForEachIteration(signals.getPropertySizeVector(index, strings::ForEachIteration));
    // What setUnits then setDisplayUnits store, whose check of the stored
    // unit would not see one still pending here: a display unit stands in
    // for a missing unit.
    m_unitsChecksum = storeUnitRow(manager(), signals.getPropertyUString(index, "Units"));
    m_displayUnitsChecksum = storeUnitRow(manager(), signals.getPropertyUString(index, "DisplayUnits"));
    if (m_unitsChecksum == 0) m_unitsChecksum = m_displayUnitsChecksum;
    r.setPropertyWithBulkSupport(strings::UnitsChecksum, &m_unitsChecksum);
    r.setPropertyWithBulkSupport(strings::DisplayUnitsChecksum, &m_displayUnitsChecksum);
    r.commitBulkPropertyUpdate();
}

void Signal::SignalImpl::loadSignalMetricsFromJSON(const ObjRefArrayJSON& metrics) {
    for (std::uint64_t j = 0; j < metrics.size(); ++j) {
        setMetric(metrics.getPropertyString(j, strings::Name), metrics.getPropertyReal64(j, strings::Value));
    }
}

void Signal::SignalImpl::loadSignalCustomMetaDataFromJSON(const ObjRefArrayJSON& metaData, LoadIDMap& localMap) {
    const std::string parentType = strings::Signal;
    const std::int32_t parentID = getID();
    for (std::uint64_t j = 0; j < metaData.size(); ++j) {
        std::unique_ptr<ObjectRef> entry =
            manager().createObject(strings::MetaData,
                                   {PropertySpec(strings::ParentType, &parentType, PropStdString),
                                    PropertySpec(strings::FK_ParentID, &parentID, PropInt32)},
                                   true);
        ObjRefJSON target(entry.get());
        metaData.loadObjectSettings(target, j, strings::MetaData, localMap);
        // The entry hangs on this signal whatever the file calls its parent.
        if (entry->getPropertyStdString(strings::ParentType) != parentType)
            entry->setPropertyStdString(strings::ParentType, parentType);
    }
    forgetCompanionEntries(*this);
}

// ---- References ----

void Signal::SignalImpl::updateLoadedSignalReferences(ObjectManager& manager, const ObjRefArrayJSON& signals,
                                                      const std::vector<std::int32_t>& loadedIDs,
                                                      const LoadIDMap& signalMap, const LoadIDMap& idMap,
                                                      LoadedSignalReferences* pending) {
    manager.runSafeTransaction([&] {
        for (std::uint64_t i = 0; i < signals.size() && i < loadedIDs.size(); ++i) {
            const std::pair<LoadedSignalReferences::Kind, std::int32_t> references[] = {
                {LoadedSignalReferences::Parent, signals.getPropertyInt32(i, strings::FK_Parent)},
                {LoadedSignalReferences::Holder, signals.getPropertyInt32(i, strings::IdOfSignalWhoHasMyData)},
                {LoadedSignalReferences::Source, signals.getPropertyInt32(i, strings::SourceSignal)}};
            if (references[0].second == 0 && references[1].second == 0 && references[2].second == 0) continue;
            const std::unique_ptr<ObjectRef> signal = manager.findObject(loadedIDs[i], strings::Signal);
            if (!signal) continue;
            for (const auto& reference : references) {
                if (reference.second == 0) continue;
                const std::int32_t target = mappedSignal(reference.second, signalMap, idMap);
                // Unresolved, the reference stays cleared as the load left it.
                if (!setReference(manager, *signal, reference.first, target) && pending != nullptr)
                    pending->add(loadedIDs[i], reference.first, reference.second);
            }
        }
    });
}

void LoadedSignalReferences::add(std::int32_t signalID, Kind kind, std::int32_t oldID) {
    m_references.push_back(Reference{signalID, kind, oldID});
}

void LoadedSignalReferences::resolve(const boost::unordered_map<int, int>& idMap) {
    std::vector<Reference> references;
    references.swap(m_references);
    if (references.empty()) return;
    ObjectManager& manager = mainManager();
    manager.runSafeTransaction([&] {
        for (const Reference& reference : references) {
            const auto found = idMap.find(reference.oldID);
            if (found == idMap.end()) continue;
            const std::unique_ptr<ObjectRef> signal = manager.findObject(reference.signalID, strings::Signal);
            if (signal) setReference(manager, *signal, reference.kind, found->second);
        }
    });
}

}  // namespace kiv
