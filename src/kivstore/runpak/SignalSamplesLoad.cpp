// Appending a loaded signal's samples and temporal metadata from its binary
// parts of a session package.
#include <algorithm>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/ObjRefArrayJSON.hpp"
#include "kivstore/runpak/SessionStreams.hpp"
#include "kivstore/runpak/SignalEntries.hpp"
#include "kivstore/runpak/SignalLoadDetail.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kiv {

using signalload::raiseInvalidContent;
using LoadIDMap = Signal::SignalImpl::LoadIDMap;

namespace {

// Sample bytes of one appended block of a signal with fixed dimensions.
constexpr std::uint64_t kBlockSampleBytes = 8388608;
// Two 8-byte doubles and a 4-byte length fill bytes 0 to 19 of a record. recordsOf leaves the last
// four bytes unread but must still step over them to reach the next record.
constexpr std::uint64_t kRecordBytes = 24;
// Makes one read of the compressed part 65536 * 24 = 1572864 bytes, a whole number of records.
constexpr std::uint64_t kRecordsPerRead = 65536;
constexpr std::uint64_t kTimeHeaderBytes = 24;
// Width of one time, one epoch and one dimension count in the parts. It is also what a time or an
// epoch adds to the written byte totals.
constexpr std::uint64_t kValueBytes = 8;
// Largest piece read at once: a buffer grows with the bytes a part really
// holds, never with a count the part claims.
constexpr std::uint64_t kReadPiece = 8388608;

// A run of evenly spaced times: start 2.0, increment 0.5 and length 3 stand for 2.0, 2.5 and 3.0.
// Filled field by field from the part's bytes, so the layout of this struct need not match the one
// in the file.
struct CompressedRecord {
    double start;
    double increment;
    std::int32_t length;
};

// Counts and dimensions come from the part, so their product may not fit. 2^33 times 2^31 would
// wrap to 0 and pass for an empty block; here it fails as invalid content instead.
std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) raiseInvalidContent();
    return product;
}

