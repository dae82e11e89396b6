#pragma once

#include <zip.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DeflatePool.hpp"
#include "InflateAhead.hpp"
#include "Spool.hpp"
#include "opcpkg/Package.hpp"

namespace opcpkg::detail {

// Item names and types of the container's own entries.
inline const std::string kContentTypesItem = "[Content_Types].xml";
inline const std::string kRelationshipsItem = "_rels/.rels";
inline const std::u16string kCorePropertiesName = u"/docProps/core.xml";
inline const std::u16string kCorePropertiesType = u"application/vnd.openxmlformats-package.core-properties+xml";
inline const std::u16string kCorePropertiesRelType =
    u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline const char* const kRelationshipsType = "application/vnd.openxmlformats-package.relationships+xml";

struct PackageState;

// A deflated part's block on its way through the pool.
struct PendingBlock {
    Part::Impl* part;
    std::shared_ptr<DeflateBlock> block;
};

// What every part of a package shares with it; parts outlive their package,
// so they reach it only through this.
struct PackageState {
    std::u16string fileName;
    std::string path;  // UTF-8
    std::u16string creator;
    int mode = -1;
    zip_t* zip = nullptr;  // the file's archive (read and modify modes)
    std::uint64_t fileSize = 0;
    std::unique_ptr<Spool> spool;
    std::deque<PendingBlock> pending;  // blocks given to the pool, oldest first
    // Set by Package::cancel from any thread.
    std::shared_ptr<std::atomic<bool>> cancelRequest;

    bool cancelled() const { return cancelRequest && cancelRequest->load(); }

    // Set when a write failed part-way (no space, interrupted, cancelled):
    // the parts no longer hold what was written, so close refuses to write.
    bool broken = false;

    std::vector<std::shared_ptr<Part>> parts;
    std::unordered_map<std::u16string, std::size_t> byFoldedName;
    std::vector<Relationship> relationships;
    std::unordered_set<std::u16string> relationshipIds;
    unsigned nextRelationshipId = 1;

    bool writable() const { return mode == Package::CreateMode || mode == Package::ModifyMode; }

    // Input buffers of blocks done, kept for the next blocks: a fresh
    // buffer of a block's size costs its page faults again.
    std::vector<std::vector<char>> spareBlockBuffers;
    std::vector<char> takeBlockBuffer() {
        if (spareBlockBuffers.empty()) return std::vector<char>();
        std::vector<char> buffer = std::move(spareBlockBuffers.back());
        spareBlockBuffers.pop_back();
        buffer.clear();
        return buffer;
    }
    void returnBlockBuffer(std::vector<char>&& buffer) {
        // A buffer a caller handed over may be smaller than a block: kept,
        // it would only be grown again.
        if (buffer.capacity() >= kSpareBlockCapacity && spareBlockBuffers.size() < kSpareBlockBuffers)
            spareBlockBuffers.push_back(std::move(buffer));
    }
    static constexpr std::size_t kSpareBlockBuffers = 8;
    static constexpr std::size_t kSpareBlockCapacity = std::size_t(1) << 20;
    // The last-input buffers of finished parts, which write no more blocks,
    // kept for the parts that follow: each part needs one, fresh ones fault.
    std::vector<std::vector<char>> spareTails;
    static constexpr std::size_t kSpareTails = 256;

    // Takes finished blocks off the front of pending, in order; with wait,
    // until one more block is done (interruptible).
    void collect(bool wait);
    // Waits for every pending block.
    void drain();
    // Raises boost::thread_interrupted or Cancelled when asked to stop.
    void checkStop() const;

    // ---- reading ----
    // Inflates the parts for their streams, made at the first read; while it
    // lives only its thread uses zip. Refused when no thread is to be had
    // (streams then read through zip themselves).
    std::unique_ptr<InflateAhead> ahead;
    bool aheadRefused = false;
    // Closes every part's input and stops the inflating thread.
    void stopReading();
};

}  // namespace opcpkg::detail

namespace opcpkg {

class Part::Impl {
public:
    Impl(std::shared_ptr<detail::PackageState> package, PartName name, ContentType type, CompressionType compression)
        : package(std::move(package)), name(std::move(name)), contentType(std::move(type)), compression(compression) {}

    std::shared_ptr<detail::PackageState> package;
    PartName name;
    ContentType contentType;
    CompressionType compression;

    // A part made by createPart: its spooled (compressed) bytes.
    bool created = false;
    std::vector<detail::Spool::Piece> pieces;
    std::vector<char> current;        // bytes not yet handed to the pool
    std::vector<char> lastInputTail;  // the previous block's last 32 KiB
    std::uint64_t size = 0;           // bytes written
    std::uint64_t storedSize = 0;     // bytes spooled
    std::uint32_t crc = 0;            // of the bytes spooled so far (deflated parts)
    std::uint64_t blocksOut = 0;      // blocks given to the pool, not yet collected
    // After Package::finishParts: no more bytes; once handed, the part
    // belongs to the package's writer thread, which writes it.
    bool finished = false;
    bool handed = false;

    // A part of the file: its entry.
    zip_uint64_t index = 0;
    std::uint64_t declaredSize = 0;
    std::uint32_t declaredCrc = 0;
    std::size_t position = 0;  // in the package's list of parts

    std::unique_ptr<PartOutputStream> output;
    std::unique_ptr<PartInputStream> input;

    // Bytes of a created part arriving.
    void write(const char* data, std::size_t count);
    // The same for bytes the part may keep without a copy.
    void writeOwned(std::vector<char>&& bytes);
    void append(const char* data, std::size_t count);
    // Hands the gathered bytes to the pool (deflated parts).
    void submit();
    // Takes one finished block in.
    void take(detail::DeflateBlock& block);
    // Called by close before the archive is written or dropped.
    void closeInput();
};

}  // namespace opcpkg
