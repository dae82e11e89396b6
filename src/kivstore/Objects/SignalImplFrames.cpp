// Frame signals: every stored sample is a block of consecutive values along
// time. Converting one turns each frame into ordinary samples in place, on
// the stored chunks and on the signal's metadata.

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "Objects.FrameQueries";

struct ChunkRow {
    orq::ObjectHandle chunk;
    std::int32_t numPoints = 0;
};

struct TimeRow {
    orq::ObjectHandle chunk;
    orq::ObjectHandle timeChunk;
    double increment = 0.0;
    std::int32_t length = 0;
};

struct DataRow {
    std::int32_t numPoints = 0;
    orq::ObjectHandle dataChunk;
    orq::BlobSize bytes;
};

// The prepared reads of one connection; each reads the signal from the
// field it was bound to.
class FrameQueries : public ConnectionCache {
public:
    explicit FrameQueries(ObjectManager& manager) {
        chunkClass = manager.requireClass(strings::Chunk);
        const orq::ClassHandle timeClass = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle dataClass = manager.requireClass(strings::DataChunk);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(chunkClass, strings::Signal);
        const orq::PropertyHandle timeOfChunk = ObjectManager::requireProperty(timeClass, strings::Chunk);
        chunkNumPoints = ObjectManager::requireProperty(chunkClass, strings::NumPoints);
        chunkEnd = ObjectManager::requireProperty(chunkClass, strings::EndTime);
        timeInc = ObjectManager::requireProperty(timeClass, strings::CompressedTimeInc);
        timeLen = ObjectManager::requireProperty(timeClass, strings::CompressedTimeLen);
        timeStartIndex = ObjectManager::requireProperty(timeClass, strings::CompressedSignalStartIndex);
        dataBlob = ObjectManager::requireProperty(dataClass, strings::BlobData);

        // Unordered queries come in ascending object id, slot 0 first.
        chunks = manager.createObjectQuery();
        chunks->addObjectConstraint(chunkSignal, true, &signal);
        chunks->addResultObject(chunkClass, &chunkRow.chunk);
        chunks->addResultProperty(chunkNumPoints, &chunkRow.numPoints);

        times = manager.createObjectQuery();
        times->addObjectConstraint(chunkSignal, true, &signal);
        times->addResultObject(chunkClass, &timeRow.chunk);
        times->addSubObjectConstraint(timeOfChunk, chunkClass, 1, 0);
        times->addResultObject(timeClass, &timeRow.timeChunk, 1);
        times->addResultProperty(timeInc, &timeRow.increment, 1);
        times->addResultProperty(timeLen, &timeRow.length, 1);

        // A time part whose times are stored rather than on the grid.
        explicitTime = manager.createObjectQuery();
        explicitTime->addObjectConstraint(chunkSignal, true, &signal);
        explicitTime->addSubObjectConstraint(timeOfChunk, chunkClass, 1, 0);
        explicitTime->addConstraint(timeInc, orq::MatchLessOrEqual, &kNoIncrement, 1);
        explicitTime->addResultObject(timeClass, &found, 1);
        explicitTime->setLimit(1);

        data = manager.createObjectQuery();
        data->addObjectConstraint(chunkSignal, true, &signal);
        data->addResultProperty(chunkNumPoints, &dataRow.numPoints);
        data->addSubObjectConstraint(ObjectManager::requireProperty(dataClass, strings::Chunk), chunkClass, 1, 0);
        data->addResultObject(dataClass, &dataRow.dataChunk, 1);
        data->addResultProperty(dataBlob, &dataRow.bytes, 1);
    }

    // Every row is read before the caller writes, so no write meets an open
    // cursor of these queries.
    template <class Row>
    std::vector<Row> rowsOf(orq::Query& query, const Row& bound, const orq::ObjectHandle& of) {
        signal = of;
        std::vector<Row> out;
        orq::Query::Cursor cursor = query.execute();
        while (cursor.getNextResult()) out.push_back(bound);
        return out;
    }
    std::vector<ChunkRow> chunksOf(const orq::ObjectHandle& of) { return rowsOf(*chunks, chunkRow, of); }
    std::vector<TimeRow> timesOf(const orq::ObjectHandle& of) { return rowsOf(*times, timeRow, of); }
    std::vector<DataRow> dataOf(const orq::ObjectHandle& of) { return rowsOf(*data, dataRow, of); }
    bool hasExplicitTimes(const orq::ObjectHandle& of) {
        signal = of;
        return explicitTime->execute().getNextResult();
    }

