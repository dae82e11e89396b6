/*
 * Decides when and how the chunks of a signal are joined, and deletes the stored ones. The size
 * tests work on plain byte and point counts. planMerge works on records in memory: it joins
 * neighbours by appending their bytes, and keeps the list order because that is the time order of
 * the samples. Deletion goes through queries cached per connection, which find the objects of a
 * signal and pass them to the manager's bulk deletions. Planning touches no stored object, so a
 * caller must have read the chunks before it deletes them.
 */
#include "kivstore/storage/ChunkMerging.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/Objects/MetaDataForChunkWrite.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

// kManyChunks counts chunks and kFewNewPoints counts points; the other limits are bytes. Each is
// exclusive: exactly 50 chunks are not yet many, and exactly 800000 bytes no longer fit in a
// merged chunk.
constexpr std::uint64_t kSmallAverageChunk = 8000;
constexpr std::uint64_t kManyChunks = 50;
constexpr std::uint64_t kMediumAverageChunk = 400000;
// A joined chunk must stay below the largest chunk the append path writes.
constexpr std::uint64_t kLargestJoinedChunk = 80ull * 1048576ull;
constexpr std::uint64_t kSmallLastChunk = 1000;
constexpr std::uint64_t kFewNewPoints = 50;
constexpr std::uint64_t kMergedChunkBytes = 800000;

const std::string kCacheName = "storage.ChunkDeletion";

// The objects of every chunk of a signal, one query per class, so a chunk
// without points (no TimeChunk) or with several parts loses them all.
class ChunkDeletionQueries : public ConnectionCache {
public:
    // The queries keep the addresses of signal and found, so signal must be set before one of them
    // is executed.
    explicit ChunkDeletionQueries(ObjectManager& manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        timeClass = manager.requireClass(strings::TimeChunk);
        dataClass = manager.requireClass(strings::DataChunk);
        signalClass = manager.requireClass(strings::Signal);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(chunkClass, strings::Signal);
        chunks = manager.createObjectQuery();
        chunks->addObjectConstraint(chunkSignal, true, &signal);
        chunks->addResultObject(chunkClass, &found);
        times = partsQuery(manager, timeClass, chunkSignal);
        values = partsQuery(manager, dataClass, chunkSignal);
    }

    // Gathered first: nothing is written while a cursor is open.
    std::vector<orq::ObjectHandle> handlesOf(orq::Query& query) {
        std::vector<orq::ObjectHandle> out;
        // The queries share found as their result field and each row overwrites it, so each handle
        // is copied out before the cursor moves on.
        orq::Query::Cursor cursor = query.execute();
        while (cursor.getNextResult()) out.push_back(found);
        return out;
    }

    orq::ClassHandle chunkClass, timeClass, dataClass, signalClass;
    std::unique_ptr<orq::Query> chunks, times, values;
    orq::ObjectHandle signal;

private:
    // The objects of a part class whose Chunk is one of the signal's chunks.
    std::unique_ptr<orq::Query> partsQuery(ObjectManager& manager, const orq::ClassHandle& partClass,
                                           const orq::PropertyHandle& chunkSignal) {
        std::unique_ptr<orq::Query> q = manager.createObjectQuery();
        q->addObjectConstraint(chunkSignal, true, &signal);
        // Place 0 in the query is the chunk and place 1 the part that refers to it. A chunk with
        // two parts gives two results, a chunk with none gives no result.
        q->addSubObjectConstraint(ObjectManager::requireProperty(partClass, strings::Chunk), chunkClass, 1, 0);
        q->addResultObject(partClass, &found, 1);
        return q;
    }

    orq::ObjectHandle found;
};

ChunkDeletionQueries& deletionQueriesOf(ObjectManager& manager) {
    return manager.connectionCache<ChunkDeletionQueries>(kCacheName);
}

