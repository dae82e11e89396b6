// Reading a signal's samples back: chunk selection, the per-chunk decoders
// and the small questions around the samples.

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>
#include <hostarray/harray.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/utils/VarDimsData.hpp"

namespace kiv {
namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// The key under which queriesOf finds this connection's SampleQueries in the manager's connection
// cache.
const std::string kCacheName = "Objects.SampleQueries";
// Evaluated by doLazyImportIfNeeded with the signal's id as its single argument.
const std::string kLazyImportFunction = "Pelorin.kiv.import.WorkspaceParser.performLazyImport";

// The prepared reads of one connection that run once per chunk or per
// call; each query reads its operand from the field it was bound to.
class SampleQueries : public ConnectionCache {
public:
    // Resolves the classes and properties once, then builds queries bound to the addresses of this
    // object's fields. A run sets the operand fields, executes and reads the result fields, so the
    // object has to stay at one address for as long as its queries live.
    explicit SampleQueries(ObjectManager& manager) : m_manager(manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        timeClass = manager.requireClass(strings::TimeChunk);
        dataClass = manager.requireClass(strings::DataChunk);
        chunkSignal = ObjectManager::requireProperty(chunkClass, strings::Signal);
        chunkNumPoints = ObjectManager::requireProperty(chunkClass, strings::NumPoints);
        chunkStart = ObjectManager::requireProperty(chunkClass, strings::StartTime);
        chunkEnd = ObjectManager::requireProperty(chunkClass, strings::EndTime);
        timeBlob = ObjectManager::requireProperty(timeClass, strings::BlobData);
        epochBlob = ObjectManager::requireProperty(timeClass, strings::EpochBlobData);
        timeOrigin = ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartTime);
        timeInc = ObjectManager::requireProperty(timeClass, strings::CompressedTimeInc);
        timeLen = ObjectManager::requireProperty(timeClass, strings::CompressedTimeLen);
        timeStartIndex = ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartIndex);
        dataBlob = ObjectManager::requireProperty(dataClass, strings::BlobData);
        // Looked up with findProperty rather than requireProperty, because a store may lack it.
        // Both dimsOf and wholeSignalQuery test the handle for emptiness before they use it.
        dataDims = dataClass.findProperty(strings::Dimensions);

        // The first (lowest id) TimeChunk of a chunk with its time fields.
        firstTime = manager.createObjectQuery();
        firstTime->addObjectConstraint(ObjectManager::requireProperty(timeClass, strings::Chunk), true, &chunk);
        firstTime->addResultObject(timeClass, &timeRow);
        firstTime->addResultProperty(timeOrigin, &time.grid.origin);
        firstTime->addResultProperty(timeInc, &time.grid.increment);
        firstTime->addResultProperty(timeLen, &time.grid.length);
        firstTime->addResultProperty(timeStartIndex, &time.grid.startIndex);
        // Bound to a BlobSize, so the query yields the size alone. The bytes are read later
        // through timeRow by a StoredBlob, once the number wanted is known.
        firstTime->addResultProperty(timeBlob, &time.timeBytes);
        firstTime->addResultProperty(epochBlob, &time.epochBytes);
        firstTime->setLimit(1);

