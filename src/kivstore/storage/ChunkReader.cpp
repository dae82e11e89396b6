/*
 * Loads the chunks of one signal into memory as independent records, in chunk number order. One
 * cached query joins each Chunk to its time and data parts and fills a shared row; readAllChunks
 * copies that row and the counted bytes of its blobs into a new record before moving on. The
 * constructor looks up the sample size, which limits how many value bytes a chunk may contribute.
 * The total of data bytes belongs to the latest read, so it is asked for after readAllChunks.
 */
#include "kivstore/storage/ChunkReader.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.ChunkReader";

// Blobs are lent views at their stored size, so a blob longer than the
// signal's LargestChunkSize is never cut short; the reader copies only the
// counted bytes.
class ChunkReadQuery : public ConnectionCache {
public:
    // Results land in row and the three blob views, and signal is read through its address, so it
    // must be set before execute. The last argument of the joined properties names their place: 1
    // for the time part, 2 for the data part.
    explicit ChunkReadQuery(ObjectManager& manager) {
        const orq::ClassHandle chunk = manager.requireClass(strings::Chunk);
        const orq::ClassHandle time = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle data = manager.requireClass(strings::DataChunk);
        const auto chunkProperty = [&](const std::string& name) { return ObjectManager::requireProperty(chunk, name); };
        const auto timeProperty = [&](const std::string& name) { return ObjectManager::requireProperty(time, name); };
        query = manager.createObjectQuery();
        signalClass = manager.requireClass(strings::Signal);
        query->addObjectConstraint(chunkProperty(strings::Signal), true, &signal);
        query->addResultProperty(chunkProperty(strings::NumPoints), &row.NumPoints);
        query->addResultProperty(chunkProperty(strings::StartTime), &row.StartTime);
        query->addResultProperty(chunkProperty(strings::EndTime), &row.EndTime);
        query->addResultProperty(chunkProperty(strings::ChunkNum), &row.ChunkNum);
        // Optional: a chunk without points has no TimeChunk.
        query->addOptionalSubObjectConstraint(timeProperty(strings::Chunk), chunk, 1, 0);
        query->addResultProperty(timeProperty(strings::CompressedTimeStart), &row.CompressedTimeStart, 1);
        query->addResultProperty(timeProperty(strings::CompressedSignalStartIndex), &row.CompressedSignalStartIndex, 1);
        query->addResultProperty(timeProperty(strings::CompressedSignalStartTime), &row.CompressedSignalStartTime, 1);
        query->addResultProperty(timeProperty(strings::CompressedTimeInc), &row.CompressedTimeInc, 1);
        query->addResultProperty(timeProperty(strings::CompressedTimeLen), &row.CompressedTimeLen, 1);
        query->addResultProperty(timeProperty(strings::BlobData), &times, 1);
        query->addResultProperty(timeProperty(strings::EpochBlobData), &epochs, 1);
        query->addOptionalSubObjectConstraint(ObjectManager::requireProperty(data, strings::Chunk), chunk, 2, 0);
        query->addResultProperty(ObjectManager::requireProperty(data, strings::BlobData), &values, 2);
        // Chunk numbers are time order; the plan joins neighbours.
        query->setOrderByProperty(chunkProperty(strings::ChunkNum), orq::Query::Ascending);
    }

    std::unique_ptr<orq::Query> query;
    orq::ClassHandle signalClass;
    orq::ObjectHandle signal;
    // Only its plain fields are filled by the query. Its vectors stay empty, which keeps the copy
    // made for each record small.
    ChunkData row;
    orq::BlobView times, epochs, values;
};

// The first min(stored, limit) bytes of a lent blob; limit 0 means no limit.
void copyCapped(const orq::BlobView& blob, std::uint64_t limit, std::vector<char>& to, std::int32_t& count) {
    // A null blob counts as empty whatever its size says. With 100 points of 4 bytes, a stored
    // blob of 480 bytes gives 400, and one of 320 gives 320.
    std::uint64_t n = blob.data == nullptr ? 0 : blob.size;
    if (limit != 0) n = std::min(n, limit);
    const char* bytes = static_cast<const char*>(blob.data);
    to.assign(bytes, bytes + n);
    count = static_cast<std::int32_t>(n);
}

}  // namespace

// The sample size is set only when the lookup finds the signal.
ChunkReader::ChunkReader(std::int32_t signalID, ObjectManager& manager) : m_signalID(signalID), m_manager(manager) {
    boost::shared_ptr<Signal> signal;
    if (Signal::lookupSignal(signalID, signal, manager)) m_elementSize = signal->getSampleSizeInBytes();
}

bool ChunkReader::readAllChunks(ChunkDataList& out) {
    // Starting from an empty list and a zero total lets a reader be used again without counting
    // chunks twice.
    out.clear();
    m_totalDataBytes = 0;
    ChunkReadQuery& q = m_manager.connectionCache<ChunkReadQuery>(kCacheName);
    q.signal = m_manager.getObjectRef(m_signalID, q.signalClass);
    orq::Query::Cursor cursor = q.query->execute();
    while (cursor.getNextResult()) {
        // A block written without points holds no samples to join.
        if (q.row.NumPoints <= 0) continue;
        auto record = std::make_shared<ChunkData>(q.row);
        const auto points = static_cast<std::uint64_t>(record->NumPoints);
        // An unknown sample size gives limit 0, so the whole blob is taken. The limits for times
        // and epochs below cannot be 0, since points is above 0 here and their entries have 8
        // bytes.
        copyCapped(q.values, m_elementSize == 0 ? 0 : points * m_elementSize, record->dataBytes, record->dataByteCount);
        copyCapped(q.times, points * sizeof(double), record->timeBytes, record->timeByteCount);
        copyCapped(q.epochs, points * sizeof(std::uint64_t), record->epochBytes, record->epochByteCount);
        // Kept apart from ChunkNum, which the merge plan overwrites; without it the link to the
        // old metadata rows would be lost.
        record->sourceChunkNums.assign(1, record->ChunkNum);
        // Adds the copied bytes and not the stored blob size, so the total matches the records the
        // merge plan works on.
        m_totalDataBytes += static_cast<std::uint64_t>(record->dataByteCount);
        out.push_back(std::move(record));
    }
    // Also true when no chunk was found; an empty list is how the caller sees that.
    return true;
}

std::uint64_t ChunkReader::getTotalDataBytes() const { return m_totalDataBytes; }

}  // namespace kiv
