/*
 * Carries the bytes of parts between callers and their package. Written bytes go straight to the
 * spool for a stored part; for a deflated one they gather into blocks of up to 1 MiB, which the
 * pool deflates and take joins to the part again. Reads come from the read-ahead's slot or,
 * without one, from an entry opened on the package's own zip handle, where this code checks size
 * and CRC itself. Streams are made on first request and keep their state in the part's Impl or
 * beside a reference to it.
 */
#include <zlib.h>

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <system_error>

#include "Internal.hpp"
#include "Text.hpp"
#include "opcpkg/Errors.hpp"

namespace opcpkg {

using detail::DeflateBlock;
using detail::DeflatePool;

namespace {

// Bytes a deflated part gathers before a block goes to the pool; large
// enough that the sync flushes cost nothing measurable, small enough that a
// single large part keeps every core busy.
constexpr std::size_t kBlockSize = 1 << 20;
// A flush hands a smaller block on only from this size, so that callers
// flushing often do not cut the stream into tiny blocks.
constexpr std::size_t kFlushBlock = 64 << 10;
// The farthest back a deflate match can reach, so a longer dictionary would gain nothing.
constexpr std::size_t kWindow = 32 << 10;

[[noreturn]] void wrongMode(const char* operation) { raise(msgid::opcpkg::WrongMode, {operation}); }

// A finished part's bytes may be in the file already: a write would be lost.
void refuseFinished(const Part::Impl& part, const char* operation) {
    if (part.finished) raise(msgid::opcpkg::WrongMode, {std::string(operation) + ": the part is finished"});
}

[[noreturn]] void corrupt(const Part::Impl& part, const std::string& reason) {
    raise(msgid::opcpkg::CorruptPart, {part.name.toString(), reason});
}

class SpoolOutput final : public PartOutputStream {
public:
    explicit SpoolOutput(Part::Impl& part) : part_(part) {}
    void write(const void* data, std::size_t count) override { part_.write(static_cast<const char*>(data), count); }
    void writeOwned(std::vector<char>&& bytes) override { part_.writeOwned(std::move(bytes)); }
    void flush() override {
        if (!part_.package->writable()) wrongMode("opcpkg::PartOutputStream::flush");
        refuseFinished(part_, "opcpkg::PartOutputStream::flush");
        // A stored part has nothing gathered here. A deflated one with 10 KiB waiting keeps them
        // for the next block, while one with 64 KiB or more submits them now.
        if (part_.compression == CompressionNone || part_.current.size() < kFlushBlock) return;
        try {
            part_.submit();
        } catch (...) {
            // submit may have moved the gathered bytes out already, so the package is marked
            // before the error goes on to the caller.
            part_.package->broken = true;
            throw;
        }
    }

private:
    Part::Impl& part_;
};

// Reads a part front to back through at most one source at a time, slot_ or file_. The source is
// picked by the first read that has to deliver bytes and kept until close.
class EntryInput final : public PartInputStream {
public:
    explicit EntryInput(Part::Impl& part) : part_(part) {}
    ~EntryInput() override { close(); }

    std::size_t read(void* buffer, std::size_t count) override {
        detail::PackageState& package = *part_.package;
        if (!package.zip) wrongMode("opcpkg::PartInputStream::read");
        try {
            boost::this_thread::interruption_point();
        } catch (...) {
            if (package.ahead) package.ahead->halt();
            throw;
        }
        // A failure kept by readAhead is raised again on later reads, until rewind clears it.
        if (!failure_.empty()) corrupt(part_, failure_);
        if (ended_ || count == 0) return 0;
        if (!slot_ && !file_) {
            // aheadRefused remembers a start that gave nothing, so later streams do not try again.
            // When attach gives no slot, readDirect opens the entry instead.
            if (!package.ahead && !package.aheadRefused) startAhead(package);
            if (package.ahead) slot_ = package.ahead->attach(part_.position);
        }
        return slot_ ? readAhead(*package.ahead, static_cast<char*>(buffer), count) : readDirect(buffer, count);
    }

    // Dropping the source makes the next read pick one anew from the start of the part. The count
    // and CRC must restart with it, since the checks at the end cover the whole part.
    void rewind() override {
        close();
        delivered_ = 0;
        crc_ = 0;
        ended_ = false;
        failure_.clear();
    }

    // Can be called repeatedly, because both handles are cleared. The read-ahead may be gone by
    // now, so it is tested before the slot is detached.
    void close() {
        if (file_) zip_fclose(file_);
        file_ = nullptr;
        if (slot_ && part_.package->ahead) part_.package->ahead->detach(slot_);
        slot_.reset();
    }

private:
    static void startAhead(detail::PackageState& package) {
        std::vector<detail::InflateAhead::Entry> entries;
        entries.reserve(package.parts.size());
        for (const std::shared_ptr<Part>& part : package.parts) {
            const Part::Impl& impl = part->impl();
            // Created parts get an entry too, with the last field false, so the entries keep the
            // indices of package.parts.
            entries.push_back({impl.index, impl.declaredSize, impl.declaredCrc, !impl.created});
        }
        try {
            package.ahead = detail::InflateAhead::start(package.zip, std::move(entries));
        } catch (const std::system_error&) {
            // No thread to be had: the streams read on their own.
        }
        package.aheadRefused = !package.ahead;
    }