        firstData = manager.createObjectQuery();
        firstData->addObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), true, &chunk);
        firstData->addResultObject(dataClass, &dataRow);
        firstData->addResultProperty(dataBlob, &dataBytes);
        firstData->setLimit(1);

        // An existence test: one row is enough, and hasChunk looks only at whether a row came
        // back. The handle lands in the same field that the neighbour queries fill.
        anyChunk = manager.createObjectQuery();
        anyChunk->addObjectConstraint(chunkSignal, true, &signal);
        anyChunk->addResultObject(chunkClass, &found);
        anyChunk->setLimit(1);

        // Neighbours of a window: by object id for getData, by time for
        // getChunksInRange.
        lastBefore = neighbourQuery(chunkEnd, orq::MatchLess);
        // Orders by id, where latestEndBefore orders by time. With chunk 7 ending at 2.0, chunk 9
        // ending at 1.0 and a bound of 3.0, this query finds chunk 9 and latestEndBefore finds
        // chunk 7.
        lastBefore->setOrderByObjectID(chunkClass, orq::Query::Descending);
        firstAfter = neighbourQuery(chunkStart, orq::MatchGreater);
        firstAfter->setOrderByObjectID(chunkClass, orq::Query::Ascending);
        latestEndBefore = neighbourQuery(chunkEnd, orq::MatchLess);
        latestEndBefore->setOrderByProperty(chunkEnd, orq::Query::Descending);
        earliestStartAfter = neighbourQuery(chunkStart, orq::MatchGreater);
        earliestStartAfter->setOrderByProperty(chunkStart, orq::Query::Ascending);

        orq::ClassHandle dataType = manager.requireClass(strings::DataType);
        classification = manager.createObjectQuery();
        // The constraint is on the data type row itself, not on a property that refers to it, so
        // the query finds one given row and returns its text.
        classification->addObjectConstraint(dataType, &typeRow);
        classification->addResultProperty(ObjectManager::requireProperty(dataType, strings::Classification),
                                          &classificationText);
    }

    // Where a compressed chunk lies on the signal's time grid.
    struct GridFields {
        // Sample k of a grid chunk lies at (startIndex + k) * increment + origin, so the origin
        // belongs to index 0 of the signal and not to the first sample of the chunk.
        double origin = 0.0;
        // A value above zero marks a chunk on the grid. With zero or less, decodeTimes takes the
        // times from the blob and ignores the other three fields.
        double increment = 0.0;
        // Samples on the grid; decodeTimes caps it at the chunk's number of points and takes a
        // negative value as 0.
        std::int32_t length = 0;
        std::int32_t startIndex = 0;
    };

    // One row of the whole-signal statement: a chunk with its first time
    // and data parts, their blobs lent by the cursor.
    struct WholeRow {
        std::int32_t points = 0;
        // Null when the chunk has no TimeChunk, which is how decodeLentRow tells a missing part
        // from an empty one. The same holds for dataRow.
        orq::ObjectHandle timeRow;
        GridFields grid;
        orq::BlobView times;
        orq::BlobView epochs;
        orq::ObjectHandle dataRow;
        orq::BlobView values;
        orq::BlobView dims;
    };

    // Every chunk of the signal with its first TimeChunk and DataChunk, in
    // ascending object id; a chunk without parts stays. Reading epochs is a
    // statement of its own, so the common read moves no epoch bytes.
    orq::Query::Cursor wholeSignal(const orq::ObjectHandle& of, bool withEpochs) {
        // Each of the two statements is built at its first use and then kept for the life of the
        // cache entry.
        std::unique_ptr<orq::Query>& q = withEpochs ? wholeWithEpochs : wholeWithoutEpochs;
        if (!q) q = wholeSignalQuery(withEpochs);
        signal = of;
        // Assigned in place, so the addresses the statement is bound to stay good. The reset also
        // empties the fields a statement does not bind: without it, a read without epochs could
        // still see the epoch view of an earlier read with them.
        whole = WholeRow();
        return q->execute();
    }
    // The current row of the cursor from wholeSignal. Both statements write here, so one
    // whole-signal read has to finish before the next begins on the same connection.
    WholeRow whole;

    struct TimeFields {
        GridFields grid;
        orq::BlobSize timeBytes;
        orq::BlobSize epochBytes;
    };

    // Returns false when the chunk has no TimeChunk. The results are in timeRow and time until the
    // next call overwrites them, and they stay usable after the temporary cursor is gone.
    bool findTimePart(const orq::ObjectHandle& of) {
        chunk = of;
        time = TimeFields();
        return firstTime->execute().getNextResult();
    }
    // Works like findTimePart, leaving its results in dataRow and dataBytes. A caller that runs
    // further queries while it uses the row should hold a copy of the handle, as decodeChunk does.
    bool findDataPart(const orq::ObjectHandle& of) {
        chunk = of;
        dataBytes = orq::BlobSize();
        return firstData->execute().getNextResult();
    }
    bool hasChunk(const orq::ObjectHandle& of) {
        signal = of;
        return anyChunk->execute().getNextResult();
    }
    // The one chunk the neighbour query finds at t, appended as a handle.
    void appendNeighbour(orq::Query& query, const orq::ObjectHandle& of, double t, Refs& out) {
        // The two operands the four neighbour queries share; both must be set before the query
        // runs. The comparison is strict, so a chunk that ends or starts exactly at t is not a
        // neighbour. If there is none, the list stays as it was.
        signal = of;
        bound = t;
        if (query.execute().getNextResult()) out.push_back(new ObjectRef(found, chunkClass, strings::Chunk, m_manager));
    }
    std::string classificationOf(const orq::ObjectHandle& row) {
        typeRow = row;
        // The text is a bound result field, so what an earlier type left there is dropped before
        // the query runs. A row that is not found gives an empty string.
        classificationText.clear();
        if (!classification->execute().getNextResult()) return std::string();
        return classificationText;
    }

    // Reads the size first, then the bytes, then cuts the list to what arrived. A blob of 24 bytes
    // gives three dimensions, and one of 20 bytes gives two, the rest being dropped. An empty list
    // means no dimensions are stored.
    std::vector<std::uint64_t> dimsOf(const orq::ObjectHandle& row) const {
        std::vector<std::uint64_t> dims;
        if (dataDims.isEmpty()) return dims;
        orq::BlobSize size;
        row.getPropertyValue(dataDims, size);
        dims.resize(size.size / sizeof(std::uint64_t));
        if (dims.empty()) return dims;
        std::uint32_t got = 0;
        row.getPropertyValue(dataDims, static_cast<std::uint32_t>(dims.size() * sizeof(std::uint64_t)),
                             dims.data(), got);
        dims.resize(got / sizeof(std::uint64_t));
        return dims;
    }

    // Public because the decoder and the helpers read single properties straight from row handles,
    // with no query.
    orq::ClassHandle chunkClass, timeClass, dataClass;
    orq::PropertyHandle chunkSignal, chunkNumPoints, chunkStart, chunkEnd;
    orq::PropertyHandle timeBlob, epochBlob, timeOrigin, timeInc, timeLen, timeStartIndex;
    orq::PropertyHandle dataBlob, dataDims;

    // Each takes its operands from signal and bound and returns its row in found; run them through
    // appendNeighbour, which does both steps.
    std::unique_ptr<orq::Query> lastBefore, firstAfter, latestEndBefore, earliestStartAfter;

    // Results of the last findTimePart / findDataPart.
    orq::ObjectHandle timeRow;
    TimeFields time;
    orq::ObjectHandle dataRow;
    orq::BlobSize dataBytes;

private:
    // Joins a chunk to its parts in one statement. The numbers 1 and 2 tie the result columns to
    // the time part and the data part. The joins are optional, so a chunk with a missing part
    // still yields a row, with a null handle for that part.
    std::unique_ptr<orq::Query> wholeSignalQuery(bool withEpochs) {
        std::unique_ptr<orq::Query> q = m_manager.createObjectQuery();
        q->addObjectConstraint(chunkSignal, true, &signal);
        q->addResultProperty(chunkNumPoints, &whole.points);
        q->addOptionalSubObjectConstraint(ObjectManager::requireProperty(timeClass, strings::Chunk), chunkClass, 1, 0);
        q->addOptionalSubObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), chunkClass, 2, 0);
        q->addResultObject(timeClass, &whole.timeRow, 1);
        q->addResultProperty(timeOrigin, &whole.grid.origin, 1);
        q->addResultProperty(timeInc, &whole.grid.increment, 1);
        q->addResultProperty(timeLen, &whole.grid.length, 1);
        q->addResultProperty(timeStartIndex, &whole.grid.startIndex, 1);
        q->addResultProperty(timeBlob, &whole.times, 1);
        if (withEpochs) q->addResultProperty(epochBlob, &whole.epochs, 1);
        q->addResultObject(dataClass, &whole.dataRow, 2);
        q->addResultProperty(dataBlob, &whole.values, 2);
        // Without the property the column is left out, and whole.dims keeps the empty view that
        // wholeSignal put there, which decodes as no dimensions.
        if (!dataDims.isEmpty()) q->addResultProperty(dataDims, &whole.dims, 2);
        return q;
    }

    // The limit of one row makes the order decisive, and no order is set here: the caller must add
    // one before the first run.
    std::unique_ptr<orq::Query> neighbourQuery(const orq::PropertyHandle& property, orq::MatchRelation relation) {
        std::unique_ptr<orq::Query> q = m_manager.createObjectQuery();
        q->addObjectConstraint(chunkSignal, true, &signal);
        q->addConstraint(property, relation, &bound);
        q->addResultObject(chunkClass, &found);
        q->setLimit(1);
        return q;
    }

    ObjectManager& m_manager;
    std::unique_ptr<orq::Query> firstTime, firstData, anyChunk, classification;
    std::unique_ptr<orq::Query> wholeWithEpochs, wholeWithoutEpochs;
    // Operand of firstTime and firstData, set by findTimePart and findDataPart.
    orq::ObjectHandle chunk;
    // Operand of the whole-signal, anyChunk and neighbour queries. Each method that runs one of
    // them sets it first, so no value has to survive between calls.
    orq::ObjectHandle signal;
    orq::ObjectHandle found;
    orq::ObjectHandle typeRow;
    std::string classificationText;
    double bound = 0.0;
};