// The group joined into one record numbered n; null when it holds no points.
ChunkDataPtr concatenateChunks(const ChunkDataList& group, std::int32_t n) {
    if (group.empty()) return nullptr;
    std::uint64_t points = 0;
    for (const ChunkDataPtr& r : group) points += static_cast<std::uint64_t>(r->NumPoints > 0 ? r->NumPoints : 0);
    if (points == 0) return nullptr;

    const ChunkData& first = *group.front();
    auto out = std::make_shared<ChunkData>();
    out->NumPoints = static_cast<std::int32_t>(points);
    out->ChunkNum = n;
    // The start values come from the first chunk and the end from the last, so the group must be
    // in time order. Two chunks with increment 0.5, one of 10 points from 0.0 and one of 15 from
    // 5.0, become 25 points from 0.0 with a CompressedTimeLen of 25 and no time bytes.
    out->StartTime = first.StartTime;
    out->EndTime = group.back()->EndTime;
    out->CompressedTimeStart = first.CompressedTimeStart;
    out->CompressedTimeInc = first.CompressedTimeInc;
    out->CompressedSignalStartTime = first.CompressedSignalStartTime;
    out->CompressedSignalStartIndex = first.CompressedSignalStartIndex;
    const bool onGrid = first.CompressedTimeInc > 0.0;
    const bool storedTimes = first.CompressedTimeInc == 0.0;
    out->CompressedTimeLen = onGrid ? out->NumPoints : 0;
    // Takes no more than the vector holds, even if the count is larger, and nothing for a negative
    // count. The byte counts of the result are then set from what was really appended.
    const auto append = [](std::vector<char>& to, const std::vector<char>& from, std::int32_t count) {
        const std::size_t n = std::min(from.size(), static_cast<std::size_t>(count > 0 ? count : 0));
        to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
    };
    for (const ChunkDataPtr& r : group) {
        append(out->dataBytes, r->dataBytes, r->dataByteCount);
        if (storedTimes) append(out->timeBytes, r->timeBytes, r->timeByteCount);
        append(out->epochBytes, r->epochBytes, r->epochByteCount);
        // Carries the old numbers along, so the metadata rows of the joined chunks can be found
        // and moved later.
        out->sourceChunkNums.insert(out->sourceChunkNums.end(), r->sourceChunkNums.begin(), r->sourceChunkNums.end());
    }
    out->dataByteCount = static_cast<std::int32_t>(out->dataBytes.size());
    out->timeByteCount = static_cast<std::int32_t>(out->timeBytes.size());
    out->epochByteCount = static_cast<std::int32_t>(out->epochBytes.size());
    return out;
}

// Runs of consecutive small chunks stay under the merged size; a large chunk
// stands alone with its content; numbers run from 1 in list order.
ChunkDataList groupChunks(const ChunkDataList& chunks) {
    // k is the last number given out and sum the data bytes waiting in group. Sizes 300000,
    // 400000, 200000, 900000 and 100000 give four records: the first two joined as 1, the third as
    // 2, the large one as 3 and the last as 4.
    std::int32_t k = 0;
    std::uint64_t sum = 0;
    ChunkDataList group, result;
    // Empties the group even when it gives no record, and reports whether number n was used.
    const auto close = [&](std::int32_t n) {
        ChunkDataPtr joined = concatenateChunks(group, n);
        group.clear();
        if (!joined) return false;
        result.push_back(std::move(joined));
        return true;
    };
    for (const ChunkDataPtr& r : chunks) {
        const std::uint64_t b = static_cast<std::uint64_t>(r->dataByteCount > 0 ? r->dataByteCount : 0);
        if (!fitsInMergedChunk(b)) {
            // The waiting group comes before the large chunk in time, so it is closed first. The
            // large chunk then takes the second of two numbers, or the next one if nothing was
            // waiting.
            const bool closed = close(k + 1);
            k += closed ? 2 : 1;
            r->ChunkNum = k;
            result.push_back(r);
            sum = 0;
        } else if (fitsInMergedChunk(sum + b)) {
            group.push_back(r);
            sum += b;
        } else {
            // Here sum is above 0, since b alone fits, so the group is not empty. The chunk that
            // did not fit starts the next group.
            ++k;
            close(k);
            group.push_back(r);
            sum = b;
        }
    }
    // The last group has no following chunk to close it; without this call its samples would be
    // missing from the plan.
    close(k + 1);
    return result;
}

}  // namespace

