#include "kivstore/storage/ChunkCopier.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "storage.ChunkCopier";

// A page ends after this many chunks or once its bytes pass the bound; it
// always holds at least one chunk.
const std::uint64_t kPageChunks = 256;
const std::uint64_t kPageBytes = 32u * 1024u * 1024u;

// MinMaxDirectReadOkay written in the bulk update; static, so the pending
// update reads it at its commit.
const std::int32_t kMinMaxStale = 0;

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

// One source chunk as read, with its own copies of the blobs' bytes.
struct CopiedChunk {
    std::int32_t numPoints = 0;
    std::int32_t chunkNum = 0;
    double startTime = 0.0;
    double endTime = 0.0;
    bool hasTimePart = false;
    double increment = 0.0;
    double origin = 0.0;
    std::int32_t startIndex = 0;
    std::int32_t gridLength = 0;
    std::vector<double> times;
    std::vector<std::uint64_t> epochs;
    std::vector<char> values;
    std::vector<std::uint64_t> dims;
};

// The page query of one connection: a signal's chunks from a ChunkNum on,
// ascending (ties by id), each with its first TimeChunk and DataChunk.
class CopyQuery : public ConnectionCache {
public:
    explicit CopyQuery(ObjectManager& manager) {
        const orq::ClassHandle chunkClass = manager.requireClass(strings::Chunk);
        const orq::ClassHandle timeClass = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle dataClass = manager.requireClass(strings::DataChunk);
        const orq::PropertyHandle chunkNumProperty = ObjectManager::requireProperty(chunkClass, strings::ChunkNum);
        query = manager.createObjectQuery();
        query->addObjectConstraint(ObjectManager::requireProperty(chunkClass, strings::Signal), true, &signal);
        query->addConstraint(chunkNumProperty, orq::MatchGreaterOrEqual, &fromChunkNum);
        query->addResultProperty(ObjectManager::requireProperty(chunkClass, strings::NumPoints), &row.numPoints);
        query->addResultProperty(ObjectManager::requireProperty(chunkClass, strings::StartTime), &row.startTime);
        query->addResultProperty(ObjectManager::requireProperty(chunkClass, strings::EndTime), &row.endTime);
        query->addResultProperty(chunkNumProperty, &row.chunkNum);
        query->addOptionalSubObjectConstraint(ObjectManager::requireProperty(timeClass, strings::Chunk), chunkClass, 1,
                                              0);
        query->addResultObject(timeClass, &timeRow, 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedTimeInc), &row.increment,
                                 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartTime),
                                 &row.origin, 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartIndex),
                                 &row.startIndex, 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::CompressedTimeLen), &row.gridLength,
                                 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::BlobData), &times, 1);
        query->addResultProperty(ObjectManager::requireProperty(timeClass, strings::EpochBlobData), &epochs, 1);
        query->addOptionalSubObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), chunkClass, 2,
                                              0);
        query->addResultProperty(ObjectManager::requireProperty(dataClass, strings::BlobData), &values, 2);
        query->addResultProperty(ObjectManager::requireProperty(dataClass, strings::Dimensions), &dims, 2);
        query->setOrderByProperty(chunkNumProperty, orq::Query::Ascending);
    }

    // Up to kPageChunks chunks after the first `skip` rows of ChunkNum
    // `from` on, appended to page; true when the signal has more.
    bool readPage(const orq::ObjectHandle& of, std::int32_t from, std::uint64_t skip, std::uint64_t elementSize,
                  std::vector<CopiedChunk>& page) {
        signal = of;
        fromChunkNum = from;
        query->setLimit(skip + kPageChunks);
        std::uint64_t bytes = 0;
        std::uint64_t seen = 0;
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) {
            if (seen++ < skip) continue;
            if (page.size() == kPageChunks || (!page.empty() && bytes >= kPageBytes)) return true;
            page.push_back(take(elementSize));
            const CopiedChunk& c = page.back();
            bytes += c.times.size() * 8 + c.epochs.size() * 8 + c.values.size();
        }
        // A full page may have been the last one; the next read then finds none.
        return page.size() == kPageChunks;
    }

