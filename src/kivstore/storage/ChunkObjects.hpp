#pragma once

#include <cstddef>
#include <cstdint>
#include <kivexport/Export.hpp>
#include <orq/ObjectHandle.hpp>

namespace kiv {

class ObjectManager;
class ObjectRef;

// One block of samples as it becomes one chunk. Pointers are borrowed for
// the call only.
struct ChunkObjectsInput {
    std::int32_t chunkNum = 0;
    std::uint32_t numPoints = 0;
    // First and last time of the block: the chunk's StartTime and EndTime.
    double startTime = 0.0;
    double endTime = 0.0;
    // numPoints times; read only when the time increment is not above 0.
    const double* times = nullptr;
    // numPoints epoch indices or null; stored only with explicit times.
    const std::uint64_t* epochs = nullptr;
    // Bytes of times and of epoch indices to store when they are not
    // numPoints × 8 (a merged block of chunks that stored fewer).
    static constexpr std::uint32_t kAllPoints = 0xFFFFFFFFu;
    std::uint32_t timeBytes = kAllPoints;
    std::uint32_t epochBytes = kAllPoints;
    // Above 0: the times lie on the signal's grid and are not stored.
    double timeIncrement = 0.0;
    double gridOrigin = 0.0;
    // Samples of the signal in the chunks before this one.
    std::uint32_t pointsBefore = 0;
    // Explicit times store pointsBefore as their start index too, and with
    // originOnExplicitTimes gridOrigin as their origin: the place the
    // renumbering of the indices gives them, so a copy need not renumber.
    bool indexExplicitTimes = false;
    bool originOnExplicitTimes = false;
    const void* values = nullptr;
    std::uint32_t valueBytes = 0;
    // Extents shared by the block's samples; null or 0 for fixed-size samples.
    const std::uint64_t* dims = nullptr;
    std::size_t numDims = 0;
};

// Writes the Chunk, TimeChunk and DataChunk objects of one block for the
// signal row, inside the caller's transaction, through builders prepared
// once per manager. All or nothing: when a row fails, the rows made before
// it are deleted again and the signal row is left as it was. A block
// without points gets a Chunk naming only its signal and a DataChunk. The
// signal's bookkeeping is left to the caller. Returns the Chunk.
KIV_EXPORT orq::ObjectHandle createChunkObjects(ObjectManager& manager, ObjectRef& signalRow,
                                                const ChunkObjectsInput& block);

// How many of count samples of element bytes one block takes: all that fit
// in the block's value bytes, at least one; without a cached signal row at
// most a million.
inline std::uint64_t pointsPerBlock(std::uint64_t count, std::uint64_t element, bool cached) {
    constexpr std::uint64_t kBlockLimit = 83886080;
    constexpr std::uint64_t kPointsWithoutCache = 1000000;
    std::uint64_t total = 0;
    const bool fits = !__builtin_mul_overflow(count, element, &total) && total <= kBlockLimit;
    std::uint64_t points = fits ? count : element > kBlockLimit ? 1 : kBlockLimit / element;
    if (!cached) points = points < kPointsWithoutCache ? points : kPointsWithoutCache;
    return points > 1 ? points : 1;
}

}  // namespace kiv
