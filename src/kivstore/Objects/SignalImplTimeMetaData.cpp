// The time description of a signal (its Tm properties and the rate they
// give) and its temporal metadata: series of values stored beside the
// sample chunks in TemporalMetaDataChunk rows.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/variant/get.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/MetaDataEntries.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::valueRead;

// Keeps the time description of a signal as row properties, derives a sample rate from it, and
// stores temporal metadata series as numbered blob rows. computeTmSampleRate reads the mode, then
// the properties and the unit table that the mode calls for; the two tables are filled once, on
// its first call. Series pass through a TemporalQueries object cached per connection, whose fields
// are the operands and results of its statements, so they must be set before each use. Whole
// series are cut by writeSeriesInBlocks, written by addTemporalMetaData, and joined again by
// reading their rows in ChunkNum order.
std::unordered_map<std::string, double> Signal::SignalImpl::s_timeMultiplier;
std::unordered_map<std::string, double> Signal::SignalImpl::s_frequencyMultiplier;

// Bytes per point of a series. 0 means the type has no known size, and the callers treat that
// differently: setAllTemporalMetaData refuses the series, addTemporalMetaData writes nothing for
// it, and updateTemporalMetaDataAfterChangingTimePoints leaves its rows alone.
std::size_t temporalElementSize(std::int32_t dataType) {
    switch (dataType) {
        case builtInDTypeId::Double:
        case builtInDTypeId::Int64:
        case builtInDTypeId::UInt64: return 8;
        case builtInDTypeId::Single:
        case builtInDTypeId::Int32:
        case builtInDTypeId::UInt32:
        case builtInDTypeId::String: return 4;
        case builtInDTypeId::Int16:
        case builtInDTypeId::UInt16: return 2;
        case builtInDTypeId::Int8:
        case builtInDTypeId::UInt8:
        case builtInDTypeId::Boolean: return 1;
        default: return 0;
    }
}

namespace {

const std::string kCacheName = "Objects.TemporalMetaData";
const std::string kLabeledSignalSetEntry = "tmModeLabeledSignalSet";
// Series written whole are cut into rows of this many bytes.
constexpr std::size_t kBlockBytes = 4000000;

// Guards the one build of both tables; threads that arrive during it wait until the maps are
// complete.
std::once_flag g_unitTablesBuilt;

// Both maps are built as locals and moved into the static members last, so an exception while
// filling them leaves the members untouched for the next attempt.
void buildUnitTables() {
    std::unordered_map<std::string, double> time{{"ps", 1e-12}, {"ns", 1e-9},      {"us", 1e-6},
                                                 {"ms", 0.001}, {"s", 1.0},        {"minutes", 60.0},
                                                 {"mins", 60.0}, {"hours", 3600.0}, {"days", 86400.0},
                                                 {"years", 31536000.0}};
    std::unordered_map<std::string, double> frequency{{"Hz", 1.0}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}};
    Signal::SignalImpl::s_timeMultiplier = std::move(time);
    Signal::SignalImpl::s_frequencyMultiplier = std::move(frequency);
}

// Keeps the low byte of each UTF-16 unit, which is exact for ASCII, the only characters in the
// unit and mode names it is compared with.
std::string narrow(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
}

// The factor of the unit; 0 when the table does not list it.
double factorOf(const std::unordered_map<std::string, double>& table, const std::u16string& unit) {
    // The lookup is exact and case-sensitive: "kHz" is found, "khz" gives 0.
    const auto it = table.find(narrow(unit));
    return it == table.end() ? 0.0 : it->second;
}

