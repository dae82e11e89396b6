#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>

namespace kiv {

class ChunkReader;
class ChunkWriter;
class ObjectManager;

// Rewrites all chunks of one signal as fewer, larger ones, inside the
// caller's transaction. Reader and writer are made for the same signal.
class KIV_EXPORT ChunkMergeWorker {
public:
    ChunkMergeWorker(std::int32_t signalID, std::shared_ptr<ChunkReader> reader, std::shared_ptr<ChunkWriter> writer);
    virtual ~ChunkMergeWorker();

    // Signals of variable-size samples and chunks on different time grids
    // are left as they are.
    void run(ObjectManager& manager);
    void deleteChunks(ObjectManager& manager);

private:
    std::int32_t m_signalID;
    std::shared_ptr<ChunkReader> m_reader;
    std::shared_ptr<ChunkWriter> m_writer;
};

}  // namespace kiv