// Bytes after the last whole value are dropped: 20 bytes read as 8-byte values give two. The bytes
// are copied rather than cast because a char buffer promises no alignment for T.
template <class T>
std::vector<T> valuesOf(const std::vector<char>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector may return
    // one.
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// The Signal row's values a sample load starts from, read in one query
// instead of one read each.
struct LoadRowState {
    double newestTime = 0.0;
    double timeIncrement = 0.0;
    std::int32_t lastChunkIndex = 0;
    std::int32_t bytesInLastChunk = 0;
    std::int32_t largestChunkSize = 0;
    std::int64_t totalBytes = 0;
    std::int32_t compositeSize = 0;
    std::int32_t dataTypeID = 0;
    std::int32_t complexity = 0;
    std::int32_t dimensionMode = 0;
};

// One query kept in the manager's connection cache and run again for each signal. The results and
// the constraint are bound to the addresses of m_state and m_signal, so the object must stay where
// it was built.
class LoadRowQuery : public ConnectionCache {
public:
    explicit LoadRowQuery(ObjectManager& manager) : m_query(manager.createObjectQuery()) {
        const orq::ClassHandle cls = manager.requireClass(strings::Signal);
        const auto column = [&](const std::string& name) { return ObjectManager::requireProperty(cls, name); };
        m_query->addResultProperty(column(strings::SimTimeOfNewestPoint), &m_state.newestTime, 0);
        m_query->addResultProperty(column(strings::CompressedTimeInc), &m_state.timeIncrement, 0);
        m_query->addResultProperty(column(strings::LastChunkIndex), &m_state.lastChunkIndex, 0);
        m_query->addResultProperty(column(strings::NumBytesInLastChunk), &m_state.bytesInLastChunk, 0);
        m_query->addResultProperty(column(strings::LargestChunkSize), &m_state.largestChunkSize, 0);
        m_query->addResultProperty(column(strings::TotalNumBytesWritten), &m_state.totalBytes, 0);
        m_query->addResultProperty(column(strings::CompositeDataSize), &m_state.compositeSize, 0);
        m_query->addResultProperty(column(strings::DataTypeID), &m_state.dataTypeID, 0);
        m_query->addResultProperty(column(strings::Complexity), &m_state.complexity, 0);
        m_query->addResultProperty(column(strings::DimensionMode), &m_state.dimensionMode, 0);
        m_query->addObjectConstraint(cls, &m_signal, 0);
    }

    LoadRowState read(const orq::ObjectHandle& signal) {
        // The constraint points at m_signal, so this assignment is what aims the query at another
        // row. It has to come before execute.
        m_signal = signal;
        // Clears what the previous signal left in the bound fields, so that no old value can pass
        // for one of this row.
        m_state = LoadRowState();
        orq::Query::Cursor cursor = m_query->execute();
        // A signal without a row has no state to start from, so the load fails here rather than
        // going on with zeros.
        if (!cursor.getNextResult()) raiseInvalidContent();
        return m_state;
    }

    // Fetches the cached query of the signal's own manager and returns the state by value, so a
    // later read for another signal does not change it.
    static LoadRowState of(Signal::SignalImpl& signal) {
        return signal.manager().connectionCache<LoadRowQuery>("runpak.LoadRowQuery").read(signal.row().getObjRef());
    }

private:
    std::unique_ptr<orq::Query> m_query;
    orq::ObjectHandle m_signal;
    LoadRowState m_state;
};

// Reads of the active streams, counted for the progress tracker.
class PartReader {
public:
    PartReader(KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker) : m_stream(stream), m_tracker(tracker) {}

    // Appends up to want bytes of the stream to out; returns the bytes read,
    // fewer only where the stream ends.
    std::uint64_t read(std::int32_t index, std::uint64_t want, std::vector<char>& out) {
        // A missing part has index -1 and reads like an empty one, so callers see zero bytes and
        // need no test of their own.
        if (index < 0) return 0;
        std::uint64_t got = 0;
        // Through a scratch buffer: growing out by a whole piece first would
        // zero megabytes for parts far smaller than a block.
        if (m_scratch.empty()) m_scratch.resize(kScratch);
        while (got < want) {
            const std::uint64_t piece = std::min<std::uint64_t>({want - got, kReadPiece, kScratch});
            // Capped at the piece asked for, so a larger count from the stream can never make the
            // insert run past the scratch buffer.
            const std::uint64_t n = std::min(m_stream.readStream(index, m_scratch.data(), piece), piece);
            out.insert(out.end(), m_scratch.data(), m_scratch.data() + n);
            got += n;
            if (n == 0) break;
        }
        // One progress update for the whole call, with the bytes that really arrived and not the
        // number wanted.
        counted(got);
        return got;
    }

    // Appends up to want bytes of the stream to out, straight into its
    // storage; returns the bytes read, fewer only where the stream ends.
    std::uint64_t read(std::int32_t index, std::uint64_t want, signalload::ReadBuffer& out) {
        if (index < 0) return 0;
        std::uint64_t got = 0;
        while (got < want) {
            // Grown a piece at a time: the buffer follows the bytes the part
            // holds, not the count asked for.
            const std::uint64_t piece = std::min<std::uint64_t>(want - got, kScratch);
            // grow gives room for a full piece, but the bytes count as content only once added is
            // told how many came. The two calls belong together on every pass.
            char* at = out.grow(static_cast<std::size_t>(piece));
            const std::uint64_t n = std::min(m_stream.readStream(index, at, piece), piece);
            out.added(static_cast<std::size_t>(n));
            got += n;
            // A short piece is taken as the end of the stream, which saves a further read that
            // would return nothing.
            if (n < piece) break;
        }
        counted(got);
        return got;
    }

    // The stream's bytes until it ends.
    std::vector<char> readAll(std::int32_t index, std::uint64_t piece) {
        // Goes on while a read comes back full. A part of exactly one piece therefore takes a
        // second read, which returns 0 and ends the loop. piece must be above zero, or 0 == 0
        // would keep it running for ever.
        std::vector<char> out;
        while (read(index, piece, out) == piece) {
        }
        return out;
    }

private:
    // In mode 0 the tracker's value is itself a byte count and moves at once. In the other modes
    // the value counts something else, so the bytes go to bytesDone and loadSignalDataFromFile
    // moves the value.
    void counted(std::uint64_t bytes) {
        if (m_tracker == nullptr || bytes == 0) return;
        if (m_tracker->mode == 0) {
            const std::uint64_t value = m_tracker->value + bytes;
            m_tracker->setValue(&value);
        } else {
            m_tracker->bytesDone += bytes;
        }
    }

    static constexpr std::uint64_t kScratch = 1 << 18;

    KIVSaveLoadIOStream& m_stream;
    AbstractProgressTracker* m_tracker;
    std::vector<char> m_scratch;
};

// Releases the stream object's cached streams when the scope ends.
class CachedStreams {
public:
    explicit CachedStreams(KIVSaveLoadIOStream& stream) : m_stream(stream) {}
    // Runs on early returns and during unwinding too. An exception leaving a destructor would end
    // the program, so a failed reset is swallowed.
    ~CachedStreams() {
        try {
            m_stream.resetCachedStreams();
        } catch (...) {
        }
    }
    CachedStreams(const CachedStreams&) = delete;
    CachedStreams& operator=(const CachedStreams&) = delete;

    // Makes the named streams active and caches those that exist; indexes
    // gets one active index per name, -1 for a missing one.
    void activate(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) {
        m_stream.setActiveStreams(names, indexes);
        std::vector<std::int32_t> present;
        // Missing parts are left out of the list to cache but keep their -1 in indexes, so the
        // caller can still match positions to names.
        for (const std::int32_t i : indexes)
            if (i >= 0) present.push_back(i);
        m_stream.cacheInputStreams(present);
    }

private:
    KIVSaveLoadIOStream& m_stream;
};

// Splits the compressed part into records; a cut-off record at the end is dropped, so 50 bytes
// give two records.
std::vector<CompressedRecord> recordsOf(const std::vector<char>& bytes) {
    std::vector<CompressedRecord> records(bytes.size() / kRecordBytes);
    for (std::size_t k = 0; k < records.size(); ++k) {
        const char* at = bytes.data() + k * kRecordBytes;
        std::memcpy(&records[k].start, at, 8);
        std::memcpy(&records[k].increment, at + 8, 8);
        std::memcpy(&records[k].length, at + 16, 4);
        // Lengths are later added up as unsigned 64-bit numbers, where -1 would become
        // 18446744073709551615. Zero is allowed and adds no times.
        if (records[k].length < 0) raiseInvalidContent();
    }
    return records;
}

// The first n times of the records [first, last), record after record.
std::vector<double> timesOf(const std::vector<CompressedRecord>& records, std::size_t first, std::size_t last,
                            std::uint64_t n) {
    // The reserve trusts n, so the caller must first have bounded it by the bytes really read or
    // by the cap for samples of no bytes. The lengths in the records alone are no such bound.
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(n));
    for (std::size_t r = first; r < last && times.size() < n; ++r) {
        const CompressedRecord& record = records[r];
        // Each time is worked out from the start, not by adding the increment again and again, so
        // rounding errors do not pile up along a long record.
        for (std::int32_t k = 0; k < record.length && times.size() < n; ++k)
            times.push_back(record.start + k * record.increment);
    }
    return times;
}

