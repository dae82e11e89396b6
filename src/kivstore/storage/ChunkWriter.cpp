/*
 * Turns in-memory chunk records into stored chunk objects of one signal. The constructor looks up
 * the signal row once; writeChunk passes one record's buffers to createChunkObjects, and
 * writeAllChunks repeats that for a list and then updates three properties on the same row. A
 * written record has lost its byte vectors, so it cannot be written again.
 */
#include "kivstore/storage/ChunkWriter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kiv {

ChunkWriter::ChunkWriter(std::int32_t signalID, ObjectManager& manager) : m_signalID(signalID), m_manager(manager) {
    bool found = false;
    m_signalRow = manager.findObject(signalID, strings::Signal, found);
    if (!found) m_signalRow.reset();
}

ChunkWriter::~ChunkWriter() = default;

void ChunkWriter::writeChunk(ChunkData& record) {
    // A signal that the constructor did not find is reported here, at the first write.
    if (!m_signalRow) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // The locals own the bytes until createChunkObjects returns, because the input struct holds
    // only raw pointers into them.
    const std::vector<char> times = std::move(record.timeBytes);
    const std::vector<char> epochs = std::move(record.epochBytes);
    const std::vector<char> values = std::move(record.dataBytes);
    ChunkObjectsInput in;
    in.chunkNum = record.ChunkNum;
    // A negative count becomes 0; cast directly, -1 would turn into 4294967295 points.
    in.numPoints = static_cast<std::uint32_t>(std::max(record.NumPoints, 0));
    in.startTime = record.StartTime;
    in.endTime = record.EndTime;
    // Only handed to the blob views, never read as doubles here.
    in.times = reinterpret_cast<const double*>(times.data());
    in.timeBytes = static_cast<std::uint32_t>(times.size());
    in.epochs = epochs.empty() ? nullptr : reinterpret_cast<const std::uint64_t*>(epochs.data());
    in.epochBytes = static_cast<std::uint32_t>(epochs.size());
    in.timeIncrement = record.CompressedTimeInc;
    in.gridOrigin = record.CompressedSignalStartTime;
    in.pointsBefore = static_cast<std::uint32_t>(record.CompressedSignalStartIndex);
    in.values = values.data();
    in.valueBytes = static_cast<std::uint32_t>(values.size());
    createChunkObjects(m_manager, *m_signalRow, in);
}

std::size_t ChunkWriter::writeAllChunks(const ChunkDataList& records, ObjectManager&, std::uint64_t largestOtherBlock) {
    if (records.empty()) return 0;
    const std::int32_t lastBytes = records.back()->dataByteCount;
    std::uint64_t largest = largestOtherBlock;
    for (const ChunkDataPtr& r : records) {
        // The sizes must be taken before writeChunk, which moves the vectors out. Blocks of 800
        // and 400 bytes with largestOtherBlock 1000 give 1000.
        largest = std::max<std::uint64_t>({largest, r->dataBytes.size(), r->timeBytes.size(), r->epochBytes.size()});
        writeChunk(*r);
    }
    m_signalRow->setPropertyInt32(strings::LastChunkIndex, static_cast<std::int32_t>(records.size()));
    m_signalRow->setPropertyInt32(strings::LargestChunkSize, static_cast<std::int32_t>(largest));
    m_signalRow->setPropertyInt32(strings::NumBytesInLastChunk, lastBytes);
    return records.size();
}

}  // namespace kiv
