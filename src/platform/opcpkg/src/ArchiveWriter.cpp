/*
 * Writes a zip container at a package's path: a local header and the bytes for each item, then the
 * central directory and end records, with zip64 fields where numbers outgrow the plain ones. Each
 * add checksums stored in-memory pieces on several threads, then queues headers and borrowed bytes
 * in Output, which batches them into writes at tracked offsets. finish comes last: it builds the
 * directory from the entries kept by add and commits the Destination. A stream destroyed
 * uncommitted truncates the file written in place or removes the temporary one. Stop requests are
 * polled between batches and travel as Stopped to the public calls.
 */
#include "ArchiveWriter.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include "Internal.hpp"
#include "opcpkg/Errors.hpp"

namespace opcpkg::detail {

namespace {

// Both limits double as zip64 markers, so a value equal to the limit already needs the wide field:
// a plain 0xFFFFFFFF would be read as "look in the zip64 record". Hence the comparisons below use
// >=.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
constexpr std::uint16_t kVersionPlain = 20;  // deflate
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeBy = (3 << 8) | kVersionZip64;  // Unix
// A regular file with rw-r--r--; centralEntry places it in the upper 16 bits of the external
// attributes, where Unix tools look for the mode.
constexpr std::uint32_t kFileMode = 0100644;
// Bytes written between checks for cancel and interruption.
constexpr std::uint64_t kBatch = 16 << 20;
// Writeback of what is written starts in steps of this size, so that the
// disk works while the rest is still being written.
constexpr std::uint64_t kWritebackStep = 32 << 20;
// Bytes one thread checksums at a time.
constexpr std::size_t kCrcSlice = 4 << 20;
constexpr std::size_t kCopyBuffer = 4 << 20;

// Little-endian fields of the container's records.
class Record {
public:
    Record& u16(std::uint16_t v) { return put(v, 2); }
    Record& u32(std::uint32_t v) { return put(v, 4); }
    Record& u64(std::uint64_t v) { return put(v, 8); }
    Record& text(const std::string& s) {
        bytes += s;
        return *this;
    }
    std::string bytes;

private:
    // Appends the n lowest bytes of v, lowest first, whatever the machine's byte order:
    // u16(0x1234) appends 0x34, then 0x12.
    Record& put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
};

struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01
};

DosTime dosNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    DosTime d;
    // The date field counts years from 1980 and cannot hold earlier ones, so those keep the
    // default of 1980-01-01, 00:00.
    if (!localtime_r(&now, &t) || t.tm_year < 80) return d;
    // Seconds are halved to fit five bits: 13:45:31 gives (13 << 11) | (45 << 5) | 15 = 28079,
    // which reads back as 13:45:30.
    d.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    d.date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    return d;
}

// Raised inside the writer when asked to stop; the caller turns it into the
// error checkStop raises.
struct Stopped {};

// Only looks: interruption_requested leaves a pending interruption in place, so it can still be
// raised once the stack has unwound to the public call. It reports on the calling thread, so this
// has to run on the writing thread, not on a helper.
bool stopRequested(const PackageState& s, const std::atomic<bool>* halt) {
    return s.cancelled() || (halt && halt->load()) || boost::this_thread::interruption_requested();
}

