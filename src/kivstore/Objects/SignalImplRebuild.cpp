// Rebuilding a signal's chunk bookkeeping from its stored chunks: chunk
// numbers, the Signal row's counts, the compressed-time indices, and the
// read of the last chunk that the append and edit paths start from.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkCopier.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "Objects.RebuildQueries";

// One chunk of a signal as the rebuild needs it.
struct ChunkRow {
    orq::ObjectHandle chunk;
    std::int32_t chunkNum = 0;
    std::int32_t numPoints = 0;
    double endTime = 0.0;
    // Stored bytes of its first DataChunk; 0 without one.
    std::uint64_t dataBytes = 0;
};

// One TimeChunk of a signal with the points of its chunk.
struct TimeRow {
    orq::ObjectHandle timeChunk;
    std::int32_t numPoints = 0;
    double origin = 0.0;
    std::int32_t startIndex = 0;
};

// The prepared reads of one connection; each reads its operand from the
// field it was bound to.
class RebuildQueries : public ConnectionCache {
public:
    explicit RebuildQueries(ObjectManager& manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        timeClass = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle dataClass = manager.requireClass(strings::DataChunk);
        metaClass = manager.requireClass(strings::TemporalMetaDataChunk);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(chunkClass, strings::Signal);
        chunkNum = ObjectManager::requireProperty(chunkClass, strings::ChunkNum);
        const orq::PropertyHandle numPoints = ObjectManager::requireProperty(chunkClass, strings::NumPoints);
        const orq::PropertyHandle endTime = ObjectManager::requireProperty(chunkClass, strings::EndTime);
        timeOrigin = ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartTime);
        timeStartIndex = ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartIndex);
        metaChunkNum = ObjectManager::requireProperty(metaClass, strings::ChunkNum);

        // Chunks in ChunkNum order, ties by id, each with its first DataChunk's size.
        chunks = manager.createObjectQuery();
        chunks->addObjectConstraint(chunkSignal, true, &signal);
        chunks->addResultObject(chunkClass, &chunkRow.chunk);
        chunks->addResultProperty(chunkNum, &chunkRow.chunkNum);
        chunks->addResultProperty(numPoints, &chunkRow.numPoints);
        chunks->addResultProperty(endTime, &chunkRow.endTime);
        chunks->addOptionalSubObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), chunkClass,
                                               1, 0);
        chunks->addResultProperty(ObjectManager::requireProperty(dataClass, strings::BlobData), &dataSize, 1);
        chunks->setOrderByProperty(chunkNum, orq::Query::Ascending);

        // Every TimeChunk of the signal, by its chunk's ChunkNum, then by id;
        // and the last two rows of that walk, the order reversed.
        times = timeRows(manager, chunkSignal, numPoints, orq::Query::Ascending);
        newest = timeRows(manager, chunkSignal, numPoints, orq::Query::Descending);
        newest->setLimit(2);

        // Temporal metadata names its signal by id.
        metaRows = manager.createObjectQuery();
        metaRows->addConstraint(ObjectManager::requireProperty(metaClass, strings::Signal), orq::MatchEqual,
                                &signalID);
        metaRows->addResultObject(metaClass, &metaRow);
        metaRows->addResultProperty(metaChunkNum, &metaNum);

        highest = endChunk(manager, chunkSignal, orq::Query::Descending);
        lowest = endChunk(manager, chunkSignal, orq::Query::Ascending);
    }

    std::vector<ChunkRow> chunksOf(const orq::ObjectHandle& of) {
        signal = of;
        std::vector<ChunkRow> out;
        orq::Query::Cursor cursor = chunks->execute();
        while (cursor.getNextResult()) {
            out.push_back(chunkRow);
            out.back().dataBytes = dataSize.size;
        }
        return out;
    }

    std::vector<TimeRow> timesOf(const orq::ObjectHandle& of) {
        signal = of;
        std::vector<TimeRow> out;
        orq::Query::Cursor cursor = times->execute();
        while (cursor.getNextResult()) out.push_back(timeRow);
        return out;
    }

    // The newest TimeChunk rows first, each with its chunk.
    std::vector<std::pair<orq::ObjectHandle, TimeRow>> newestTimesOf(const orq::ObjectHandle& of) {
        signal = of;
        std::vector<std::pair<orq::ObjectHandle, TimeRow>> out;
        orq::Query::Cursor cursor = newest->execute();
        while (cursor.getNextResult()) out.emplace_back(timeRowChunk, timeRow);
        return out;
    }

    // (row, ChunkNum) of each temporal metadata row of the signal.
    std::vector<std::pair<orq::ObjectHandle, std::int32_t>> metaRowsOf(std::int32_t id) {
        signalID = id;
        std::vector<std::pair<orq::ObjectHandle, std::int32_t>> out;
        orq::Query::Cursor cursor = metaRows->execute();
        while (cursor.getNextResult()) out.emplace_back(metaRow, metaNum);
        return out;
    }

    // The chunk at one end of the ChunkNum order; null handle when none.
    orq::ObjectHandle endOf(orq::Query& query, const orq::ObjectHandle& of) {
        signal = of;
        found = orq::ObjectHandle();
        if (!query.execute().getNextResult()) return orq::ObjectHandle();
        return found;
    }

    orq::ClassHandle chunkClass, timeClass, metaClass;
    orq::PropertyHandle chunkNum, timeOrigin, timeStartIndex, metaChunkNum;
    std::unique_ptr<orq::Query> highest, lowest;

