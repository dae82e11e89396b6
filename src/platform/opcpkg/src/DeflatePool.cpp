#include "DeflatePool.hpp"

#include <zlib.h>

#include <algorithm>

namespace opcpkg::detail {

namespace {

constexpr int kWindowBits = -15;  // raw deflate, 32 KiB window
constexpr int kMemLevel = 8;

// One stream per level and thread, reset between blocks: initialising a
// deflate stream costs more than compressing a small block.
class StreamCache {
public:
    ~StreamCache() {
        for (auto& s : streams_) {
            if (s.second) deflateEnd(&s.first);
        }
    }
    z_stream* get(int level) {
        auto& entry = streams_[static_cast<std::size_t>(std::clamp(level, 0, 9))];
        if (!entry.second) {
            entry.first = z_stream{};
            if (deflateInit2(&entry.first, level, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
                return nullptr;
            }
            entry.second = true;
        } else if (deflateReset(&entry.first) != Z_OK) {
            return nullptr;
        }
        return &entry.first;
    }

private:
    std::pair<z_stream, bool> streams_[10] = {};
};

}  // namespace

void compressBlock(DeflateBlock& block) {
    thread_local StreamCache cache;
    block.crc =
        static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(block.input.data()), block.input.size()));
    z_stream* z = cache.get(block.level);
    if (!z) {
        block.failed = true;
        return;
    }
    if (!block.dictionary.empty() && deflateSetDictionary(z, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                                                          static_cast<uInt>(block.dictionary.size())) != Z_OK) {
        block.failed = true;
        return;
    }
    // Blocks are far below 4 GiB, so one call takes the whole input; the loop
    // only grows the output should deflateBound plus the flush marker not do.
    block.output.resize(deflateBound(z, static_cast<uLong>(block.input.size())) + 16);
    z->next_in = reinterpret_cast<Bytef*>(block.input.data());
    z->avail_in = static_cast<uInt>(block.input.size());
    std::size_t produced = 0;
    for (;;) {
        z->next_out = reinterpret_cast<Bytef*>(block.output.data() + produced);
        z->avail_out = static_cast<uInt>(block.output.size() - produced);
        const uInt room = z->avail_out;
        const int rc = deflate(z, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            block.failed = true;
            return;
        }
        produced += room - z->avail_out;
        if (z->avail_in == 0 && z->avail_out != 0) break;
        block.output.resize(block.output.size() * 2);
    }
    block.output.resize(produced);
    // The input stays: its writer fills it again with the next block.
    block.dictionary.clear();
    block.dictionary.shrink_to_fit();
}

DeflatePool& DeflatePool::instance() {
    static DeflatePool pool;
    return pool;
}

DeflatePool::DeflatePool() {
    // One core stays for the thread feeding the pool: starved, it would
    // leave every compressor idle.
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned n = cores > 1 ? cores - 1 : 1;
    workers_.reserve(n);
    for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { run(); });
}

DeflatePool::~DeflatePool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void DeflatePool::submit(std::shared_ptr<DeflateBlock> block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void DeflatePool::run() {
    for (;;) {
        std::shared_ptr<DeflateBlock> block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            block = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            compressBlock(*block);
        } catch (...) {
            // Only allocation can fail here; the writer reports the block.
            block->failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(block->mutex);
            block->done = true;
        }
        block->doneSignal.notify_all();
    }
}

}  // namespace opcpkg::detail