// Parts are named by the ID the signal had in the package, while getID gives the one it has here;
// reverseMap leads from the new to the old. A signal not in the map gets the part name for ID 0.
std::string oldNameOf(const Signal::SignalImpl& signal, const LoadIDMap& reverseMap, std::int32_t kind) {
    const auto found = reverseMap.find(signal.getID());
    const std::uint32_t oldID = found == reverseMap.end() ? 0u : static_cast<std::uint32_t>(found->second);
    return makeSignalPartName(oldID, kind);
}

// The signal's sample bytes; a size without a composite size is worked
// out once per data type and complexity of the part.
std::uint64_t loadedSampleSize(const Signal::SignalImpl& signal, const LoadRowState& row,
                               Signal::SignalImpl::LoadSampleScratch& scratch) {
    // Composite sizes can differ between signals of the same data type and complexity, so they
    // bypass the shared table, whose key holds just those two values.
    if (row.compositeSize != 0) return signal.getSampleSizeInBytes();
    const auto key = std::make_pair(row.dataTypeID, row.complexity);
    const auto found = scratch.sampleSizes.find(key);
    if (found != scratch.sampleSizes.end()) return found->second;
    const std::uint64_t size = signal.getSampleSizeInBytes();
    scratch.sampleSizes.emplace(key, size);
    return size;
}

