/*
 * Writes finished parts to a new archive on a thread of its own. hand queues jobs, and run takes
 * them in order, waits for their blocks, adds the parts to the archive and releases their spooled
 * bytes. The first failure ends the thread and is kept for check and finish to raise on the
 * calling thread. mutex_ guards the queue, the count and the failure; halt_ is atomic because it
 * is also read outside the lock.
 */
#include "PartWriter.hpp"

#include <zlib.h>

#include <chrono>
#include <unordered_map>

#include "Text.hpp"
#include "opcpkg/Errors.hpp"

namespace opcpkg::detail {

ArchiveItem partItem(const Part::Impl& part) {
    ArchiveItem item;
    item.name = itemName(part.name.toString());
    item.deflated = part.compression != CompressionNone;
    item.size = part.size;
    item.storedSize = part.storedSize;
    item.crc = part.crc;
    item.pieces = &part.pieces;
    return item;
}

PartWriter::PartWriter(PackageState& s) : s_(s), archive_(std::make_unique<ArchiveStream>(s, &halt_)) {
    // Started last, once the members that run uses exist.
    thread_ = std::thread([this] { run(); });
}

PartWriter::~PartWriter() { end(true); }

void PartWriter::end(bool halt) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (halt) halt_.store(true);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PartWriter::hand(std::vector<Part::Impl*> parts, std::deque<PendingBlock> blocks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{std::move(parts), std::move(blocks)});
        ++outstanding_;
    }
    wake_.notify_one();
}

void PartWriter::check() {
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failure = failure_;
    }
    if (failure) {
        // Goes first, so that a stop of the package is raised in preference to the failure it may
        // have caused on the thread.
        s_.checkStop();
        std::rethrow_exception(failure);
    }
}

ArchiveStream& PartWriter::finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (outstanding_ > 0 && !failure_) {
            // The wait is cut into 10 ms steps so that checkStop runs regularly, with the lock
            // released in case it throws or takes time.
            idle_.wait_for(lock, std::chrono::milliseconds(10));
            lock.unlock();
            s_.checkStop();
            lock.lock();
        }
    }
    check();
    end(false);
    return *archive_;
}

void PartWriter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            // Ending without halt still empties the queue, since the thread leaves only when no
            // job is left.
            if (halt_.load() || jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::exception_ptr failure;
        try {
            write(job);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --outstanding_;
            failure_ = failure;
        }
        idle_.notify_all();
        // Later jobs stay counted in outstanding_, which is why finish also tests failure_ to stop
        // waiting.
        if (failure) return;
    }
}

void PartWriter::write(Job& job) {
    // The blocks' bytes follow the part's spooled ones; the blocks live as
    // long as the job.
    std::unordered_map<const Part::Impl*, std::vector<ArchiveItem::Span>> tails;
    for (const PendingBlock& pending : job.blocks) {
        DeflateBlock& block = *pending.block;
        {
            std::unique_lock<std::mutex> lock(block.mutex);
            while (!block.done) {
                block.doneSignal.wait_for(lock, std::chrono::milliseconds(10));
                if (!block.done && (halt_.load() || s_.cancelled())) raise(msgid::opcpkg::Cancelled, {s_.fileName});
            }
        }
        Part::Impl& part = *pending.part;
        if (block.failed) {
            raise(msgid::opcpkg::WriteFailed,
                  {s_.fileName, "compressing the part " + toUtf8(part.name.toString()) + " failed"});
        }
        // Relies on a part's blocks being in input order, after those already joined to its CRC.
        part.crc =
            static_cast<std::uint32_t>(crc32_combine(part.crc, block.crc, static_cast<z_off_t>(block.inputSize)));
        part.storedSize += block.output.size();
        tails[&part].push_back(ArchiveItem::Span{block.output.data(), block.output.size()});
    }
    std::vector<ArchiveItem> items;
    items.reserve(job.parts.size());
    for (const Part::Impl* part : job.parts) {
        ArchiveItem item = partItem(*part);
        if (item.deflated) {
            const auto found = tails.find(part);
            if (found != tails.end()) item.tail = std::move(found->second);
            // A deflated part gets these closing bytes even without a single block. They are
            // counted in the item, not in the part's own storedSize.
            item.tail.push_back(ArchiveItem::Span{reinterpret_cast<const char*>(kDeflateEnd), sizeof kDeflateEnd});
            item.storedSize += sizeof kDeflateEnd;
        }
        items.push_back(std::move(item));
    }
    archive_->add(items, true);
    // Comes after add, because the items point at these pieces.
    for (Part::Impl* part : job.parts) s_.spool->release(part->pieces);
}

}  // namespace opcpkg::detail
