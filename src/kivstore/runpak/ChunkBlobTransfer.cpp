#include "kivstore/runpak/ChunkBlobTransfer.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/thread/interruption.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>
#include <orq/SchemaHandle.hpp>
#include <orq/Value.hpp>
#include <rowvault/Connection.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KVRTimer.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/runpak/AbstractProgressTracker.hpp"
#include "kivstore/runpak/SaveMemo.hpp"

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

// The chunk classes and properties the walks read, by name, so that a
// connection of its own finds the same ones.
struct ChunkClasses {
    orq::ClassHandle chunk, time, data, signal;
};

// The two walks over a signal's chunks, prepared once on one connection.
// Both go by ChunkNum, then by chunk id, so the k-th chunk of one is the k-th
// of the other; rows are still paired by chunk id, which a chunk without a
// time part would break.
struct ChunkWalks {
    ChunkWalks(const ChunkClasses& c, const std::function<std::unique_ptr<orq::Query>()>& createQuery) {
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(c.chunk, strings::Signal);
        const orq::PropertyHandle chunkNum = ObjectManager::requireProperty(c.chunk, strings::ChunkNum);
        const orq::PropertyHandle numPoints = ObjectManager::requireProperty(c.chunk, strings::NumPoints);
        const auto timeProperty = [&](const std::string& name) { return ObjectManager::requireProperty(c.time, name); };

        timeWalk = createQuery();
        timeWalk->addObjectConstraint(chunkSignal, true, &signal);
        timeWalk->addResultObject(c.chunk, &timeChunk);
        timeWalk->addResultProperty(numPoints, &timePoints);
        timeWalk->addSubObjectConstraint(timeProperty(strings::Chunk), c.chunk, 1, 0);
        timeWalk->addResultProperty(timeProperty(strings::BlobData), &times, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeStart), &chunkTime.CompressedTimeStart, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeInc), &chunkTime.CompressedTimeInc, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedTimeLen), &chunkTime.CompressedTimeLen, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedSignalStartTime), &signalStartTime, 1);
        timeWalk->addResultProperty(timeProperty(strings::CompressedSignalStartIndex), &signalStartIndex, 1);
        timeWalk->setOrderByProperty(chunkNum, orq::Query::Ascending);

        dataWalk = createQuery();
        dataWalk->addObjectConstraint(chunkSignal, true, &signal);
        dataWalk->addResultObject(c.chunk, &dataChunk);
        dataWalk->addSubObjectConstraint(ObjectManager::requireProperty(c.data, strings::Chunk), c.chunk, 1, 0);
        dataWalk->addResultProperty(ObjectManager::requireProperty(c.data, strings::BlobData), &values, 1);
        dataWalk->addResultProperty(ObjectManager::requireProperty(c.data, strings::Dimensions), &dims, 1);
        dataWalk->setOrderByProperty(chunkNum, orq::Query::Ascending);
    }

    orq::ObjectHandle signal;
    std::unique_ptr<orq::Query> timeWalk, dataWalk;
    orq::ObjectHandle timeChunk, dataChunk;
    std::int32_t timePoints = 0;
    CompressedTimeInfo chunkTime;
    double signalStartTime = 0.0;
    std::int32_t signalStartIndex = 0;
    orq::BlobView times, values, dims;
};

ChunkClasses chunkClasses(ObjectManager& manager) {
    return ChunkClasses{manager.requireClass(strings::Chunk), manager.requireClass(strings::TimeChunk),
                        manager.requireClass(strings::DataChunk), manager.requireClass(strings::Signal)};
}

