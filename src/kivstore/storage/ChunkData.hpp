#pragma once

#include <cstdint>
#include <vector>

namespace kiv {

// One chunk in memory: the Chunk's and TimeChunk's fields with its stored
// bytes. The byte counts are authoritative; a vector may be longer than its
// count when it is a reused read buffer.
struct ChunkData {
    std::int32_t NumPoints = 0;
    double StartTime = 0.0;
    double EndTime = 0.0;
    std::int32_t ChunkNum = 0;
    double CompressedTimeStart = 0.0;
    double CompressedTimeInc = 0.0;
    double CompressedSignalStartTime = 0.0;
    std::int32_t CompressedTimeLen = 0;
    std::int32_t CompressedSignalStartIndex = 0;
    std::int32_t timeByteCount = 0;
    std::int32_t dataByteCount = 0;
    std::int32_t epochByteCount = 0;
    std::vector<char> timeBytes;
    std::vector<char> dataBytes;
    std::vector<char> epochBytes;
};

}  // namespace kiv
