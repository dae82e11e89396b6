#include "kivstore/runpak/ChunkBlobTransfer.hpp"

#include <algorithm>
#include <boost/thread/interruption.hpp>
#include <cstring>
#include <limits>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Value.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KVRTimer.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"

namespace kiv {
namespace {

const std::string kCacheName = "runpak.BlobwiseDataTransfer";
const std::uint64_t kTimeBytes = sizeof(double);
// A chunk's extents: at most eight unsigned 64-bit sizes.
const std::uint32_t kDimsCapacity = 64;
const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMax / a) return kMax;
    return a * b;
}

std::uint64_t nonNegative(std::int32_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; }

// The prepared walks of one connection. Both walks go by ChunkNum, then by
// chunk id, so the k-th chunk of one is the k-th of the other; rows are
// still paired by chunk id, which a chunk without a time part would break.
class TransferQueries : public ConnectionCache {
public:
    explicit TransferQueries(ObjectManager& manager) {
        const orq::ClassHandle chunk = manager.requireClass(strings::Chunk);
        const orq::ClassHandle time = manager.requireClass(strings::TimeChunk);
        const orq::ClassHandle data = manager.requireClass(strings::DataChunk);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(chunk, strings::Signal);
        const orq::PropertyHandle chunkNum = ObjectManager::requireProperty(chunk, strings::ChunkNum);
        const orq::PropertyHandle numPoints = ObjectManager::requireProperty(chunk, strings::NumPoints);
        const auto timeProperty = [&](const std::string& name) { return ObjectManager::requireProperty(time, name); };

        // The signal row's chunk settings in one read.
        const orq::ClassHandle signalClass = manager.requireClass(strings::Signal);
        const auto signalProperty = [&](const std::string& name) {
            return ObjectManager::requireProperty(signalClass, name);
        };
        settings = manager.createObjectQuery();
        settings->addResultProperty(signalProperty(strings::CompressedTimeInc), &signalIncrement, 0);
        settings->addResultProperty(signalProperty(strings::DimensionMode), &dimensionMode, 0);
        settings->addResultProperty(signalProperty(strings::CompositeDataSize), &compositeDataSize, 0);
        settings->addObjectConstraint(signalClass, &signal, 0);

        timeWalk = manager.createObjectQuery();
        timeWalk->addObjectConstraint(chunkSignal, true, &signal);
        timeWalk->addResultObject(chunk, &timeChunk);
        timeWalk->addResultProperty(numPoints, &timePoints);
        timeWalk->addSubObjectConstraint(timeProperty(strings::Chunk), chunk, 1, 0);
        timeWalk->addResultProperty(timeProperty(strings::BlobData), &times, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeStart), &chunkTime.CompressedTimeStart, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeInc), &chunkTime.CompressedTimeInc, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeLen), &chunkTime.CompressedTimeLen, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedSignalStartTime), &signalStartTime, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedSignalStartIndex), &signalStartIndex, 1);
        timeWalk->setOrderByProperty(chunkNum, orq::Query::Ascending);

        dataWalk = manager.createObjectQuery();
        dataWalk->addObjectConstraint(chunkSignal, true, &signal);
        dataWalk->addResultObject(chunk, &dataChunk);
        dataWalk->addSubObjectConstraint(ObjectManager::requireProperty(data, strings::Chunk), chunk, 1, 0);
        dataWalk->addResultProperty(ObjectManager::requireProperty(data, strings::BlobData), &values, 1);
        dataWalk->addResultProperty(ObjectManager::requireProperty(data, strings::Dimensions), &dims, 1);
        dataWalk->setOrderByProperty(chunkNum, orq::Query::Ascending);

        // Chunks with points whose times are stored.
        explicitChunks = manager.createObjectQuery();
        explicitChunks->addObjectConstraint(chunkSignal, true, &signal);
        explicitChunks->addConstraint(numPoints, orq::MatchGreater, &kNoPoints);
        explicitChunks->addSubObjectConstraint(timeProperty(strings::Chunk), chunk, 1, 0);
        explicitChunks->addConstraint(timeProperty(strings::CompressedTimeInc), orq::MatchLessOrEqual, &kNoIncrement,
                                      1);
        explicitChunks->addResultCount(&explicitCount);
    }

    // A signal that is gone reads as all 0.
    void readSettings(const orq::ObjectHandle& of) {
        signal = of;
        signalIncrement = 0.0;
        dimensionMode = 0;
        compositeDataSize = 0;
        orq::Query::Cursor cursor = settings->execute();
        cursor.getNextResult();
    }

    std::uint64_t countExplicitChunks(const orq::ObjectHandle& of) {
        signal = of;
        explicitCount = 0;
        orq::Query::Cursor cursor = explicitChunks->execute();
        cursor.getNextResult();
        return explicitCount;
    }

    static constexpr std::int32_t kNoPoints = 0;
    static constexpr double kNoIncrement = 0.0;

    orq::ObjectHandle signal;
    std::unique_ptr<orq::Query> settings, timeWalk, dataWalk, explicitChunks;
    double signalIncrement = 0.0;
    std::int32_t dimensionMode = 0;
    std::int32_t compositeDataSize = 0;
    orq::ObjectHandle timeChunk, dataChunk;
    std::int32_t timePoints = 0;
    CompressedTimeInfo chunkTime;
    double signalStartTime = 0.0;
    std::int32_t signalStartIndex = 0;
    orq::BlobView times, values, dims;
    std::uint64_t explicitCount = 0;
};

