#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opcpkg::detail {

// The bytes of a part between createPart and close: pieces in memory while
// the package's spool stays under its bound, the rest in one unlinked
// temporary file beside the package. Used by the writing thread only.
class Spool {
public:
    struct Piece {
        std::vector<char> bytes;   // in memory, or
        std::uint64_t offset = 0;  // in the file
        std::uint64_t length = 0;  // the file bytes' count; 0 for a piece in memory
    };

    Spool(std::string directory, std::size_t memoryBound);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Takes the bytes over (kept in memory) or writes them to the file.
    void append(std::vector<Piece>& pieces, std::vector<char>&& bytes);
    // The same for borrowed bytes, added to the last piece while it has room.
    void append(std::vector<Piece>& pieces, const char* data, std::size_t count);
    // Copies count bytes of a file piece from offset inside it.
    void readFile(const Piece& piece, std::uint64_t offset, char* out, std::size_t count) const;
    // Memory pieces given back (the part was written or dropped).
    void release(std::uint64_t bytes) { inMemory_ -= bytes; }

private:
    std::uint64_t writeFile(const char* data, std::size_t count);

    std::string directory_;
    std::size_t bound_;
    std::uint64_t inMemory_ = 0;
    int fd_ = -1;
    std::uint64_t fileEnd_ = 0;
};

}  // namespace opcpkg::detail