// The prepared reads of the saving connection: the walks, the signal's chunk
// settings and the count of its explicit-time chunks.
class TransferQueries : public ConnectionCache {
public:
    explicit TransferQueries(ObjectManager& manager)
        : walks(chunkClasses(manager), [&] { return manager.createObjectQuery(); }) {
        const ChunkClasses c = chunkClasses(manager);
        const orq::PropertyHandle chunkSignal = ObjectManager::requireProperty(c.chunk, strings::Signal);
        const orq::PropertyHandle numPoints = ObjectManager::requireProperty(c.chunk, strings::NumPoints);
        const auto timeProperty = [&](const std::string& name) { return ObjectManager::requireProperty(c.time, name); };

        // The signal row's chunk settings in one read.
        const auto signalProperty = [&](const std::string& name) {
            return ObjectManager::requireProperty(c.signal, name);
        };
        settings = manager.createObjectQuery();
        settings->addResultProperty(signalProperty(strings::CompressedTimeInc), &signalIncrement, 0);
        settings->addResultProperty(signalProperty(strings::DimensionMode), &dimensionMode, 0);
        settings->addResultProperty(signalProperty(strings::CompositeDataSize), &compositeSize, 0);
        settings->addResultProperty(signalProperty(strings::DataTypeID), &dataTypeID, 0);
        settings->addResultProperty(signalProperty(strings::Complexity), &complexity, 0);
        settings->addObjectConstraint(c.signal, &signal, 0);

        // Chunks with points whose times are stored.
        explicitChunks = manager.createObjectQuery();
        explicitChunks->addObjectConstraint(chunkSignal, true, &signal);
        explicitChunks->addConstraint(numPoints, orq::MatchGreater, &kNoPoints);
        explicitChunks->addSubObjectConstraint(timeProperty(strings::Chunk), c.chunk, 1, 0);
        explicitChunks->addConstraint(timeProperty(strings::CompressedTimeInc), orq::MatchLessOrEqual, &kNoIncrement,
                                      1);
        explicitChunks->addResultCount(&explicitCount);
    }

    // A signal that is gone reads as all 0.
    void readSettings(const orq::ObjectHandle& of) {
        signal = of;
        signalIncrement = 0.0;
        dimensionMode = 0;
        compositeSize = 0;
        dataTypeID = 0;
        complexity = 0;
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

    ChunkWalks walks;
    orq::ObjectHandle signal;
    std::unique_ptr<orq::Query> settings, explicitChunks;
    double signalIncrement = 0.0;
    std::int32_t dimensionMode = 0;
    std::int32_t compositeSize = 0;
    std::int32_t dataTypeID = 0;
    std::int32_t complexity = 0;
    std::uint64_t explicitCount = 0;
};

// One time row of a walk, and one data row; the views last until the walk
// moves on (or, read ahead, while the rows are kept).
struct TimeRow {
    std::int32_t chunk = 0;
    std::int32_t points = 0;
    CompressedTimeInfo time;
    double signalStartTime = 0.0;
    std::int32_t signalStartIndex = 0;
    orq::BlobView times;
};

struct DataRow {
    std::int32_t chunk = 0;
    orq::BlobView values, dims;
};

TimeRow timeRow(const ChunkWalks& w) {
    return TimeRow{w.timeChunk.getID(), w.timePoints, w.chunkTime, w.signalStartTime, w.signalStartIndex, w.times};
}

DataRow dataRow(const ChunkWalks& w) { return DataRow{w.dataChunk.getID(), w.values, w.dims}; }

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

// The rows of one signal's two walks, read ahead: every blob copied into
// one buffer.
// The rows of one signal's two walks, read ahead. The time blobs follow one
// another after the 24 bytes that open a time part, the value blobs follow
// one another: where a transfer writes every blob whole, these are the
// parts' bytes as they stand.
struct ReadAheadRows {
    struct Time {
        TimeRow row;
        std::size_t times = 0;  // offset in timeBytes
    };
    struct Data {
        DataRow row;
        std::size_t values = 0;  // offset in valueBytes
        std::size_t dims = 0;    // offset in dimsBytes
    };
    std::vector<Time> times;
    std::vector<Data> data;
    std::vector<char> timeBytes, valueBytes, dimsBytes;

