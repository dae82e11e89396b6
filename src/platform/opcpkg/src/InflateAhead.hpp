#pragma once

#include <zip.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace opcpkg::detail {

// Bytes read in one step of the inflating thread: the first size of them.
struct AheadBlock {
    std::vector<char> bytes;
    std::size_t size = 0;
};

// One part's bytes on their way from the inflating thread to the part's
// reader.
struct AheadSlot {
    std::size_t position = 0;  // in the package's list of parts

    // Guarded by the reader's mutex.
    std::deque<AheadBlock> ready;
    std::size_t readyBytes = 0;
    std::size_t frontTaken = 0;  // bytes of ready.front() already read
    bool attached = false;       // a stream reads it; otherwise it was guessed
    bool ended = false;          // every byte produced, size and CRC as declared
    bool failed = false;
    std::string failure;

    // The inflating thread's alone.
    zip_file_t* file = nullptr;
    std::uint64_t produced = 0;
};

// Inflates the parts of a package open for reading on a thread of its own,
// so that inflating overlaps what the reader does with the bytes. While it
// lives, the thread alone uses the package's archive handle (a second handle
// would read the whole directory again); the package's streams take the
// bytes from it. The parts a stream reads come first, each
// kept a window ahead of its reader; with time to spare the thread goes on
// with the parts that follow in the file, which is the order a package's
// writer gave them and its reader usually takes. Sizes are checked as the
// bytes arrive and the CRC (by libzip) at each part's end; a
// failure reaches the reader once it has read the bytes before it.
class InflateAhead {
public:
    struct Entry {
        zip_uint64_t index = 0;
        std::uint64_t size = 0;
        std::uint32_t crc = 0;
        bool readable = false;  // a part of the file, not one made since
    };

    // Borrows zip until destroyed; std::system_error when no thread is to be had.
    static std::unique_ptr<InflateAhead> start(zip_t* zip, std::vector<Entry> entries);
    // Stops the thread and closes its files; the handle stays open.
    ~InflateAhead();
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // The bytes of the part at position, guessed already or from now on.
    std::shared_ptr<AheadSlot> attach(std::size_t position);
    // The reader is done with the slot (read to its end, rewound, closed).
    void detach(const std::shared_ptr<AheadSlot>& slot);

    // Fills out with count bytes of the slot, or fewer at the part's end;
    // waits while none are ready, calling stop (which may raise) every few
    // milliseconds. Returns false, with the reason, when the part failed
    // within those bytes.
    bool take(AheadSlot& slot, char* out, std::size_t count, std::size_t& got, std::string& failure, void (*stop)());

    // Nothing more is guessed until the next attach: the reader was stopped.
    void halt();

private:
    InflateAhead(zip_t* zip, std::vector<Entry> entries);
    void run();
    // The slot the thread fills next; null when there is nothing to do.
    std::shared_ptr<AheadSlot> pick();
    // Reads the slot's next block (unlocked); finishing the slot under the lock.
    void fill(AheadSlot& slot, AheadBlock& block, bool& ended, std::string& failure);
    // Keeps a block's buffer for a later step (under the lock).
    void spare(std::vector<char>&& bytes);
    void closeFile(AheadSlot& slot);

    zip_t* zip_;
    const std::vector<Entry> entries_;

    std::mutex mutex_;
    std::condition_variable wake_;                             // the thread: work may be there
    std::condition_variable ready_;                            // readers: bytes or an end arrived
    std::map<std::size_t, std::shared_ptr<AheadSlot>> slots_;  // by position
    std::vector<std::shared_ptr<AheadSlot>> dropped_;          // files the thread closes
    std::vector<std::vector<char>> spares_;                    // buffers of blocks read
    std::size_t cursor_ = 0;                                   // first position a guess may take
    std::size_t guessedBytes_ = 0;
    bool halted_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace opcpkg::detail
