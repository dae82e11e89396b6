// Appending samples: cutting the input into blocks and writing each block
// as a new chunk or onto the signal's last chunk.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstring>
#include <exception>
#include <fxp/sclDataTypeProp.hpp>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Repository.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkMerging.hpp"
#include "kivstore/storage/ChunkObjects.hpp"
#include "kivstore/storage/GrowingChunk.hpp"
#include "kivstore/storage/RunDataOptimization.hpp"
#include "kivstore/utils/VarDimsData.hpp"

namespace kiv {
namespace {

constexpr std::uint64_t kTimeBytes = sizeof(double);

std::uint64_t elementSizeOf(std::int32_t typeID, const sclDataTypeProp* fxp, std::uint64_t given, bool complex) {
    if (fxp != nullptr) {
        const std::uint64_t size = sclDataTypeProp_GetSize(fxp) * (complex ? 2 : 1);
        return size != 0 ? size : given;
    }
    std::uint64_t size = 0;
    switch (typeID) {
        case builtInDTypeId::Double:
        case builtInDTypeId::Int64:
        case builtInDTypeId::UInt64:
            size = 8;
            break;
        case builtInDTypeId::Single:
        case builtInDTypeId::Int32:
        case builtInDTypeId::UInt32:
        case builtInDTypeId::String:
            size = 4;
            break;
        case builtInDTypeId::Int16:
        case builtInDTypeId::UInt16:
            size = 2;
            break;
        case builtInDTypeId::Int8:
        case builtInDTypeId::UInt8:
        case builtInDTypeId::Boolean:
            size = 1;
            break;
        default:
            // A type outside the table keeps the writer's size, complex or not.
            return given;
    }
    return complex ? 2 * size : size;
}

std::uint32_t blobBytes(std::uint64_t bytes) {
    if (bytes > std::numeric_limits<std::uint32_t>::max()) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return static_cast<std::uint32_t>(bytes);
}

// One block as addDataImpl hands it on.
struct Block {
    std::uint64_t valueBytes;
    const void* values;
    std::uint64_t timeBytes;
    const double* times;
    std::uint64_t epochBytes;
    const std::uint64_t* epochs;
    std::uint64_t dimBytes;
    const std::uint64_t* dims;
    double firstTime;
    double lastTime;
    std::uint64_t count;
    std::uint64_t offset;
};

// The bookkeeping one block starts from: the record's or the Signal row's.
struct InHand {
    double newestTime = 0.0;
    std::uint64_t lastChunkIndex = 0;
    std::uint64_t bytesInLastChunk = 0;
    double timeIncrement = 0.0;
    std::uint32_t pointsWritten = 0;
    double gridOrigin = 0.0;
};

// What the block's chunk became, for the bookkeeping.
struct Written {
    // Set for a new chunk.
    std::int32_t newChunkID = 0;
    std::int32_t chunkNum = 0;
    std::uint64_t valueBytes = 0;
    std::uint64_t points = 0;
    double lastTime = 0.0;
    std::uint32_t pointsBefore = 0;
    std::uint64_t metaBytes = 0;
};

// Writes the series' values of the block's points under the chunk number,
// each series from its own byte offset; returns the largest row in bytes.
std::uint64_t storeMetaData(const Signal::SignalImpl& signal, int chunkNum, const TemporalMetaDataMap& series,
                            std::uint64_t firstPoint, std::uint64_t points) {
    std::uint64_t largest = 0;
    for (const auto& entry : series) {
        if (!entry.second) continue;
        const TemporalMetaDataMap one{entry};
        const std::uint64_t offset = firstPoint * temporalElementSize(entry.second->dataType);
        largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(std::max(
                                                       0, signal.addTemporalMetaData(chunkNum, one, offset, points))));
    }
    return largest;
}

std::uint64_t samplesOf(Signal::SignalImpl& signal) {
    boost::ptr_vector<ObjectRef> chunks;
    signal.getAllChunks(chunks);
    std::uint64_t n = 0;
    for (ObjectRef& c : chunks) n += static_cast<std::uint64_t>(std::max(0, c.getPropertyInt32(strings::NumPoints)));
    return n;
}

// Extends the last chunk in place by the block: the new bytes go behind the
// chunk's samples, into reserved capacity where there is some. False when
// the chunk cannot take the block (no chunk, not one DataChunk, other
// extents); nothing is written then.
bool joinLastChunk(Signal::SignalImpl& signal, const Block& b, const InHand& hand, MetaDataForChunkWrite& cache,
                   const TemporalMetaDataMap* metaData, Written& out) {
    ObjectManager& manager = signal.manager();
    GrowingChunk last;
    if (!findGrowingChunk(manager, signal.row().getObjRef(), last) || last.dataParts != 1) return false;
    const std::size_t numDims = b.dimBytes / sizeof(std::uint64_t);
    if (numDims != 0 && !last.dims.empty() &&
        (last.dims.size() != numDims || !std::equal(last.dims.begin(), last.dims.end(), b.dims)))
        return false;
    const std::uint64_t stored = static_cast<std::uint64_t>(std::max(last.numPoints, 0));
    // The stored samples have the block's extents, so its bytes per sample.
    std::uint64_t storedValueBytes = b.count != 0 ? stored * (b.valueBytes / b.count) : hand.bytesInLastChunk;
    storedValueBytes = std::min(storedValueBytes, last.valueSize);

    // Capacity is reserved only where readers cut the values at the
    // samples' end, which needs the signal's sample size to match.
    bool reserveValues = false;
    if (storedValueBytes + b.valueBytes > last.valueSize && b.count != 0) {
        std::uint64_t sample = signal.getSampleSizeInBytes();
        for (std::size_t i = 0; i < numDims; ++i) sample *= b.dims[i];
        reserveValues = sample != 0 && sample == b.valueBytes / b.count;
    }
    appendToChunkBlob(manager, last.dataPart, ChunkBlob::Values, last.valueSize, storedValueBytes, b.values,
                      blobBytes(b.valueBytes), reserveValues);

    const std::uint64_t joined = stored + b.count;
    const orq::ObjectHandle& time = last.timePart;
    ObjectRef chunk(last.chunk, last.chunk.getClass(), strings::Chunk, manager);
    if (!time.isNull()) {
        ObjectRef timeRef(time, time.getClass(), strings::TimeChunk, manager);
        if (hand.timeIncrement > 0.0) {
            // On the grid: only the count grows; the chunk keeps its first time.
            timeRef.setPropertyInt32(strings::CompressedTimeLen,
                                     static_cast<std::int32_t>(b.count) + std::max(last.compressedLength, 0));
        } else {
            appendToChunkBlob(manager, time, ChunkBlob::Times, last.timeSize, stored * kTimeBytes, b.times,
                              blobBytes(b.timeBytes), true);
            if (b.epochBytes != 0) {
                // Epochs stay aligned with the samples; older samples
                // without any read as 0.
                appendToChunkBlob(manager, time, ChunkBlob::Epochs, last.epochSize, stored * kTimeBytes, b.epochs,
                                  blobBytes(b.epochBytes), true);
            } else if (last.epochSize != 0) {
                timeRef.setPropertyConstBlob(strings::EpochBlobData, orq::BlobView{});
            }
        }
    }
    if (stored == 0 && hand.timeIncrement <= 0.0) chunk.setPropertyReal64(strings::StartTime, b.firstTime);
    chunk.setPropertyInt32(strings::NumPoints, static_cast<std::int32_t>(joined));
    chunk.setPropertyReal64(strings::EndTime, b.lastTime);
    const auto chunkNum = static_cast<std::int32_t>(hand.lastChunkIndex == 0 ? 1 : hand.lastChunkIndex);
    // The joined chunk keeps the number the record gives the last chunk.
    if (last.chunkNum != chunkNum) chunk.setPropertyInt32(strings::ChunkNum, chunkNum);

    if (metaData != nullptr && !metaData->empty()) {
        TemporalMetaDataMap merged;
        for (const auto& entry : *metaData) {
            if (!entry.second) continue;
            auto copy = std::make_shared<TemporalMetaData>(*entry.second);
            const std::size_t element = temporalElementSize(copy->dataType);
            const std::size_t from = std::min(copy->data.size(), static_cast<std::size_t>(b.offset * element));
            copy->data.erase(copy->data.begin(), copy->data.begin() + static_cast<std::ptrdiff_t>(from));
            merged.emplace(entry.first, std::move(copy));
        }
        signal.mergeWithLastTemporalMetaDataAndRemove(chunkNum, merged, &cache);
        // Rows are written at their exact size.
        out.metaBytes = storeMetaData(signal, chunkNum, merged, 0, joined);
    }

    out.chunkNum = chunkNum;
    out.valueBytes = storedValueBytes + b.valueBytes;
    out.points = joined;
    out.lastTime = b.lastTime;
    out.pointsBefore = static_cast<std::uint32_t>(std::max(last.startIndex, 0));
    return true;
}

// A block that only extends the last chunk within its reserved capacity,
// written without a transaction level of its own: opening one would close
// the store's blob handles, whose cursors keep their place in the chunk's
// page chain. Atomic all the same: the bytes go behind the chunk's samples,
// where no reader looks, and one update of the Chunk row then takes them
// in. False, with nothing written, for any other block.
bool extendInPlace(Signal::SignalImpl& signal, const Block& b, MetaDataForChunkWrite& cache) {
    if (!cache.loaded || cache.newestTime > b.firstTime || b.count == 0 || b.dimBytes != 0 ||
        cache.lastChunkIndex == 0 ||
        (cache.optimizedVisualization && cache.lastChunkIndex > 50 &&
         chunksWillBenefitFromMerging(cache.bytesWritten, cache.lastChunkIndex)) ||
        !canAppendToLastChunk(&cache, cache.bytesInLastChunk, b.valueBytes, b.count))
        return false;
    const bool onGrid = cache.timeIncrement > 0.0;
    ObjectManager& manager = signal.manager();
    GrowingChunk last;
    if (!findGrowingChunk(manager, signal.row().getObjRef(), last) || last.dataParts != 1 || !last.dims.empty() ||
        last.timePart.isNull() || last.chunkNum != static_cast<std::int32_t>(cache.lastChunkIndex) ||
        (onGrid != (last.compressedLength > 0)))
        return false;
    const std::uint64_t stored = static_cast<std::uint64_t>(std::max(last.numPoints, 0));
    // An empty chunk takes its first time from the block: the full join.
    if (stored == 0) return false;
    const std::uint64_t valueAt = stored * (b.valueBytes / b.count);
    const std::uint64_t timeAt = stored * kTimeBytes;
    const bool withEpochs = !onGrid && b.epochBytes != 0;
    if (valueAt + b.valueBytes > last.valueSize || (!onGrid && timeAt + b.timeBytes > last.timeSize) ||
        (withEpochs && timeAt + b.epochBytes > last.epochSize) || (!onGrid && !withEpochs && last.epochSize != 0))
        return false;
    appendToChunkBlob(manager, last.dataPart, ChunkBlob::Values, last.valueSize, valueAt, b.values,
                      blobBytes(b.valueBytes), false);
    ObjectRef chunk(last.chunk, last.chunk.getClass(), strings::Chunk, manager);
    if (onGrid) {
        // A grid length beyond NumPoints reads as NumPoints.
        ObjectRef(last.timePart, last.timePart.getClass(), strings::TimeChunk, manager)
            .setPropertyInt32(strings::CompressedTimeLen,
                              static_cast<std::int32_t>(b.count) + std::max(last.compressedLength, 0));
    } else {
        appendToChunkBlob(manager, last.timePart, ChunkBlob::Times, last.timeSize, timeAt, b.times,
                          blobBytes(b.timeBytes), false);
        if (withEpochs)
            appendToChunkBlob(manager, last.timePart, ChunkBlob::Epochs, last.epochSize, timeAt, b.epochs,
                              blobBytes(b.epochBytes), false);
    }
    const auto joined = static_cast<std::int32_t>(stored + b.count);
    chunk.beginBulkPropertyUpdate();
    chunk.setPropertyWithBulkSupport(strings::NumPoints, &joined);
    chunk.setPropertyWithBulkSupport(strings::EndTime, &b.lastTime);
    chunk.commitBulkPropertyUpdate();

    const std::uint64_t joinedValues = valueAt + b.valueBytes;
    cache.bytesInLastChunk = joinedValues;
    cache.largestChunkSize =
        std::max({cache.largestChunkSize, joinedValues, onGrid ? 0 : static_cast<std::uint64_t>(joined) * kTimeBytes});
    cache.pointsWritten = static_cast<std::uint32_t>(std::max(last.startIndex, 0)) + static_cast<std::uint32_t>(joined);
    cache.bytesWritten += b.valueBytes + b.timeBytes + (withEpochs ? b.epochBytes : 0);
    cache.newestTime = b.lastTime;
    return true;
}

// The bookkeeping the block starts from; loads the record on first use.
// On the grid the block's times and epochs are dropped.
InHand startBlock(Signal::SignalImpl& signal, Block& b, MetaDataForChunkWrite* cache) {
    ObjectRef& row = signal.row();
    InHand hand;
    if (cache != nullptr) {
        if (!cache->loaded) {
            cache->maxPoints = row.getPropertyInt32(strings::MaxPoints);
            if (const boost::shared_ptr<Set> run = signal.getParentSet()) {
                cache->runStartTime = run->getStartTime();
                cache->runtimeChunkMerging = run->getEnableRuntimeChunkMerging();
                cache->optimizedVisualization = run->getEnableOptimizedVisualization();
            }
            cache->loaded = true;
        }
        hand.newestTime = cache->newestTime;
        hand.lastChunkIndex = cache->lastChunkIndex;
        hand.bytesInLastChunk = cache->bytesInLastChunk;
        hand.timeIncrement = cache->timeIncrement;
        if (hand.lastChunkIndex == 0) {
            cache->pointsWritten = 0;
            cache->gridOrigin = b.firstTime;
        }
        hand.pointsWritten = cache->pointsWritten;
        hand.gridOrigin = cache->gridOrigin;
    } else {
        hand.newestTime = row.getPropertyReal64(strings::SimTimeOfNewestPoint);
        hand.timeIncrement = row.getPropertyReal64(strings::CompressedTimeInc);
        hand.lastChunkIndex = static_cast<std::uint64_t>(std::max(0, row.getPropertyInt32(strings::LastChunkIndex)));
        hand.bytesInLastChunk =
            static_cast<std::uint64_t>(std::max(0, row.getPropertyInt32(strings::NumBytesInLastChunk)));
        hand.gridOrigin = b.firstTime;
    }
    if (hand.timeIncrement > 0.0) {
        // On the grid neither times nor epochs are stored.
        b.timeBytes = 0;
        b.times = nullptr;
        b.epochBytes = 0;
        b.epochs = nullptr;
    }
    return hand;
}

// A cached writer with many small chunks has them merged first.
bool mergesFirst(const MetaDataForChunkWrite* cache, std::uint64_t lastChunkIndex, const Block& b) {
    return cache != nullptr && cache->optimizedVisualization && lastChunkIndex > 50 && b.dimBytes == 0 &&
           chunksWillBenefitFromMerging(cache->bytesWritten, lastChunkIndex);
}

// The block as a new chunk after the last one, with its metadata rows.
Written writeNewChunk(Signal::SignalImpl& signal, const Block& b, const InHand& hand, MetaDataForChunkWrite* cache,
                      const TemporalMetaDataMap* metaData) {
    ObjectRef& row = signal.row();
    // The last chunk stops growing: its reserved tail goes first.
    if (cache != nullptr && hand.bytesInLastChunk != 0 && mayHaveReservedTail(signal.manager()))
        cutReservedTail(signal.manager(), row.getObjRef(), hand.bytesInLastChunk);
    ChunkObjectsInput in;
    in.chunkNum = static_cast<std::int32_t>(hand.lastChunkIndex + 1);
    in.numPoints = static_cast<std::uint32_t>(b.count);
    in.startTime = b.firstTime;
    in.endTime = b.lastTime;
    in.times = b.times;
    in.epochs = b.epochBytes != 0 ? b.epochs : nullptr;
    in.timeIncrement = hand.timeIncrement;
    in.gridOrigin = hand.gridOrigin;
    in.pointsBefore = hand.pointsWritten;
    in.values = b.values;
    in.valueBytes = blobBytes(b.valueBytes);
    in.dims = b.dimBytes != 0 ? b.dims : nullptr;
    in.numDims = b.dimBytes / sizeof(std::uint64_t);
    Written w;
    w.newChunkID = createChunkObjects(signal.manager(), row, in).getID();
    w.chunkNum = in.chunkNum;
    w.valueBytes = b.valueBytes;
    w.points = b.count;
    w.lastTime = b.lastTime;
    w.pointsBefore = hand.pointsWritten;
    if (metaData != nullptr && !metaData->empty())
        w.metaBytes = storeMetaData(signal, w.chunkNum, *metaData, b.offset, b.count);
    return w;
}

// Takes what the block's chunk became into the record, or without one into
// the Signal row. afterNewest: the block became a new chunk after the newest
// one and nothing else changed, so only that chunk's time index is set.
void recordBlock(Signal::SignalImpl& signal, const Block& b, const InHand& hand, const Written& w,
                 MetaDataForChunkWrite* cache, bool afterNewest) {
    const std::uint64_t written = b.valueBytes + b.timeBytes + b.dimBytes + b.epochBytes;
    const std::uint64_t current =
        cache != nullptr
            ? cache->largestChunkSize
            : static_cast<std::uint64_t>(std::max(0, signal.row().getPropertyInt32(strings::LargestChunkSize)));
    const std::uint64_t largest =
        std::max({current, w.valueBytes, w.points * (hand.timeIncrement > 0.0 ? 0 : kTimeBytes), w.metaBytes});
    MetaDataForChunkWrite record;
    MetaDataForChunkWrite& r = cache != nullptr ? *cache : record;
    r.lastChunkIndex = static_cast<std::uint64_t>(w.chunkNum);
    r.bytesInLastChunk = w.valueBytes;
    r.largestChunkSize = largest;
    r.pointsWritten = w.pointsBefore + static_cast<std::uint32_t>(w.points);
    r.bytesWritten += written;
    r.newestTime = w.lastTime;
    if (cache == nullptr) {
        signal.updateMetaDataForChunkWrite(record, true, true);
        if (afterNewest && w.newChunkID != 0)
            signal.updateNewestTimeChunkIndex(w.newChunkID);
        else
            signal.updateTimeChunkIndices();
    }
}

// A cached block without metadata that becomes a new chunk after the newest
// one (no rollback, no merge, no join), written inside the caller's
// transaction without a level of its own: a savepoint per block costs more
// than the block's rows. Atomic all the same: the chunk routine takes back
// its rows when a later one fails, and the record changes only after them.
// False, with nothing written, for any other block.
bool appendNewChunk(Signal::SignalImpl& signal, Block b, MetaDataForChunkWrite& cache) {
    if (!cache.loaded || b.count == 0 || cache.newestTime > b.firstTime ||
        mergesFirst(&cache, cache.lastChunkIndex, b) ||
        canAppendToLastChunk(&cache, cache.bytesInLastChunk, b.valueBytes, b.count))
        return false;
    const InHand hand = startBlock(signal, b, &cache);
    const Written w = writeNewChunk(signal, b, hand, &cache, nullptr);
    recordBlock(signal, b, hand, w, &cache, true);
    return true;
}

void writeBlock(Signal::SignalImpl& signal, Block b, MetaDataForChunkWrite* cache,
                const TemporalMetaDataMap* metaData) {
    ObjectRef& row = signal.row();
    InHand hand = startBlock(signal, b, cache);

    const bool rollsBack = hand.newestTime > b.firstTime;
    if (rollsBack) {
        const std::uint64_t removed = signal.helperRollbackSignal(b.firstTime);
        // The next chunk's grid index and the metadata follow the samples left.
        if (cache != nullptr) {
            cache->pointsWritten = static_cast<std::uint32_t>(samplesOf(signal));
            hand.pointsWritten = cache->pointsWritten;
        }
        if (removed != 0) signal.updateTemporalMetaDataAfterChangingTimePoints(removed);
    }

    const bool merges = mergesFirst(cache, hand.lastChunkIndex, b);
    if (merges) {
        cutReservedTail(signal.manager(), row.getObjRef(), cache->bytesInLastChunk);
        signal.updateMetaDataForChunkWrite(*cache, false, false);
        mergeChunks(std::vector<std::int32_t>{signal.getID()}, signal.manager(), true);
        cache->lastChunkIndex = static_cast<std::uint64_t>(std::max(0, row.getPropertyInt32(strings::LastChunkIndex)));
        cache->bytesInLastChunk =
            static_cast<std::uint64_t>(std::max(0, row.getPropertyInt32(strings::NumBytesInLastChunk)));
        cache->largestChunkSize =
            static_cast<std::uint64_t>(std::max(0, row.getPropertyInt32(strings::LargestChunkSize)));
        hand.lastChunkIndex = cache->lastChunkIndex;
        hand.bytesInLastChunk = cache->bytesInLastChunk;
    }

    Written w;
    bool joined = false;
    if (canAppendToLastChunk(cache, hand.bytesInLastChunk, b.valueBytes, b.count))
        joined = joinLastChunk(signal, b, hand, *cache, metaData, w);
    if (!joined) w = writeNewChunk(signal, b, hand, cache, metaData);
    recordBlock(signal, b, hand, w, cache, !rollsBack && !merges && !joined);
}

}  // namespace