// The prepared reads and the builder of one connection; each reads its
// operands from the fields it was bound to.
class TemporalQueries : public ConnectionCache {
public:
    // Each statement keeps the addresses of this object's fields, so the object must not move
    // after construction. Here the signal is matched by its integer ID, not by an object
    // reference.
    explicit TemporalQueries(ObjectManager& manager) {
        metaClass = manager.requireClass(strings::TemporalMetaDataChunk);
        const orq::PropertyHandle signal = ObjectManager::requireProperty(metaClass, strings::Signal);
        const orq::PropertyHandle chunkNum = ObjectManager::requireProperty(metaClass, strings::ChunkNum);
        const orq::PropertyHandle name = ObjectManager::requireProperty(metaClass, strings::MetaDataName);
        const orq::PropertyHandle type = ObjectManager::requireProperty(metaClass, strings::DataTypeID);
        const orq::PropertyHandle blob = ObjectManager::requireProperty(metaClass, strings::BlobData);

        builder = manager.createObjectConstructor(metaClass);
        builder->setPropertyValueSource(signal, &signalID);
        builder->setPropertyValueSource(chunkNum, &chunk);
        builder->setPropertyValueSource(name, &seriesName);
        builder->setPropertyValueSource(type, &dataType);
        builder->setPropertyValueSource(blob, &blobOut);

        // Blobs are read as views at their stored size: a row larger than
        // the signal's LargestChunkSize must not be cut.
        oneSeries = manager.createObjectQuery();
        oneSeries->addConstraint(signal, orq::MatchEqual, &signalID);
        oneSeries->addConstraint(name, orq::MatchEqual, &seriesName);
        oneSeries->addResultProperty(type, &rowType);
        oneSeries->addResultProperty(blob, &blobIn);
        // The order by ChunkNum is what puts the blocks of a series back together in sequence;
        // without it the joined bytes could come out shuffled.
        oneSeries->setOrderByProperty(chunkNum, orq::Query::Ascending);

        allSeries = manager.createObjectQuery();
        allSeries->addConstraint(signal, orq::MatchEqual, &signalID);
        allSeries->addResultProperty(name, &rowName);
        allSeries->addResultProperty(type, &rowType);
        allSeries->addResultProperty(blob, &blobIn);
        // Ordered by chunk number only, so rows of different series may alternate. Each series
        // still meets its own blocks in ascending order, which is all getAllTemporalMetaData
        // needs.
        allSeries->setOrderByProperty(chunkNum, orq::Query::Ascending);

        // Besides name and blob this yields the row handle, so that
        // mergeWithLastTemporalMetaDataAndRemove can delete the rows it has taken over.
        ofChunk = manager.createObjectQuery();
        ofChunk->addConstraint(signal, orq::MatchEqual, &signalID);
        ofChunk->addConstraint(chunkNum, orq::MatchEqual, &chunk);
        ofChunk->addResultObject(metaClass, &row);
        ofChunk->addResultProperty(name, &rowName);
        ofChunk->addResultProperty(blob, &blobIn);

        rowsOfName = manager.createObjectQuery();
        rowsOfName->addConstraint(signal, orq::MatchEqual, &signalID);
        rowsOfName->addConstraint(name, orq::MatchEqual, &seriesName);
        rowsOfName->addResultObject(metaClass, &row);
    }

    // Deletes the rows the query yields, read in full first.
    void deleteAll(orq::Query& query) {
        // The query must have row as its result object, as ofChunk and rowsOfName do. The inner
        // block ends the cursor before the first delete, so no row disappears under an open read.
        std::vector<orq::ObjectHandle> found;
        {
            orq::Query::Cursor cursor = query.execute();
            while (cursor.getNextResult()) found.push_back(row);
        }
        for (const orq::ObjectHandle& r : found) r.deleteObject();
    }

    // The bytes of the current row's blob; the view lives only until the
    // cursor moves on.
    void appendBlob(std::vector<char>& to) const {
        if (blobIn.size == 0 || blobIn.data == nullptr) return;
        const char* bytes = static_cast<const char*>(blobIn.data);
        to.insert(to.end(), bytes, bytes + blobIn.size);
    }

    orq::ClassHandle metaClass;
    std::unique_ptr<orq::ObjectBuilder> builder;
    std::unique_ptr<orq::Query> oneSeries, allSeries, ofChunk, rowsOfName;

    // signalID, chunk and seriesName serve the builder and the queries alike. A value left by one
    // method is seen by the next, so each method sets those its statement uses.
    std::int32_t signalID = 0;
    std::int32_t chunk = 0;
    std::string seriesName;
    std::int32_t dataType = 0;
    // Points into the caller's series while a row is being created and owns no bytes itself.
    orq::BlobView blobOut;