// Blocks of fixed-size samples of one loaded signal as new chunks after its
// last one, with the bookkeeping the append writes after every chunk kept
// in hand and written once at the end: the rows come out as the append makes
// them, without reading the Signal row back and without a savepoint per
// block (the load's transaction takes back everything on a failure). A
// block that starts before the newest time goes through the append itself.
class LoadedChunks {
public:
    LoadedChunks(Signal::SignalImpl& signal, Signal::SignalImpl::LoadSampleScratch& scratch, const LoadRowState& row)
        : m_signal(signal), m_scratch(scratch) {
        take(row);
    }
    ~LoadedChunks() = default;
    LoadedChunks(const LoadedChunks&) = delete;
    LoadedChunks& operator=(const LoadedChunks&) = delete;

    void append(const char* values, const double* times, const std::uint64_t* epochs, std::uint64_t count,
                std::uint64_t elementSize) {
        // The code below reads times[0] and times[n - 1], so an empty block has to stop here.
        if (count == 0 || elementSize == 0) return;
        // Needed again after a block went through addDataFixedDims, which changes the row without
        // touching the numbers held here.
        if (!m_read) readRow();
        // A block that starts exactly at the newest time still takes the direct way: with newest
        // time 5.0, a start of 5.0 is written here and 4.9 goes to addDataFixedDims.
        if (m_newestTime > times[0]) {
            // Rolls back first: the append's own path, from the row as it is.
            flush();
            // flush must come first because the append works from the stored row, which until then
            // lacks the chunks written here.
            m_signal.addDataFixedDims(values, times, -1, nullptr, count, elementSize, epochs, nullptr, nullptr);
            m_read = false;
            return;
        }
        // The append cuts blocks as it does without a write cache.
        // Cut as the append without a cached row cuts them.
        const std::uint64_t perBlock = pointsPerBlock(count, elementSize, false);
        // With 2500 points and 1000 per block the cuts hold 1000, 1000 and 500 points.
        for (std::uint64_t start = 0; start < count; start += perBlock) {
            const std::uint64_t n = std::min(perBlock, count - start);
            // The first cut was compared before the loop. A later one that starts before the
            // newest time hands over all points from there to the end, so the loop is done.
            if (start != 0 && m_newestTime > times[start]) {
                flush();
                m_signal.addDataFixedDims(values + start * elementSize, times + start, -1, nullptr, count - start,
                                          elementSize, epochs != nullptr ? epochs + start : nullptr, nullptr, nullptr);
                m_read = false;
                return;
            }
            writeChunk(values + start * elementSize, times + start, epochs != nullptr ? epochs + start : nullptr, n,
                       elementSize);
        }
    }

