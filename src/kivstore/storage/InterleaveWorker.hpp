#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <orq/ObjectHandle.hpp>
#include <orq/Value.hpp>
#include <string>
#include <vector>

#include "kivstore/storage/ChunkData.hpp"
#include "kivstore/storage/SignalMetaData.hpp"

namespace orq {
class Query;
}

namespace kiv {

class ClassPropertyDefCache;
class InterleaveSignalWriter;
class ObjectManager;

// Moves the samples of signals chunked alike into interleaved chunks of one
// holder signal and points every listed signal at the holder. Runs inside
// the caller's transaction; a refusal changes nothing.
class KIV_EXPORT InterleaveWorker {
public:
    // The holder is listed first among the signals that hold their own
    // samples, each imaginary part right after its complex signal.
    InterleaveWorker(const std::vector<std::int32_t>& signalIDs, std::int32_t holderID);
    virtual ~InterleaveWorker();
    InterleaveWorker(const InterleaveWorker&) = delete;
    InterleaveWorker& operator=(const InterleaveWorker&) = delete;

    // True when the signals were interleaved, false when they were refused.
    bool run(ObjectManager& manager);

protected:
    virtual bool allocateBuffers();
    virtual void prepareChunkQuery();
    virtual void prepareMetaDataQuery();
    virtual void readMetaData();
    virtual void createWriter();
    virtual void writeChunks();
    // The signal's chunk k into the current-chunk record, its values cut at
    // its points; times and epoch indices only for the holder.
    virtual bool readChunk(const SignalMetaData& signal, std::int32_t k);
    virtual void finish();
    virtual void deleteOldChunks();
    virtual bool canInterleave();
    virtual void computeLayout();
    virtual void repointSignals();

    void resetDeinterleavedCacheStates();

    const std::vector<std::shared_ptr<SignalMetaData>>& allSignals() const { return m_allSignals; }
    const std::vector<std::shared_ptr<SignalMetaData>>& ownSignals() const { return m_ownSignals; }

private:
    // NumPoints of the signal's chunks in ChunkNum order, or false when its
    // chunks are not numbered 1 to n without a gap or repeat.
    bool pointCountsOf(std::int32_t signalID, std::int32_t n, std::vector<std::int32_t>& counts);
    bool doubleElement() const;

    std::vector<std::int32_t> m_signalIDs;
    std::int32_t m_holderID;
    std::vector<std::shared_ptr<SignalMetaData>> m_allSignals;
    std::vector<std::shared_ptr<SignalMetaData>> m_ownSignals;
    ChunkData m_chunk;

    // Metadata query: the bound signal and one row of results.
    std::unique_ptr<orq::Query> m_metaDataQuery;
    orq::ObjectHandle m_metaSignal;
    SignalMetaData m_metaRow;

    // Chunk query: the bound signal and chunk number, the row's fields and
    // its blobs lent by the cursor.
    std::unique_ptr<orq::Query> m_chunkQuery;
    orq::ObjectHandle m_chunkSignal;
    std::int32_t m_chunkNum = 0;
    ChunkData m_chunkRow;
    orq::BlobView m_timeView;
    orq::BlobView m_dataView;
    orq::BlobView m_epochView;

    // The chunk numbers and point counts of one signal.
    std::unique_ptr<orq::Query> m_countQuery;
    std::int32_t m_countNum = 0;
    std::int32_t m_countPoints = 0;

    std::shared_ptr<InterleaveSignalWriter> m_writer;
    std::unique_ptr<ClassPropertyDefCache> m_cache;
    ObjectManager* m_manager = nullptr;
};

}  // namespace kiv