    orq::ClassHandle chunkClass;
    orq::PropertyHandle chunkNumPoints, chunkEnd, timeInc, timeLen, timeStartIndex, dataBlob;

private:
    static constexpr double kNoIncrement = 0.0;

    std::unique_ptr<orq::Query> chunks, times, explicitTime, data;
    orq::ObjectHandle signal;
    orq::ObjectHandle found;
    ChunkRow chunkRow;
    TimeRow timeRow;
    DataRow dataRow;
};

FrameQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<FrameQueries>(kCacheName); }

// The frame step and the time step of the grid shrink by the frame length;
// so does one stored element, which held a whole frame.
void divideSampleSpacing(Signal::SignalImpl& signal, std::uint64_t frameLength) {
    const double d0 = static_cast<double>(frameLength);
    double interval = 0.0;
    signal.getDiscreteInterval(interval);
    interval /= d0;
    signal.setDiscreteInterval(&interval);
    double start = 0.0, increment = 0.0;
    signal.getCompressedTime(start, increment);
    increment /= d0;
    signal.setCompressedTime(nullptr, &increment);
    ObjectRef& row = signal.row();
    const std::int64_t composite = row.getPropertyInt32(strings::CompositeDataSize);
    row.setPropertyInt32(strings::CompositeDataSize,
                         static_cast<std::int32_t>(composite / static_cast<std::int64_t>(frameLength)));
}

std::int32_t timesFrameLength(std::int64_t value, std::uint64_t frameLength) {
    std::int64_t r = 0;
    // Counts are int32 in the store: refuse a count that would wrap.
    if (__builtin_mul_overflow(value, static_cast<std::int64_t>(frameLength), &r) ||
        r > std::numeric_limits<std::int32_t>::max() || r < std::numeric_limits<std::int32_t>::min())
        raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return static_cast<std::int32_t>(r);
}

// One channel per sample: the leaf, or the complex container above it,
// takes the matrix's place and the matrix row goes.
void removeMatrixLevel(Signal::SignalImpl& leaf, Signal& matrix, const boost::shared_ptr<Signal>& container,
                       bool clearChannel, std::vector<std::int32_t>& removedIDs) {
    Signal::SignalImpl& node = container ? *container->getImpl() : leaf;
    // A signal that is its own matrix has no level above it to remove.
    if (matrix.getID() != leaf.getID() && matrix.getID() != node.getID()) {
        node.setParentID(matrix.getImplObjectRef()->getPropertyInt32(strings::FK_Parent));
        node.setShouldLazyExpandSignal(Signal::NOT_COLLAPSED, false, false);
        if (container) leaf.setShouldLazyExpandSignal(Signal::NOT_COLLAPSED, false, false);
        removedIDs.push_back(matrix.getID());
        ObjectManager& manager = leaf.manager();
        Signal::beginBulkRemove(manager);
        matrix.bulkRemoveSignalRowOnly();
        Signal::commitBulkRemove(manager);
    }
    if (!clearChannel) return;
    leaf.removeChannel();
    if (container) container->removeChannel();
}

}  // namespace

bool Signal::canBeConvertedToFrames() const { return m_pImpl->canBeConvertedToFrames(); }

void Signal::convertToFrames(std::vector<std::int32_t>& removedIDs) { m_pImpl->convertToFrames(removedIDs); }

void Signal::getAllDataOnlyFixedDims(DataList& data, std::vector<std::uint64_t>& dims, std::string& typeText,
                                     bool& isVector) {
    m_pImpl->getAllDataOnlyFixedDims(data, dims, typeText, isVector);
}