// Starts and stops the session's named phase timers when profiling.
class PhaseTimer {
public:
    explicit PhaseTimer(bool on) : m_on(on) {}
    void start(const std::string& name) const {
        if (m_on) KVRTimer::getInstance()->log(name, TimerStart);
    }
    void stop(const std::string& name) const {
        if (m_on) KVRTimer::getInstance()->log(name, TimerStop);
    }

private:
    bool m_on;
};

const std::string kCreatingParts = "Creating data and time parts";
const std::string kReadingTimes = "Reading time chunk data from disk into memory";
const std::string kSaving = "Saving data and time to parts";
const std::string kFlushingTimes = "Flushing time chunk data from disk into memory";
const std::string kReadingData = "Reading data chunk data from disk into memory";
const std::string kFlushingData = "Flushing data chunk data from disk into memory";
const std::string kWritingCompressed = "Writing compressed time info to disk";

}  // namespace

class BlobwiseDataTransfer::Impl {
public:
    Impl(Signal& signal, KIVSaveLoadIOStream& stream, const opcpkg::CompressionType& compression, bool profiling)
        : m_stream(stream), m_compression(compression), m_timer(profiling) {
        ObjectManager& manager = *signal.getImplObjectManager();
        manager.runSafeTransaction([&] {
            ObjectRef& row = *signal.getImplObjectRef();
            m_queries = &manager.connectionCache<TransferQueries>(kCacheName);
            m_signalHandle = row.getObjRef();
            m_queries->readSettings(m_signalHandle);
            m_signalIncrement = m_queries->signalIncrement;
            m_dimensionMode = m_queries->dimensionMode;
            // Readers take every time of a signal from its compressed-time
            // part once it has one, so a mixed signal goes all explicit.
            if (m_signalIncrement > 0.0 && m_queries->countExplicitChunks(m_signalHandle) != 0) m_signalIncrement = 0.0;
            // Cut where the chunk's samples end; no cut when no type says how
            // big an element is.
            const bool sized = m_queries->compositeDataSize != 0 ||
                               !signal.getDataTypeClassification(signal.getDataType().get()).empty();
            m_elementSize = sized ? signal.getSampleSizeInBytes() : 0;
        });
    }

    bool keepsCompressedTime() const { return m_signalIncrement > 0.0; }