    static std::size_t keep(std::vector<char>& to, const orq::BlobView& blob) {
        const std::size_t at = to.size();
        const char* from = static_cast<const char*>(blob.data);
        if (blob.size != 0) to.insert(to.end(), from, from + blob.size);
        return at;
    }
    static orq::BlobView view(const std::vector<char>& in, const orq::BlobView& kept, std::size_t at) {
        return orq::BlobView{kept.size, kept.size != 0 ? in.data() + at : nullptr};
    }
    std::size_t size() const { return timeBytes.size() + valueBytes.size() + dimsBytes.size(); }
    TimeRow timeRow(const Time& t) const {
        TimeRow r = t.row;
        r.times = view(timeBytes, t.row.times, t.times);
        return r;
    }
    DataRow dataRow(const Data& d) const {
        DataRow r = d.row;
        r.values = view(valueBytes, d.row.values, d.values);
        r.dims = view(dimsBytes, d.row.dims, d.dims);
        return r;
    }
};

thread_local ChunkReadAhead* t_currentReadAhead = nullptr;

// A save's chunk reads on another connection see what the saving one sees
// when both read the committed state of one file: the saving connection may
// be inside a transaction (the save job runs in one), but one that has
// written nothing yet. Holding its shared lock, it keeps other writers from
// committing meanwhile.
bool readAheadIsSound(orq::Repository& repository) {
    if (!repository.isOpen()) return false;
    sqlite3* db = repository.getDB().connection().handle();
    if (!db || sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE) return false;
    const std::string& location = repository.location();
    if (location.empty() || location == ":memory:" || location.compare(0, 5, "file:") == 0) return false;
    struct stat st {};
    return ::stat(location.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

class ChunkReadAhead::Impl {
public:
    explicit Impl(ObjectManager& manager) : m_manager(&manager) {
        orq::Repository& repository = *manager.getRepository();
        if (!readAheadIsSound(repository)) return;
        m_location = repository.location();
        m_schema = manager.getSchemaLocation();
        // A schema without the chunk classes has no chunks to read ahead.
        for (const std::string* name : {&strings::Chunk, &strings::TimeChunk, &strings::DataChunk, &strings::Signal}) {
            const orq::ClassHandle cls = manager.findClass(*name);
            if (cls.isEmpty()) return;
            m_classes.push_back(cls.qualifiedName());
        }
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread: the transfers read on their own.
        }
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    bool active() const { return m_thread.joinable(); }
    // Whether it reads the repository of that manager.
    bool serves(const ObjectManager* manager) const { return active() && manager == m_manager; }

    void request(const std::vector<std::int32_t>& signals) {
        if (!active()) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failed) return;
            m_order.insert(m_order.end(), signals.begin(), signals.end());
            m_queue.insert(m_queue.end(), signals.begin(), signals.end());
        }
        m_wake.notify_all();
    }

    // The rows of a requested signal, once read; null when it was not
    // requested, was too large to keep or could not be read. Signals
    // requested before it and not taken are dropped.
    std::shared_ptr<ReadAheadRows> take(std::int32_t signal) {
        if (!active()) return nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::find(m_order.begin(), m_order.end(), signal) == m_order.end()) return nullptr;
        while (m_order.front() != signal) {
            drop(m_order.front());
            m_order.pop_front();
        }
        m_wake.notify_all();
        for (;;) {
            const auto found = m_ready.find(signal);
            if (found != m_ready.end()) {
                std::shared_ptr<ReadAheadRows> rows = std::move(found->second);
                m_readyBytes -= rows ? rows->size() : 0;
                m_ready.erase(found);
                m_order.pop_front();
                m_wake.notify_all();
                return rows;
            }
            if (m_failed) return nullptr;
            m_done.wait_for(lock, std::chrono::milliseconds(5));
            if (boost::this_thread::interruption_requested()) {
                lock.unlock();
                boost::this_thread::interruption_point();
                lock.lock();
            }
        }
    }

private:
    void run() {
        try {
            orq::Repository repository;
            // Read-only: nothing is made, no schema update. A lock it waits
            // for is the saving connection's own (spilling its cache) or
            // another writer's: rather than wait, it leaves the reading to
            // the saving connection.
            orq::Repository::OpenOptions options(0, 1, 0, 0, 0, 0, 0, 0);
            options.busyTimeoutMs = kBusyTimeoutMs;
            repository.open(m_location, m_schema, options);
            const orq::SchemaHandle schema = repository.metamodel();
            const auto find = [&](const std::string& name) {
                const orq::ClassHandle cls = schema.findClass(name);
                if (cls.isEmpty()) throw std::runtime_error("class not in the schema");
                return cls;
            };
            const ChunkClasses c{find(m_classes[0]), find(m_classes[1]), find(m_classes[2]), find(m_classes[3])};
            ChunkWalks walks(c, [&] { return std::make_unique<orq::Query>(repository); });
            for (;;) {
                std::int32_t signal = 0;
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_wake.wait(lock, [&] { return m_stopping || (!m_queue.empty() && m_readyBytes < kAheadBytes); });
                    if (m_stopping) break;
                    signal = m_queue.front();
                    m_queue.pop_front();
                    m_reading = signal;
                }
                std::shared_ptr<ReadAheadRows> rows = read(repository, c.signal, walks, signal);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_reading = 0;
                    // Still wanted unless taken past meanwhile; a null entry
                    // stands for rows too large to keep.
                    if (std::find(m_order.begin(), m_order.end(), signal) != m_order.end()) {
                        m_readyBytes += rows ? rows->size() : 0;
                        m_ready[signal] = std::move(rows);
                    }
                }
                m_done.notify_all();
            }
        } catch (...) {
            // The saving connection reads what this one could not.
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = true;
            m_reading = 0;
        }
        m_done.notify_all();
    }

    // Null when asked to stop part-way or when the rows grow too large to
    // keep (the saving connection then reads them).
    std::shared_ptr<ReadAheadRows> read(orq::Repository& repository, const orq::ClassHandle& signalClass, ChunkWalks& w,
                                        std::int32_t signal) {
        auto rows = std::make_shared<ReadAheadRows>();
        w.signal = repository.getObjectRef(signal, signalClass);
        {
            orq::Query::Cursor cursor = w.timeWalk->execute();
            while (cursor.getNextResult()) {
                if (rows->times.empty()) rows->timeBytes.assign(24, '\0');
                const TimeRow row = timeRow(w);
                rows->times.push_back(ReadAheadRows::Time{row, ReadAheadRows::keep(rows->timeBytes, row.times)});
                if (rows->size() > kSignalBytes || stopping()) return nullptr;
            }
        }
        orq::Query::Cursor cursor = w.dataWalk->execute();
        while (cursor.getNextResult()) {
            const DataRow row = dataRow(w);
            const std::size_t values = ReadAheadRows::keep(rows->valueBytes, row.values);
            rows->data.push_back(ReadAheadRows::Data{row, values, ReadAheadRows::keep(rows->dimsBytes, row.dims)});
            if (rows->size() > kSignalBytes || stopping()) return nullptr;
        }
        return rows;
    }

    // A signal's rows dropped unread or untaken.
    void drop(std::int32_t signal) {
        const auto found = m_ready.find(signal);
        if (found != m_ready.end()) {
            m_readyBytes -= found->second ? found->second->size() : 0;
            m_ready.erase(found);
        }
        if (!m_queue.empty() && m_queue.front() == signal) m_queue.pop_front();
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    const ObjectManager* m_manager;
    std::string m_location, m_schema;
    std::vector<std::string> m_classes;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    // Bytes kept ahead of the saving thread, and the most one signal's rows
    // may take: a larger signal is read by the saving connection.
    static constexpr std::size_t kAheadBytes = std::size_t(64) << 20;
    static constexpr std::size_t kSignalBytes = std::size_t(32) << 20;
    static constexpr std::uint32_t kBusyTimeoutMs = 50;
    std::deque<std::int32_t> m_order;  // requested and not yet taken, in order
    std::deque<std::int32_t> m_queue;  // of those, the ones not yet read
    std::int32_t m_reading = 0;
    std::size_t m_readyBytes = 0;
    std::unordered_map<std::int32_t, std::shared_ptr<ReadAheadRows>> m_ready;
    bool m_stopping = false;
    bool m_failed = false;
    std::thread m_thread;
};