    // The bookkeeping into the Signal row; the run's share to the scratch.
    void flush() {
        // With nothing written since the last flush the row is left alone, so flush can be called
        // before a fallback and again at the end.
        if (!m_written) return;
        ObjectRef& own = m_signal.row();
        const std::int32_t stale = 0;
        const std::int32_t bytesInLastChunk = lower32(m_bytesInLastChunk);
        const std::int32_t lastChunkIndex = lower32(m_lastChunkIndex);
        const std::int32_t largestChunkSize = lower32(m_largestChunkSize);
        // The six values describe the same last chunk and belong together, so they go out as one
        // bulk update.
        own.beginBulkPropertyUpdate();
        own.setPropertyWithBulkSupport(strings::MinMaxDirectReadOkay, &stale);
        own.setPropertyWithBulkSupport(strings::SimTimeOfNewestPoint, &m_newestTime);
        own.setPropertyWithBulkSupport(strings::NumBytesInLastChunk, &bytesInLastChunk);
        own.setPropertyWithBulkSupport(strings::LastChunkIndex, &lastChunkIndex);
        own.setPropertyWithBulkSupport(strings::LargestChunkSize, &largestChunkSize);
        own.setPropertyWithBulkSupport(strings::TotalNumBytesWritten, &m_totalBytes);
        own.commitBulkPropertyUpdate();
        m_scratch.runBytes += m_addedBytes;
        // Cleared once handed over, or a second flush would count the same bytes for the run
        // again.
        m_addedBytes = 0;
        m_written = false;
    }

private:
    // Keeps the low 32 bits, as the row's columns are signed 32-bit while the counters here are
    // unsigned 64-bit.
    static std::int32_t lower32(std::uint64_t value) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    void readRow() { take(LoadRowQuery::of(m_signal)); }

    // Negative row values count as zero, since -1 turned unsigned would be a huge index or size.
    // Setting m_read spares the next append a query.
    void take(const LoadRowState& row) {
        m_newestTime = row.newestTime;
        m_timeIncrement = row.timeIncrement;
        m_lastChunkIndex = static_cast<std::uint64_t>(std::max(0, row.lastChunkIndex));
        m_bytesInLastChunk = static_cast<std::uint64_t>(std::max(0, row.bytesInLastChunk));
        m_largestChunkSize = static_cast<std::uint64_t>(std::max(0, row.largestChunkSize));
        m_totalBytes = row.totalBytes;
        m_read = true;
    }

    void writeChunk(const char* values, const double* times, const std::uint64_t* epochs, std::uint64_t n,
                    std::uint64_t elementSize) {
        // With a positive time increment the chunk is described by its start and increment, so
        // neither times nor epochs are stored or counted. For 1000 points of 8 bytes that is 8000
        // bytes; off the grid, with epochs, it is 24000.
        const bool onGrid = m_timeIncrement > 0.0;
        const std::uint64_t valueBytes = n * elementSize;
        // Both numbers go into 32-bit fields below, so a larger one must fail before the casts cut
        // it.
        if (valueBytes > std::numeric_limits<std::uint32_t>::max() || n > std::numeric_limits<std::uint32_t>::max())
            raiseThroughFailureRoutine(msgid::kvr::InternalError);
        const std::uint64_t timeBytes = onGrid ? 0 : n * kValueBytes;
        const std::uint64_t epochBytes = onGrid || epochs == nullptr ? 0 : n * kValueBytes;
        ChunkObjectsInput in;
        // Numbers follow the last chunk held in memory, not the row, which stays behind until
        // flush. A signal with last index 0 gets chunk 1.
        in.chunkNum = static_cast<std::int32_t>(m_lastChunkIndex + 1);
        in.numPoints = static_cast<std::uint32_t>(n);
        in.startTime = times[0];
        in.endTime = times[n - 1];
        in.times = onGrid ? nullptr : times;
        in.epochs = epochBytes != 0 ? epochs : nullptr;
        in.timeIncrement = m_timeIncrement;
        in.gridOrigin = times[0];
        in.pointsBefore = 0;
        in.values = values;
        in.valueBytes = static_cast<std::uint32_t>(valueBytes);
        const std::int32_t chunkID = createChunkObjects(m_signal.manager(), m_signal.row(), in).getID();
        m_lastChunkIndex = static_cast<std::uint64_t>(in.chunkNum);
        m_bytesInLastChunk = valueBytes;
        // The largest size covers the time array as well as the values: 1000 one-byte samples off
        // the grid give 8000, not 1000.
        m_largestChunkSize = std::max({m_largestChunkSize, valueBytes, onGrid ? 0 : n * kValueBytes});
        m_newestTime = times[n - 1];
        const auto written = static_cast<std::int64_t>(valueBytes + timeBytes + epochBytes);
        m_totalBytes += written;
        m_addedBytes += written;
        m_written = true;
        // The time index is brought up to date after each chunk and does not wait for flush as the
        // row's numbers do.
        if (chunkID != 0)
            m_signal.updateNewestTimeChunkIndex(chunkID);
        else
            m_signal.updateTimeChunkIndices();
    }