// The CRC of every in-memory piece of the stored items, on several threads;
// pieces in the spool file are left to the copy, which reads them anyway.
std::vector<std::vector<std::uint32_t>> storedPieceCrcs(const std::vector<ArchiveItem>& items) {
    struct Slice {
        const char* data;
        std::size_t size;
        std::uint32_t crc;
    };
    std::vector<Slice> slices;
    // One list per item, in item order; deflated items and items without pieces keep an empty
    // list.
    std::vector<std::vector<std::uint32_t>> crcs(items.size());
    for (const ArchiveItem& item : items) {
        if (item.deflated || !item.pieces) continue;
        for (const Spool::Piece& piece : *item.pieces) {
            if (piece.inFile()) continue;
            const std::size_t n = static_cast<std::size_t>(piece.size());
            // A piece of 10 MiB becomes slices of 4, 4 and 2 MiB; an empty piece adds none and
            // ends with CRC 0.
            for (std::size_t at = 0; at < n; at += kCrcSlice)
                slices.push_back(Slice{piece.data() + at, std::min(kCrcSlice, n - at), 0});
        }
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // fetch_add hands each index to exactly one thread, so slices are filled without a lock.
        // The vector must not grow once a helper runs, and the results are read only after the
        // joins.
        for (std::size_t i; (i = next.fetch_add(1)) < slices.size();) {
            Slice& slice = slices[i];
            slice.crc = static_cast<std::uint32_t>(
                crc32_z(0, reinterpret_cast<const Bytef*>(slice.data), static_cast<z_size_t>(slice.size)));
        }
    };
    // At least two slices per thread, at most 16 threads: 9 slices on 8 cores give min(8, 4, 16) =
    // 4, the caller and three helpers. With no more than one slice the result is 0 and the caller
    // works alone. The inner max covers hardware_concurrency returning 0 when it does not know.
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), slices.size() / 2, 16});
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: the work still gets done.
    }
    work();
    for (std::thread& t : helpers) t.join();

    // k walks the slices in the order the first loop made them. Both loops must skip the same
    // items and pieces and step by the same slice size, or CRCs end up with the wrong piece.
    std::size_t k = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ArchiveItem& item = items[i];
        if (item.deflated || !item.pieces) continue;
        for (const Spool::Piece& piece : *item.pieces) {
            std::uint32_t crc = 0;
            if (!piece.inFile()) {
                const std::size_t n = static_cast<std::size_t>(piece.size());
                for (std::size_t at = 0; at < n; at += kCrcSlice, ++k)
                    crc = static_cast<std::uint32_t>(
                        crc32_combine(crc, slices[k].crc, static_cast<z_off_t>(slices[k].size)));
            }
            // A piece in the spool file gets a 0 as placeholder, so that index k here is index k
            // in the item's pieces.
            crcs[i].push_back(crc);
        }
    }
    return crcs;
}

// The file being written: gathers borrowed bytes and writes them in large
// vectored writes at known offsets.
class Output {
public:
    Output(PackageState& s, int fd, const std::atomic<bool>* halt) : s_(s), fd_(fd), halt_(halt) {}

    std::uint64_t position() const { return end_; }

    // Borrows the bytes until the next flush.
    void add(const void* data, std::size_t count) {
        if (count == 0) return;
        // The batch is one contiguous run in the file from start_; only its first entry sets the
        // offset.
        if (iov_.empty()) start_ = end_;
        iov_.push_back(iovec{const_cast<void*>(data), count});
        end_ += count;
        pending_ += count;
        // The entry limit is what one pwritev accepts; the byte limit keeps the checks for a stop
        // at regular distances.
        if (iov_.size() >= IOV_MAX || pending_ >= kBatch) flush();
    }
    // Leaves room for bytes written later with writeAt.
    void skip(std::uint64_t count) {
        // What is gathered has to go out before end_ jumps, because a batch is written without
        // gaps from start_.
        flush();
        end_ += count;
    }
    // Writes at once and leaves end_ and the gathered batch alone; meant for a range reserved by
    // skip.
    void writeAt(std::uint64_t offset, const void* data, std::size_t count) {
        iovec one{const_cast<void*>(data), count};
        writeAll(&one, 1, offset);
    }

    void flush() {
        if (!iov_.empty()) {
            writeAll(iov_.data(), iov_.size(), start_);
            iov_.clear();
            pending_ = 0;
        }
        if (end_ - writebackFrom_ >= kWritebackStep) startWriteback();
        // Checked even when nothing was gathered, so each flush is a point where writing can stop.
        // The bytes of the batch are already written by then; the Destination undoes them.
        if (stopRequested(s_, halt_)) throw Stopped();
    }