    void setChannelStreamProperties(const IOStreamProperties& time, const IOStreamProperties& data,
                                    const IOStreamProperties& compressed) {
        m_timer.start(kCreatingParts);
        std::vector<std::string> names{time.name, data.name};
        m_stream.createStream(time.name, time.properties, m_compression);
        m_stream.createStream(data.name, data.properties, m_compression);
        if (!compressed.name.empty() && keepsCompressedTime()) {
            m_stream.createStream(compressed.name, compressed.properties, m_compression);
            names.push_back(compressed.name);
        }
        m_streamIndexes.clear();
        m_stream.setActiveStreams(names, m_streamIndexes);
        m_hasCompressedStream = names.size() == 3;
        m_timer.stop(kCreatingParts);
    }

    void setProgressTracker(AbstractProgressTracker* tracker) { m_tracker = tracker; }

    void transfer(std::uint64_t& count) {
        m_progress = m_tracker ? m_tracker->value : count;
        m_bytes = m_tracker ? m_tracker->bytesDone : 0;
        TransferQueries& q = *m_queries;
        q.signal = m_signalHandle;
        std::unordered_map<std::int32_t, std::uint64_t> pointsOfChunk;
        std::vector<CompressedTimeInfo> records;

        m_stream.cacheOutputStream(index(0));
        m_timer.start(kReadingTimes);
        {
            orq::Query::Cursor cursor = q.timeWalk->execute();
            bool first = true;
            while (cursor.getNextResult()) {
                m_timer.stop(kReadingTimes);
                m_timer.start(kSaving);
                if (first) {
                    const char head[24] = {};
                    m_stream.writeStream(index(0), head, sizeof head);
                    first = false;
                }
                const std::uint64_t points = writeTimes(q, records);
                pointsOfChunk[q.timeChunk.getID()] = points;
                m_progress += points;
                report();
                m_timer.stop(kSaving);
                // A cancelled save stops after the chunk being copied.
                boost::this_thread::interruption_point();
            }
        }
        m_timer.start(kFlushingTimes);
        m_stream.flushStream(index(0));
        m_timer.stop(kFlushingTimes);

        m_stream.cacheOutputStream(index(1));
        m_timer.start(kReadingData);
        {
            orq::Query::Cursor cursor = q.dataWalk->execute();
            while (cursor.getNextResult()) {
                m_timer.stop(kReadingData);
                m_timer.start(kSaving);
                const auto found = pointsOfChunk.find(q.dataChunk.getID());
                const std::uint64_t points = found == pointsOfChunk.end() ? 0 : found->second;
                if (points != 0) writeData(q, points);
                report();
                m_timer.stop(kSaving);
                boost::this_thread::interruption_point();
            }
        }
        count = m_progress;
        m_timer.start(kFlushingData);
        m_stream.flushStream(index(1));
        m_timer.stop(kFlushingData);

        if (m_hasCompressedStream) {
            m_timer.start(kWritingCompressed);
            m_stream.cacheOutputStream(index(2));
            for (const CompressedTimeInfo& r : records) {
                char record[24] = {};
                std::memcpy(record, &r.CompressedTimeStart, 8);
                std::memcpy(record + 8, &r.CompressedTimeInc, 8);
                std::memcpy(record + 16, &r.CompressedTimeLen, 4);
                m_stream.writeStream(index(2), record, sizeof record);
            }
            m_stream.flushStream(index(2));
            m_timer.stop(kWritingCompressed);
        }
        m_stream.resetCachedStreams();
    }

private:
    std::int32_t index(std::size_t k) const { return k < m_streamIndexes.size() ? m_streamIndexes[k] : -1; }

