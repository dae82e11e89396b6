#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <orq/ObjectHandle.hpp>
#include <vector>

namespace kiv {

class ObjectManager;

// A signal's last chunk as an append that extends it in place sees it: the
// parts and the stored sizes of their blobs, which may reach past the
// chunk's samples into capacity reserved for the next appends.
struct GrowingChunk {
    orq::ObjectHandle chunk;
    std::int32_t chunkNum = 0;
    std::int32_t numPoints = 0;
    double startTime = 0.0;
    // Exactly one DataChunk is needed to extend the chunk.
    std::uint32_t dataParts = 0;
    orq::ObjectHandle dataPart;
    std::uint64_t valueSize = 0;
    std::vector<std::uint64_t> dims;
    // The first TimeChunk, null when the chunk has none.
    orq::ObjectHandle timePart;
    std::uint64_t timeSize = 0;
    std::uint64_t epochSize = 0;
    double compressedStart = 0.0;
    std::int32_t compressedLength = 0;
    std::int32_t startIndex = 0;
};

// Blob capacity is never reserved beyond this many bytes.
constexpr std::uint64_t kLargestReservedBlob = 83886080;

// The chunk of the signal row with the highest ChunkNum; false without one.
KIV_EXPORT bool findGrowingChunk(ObjectManager& manager, const orq::ObjectHandle& signalRow, GrowingChunk& out);

// The parts' blob properties, for appendToChunkBlob.
enum class ChunkBlob { Values, Times, Epochs };

// Writes length bytes at offset of the part's blob, whose stored size is
// stored. A blob too small is rewritten once with its first offset bytes,
// the new ones and, with reserve, a zeroed tail that doubles its capacity
// up to kLargestReservedBlob, so a stream of appends costs amortised time
// per byte. Returns the blob's stored size afterwards.
KIV_EXPORT std::uint64_t appendToChunkBlob(ObjectManager& manager, const orq::ObjectHandle& part, ChunkBlob blob,
                                           std::uint64_t stored, std::uint64_t offset, const void* data,
                                           std::uint32_t length, bool reserve);

// Cuts the reserved tails of the signal row's last chunk: its values to
// valueBytes and its times and epochs to 8 bytes per sample, each rewritten
// once when its stored size is larger. For a chunk that stops growing: a new
// chunk follows, the write cache is written back, or it is merged, copied
// or saved.
KIV_EXPORT void cutReservedTail(ObjectManager& manager, const orq::ObjectHandle& signalRow, std::uint64_t valueBytes);

// False when no blob was given reserved capacity through this connection
// since the last cut of its chunk: a new chunk then need not cut the one
// before it.
KIV_EXPORT bool mayHaveReservedTail(ObjectManager& manager);

// The same for the signal of the id, its value bytes by the signal's sample
// size: what a merge, copy or save calls before it reads the chunks. A
// missing signal does nothing.
KIV_EXPORT void cutReservedTailOfSignal(ObjectManager& manager, int signalID);
// The same for a signal row at hand whose sample size is known.
KIV_EXPORT void cutReservedTailOfSignal(ObjectManager& manager, const orq::ObjectHandle& signalRow,
                                        std::uint64_t sampleSize);

}  // namespace kiv