    std::size_t readAhead(detail::InflateAhead& ahead, char* buffer, std::size_t count) {
        std::size_t got = 0;
        std::string failure;
        if (!ahead.take(*slot_, buffer, count, got, failure, [] { boost::this_thread::interruption_point(); })) {
            close();
            failure_ = failure;
            corrupt(part_, failure);
        }
        // Fewer bytes than asked for mean the end: 10000 bytes read by 4096 come as 4096, 4096 and
        // 1808, the last closing the slot. A part ending exactly on a full read ends with a
        // further read of 0.
        if (got < count) {
            ended_ = true;
            close();
        }
        return got;
    }

    std::size_t readDirect(void* buffer, std::size_t count) {
        detail::PackageState& package = *part_.package;
        if (!file_) {
            file_ = zip_fopen_index(package.zip, part_.index, 0);
            if (!file_) corrupt(part_, zip_strerror(package.zip));
        }
        // One byte more than is left shows a part running past its size at once.
        const std::uint64_t left = part_.declaredSize - delivered_;
        // With 100 bytes declared and 90 delivered, at most 11 are asked for: getting 11 proves
        // the part too long, getting 10 leaves a next request of 1 that should find the end. The
        // difference cannot wrap, as delivered_ is not advanced past the declared size.
        const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(count, left + 1));
        const zip_int64_t n = zip_fread(file_, buffer, ask);
        if (n < 0) corrupt(part_, zip_file_strerror(file_));
        if (n == 0) {
            ended_ = true;
            // The CRC is known only here, after the bytes went out, so a caller has to read until
            // 0 to have them checked. Size comes first, so a truncated part is reported as such
            // and not as a CRC mismatch.
            if (delivered_ != part_.declaredSize) corrupt(part_, "fewer bytes than its declared size");
            if (crc_ != part_.declaredCrc) corrupt(part_, "CRC mismatch");
            return 0;
        }
        if (static_cast<std::uint64_t>(n) > left) corrupt(part_, "more bytes than its declared size");
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, static_cast<const Bytef*>(buffer), static_cast<z_size_t>(n)));
        delivered_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }

    Part::Impl& part_;
    // Through the inflating thread, or else through the package's own handle.
    std::shared_ptr<detail::AheadSlot> slot_;
    zip_file_t* file_ = nullptr;
    std::uint64_t delivered_ = 0;
    std::uint32_t crc_ = 0;
    bool ended_ = false;
    std::string failure_;  // once a check failed, every read fails
};

}  // namespace

void Part::Impl::write(const char* data, std::size_t count) {
    if (!package->writable()) wrongMode("opcpkg::PartOutputStream::write");
    refuseFinished(*this, "opcpkg::PartOutputStream::write");
    try {
        // append counts the bytes before storing them, so after an exception the part's size may
        // no longer match its content; hence the mark on the package.
        append(data, count);
    } catch (...) {
        package->broken = true;
        throw;
    }
}

void Part::Impl::writeOwned(std::vector<char>&& bytes) {
    if (!package->writable()) wrongMode("opcpkg::PartOutputStream::write");
    refuseFinished(*this, "opcpkg::PartOutputStream::write");
    try {
        // The two short paths below do not reach append, which makes this same test itself.
        if (package->cancelled()) package->checkStop();
        // Kept where copying would give the same pieces or blocks: a stored
        // part's piece, or a deflated part's next block begun by them.
        if (compression == CompressionNone) {
            // Both sizes are taken before the move empties the vector; a stored part grows equally
            // in each.
            size += bytes.size();
            storedSize += bytes.size();
            package->spool->append(pieces, std::move(bytes));
            return;
        }
        // A vector of 300 KiB becomes the gathering block itself, without a copy. One of 3 MiB, or
        // one arriving when bytes are already waiting, is cut up by append.
        if (current.empty() && !bytes.empty() && bytes.size() <= kBlockSize) {
            size += bytes.size();
            current = std::move(bytes);
            if (current.size() == kBlockSize) submit();
            return;
        }
        append(bytes.data(), bytes.size());
    } catch (...) {
        package->broken = true;
        throw;
    }
}

