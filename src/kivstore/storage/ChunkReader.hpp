#pragma once

#include <cstdint>

#include <kivexport/Export.hpp>

#include "kivstore/storage/ChunkData.hpp"

namespace kiv {

class ObjectManager;

// Reads every chunk of one signal into memory with one joined query, inside
// the caller's transaction. Each record keeps only the bytes of its points:
// a growing chunk's reserved tail and a rolled-back tail are not samples.
class KIV_EXPORT ChunkReader {
public:
    ChunkReader(std::int32_t signalID, ObjectManager& manager);

    // Replaces out by the signal's chunks that hold points, in ChunkNum
    // order. Returns true.
    bool readAllChunks(ChunkDataList& out);
    // The data bytes of the records of the last readAllChunks.
    std::uint64_t getTotalDataBytes() const;

private:
    std::int32_t m_signalID;
    ObjectManager& m_manager;
    // Bytes per stored sample; 0 when the signal tells none (no cut).
    std::uint64_t m_elementSize = 0;
    std::uint64_t m_totalDataBytes = 0;
};

}  // namespace kiv
