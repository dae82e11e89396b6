#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>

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

private:
    ObjectRef& m_source;
    std::uint64_t m_elementSize;
    std::int32_t m_largestChunkSize = 0;
    std::int32_t m_lastChunkIndex = 0;
    std::int32_t m_bytesInLastChunk = 0;
};

}  // namespace kiv
