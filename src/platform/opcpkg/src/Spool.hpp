#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace opcpkg::detail {

// The bytes of a part between createPart and close: pieces in memory while
// the package's spool stays under its bound, the rest in one unlinked
// temporary file beside the package. Used by the writing thread, except
// that a part's pieces may be read and released by another thread once the
// writing thread no longer touches that part.
//
// Borrowed bytes are copied into large slabs shared by the package's parts,
// so that a part written in one go is one piece and the copy lands in few,
// huge pages: faulting in fresh small pages costs more than the copy itself.
class Spool {
public:
    struct Piece {
        std::vector<char> bytes;     // memory of its own, or
        const char* slab = nullptr;  // bytes in one of the spool's slabs, or
        std::uint64_t offset = 0;    // bytes in the file
        std::uint64_t length = 0;    // the slab or file bytes' count; 0 for memory of its own

        bool inFile() const { return length > 0 && !slab; }
        std::uint64_t size() const { return length > 0 ? length : bytes.size(); }
        // The bytes of a piece in memory.
        const char* data() const { return slab ? slab : bytes.data(); }
    };

    Spool(std::string directory, std::size_t memoryBound);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Takes the bytes over (kept in memory) or writes them to the file.
    void append(std::vector<Piece>& pieces, std::vector<char>&& bytes);
    // The same for borrowed bytes, copied to the slabs (the last piece grows
    // while its bytes end where the slab's free room starts) or the file.
    void append(std::vector<Piece>& pieces, const char* data, std::size_t count);
    // Copies count bytes of a file piece from offset inside it.
    void readFile(const Piece& piece, std::uint64_t offset, char* out, std::size_t count) const;
    // Lets go of the pieces' memory (bytes in the file stay), so that parts
    // spooled later keep more in memory; from any thread.
    void release(std::vector<Piece>& pieces);

private:
    struct FreeSlab {
        void operator()(char* slab) const;
    };
    struct Slab {
        std::unique_ptr<char, FreeSlab> memory;
        std::size_t used = 0;      // bytes given to pieces
        std::size_t released = 0;  // of those, bytes released
    };

    std::uint64_t writeFile(const char* data, std::size_t count);
    void addSlab();
    // Null when out of memory; with touch, every page faulted in.
    static char* allocateSlab(std::size_t size, bool touch);

    std::string directory_;
    std::size_t bound_;
    // Guards the count and the slabs' bookkeeping, which release changes.
    std::mutex mutex_;
    std::uint64_t inMemory_ = 0;
    std::map<const char*, Slab> slabs_;  // by address
    Slab* current_ = nullptr;            // the slab being filled
    char* free_ = nullptr;               // its room
    std::size_t room_ = 0;
    std::size_t nextSlab_;
    int fd_ = -1;
    std::uint64_t fileEnd_ = 0;
    // The next slab, made ahead on another thread.
    std::future<char*> prepared_;
    std::size_t preparedSize_ = 0;
};

}  // namespace opcpkg::detail
