/*
 * Finds a signal's highest-numbered chunk, appends bytes to its blobs and trims their spare
 * capacity once the chunk stops growing. The prepared queries live in a GrowingQueries object
 * reached through queriesOf. Its reserved set ties appending to cutting: appendToChunkBlob enters
 * a part that got a zeroed tail, and cutFound takes it out again. The cut functions differ only in
 * how they learn where the values end; all of them finish in cutFound.
 */
#include "kivstore/storage/GrowingChunk.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <unordered_set>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.GrowingChunk";

// The prepared reads of one connection; each reads its operand from the
// field it was bound to.
class GrowingQueries : public ConnectionCache {
public:
    // Prepares the three queries with pointers to this object's own members as operands and
    // results, so the object must stay at its address for as long as the queries are used.
    explicit GrowingQueries(ObjectManager& manager) {
        const orq::ClassHandle chunkClass = manager.requireClass(strings::Chunk);
        const orq::ClassHandle timeClass = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle dataClass = manager.requireClass(strings::DataChunk);
        valueBlob = ObjectManager::requireProperty(dataClass, strings::BlobData);
        timeBlob = ObjectManager::requireProperty(timeClass, strings::BlobData);
        epochBlob = ObjectManager::requireProperty(timeClass, strings::EpochBlobData);
        const orq::PropertyHandle chunkNum = ObjectManager::requireProperty(chunkClass, strings::ChunkNum);

        last = manager.createObjectQuery();
        last->addObjectConstraint(ObjectManager::requireProperty(chunkClass, strings::Signal), true, &signal);
        last->addResultObject(chunkClass, &row.chunk);
        last->addResultProperty(chunkNum, &row.chunkNum);
        last->addResultProperty(ObjectManager::requireProperty(chunkClass, strings::NumPoints), &row.numPoints);
        last->addResultProperty(ObjectManager::requireProperty(chunkClass, strings::StartTime), &row.startTime);
        // Descending order with a limit of 1 yields the chunk with the highest ChunkNum.
        last->setOrderByProperty(chunkNum, orq::Query::Descending);
        last->setLimit(1);

        // Unlike the other two queries this one has no limit, because find counts the data parts.
        data = manager.createObjectQuery();
        data->addObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), true, &chunk);
        data->addResultObject(dataClass, &dataRow);
        data->addResultProperty(valueBlob, &valueSize);
        // Dimensions may be missing from the class: it is looked up without requireProperty and
        // bound only when present.
        const orq::PropertyHandle dims = dataClass.findProperty(strings::Dimensions);
        if (!dims.isEmpty()) data->addResultProperty(dims, &dimsView);

        time = manager.createObjectQuery();
        time->addObjectConstraint(ObjectManager::requireProperty(timeClass, strings::Chunk), true, &chunk);
        time->addResultObject(timeClass, &row.timePart);
        time->addResultProperty(timeBlob, &timeSize);
        time->addResultProperty(epochBlob, &epochSize);
        time->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedTimeStart),
                                &row.compressedStart);
        time->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedTimeLen),
                                &row.compressedLength);
        time->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartIndex),
                                &row.startIndex);
        time->setLimit(1);
    }

    // Runs the chunk query first and then the two part queries for the chunk it found. The row
    // starts from defaults, so a missing part leaves a null handle and zero sizes. When there is
    // no chunk, out is left untouched.
    bool find(const orq::ObjectHandle& of, GrowingChunk& out) {
        signal = of;
        row = GrowingChunk();
        if (!last->execute().getNextResult()) return false;
        // The data and time queries both take this field as their operand, so it must be set
        // before either runs.
        chunk = row.chunk;
        {
            orq::Query::Cursor cursor = data->execute();
            while (cursor.getNextResult()) {
                // Every part is counted but only the first is kept, so a caller that sees
                // dataParts above 1 knows that dataPart is not the whole chunk.
                if (row.dataParts++ != 0) continue;
                row.dataPart = dataRow;
                row.valueSize = valueSize.size;
                // The dimensions are copied while the cursor is on the row. A blob of 16 bytes
                // gives two of them.
                row.dims.resize(dimsView.size / sizeof(std::uint64_t));
                if (!row.dims.empty())
                    std::memcpy(row.dims.data(), dimsView.data, row.dims.size() * sizeof(std::uint64_t));
            }
        }
        if (time->execute().getNextResult()) {
            row.timeSize = timeSize.size;
            row.epochSize = epochSize.size;
        }
        out = row;
        return true;
    }

    // Parts given reserved capacity through this connection and not cut
    // since; empty, a stream of new chunks needs no look at the last one.
    std::unordered_set<std::int32_t> reserved;

    const orq::PropertyHandle& propertyOf(ChunkBlob blob) const {
        return blob == ChunkBlob::Values ? valueBlob : blob == ChunkBlob::Times ? timeBlob : epochBlob;
    }

private:
    orq::PropertyHandle valueBlob, timeBlob, epochBlob;
    std::unique_ptr<orq::Query> last, data, time;
    orq::ObjectHandle signal, chunk, dataRow;
    orq::BlobSize valueSize, timeSize, epochSize;
    orq::BlobView dimsView;
    GrowingChunk row;
};

GrowingQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<GrowingQueries>(kCacheName); }

// The first bytes of a blob, for the rewrite that grows or cuts it.
std::vector<char> headOf(const orq::ObjectHandle& part, const orq::PropertyHandle& property, std::uint64_t bytes) {
    std::vector<char> head(bytes);
    const std::uint32_t got =
        bytes == 0 ? 0 : part.readBlobRange(property, 0, static_cast<std::uint32_t>(bytes), head.data());
    // A read that delivers fewer bytes than asked for shortens the result, so the head never ends
    // in bytes that were not read.
    head.resize(got);
    return head;
}