// The object is shared by every caller on the connection, operands and results included. Take what
// you need from its fields before calling anything that may run the same query again.
SampleQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<SampleQueries>(kCacheName); }

// a × b, or the largest count when it would not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    // Saturating matters because the product is later used as an upper limit. Two factors of 2^33
    // would wrap to 0 and cut a blob to nothing; the largest count instead leaves the stored size
    // in force.
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// A count of 12 with a limit of 10 gives 10, and -3 gives 0. The cast cannot lose bits, since the
// result is at most the positive 32-bit count.
std::uint32_t clampedCount(std::int32_t count, std::uint64_t limit) {
    if (count <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), limit));
}

// The types whose complex samples take two elements.
bool doublesForComplex(const std::string& baseClassification, const sclDataTypeProp* fxp) {
    // A type with a descriptor, fixed-point or half, counts two elements per complex sample
    // whatever its base classification says.
    if (fxp != nullptr) return true;
    switch (DataTypeUtil::getDataTypeIDfromName(baseClassification, true, nullptr)) {
        case builtInDTypeId::Double:
        case builtInDTypeId::Single:
        case builtInDTypeId::Int8:
        case builtInDTypeId::UInt8:
        case builtInDTypeId::Int16:
        case builtInDTypeId::UInt16:
        case builtInDTypeId::Int32:
        case builtInDTypeId::UInt32:
        case builtInDTypeId::Boolean:
        case builtInDTypeId::Int64:
        case builtInDTypeId::UInt64:
        case builtInDTypeId::String:
            return true;
        default:
            return false;
    }
}

// Where a signal's bytes lie in its holder's elements.
struct Layout {
    // Bytes of this signal's own value inside one element, for one real part and one channel;
    // decodeValues multiplies it up for complex samples and channels.
    std::int32_t observed = 0;
    // Bytes from one element to the next. It is 0 for a signal that holds its own samples, and
    // elementSize then works from the data type instead.
    std::int32_t composite = 0;
    std::int32_t offset = 0;
    std::int32_t complexity = 0;
};

// With an observed size of 4, a composite size of 16 and an offset of 8, the signal owns bytes 8
// to 11 of each 16-byte element.
Layout layoutOf(ObjectRef& row) {
    Layout l;
    l.observed = row.getPropertyInt32(strings::ObservedElemSize);
    l.composite = row.getPropertyInt32(strings::CompositeDataSize);
    l.offset = row.getPropertyInt32(strings::CompositeSigByteOffset);
    l.complexity = row.getPropertyInt32(strings::Complexity);
    return l;
}

// Stored counts and sizes are signed. Casting a negative one directly would turn it into a huge
// unsigned number, so it is taken as 0.
std::uint64_t nonNegative(std::int32_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; }

// A blob read through its row after its size was read.
struct StoredBlob {
    // Held by reference, as is the property, so both must outlive this object. Callers keep the
    // row in a local or in a SampleQueries field during the decode.
    const orq::ObjectHandle& row;
    const orq::PropertyHandle& property;
    orq::BlobSize stored;

    bool empty() const { return stored.size == 0 && stored.sizeHigh == 0 && stored.reserved == 0; }
    std::uint64_t size() const { return stored.size; }
    // Returns the bytes actually delivered, which may be fewer than the capacity; callers shrink
    // their buffers to that number.
    std::uint32_t read(void* buffer, std::uint32_t capacity) const {
        std::uint32_t got = 0;
        row.getPropertyValue(property, capacity, buffer, got);
        return got;
    }
};

// A blob whose bytes a cursor lends.
struct LentBlob {
    // The view is only borrowed. The bytes must be copied out with read before the cursor moves on
    // or closes.
    const orq::BlobView& view;

    bool empty() const { return view.size == 0; }
    std::uint64_t size() const { return view.size; }
    std::uint32_t read(void* buffer, std::uint32_t capacity) const {
        const std::uint32_t n = std::min(capacity, view.size);
        // An empty view may have no data pointer, so the copy is skipped for zero bytes.
        if (n != 0) std::memcpy(buffer, view.data, n);
        return n;
    }
};

// At most limit words of a blob.
template <class Word, class Blob>
void readWords(const Blob& blob, std::uint64_t limit, std::vector<Word>& out) {
    // Whole words only: 44 bytes read as 8-byte words give 5 with a limit of 10, and 3 with a
    // limit of 3.
    const std::uint64_t words = std::min<std::uint64_t>(blob.size() / sizeof(Word), limit);
    out.resize(words);
    if (words == 0) return;
    const std::uint32_t got = blob.read(out.data(), static_cast<std::uint32_t>(words * sizeof(Word)));
    // Drops the zero-filled tail that resize made if the read delivered less than was asked for.
    out.resize(got / sizeof(Word));
}

// The per-call state of the chunk decoder: the queries, the caller's type
// text, and what the signal's rows say once read.
class Decoder {
public:
    // Keeps a reference to the type text, so the string must outlive the decoder. A caller can
    // pass the same string for many chunks: text that is already there is used as it is, and empty
    // text is filled by fillTypeText.
    Decoder(Signal::SignalImpl& signal, std::string& typeText)
        : m_signal(signal), m_queries(queriesOf(signal.manager())), m_typeText(typeText) {}

    SampleQueries& queries() { return m_queries; }

    // Must run before the first elementSize on any path that wants the type looked up, because
    // elementSize caches its answer, even one reached with an empty text. The flag stops a type
    // without a classification from being queried again for each chunk.
    void fillTypeText() {
        if (m_typeRead) return;
        m_typeRead = true;
        if (m_typeText.empty()) m_typeText = m_signal.getDataTypeClassification(m_signal.getDataType().get());
    }

    // Decodes through the two per-chunk queries. A chunk without a TimeChunk leaves times and
    // epochs untouched, and one without a DataChunk leaves data untouched, so a caller that reuses
    // buffers must clear them first, as decodeChunks does. The dims are set or cleared in both
    // cases.
    void decodeChunk(const orq::ObjectHandle& chunk, std::vector<char>& data, std::vector<double>& times,
                     std::vector<std::uint64_t>* epochs, bool leafOnly, bool complexFlag, bool channelFlag,
                     std::vector<std::uint64_t>* dims) {
        std::int32_t points = 0;
        chunk.getPropertyValue(m_queries.chunkNumPoints, points);
        fillTypeText();
        if (m_queries.findTimePart(chunk)) {
            const orq::ObjectHandle& row = m_queries.timeRow;
            const SampleQueries::TimeFields& f = m_queries.time;
            decodeTimes(f.grid, points, times, epochs,
                        StoredBlob{row, m_queries.timeBlob, f.timeBytes}, StoredBlob{row, m_queries.epochBlob, f.epochBytes});
        }
        if (m_queries.findDataPart(chunk)) {
            // A copy, since dataRow is a shared field that the next findDataPart on this
            // connection overwrites, and the StoredBlob below refers to the handle until the
            // decode is done.
            const orq::ObjectHandle dataRow = m_queries.dataRow;
            std::vector<std::uint64_t> chunkDims = m_queries.dimsOf(dataRow);
            decodeValues(StoredBlob{dataRow, m_queries.dataBlob, m_queries.dataBytes}, points, chunkDims, leafOnly,
                         complexFlag, channelFlag, data);
            // Moved out last, because decodeValues needs the dimensions for its byte count.
            if (dims != nullptr) *dims = std::move(chunkDims);
        } else if (dims != nullptr) {
            dims->clear();
        }
    }