    // The fields from here on are overwritten by each step of a cursor; what is needed longer has
    // to be copied out.
    orq::ObjectHandle row;
    std::string rowName;
    std::int32_t rowType = 0;
    orq::BlobView blobIn;
};

TemporalQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<TemporalQueries>(kCacheName); }

// Writes each series with data in blocks numbered from 1 and raises the
// signal's LargestChunkSize to the largest block. Every series must have
// an element size.
void writeSeriesInBlocks(const Signal::SignalImpl& signal, const TemporalMetaDataMap& series) {
    // Largest block in bytes over all the series, not their total size.
    int largest = 0;
    for (const auto& entry : series) {
        if (!entry.second || entry.second->data.empty()) continue;
        const std::size_t size = entry.second->data.size();
        const std::size_t element = temporalElementSize(entry.second->dataType);
        // A map of one entry, so that a block number and offset apply to this series alone. It
        // copies the shared pointer, not the bytes.
        const TemporalMetaDataMap one{entry};
        int block = 1;
        // Example: 9000000 bytes of Double give blocks 1 and 2 of 4000000 bytes (500000 points
        // each) and block 3 of 1000000 bytes (125000 points). 4000000 is a multiple of 8, 4, 2 and
        // 1, so no cut falls inside a point.
        for (std::size_t offset = 0; offset < size; offset += kBlockBytes, ++block) {
            const std::size_t bytes = std::min(kBlockBytes, size - offset);
            largest = std::max(largest, signal.addTemporalMetaData(block, one, offset, bytes / element));
        }
    }
    // The property is only ever raised here; smaller blocks leave the value found in the row.
    if (largest > signal.row().getPropertyInt32(strings::LargestChunkSize))
        signal.row().setPropertyInt32(strings::LargestChunkSize, largest);
}

}  // namespace

// ---------------------------------------------------------------------------
// The time description

void Signal::SignalImpl::setTmMode(const std::u16string& mode) const { row().setPropertyUString(strings::TmMode, mode); }
// The setters and getters of this group go straight to the row. Modes and units are stored as
// given, and an unknown one shows up only when computeTmSampleRate falls back to 1.
std::u16string Signal::SignalImpl::getTmMode() const { return row().getPropertyUString(strings::TmMode); }
void Signal::SignalImpl::setTmSampleRate(double rate) const { row().setPropertyReal64(strings::TmSampleRate, rate); }
double Signal::SignalImpl::getTmSampleRate() const { return valueRead<double>(row(), strings::TmSampleRate); }
void Signal::SignalImpl::setTmSampleRateUnits(const std::u16string& units) const {
    row().setPropertyUString(strings::TmSampleRateUnits, units);
}
std::u16string Signal::SignalImpl::getTmSampleRateUnits() const {
    return row().getPropertyUString(strings::TmSampleRateUnits);
}
void Signal::SignalImpl::setTmSampleTime(double time) const { row().setPropertyReal64(strings::TmSampleTime, time); }
double Signal::SignalImpl::getTmSampleTime() const { return valueRead<double>(row(), strings::TmSampleTime); }
void Signal::SignalImpl::setTmSampleTimeUnits(const std::u16string& units) const {
    row().setPropertyUString(strings::TmSampleTimeUnits, units);
}
std::u16string Signal::SignalImpl::getTmSampleTimeUnits() const {
    return row().getPropertyUString(strings::TmSampleTimeUnits);
}
void Signal::SignalImpl::setTmStartTime(double time) const { row().setPropertyReal64(strings::TmStartTime, time); }
double Signal::SignalImpl::getTmStartTime() const { return valueRead<double>(row(), strings::TmStartTime); }
void Signal::SignalImpl::setTmStartTimeUnits(const std::u16string& units) const {
    row().setPropertyUString(strings::TmStartTimeUnits, units);
}
std::u16string Signal::SignalImpl::getTmStartTimeUnits() const {
    return row().getPropertyUString(strings::TmStartTimeUnits);
}
void Signal::SignalImpl::setTmTimeVectorStr(const std::u16string& text) const {
    row().setPropertyUString(strings::TmTimeVectorStr, text);
}
std::u16string Signal::SignalImpl::getTmTimeVectorStr() const {
    return row().getPropertyUString(strings::TmTimeVectorStr);
}
void Signal::SignalImpl::setTmAvgSampleRate(double rate) const {
    row().setPropertyReal64(strings::TmAvgSampleRate, rate);
}
// Returns the stored average. Nothing here derives it from the samples, and computeTmSampleRate
// relies on it for the modes with explicit times.
double Signal::SignalImpl::getTmAvgSampleRate() const { return row().getPropertyReal64(strings::TmAvgSampleRate); }
void Signal::SignalImpl::setTmMinTimeRange(double time) const {
    row().setPropertyReal64(strings::TmMinTimeRange, time);
}
double Signal::SignalImpl::getTmMinTimeRange() const { return valueRead<double>(row(), strings::TmMinTimeRange); }
void Signal::SignalImpl::setTmMaxTimeRange(double time) const {
    row().setPropertyReal64(strings::TmMaxTimeRange, time);
}
double Signal::SignalImpl::getTmMaxTimeRange() const { return valueRead<double>(row(), strings::TmMaxTimeRange); }
void Signal::SignalImpl::setTmNumPoints(int points) const { row().setPropertyInt32(strings::TmNumPoints, points); }
int Signal::SignalImpl::getTmNumPoints() const { return row().getPropertyInt32(strings::TmNumPoints); }
void Signal::SignalImpl::setTmOrigin(const std::u16string& origin) const {
    row().setPropertyUString(strings::TmOrigin, origin);
}
std::u16string Signal::SignalImpl::getTmOrigin() const { return row().getPropertyUString(strings::TmOrigin); }
void Signal::SignalImpl::setTmResampledSigID(int id) const { row().setPropertyInt32(strings::TmResampledSigID, id); }
int Signal::SignalImpl::getTmResampledSigID() const { return row().getPropertyInt32(strings::TmResampledSigID); }
void Signal::SignalImpl::setTmResampledSigParentID(int id) const {
    row().setPropertyInt32(strings::TmResampledSigParentID, id);
}
int Signal::SignalImpl::getTmResampledSigParentID() const {
    return row().getPropertyInt32(strings::TmResampledSigParentID);
}
void Signal::SignalImpl::setAlignedBy(const std::u16string& alignedBy) const {
    row().setPropertyUString(strings::AlignedBy, alignedBy);
}

