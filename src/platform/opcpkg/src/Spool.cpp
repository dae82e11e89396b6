#include "Spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "opcpkg/Errors.hpp"

namespace opcpkg::detail {

namespace {

// Small writes are gathered into pieces of up to this size.
constexpr std::size_t kPieceSize = 1 << 20;
constexpr std::size_t kFirstPiece = 4 << 10;

[[noreturn]] void spoolFailed(const std::string& directory, int error) {
    raise(msgid::opcpkg::WriteFailed, {directory, std::string("temporary file: ") + std::strerror(error)});
}

}  // namespace

Spool::Spool(std::string directory, std::size_t memoryBound) : directory_(std::move(directory)), bound_(memoryBound) {}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::append(std::vector<Piece>& pieces, std::vector<char>&& bytes) {
    if (bytes.empty()) return;
    if (inMemory_ + bytes.size() <= bound_) {
        inMemory_ += bytes.size();
        Piece piece;
        piece.bytes = std::move(bytes);
        pieces.push_back(std::move(piece));
        return;
    }
    append(pieces, bytes.data(), bytes.size());
}

void Spool::append(std::vector<Piece>& pieces, const char* data, std::size_t count) {
    while (count > 0) {
        if (!pieces.empty() && pieces.back().length == 0 && !pieces.back().bytes.empty()) {
            std::vector<char>& last = pieces.back().bytes;
            const std::size_t room = std::min(last.capacity() - last.size(), count);
            if (room > 0) {
                last.insert(last.end(), data, data + room);
                inMemory_ += room;
                data += room;
                count -= room;
                continue;
            }
        }
        if (inMemory_ + count <= bound_) {
            // Pieces start small and double, so that many small parts cost
            // little and large ones few pieces.
            const std::size_t previous =
                pieces.empty() || pieces.back().length ? kFirstPiece / 2 : pieces.back().bytes.capacity();
            const std::size_t room = static_cast<std::size_t>(bound_ - inMemory_);
            Piece piece;
            piece.bytes.reserve(std::min(room, std::max(count, std::min(kPieceSize, 2 * previous))));
            const std::size_t take = count;
            piece.bytes.assign(data, data + take);
            inMemory_ += take;
            pieces.push_back(std::move(piece));
            data += take;
            count -= take;
            continue;
        }
        const std::uint64_t offset = writeFile(data, count);
        if (!pieces.empty() && pieces.back().length > 0 && pieces.back().offset + pieces.back().length == offset) {
            pieces.back().length += count;
        } else {
            Piece piece;
            piece.offset = offset;
            piece.length = count;
            pieces.push_back(std::move(piece));
        }
        count = 0;
    }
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
