#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kiv {

// One chunk of a signal held in memory while its chunks are merged. The
// byte counts are authoritative; the vectors hold exactly those bytes.
struct ChunkData {
    std::int32_t NumPoints = 0;
    double StartTime = 0.0;
    double EndTime = 0.0;
    std::int32_t ChunkNum = 0;
    double CompressedTimeStart = 0.0;
    // 0 when the times are stored.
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
    // The stored chunk numbers this record was made from, in order: their
    // temporal metadata rows move to this record's number.
    std::vector<std::int32_t> sourceChunkNums;
};

using ChunkDataPtr = std::shared_ptr<ChunkData>;
using ChunkDataList = std::vector<ChunkDataPtr>;

}  // namespace kiv