double Signal::SignalImpl::computeTmSampleRate() const {
    // call_once runs the build again when an earlier one threw.
    std::call_once(g_unitTablesBuilt, buildUnitTables);
    std::string mode = narrow(getTmMode());
    // This mode defers to another one: the real mode is the text of a custom metadata entry, which
    // replaces the local copy and then runs through the same tests below.
    if (mode == "inherentLabeledSignalSet") {
        orq::Value entry = orq::NoValue();
        getMetaData(kLabeledSignalSetEntry, entry);
        // The entry may hold wide or narrow text. The pointer form of get answers null for another
        // type instead of throwing, so the wide form is tried first.
        const std::u16string* wide = boost::get<std::u16string>(&entry);
        mode = wide != nullptr ? narrow(*wide) : boost::get<std::string>(entry);
    }
    if (mode == "samples") return 2.0;
    if (mode == "fs") {
        // Rate times unit: 48 with "kHz" gives 48 * 1000 = 48000. An unlisted unit gives 1
        // whatever the stored rate.
        const double factor = factorOf(s_frequencyMultiplier, getTmSampleRateUnits());
        return factor == 0.0 ? 1.0 : getTmSampleRate() * factor;
    }
    if (mode == "ts") {
        // The rate is the inverse of the sample time in seconds: 2 with "ms" gives 1 / (2 * 0.001)
        // = 500. An unlisted unit gives 1 here too, without looking at the time.
        const double factor = factorOf(s_timeMultiplier, getTmSampleTimeUnits());
        return factor == 0.0 ? 1.0 : 1.0 / (getTmSampleTime() * factor);
    }
    if (mode == "tv" || mode == "resampled" || mode == "inherentTimetable" || mode == "inherentTimeseries")
        return getTmAvgSampleRate();
    // Reached by each mode not named above, an empty one included.
    return 1.0;
}

// ---------------------------------------------------------------------------
// Custom metadata, as far as the time description reads it