    Signal::SignalImpl& m_signal;
    Signal::SignalImpl::LoadSampleScratch& m_scratch;
    bool m_read = false;
    bool m_written = false;
    double m_newestTime = 0.0;
    double m_timeIncrement = 0.0;
    std::uint64_t m_lastChunkIndex = 0;
    std::uint64_t m_bytesInLastChunk = 0;
    std::uint64_t m_largestChunkSize = 0;
    std::int64_t m_totalBytes = 0;
    std::int64_t m_addedBytes = 0;
};

}  // namespace

// Loads one signal with a scratch of its own, so the run's byte total is written right after it.
// The overload below leaves the bytes in the scratch, where those of several signals can add up
// before one call of addRunBytes.
void Signal::SignalImpl::loadSignalDataFromFile(const ObjRefArrayJSON&, std::uint64_t, const LoadIDMap& reverseMap,
                                                std::int32_t maxPoints, KIVSaveLoadIOStream& stream,
                                                AbstractProgressTracker* tracker, bool profiling) {
    LoadSampleScratch scratch;
    loadSignalDataFromFile(reverseMap, maxPoints, stream, tracker, profiling, scratch);
    if (scratch.runBytes != 0) {
        const boost::shared_ptr<Set> run = getParentSet();
        if (run) signalload::addRunBytes(manager(), run->getID(), scratch);
    }
}

