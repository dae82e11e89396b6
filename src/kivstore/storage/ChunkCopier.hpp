#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <kivexport/Export.hpp>
#include <utility>
#include <vector>

namespace kiv {

class ObjectRef;

// Copies every chunk of one signal onto another, which may live in another
// repository, through the chunk routine, inside the caller's transactions. Chunks are read in bounded pages in
// ChunkNum order and each page is written after its cursor has closed. What
// is read of a blob ends where the chunk's samples end: NumPoints x 8 bytes
// of times and epochs, NumPoints x the extents x elementSize bytes of values
// (elementSize 0: the whole value blob), so a reserved tail is not copied.
// Each chunk keeps its ChunkNum and its extents; the destination's chunk
// bookkeeping (renumbering, compressed-time indices) is the caller's.
class KIV_EXPORT ChunkCopier {
public:
    // One chunk as the copy made it.
    struct Written {
        // The source's; a chunk without samples is made naming its signal
        // alone, so it does not carry it.
        std::int32_t chunkNum = 0;
        std::int32_t numPoints = 0;
        double endTime = 0.0;
        std::uint64_t valueBytes = 0;
        std::vector<std::uint64_t> dims;
    };

    // Reads the source's chunk counts. The source row must outlive the copier.
    ChunkCopier(ObjectRef& source, std::uint64_t elementSize);
    ~ChunkCopier();
    ChunkCopier(const ChunkCopier&) = delete;
    ChunkCopier& operator=(const ChunkCopier&) = delete;

    // Writes the source's LargestChunkSize, LastChunkIndex and
    // NumBytesInLastChunk and MinMaxDirectReadOkay 0 on the destination, then
    // copies the chunks. The source itself as destination raises
    // "InternalError". A failing creation stops the copy; the chunks made so
    // far stay for the caller's transaction to keep or undo.
    void copyTo(ObjectRef& destination);
    // The same, but each time part is placed where renumbering the
    // destination's compressed-time indices would put it were the copies its
    // only chunks: the samples copied before it as start index, the first
    // copy's origin. A compressed chunk after a first one of explicit times
    // keeps its own origin (the first has none to give), and placed() is
    // then false. written() lists the chunks made, in order. The source's
    // counts are written only when no chunk is made: else the caller writes
    // the bookkeeping the copies give (updateMetaDataForCopiedChunks).
    void copyPlacedTo(ObjectRef& destination);
    bool placed() const { return m_placed; }
    const std::vector<Written>& written() const { return m_written; }
    // Set before a copy: each source chunk's times, as a reader decodes them
    // (a compressed chunk's from its grid, explicit ones up to its samples),
    // go to visit as they are read. A chunk without a time part gives none.
    using TimesVisitor = std::function<void(const double* times, std::size_t count)>;
    void visitTimes(TimesVisitor visit) { m_visitTimes = std::move(visit); }

private:
    struct Placement;
    void copy(ObjectRef& destination, Placement* placement);
    void writeSourceCounts(ObjectRef& destination);

    ObjectRef& m_source;
    std::uint64_t m_elementSize;
    bool m_placed = false;
    std::vector<Written> m_written;
    std::int32_t m_largestChunkSize = 0;
    std::int32_t m_lastChunkIndex = 0;
    std::int32_t m_bytesInLastChunk = 0;
    TimesVisitor m_visitTimes;
    std::vector<double> m_gridTimes;
};

}  // namespace kiv