    // Reads up front what decoding may ask of the signal's rows, so that a
    // cursor lending blobs meets no other statement or transaction.
    void prepareForLentBlobs(bool leafOnly, bool channelFlag) {
        // The order matters: elementSize reads both the type text and the layout and caches the
        // result. The channel factor is fetched only when decodeValues will ask for it. After
        // this, decodeLentRow works from cached values.
        fillTypeText();
        readLayout();
        elementSize();
        if (leafOnly && channelFlag) channelFactor();
    }

    // One row of the whole-signal statement, after prepareForLentBlobs.
    void decodeLentRow(const SampleQueries::WholeRow& r, std::vector<char>& data, std::vector<double>& times,
                       std::vector<std::uint64_t>* epochs, bool leafOnly, bool complexFlag, bool channelFlag,
                       std::vector<std::uint64_t>& dims) {
        // Each output is overwritten or cleared, so an earlier read's entry
        // never shows through.
        if (!r.timeRow.isNull()) {
            decodeTimes(r.grid, r.points, times, epochs, LentBlob{r.times}, LentBlob{r.epochs});
        } else {
            times.clear();
            if (epochs != nullptr) epochs->clear();
        }
        // The dims are left as they were on this path, so they mean nothing for a row without
        // data.
        if (r.dataRow.isNull()) {
            data.clear();
            return;
        }
        // The limit is the largest count, so the dimension blob is taken whole.
        readWords(LentBlob{r.dims}, std::numeric_limits<std::uint64_t>::max(), dims);
        decodeValues(LentBlob{r.values}, r.points, dims, leafOnly, complexFlag, channelFlag, data);
    }

    // Fills the times from the grid or from the blob, and the epochs from their own blob in either
    // case. With origin 2.0, increment 0.5, startIndex 100 and length 3 the times are 52.0, 52.5
    // and 53.0. No branch returns more entries than the chunk has points.
    template <class Blob>
    void decodeTimes(const SampleQueries::GridFields& grid, std::int32_t numPoints, std::vector<double>& times,
                     std::vector<std::uint64_t>* epochs, const Blob& timeBytes, const Blob& epochBytes) {
        const std::uint64_t points = nonNegative(numPoints);
        if (grid.increment > 0.0) {
            // Evenly spaced: the chunk's place on the signal's grid.
            const std::uint32_t n = clampedCount(grid.length, points);
            // The index is read as unsigned 32 bits and then widened: a stored -1 becomes
            // 4294967295 rather than a negative position, and first + k goes past that value
            // without wrapping.
            const auto first = static_cast<std::uint64_t>(static_cast<std::uint32_t>(grid.startIndex));
            // Each time is computed from its index rather than by adding the increment to the one
            // before, so rounding errors do not build up along the chunk.
            times.resize(n);
            for (std::uint32_t k = 0; k < n; ++k)
                times[k] = static_cast<double>(first + k) * grid.increment + grid.origin;
        } else {
            readWords(timeBytes, points, times);
        }
        if (epochs != nullptr) readWords(epochBytes, points, *epochs);
    }

    // Reads the bytes that belong to the chunk's samples and, when leafOnly is set, reduces the
    // composite elements to this signal's part. Without leafOnly the elements are returned whole
    // and the two flags have no effect.
    template <class Blob>
    void decodeValues(const Blob& stored, std::int32_t numPoints, const std::vector<std::uint64_t>& dims,
                      bool leafOnly, bool complexFlag, bool channelFlag, std::vector<char>& data) {
        // Resized, not cleared first: an entry of a repeated read keeps its
        // size and is only overwritten.
        if (stored.empty()) {
            data.clear();
            return;
        }
        // Also loads the layout, which the leaf step below relies on.
        const std::uint64_t count = valueBytesOf(stored.size(), numPoints, dims);
        data.resize(count);
        std::uint32_t got = 0;
        if (count != 0) got = stored.read(data.data(), static_cast<std::uint32_t>(count));
        data.resize(got);
        if (!leafOnly) return;

        // The bytes this signal owns in each element. An observed size of 8 with complex samples
        // and 3 channels gives 8 * 2 * 3 = 48. The channel product saturates, so an absurd factor
        // fails the range check in deinterleaveStructuredData instead of wrapping to a size that
        // fits.
        std::uint64_t leafSize = nonNegative(m_layout.observed);
        if (complexFlag && m_layout.complexity != 0) leafSize *= 2;
        if (channelFlag) leafSize = saturatingProduct(leafSize, channelFactor());
        std::vector<char> leaf;
        Signal::SignalImpl::deinterleaveStructuredData(data, leaf, leafSize, nonNegative(m_layout.composite),
                                                       nonNegative(m_layout.offset));
        // An empty leaf leaves the data as read. That happens when the leaf is the whole element,
        // and when there is not one complete element to cut from.
        if (!leaf.empty()) data.swap(leaf);
    }

    // The value bytes a read keeps of a blob of stored bytes: those of the
    // chunk's samples, when the element size is known.
    std::uint64_t valueBytesOf(std::uint64_t stored, std::int32_t numPoints, const std::vector<std::uint64_t>& dims) {
        // For 10 points, dimensions 2 and 3 and 8-byte elements the limit is 10 * 2 * 3 * 8 = 480,
        // so a blob of 512 bytes is cut to 480 and one of 400 is kept whole. Zero or negative
        // points give 0 bytes if the element size is known.
        readLayout();
        std::uint64_t samples = nonNegative(numPoints);
        for (const std::uint64_t d : dims) samples = saturatingProduct(samples, d);
        const std::uint64_t element = elementSize();
        return element != 0 ? std::min(stored, saturatingProduct(samples, element)) : stored;
    }

private:
    // Read once per decoder, so all chunks of one call are cut by the same layout.
    void readLayout() {
        if (m_layoutRead) return;
        m_layout = layoutOf(m_signal.row());
        m_layoutRead = true;
    }