void Signal::addData(const void* values, const double* times, std::int32_t dataTypeID, const sclDataTypeProp* fxp,
                     std::uint64_t count, std::uint64_t elementSize, const std::uint64_t* epochs,
                     MetaDataForChunkWrite* cache, const TemporalMetaDataMap* metaData, bool varSize) {
    if (varSize)
        m_pImpl->addDataVarDims(values, times, dataTypeID, fxp, count, elementSize, epochs, cache, metaData);
    else
        m_pImpl->addDataFixedDims(values, times, dataTypeID, fxp, count, elementSize, epochs, cache, metaData);
}

void Signal::createConstValueData(double startTime, double endTime, double value) {
    m_pImpl->createConstValueData(startTime, endTime, value);
}

namespace {

// A record that already describes stored chunks starts the signal afresh
// when the signal keeps only its latest samples.
void restartForMaxPoints(Signal::SignalImpl& signal, MetaDataForChunkWrite* cache, const double* times,
                         std::uint64_t count) {
    if (cache == nullptr || cache->maxPoints < 1 || cache->bytesInLastChunk == 0) return;
    signal.manager().runSafeTransaction([&] {
        signal.removeAllChunks(false, true, false);
        signal.setHasDuplicateTimes(false);
        if (times != nullptr) signal.calculateHasDuplicateTimes(times, count, true, nullptr);
    });
    cache->lastChunkIndex = 0;
    cache->bytesInLastChunk = 0;
    cache->bytesWritten = 0;
    cache->newestTime = count != 0 && times != nullptr ? times[0] : 0.0;
}

}  // namespace

