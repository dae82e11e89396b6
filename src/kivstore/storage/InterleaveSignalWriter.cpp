#include "kivstore/storage/InterleaveSignalWriter.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <orq/ObjectUpdater.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ClassPropertyDefCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kiv {
namespace {

using C = ClassPropertyDefCache;

std::uint64_t nonNegative(std::int32_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; }

// A blob's byte count is 32-bit; a chunk that would not fit is refused
// rather than stored cut short.
std::uint32_t blobBytes(std::uint64_t bytes) {
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return static_cast<std::uint32_t>(bytes);
}

// The first count bytes of a record's vector, zero-filled past what was read.
void copyCounted(const std::vector<char>& from, std::int32_t count, std::uint64_t size, std::vector<char>& to) {
    to.assign(size, 0);
    const std::uint64_t n = std::min<std::uint64_t>({nonNegative(count), from.size(), size});
    if (n != 0) std::memcpy(to.data(), from.data(), n);
}

}  // namespace

InterleaveSignalWriter::InterleaveSignalWriter(ObjectManager& manager, const ClassPropertyDefCache& cache,
                                               std::int32_t holderID, bool doubleElement)
    : m_manager(manager), m_cache(cache), m_holderID(holderID), m_doubleElement(doubleElement) {
    prepareBuilders();
}

InterleaveSignalWriter::~InterleaveSignalWriter() = default;

void InterleaveSignalWriter::prepareBuilders() {
    orq::ClassHandle signalClass;
    m_holderUpdate = m_manager.createObjectModifier(strings::Signal, signalClass);
    m_holderRow = std::make_unique<ObjectRef>(m_manager.getObjectRef(m_holderID, signalClass), signalClass,
                                              strings::Signal, m_manager);
    m_holderUpdate->setPropertyValueSource(m_cache.getProperty(C::Signal_LastChunkIndex), &m_lastChunkNum);
    m_holderUpdate->setPropertyValueSource(m_cache.getProperty(C::Signal_NumBytesInLastChunk), &m_bytesInLastChunk);
    m_holderUpdate->setPropertyValueSource(m_cache.getProperty(C::Signal_LargestChunkSize), &m_largestChunkSize);
}

void InterleaveSignalWriter::beginChunk(const ChunkData& holderChunk) {
    m_numPoints = holderChunk.NumPoints;
    m_startTime = holderChunk.StartTime;
    m_endTime = holderChunk.EndTime;
    m_compressedTimeStart = holderChunk.CompressedTimeStart;
    m_compressedTimeInc = holderChunk.CompressedTimeInc;
    m_compressedSignalStartTime = holderChunk.CompressedSignalStartTime;
    m_compressedTimeLen = holderChunk.CompressedTimeLen;
    m_compressedSignalStartIndex = holderChunk.CompressedSignalStartIndex;
    const std::uint64_t points = nonNegative(m_numPoints);
    // Cleared, not kept: a slot no own signal fills must read 0, never the
    // previous chunk's bytes.
    m_data.assign(blobBytes(points * m_stride), 0);
    m_timeBytes.clear();
    m_hasEpochs = false;
    // Evenly spaced chunks keep only their place on the grid.
    if (m_compressedTimeInc > 0.0) return;
    const std::uint64_t timeBytes = points * sizeof(double);
    copyCounted(holderChunk.timeBytes, holderChunk.timeByteCount, timeBytes, m_timeBytes);
    // Epoch indices are kept only when the holder's chunk has one per point.
    m_hasEpochs = nonNegative(holderChunk.epochByteCount) >= timeBytes;
    if (m_hasEpochs) copyCounted(holderChunk.epochBytes, holderChunk.epochByteCount, timeBytes, m_epochBytes);
}

void InterleaveSignalWriter::addSignalChunk(const ChunkData& chunk, const SignalMetaData& signal) {
    std::uint64_t e = nonNegative(signal.ObservedElemSize);
    if (m_doubleElement) e *= 2;
    const std::uint64_t offset = nonNegative(signal.CompositeSigByteOffset);
    if (e == 0 || offset + e > m_stride) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // Only bytes the chunk holds are copied: a short blob leaves its missing
    // points 0 instead of reading past the record.
    const std::uint64_t held = std::min<std::uint64_t>(nonNegative(chunk.dataByteCount), chunk.dataBytes.size());
    const std::uint64_t points = std::min(nonNegative(m_numPoints), nonNegative(chunk.NumPoints));
    for (std::uint64_t i = 0; i < points && i * e < held; ++i) {
        const std::uint64_t n = std::min(e, held - i * e);
        std::memcpy(m_data.data() + i * m_stride + offset, chunk.dataBytes.data() + i * e, n);
    }
}

void InterleaveSignalWriter::writeChunk(std::int32_t k) {
    m_chunkNum = k;
    ChunkObjectsInput block;
    block.chunkNum = k;
    block.numPoints = static_cast<std::uint32_t>(nonNegative(m_numPoints));
    block.startTime = m_startTime;
    block.endTime = m_endTime;
    block.times = reinterpret_cast<const double*>(m_timeBytes.data());
    block.epochs = m_hasEpochs ? reinterpret_cast<const std::uint64_t*>(m_epochBytes.data()) : nullptr;
    block.timeIncrement = m_compressedTimeInc;
    block.gridOrigin = m_compressedSignalStartTime;
    block.pointsBefore = static_cast<std::uint32_t>(m_compressedSignalStartIndex);
    block.values = m_data.data();
    block.valueBytes = blobBytes(m_data.size());
    m_created.push_back(createChunkObjects(m_manager, *m_holderRow, block));

    const std::int32_t valueBytes = static_cast<std::int32_t>(block.valueBytes);
    // Readers size time buffers from the largest chunk too, and a narrow
    // type has fewer value bytes per point than times.
    const std::int32_t timeBytes = static_cast<std::int32_t>(m_timeBytes.size());
    m_lastChunkNum = k;
    m_bytesInLastChunk = valueBytes;
    m_largestChunkSize = std::max({m_largestChunkSize, valueBytes, timeBytes});
}

void InterleaveSignalWriter::commit(ObjectManager&) {
    // The chunks name the holder from their creation; only its bookkeeping
    // is left to write.
    m_holderUpdate->modifyObject(m_holderRow->getObjRef());
}

}  // namespace kiv