private:
    std::unique_ptr<orq::Query> timeRows(ObjectManager& manager, const orq::PropertyHandle& chunkSignal,
                                         const orq::PropertyHandle& numPoints, orq::Query::SortOrder order) {
        std::unique_ptr<orq::Query> q = manager.createObjectQuery();
        q->addObjectConstraint(chunkSignal, true, &signal);
        q->addResultObject(chunkClass, &timeRowChunk);
        q->addResultProperty(numPoints, &timeRow.numPoints);
        q->addSubObjectConstraint(ObjectManager::requireProperty(timeClass, strings::Chunk), chunkClass, 1, 0);
        q->addResultObject(timeClass, &timeRow.timeChunk, 1);
        q->addResultProperty(timeOrigin, &timeRow.origin, 1);
        q->addResultProperty(timeStartIndex, &timeRow.startIndex, 1);
        q->setOrderByProperty(chunkNum, order);
        return q;
    }

    std::unique_ptr<orq::Query> endChunk(ObjectManager& manager, const orq::PropertyHandle& chunkSignal,
                                         orq::Query::SortOrder order) {
        std::unique_ptr<orq::Query> q = manager.createObjectQuery();
        q->addObjectConstraint(chunkSignal, true, &signal);
        q->addResultObject(chunkClass, &found);
        q->setOrderByProperty(chunkNum, order);
        q->setLimit(1);
        return q;
    }

    std::unique_ptr<orq::Query> chunks, times, newest, metaRows;
    orq::ObjectHandle signal;
    orq::ObjectHandle timeRowChunk;
    std::int32_t signalID = 0;
    ChunkRow chunkRow;
    orq::BlobSize dataSize;
    TimeRow timeRow;
    orq::ObjectHandle metaRow;
    std::int32_t metaNum = 0;
    orq::ObjectHandle found;
};

RebuildQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<RebuildQueries>(kCacheName); }

// Numbers the chunks 1..n in their order and moves each old number's
// temporal metadata rows to the new number of its first chunk. Rows of a
// number no chunk carries are left as they are.
void renumberChunks(RebuildQueries& q, std::vector<ChunkRow>& chunks, std::int32_t signalID) {
    bool inOrder = true;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        inOrder = inOrder && chunks[i].chunkNum == static_cast<std::int32_t>(i + 1);
    if (inOrder) return;
    std::map<std::int32_t, std::int32_t> newNumber;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        newNumber.emplace(chunks[i].chunkNum, static_cast<std::int32_t>(i + 1));
    // Read before any write, so a row moved onto a number is not moved again.
    const std::vector<std::pair<orq::ObjectHandle, std::int32_t>> metaRows = q.metaRowsOf(signalID);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto n = static_cast<std::int32_t>(i + 1);
        if (chunks[i].chunkNum == n) continue;
        chunks[i].chunk.setPropertyValue(q.chunkNum, n);
        chunks[i].chunkNum = n;
    }
    for (const auto& row : metaRows) {
        const auto it = newNumber.find(row.second);
        if (it != newNumber.end() && it->second != row.second) row.first.setPropertyValue(q.metaChunkNum, it->second);
    }
}

}  // namespace

void Signal::updateMetaDataForChunkWrite(bool countBytes) { m_pImpl->updateMetaDataForChunkWrite(countBytes); }

void Signal::updateTimeChunkMetaData(int signalID, ObjectManager& manager) {
    boost::shared_ptr<Signal> signal;
    if (lookupSignal(signalID, signal, manager)) signal->m_pImpl->updateTimeChunkIndices();
}