void Signal::SignalImpl::getMetaDataReference(const std::string& name, std::unique_ptr<ObjectRef>& out) const {
    out = findMetaDataEntry(manager(), MetaDataOwner{strings::Signal, getID()}, name);
}

// Returns 0 and leaves the value as the caller set it when the signal has no entry of that name;
// otherwise the result is that of readMetaDataEntry.
int Signal::SignalImpl::getMetaData(const std::string& name, orq::Value& value) const {
    std::unique_ptr<ObjectRef> entry;
    getMetaDataReference(name, entry);
    if (!entry || entry->isNull()) return 0;
    return readMetaDataEntry(*entry, value);
}

// ---------------------------------------------------------------------------
// Temporal metadata

TemporalMetaData Signal::SignalImpl::getTemporalMetaData(const std::string& name) const {
    // A name without rows returns this object as constructed, with nothing appended.
    TemporalMetaData series;
    manager().runSafeTransaction([&] {
        TemporalQueries& q = queriesOf(manager());
        q.signalID = getID();
        q.seriesName = name;
        orq::Query::Cursor cursor = q.oneSeries->execute();
        while (cursor.getNextResult()) {
            // The type is taken while it is still Null, so the first row with a real type decides
            // for the whole series.
            if (series.dataType == builtInDTypeId::Null) series.dataType = q.rowType;
            q.appendBlob(series.data);
        }
    });
    return series;
}

TemporalMetaDataMap Signal::SignalImpl::getAllTemporalMetaData() const {
    TemporalMetaDataMap all;
    manager().runSafeTransaction([&] {
        TemporalQueries& q = queriesOf(manager());
        q.signalID = getID();
        orq::Query::Cursor cursor = q.allSeries->execute();
        while (cursor.getNextResult()) {
            // operator[] adds an empty pointer for a name seen for the first time. That row
            // creates the series and sets its type; later rows of the name only append bytes.
            std::shared_ptr<TemporalMetaData>& series = all[q.rowName];
            if (!series) {
                series = std::make_shared<TemporalMetaData>();
                series->dataType = q.rowType;
            }
            q.appendBlob(series->data);
        }
    });
    return all;
}

// Writes at most one row per series, all under the same chunk number, and returns the byte size of
// the largest, or 0 when none was written. The offset is in bytes but the count is in points, and
// both apply to each series in the map. It opens no transaction of its own; the callers in this
// file that replace rows wrap it in theirs.
int Signal::SignalImpl::addTemporalMetaData(int chunkNum, const TemporalMetaDataMap& series,
                                            unsigned long byteOffset, unsigned long pointCount) const {
    TemporalQueries& q = queriesOf(manager());
    q.signalID = getID();
    q.chunk = chunkNum;
    std::size_t largest = 0;
    for (const auto& entry : series) {
        if (!entry.second || entry.second->data.empty()) continue;
        const std::vector<char>& data = entry.second->data;
        // Never past the series' bytes: a short series writes what it holds.
        if (byteOffset >= data.size()) continue;
        // Example: 3 points of Double from offset 16 want 24 bytes; a series of 32 bytes has 16
        // left, so 16 are written. An element size of 0 makes this 0 and the series is skipped.
        const std::size_t wanted = pointCount * temporalElementSize(entry.second->dataType);
        const std::size_t bytes = std::min<std::size_t>(wanted, data.size() - byteOffset);
        if (bytes == 0) continue;
        q.seriesName = entry.first;
        q.dataType = entry.second->dataType;
        q.blobOut = orq::BlobView{static_cast<std::uint32_t>(bytes), data.data() + byteOffset};
        q.builder->createObject();
        largest = std::max(largest, bytes);
    }
    // The view refers to the caller's bytes, which may be gone by the next use of this cached
    // object.
    q.blobOut = orq::BlobView();
    return static_cast<int>(largest);
}

