#pragma once

#include <cstdint>

#include <kivexport/Export.hpp>
#include <orq/ObjectHandle.hpp>

#include "kivstore/storage/ChunkData.hpp"

namespace kiv {

class ObjectManager;
struct MetaDataForChunkWrite;

// True when a signal's chunks are small enough on average that rewriting
// them as fewer, larger ones pays off. numChunks is at least 1.
KIV_EXPORT bool chunksWillBenefitFromMerging(std::uint64_t totalBytes, std::uint64_t numChunks);

// True when a cached append may join its samples to the last chunk instead
// of starting a new one. Without a cache (null) the last chunk is unknown.
KIV_EXPORT bool canAppendToLastChunk(const MetaDataForChunkWrite* cache, std::uint64_t bytesInLastChunk,
                                     std::uint64_t newBytes, std::uint64_t newPoints);

// True when that many data bytes may go into one merged chunk.
KIV_EXPORT bool fitsInMergedChunk(std::uint64_t bytes);

// Chunks on different grids (or some on a grid, some not) cannot be joined.
KIV_EXPORT bool allChunksShareTimeIncrement(const ChunkDataList& chunks);

// Replaces the chunks, in their order, by the chunks to write: all in one
// when their data fits, else runs of small chunks joined and large ones
// alone, numbered from 1. totalDataBytes is the sum of their data bytes.
KIV_EXPORT void planMerge(ChunkDataList& chunks, std::uint64_t totalDataBytes);

// Adds the Chunk, TimeChunk and DataChunk objects of the signal row to the
// manager's pending bulk deletions, which the caller has begun.
KIV_EXPORT void addChunksOfSignalForBulkDeletion(ObjectManager& manager, const orq::ObjectHandle& signal);

// Deletes the Chunk, TimeChunk and DataChunk objects of the signal in three
// bulk deletions, inside the caller's transaction.
KIV_EXPORT void deleteAllChunksOfSignal(std::int32_t signalID, ObjectManager& manager);

}  // namespace kiv