    // The current time row's part of the time stream; returns its points.
    // A chunk gives its first NumPoints points: a rolled-back chunk keeps
    // its longer blob.
    std::uint64_t writeTimes(TransferQueries& q, std::vector<CompressedTimeInfo>& records) {
        const std::uint64_t numPoints = nonNegative(q.timePoints);
        const CompressedTimeInfo& chunk = q.chunkTime;
        if (chunk.CompressedTimeInc <= 0.0) {
            const std::uint64_t points = std::min<std::uint64_t>(q.times.size / kTimeBytes, numPoints);
            write(index(0), q.times.data, points * kTimeBytes);
            return points;
        }
        const std::uint64_t points = std::min(nonNegative(chunk.CompressedTimeLen), numPoints);
        if (keepsCompressedTime()) {
            CompressedTimeInfo record = chunk;
            record.CompressedTimeLen = static_cast<std::int32_t>(points);
            records.push_back(record);
            return points;
        }
        // Compressed time was switched off after this chunk was written.
        m_generated.resize(points);
        for (std::uint64_t j = 0; j < points; ++j)
            m_generated[j] =
                (static_cast<double>(q.signalStartIndex) + static_cast<double>(j)) * chunk.CompressedTimeInc +
                q.signalStartTime;
        write(index(0), m_generated.data(), points * kTimeBytes);
        return points;
    }

    void writeData(TransferQueries& q, std::uint64_t points) {
        std::uint64_t samples = points;
        const std::uint64_t dimsBytes = std::min<std::uint64_t>(q.dims.size, kDimsCapacity) / 8 * 8;
        if (m_dimensionMode == 1 && dimsBytes != 0) {
            write(index(1), q.dims.data, dimsBytes);
            write(index(1), &points, sizeof points);
        }
        if (dimsBytes != 0) {
            std::vector<std::uint64_t> extents(dimsBytes / 8);
            std::memcpy(extents.data(), q.dims.data, dimsBytes);
            for (const std::uint64_t d : extents) samples = saturatingProduct(samples, d);
        }
        std::uint64_t bytes = q.values.size;
        if (m_elementSize != 0) bytes = std::min(bytes, saturatingProduct(samples, m_elementSize));
        write(index(1), q.values.data, bytes);
        m_progress += points;
    }

    void write(std::int32_t stream, const void* data, std::uint64_t size) {
        if (size == 0) return;
        m_stream.writeStream(stream, static_cast<const char*>(data), size);
        m_bytes += size;
    }

    void report() {
        if (!m_tracker) return;
        m_tracker->setValue(&m_progress);
        m_tracker->bytesDone = m_bytes;
    }

    KIVSaveLoadIOStream& m_stream;
    opcpkg::CompressionType m_compression;
    std::vector<std::int32_t> m_streamIndexes;
    double m_signalIncrement = 0.0;
    std::int32_t m_dimensionMode = 0;
    std::uint64_t m_elementSize = 0;
    bool m_hasCompressedStream = false;
    std::vector<double> m_generated;
    TransferQueries* m_queries = nullptr;
    orq::ObjectHandle m_signalHandle;
    AbstractProgressTracker* m_tracker = nullptr;
    PhaseTimer m_timer;
    std::uint64_t m_progress = 0;
    std::uint64_t m_bytes = 0;
};

BlobwiseDataTransfer::BlobwiseDataTransfer(Signal& signal, KIVSaveLoadIOStream& stream,
                                           const opcpkg::CompressionType& compression, bool profiling)
    : m_pImpl(std::make_unique<Impl>(signal, stream, compression, profiling)) {}

BlobwiseDataTransfer::~BlobwiseDataTransfer() = default;

bool BlobwiseDataTransfer::keepsCompressedTime() const { return m_pImpl->keepsCompressedTime(); }

void BlobwiseDataTransfer::setChannelStreamProperties(const IOStreamProperties& time, const IOStreamProperties& data,
                                                      const IOStreamProperties& compressedTimeInfo) {
    m_pImpl->setChannelStreamProperties(time, data, compressedTimeInfo);
}

void BlobwiseDataTransfer::setProgressTracker(AbstractProgressTracker* tracker) {
    m_pImpl->setProgressTracker(tracker);
}

void BlobwiseDataTransfer::transfer(std::uint64_t& count) { m_pImpl->transfer(count); }

}  // namespace kiv
