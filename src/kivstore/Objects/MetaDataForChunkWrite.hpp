#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace kiv {

class Signal;

// The write cache of one signal's chunk bookkeeping: a caller that appends
// many blocks keeps it between appends and writes it back to the Signal row
// once. A new record describes a signal without chunks.
struct MetaDataForChunkWrite {
    // SimTimeOfNewestPoint: the last time of the latest block.
    double newestTime = 0;
    // The run's settings, copied on first use.
    bool runtimeChunkMerging = false;
    bool optimizedVisualization = true;
    std::uint64_t lastChunkIndex = 0;
    std::uint64_t bytesInLastChunk = 0;
    std::uint64_t largestChunkSize = 0;
    // Bytes written since the last write-back that counted bytes; that
    // write-back zeroes it through a const record.
    mutable std::uint64_t bytesWritten = 0;
    double runStartTime = 0;
    // Set when the writes go to the signal whose chunks hold this one's samples.
    boost::shared_ptr<Signal> holderSignal;
    // The run settings and max points have been copied.
    bool loaded = false;
    bool secondFlag = false;
    // CompressedTimeInc in force for the writes.
    double timeIncrement = 0;
    // CompressedSignalStartTime of compressed chunks.
    double gridOrigin = 0;
    // Samples written through the record: the start index of the next chunk.
    std::uint32_t pointsWritten = 0;
    // MaxPoints of the signal; signed, as stored, so a negative value never
    // counts as set.
    std::int32_t maxPoints = 0;
    // A rollback to an infinite time keeps one sample of the chunk it cuts.
    bool rollbackFlag = false;
};

}  // namespace kiv