void Signal::SignalImpl::setAllTemporalMetaData(const TemporalMetaDataMap& series) const {
    // Refused before anything is removed: such a series cannot be cut into
    // blocks of whole points.
    for (const auto& entry : series) {
        // Empty and null series pass whatever their type, because writeSeriesInBlocks skips them.
        if (entry.second && !entry.second->data.empty() && temporalElementSize(entry.second->dataType) == 0)
            raiseThroughFailureRoutine(msgid::kvr::InvalidData);
    }
    // One transaction, so a failed write leaves the old rows in place.
    manager().runSafeTransaction([&] {
        // Removal comes first: the new blocks are numbered from 1 again and would otherwise mix
        // with old rows of the same name and number. Series absent from the map are gone
        // afterwards, so an empty map clears everything.
        removeTemporalMetaData();
        writeSeriesInBlocks(*this, series);
    });
}

// Takes the stored rows of one chunk back into the caller's series, ahead of the new bytes, and
// deletes them. Afterwards the joined bytes exist only in the map, so the caller has to write them
// again. No transaction is opened here, so undoing the deletes with a failed write needs one
// around both.
void Signal::SignalImpl::mergeWithLastTemporalMetaDataAndRemove(int chunkNum, TemporalMetaDataMap& series,
                                                                const MetaDataForChunkWrite*) const {
    TemporalQueries& q = queriesOf(manager());
    q.signalID = getID();
    q.chunk = chunkNum;
    // Handles are collected first and deleted after the cursor has closed.
    std::vector<orq::ObjectHandle> merged;
    {
        orq::Query::Cursor cursor = q.ofChunk->execute();
        while (cursor.getNextResult()) {
            const auto it = series.find(q.rowName);
            // A block of a series the caller does not extend keeps its row.
            if (it == series.end() || !it->second) continue;
            std::vector<char> joined;
            q.appendBlob(joined);
            // Stored bytes go first because they are the earlier points: 80 stored and 40 new
            // bytes become 120, with the new ones at the end.
            joined.insert(joined.end(), it->second->data.begin(), it->second->data.end());
            it->second->data = std::move(joined);
            merged.push_back(q.row);
        }
    }
    for (const orq::ObjectHandle& row : merged) row.deleteObject();
}

void Signal::SignalImpl::removeTemporalMetaData() const {
    // Through the handles' own removal: a row made with a registry entry
    // loses that too.
    boost::ptr_vector<ObjectRef> rows;
    manager().findObjects(strings::TemporalMetaDataChunk, {signaldetail::equalInt32(strings::Signal, getID())}, rows);
    for (ObjectRef& r : rows) r.removeObject();
}

void Signal::SignalImpl::updateTemporalMetaDataAfterChangingTimePoints(unsigned long pointCount) {
    // Here 0 does not mean that nothing changed: it drops all the temporal metadata of the signal.
    // Another count cuts that many points off the end of each series.
    if (pointCount == 0) {
        removeTemporalMetaData();
        return;
    }
    TemporalMetaDataMap trimmed = getAllTemporalMetaData();
    // A series without an element size cannot be cut by points: its rows
    // stay exactly as they are, and only the others are rewritten.
    for (auto it = trimmed.begin(); it != trimmed.end();) {
        // The pointer is never null here, as getAllTemporalMetaData creates a series for each name
        // it lists.
        const std::size_t element = temporalElementSize(it->second->dataType);
        if (element == 0) {
            it = trimmed.erase(it);
            continue;
        }
        std::vector<char>& data = it->second->data;
        // Example: 800 bytes of Double less 10 points leave 800 - 80 = 720. The min stops the
        // unsigned subtraction from wrapping when more points are cut than the series holds; it
        // then becomes empty.
        data.resize(data.size() - std::min<std::size_t>(data.size(), pointCount * element));
        ++it;
    }
    if (trimmed.empty()) return;
    manager().runSafeTransaction([&] {
        TemporalQueries& q = queriesOf(manager());
        q.signalID = getID();
        // Rows are deleted by name, not for the whole signal, so the series erased from the map
        // above keep theirs. A series trimmed to nothing loses its rows here and gets none back.
        for (const auto& entry : trimmed) {
            q.seriesName = entry.first;
            q.deleteAll(*q.rowsOfName);
        }
        // Within the same transaction as the deletes, so a failed write does not lose the old
        // rows. The blocks are numbered from 1, whatever chunk numbers the old rows had.
        writeSeriesInBlocks(*this, trimmed);
    });
}

}  // namespace kiv