bool Signal::SignalImpl::complexForAppend() {
    // A stream of small blocks in one transaction would read the row once
    // per block.
    const orq::ObjectHandle own = row().getObjRef();
    const std::uint64_t stamp = manager().getRepository()->changeStamp(own.getClass());
    if (stamp == 0 || stamp != m_appendComplexStamp) {
        m_appendComplex = getComplexity() == 1;
        m_appendComplexStamp = stamp;
    }
    return m_appendComplex;
}

void Signal::SignalImpl::addDataFixedDims(const void* values, const double* times, std::int32_t dataTypeID,
                                          const sclDataTypeProp* fxp, std::uint64_t count, std::uint64_t elementSize,
                                          const std::uint64_t* epochs, MetaDataForChunkWrite* cache,
                                          const TemporalMetaDataMap* metaData) {
    const std::uint64_t element = elementSizeOf(dataTypeID, fxp, elementSize, complexForAppend());
    const std::uint64_t perBlock = pointsPerBlock(count, element, cache != nullptr);
    restartForMaxPoints(*this, cache, times, count);
    const char* bytes = static_cast<const char*>(values);
    for (std::uint64_t start = 0; start < count; start += perBlock) {
        const std::uint64_t n = std::min(perBlock, count - start);
        addDataImpl(n * element, bytes + start * element, n * kTimeBytes, times + start,
                    epochs != nullptr ? n * kTimeBytes : 0, epochs != nullptr ? epochs + start : nullptr, 0, nullptr,
                    times[start], times[start + n - 1], n, cache, metaData, start);
    }
}