bool chunksWillBenefitFromMerging(std::uint64_t totalBytes, std::uint64_t numChunks) {
    if (numChunks == 0) return false;
    // With 6000000 bytes in 60 chunks the average is 100000, which pays off only because there are
    // more than 50 chunks; 20 chunks of that average are left alone.
    const std::uint64_t average = totalBytes / numChunks;
    return average < kSmallAverageChunk || (numChunks > kManyChunks && average < kMediumAverageChunk);
}

bool canAppendToLastChunk(const MetaDataForChunkWrite* cache, std::uint64_t bytesInLastChunk, std::uint64_t newBytes,
                          std::uint64_t newPoints) {
    if (cache == nullptr) return false;
    const bool fewNewPoints = newPoints < kFewNewPoints;
    // With 500 bytes in the last chunk, 100 new points may join only if runtimeChunkMerging is
    // set. With 5000 bytes there they may not join at all, while 10 new points may if either flag
    // is set and the sum stays below the limit.
    return bytesInLastChunk >= 1 && bytesInLastChunk + newBytes < kLargestJoinedChunk &&
           (bytesInLastChunk < kSmallLastChunk || fewNewPoints) &&
           (cache->runtimeChunkMerging || (fewNewPoints && cache->loaded));
}

bool fitsInMergedChunk(std::uint64_t bytes) { return bytes < kMergedChunkBytes; }

bool allChunksShareTimeIncrement(const ChunkDataList& chunks) {
    if (chunks.size() < 2) return true;
    const double increment = chunks.front()->CompressedTimeInc;
    for (const ChunkDataPtr& r : chunks) {
        // An exact comparison without tolerance. Written as a negated equality, it also rejects
        // NaN, which is not equal even to itself.
        if (!(r->CompressedTimeInc == increment)) return false;
    }
    return true;
}

void planMerge(ChunkDataList& chunks, std::uint64_t totalDataBytes) {
    if (chunks.size() < 2) return;
    if (fitsInMergedChunk(totalDataBytes)) {
        // The result is null when no chunk holds points; the list then ends up empty, which tells
        // the caller there is nothing to write.
        ChunkDataPtr joined = concatenateChunks(chunks, 1);
        chunks.clear();
        if (joined) chunks.push_back(std::move(joined));
        return;
    }
    chunks = groupChunks(chunks);
}

void addChunksOfSignalForBulkDeletion(ObjectManager& manager, const orq::ObjectHandle& signal) {
    ChunkDeletionQueries& q = deletionQueriesOf(manager);
    q.signal = signal;
    for (orq::Query* query : {q.times.get(), q.values.get(), q.chunks.get()}) {
        for (orq::ObjectHandle& handle : q.handlesOf(*query)) manager.addObjectForBulkDeletion(handle);
    }
}

void deleteAllChunksOfSignal(std::int32_t signalID, ObjectManager& manager) {
    ChunkDeletionQueries& q = deletionQueriesOf(manager);
    // The three deletions must be open before the handles are added. The call below uses the same
    // cached queries, so the classes match.
    manager.beginBulkObjectDeletion(q.chunkClass);
    manager.beginBulkObjectDeletion(q.timeClass);
    manager.beginBulkObjectDeletion(q.dataClass);
    addChunksOfSignalForBulkDeletion(manager, manager.getObjectRef(signalID, q.signalClass));
    // Parts before the chunk they refer to.
    manager.commitBulkObjectDeletion(q.dataClass);
    manager.commitBulkObjectDeletion(q.timeClass);
    manager.commitBulkObjectDeletion(q.chunkClass);
}

}  // namespace kiv