    // Once writeback has begun: waits until everything written is on the
    // disk together with the file's block allocation, so that the final sync
    // commits little more than what follows. Advice like the writeback: the
    // final sync reports what fails.
    void awaitWriteback() {
        // Still 0 means that no writeback was started, so a small archive is not made to wait
        // here.
        if (writebackFrom_ == 0) return;
        (void)::fdatasync(fd_);
    }
    // Starts writeback of what is written and not yet on its way.
    void startWriteback() {
        if (end_ == writebackFrom_) return;
        // Advice: the writes stand whether or not writeback starts now.
        (void)::sync_file_range(fd_, static_cast<off_t>(writebackFrom_), static_cast<off_t>(end_ - writebackFrom_),
                                SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = end_;
    }

private:
    // Writes everything despite short writes, using up the iovec array as it goes. With entries of
    // 100 and 50 bytes and a write of 120, the first entry is dropped, and the second moves on by
    // 20 and keeps 30 for the next call.
    void writeAll(iovec* iov, std::size_t count, std::uint64_t offset) {
        while (count > 0) {
            const int n = static_cast<int>(std::min<std::size_t>(count, IOV_MAX));
            const ssize_t done = ::pwritev(fd_, iov, n, static_cast<off_t>(offset));
            if (done < 0) {
                // Interrupted by a signal before any byte was written: the same call is simply
                // repeated.
                if (errno == EINTR) continue;
                raise(msgid::opcpkg::WriteFailed, {s_.fileName, std::strerror(errno)});
            }
            // Without this, a call that makes no progress would be repeated forever.
            if (done == 0) raise(msgid::opcpkg::WriteFailed, {s_.fileName, "no byte written"});
            offset += static_cast<std::uint64_t>(done);
            std::size_t left = static_cast<std::size_t>(done);
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                ++iov;
                --count;
            }
            if (count > 0) {
                iov->iov_base = static_cast<char*>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
        }
    }

    PackageState& s_;
    int fd_;
    const std::atomic<bool>* halt_;
    std::vector<iovec> iov_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t writebackFrom_ = 0;
};

// Where the archive goes, and how to undo it.
class Destination {
public:
    explicit Destination(PackageState& s) : s_(s) {
        struct stat st {};
        // Only an existing, regular, empty file is written in place, since truncating it again
        // restores it fully. Anything else, or a failure to open it for writing, leads to a
        // temporary file.
        if (::stat(s.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
            fd_ = ::open(s.path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ >= 0) return;
        }
        // Beside the file, so the rename stays within one file system.
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
            temporary_ = s.path + "." + std::to_string(::getpid()) + "-" + std::to_string(tick % 1000000007) + "-" +
                         std::to_string(attempt) + ".tmp";
            // O_EXCL makes a name that is already taken fail instead of opening someone else's
            // file; the loop then tries another name. Errors other than EEXIST end it at once.
            fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt > 100))
                raise(msgid::opcpkg::CannotOpen, {s.fileName, std::strerror(errno)});
        }
    }
    ~Destination() {
        if (committed_) return;
        // An empty temporary_ means writing in place, where the undo is a truncation back to zero
        // bytes.
        if (temporary_.empty()) {
            if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
                // Nothing more to undo with: the error that brought us here stands.
            }
        } else {
            ::unlink(temporary_.c_str());
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    int fd() const { return fd_; }

    void commit() {
        const int fd = fd_;
        // Cleared before the close so that the destructor cannot close the same descriptor again,
        // even if this close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            if (!temporary_.empty()) ::unlink(temporary_.c_str());
            committed_ = true;
            raise(msgid::opcpkg::WriteFailed, {s_.fileName, std::strerror(errno)});
        }
        // The file appears under its real name only here, complete, replacing the old one in a
        // single step. Written in place, it needs no rename.
        if (!temporary_.empty() && ::rename(temporary_.c_str(), s_.path.c_str()) != 0) {
            // Kept because the unlink may overwrite errno.
            const int error = errno;
            ::unlink(temporary_.c_str());
            committed_ = true;
            raise(msgid::opcpkg::WriteFailed, {s_.fileName, std::strerror(error)});
        }
        committed_ = true;
    }

private:
    PackageState& s_;
    int fd_ = -1;
    std::string temporary_;
    bool committed_ = false;
};

