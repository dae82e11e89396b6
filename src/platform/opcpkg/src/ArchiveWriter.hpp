#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Spool.hpp"

namespace opcpkg::detail {

struct PackageState;

// One item of a new archive: its name and its bytes as they go into the file
// (stored, or raw deflate whose CRC and sizes are known).
struct ArchiveItem {
    std::string name;  // the item name, ASCII
    bool deflated = false;
    std::uint64_t size = 0;                             // bytes of the content
    std::uint64_t storedSize = 0;                       // bytes in the file
    std::uint32_t crc = 0;                              // deflated items only; stored items get theirs computed
    const std::vector<Spool::Piece>* pieces = nullptr;  // the spooled bytes, or
    std::string bytes;                                  // bytes of its own
    // Borrowed bytes that follow the pieces (deflated items only).
    struct Span {
        const char* data;
        std::size_t size;
    };
    std::vector<Span> tail;
};

// A new archive written item by item at the package's path: in place when
// the file there is empty (the one open made), else in a temporary file
// beside it that replaces it at finish. Large writes straight from the
// spool, no copy through a library buffer; CRCs of stored items are computed
// on several threads first. Stops for cancel, interruption and halt between
// writes (raising as PackageState::checkStop does); unless finished, the
// file is left as it was when the stream goes.
class ArchiveStream {
public:
    // halt, when given, stops the writes as cancel does (a writer other
    // than the package's thread).
    explicit ArchiveStream(PackageState& s, const std::atomic<bool>* halt = nullptr);
    ~ArchiveStream();
    ArchiveStream(const ArchiveStream&) = delete;
    ArchiveStream& operator=(const ArchiveStream&) = delete;

    // Writes the items after those written before, in their order. ahead:
    // more items follow later, and the caller's thread may wait for the
    // disk.
    void add(const std::vector<ArchiveItem>& items, bool ahead = false);
    // The central directory of every item added, then the file takes its place.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Raw deflate (level 6) of bytes that are small enough to take whole.
std::string deflateWhole(const std::string& bytes);

}  // namespace opcpkg::detail