private:
    // The current row, its lent blobs copied up to where the samples end.
    CopiedChunk take(std::uint64_t elementSize) {
        CopiedChunk c = row;
        c.hasTimePart = !timeRow.isNull();
        const std::uint64_t points = row.numPoints > 0 ? static_cast<std::uint64_t>(row.numPoints) : 0;
        copyWords(times, points, c.times);
        copyWords(epochs, points, c.epochs);
        copyWords(dims, std::numeric_limits<std::uint64_t>::max(), c.dims);
        std::uint64_t count = values.size;
        if (elementSize != 0) {
            std::uint64_t samples = points;
            for (const std::uint64_t d : c.dims) samples = saturatingProduct(samples, d);
            count = std::min(count, saturatingProduct(samples, elementSize));
        }
        c.values.resize(count);
        if (count != 0) std::memcpy(c.values.data(), values.data, count);
        return c;
    }

    template <class Word>
    static void copyWords(const orq::BlobView& blob, std::uint64_t limit, std::vector<Word>& out) {
        const std::uint64_t words = std::min<std::uint64_t>(blob.size / sizeof(Word), limit);
        out.resize(words);
        if (words != 0) std::memcpy(out.data(), blob.data, words * sizeof(Word));
    }

    std::unique_ptr<orq::Query> query;
    orq::ObjectHandle signal;
    std::int32_t fromChunkNum = 0;
    CopiedChunk row;
    orq::ObjectHandle timeRow;
    orq::BlobView times, epochs, values, dims;
};

}  // namespace

// The walk of the time parts made so far.
struct ChunkCopier::Placement {
    std::int64_t pointsBefore = 0;
    bool started = false;
    bool compressedFirst = false;
    double origin = 0.0;

    // Places the block and steps the walk past it.
    void place(ChunkObjectsInput& in, const CopiedChunk& c, bool& placed) {
        const bool compressed = c.increment > 0.0;
        if (!started) {
            started = true;
            compressedFirst = compressed;
            origin = c.origin;
        }
        // The walk keeps the lower 32 bits, as the renumbering does.
        in.pointsBefore = static_cast<std::uint32_t>(static_cast<std::int32_t>(pointsBefore));
        if (compressed) {
            if (compressedFirst) {
                in.gridOrigin = origin;
            } else {
                placed = false;
            }
        } else {
            in.indexExplicitTimes = true;
            in.originOnExplicitTimes = compressedFirst;
            in.gridOrigin = origin;
        }
        pointsBefore += in.numPoints;
    }
};

namespace {

// A source chunk as a block of the chunk routine. The routine writes
// NumPoints times (and epochs, when there are any): a short blob is padded.
ChunkObjectsInput blockOf(CopiedChunk& c) {
    ChunkObjectsInput in;
    in.chunkNum = c.chunkNum;
    in.numPoints = c.numPoints > 0 ? static_cast<std::uint32_t>(c.numPoints) : 0u;
    in.startTime = c.startTime;
    in.endTime = c.endTime;
    in.timeIncrement = c.increment;
    in.gridOrigin = c.origin;
    in.pointsBefore = static_cast<std::uint32_t>(c.startIndex);
    if (c.increment <= 0.0 && in.numPoints != 0) {
        c.times.resize(in.numPoints, 0.0);
        in.times = c.times.data();
        if (!c.epochs.empty()) {
            c.epochs.resize(in.numPoints, 0);
            in.epochs = c.epochs.data();
        }
    }
    in.values = c.values.empty() ? nullptr : c.values.data();
    in.valueBytes = static_cast<std::uint32_t>(c.values.size());
    in.dims = c.dims.empty() ? nullptr : c.dims.data();
    in.numDims = c.dims.size();
    return in;
}

// The chunk's times as a reader decodes them, to visit.
void visitTimesOf(const CopiedChunk& c, const ChunkCopier::TimesVisitor& visit, std::vector<double>& grid) {
    const std::uint64_t points = c.numPoints > 0 ? static_cast<std::uint64_t>(c.numPoints) : 0;
    if (!(c.increment > 0.0)) {
        // Already cut at the chunk's samples.
        visit(c.times.data(), c.times.size());
        return;
    }
    // The chunk's place on the signal's grid, computed as readers do.
    const std::uint64_t n =
        c.gridLength > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(c.gridLength), points) : 0;
    const auto first = static_cast<std::uint64_t>(static_cast<std::uint32_t>(c.startIndex));
    grid.resize(n);
    for (std::uint64_t k = 0; k < n; ++k) grid[k] = static_cast<double>(first + k) * c.increment + c.origin;
    visit(grid.data(), grid.size());
}

}  // namespace