    // Bytes per stored element for the clamp; 0 means no clamp.
    std::uint64_t elementSize() {
        // Expects the layout to be loaded and the type text to be settled, because whatever comes
        // out first is kept. With neither a composite size nor a type text the answer stays 0.
        if (m_elementKnown) return m_element;
        m_elementKnown = true;
        if (m_layout.composite != 0) {
            // The composite size already spans the whole stored element, so complexity adds
            // nothing here.
            m_element = nonNegative(m_layout.composite);
        } else if (!m_typeText.empty()) {
            const std::unique_ptr<ObjectRef> type = m_signal.getDataType();
            const std::unique_ptr<sclDataTypeProp> fxp = m_signal.getFxpProps();
            const std::string base = DataTypeUtil::getBaseTypeClassification(m_typeText, type.get());
            m_element = DataTypeUtil::getDataSize(m_typeText, fxp.get(), base, true);
            // Without a composite size the stored element of a complex
            // sample is both parts; cutting at one would lose the second half.
            if (m_layout.complexity != 0 && doublesForComplex(base, fxp.get())) m_element *= 2;
        }
        return m_element;
    }

    // The number of channels a leaf spans. It is 1 when the signal is not COLLAPSED and its
    // deinterleaved cache state is not CACHE_NONE; otherwise it is the total channel count.
    // Cached, since decodeValues asks for it on each chunk.
    std::uint64_t channelFactor() {
        if (m_channelsKnown) return m_channels;
        m_channelsKnown = true;
        const bool separateCopy = m_signal.getShouldLazyExpandSignal() != Signal::COLLAPSED &&
                                  m_signal.getDeinterleavedCacheState() != Signal::CACHE_NONE;
        m_channels = separateCopy ? 1 : m_signal.getTotalChannels();
        return m_channels;
    }

    Signal::SignalImpl& m_signal;
    SampleQueries& m_queries;
    // The caller's string: what fillTypeText finds is written back to the caller.
    std::string& m_typeText;
    bool m_typeRead = false;
    bool m_layoutRead = false;
    Layout m_layout;
    // Kept apart from the value because 0 is a valid answer and must not start the lookup again.
    bool m_elementKnown = false;
    std::uint64_t m_element = 0;
    bool m_channelsKnown = false;
    std::uint64_t m_channels = 1;
};

// Decodes chunk i into entry i of the lists, which take one entry per chunk.
void decodeChunks(Signal::SignalImpl& signal, Refs& chunks, Signal::DataList& data, Signal::TimeList& times,
                  Signal::IndexList* epochs, bool leafOnly, bool wholeElement, Signal::IndexList* dims) {
    const std::size_t n = chunks.size();
    data.resize(n);
    times.resize(n);
    if (epochs != nullptr) epochs->resize(n);
    if (dims != nullptr) dims->resize(n);
    // One text and one decoder serve the whole loop, so the type, layout and element size are
    // looked up once and not per chunk. The text is declared first because the decoder refers to
    // it.
    std::string typeText;
    Decoder decoder(signal, typeText);
    for (std::size_t i = 0; i < n; ++i) {
        // An entry kept from the caller's earlier read must not show through
        // a chunk without parts.
        data[i].clear();
        times[i].clear();
        if (epochs != nullptr) (*epochs)[i].clear();
        // The single wholeElement switch stands for both the complex and the channel flag.
        decoder.decodeChunk(chunks[i].getObjRef(), data[i], times[i], epochs ? &(*epochs)[i] : nullptr, leafOnly,
                            wholeElement, wholeElement, dims ? &(*dims)[i] : nullptr);
    }
}

FindConstraint timeCondition(const std::string& property, orq::MatchRelation relation, double t) {
    return FindConstraint(property, orq::ConstValue(t), relation);
}

// The handle of the signal whose chunks hold this one's samples.
std::unique_ptr<ObjectRef> holderRow(Signal::SignalImpl& signal) {
    // Callers get a handle of their own in either case: a copy of this signal's row, or a new one
    // made from the holder's id with the same class.
    const int holder = signal.getIdOfSignalWhoHasMyData(true);
    if (holder == signal.getID()) return signaldetail::copyHandle(signal.row());
    ObjectManager& manager = signal.manager();
    const orq::ClassHandle cls = signal.row().getClassRef();
    return std::make_unique<ObjectRef>(manager.getObjectRef(holder, cls), cls, strings::Signal, manager);
}

// With no conditions this finds all chunks that refer to the holder.
void findChunksOf(ObjectManager& manager, ObjectRef& holder, const std::vector<FindConstraint>& conditions,
                  Refs& out, const std::string& sortProperty = std::string()) {
    manager.findObjects(strings::Chunk, conditions, out, {ObjectConstraint(strings::Signal, &holder)}, sortProperty);
}

