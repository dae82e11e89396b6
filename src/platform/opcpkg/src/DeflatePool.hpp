#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace opcpkg::detail {

// One block of a deflated part: compressed on the pool as raw deflate primed
// with the previous block's last 32 KiB and ended with a sync flush, so that
// the blocks of a part joined in order are one deflate stream (closed by an
// empty final block). Pool threads touch only the block.
struct DeflateBlock {
    std::vector<char> input;
    std::size_t inputSize = 0;
    std::vector<char> dictionary;
    int level = 6;

    // Set by the pool.
    std::vector<char> output;
    std::uint32_t crc = 0;
    bool failed = false;

    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
};

// The bytes that end every deflated part: an empty final fixed block.
inline constexpr unsigned char kDeflateEnd[] = {0x03, 0x00};

// A fixed set of threads compressing blocks, one per core but one; made on first use
// and kept for the process.
class DeflatePool {
public:
    static DeflatePool& instance();
    ~DeflatePool();

    std::size_t threads() const { return workers_.size(); }
    void submit(std::shared_ptr<DeflateBlock> block);

private:
    DeflatePool();
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<DeflateBlock>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Compresses one block in the calling thread (what the pool runs).
void compressBlock(DeflateBlock& block);

}  // namespace opcpkg::detail
