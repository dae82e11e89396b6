#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ArchiveWriter.hpp"
#include "Internal.hpp"

namespace opcpkg::detail {

// A created part as an item of a new archive (its bytes those spooled).
ArchiveItem partItem(const Part::Impl& part);

// Writes the finished parts of a new archive to its file on a thread of its
// own, in the order they are handed over, while the package's thread fills
// later parts. A handed part belongs to this thread: it takes the part's
// blocks still on the pool, writes the part and releases its spooled bytes.
class PartWriter {
public:
    // Opens the archive's file on the calling thread, so that a file that
    // cannot be made fails there; std::system_error when no thread is to be
    // had.
    explicit PartWriter(PackageState& s);
    // Stops the thread at its next write or wait; the archive, unless
    // finished, leaves the file as it was.
    ~PartWriter();
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    // Parts in creation order, and the blocks of theirs still on the pool
    // in the order they were given to it.
    void hand(std::vector<Part::Impl*> parts, std::deque<PendingBlock> blocks);
    // Raises what stopped the thread, if anything did.
    void check();
    // Waits until every handed part is written (an interruption point) and
    // ends the thread, raising what stopped it; the archive then goes on on
    // the calling thread.
    ArchiveStream& finish();

private:
    struct Job {
        std::vector<Part::Impl*> parts;
        std::deque<PendingBlock> blocks;
    };
    void run();
    void write(Job& job);
    // Ends the thread once its jobs are written, or with halt at once.
    void end(bool halt);

    PackageState& s_;
    std::atomic<bool> halt_{false};  // stops the archive's writes too
    std::unique_ptr<ArchiveStream> archive_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a job or the halt
    std::condition_variable idle_;  // a job done
    std::deque<Job> jobs_;
    bool ending_ = false;
    std::size_t outstanding_ = 0;  // jobs handed, not yet written
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace opcpkg::detail