struct Placed {
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    // Decided once per item and used for both its local header and its central entry, so that the
    // two agree.
    bool zip64Sizes = false;
};

std::string localHeader(const ArchiveItem& item, const Placed& at, const DosTime& when) {
    Record r;
    r.u32(0x04034b50).u16(at.zip64Sizes ? kVersionZip64 : kVersionPlain).u16(0).u16(item.deflated ? 8 : 0);
    r.u16(when.time).u16(when.date).u32(at.crc);
    if (at.zip64Sizes) {
        r.u32(kMax32).u32(kMax32);
    } else {
        r.u32(static_cast<std::uint32_t>(item.storedSize)).u32(static_cast<std::uint32_t>(item.size));
    }
    r.u16(static_cast<std::uint16_t>(item.name.size())).u16(at.zip64Sizes ? 20 : 0).text(item.name);
    // The extra field is 20 bytes: a 4-byte head and two 8-byte sizes. Here the full size comes
    // before the stored size, the reverse of the plain fields above.
    if (at.zip64Sizes) r.u16(0x0001).u16(16).u64(item.size).u64(item.storedSize);
    return r.bytes;
}

// Must equal the length localHeader produces, because addItem reserves this room before the header
// can be built. For the name "runs/a.json" it is 30 + 11 = 41, or 61 with zip64 sizes.
std::uint64_t localHeaderSize(const ArchiveItem& item, bool zip64Sizes) {
    return 30 + item.name.size() + (zip64Sizes ? 20 : 0);
}

void centralEntry(Record& r, const ArchiveItem& item, const Placed& at, const DosTime& when) {
    const bool zip64Offset = at.offset >= kMax32;
    const bool zip64 = at.zip64Sizes || zip64Offset;
    // Only the values that outgrew their plain fields go into the extra field: 16 for both sizes,
    // 8 for the offset. A small item beyond 4 GiB thus has 8 bytes of data, 12 with the head.
    const std::uint16_t extra = static_cast<std::uint16_t>((at.zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0));
    r.u32(0x02014b50).u16(kMadeBy).u16(zip64 ? kVersionZip64 : kVersionPlain).u16(0).u16(item.deflated ? 8 : 0);
    r.u16(when.time).u16(when.date).u32(at.crc);
    if (at.zip64Sizes) {
        r.u32(kMax32).u32(kMax32);
    } else {
        r.u32(static_cast<std::uint32_t>(item.storedSize)).u32(static_cast<std::uint32_t>(item.size));
    }
    r.u16(static_cast<std::uint16_t>(item.name.size())).u16(extra ? extra + 4 : 0).u16(0);
    r.u16(0).u16(0).u32(kFileMode << 16).u32(zip64Offset ? kMax32 : static_cast<std::uint32_t>(at.offset));
    r.text(item.name);
    if (extra) {
        r.u16(0x0001).u16(extra);
        if (at.zip64Sizes) r.u64(item.size).u64(item.storedSize);
        if (zip64Offset) r.u64(at.offset);
    }
}

void endRecords(Record& r, std::uint64_t entries, std::uint64_t cdOffset, std::uint64_t cdSize) {
    const bool zip64 = entries >= kMax16 || cdOffset >= kMax32 || cdSize >= kMax32;
    if (zip64) {
        // The zip64 end record directly follows the directory, so its offset is where the
        // directory ends; the locator after it carries that offset.
        const std::uint64_t record = cdOffset + cdSize;
        // 44 is the length of the record after its signature and this length field: 2 + 2 + 4 + 4
        // + 4 * 8.
        r.u32(0x06064b50).u64(44).u16(kMadeBy).u16(kVersionZip64).u32(0).u32(0);
        r.u64(entries).u64(entries).u64(cdSize).u64(cdOffset);
        r.u32(0x07064b50).u32(0).u64(record).u32(1);
    }
    // The plain end record is written in both cases; values too large for it are replaced by the
    // markers, which send readers to the zip64 record.
    const std::uint16_t count = entries >= kMax16 ? kMax16 : static_cast<std::uint16_t>(entries);
    r.u32(0x06054b50).u16(0).u16(0).u16(count).u16(count);
    r.u32(cdSize >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdSize));
    r.u32(cdOffset >= kMax32 ? kMax32 : static_cast<std::uint32_t>(cdOffset));
    r.u16(0);
}