void cutTo(const orq::ObjectHandle& part, const orq::PropertyHandle& property, std::uint64_t stored,
           std::uint64_t exact) {
    // A blob that already ends at or before the exact size is not rewritten, so repeating a cut
    // costs nothing and a cut never lengthens a blob.
    if (part.isNull() || stored <= exact) return;
    const std::vector<char> head = headOf(part, property, exact);
    part.setPropertyValue(property, orq::BlobView{static_cast<std::uint32_t>(head.size()), head.data()});
}

}  // namespace

bool findGrowingChunk(ObjectManager& manager, const orq::ObjectHandle& signalRow, GrowingChunk& out) {
    return queriesOf(manager).find(signalRow, out);
}

// With 100 bytes stored, 10 bytes at offset 80 fit in place and 100 is returned. With 60 bytes at
// offset 80 and reserve set, 140 are needed, the capacity doubles to 200, and the last 60 bytes
// are the zeroed tail.
std::uint64_t appendToChunkBlob(ObjectManager& manager, const orq::ObjectHandle& part, ChunkBlob blob,
                                std::uint64_t stored, std::uint64_t offset, const void* data, std::uint32_t length,
                                bool reserve) {
    const orq::PropertyHandle& property = queriesOf(manager).propertyOf(blob);
    const std::uint64_t needed = offset + length;
    if (needed <= stored) {
        if (length != 0) part.writeBlobRange(property, offset, data, length);
        return stored;
    }
    std::uint64_t capacity = needed;
    // A blob with nothing stored gets no reserve, since twice 0 is 0. Once the needed size reaches
    // kLargestReservedBlob, the capacity is exactly what is needed.
    if (reserve) capacity = std::max(needed, std::min(2 * stored, kLargestReservedBlob));
    // A blob's size is 32-bit.
    if (capacity > UINT32_MAX) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // Old bytes from the offset on can be dropped: this path runs only when the new bytes end past
    // the stored size, so they cover all of them.
    std::vector<char> head = headOf(part, property, std::min(offset, stored));
    // Bytes between the stored end and the offset read as zeros.
    head.resize(offset);
    if (length != 0) head.insert(head.end(), static_cast<const char*>(data), static_cast<const char*>(data) + length);
    part.writeBlobWithZeroTail(property, head.data(), static_cast<std::uint32_t>(head.size()),
                               static_cast<std::uint32_t>(capacity));
    // Only a part that really has a tail is entered, which lets mayHaveReservedTail answer without
    // a query.
    if (capacity > needed) queriesOf(manager).reserved.insert(part.getID());
    return capacity;
}

namespace {

void cutFound(GrowingQueries& q, const GrowingChunk& last, std::uint64_t valueBytes) {
    q.reserved.erase(last.dataPart.getID());
    q.reserved.erase(last.timePart.getID());
    // Times and epochs both take 8 bytes per sample, so 100 points end at byte 800. A blob that
    // stores less, such as an empty one, is left alone by cutTo.
    const std::uint64_t sampleBytes = static_cast<std::uint64_t>(std::max(last.numPoints, 0)) * sizeof(double);
    cutTo(last.dataPart, q.propertyOf(ChunkBlob::Values), last.valueSize, valueBytes);
    cutTo(last.timePart, q.propertyOf(ChunkBlob::Times), last.timeSize, sampleBytes);
    cutTo(last.timePart, q.propertyOf(ChunkBlob::Epochs), last.epochSize, sampleBytes);
}

// The last chunk's samples by the signal's sample size, once known.
template <class SampleSize>
void cutBySampleSize(ObjectManager& manager, const orq::ObjectHandle& signalRow, SampleSize&& sampleSize) {
    GrowingQueries& q = queriesOf(manager);
    GrowingChunk last;
    if (!q.find(signalRow, last)) return;
    // The sample size is asked for only after a chunk was found, so a signal without chunks is
    // spared that work. With 8 bytes per sample, 50 points and dimensions 3 and 2, the values end
    // at byte 2400.
    std::uint64_t valueBytes = sampleSize() * static_cast<std::uint64_t>(std::max(last.numPoints, 0));
    for (const std::uint64_t d : last.dims) valueBytes *= d;
    // Without a sample size the values' end is not known: they stay whole.
    if (valueBytes == 0 && last.numPoints > 0) valueBytes = last.valueSize;
    cutFound(q, last, valueBytes);
}

}  // namespace

void cutReservedTail(ObjectManager& manager, const orq::ObjectHandle& signalRow, std::uint64_t valueBytes) {
    GrowingQueries& q = queriesOf(manager);
    GrowingChunk last;
    if (q.find(signalRow, last)) cutFound(q, last, valueBytes);
}

void cutReservedTailOfSignal(ObjectManager& manager, int signalID) {
    const std::unique_ptr<Signal> signal = Signal::getSignalFromID(manager, signalID);
    if (!signal) return;
    Signal::SignalImpl& impl = *signal->getImpl();
    // The lambda uses impl, which was reached through signal, so signal must live until this call
    // returns.
    cutBySampleSize(manager, impl.row().getObjRef(), [&] { return impl.getSampleSizeInBytes(); });
}

void cutReservedTailOfSignal(ObjectManager& manager, const orq::ObjectHandle& signalRow, std::uint64_t sampleSize) {
    cutBySampleSize(manager, signalRow, [sampleSize] { return sampleSize; });
}

// The set covers all signals of this connection, so true may stem from another signal's chunk.
bool mayHaveReservedTail(ObjectManager& manager) { return !queriesOf(manager).reserved.empty(); }

}  // namespace kiv
