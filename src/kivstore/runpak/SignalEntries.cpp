// The signal entries of a session package's run parts and the binary parts
// of the samples: the one place that decides what a saved signal carries.

#include "kivstore/runpak/SignalEntries.hpp"

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_set.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KVRTimer.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/ClassDef.hpp"
#include "kivstore/runpak/ChunkBlobTransfer.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/ObjRefJSON.hpp"
#include "kivstore/runpak/ObjRefJSONImpl.hpp"
#include "kivstore/runpak/PhaseTimer.hpp"
#include "kivstore/runpak/SaveMemo.hpp"

namespace kiv {
namespace {

const std::string kPartPrefix = "/chunks/kiv_signal_chunks";
// makeSignalPartName indexes this with the part kind, so the order of the words must follow the
// values of the SignalPart constants.
const char* const kPartWords[] = {"time", "data", "epoch", "compressed_time_info", "temporal_meta_data"};

const std::string kUnits = "Units";
const std::string kDisplayUnits = "DisplayUnits";
const std::string kTemporalNames = "TemporalMetaDataNames";
const std::string kTemporalTypes = "TemporalMetaDataTypes";
const std::string kTemporalSizes = "TemporalMetaDataSizes";

// The row bookkeeping the loader rebuilds by appending the samples again.
boost::unordered_set<std::string> excludedSignalProperties(bool saveDataOnly) {
    boost::unordered_set<std::string> excluded = {strings::LastChunkIndex, strings::LargestChunkSize,
                                                  strings::NumBytesInLastChunk, strings::SimTimeOfNewestPoint};
    if (saveDataOnly) excluded.insert(strings::Checked);
    return excluded;
}

// createStream casts the value to exactly a vector of strings, so a plain string here would make
// it raise. The type is the one reloadStreams asks the package for, which is how the parts are
// found again.
StreamProperties chunkPartProperties() {
    StreamProperties p;
    p[kRelationshipTypeProperty] = std::vector<std::string>{kChunkPartRelationshipType};
    return p;
}

// The flat form of a row of the class, nested under key.
void addNestedRow(ObjRefJSON& to, const std::string& key, ObjectRef& row, const std::string& className) {
    ObjRefJSON nested(&row);
    nested.addBuiltinProperties(className);
    to.addProperty(key, nested);
}

// The signal row's plain properties an entry and its samples need, read
// together by a query prepared once per connection.
struct SignalRow {
    std::int32_t parent = 0;
    std::int32_t setID = 0;
    // The id of the signal whose samples this one uses, or 0 when the row names none;
    // holdsOwnSamples decides what 0 means.
    std::int32_t holder = 0;
    std::int32_t sourceType = 0;
    double compressedTimeInc = 0.0;
    // Also the key under which saveSignalDataType shares a finished type between entries.
    std::int32_t dataTypeID = 0;
    // The blobs the entry lists, as stored (empty when never set).
    std::vector<char> dimensions, channel, forEachIteration, gaps, color, comparisonColor;
};

// The 32-bit elements of a stored vector blob, widened as its getter does.
std::vector<std::uint64_t> vectorOf(const std::vector<char>& blob) {
    // Bytes after the last whole element are dropped: a blob of 10 bytes gives 2 values.
    std::vector<std::uint64_t> values(blob.size() / sizeof(std::int32_t));
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::int32_t v = 0;
        // Copied out byte by byte because a char buffer promises no alignment for a 32-bit read.
        std::memcpy(&v, blob.data() + i * sizeof v, sizeof v);
        // Going through the signed 64-bit type extends the sign, so a stored -1 becomes
        // 18446744073709551615 and not 4294967295.
        values[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    }
    return values;
}

// The first three doubles of a blob, 0 where it is shorter.
std::vector<double> threeDoubles(const std::vector<char>& blob) {
    std::vector<double> values(3, 0.0);
    if (!blob.empty()) std::memcpy(values.data(), blob.data(), std::min<std::size_t>(blob.size(), 3 * sizeof(double)));
    return values;
}

// Keeps one prepared query and runs it again for each signal. The query is given the addresses of
// m_row's fields, m_blobs and m_object when it is built, so those members must stay where they
// are: read() assigns to them in place, and an instance must not be copied or moved. They are also
// shared by successive reads, so one read has to finish before the next begins.
class SignalRowRead : public ConnectionCache {
public:
    explicit SignalRowRead(ObjectManager& manager) {
        const orq::ClassHandle cls = manager.requireClass(strings::Signal);
        const auto property = [&](const std::string& name) { return ObjectManager::requireProperty(cls, name); };
        m_query = manager.createObjectQuery();
        m_query->addResultProperty(property(strings::FK_Parent), &m_row.parent, 0);
        m_query->addResultProperty(property(strings::FK_SetID), &m_row.setID, 0);
        m_query->addResultProperty(property(strings::IdOfSignalWhoHasMyData), &m_row.holder, 0);
        m_query->addResultProperty(property(strings::SourceType), &m_row.sourceType, 0);
        m_query->addResultProperty(property(strings::CompressedTimeInc), &m_row.compressedTimeInc, 0);
        m_query->addResultProperty(property(strings::DataTypeID), &m_row.dataTypeID, 0);
        for (std::size_t i = 0; i < kBlobs; ++i) m_query->addResultProperty(property(*kBlobNames[i]), &m_blobs[i], 0);
        m_query->addObjectConstraint(cls, &m_object, 0);
    }

