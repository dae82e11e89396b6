#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>

#include "kivstore/storage/ChunkData.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;

// Writes records as new chunk objects of one signal and brings the
// signal's chunk bookkeeping up to date, inside the caller's transaction.
class KIV_EXPORT ChunkWriter {
public:
    ChunkWriter(std::int32_t signalID, ObjectManager& manager);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Creates the Chunk, TimeChunk and DataChunk of the record; its byte
    // vectors are taken over.
    void writeChunk(ChunkData& record);
    // Writes the records in order and sets LastChunkIndex, LargestChunkSize
    // (the largest block written, at least largestOtherBlock: the merged
    // temporal metadata) and NumBytesInLastChunk. Returns how many it wrote;
    // an empty list changes nothing.
    std::size_t writeAllChunks(const ChunkDataList& records, ObjectManager& manager,
                               std::uint64_t largestOtherBlock = 0);

private:
    std::int32_t m_signalID;
    ObjectManager& m_manager;
    std::unique_ptr<ObjectRef> m_signalRow;
};

}  // namespace kiv
