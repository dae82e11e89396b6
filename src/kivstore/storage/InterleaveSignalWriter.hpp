#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <orq/ObjectHandle.hpp>
#include <vector>

#include "kivstore/storage/ChunkData.hpp"
#include "kivstore/storage/SignalMetaData.hpp"

namespace orq {
class ObjectUpdater;
}

namespace kiv {

class ClassPropertyDefCache;
class ObjectManager;
class ObjectRef;

// Builds the holder's interleaved chunks one chunk number at a time: the
// holder's chunk gives the point count, times and epoch indices, every own
// signal's chunk gives its bytes of each element. Runs inside the caller's
// transaction.
class KIV_EXPORT InterleaveSignalWriter {
public:
    InterleaveSignalWriter(ObjectManager& manager, const ClassPropertyDefCache& cache, std::int32_t holderID,
                           bool doubleElement);
    virtual ~InterleaveSignalWriter();
    InterleaveSignalWriter(const InterleaveSignalWriter&) = delete;
    InterleaveSignalWriter& operator=(const InterleaveSignalWriter&) = delete;

    // Copies the signal's points into its slot of every element.
    virtual void addSignalChunk(const ChunkData& chunk, const SignalMetaData& signal);
    // Writes the chunk begun last as chunk number k of the holder.
    virtual void writeChunk(std::int32_t k);
    // The holder's chunk bookkeeping after the last chunk written.
    virtual void commit(ObjectManager& manager);

    // Starts a chunk from the holder's own chunk of that number.
    void beginChunk(const ChunkData& holderChunk);

    void setStride(std::uint64_t stride) { m_stride = stride; }
    std::uint64_t getStride() const { return m_stride; }
    const std::vector<orq::ObjectHandle>& getCreatedChunks() const { return m_created; }

protected:
    virtual void prepareBuilders();

private:
    ObjectManager& m_manager;
    const ClassPropertyDefCache& m_cache;
    const std::int32_t m_holderID;
    const bool m_doubleElement;

    // The chunk being built.
    std::int32_t m_numPoints = 0;
    double m_startTime = 0.0;
    double m_endTime = 0.0;
    std::int32_t m_chunkNum = 0;
    double m_compressedTimeStart = 0.0;
    double m_compressedTimeInc = 0.0;
    double m_compressedSignalStartTime = 0.0;
    std::int32_t m_compressedTimeLen = 0;
    std::int32_t m_compressedSignalStartIndex = 0;
    std::vector<char> m_timeBytes;
    std::vector<char> m_epochBytes;
    bool m_hasEpochs = false;
    std::vector<char> m_data;
    std::uint64_t m_stride = 0;

    // The holder's bookkeeping, written by commit.
    std::int32_t m_lastChunkNum = 0;
    std::int32_t m_bytesInLastChunk = 0;
    std::int32_t m_largestChunkSize = 0;

    std::unique_ptr<ObjectRef> m_holderRow;
    std::unique_ptr<orq::ObjectUpdater> m_holderUpdate;
    std::vector<orq::ObjectHandle> m_created;
};

}  // namespace kiv