void Signal::SignalImpl::updateMetaDataForChunkWrite(bool countBytes) {
    RebuildQueries& q = queriesOf(manager());
    std::vector<ChunkRow> chunks = q.chunksOf(row().getObjRef());
    if (chunks.empty()) return;
    renumberChunks(q, chunks, getID());

    MetaDataForChunkWrite record;
    record.newestTime = chunks.back().endTime;
    std::vector<char> values;
    std::vector<double> times;
    std::vector<std::uint64_t> epochs;
    double compressedStart = 0.0, origin = 0.0;
    std::int32_t compressedLength = 0, startIndex = 0;
    std::unique_ptr<ObjectRef> last, other;
    getLastChunkData(values, times, compressedStart, compressedLength, origin, startIndex, epochs, last, other,
                     false, nullptr);
    record.bytesInLastChunk = values.size();
    const std::int32_t lastPoints = chunks.back().numPoints;
    // A last chunk without points tells no element size: the type's stands.
    const std::uint64_t element =
        lastPoints > 0 ? values.size() / static_cast<std::uint64_t>(lastPoints) : getSampleSizeInBytes();
    record.lastChunkIndex = chunks.size();
    const std::uint64_t slot = std::max<std::uint64_t>(element, 8);
    for (ChunkRow& c : chunks) {
        const std::uint64_t points = c.numPoints > 0 ? static_cast<std::uint64_t>(c.numPoints) : 0;
        // A growing last chunk's blob reaches past its samples.
        if (&c == &chunks.back()) c.dataBytes = std::min<std::uint64_t>(c.dataBytes, values.size());
        // A chunk of bigger variable-size samples than the last one is
        // bigger than its points say.
        record.largestChunkSize = std::max({record.largestChunkSize, slot * points, c.dataBytes});
        if (countBytes) record.bytesWritten += points * (element + 8);
    }
    updateMetaDataForChunkWrite(record, countBytes, true);
    updateTimeChunkIndices();
}

bool Signal::SignalImpl::hasOwnChunks() {
    RebuildQueries& q = queriesOf(manager());
    return !q.endOf(*q.highest, row().getObjRef()).isNull();
}

void Signal::SignalImpl::updateMetaDataForCopiedChunks(const ChunkCopier& copier) {
    const std::vector<ChunkCopier::Written>& chunks = copier.written();
    if (chunks.empty()) return;
    bool asRebuilt = copier.placed();
    for (std::size_t i = 0; asRebuilt && i < chunks.size(); ++i)
        asRebuilt = chunks[i].numPoints > 0 && chunks[i].chunkNum == static_cast<std::int32_t>(i + 1);
    // Renumbering, or a walk the copy could not place: the rebuild reads
    // what there is.
    if (!asRebuilt) {
        updateMetaDataForChunkWrite(false);
        return;
    }

    // The rebuild's steps on what was written: each chunk has its one
    // DataChunk with the copied bytes and extents, and its time part sits
    // where the walk puts it.
    const ChunkCopier::Written& last = chunks.back();
    MetaDataForChunkWrite record;
    record.newestTime = last.endTime;
    const bool storesDims = !manager().requireClass(strings::DataChunk).findProperty(strings::Dimensions).isEmpty();
    const std::uint64_t lastValues =
        valueBytesRead(last.valueBytes, last.numPoints, storesDims ? last.dims : std::vector<std::uint64_t>());
    record.bytesInLastChunk = lastValues;
    const std::uint64_t element = lastValues / static_cast<std::uint64_t>(last.numPoints);
    record.lastChunkIndex = chunks.size();
    const std::uint64_t slot = std::max<std::uint64_t>(element, 8);
    for (const ChunkCopier::Written& c : chunks) {
        const std::uint64_t dataBytes = &c == &last ? std::min(c.valueBytes, lastValues) : c.valueBytes;
        record.largestChunkSize =
            std::max({record.largestChunkSize, slot * static_cast<std::uint64_t>(c.numPoints), dataBytes});
    }
    updateMetaDataForChunkWrite(record, false, true);
}

void Signal::SignalImpl::updateTimeChunkIndices() {
    RebuildQueries& q = queriesOf(manager());
    const std::vector<TimeRow> rows = q.timesOf(row().getObjRef());
    std::int64_t index = 0;
    double origin = 0.0;
    for (const TimeRow& r : rows) {
        if (index == 0) origin = r.origin;
        // Only the rows that change are written: after an append that is
        // the new chunk alone.
        const auto startIndex = static_cast<std::int32_t>(index);
        if (r.startIndex != startIndex) r.timeChunk.setPropertyValue(q.timeStartIndex, startIndex);
        if (r.origin != origin) r.timeChunk.setPropertyValue(q.timeOrigin, origin);
        index += r.numPoints;
    }
}