ChunkReadAhead::ChunkReadAhead(ObjectManager& manager) : m_pImpl(std::make_unique<Impl>(manager)) {
    if (m_pImpl->active()) t_currentReadAhead = this;
}

ChunkReadAhead::~ChunkReadAhead() {
    if (t_currentReadAhead == this) t_currentReadAhead = nullptr;
}

bool ChunkReadAhead::active() const { return m_pImpl->active(); }

void ChunkReadAhead::request(const std::vector<std::int32_t>& signalIds) { m_pImpl->request(signalIds); }

ChunkReadAhead* ChunkReadAhead::current() { return t_currentReadAhead; }

class BlobwiseDataTransfer::Impl {
public:
    Impl(Signal& signal, KIVSaveLoadIOStream& stream, const opcpkg::CompressionType& compression, bool profiling)
        : m_stream(stream), m_compression(compression), m_timer(profiling) {
        ObjectManager& manager = *signal.getImplObjectManager();
        manager.runSafeTransaction([&] {
            ObjectRef& row = *signal.getImplObjectRef();
            m_queries = &manager.connectionCache<TransferQueries>(kCacheName);
            m_signalHandle = row.getObjRef();
            m_manager = &manager;
            m_queries->readSettings(m_signalHandle);
            m_signalIncrement = m_queries->signalIncrement;
            m_dimensionMode = m_queries->dimensionMode;
            // Readers take every time of a signal from its compressed-time
            // part once it has one, so a mixed signal goes all explicit.
            if (m_signalIncrement > 0.0 && m_queries->countExplicitChunks(m_signalHandle) != 0) m_signalIncrement = 0.0;
            // Cut where the chunk's samples end; no cut when no type says how
            // big an element is (one look at the type for both).
            bool sized = false;
            std::size_t elementSize = 0;
            SaveMemo* memo = SaveMemo::current();
            if (memo == nullptr || m_queries->compositeSize != 0) {
                elementSize = signal.getImpl()->getSampleSizeInBytes(sized);
            } else {
                const auto key = std::make_pair(m_queries->dataTypeID, m_queries->complexity);
                auto found = memo->sampleSizes.find(key);
                if (found == memo->sampleSizes.end()) {
                    elementSize = signal.getImpl()->getSampleSizeInBytes(sized);
                    found = memo->sampleSizes.emplace(key, std::make_pair(elementSize, sized)).first;
                }
                elementSize = found->second.first;
                sized = found->second.second;
            }
            m_elementSize = sized ? elementSize : 0;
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
        std::unordered_map<std::int32_t, std::uint64_t> pointsOfChunk;
        std::vector<CompressedTimeInfo> records;
        ChunkReadAhead* ahead = ChunkReadAhead::current();
        const std::shared_ptr<ReadAheadRows> read =
            ahead && ahead->impl().serves(m_manager) ? ahead->impl().take(m_signalHandle.getID()) : nullptr;
        ChunkWalks& walks = m_queries->walks;
        walks.signal = m_signalHandle;

        m_stream.cacheOutputStream(index(0));
        m_timer.start(kReadingTimes);
        bool first = true;
        const auto onTime = [&](const TimeRow& row) {
            m_timer.stop(kReadingTimes);
            m_timer.start(kSaving);
            if (first) {
                const char head[24] = {};
                if (!m_countOnly) m_stream.writeStream(index(0), head, sizeof head);
                first = false;
            }
            const std::uint64_t points = writeTimes(row, records);
            pointsOfChunk[row.chunk] = points;
            m_progress += points;
            report();
            m_timer.stop(kSaving);
            // A cancelled save stops after the chunk being copied.
            boost::this_thread::interruption_point();
        };
        if (read) {
            // Every blob whole: the rows only count, the bytes go as read.
            m_countOnly = timesWhole(*read);
            for (const ReadAheadRows::Time& t : read->times) onTime(read->timeRow(t));
            if (m_countOnly && !read->timeBytes.empty())
                m_stream.writeStreamOwned(index(0), std::move(read->timeBytes));
            m_countOnly = false;
        } else {
            orq::Query::Cursor cursor = walks.timeWalk->execute();
            while (cursor.getNextResult()) onTime(timeRow(walks));
        }
        m_timer.start(kFlushingTimes);
        m_stream.flushStream(index(0));
        m_timer.stop(kFlushingTimes);

        m_stream.cacheOutputStream(index(1));
        m_timer.start(kReadingData);
        const auto onData = [&](const DataRow& row) {
            m_timer.stop(kReadingData);
            m_timer.start(kSaving);
            const auto found = pointsOfChunk.find(row.chunk);
            const std::uint64_t points = found == pointsOfChunk.end() ? 0 : found->second;
            if (points != 0) writeData(row, points);
            report();
            m_timer.stop(kSaving);
            boost::this_thread::interruption_point();
        };
        if (read) {
            m_countOnly = valuesWhole(*read, pointsOfChunk);
            for (const ReadAheadRows::Data& d : read->data) onData(read->dataRow(d));
            if (m_countOnly && !read->valueBytes.empty())
                m_stream.writeStreamOwned(index(1), std::move(read->valueBytes));
            m_countOnly = false;
        } else {
            orq::Query::Cursor cursor = walks.dataWalk->execute();
            while (cursor.getNextResult()) onData(dataRow(walks));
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

    // The time row's part of the time stream; returns its points. A chunk
    // gives its first NumPoints points: a rolled-back chunk keeps its longer
    // blob.
    std::uint64_t writeTimes(const TimeRow& q, std::vector<CompressedTimeInfo>& records) {
        const std::uint64_t numPoints = nonNegative(q.points);
        const CompressedTimeInfo& chunk = q.time;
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

    static std::uint64_t dimsBytes(const DataRow& q) {
        return std::min<std::uint64_t>(q.dims.size, kDimsCapacity) / 8 * 8;
    }

    // The bytes of the row's values that its points fill.
    std::uint64_t valueBytes(const DataRow& q, std::uint64_t points) const {
        std::uint64_t samples = points;
        const std::uint64_t dims = dimsBytes(q);
        if (dims != 0) {
            std::vector<std::uint64_t> extents(dims / 8);
            std::memcpy(extents.data(), q.dims.data, dims);
            for (const std::uint64_t d : extents) samples = saturatingProduct(samples, d);
        }
        std::uint64_t bytes = q.values.size;
        if (m_elementSize != 0) bytes = std::min(bytes, saturatingProduct(samples, m_elementSize));
        return bytes;
    }

    void writeData(const DataRow& q, std::uint64_t points) {
        if (m_dimensionMode == 1 && dimsBytes(q) != 0) {
            write(index(1), q.dims.data, dimsBytes(q));
            write(index(1), &points, sizeof points);
        }
        write(index(1), q.values.data, valueBytes(q, points));
        m_progress += points;
    }

    // Whether the time part is the read rows' time bytes as they stand:
    // every chunk's times stored and taken whole.
    static bool timesWhole(const ReadAheadRows& read) {
        for (const ReadAheadRows::Time& t : read.times) {
            const TimeRow& r = t.row;
            if (r.time.CompressedTimeInc > 0.0 || r.times.size % kTimeBytes != 0 ||
                r.times.size / kTimeBytes > nonNegative(r.points))
                return false;
        }
        return true;
    }

    // The same for the data part: every row with points, no extents written
    // before its values, and its values taken whole.
    bool valuesWhole(const ReadAheadRows& read, const std::unordered_map<std::int32_t, std::uint64_t>& points) const {
        for (const ReadAheadRows::Data& d : read.data) {
            const DataRow row = read.dataRow(d);
            const auto found = points.find(row.chunk);
            if (found == points.end() || found->second == 0) return false;
            if (m_dimensionMode == 1 && dimsBytes(row) != 0) return false;
            if (valueBytes(row, found->second) != row.values.size) return false;
        }
        return true;
    }

    void write(std::int32_t stream, const void* data, std::uint64_t size) {
        if (size == 0) return;
        if (!m_countOnly) m_stream.writeStream(stream, static_cast<const char*>(data), size);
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
    // The rows only count progress: their bytes go in one piece.
    bool m_countOnly = false;
    std::vector<double> m_generated;
    TransferQueries* m_queries = nullptr;
    const ObjectManager* m_manager = nullptr;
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
