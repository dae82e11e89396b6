#pragma once

#include <cstdint>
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
};

// Writes a new archive of the items, in their order, at the package's path:
// in place when the file there is empty (the one open made), else in a
// temporary file beside it that replaces it. Large writes straight from the
// spool, no copy through a library buffer; CRCs of stored items are computed
// on several threads first. Stops for cancel and interruption between
// writes (raising as PackageState::checkStop does); on any failure the file
// is left as it was.
void writeArchive(PackageState& s, std::vector<ArchiveItem>& items);

// Raw deflate (level 6) of bytes that are small enough to take whole.
std::string deflateWhole(const std::string& bytes);

}  // namespace opcpkg::detail