void Signal::SignalImpl::addDataVarDims(const void* values, const double* times, std::int32_t, const sclDataTypeProp*,
                                        std::uint64_t count, std::uint64_t, const std::uint64_t* epochs,
                                        MetaDataForChunkWrite* cache, const TemporalMetaDataMap* metaData) {
    restartForMaxPoints(*this, cache, times, count);
    const auto* samples = static_cast<const VarDimsData* const*>(values);
    std::vector<char> bytes;
    for (std::uint64_t start = 0; start < count;) {
        const std::vector<std::uint64_t>& dims = samples[start]->dims;
        std::uint64_t end = start;
        bytes.clear();
        while (end < count && samples[end]->dims == dims) {
            bytes.insert(bytes.end(), samples[end]->data.begin(), samples[end]->data.end());
            ++end;
        }
        const std::uint64_t n = end - start;
        addDataImpl(bytes.size(), bytes.data(), n * kTimeBytes, times + start, epochs != nullptr ? n * kTimeBytes : 0,
                    epochs != nullptr ? epochs + start : nullptr, dims.size() * sizeof(std::uint64_t), dims.data(),
                    times[start], times[end - 1], n, cache, metaData, start);
        start = end;
    }
}

void Signal::SignalImpl::addDataImpl(std::uint64_t valueBytes, const void* values, std::uint64_t timeBytes,
                                     const double* times, std::uint64_t epochBytes, const std::uint64_t* epochs,
                                     std::uint64_t dimBytes, const std::uint64_t* dims, double firstTime,
                                     double lastTime, std::uint64_t count, MetaDataForChunkWrite* cache,
                                     const TemporalMetaDataMap* metaData, std::uint64_t offset) {
    if (valueBytes == 0 && (count == 0 || dimBytes == 0)) return;
    const Block block{valueBytes, values, timeBytes, times,    epochBytes, epochs,
                      dimBytes,   dims,   firstTime, lastTime, count,      offset};
    // The record changes only with the store: a failed block leaves both.
    const MetaDataForChunkWrite before = cache != nullptr ? *cache : MetaDataForChunkWrite();
    try {
        if (cache != nullptr && (metaData == nullptr || metaData->empty())) {
            // Only inside the caller's transaction, whose level this thread
            // holds once it has the lock.
            bool written = false;
            std::exception_ptr failure;
            // The body lets nothing escape, so the list stays empty: one per
            // thread spares building it for every block.
            thread_local pndiag::util::diagnostics unused;
            manager().threadSafeEval(
                [&] {
                    try {
                        orq::Repository* repository = manager().getRepository();
                        if (!repository->isOpen() || repository->transactionDepth() == 0) return;
                        written = canAppendToLastChunk(cache, cache->bytesInLastChunk, valueBytes, count)
                                      ? extendInPlace(*this, block, *cache)
                                      : appendNewChunk(*this, block, *cache);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                },
                unused);
            if (failure) std::rethrow_exception(failure);
            if (written) return;
        }
        manager().runSafeTransaction([&] { writeBlock(*this, block, cache, metaData); });
    } catch (...) {
        if (cache != nullptr) *cache = before;
        throw;
    }
}

void Signal::SignalImpl::createConstValueData(double startTime, double endTime, double value) {
    manager().runSafeTransaction([&] {
        long typeID = 0;
        DataTypeUtil::getBuiltInDataTypeHandle(builtInDTypeId::Double, manager(), typeID);
        const std::unique_ptr<ObjectRef> type =
            manager().findObject(static_cast<std::int32_t>(typeID), strings::DataType);
        if (type) setDataType(*type);
        setInterpMethod("linear");
        const double times[2] = {startTime, endTime};
        const double values[2] = {value, value};
        addDataFixedDims(values, times, builtInDTypeId::Double, nullptr, 2, sizeof(double), nullptr, nullptr, nullptr);
    });
}

}  // namespace kiv