ChunkCopier::ChunkCopier(ObjectRef& source, std::uint64_t elementSize) : m_source(source), m_elementSize(elementSize) {
    m_largestChunkSize = source.getPropertyInt32(strings::LargestChunkSize);
    m_lastChunkIndex = source.getPropertyInt32(strings::LastChunkIndex);
    m_bytesInLastChunk = source.getPropertyInt32(strings::NumBytesInLastChunk);
}

ChunkCopier::~ChunkCopier() = default;

void ChunkCopier::copyTo(ObjectRef& destination) { copy(destination, nullptr); }

void ChunkCopier::copyPlacedTo(ObjectRef& destination) {
    Placement placement;
    copy(destination, &placement);
}

void ChunkCopier::copy(ObjectRef& destination, Placement* placement) {
    m_placed = placement != nullptr;
    m_written.clear();
    ObjectManager& reader = *m_source.getObjectManager();
    // The destination may live in another repository: its chunks are made there.
    ObjectManager& writer = *destination.getObjectManager();
    // Its own new chunks would come back in its later pages.
    if (&writer == &reader && destination.getObjRef() == m_source.getObjRef())
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // A placed copy's chunks give the destination's bookkeeping, which
    // replaces these: they are written only when it makes none.
    if (placement == nullptr) writeSourceCounts(destination);

    CopyQuery& query = reader.connectionCache<CopyQuery>(kCacheName);
    const orq::ObjectHandle source = m_source.getObjRef();
    // Where the next page starts: the ChunkNum of the last chunk read, and
    // how many chunks of that number were read (they come first, by id).
    std::int32_t from = std::numeric_limits<std::int32_t>::min();
    std::uint64_t readAtFrom = 0;
    std::vector<CopiedChunk> page;
    bool more = true;
    while (more) {
        page.clear();
        more = query.readPage(source, from, readAtFrom, m_elementSize, page);
        for (CopiedChunk& c : page) {
            if (c.chunkNum != from) {
                from = c.chunkNum;
                readAtFrom = 0;
            }
            ++readAtFrom;
            if (m_visitTimes && c.hasTimePart) visitTimesOf(c, m_visitTimes, m_gridTimes);
            // A chunk with samples but no time part has no times to copy;
            // the chunk routine would invent them.
            if (c.numPoints > 0 && !c.hasTimePart) continue;
            ChunkObjectsInput in = blockOf(c);
            // A chunk without samples has no time part to place.
            if (placement != nullptr && in.numPoints != 0) placement->place(in, c, m_placed);
            createChunkObjects(writer, destination, in);
            Written w;
            w.chunkNum = c.chunkNum;
            w.numPoints = static_cast<std::int32_t>(in.numPoints);
            w.endTime = c.endTime;
            w.valueBytes = c.values.size();
            w.dims = std::move(c.dims);
            m_written.push_back(std::move(w));
        }
    }
    if (placement != nullptr && m_written.empty()) writeSourceCounts(destination);
}

void ChunkCopier::writeSourceCounts(ObjectRef& destination) {
    destination.beginBulkPropertyUpdate();
    destination.setPropertyWithBulkSupport(strings::LargestChunkSize, &m_largestChunkSize);
    destination.setPropertyWithBulkSupport(strings::LastChunkIndex, &m_lastChunkIndex);
    destination.setPropertyWithBulkSupport(strings::NumBytesInLastChunk, &m_bytesInLastChunk);
    destination.setPropertyWithBulkSupport(strings::MinMaxDirectReadOkay, &kMinMaxStale);
    destination.commitBulkPropertyUpdate();
}

}  // namespace kiv