void Signal::SignalImpl::loadSignalDataFromFile(const LoadIDMap& reverseMap, std::int32_t maxPoints,
                                                KIVSaveLoadIOStream& stream, AbstractProgressTracker* tracker,
                                                bool profiling, LoadSampleScratch& scratch) {
    const std::string timeName = oldNameOf(*this, reverseMap, SignalPartTime);
    // The time part decides whether there are samples at all, even for a signal whose times are
    // compressed.
    if (!stream.hasStream(timeName) || maxPoints <= 0) return;
    const LoadRowState state = LoadRowQuery::of(*this);
    const std::uint64_t elementSize = loadedSampleSize(*this, state, scratch);
    // The block size below divides by elementSize, so zero has to leave here.
    if (elementSize == 0) return;

    // Must live until the last read; its destructor gives up the cached streams on every way out,
    // exceptions included.
    CachedStreams cached(stream);
    std::vector<std::int32_t> indexes;
    // The order of the names fixes the meaning of indexes[0] to indexes[3] below, so the two must
    // change together.
    cached.activate(
        {timeName, oldNameOf(*this, reverseMap, SignalPartData), oldNameOf(*this, reverseMap, SignalPartEpoch),
         oldNameOf(*this, reverseMap, SignalPartCompressedTimeInfo)},
        indexes);
    const std::int32_t timePart = indexes[0], dataPart = indexes[1], epochPart = indexes[2];
    const bool compressed = indexes[3] >= 0;
    PartReader reader(stream, tracker);
    const std::vector<CompressedRecord> records =
        compressed ? recordsOf(reader.readAll(indexes[3], kRecordsPerRead * kRecordBytes))
                   : std::vector<CompressedRecord>();
    const bool variable = state.dimensionMode == 1;
    const std::size_t dimensionCount = variable ? getDimensions().size() : 0;
    {
        // The header is read and dropped, so that the next read of the time part starts at the
        // first time.
        signalload::ReadBuffer header;
        reader.read(timePart, kTimeHeaderBytes, header);
    }

    signalload::ReadBuffer& values = scratch.values;
    signalload::ReadBuffer& timeBytes = scratch.times;
    signalload::ReadBuffer& epochBytes = scratch.epochs;
    std::vector<double> generated;
    // Starts from the row state read above, which nothing has changed since, so the first append
    // needs no second query.
    LoadedChunks chunks(*this, scratch, state);
    std::uint64_t remaining = static_cast<std::uint64_t>(maxPoints);
    std::size_t nextRecord = 0;
    while (remaining > 0) {
        values.clear();
        timeBytes.clear();
        epochBytes.clear();
        const double* times = nullptr;
        std::uint64_t n = 0;
        std::vector<std::uint64_t> dims;
        std::uint64_t points = 0;
        std::uint64_t perPoint = 1;
        std::size_t firstRecord = nextRecord;
        {
            PhaseTimer timer(profiling, "ReadDataTimeFromParts");
            if (!variable) {
                // Samples of 8 bytes give 1048576 points a block. One larger than the block size
                // would give 0, so at least one point is taken.
                const std::uint64_t block =
                    std::min(remaining, std::max<std::uint64_t>(1, kBlockSampleBytes / elementSize));
                if (compressed) {
                    // Records are taken whole, so a block may come out larger than planned: with
                    // 400 points in each record and a block of 1000, three records give 1200.
                    while (nextRecord < records.size() && points < block)
                        points += static_cast<std::uint64_t>(records[nextRecord++].length);
                } else {
                    points = block;
                }
            } else {
                std::vector<char> head;
                // Each block of a variable signal starts with its dimensions and then its point
                // count. For 3 by 4 samples and 10 points the head is 3, 4, 10, which makes 12
                // elements a point. A head cut short ends the samples.
                const std::uint64_t headBytes = (dimensionCount + 1) * kValueBytes;
                if (reader.read(dataPart, headBytes, head) < headBytes) break;
                dims = valuesOf<std::uint64_t>(head);
                points = dims.back();
                dims.pop_back();
                if (points == 0) break;
                for (const std::uint64_t d : dims) perPoint = checkedProduct(perPoint, d);
                if (compressed) {
                    // Here one record belongs to one block, whatever its length; a record shorter
                    // than the block cuts n further down.
                    if (nextRecord >= records.size()) break;
                    ++nextRecord;
                }
            }
            // These products are only upper limits. The reader grows its buffers with the bytes
            // that arrive, so a huge count in a short part does not reserve memory for it.
            if (!compressed) reader.read(timePart, checkedProduct(points, kValueBytes), timeBytes);
            const std::uint64_t pointBytes = checkedProduct(perPoint, elementSize);
            reader.read(dataPart, checkedProduct(points, pointBytes), values);
            if (epochPart >= 0) reader.read(epochPart, checkedProduct(points, kValueBytes), epochBytes);

            // Whole points only, as far as every part reaches.
            n = points;
            if (!compressed) n = std::min<std::uint64_t>(n, timeBytes.size() / kValueBytes);
            if (pointBytes != 0) n = std::min<std::uint64_t>(n, values.size() / pointBytes);
            if (epochPart >= 0) n = std::min<std::uint64_t>(n, epochBytes.size() / kValueBytes);
            // Samples of no bytes bound nothing: generated times stop at one
            // block's worth.
            if (pointBytes == 0 && compressed) n = std::min(n, kBlockSampleBytes / kValueBytes);
            if (compressed) {
                generated = timesOf(records, firstRecord, nextRecord, n);
                n = std::min<std::uint64_t>(n, generated.size());
                times = generated.data();
            } else {
                times = reinterpret_cast<const double*>(timeBytes.data());
            }
            // Leaves before times[0] and times[n - 1] are used. A compressed signal that has run
            // out of records also ends here, with points still 0.
            if (n == 0) break;
            // Cuts off samples and epochs beyond the last point that every part holds, because
            // addDataImpl takes its byte counts from these sizes.
            values.resize(static_cast<std::size_t>(n * pointBytes));
            epochBytes.resize(epochPart >= 0 ? static_cast<std::size_t>(n * kValueBytes) : 0);
            // A part that ended inside the block ends the samples: what follows
            // in the other parts no longer lines up.
            if (n < points) remaining = n;
        }
        const auto* epochs = epochBytes.empty() ? nullptr : reinterpret_cast<const std::uint64_t*>(epochBytes.data());
        {
            PhaseTimer timer(profiling, "WriteChunkIntoRepository");
            if (!variable) {
                chunks.append(values.data(), times, epochs, n, elementSize);
            } else {
                // Blocks with their own dimensions go straight to addDataImpl, since LoadedChunks
                // handles one fixed element size and keeps no dimensions.
                addDataImpl(values.size(), values.data(), n * kValueBytes, times, epochBytes.size(), epochs,
                            dims.size() * kValueBytes, dims.empty() ? nullptr : dims.data(), times[0], times[n - 1], n,
                            nullptr, nullptr, 0);
            }
        }
        // Mode 2 counts points, mode 1 further down counts signals, and mode 0 has already counted
        // bytes in the reader.
        if (tracker != nullptr && tracker->mode == 2) {
            const std::uint64_t value = tracker->value + n;
            tracker->setValue(&value);
        }
        // A block of whole records can hold more points than remain; without the min the unsigned
        // difference would wrap and the loop would go on.
        remaining -= std::min(remaining, n);
        // Throws if the thread was asked to stop. It stands between blocks, when no chunk is half
        // written.
        boost::this_thread::interruption_point();
    }
    // The destructor of LoadedChunks writes nothing, so without this call the chunks would exist
    // while the Signal row still named the old last chunk, newest time and totals.
    chunks.flush();
    if (tracker != nullptr && tracker->mode == 1) {
        const std::uint64_t value = tracker->value + 1;
        tracker->setValue(&value);
    }
}