// The entry of an item written, for the central directory.
struct Written {
    std::string name;
    bool deflated;
    std::uint64_t size;
    std::uint64_t storedSize;
    Placed at;
};

}  // namespace

struct ArchiveStream::Impl {
    Impl(PackageState& s, const std::atomic<bool>* halt)
        : s(s), halt(halt), destination(s), out(s, destination.fd(), halt), when(dosNow()) {}

    void add(const std::vector<ArchiveItem>& items, bool ahead);
    void addItem(const ArchiveItem& item, const std::vector<std::uint32_t>& pieceCrcs);
    void finish();

    PackageState& s;
    const std::atomic<bool>* halt;
    // Must stay declared before out: members are initialised in this order, and out takes its
    // descriptor from here.
    Destination destination;
    Output out;
    // Taken once, so local headers and directory entries carry the same time however long the
    // writing lasts.
    const DosTime when;
    std::vector<Written> written;
    std::deque<std::string> headers;  // borrowed by out until add ends
    std::vector<char> copy;
};

void ArchiveStream::Impl::add(const std::vector<ArchiveItem>& items, bool ahead) {
    const std::vector<std::vector<std::uint32_t>> pieceCrcs = storedPieceCrcs(items);
    // The checksum pass does not look for a stop itself, so a request made meanwhile is noticed
    // here, before anything of these items is written.
    if (stopRequested(s, halt)) throw Stopped();
    for (std::size_t i = 0; i < items.size(); ++i) addItem(items[i], pieceCrcs[i]);
    // The queue still borrows the headers and the caller's bytes. After this flush the headers can
    // be dropped, and the caller may release the items once add returns.
    out.flush();
    headers.clear();
    // Items written ahead of the end reach the disk while the rest is made,
    // which leaves the final sync less to wait for; a writer of its own
    // thread waits for the items before these, so that little is left.
    if (ahead) out.awaitWriteback();
    out.startWriteback();
}

void ArchiveStream::Impl::addItem(const ArchiveItem& item, const std::vector<std::uint32_t>& pieceCrcs) {
    Placed at;
    at.offset = out.position();
    at.zip64Sizes = item.size >= kMax32 || item.storedSize >= kMax32;
    // Holds for deflated items, whose CRC comes with the item; for stored ones it is worked out
    // below.
    at.crc = item.crc;
    bool filePieces = false;
    if (item.pieces) {
        for (const Spool::Piece& piece : *item.pieces) filePieces = filePieces || piece.inFile();
    }
    if (!item.deflated) {
        at.crc = 0;
        if (!item.pieces) {
            at.crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(item.bytes.data()),
                                                        static_cast<z_size_t>(item.bytes.size())));
        } else if (!filePieces) {
            // Joins the piece CRCs in order without reading the bytes again: crc32_combine needs
            // only the CRC so far, the next piece's CRC and that piece's length.
            for (std::size_t k = 0; k < item.pieces->size(); ++k)
                at.crc = static_cast<std::uint32_t>(
                    crc32_combine(at.crc, pieceCrcs[k], static_cast<z_off_t>((*item.pieces)[k].size())));
        }
    }
    // A stored item with bytes in the spool file learns its CRC while
    // they are copied: its header follows.
    const bool headerLater = !item.deflated && filePieces;
    if (headerLater) {
        // The header's length is known already, since it depends only on the name and the sizes;
        // just the CRC is still open.
        out.skip(localHeaderSize(item, at.zip64Sizes));
    } else {
        // A deque keeps its strings where they are when it grows, so the pointers queued for
        // earlier headers stay valid.
        headers.push_back(localHeader(item, at, when));
        out.add(headers.back().data(), headers.back().size());
    }
    if (!item.pieces) {
        out.add(item.bytes.data(), item.bytes.size());
    } else {
        std::uint32_t crc = 0;
        for (std::size_t k = 0; k < item.pieces->size(); ++k) {
            const Spool::Piece& piece = (*item.pieces)[k];
            if (!piece.inFile()) {
                out.add(piece.data(), static_cast<std::size_t>(piece.size()));
                // Memory and file pieces can alternate, so the running CRC has to take each piece
                // in its place.
                if (headerLater)
                    crc = static_cast<std::uint32_t>(
                        crc32_combine(crc, pieceCrcs[k], static_cast<z_off_t>(piece.size())));
                continue;
            }
            out.flush();  // the copy buffer is reused
            if (copy.empty()) copy.resize(kCopyBuffer);
            // A piece of 10 MiB passes through the 4 MiB buffer in rounds of 4, 4 and 2 MiB.
            for (std::uint64_t done = 0; done < piece.size();) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(copy.size(), piece.size() - done));
                s.spool->readFile(piece, done, copy.data(), n);
                if (headerLater)
                    crc = static_cast<std::uint32_t>(
                        crc32_z(crc, reinterpret_cast<const Bytef*>(copy.data()), static_cast<z_size_t>(n)));
                out.add(copy.data(), n);
                // Has to come before the next round overwrites the buffer, which the queue only
                // borrows.
                out.flush();
                done += n;
            }
        }
        if (headerLater) {
            // Set before the header is built and before the entry is recorded below, so both carry
            // the final CRC.
            at.crc = crc;
            const std::string header = localHeader(item, at, when);
            out.flush();
            out.writeAt(at.offset, header.data(), header.size());
        }
    }
    for (const ArchiveItem::Span& span : item.tail) out.add(span.data, span.size);
    // Copies what the directory needs, because the item and its pieces may be gone by the time
    // finish runs.
    written.push_back(Written{item.name, item.deflated, item.size, item.storedSize, at});
}