void Part::Impl::append(const char* data, std::size_t count) {
    if (package->cancelled()) package->checkStop();
    size += count;
    if (compression == CompressionNone) {
        package->spool->append(pieces, data, count);
        storedSize += count;
        return;
    }
    // A part growing past a small one gathers in a buffer of a whole block,
    // a spare one when there is: growing a fresh one copies and faults.
    if (current.capacity() < kBlockSize && current.size() + count >= kFlushBlock) {
        std::vector<char> buffer = package->takeBlockBuffer();
        buffer.reserve(kBlockSize);
        buffer.insert(buffer.end(), current.begin(), current.end());
        current.swap(buffer);
    }
    // With 900 KiB gathered and 300 KiB arriving, 124 KiB complete the block, which is submitted,
    // and 176 KiB start the next. On a normal return current is therefore shorter than a whole
    // block.
    while (count > 0) {
        const std::size_t take = std::min(count, kBlockSize - current.size());
        current.insert(current.end(), data, data + take);
        data += take;
        count -= take;
        if (current.size() == kBlockSize) submit();
    }
}

// Turns the gathered bytes into a block that can be deflated without waiting for the one before
// it: all it needs from its predecessor is the copied dictionary.
void Part::Impl::submit() {
    if (current.empty()) return;
    auto block = std::make_shared<DeflateBlock>();
    block->level = compression == CompressionFastest ? 1 : 6;
    // Copied before lastInputTail is updated below; afterwards the tail would hold this block's
    // own bytes instead of those before it.
    block->dictionary = lastInputTail;
    if (lastInputTail.capacity() == 0 && !package->spareTails.empty()) {
        // A spare is taken for its capacity alone, so its old content is cleared before the tail
        // is built.
        lastInputTail = std::move(package->spareTails.back());
        package->spareTails.pop_back();
        lastInputTail.clear();
    }
    // The next block is primed with the last 32 KiB of input before it.
    if (current.size() >= kWindow) {
        lastInputTail.assign(current.end() - kWindow, current.end());
    } else {
        // A short block does not fill the window, so older bytes stay in front: a tail of 20 KiB
        // and a block of 20 KiB make 40, of which the first 8 are dropped.
        lastInputTail.insert(lastInputTail.end(), current.begin(), current.end());
        if (lastInputTail.size() > kWindow) {
            lastInputTail.erase(lastInputTail.begin(), lastInputTail.end() - kWindow);
        }
    }
    block->inputSize = current.size();
    block->input = std::move(current);
    // A moved-from vector has no guaranteed content, and append relies on current being empty
    // here.
    current = std::vector<char>();
    // The blocks in flight are bounded, so memory is too.
    const std::size_t limit = 2 * DeflatePool::instance().threads() + 2;
    while (package->pending.size() >= limit) package->collect(true);
    package->pending.push_back(detail::PendingBlock{this, block});
    // The pending entry holds its own reference, so the block stays alive for collecting whatever
    // the pool does with this one.
    DeflatePool::instance().submit(std::move(block));
    package->collect(false);
}

void Part::Impl::take(DeflateBlock& block) {
    if (block.failed) {
        raise(msgid::opcpkg::WriteFailed,
              {package->fileName, "compressing the part " + detail::toUtf8(name.toString()) + " failed"});
    }
    // Gives the CRC of the joined input without reading it again. Blocks must arrive in input
    // order, and the length is that of the uncompressed bytes, not of the output.
    crc = static_cast<std::uint32_t>(crc32_combine(crc, block.crc, static_cast<z_off_t>(block.inputSize)));
    storedSize += block.output.size();
    package->spool->append(pieces, std::move(block.output));
    package->returnBlockBuffer(std::move(block.input));
}

void Part::Impl::closeInput() {
    // The cast holds because getInputStream puts nothing but an EntryInput here.
    if (input) static_cast<EntryInput&>(*input).close();
}

Part::Part(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Part::~Part() = default;

const PartName& Part::getName() const { return impl_->name; }
const ContentType& Part::getContentType() const { return impl_->contentType; }
CompressionType Part::getCompressionType() const { return impl_->compression; }

// The part owns the stream, and repeated calls return the same one, so writing continues where it
// stopped.
PartOutputStream* Part::getOutputStream() {
    if (!impl_->created || !impl_->package->writable()) wrongMode("opcpkg::Part::getOutputStream");
    refuseFinished(*impl_, "opcpkg::Part::getOutputStream");
    if (!impl_->output) impl_->output = std::make_unique<SpoolOutput>(*impl_);
    return impl_->output.get();
}

PartInputStream* Part::getInputStream() {
    if (impl_->created || !impl_->package->zip) wrongMode("opcpkg::Part::getInputStream");
    // A second call returns the stream at its present position; starting over takes a rewind.
    if (!impl_->input) impl_->input = std::make_unique<EntryInput>(*impl_);
    return impl_->input.get();
}

PartOutputStream::~PartOutputStream() = default;
// The fallback for streams that cannot keep the vector: it writes the bytes and leaves the vector
// to the caller.
void PartOutputStream::writeOwned(std::vector<char>&& bytes) { write(bytes.data(), bytes.size()); }
PartInputStream::~PartInputStream() = default;

}  // namespace opcpkg