bool Signal::SignalImpl::canBeConvertedToFrames() const {
    if (getDimMode() != FIXED_SIZE_DIMS || getTotalChannels() < 2) return false;
    const boost::shared_ptr<Signal> leaf = getFirstMatrixLeaf();
    if (!leaf) return false;
    SignalImpl& first = *leaf->getImpl();
    double interval = 0.0;
    first.getDiscreteInterval(interval);
    if (interval == 0.0) return false;
    // The conversion derives every new time from the grid increment, so
    // stored times, or no increment to derive them from, would be lost.
    double start = 0.0, increment = 0.0;
    first.getCompressedTime(start, increment);
    if (!(increment > 0.0)) return false;
    return !queriesOf(manager()).hasExplicitTimes(first.row().getObjRef());
}

void Signal::SignalImpl::convertToFrames(std::vector<std::int32_t>& removedIDs) {
    const boost::shared_ptr<Signal> matrix = getMatrixParent();
    if (!matrix) return;
    std::vector<std::uint64_t> dims = matrix->getDimensions();
    if (dims.empty() || dims.front() == 0) return;
    const std::uint64_t d0 = dims.front();
    const bool isComplex = getComplexity() == COMPLEX_SIGNAL;
    bool found = false;
    const boost::shared_ptr<Signal> parent = getParent(found);
    boost::shared_ptr<Signal> grandParent;
    if (isComplex && parent) grandParent = parent->getParent(found);

    // Validated before anything is written: a count that would not fit
    // leaves the signal as it was.
    FrameQueries& q = queriesOf(manager());
    const orq::ObjectHandle own = row().getObjRef();
    const std::vector<ChunkRow> chunks = q.chunksOf(own);
    const std::vector<TimeRow> times = q.timesOf(own);
    std::vector<std::int32_t> newPoints;
    for (const ChunkRow& c : chunks) newPoints.push_back(timesFrameLength(c.numPoints, d0));
    std::vector<std::int32_t> newLengths;
    for (const TimeRow& t : times) newLengths.push_back(timesFrameLength(t.length, d0));

    dims.erase(dims.begin());
    if (dims.empty()) dims.push_back(1);
    setDimensions(dims);
    if (parent) parent->setDimensions(dims);
    if (grandParent) grandParent->setDimensions(dims);

    // The frame position was the first index; the channel keeps the rest.
    std::vector<std::uint64_t> channel = getChannel(false);
    if (!channel.empty()) {
        channel.erase(channel.begin());
        setChannel(channel);
    } else if (parent) {
        channel = parent->getChannel(false);
        if (!channel.empty()) {
            channel.erase(channel.begin());
            parent->setChannel(channel);
        }
    }

    divideSampleSpacing(*this, d0);
    if (isComplex) {
        const boost::shared_ptr<Signal> imaginary = getComplexChannelForRealChannel();
        if (imaginary && imaginary->getID() != getID()) divideSampleSpacing(*imaginary->getImpl(), d0);
    }

    // Every chunk now holds d0 times as many samples on the finer grid.
    double start = 0.0, increment = 0.0;
    getCompressedTime(start, increment);
    double newest = start;
    std::int64_t before = 0;
    std::size_t t = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const orq::ObjectHandle& chunk = chunks[i].chunk;
        const std::int64_t after = before + newPoints[i];
        newest = static_cast<double>(after - 1) * increment + start;
        chunk.setPropertyValue(q.chunkNumPoints, newPoints[i]);
        chunk.setPropertyValue(q.chunkEnd, newest);
        // The time parts come grouped by chunk, in the chunks' order.
        for (; t < times.size() && times[t].chunk == chunk; ++t) {
            const orq::ObjectHandle& part = times[t].timeChunk;
            part.setPropertyValue(q.timeInc, times[t].increment / static_cast<double>(d0));
            part.setPropertyValue(q.timeLen, newLengths[t]);
            part.setPropertyValue(q.timeStartIndex, static_cast<std::int32_t>(before));
        }
        before = after;
    }
    row().setPropertyReal64(strings::SimTimeOfNewestPoint, newest);

    if (!channel.empty() && getTotalChannels() != 1) {
        transposeDataChunksForFrames(d0);
    } else {
        removeMatrixLevel(*this, *matrix, isComplex ? parent : boost::shared_ptr<Signal>(), !channel.empty(),
                          removedIDs);
    }
    // The stored values are the same, but the cached ranges describe samples
    // that no longer exist.
    dirtyMinMaxForHierarchy();
}

