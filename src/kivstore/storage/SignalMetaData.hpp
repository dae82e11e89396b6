#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// What interleaving needs to know of one signal: its chunking as stored and
// where its bytes go in the holder's elements.
struct SignalMetaData {
    std::int32_t signalID = 0;
    std::int32_t LargestChunkSize = 0;
    std::int32_t LastChunkIndex = 0;
    std::int32_t CompositeDataSize = 0;
    std::int32_t NumBytesInLastChunk = 0;
    // Filled from the data type when stored as 0.
    std::int32_t ObservedElemSize = 0;
    std::int32_t CompositeSigByteOffset = 0;
    std::int32_t Complexity = 0;
    std::int32_t IsImagPartOfComplex = 0;
    // 0, the signal's own id, or the signal that holds its samples.
    std::int32_t IdOfSignalWhoHasMyData = 0;
    // 0 when the times are stored.
    double CompressedTimeInc = 0.0;
    std::string classification;

    bool holdsOwnSamples() const { return IdOfSignalWhoHasMyData == 0 || IdOfSignalWhoHasMyData == signalID; }
};

}  // namespace kiv