void ArchiveStream::Impl::finish() {
    Record central;
    for (const Written& w : written) {
        ArchiveItem item;
        item.name = w.name;
        item.deflated = w.deflated;
        item.size = w.size;
        item.storedSize = w.storedSize;
        centralEntry(central, item, w.at, when);
    }
    const std::uint64_t cdOffset = out.position();
    // Measured before endRecords appends to the same buffer, as the size must cover the directory
    // entries alone.
    const std::uint64_t cdSize = central.bytes.size();
    endRecords(central, written.size(), cdOffset, cdSize);
    out.add(central.bytes.data(), central.bytes.size());
    // The last point where a stop takes effect; it leaves the destination uncommitted, and so
    // undone. The commit follows only when every byte has been written.
    out.flush();
    destination.commit();
}

namespace {

// Runs a step of the stream, turning a stop into the error checkStop raises.
template <typename Step>
void stopping(PackageState& s, Step step) {
    try {
        step();
    } catch (const Stopped&) {
        // If checkStop returns without raising, the line after it raises Cancelled, so a stopped
        // step never looks like a finished one.
        s.checkStop();
        raise(msgid::opcpkg::Cancelled, {s.fileName});
    }
}

}  // namespace

std::string deflateWhole(const std::string& bytes) {
    z_stream z{};
    // Negative window bits give raw deflate without zlib's header and checksum, the form zip
    // entries hold.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    // A single call has to take all the input and finish, which is why the output was sized from
    // deflateBound; any result but Z_STREAM_END counts as a failure.
    const int rc = deflate(&z, Z_FINISH);
    // avail_out is the part left unused, so this trims the buffer to the compressed length.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::bad_alloc();
    return out;
}

ArchiveStream::ArchiveStream(PackageState& s, const std::atomic<bool>* halt) : impl_(std::make_unique<Impl>(s, halt)) {}
ArchiveStream::~ArchiveStream() = default;

void ArchiveStream::add(const std::vector<ArchiveItem>& items, bool ahead) {
    stopping(impl_->s, [&] { impl_->add(items, ahead); });
}

void ArchiveStream::finish() {
    stopping(impl_->s, [&] { impl_->finish(); });
}

}  // namespace opcpkg::detail