// The chunks of the holder that cover [t0, t1], each once: the one chunk
// holding the whole window, else those at t0, inside, and at t1. addNeighbours
// adds chunks beside an uncovered window from the counts found.
template <class AddNeighbours>
void selectWindow(ObjectManager& manager, ObjectRef& holder, double t0, double t1, Refs& out,
                  const AddNeighbours& addNeighbours) {
    Refs atStart, inner, atEnd;
    out.clear();
    // True means one chunk holds the whole window. It is then in atStart, and neither the other
    // lists nor the neighbours are looked at.
    if (findWindowChunks(manager, holder, t0, t1, atStart, inner, atEnd)) {
        keepObjectRefsNotMatching(out, atStart);
        return;
    }
    // Runs before the merge, so whatever it appends to the lists takes its place in the order
    // start, inside, end.
    addNeighbours(atStart, inner, atEnd);
    keepObjectRefsNotMatching(out, atStart);
    keepObjectRefsNotMatching(out, inner);
    keepObjectRefsNotMatching(out, atEnd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Selecting chunks

void Signal::SignalImpl::getData(double t0, double t1, DataList& data, TimeList& times, bool neighbours,
                                 bool leafOnly, IndexList* epochs, bool wholeElement, IndexList* dims) {
    // Before the transaction: the host's import writes through its own.
    doLazyImportIfNeeded();
    // Selecting and decoding share one transaction, so the chunks chosen and the parts read from
    // them belong to the same state of the store.
    manager().runSafeTransaction([&] {
        std::unique_ptr<ObjectRef> holder = holderRow(*this);
        SampleQueries& q = queriesOf(manager());
        Refs chunks;
        selectWindow(manager(), *holder, t0, t1, chunks, [&](Refs& atStart, Refs& inner, Refs& atEnd) {
            // Neighbours are added only if nothing at all was found. With chunks [0, 4] and [8,
            // 9], a window of [5, 6] touches neither, so both are returned.
            if (!neighbours || !atStart.empty() || !inner.empty() || !atEnd.empty()) return;
            q.appendNeighbour(*q.lastBefore, holder->getObjRef(), t0, atStart);
            q.appendNeighbour(*q.firstAfter, holder->getObjRef(), t1, atEnd);
        });
        decodeChunks(*this, chunks, data, times, epochs, leafOnly, wholeElement, dims);
    });
}

// Replaces the content of chunks, since selectWindow clears it, while getAllChunks and
// locateChunks append to theirs.
void Signal::SignalImpl::getChunksInRange(double t0, double t1, boost::ptr_vector<ObjectRef>& chunks, bool edges) {
    doLazyImportIfNeeded();
    std::unique_ptr<ObjectRef> holder = holderRow(*this);
    SampleQueries& q = queriesOf(manager());
    selectWindow(manager(), *holder, t0, t1, chunks, [&](Refs& atStart, Refs& inner, Refs& atEnd) {
        if (!edges) return;
        // Counted before anything is appended, so both tests judge what the window search found.
        // With two inner chunks and none at the edges, both neighbours are added. With only a
        // chunk at t1, just the earlier one is. If nothing was found, neither is.
        const std::size_t nS = atStart.size(), nE = atEnd.size(), nI = inner.size();
        if (nS == 0 && nE + nI != 0) q.appendNeighbour(*q.latestEndBefore, holder->getObjRef(), t0, atStart);
        if (nS + nI != 0 && nE == 0) q.appendNeighbour(*q.earliestStartAfter, holder->getObjRef(), t1, atEnd);
    });
}

void Signal::SignalImpl::getAllData(DataList& data, TimeList& times, bool leafOnly, IndexList* epochs,
                                    bool wholeElement) {
    // Comes before the holder and its rows are read, so that chunks written by the import are part
    // of the result.
    doLazyImportIfNeeded();
    std::unique_ptr<ObjectRef> holder = holderRow(*this);
    std::string typeText;
    Decoder decoder(*this, typeText);
    decoder.prepareForLentBlobs(leafOnly, wholeElement);
    SampleQueries& q = decoder.queries();
    // Working space reused from row to row. The dimensions only serve the byte limit here and are
    // not returned.
    std::vector<std::uint64_t> dims;
    std::size_t n = 0;
    // Entries are reused in place, so a repeated read keeps its buffers.
    for (orq::Query::Cursor rows = q.wholeSignal(holder->getObjRef(), epochs != nullptr); rows.getNextResult(); ++n) {
        // The number of chunks is not known until the cursor ends, so the lists grow row by row.
        if (n == data.size()) data.emplace_back();
        if (n == times.size()) times.emplace_back();
        if (epochs != nullptr && n == epochs->size()) epochs->emplace_back();
        decoder.decodeLentRow(q.whole, data[n], times[n], epochs ? &(*epochs)[n] : nullptr, leafOnly, wholeElement,
                              wholeElement, dims);
    }
    // Cuts off entries left from an earlier read that had more chunks.
    data.resize(n);
    times.resize(n);
    if (epochs != nullptr) epochs->resize(n);
}

// Returns whole composite elements without epochs. Mind the argument order: times come first here,
// data first in getAllData.
void Signal::SignalImpl::getHierarchicalData(TimeList& times, DataList& data) {
    getAllData(data, times, false, nullptr, false);
}

void Signal::SignalImpl::getAllChunks(boost::ptr_vector<ObjectRef>& chunks) {
    doLazyImportIfNeeded();
    // Found into a list of its own and then transferred, which hands over ownership and appends to
    // whatever the caller already has. The search uses this signal's own row and not the holder's,
    // so samples kept by another signal do not show up here.
    Refs own;
    findChunksOf(manager(), row(), {}, own, strings::ChunkNum);
    chunks.transfer(chunks.end(), own.begin(), own.end(), own);
}

// Both limits are inclusive, so a time on a shared border can give two chunks: t = 5 matches both
// [0, 5] and [5, 9]. No import is started, so the answer covers the chunks already stored.
void Signal::SignalImpl::locateChunks(double t, boost::ptr_vector<ObjectRef>& chunks) {
    std::unique_ptr<ObjectRef> holder = holderRow(*this);
    Refs found;
    findChunksOf(manager(), *holder,
                 {timeCondition(strings::StartTime, orq::MatchLessOrEqual, t),
                  timeCondition(strings::EndTime, orq::MatchGreaterOrEqual, t)},
                 found);
    chunks.transfer(chunks.end(), found.begin(), found.end(), found);
}

// Asks for this signal's own chunks first and then for those of the hierarchical root. It starts
// no import.
bool Signal::SignalImpl::hasData() const {
    SampleQueries& q = queriesOf(manager());
    if (q.hasChunk(row().getObjRef())) return true;
    const int holder = getHierarchicalSignalRootID();
    // An id of 0 means there is no root, and a root that is this signal was already asked above.
    if (holder == 0 || holder == getID()) return false;
    return q.hasChunk(manager().getObjectRef(holder, row().getClassRef()));
}

// ---------------------------------------------------------------------------
// Decoding one chunk

void Signal::SignalImpl::getDataTimeForChunk(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                                             std::vector<std::uint64_t>* epochs, bool leafOnly,
                                             std::string& typeText, bool complexFlag, bool channelFlag) {
    std::vector<std::uint64_t> dims;
    manager().runSafeTransaction([&] {
        getDataTimeHelper(chunk, data, times, epochs, leafOnly, typeText, complexFlag, channelFlag, &dims);
    });
    // Packing works on memory alone, so it is done after the transaction. The number of samples is
    // taken from the times, and without dimensions the bytes are left as they are.
    packVarDimsSamples(dims, data, times.size());
}

// Replaces the sample bytes with one VarDimsData pointer per sample, stored as raw bytes. Three
// samples in 48 bytes become three objects of 16 bytes each, and data then holds three pointers.
// The receiver of data owns the objects and must delete them.
void Signal::SignalImpl::packVarDimsSamples(const std::vector<std::uint64_t>& dims, std::vector<char>& data,
                                            std::size_t n) {
    if (dims.empty() || n == 0) return;
    const std::size_t perSample = data.size() / n;
    // Owns the samples until the pointer buffer exists, so an exception while building or
    // allocating leaks none of them.
    std::vector<std::unique_ptr<VarDimsData>> samples;
    samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        samples.push_back(std::make_unique<VarDimsData>(dims, static_cast<std::int64_t>(perSample),
                                                        data.data() + i * perSample));
    // Overwrites the sample bytes, so it has to follow the loop that builds the samples from them.
    // After this line nothing can throw, and ownership can be released.
    data.assign(n * sizeof(VarDimsData*), 0);
    for (std::size_t i = 0; i < n; ++i) {
        VarDimsData* sample = samples[i].release();
        // Copied bytewise because data is a char buffer and not an array of pointers.
        std::memcpy(data.data() + i * sizeof(sample), &sample, sizeof(sample));
    }
}

// Starts no transaction of its own. The type text found is left in typeText, so a caller that
// passes it again for the next chunk avoids the lookup.
void Signal::SignalImpl::getDataTimeHelper(ObjectRef& chunk, std::vector<char>& data, std::vector<double>& times,
                                           std::vector<std::uint64_t>* epochs, bool leafOnly,
                                           std::string& typeText, bool complexFlag, bool channelFlag,
                                           std::vector<std::uint64_t>* dims) {
    Decoder decoder(*this, typeText);
    decoder.decodeChunk(chunk.getObjRef(), data, times, epochs, leafOnly, complexFlag, channelFlag, dims);
}

void Signal::SignalImpl::getTimeHelper(std::vector<double>& times, std::vector<std::uint64_t>* epochs,
                                       ObjectRef& timeChunk, std::int32_t numPoints) {
    // Present only because a decoder needs a text to refer to; decoding times does not touch it,
    // so no type is looked up.
    std::string typeText;
    Decoder decoder(*this, typeText);
    SampleQueries& q = decoder.queries();
    // The caller already has the TimeChunk, so its fields are read directly from this handle and
    // no search by chunk is made. The handle must live until decodeTimes returns, because both
    // blobs refer to it.
    const orq::ObjectHandle row = timeChunk.getObjRef();
    SampleQueries::TimeFields f;
    row.getPropertyValue(q.timeOrigin, f.grid.origin);
    row.getPropertyValue(q.timeInc, f.grid.increment);
    row.getPropertyValue(q.timeLen, f.grid.length);
    row.getPropertyValue(q.timeStartIndex, f.grid.startIndex);
    row.getPropertyValue(q.timeBlob, f.timeBytes);
    row.getPropertyValue(q.epochBlob, f.epochBytes);
    decoder.decodeTimes(f.grid, numPoints, times, epochs,
                        StoredBlob{row, q.timeBlob, f.timeBytes}, StoredBlob{row, q.epochBlob, f.epochBytes});
}

void Signal::SignalImpl::getDataHelper(std::vector<char>& data, ObjectRef& dataChunk, std::int32_t numPoints,
                                       const std::string& typeText, bool leafOnly, bool complexFlag,
                                       bool channelFlag, const std::vector<std::uint64_t>& dims) {
    // A copy, since the decoder takes a writable string. An empty text is not looked up on this
    // path: unless a composite size is set, the blob is then read without a limit.
    std::string text = typeText;
    Decoder decoder(*this, text);
    const orq::ObjectHandle row = dataChunk.getObjRef();
    orq::BlobSize stored;
    row.getPropertyValue(decoder.queries().dataBlob, stored);
    decoder.decodeValues(StoredBlob{row, decoder.queries().dataBlob, stored}, numPoints, dims, leafOnly, complexFlag,
                         channelFlag, data);
}

// Gives the byte count decodeValues would ask for, without reading the blob, so size estimates and
// real reads follow the same rule.
std::uint64_t Signal::SignalImpl::valueBytesRead(std::uint64_t stored, std::int32_t numPoints,
                                                 const std::vector<std::uint64_t>& dims) {
    // Returns before the type lookup, which would cost a query and could not change the answer.
    if (stored == 0) return 0;
    std::string text = getDataTypeClassification(getDataType().get());
    Decoder decoder(*this, text);
    return decoder.valueBytesOf(stored, numPoints, dims);
}

void Signal::SignalImpl::getDataOnlyHelper(ObjectRef& chunk, std::vector<char>& data, std::string& typeText,
                                           std::uint64_t& numPoints) {
    Decoder decoder(*this, typeText);
    SampleQueries& q = decoder.queries();
    const orq::ObjectHandle handle = chunk.getObjRef();
    std::int32_t points = 0;
    handle.getPropertyValue(q.chunkNumPoints, points);
    // Added to the caller's total, not assigned, so the caller must start it at a known value. The
    // points count even if the chunk turns out to have no data part.
    numPoints += nonNegative(points);
    decoder.fillTypeText();
    data.clear();
    if (!q.findDataPart(handle)) return;
    const orq::ObjectHandle dataRow = q.dataRow;
    // Returns whole elements: with leafOnly false, decodeValues ends before it looks at the two
    // true flags.
    decoder.decodeValues(StoredBlob{dataRow, q.dataBlob, q.dataBytes}, points, {}, false, true, true, data);
}

// ---------------------------------------------------------------------------
// Composite elements

void Signal::SignalImpl::deinterleaveStructuredData(const std::vector<char>& composite, std::vector<char>& leaf,
                                                    std::uint64_t leafSize, std::uint64_t elementSize,
                                                    std::uint64_t byteOffset) {
    leaf.clear();
    // Covers every signal holding its own samples (both sizes 0).
    if (leafSize == elementSize) return;
    // Written with a subtraction because byteOffset + leafSize could wrap when the leaf size is
    // saturated. In a 16-byte element with offset 8, a leaf of 8 fits and a leaf of 12 raises the
    // error.
    if (elementSize == 0 || byteOffset > elementSize || leafSize > elementSize - byteOffset)
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // An incomplete element at the end is dropped.
    const std::uint64_t m = composite.size() / elementSize;
    leaf.resize(m * leafSize);
    for (std::uint64_t i = 0; i < m; ++i)
        std::memcpy(leaf.data() + i * leafSize, composite.data() + byteOffset + i * elementSize, leafSize);
}

// Cuts by the stored observed size alone, with no factor for complex samples or channels. A
// composite size of 0 raises an error here instead of passing the bytes through.
void Signal::SignalImpl::deinterleaveStructuredData(const char* bytes, std::size_t count,
                                                    std::vector<char>& out) const {
    const Layout l = layoutOf(row());
    const std::uint64_t k = nonNegative(l.observed), e = nonNegative(l.composite), o = nonNegative(l.offset);
    out.clear();
    if (e == 0 || o > e || k > e - o) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    // With an observed size of 4, a composite size of 12, an offset of 4 and 30 bytes there are 2
    // whole elements; bytes 4 to 7 and 16 to 19 are copied and the last 6 bytes ignored.
    const std::uint64_t m = count / e;
    out.resize(m * k);
    for (std::uint64_t i = 0; i < m; ++i) std::memcpy(out.data() + i * k, bytes + o + i * e, k);
}

// ---------------------------------------------------------------------------
// Chunk parts, lazy import, newest time

void Signal::SignalImpl::removeChunkWithParts(ObjectRef* chunk, ObjectManager& manager) {
    if (chunk == nullptr) return;
    // The parts are found before their chunk goes, while they still name it.
    Refs times, values;
    getChunkPartObjects(manager, *chunk, strings::TimeChunk, times);
    getChunkPartObjects(manager, *chunk, strings::DataChunk, values);
    manager.removeObject(chunk->getObjectID(), strings::Chunk);
    for (ObjectRef& part : times) part.removeObject();
    for (ObjectRef& part : values) part.removeObject();
}

void Signal::SignalImpl::doLazyImportIfNeeded() {
    // Cheap when no import is pending, so the readers call it at their start, before they select
    // chunks.
    if (!getLazyImport()) return;
    try {
        const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
        // Without an interpreter the import cannot run; the call returns quietly and the reader
        // works with what is stored.
        if (!interpreter) return;
        std::vector<harray::array> args;
        args.push_back(hostcall::int32Scalar(getID()));
        // Must stay in scope across the evaluation below, which is why it is a local declared just
        // before it.
        TransactionWithHVMGuard guard;
        hostcall::evaluateAndWait(interpreter, kLazyImportFunction, std::move(args), 0);
    } catch (...) {
        // The read goes on with the chunks there are.
        hostcall::discardCurrentException();
    }
}

double Signal::SignalImpl::getLatestTimeValue() {
    const int holder = getIdOfSignalWhoHasMyData(true);
    if (holder == getID()) {
        // The import can add samples, so it runs before the newest time is read.
        doLazyImportIfNeeded();
        return row().getPropertyReal64(strings::SimTimeOfNewestPoint);
    }
    // The holder answers for itself, including its own import check. If it cannot be loaded, the
    // result is 0.0, which a caller cannot tell from a real time of zero.
    std::unique_ptr<Signal> holderSignal = Signal::getSignalFromID(manager(), holder);
    return holderSignal ? holderSignal->getLatestTimeValue() : 0.0;
}

// ---------------------------------------------------------------------------
// Chunk dimensions and the sample type

std::vector<std::uint64_t> Signal::SignalImpl::getVarDimsForDataChunk(ObjectRef& dataChunk) const {
    std::vector<std::uint64_t> dims;
    // The class of the row itself is asked, so a store without the property gives an empty list
    // and not an error.
    if (dataChunk.getClassRef().findProperty(strings::Dimensions).isEmpty()) return dims;
    std::vector<char> bytes;
    dataChunk.getPropertyBlob(strings::Dimensions, bytes);
    dims.resize(bytes.size() / sizeof(std::uint64_t));
    // Copied because the bytes come in a char buffer. Bytes beyond the last whole 64-bit value are
    // not taken.
    if (!dims.empty()) std::memcpy(dims.data(), bytes.data(), dims.size() * sizeof(std::uint64_t));
    return dims;
}

std::string Signal::SignalImpl::getDataTypeClassification(ObjectRef* dataType) const {
    // Lets callers pass the result of getDataType directly: a signal without a type simply has an
    // empty classification.
    if (dataType == nullptr) return std::string();
    std::string text;
    manager().runSafeTransaction([&] { text = queriesOf(manager()).classificationOf(dataType->getObjRef()); });
    return text;
}

// Returns the numeric descriptor of a half or fixed-point type, and null for any other type or a
// signal without one. Callers therefore also use null to mean that no special scaling applies.
std::unique_ptr<sclDataTypeProp> Signal::SignalImpl::getFxpProps() const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    if (!type) return nullptr;
    const std::string classification = getDataTypeClassification(type.get());
    if (classification == strings::Half) {
        // Half is described by constants, so no definition row is looked up.
        return std::make_unique<sclDataTypeProp>(sclDataTypeProp{5, 1, 16, 5, 0, 1.0, 0.0, 0});
    }
    std::string definitionClass;
    if (classification == strings::FixedPointBinaryPointScalingType)
        definitionClass = strings::FixedPointBinaryPointScaling;
    else if (classification == strings::FixedPointSlopeBiasScalingType)
        definitionClass = strings::FixedPointSlopeBiasScaling;
    else if (classification == strings::FixedPointUnspecifiedScalingType)
        definitionClass = strings::FixedPointUnspecifiedScaling;
    else
        return nullptr;
    bool found = false;
    const std::unique_ptr<ObjectRef> definition =
        manager().findObject(type->getPropertyInt32(strings::FK_DataTypeDefinitionID), definitionClass, found);
    // A type whose definition row is gone has no descriptor.
    if (!found || !definition) return nullptr;
    // Starts with exponent 0, slope 1.0 and bias 0.0. A type with unspecified scaling keeps these
    // values, because neither branch at the end applies to it.
    auto props = std::make_unique<sclDataTypeProp>(sclDataTypeProp{0, 0, 0, 0, 0, 1.0, 0.0, 0});
    props->mode = definition->getPropertyInt32(strings::NumericDataType);
    // Rows are written 0 unsigned, non-zero signed.
    props->isSigned = definition->getPropertyInt32(strings::Signedness) != 0 ? 1 : 0;
    props->wordLength = definition->getPropertyInt32(strings::WordLength);
    // Only modes 2 and 3 get an exponent width; any other mode has 0.
    props->exponentWidth = props->mode == 2 ? 11 : props->mode == 3 ? 8 : 0;
    if (definitionClass == strings::FixedPointBinaryPointScaling) {
        // The sign turns because a fraction length counts bits to the right of the binary point: a
        // length of 4 gives the exponent -4, a scale of 2^-4 = 0.0625.
        props->fixedExponent = -definition->getPropertyInt32(strings::FractionLength);
    } else if (definitionClass == strings::FixedPointSlopeBiasScaling) {
        props->fixedExponent = definition->getPropertyInt32(strings::FixedExponent);
        props->slopeAdjustmentFactor = definition->getPropertyReal64(strings::SlopeAdjustmentFactor);
        props->bias = definition->getPropertyReal64(strings::Bias);
    }
    return props;
}

std::size_t Signal::SignalImpl::getSampleSizeInBytes() const {
    bool typed = false;
    return getSampleSizeInBytes(typed);
}

std::size_t Signal::SignalImpl::getSampleSizeInBytes(bool& typed) const {
    // A composite size settles the answer at once, with no type lookup, and covers the whole
    // element rather than this signal's part.
    const std::int32_t composite = row().getPropertyInt32(strings::CompositeDataSize);
    typed = composite != 0;
    if (composite != 0) return static_cast<std::size_t>(nonNegative(composite));
    std::size_t size = 0;
    manager().runSafeTransaction([&] {
        const std::unique_ptr<ObjectRef> type = getDataType();
        std::string classification = getDataTypeClassification(type.get());
        typed = !classification.empty();
        // Taken from the text as read, before an empty one is replaced by Null on the next line.
        const std::string base = DataTypeUtil::getBaseTypeClassification(classification, type.get());
        if (classification.empty()) classification = strings::Null;
        const std::unique_ptr<sclDataTypeProp> fxp = getFxpProps();
        size = DataTypeUtil::getDataSize(classification, fxp.get(), base, true);
        // A complex sample has a real and an imaginary part, so an 8-byte type takes 16 bytes per
        // sample.
        if (getComplexity() == 1) size *= 2;
    });
    return size;
}

}  // namespace kiv