    // A signal that is gone reads as all 0.
    SignalRow read(Signal& signal) {
        // Clears what the previous signal left behind; without it a signal with no row would
        // return that signal's values.
        m_row = SignalRow();
        // The constraint was bound to m_object in the constructor, so it has to hold the new
        // signal before the query is executed.
        m_object = signal.getImplObjectRef()->getObjRef();
        orq::Query::Cursor cursor = m_query->execute();
        if (cursor.getNextResult()) {
            // The views last only as long as the cursor.
            std::vector<char>* copies[kBlobs] = {&m_row.dimensions, &m_row.channel, &m_row.forEachIteration,
                                                 &m_row.gaps,       &m_row.color,   &m_row.comparisonColor};
            for (std::size_t i = 0; i < kBlobs; ++i) {
                const char* bytes = static_cast<const char*>(m_blobs[i].data);
                // A null view leaves the vector empty, which the readers of the row treat as no
                // elements.
                if (bytes != nullptr) copies[i]->assign(bytes, bytes + m_blobs[i].size);
            }
        }
        // Returned as a copy, so the caller's row is not changed by the next read.
        return m_row;
    }

private:
    static constexpr std::size_t kBlobs = 6;
    // Paired by position with the copies array in read(): a name added or moved here needs the
    // same change there, and kBlobs must match both, or a blob lands in the wrong field.
    inline static const std::string* const kBlobNames[kBlobs] = {
        &strings::Dimensions, &strings::Channel, &strings::ForEachIteration,
        &strings::Gaps,       &strings::Color,   &strings::ComparisonColor};