void Signal::SignalImpl::updateNewestTimeChunkIndex(std::int32_t addedChunkID) {
    RebuildQueries& q = queriesOf(manager());
    const std::vector<std::pair<orq::ObjectHandle, TimeRow>> rows = q.newestTimesOf(row().getObjRef());
    // A chunk without a TimeChunk, or one numbered before others, moves
    // rows after it: the whole walk.
    if (rows.empty() || rows.front().first.getID() != addedChunkID) {
        updateTimeChunkIndices();
        return;
    }
    // The walk's step from the row before; alone, the chunk starts it.
    const TimeRow& r = rows.front().second;
    const TimeRow& before = rows.size() > 1 ? rows.back().second : r;
    const std::int64_t index = rows.size() > 1 ? static_cast<std::int64_t>(before.startIndex) + before.numPoints : 0;
    const auto startIndex = static_cast<std::int32_t>(index);
    const double origin = index == 0 ? r.origin : before.origin;
    if (r.startIndex != startIndex) r.timeChunk.setPropertyValue(q.timeStartIndex, startIndex);
    if (r.origin != origin) r.timeChunk.setPropertyValue(q.timeOrigin, origin);
}

void Signal::SignalImpl::updateTotalNumberOfPointsWritten(std::int64_t delta, Set*) {
    updateTotalNumberOfBytesWritten(static_cast<std::int64_t>(row().getPropertyInt32(strings::ObservedElemSize)) *
                                    delta);
    updateTimeChunkIndices();
}

void Signal::SignalImpl::getLastChunkData(std::vector<char>& values, std::vector<double>& times,
                                          double& compressedStart, std::int32_t& compressedLength,
                                          double& gridOrigin, std::int32_t& startIndex,
                                          std::vector<std::uint64_t>& epochs, std::unique_ptr<ObjectRef>& chunk,
                                          std::unique_ptr<ObjectRef>& otherChunk, bool readTimes,
                                          std::vector<std::uint64_t>* dims) {
    compressedStart = 0.0;
    compressedLength = 0;
    gridOrigin = 0.0;
    startIndex = 0;
    values.clear();
    times.clear();
    epochs.clear();
    chunk.reset();
    otherChunk.reset();
    if (dims != nullptr) dims->clear();

    RebuildQueries& q = queriesOf(manager());
    const orq::ObjectHandle own = row().getObjRef();
    const orq::ObjectHandle highest = q.endOf(*q.highest, own);
    if (highest.isNull()) return;
    chunk = std::make_unique<ObjectRef>(highest, q.chunkClass, strings::Chunk, manager());
    const orq::ObjectHandle lowest = q.endOf(*q.lowest, own);
    if (!lowest.isNull() && lowest != highest)
        otherChunk = std::make_unique<ObjectRef>(lowest, q.chunkClass, strings::Chunk, manager());

    boost::ptr_vector<ObjectRef> dataParts;
    getChunkPartObjects(manager(), *chunk, strings::DataChunk, dataParts);
    if (dataParts.size() != 1) return;
    boost::ptr_vector<ObjectRef> timeParts;
    getChunkPartObjects(manager(), *chunk, strings::TimeChunk, timeParts);
    ObjectRef* timePart = timeParts.empty() ? nullptr : &timeParts.front();
    if (timePart != nullptr) {
        compressedStart = timePart->getPropertyReal64(strings::CompressedTimeStart);
        gridOrigin = timePart->getPropertyReal64(strings::CompressedSignalStartTime);
        compressedLength = timePart->getPropertyInt32(strings::CompressedTimeLen);
        startIndex = timePart->getPropertyInt32(strings::CompressedSignalStartIndex);
    }

    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string typeText = getDataTypeClassification(type.get());
    std::vector<std::uint64_t> chunkDims = getVarDimsForDataChunk(dataParts.front());
    const std::int32_t numPoints = chunk->getPropertyInt32(strings::NumPoints);
    if (timePart != nullptr && (compressedLength == 0 || readTimes))
        getTimeHelper(times, &epochs, *timePart, numPoints);
    getDataHelper(values, dataParts.front(), numPoints, typeText, false, false, false, chunkDims);
    if (dims != nullptr) *dims = std::move(chunkDims);
}

}  // namespace kiv