void Signal::SignalImpl::transposeDataChunksForFrames(std::uint64_t frameLength) {
    if (frameLength == 0) return;
    const std::uint64_t channels = getTotalChannels();
    const std::uint64_t sampleBytes = getSampleSizeInBytes();
    std::uint64_t element = static_cast<std::uint64_t>(std::max(0, row().getPropertyInt32(strings::ObservedElemSize)));
    if (getComplexity() == COMPLEX_SIGNAL) element *= 2;
    const std::uint64_t frameBytes = sampleBytes * frameLength;
    // Each value must lie inside its frame; a layout that does not fit
    // would move bytes between frames.
    if (element == 0 || channels == 0 || channels * element > sampleBytes)
        raiseThroughFailureRoutine(msgid::kvr::InternalError);

    FrameQueries& q = queriesOf(manager());
    const std::vector<DataRow> parts = q.dataOf(row().getObjRef());
    const auto largest = static_cast<std::size_t>(std::max(0, row().getPropertyInt32(strings::LargestChunkSize)));
    std::vector<char> source, target;
    source.reserve(largest);
    target.reserve(largest);
    for (const DataRow& part : parts) {
        // A blob may carry bytes past its samples (a reserved tail, a cut
        // chunk): only the samples are frames.
        const std::uint64_t samples = static_cast<std::uint64_t>(std::max(0, part.numPoints)) * sampleBytes;
        const std::uint64_t frames = std::min<std::uint64_t>(part.bytes.size, samples) / frameBytes;
        auto bytes = static_cast<std::uint32_t>(frames * frameBytes);
        if (bytes == 0) continue;
        source.resize(bytes);
        bytes = part.dataChunk.readBlobRange(q.dataBlob, 0, bytes, source.data());
        bytes = static_cast<std::uint32_t>(bytes / frameBytes * frameBytes);
        source.resize(bytes);
        target = source;
        for (std::uint64_t f = 0; f < bytes / frameBytes; ++f) {
            const char* from = source.data() + f * frameBytes;
            char* to = target.data() + f * frameBytes;
            for (std::uint64_t j = 0; j < channels; ++j)
                for (std::uint64_t k = 0; k < frameLength; ++k)
                    std::memcpy(to + (k * channels + j) * element, from + (j * frameLength + k) * element, element);
        }
        if (bytes != 0) part.dataChunk.writeBlobRange(q.dataBlob, 0, target.data(), bytes);
    }
}

void Signal::SignalImpl::getAllDataOnlyFixedDims(DataList& data, std::vector<std::uint64_t>& dims,
                                                 std::string& typeText, bool& isVector) {
    const boost::shared_ptr<Signal> leaf = getFirstMatrixLeaf();
    // A matrix whose samples lie in its leaf answers through that leaf.
    if (leaf && leaf->getID() != getID() && getIdOfSignalWhoHasMyData(true) != leaf->getID()) {
        leaf->getAllDataOnlyFixedDims(data, dims, typeText, isVector);
        return;
    }
    FrameQueries& q = queriesOf(manager());
    const std::vector<ChunkRow> chunks =
        q.chunksOf(manager().getObjectRef(getIdOfSignalWhoHasMyData(true), row().getClassRef()));
    data.resize(chunks.size());
    std::uint64_t points = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ObjectRef chunk(chunks[i].chunk, q.chunkClass, strings::Chunk, manager());
        getDataOnlyHelper(chunk, data[i], typeText, points);
    }

    // A de-interleaved copy of an expanded matrix holds one channel per sample.
    std::vector<std::uint64_t> shape;
    if (getShouldLazyExpandSignal() == NOT_COLLAPSED && getDeinterleavedCacheState() == CACHE_COMPLETE)
        shape.push_back(1);
    else
        shape = getDimensions();
    if (shape == std::vector<std::uint64_t>{1}) {
        dims = {points, 1};
        isVector = false;
        return;
    }
    isVector = shape.size() <= 1;
    dims = shape;
    dims.push_back(points);
}

}  // namespace kiv