    std::unique_ptr<orq::Query> m_query;
    orq::ObjectHandle m_object;
    SignalRow m_row;
    orq::BlobView m_blobs[kBlobs];
};

SignalRow readSignalRow(Signal& signal) {
    return signal.getImplObjectManager()->connectionCache<SignalRowRead>("runpak.SignalEntries").read(signal);
}

// Adds the members that come from the signal's own row and its getters. Values already fetched by
// readSignalRow are taken from row, so they cost no further query here.
void saveSignalMetaData(Signal& signal, const SignalRow& row, ObjRefJSON& entry) {
    ObjectManager& manager = *signal.getImplObjectManager();
    // By name, as the loader has always seen them.
    entry.addProperty(strings::FK_Parent, row.parent);
    entry.addProperty(strings::FK_SetID, row.setID);
    entry.addProperty(strings::IdOfSignalWhoHasMyData, row.holder);

    const boost::shared_ptr<Signal> source = signal.getSourceSignal();
    if (source) entry.addProperty(strings::SourceSignal, static_cast<std::int32_t>(source->getID()));

    // Saving can change the store at this point: a signal without a source row is given one, so
    // that the lookup by id below has a row to find.
    if (signal.getSignalSourceID() == 0) signal.createSignalSource();
    bool found = false;
    std::unique_ptr<ObjectRef> sourceRow = manager.findObject(signal.getSignalSourceID(), strings::SignalSource, found);
    if (found && sourceRow) addNestedRow(entry, strings::SignalSource, *sourceRow, strings::SignalSource);

    entry.addProperty(strings::BlockPath, signal.getBlockPath());
    entry.addProperty(strings::PNID, signal.getPNID());
    // The blobs from the row read, as their getters give them.
    entry.addProperty(strings::Dimensions, vectorOf(row.dimensions));
    entry.addProperty(strings::Channel, vectorOf(row.channel));
    entry.addProperty(strings::ForEachIteration, vectorOf(row.forEachIteration));
    // Whole doubles only: 20 bytes give 2 gaps.
    std::vector<double> gaps(row.gaps.size() / sizeof(double));
    if (!gaps.empty()) std::memcpy(gaps.data(), row.gaps.data(), gaps.size() * sizeof(double));
    // A leaf of a holder lists the holder's gaps.
    if (row.holder != 0 && row.holder != signal.getID()) signal.getGaps(gaps);
    entry.addProperty(strings::Gaps, gaps);
    entry.addProperty(strings::Color, threeDoubles(row.color));
    entry.addProperty(kUnits, signal.getUnits());
    entry.addProperty(kDisplayUnits, signal.getDisplayUnits());
    // A longer blob gives its first three doubles, a shorter one leaves the
    // rest 0.
    entry.addProperty(strings::ComparisonColor, threeDoubles(row.comparisonColor));
}

// Element i is the string value of code i; codes no value has stay "". The
// texts go as UTF-8, so non-ASCII values survive the JSON parser.
std::vector<std::u16string> stringValueMapping(const Signal::UStringValueMap& values) {
    unsigned int largest = 0;
    for (const auto& v : values) largest = std::max(largest, v.second);
    std::vector<std::u16string> mapping(static_cast<std::size_t>(largest) + 1);
    for (const auto& v : values) mapping[v.second] = v.first;
    return mapping;
}

// The class of the definition row that a fixed-point classification names.
const std::string* fixedPointClassOf(const std::string& classification) {
    if (classification == strings::FixedPointUnspecifiedScalingType) return &strings::FixedPointUnspecifiedScaling;
    if (classification == strings::FixedPointBinaryPointScalingType) return &strings::FixedPointBinaryPointScaling;
    if (classification == strings::FixedPointSlopeBiasScalingType) return &strings::FixedPointSlopeBiasScaling;
    // Any other classification has no such row, and the type is then saved without a nested
    // definition.
    return nullptr;
}

// Builds the DataType member in one of three ways: from the memo, from the type row plus the
// signal's string values when the type has no definition row, or from the type row plus its
// enumeration or fixed-point definition. Without a current memo each call builds the member anew.
void saveSignalDataType(Signal& signal, const SignalRow& row, ObjRefJSON& entry) {
    // Within a save the member of a type is made once and shared by the
    // entries, unless it holds the signal's own string values.
    SaveMemo* memo = SaveMemo::current();
    std::int32_t typeID = 0;
    if (memo != nullptr) {
        typeID = row.dataTypeID;
        const auto found = memo->dataTypes.find(typeID);
        // A shared member fits if the type has a definition row, or if this signal has no string
        // values that would have to go into it. Say type 5 has no definition and was stored by a
        // signal without strings: a second such signal reuses it, while one that maps "on" to 1
        // goes on and builds its own.
        if (found != memo->dataTypes.end() && (found->second.definition != 0 || signal.getUStringValues().empty())) {
            // An entry without an object records a type that could not be found, so the signal
            // gets no DataType member, just as in the first case.
            if (found->second.object) entry.addProperty(strings::DataType, *found->second.object);
            return;
        }
    }
    const std::unique_ptr<ObjectRef> type = signal.getDataType();
    if (!type) {
        // Remembers the miss, so that a later signal of this type can skip the lookup.
        if (memo != nullptr) memo->dataTypes[typeID] = SaveMemo::DataTypeEntry{};
        return;
    }
    ObjectManager& manager = *signal.getImplObjectManager();
    ObjRefJSON object(type.get());
    object.addBuiltinProperties(strings::DataType);
    const std::int32_t definition = type->getPropertyInt32(strings::FK_DataTypeDefinitionID);
    bool ownValues = false;
    if (definition == 0) {
        const Signal::UStringValueMap values = signal.getUStringValues();
        ownValues = !values.empty();
        if (ownValues) object.addProperty(strings::StringValueMapping, stringValueMapping(values));
    } else {
        const std::string classification = type->getPropertyStdString(strings::Classification);
        bool found = false;
        if (classification == strings::Enumeration) {
            std::unique_ptr<ObjectRef> row = manager.findObject(definition, strings::ClassDefinition, found);
            if (found && row) {
                ObjRefJSON nested(row.get());
                // Has to come before the loop, which moves the row into a ClassDef.
                nested.addBuiltinProperties(strings::ClassDefinition);
                // Filled in step: numbers[i] is the value of labels[i], in the order the
                // definition gives its members.
                std::vector<std::int32_t> numbers;
                std::vector<std::string> labels;
                for (const auto& member : ClassDef(std::move(row)).getOrderedEnumerationDefinition()) {
                    numbers.push_back(member.first);
                    labels.push_back(member.second);
                }
                nested.addProperty(strings::Value, numbers);
                nested.addProperty(strings::Label, labels);
                object.addProperty(strings::ClassDefinition, nested);
            }
        } else if (const std::string* cls = fixedPointClassOf(classification)) {
            std::unique_ptr<ObjectRef> row = manager.findObject(definition, *cls, found);
            if (found && row) addNestedRow(object, *cls, *row, *cls);
        }
    }
    entry.addProperty(strings::DataType, object);
    // A member with this signal's own strings must stay out of the memo, or the next signal of the
    // type would be saved with them.
    if (memo != nullptr && !ownValues)
        // Unbound: the type's row goes with this call.
        memo->dataTypes[typeID] = SaveMemo::DataTypeEntry{
            std::make_shared<ObjRefJSON>(std::make_unique<ObjRefJSON::Impl>(object.impl().object, nullptr)),
            definition};
}

// The rows of the class whose property holds the signal's id, by id, under
// the class name; nothing without one.
void saveRowsReferring(Signal& signal, ObjRefJSON& entry, const std::string& className, const std::string& property) {
    boost::ptr_vector<ObjectRef> rows;
    signal.getImplObjectManager()->findObjects(
        className, {FindConstraint(property, static_cast<std::int32_t>(signal.getID()), orq::MatchEqual)}, rows);
    if (rows.empty()) return;
    ObjRefArrayJSON array;
    for (ObjectRef& row : rows) {
        ObjRefJSON object(&row);
        object.addBuiltinProperties(className);
        array.add(object);
    }
    entry.addProperty(className, array);
}

void saveSignalWriterBlockPaths(Signal& signal, ObjRefJSON& entry) {
    const Signal::WriterList writers = signal.getSharedMemoryWriters();
    if (!writers.empty()) entry.addProperty(strings::WriterBlockPath, writers);
}

const std::string kChunkQueryTimer = "SignalChunkQuery";

// Samples held by another signal are written by that one; a visualized
// signal has none of its own.
bool holdsOwnSamples(const Signal& signal, const SignalRow& row) {
    const int own = signal.getID();
    // For signal 12, a holder of 12 means its own samples and a holder of 9 means they are not. A
    // holder of 0 counts as 12 unless the signal is visualized; then it stays 0, matches no own id
    // and nothing is written.
    int holder = row.holder;
    if (holder == 0 && static_cast<Signal::SourceType>(row.sourceType) != Signal::visualized) holder = own;
    return holder == own;
}

// Writes the samples through a BlobwiseDataTransfer, which must have its tracker and part names
// before transfer() runs. A signal that holds no samples of its own returns at once and leaves the
// running maximum alone.
void saveSignalData(Signal& signal, const SignalRow& row, bool profiling, KIVSaveLoadIOStream& stream,
                    const opcpkg::CompressionType& compression, std::uint64_t& runningMaximum,
                    AbstractProgressTracker* tracker) {
    if (!holdsOwnSamples(signal, row)) return;
    const int own = signal.getID();

    // Declared outside the block, so that the timer stops at the closing brace and covers just the
    // construction while the transfer lives on.
    std::unique_ptr<BlobwiseDataTransfer> transfer;
    {
        PhaseTimer timer(profiling, kChunkQueryTimer);
        transfer = std::make_unique<BlobwiseDataTransfer>(signal, stream, compression, profiling);
    }
    transfer->setProgressTracker(tracker);
    const auto id = static_cast<std::uint32_t>(own);
    const StreamProperties properties = chunkPartProperties();
    IOStreamProperties compressed{std::string(), properties};
    // Only a positive increment gives this part a name; otherwise the name stays empty.
    if (row.compressedTimeInc > 0.0) compressed.name = makeSignalPartName(id, SignalPartCompressedTimeInfo);
    transfer->setChannelStreamProperties({makeSignalPartName(id, SignalPartTime), properties},
                                         {makeSignalPartName(id, SignalPartData), properties}, compressed);
    std::uint64_t count = 0;
    transfer->transfer(count);
    // The largest count over the signals saved so far: after 500, a signal with 300 leaves it at
    // 500.
    runningMaximum = std::max(runningMaximum, count);
}

// Puts all series of the signal into one part, back to back and without separators, and lists
// names, types and sizes in the entry. The sizes alone mark the borders: 16, 0 and 8 bytes put the
// series at offsets 0, 16 and 16. The three lists must therefore keep the order in which the bytes
// are written.
void saveSignalTemporalMetaData(Signal& signal, ObjRefJSON& entry, KIVSaveLoadIOStream& stream,
                                const opcpkg::CompressionType& compression) {
    const TemporalMetaDataMap all = signal.getAllTemporalMetaData();
    if (all.empty()) return;
    // By name, so that two saves of one signal give the same part.
    const std::map<std::string, std::shared_ptr<TemporalMetaData>> series(all.begin(), all.end());
    const std::string name = makeSignalPartName(static_cast<std::uint32_t>(signal.getID()), SignalPartTemporalMetaData);
    stream.createStream(name, chunkPartProperties(), compression);
    std::vector<std::int32_t> indexes;
    // The number createStream returns counts in the list of all streams, so the name is looked up
    // here to get the active index that writing needs. This also replaces the stream's active
    // list, so indexes taken before no longer hold.
    stream.setActiveStreams({name}, indexes);
    stream.cacheOutputStream(indexes.front());
    std::vector<std::string> names;
    std::vector<std::int32_t> types;
    std::vector<std::uint64_t> sizes;
    for (const auto& s : series) {
        const std::vector<char> empty;
        const std::vector<char>& bytes = s.second ? s.second->data : empty;
        names.push_back(s.first);
        // A series with a null pointer still gets a name, a type and a size of 0, which keeps the
        // three lists the same length.
        types.push_back(s.second ? s.second->dataType : static_cast<std::int32_t>(builtInDTypeId::Null));
        sizes.push_back(bytes.size());
        if (!bytes.empty()) stream.writeStream(indexes.front(), bytes.data(), bytes.size());
    }
    entry.addProperty(kTemporalNames, names);
    entry.addProperty(kTemporalTypes, types);
    entry.addProperty(kTemporalSizes, sizes);
    // Before the reset, which only forgets the cached stream and does not flush it.
    stream.flushStream(indexes.front());
    // Without this the next writer's bytes would go into this part, because a cached output stream
    // takes them for each valid index.
    stream.resetCachedStreams();
}

}  // namespace

// Signal 7 with SignalPartData gives /chunks/kiv_signal_chunks7.data. A kind outside the range
// adds no word, so the name ends in the dot and the array is not read past its ends. Saved
// packages carry these names, so a change here changes what a reader has to look for.
std::string makeSignalPartName(std::uint32_t signalId, std::int32_t kind) {
    std::string name = kPartPrefix + std::to_string(signalId) + ".";
    if (kind >= SignalPartTime && kind <= SignalPartTemporalMetaData) name += kPartWords[kind];
    return name;
}

void addSignalJSON(Signal& signal, ObjRefArrayJSON& run, bool profiling, KIVSaveLoadIOStream& stream,
                   const opcpkg::CompressionType& compression, std::uint64_t& runningMaximum,
                   AbstractProgressTracker* tracker, bool saveDataOnly) {
    ObjRefJSON entry(signal.getImplObjectRef());
    entry.addBuiltinProperties(strings::Signal, excludedSignalProperties(saveDataOnly));
    // Read once and passed to the steps below, so they work from the same values of the row.
    const SignalRow row = readSignalRow(signal);
    saveSignalMetaData(signal, row, entry);
    saveSignalDataType(signal, row, entry);
    saveRowsReferring(signal, entry, strings::SignalMetric, strings::Signal);
    saveRowsReferring(signal, entry, strings::MetaData, strings::FK_ParentID);
    saveSignalWriterBlockPaths(signal, entry);
    // Runs before the temporal step because both use the same stream object, and that step sets
    // its own active list and cached output.
    saveSignalData(signal, row, profiling, stream, compression, runningMaximum, tracker);
    saveSignalTemporalMetaData(signal, entry, stream, compression);
    // Added last, once the entry has all its members; if a step above throws, the run gets no
    // entry for this signal.
    run.add(entry);
}

// Stores on the signal's source row a text of the source's ancestors, nearest first, each as id,
// NUL, name, NUL in UTF-16. Ancestors 12 "Bus" and 5 "Top" give 12, NUL, Bus, NUL, 5, NUL, Top,
// NUL. With no source, or one set to ignore its parents, an empty blob is stored.
void saveSourceSignalDataHierarchy(Signal& signal, const boost::shared_ptr<Signal>& source) {
    ObjectManager& manager = *signal.getImplObjectManager();
    // The text is built inside the lambda, so each run of it starts from an empty string.
    manager.runSafeTransaction([&] {
        std::u16string units;
        // A signal without a source row has no hierarchy reference and no name.
        if (source && !(source->getSignalSourceID() != 0 && source->ignoreParentsWhenGroupingByDataHierarhcy())) {
            bool found = false;
            boost::shared_ptr<Signal> ancestor = source->getParent(found);
            // A damaged hierarchy that loops must not loop here.
            std::set<int> seen;
            // insert() reports false for an id already met, which ends the walk on the second
            // visit.
            while (found && ancestor && seen.insert(ancestor->getID()).second) {
                // A hidden ancestor is left out of the text, but the walk goes on through it to
                // its own parents.
                if (!ancestor->hideWhenGroupingByDataHierarchy()) {
                    const std::string id = std::to_string(ancestor->getID());
                    // The id is plain decimal digits, so each char widens to the same UTF-16 unit.
                    units.append(id.begin(), id.end());
                    units.push_back(u'\0');
                    if (ancestor->getSignalSourceID() != 0) units += ancestor->getName();
                    // Written even when the name was left out, so that an ancestor always takes
                    // two fields and the pairs stay in step.
                    units.push_back(u'\0');
                }
                // Cleared first, so that a true from the previous step cannot keep the loop going.
                found = false;
                ancestor = ancestor->getParent(found);
            }
        }
        if (signal.getSignalSourceID() == 0) signal.createSignalSource();
        std::unique_ptr<ObjectRef> row = manager.findObject(signal.getSignalSourceID(), strings::SignalSource);
        if (!row) return;
        // The size is in bytes, not characters: 12, NUL, Bus, NUL is 7 units and so 14 bytes. The
        // blob points into units, which has to live until this call returns.
        row->setPropertyConstBlob(strings::SourceSignalDataHierarchy,
                                  orq::BlobView{static_cast<std::uint32_t>(units.size() * sizeof(char16_t)),
                                                units.empty() ? nullptr : units.data()});
    });
}

}  // namespace kiv
