#include "Spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <new>
#include <system_error>

#include "opcpkg/Errors.hpp"

namespace opcpkg::detail {

namespace {

// Slabs start small, so that a package of a few small parts costs little,
// and double up to a size that huge pages can back.
constexpr std::size_t kFirstSlab = 64 << 10;
constexpr std::size_t kLargestSlab = 16 << 20;
constexpr std::size_t kHugePage = 2 << 20;

[[noreturn]] void spoolFailed(const std::string& directory, int error) {
    raise(msgid::opcpkg::WriteFailed, {directory, std::string("temporary file: ") + std::strerror(error)});
}

// Adds count bytes at slab (or, without one, at offset in the file) to a
// part; they grow its last piece when they follow its bytes in the same
// slab (slabs that happen to be adjacent stay apart, each released alone).
void addPiece(std::vector<Spool::Piece>& pieces, const char* slab, const char* slabStart, std::uint64_t offset,
              std::uint64_t count) {
    if (!pieces.empty()) {
        Spool::Piece& last = pieces.back();
        const bool follows = slab ? last.slab && last.slab >= slabStart && last.slab + last.length == slab
                                  : last.inFile() && last.offset + last.length == offset;
        if (follows) {
            last.length += count;
            return;
        }
    }
    Spool::Piece piece;
    piece.slab = slab;
    piece.offset = offset;
    piece.length = count;
    pieces.push_back(std::move(piece));
}

}  // namespace

Spool::Spool(std::string directory, std::size_t memoryBound)
    : directory_(std::move(directory)), bound_(memoryBound), nextSlab_(kFirstSlab) {}

void Spool::FreeSlab::operator()(char* slab) const { std::free(slab); }

Spool::~Spool() {
    if (prepared_.valid()) std::free(prepared_.get());
    if (fd_ >= 0) ::close(fd_);
}

void Spool::append(std::vector<Piece>& pieces, std::vector<char>&& bytes) {
    if (bytes.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (inMemory_ + bytes.size() <= bound_) {
        inMemory_ += bytes.size();
        lock.unlock();
        Piece piece;
        piece.bytes = std::move(bytes);
        pieces.push_back(std::move(piece));
        return;
    }
    lock.unlock();
    append(pieces, bytes.data(), bytes.size());
}

void Spool::append(std::vector<Piece>& pieces, const char* data, std::size_t count) {
    if (count == 0) return;
    bool toFile;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toFile = inMemory_ + count > bound_;
    }
    if (toFile) {
        addPiece(pieces, nullptr, nullptr, writeFile(data, count), count);
        return;
    }
    while (count > 0) {
        if (room_ == 0) addSlab();
        const std::size_t take = std::min(count, room_);
        // Only this thread touches the room of the slab being filled.
        std::memcpy(free_, data, take);
        addPiece(pieces, free_, current_->memory.get(), 0, take);
        free_ += take;
        room_ -= take;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inMemory_ += take;
            current_->used += take;
        }
        data += take;
        count -= take;
    }
}

void Spool::release(std::vector<Piece>& pieces) {
    std::vector<Piece> gone = std::move(pieces);
    pieces.clear();
    std::vector<std::unique_ptr<char, FreeSlab>> freed;  // freed once unlocked
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Piece& piece : gone) {
        if (piece.inFile()) continue;
        if (!piece.slab) {
            inMemory_ -= piece.bytes.size();
            continue;
        }
        auto slab = std::prev(slabs_.upper_bound(piece.slab));
        slab->second.released += static_cast<std::size_t>(piece.length);
        if (&slab->second != current_ && slab->second.released == slab->second.used) {
            inMemory_ -= slab->second.used;
            freed.push_back(std::move(slab->second.memory));
            slabs_.erase(slab);
        }
    }
}

void Spool::addSlab() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A slab whose every piece was released while it filled goes now.
    std::unique_ptr<char, FreeSlab> done;
    if (current_ && current_->released == current_->used) {
        inMemory_ -= current_->used;
        done = std::move(current_->memory);
        slabs_.erase(done.get());
    }
    current_ = nullptr;
    // Slabs are filled before the next is made, so they never hold more
    // than the bound.
    const std::uint64_t left = bound_ - inMemory_;
    lock.unlock();
    done.reset();
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(nextSlab_, left));
    char* slab = nullptr;
    if (prepared_.valid()) {
        char* ready = prepared_.get();
        if (preparedSize_ == size) {
            slab = ready;
        } else {
            std::free(ready);
        }
    }
    if (!slab) slab = allocateSlab(size, false);
    if (!slab) throw std::bad_alloc();
    lock.lock();
    Slab& added = slabs_[slab];
    added.memory.reset(slab);
    current_ = &added;
    lock.unlock();
    free_ = slab;
    room_ = size;
    nextSlab_ = std::min(kLargestSlab, 2 * nextSlab_);
    // The next large slab is made on another thread while this one fills:
    // faulting in its pages costs about as much as filling them.
    const std::size_t next = static_cast<std::size_t>(std::min<std::uint64_t>(nextSlab_, left - size));
    if (next >= 2 * kHugePage) {
        try {
            prepared_ = std::async(std::launch::async, [next] { return allocateSlab(next, true); });
            preparedSize_ = next;
        } catch (const std::system_error&) {
            // No thread to spare: the slab is made when needed.
        }
    }
}

char* Spool::allocateSlab(std::size_t size, bool touch) {
    void* slab = nullptr;
    if (size >= 2 * kHugePage) {
        if (::posix_memalign(&slab, kHugePage, size) != 0) slab = nullptr;
#ifdef MADV_HUGEPAGE
        if (slab) ::madvise(slab, size, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
    } else {
        slab = std::malloc(size);
    }
    if (slab && touch) {
        volatile char* page = static_cast<char*>(slab);
        for (std::size_t at = 0; at < size; at += 4096) page[at] = 0;
    }
    return static_cast<char*>(slab);
}

std::uint64_t Spool::writeFile(const char* data, std::size_t count) {
    if (fd_ < 0) {
        // Beside the package, so the spool is on the disk the package goes to.
        fd_ = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::string name = directory_ + "/.opcpkg-spool-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ < 0) spoolFailed(directory_, errno);
            ::unlink(name.c_str());
        }
    }
    const std::uint64_t offset = fileEnd_;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, data + done, count - done, static_cast<off_t>(fileEnd_));
        if (n < 0) {
            if (errno == EINTR) continue;
            spoolFailed(directory_, errno);
        }
        done += static_cast<std::size_t>(n);
        fileEnd_ += static_cast<std::uint64_t>(n);
    }
    return offset;
}

void Spool::readFile(const Piece& piece, std::uint64_t offset, char* out, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(piece.offset + offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) spoolFailed(directory_, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace opcpkg::detail