void signalload::addRunBytes(ObjectManager& manager, std::int32_t runID,
                             Signal::SignalImpl::LoadSampleScratch& scratch) {
    // Taken out of the scratch at once, so that a second call with the same scratch adds nothing
    // twice.
    const std::int64_t bytes = scratch.runBytes;
    scratch.runBytes = 0;
    if (bytes == 0) return;
    bool found = false;
    const std::unique_ptr<ObjectRef> run = manager.findObject(runID, strings::DataSet, found);
    // A run that is not found is passed over without an error. Otherwise its total grows by the
    // new bytes: 5000 stored and 24000 loaded give 29000.
    if (found && run)
        run->setPropertyInt64(strings::TotalNumBytesWritten,
                              run->getPropertyInt64(strings::TotalNumBytesWritten) + bytes);
}

void Signal::SignalImpl::loadSignalTemporalMetaDataFromFile(const ObjRefArrayJSON& signals, std::uint64_t index,
                                                            const LoadIDMap& reverseMap, KIVSaveLoadIOStream& stream) {
    const std::vector<std::string> names = signals.getPropertyStringList(index, "TemporalMetaDataNames");
    if (names.empty()) return;
    const std::vector<std::int32_t> types = signals.getPropertyIntVector(index, "TemporalMetaDataTypes");
    const std::vector<std::uint64_t> sizes = signals.getPropertySizeVector(index, "TemporalMetaDataSizes");
    CachedStreams cached(stream);
    std::vector<std::int32_t> indexes;
    cached.activate({oldNameOf(*this, reverseMap, SignalPartTemporalMetaData)}, indexes);
    // Without a tracker, so these bytes do not move the progress.
    PartReader reader(stream, nullptr);
    TemporalMetaDataMap series;
    // The three lists run in parallel and the shortest one sets the count: three names, three
    // types and two sizes give two series.
    const std::size_t n = std::min({names.size(), types.size(), sizes.size()});
    // The series lie one after another in a single part and are told apart just by their sizes, so
    // they must be read in list order. If a name comes twice, the later series replaces the
    // earlier.
    for (std::size_t i = 0; i < n; ++i) {
        auto one = std::make_shared<TemporalMetaData>();
        one->dataType = types[i];
        // A size the part does not hold is refused rather than filled: the
        // size comes from the file and would size the buffer alone.
        if (reader.read(indexes[0], sizes[i], one->data) < sizes[i]) raiseInvalidContent();
        series[names[i]] = std::move(one);
    }
    // Handed over in one call after the last read, so a part that proves too short leaves the
    // signal's metadata as it was.
    setAllTemporalMetaData(series);
}

}  // namespace kiv
