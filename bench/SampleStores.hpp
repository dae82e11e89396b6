#pragma once

// The two chunk stores the sample benchmarks compare: a signal of doubles in
// the library's repository, and a raw SQLite table of chunk rows (signal,
// points, first and last time, times blob, values blob) under the library's
// connection pragmas. Both get the same samples in the same chunks.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kivbench {

// The main repository's manager of this thread, made once; the folder comes
// first, so the instance's temporary folder lies inside it.
inline kiv::ObjectManager& repositoryIn(RunFolder&) {
    static kiv::ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    return *manager;
}

// The body of main: runs the benchmarks, prints the table of paired rounds
// and closes the instance.
inline int runPairedBenchmarks(int argc, char** argv, const std::string& ours, const std::string& peer) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PairedRounds::print(ours, peer);
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}

// n samples at 0, step, 2 × step, ... with values that repeat every 997.
struct SampleSeries {
    std::vector<double> times, values;
    explicit SampleSeries(std::uint64_t n, double step = 0.001) : times(n), values(n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            times[i] = static_cast<double>(i) * step;
            values[i] = static_cast<double>(i % 997) * 0.25;
        }
    }
    std::uint64_t size() const { return times.size(); }
};

// Sums the doubles, so that neither side can skip reading them.
inline double touch(const std::vector<char>& bytes) {
    const std::size_t n = bytes.size() / sizeof(double);
    const auto* v = reinterpret_cast<const double*>(bytes.data());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return sum;
}

inline double touch(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return sum;
}

// A new signal of doubles without samples; a run given first makes it the
// signal's parent, so the run's chunk settings apply to its writes.
inline std::unique_ptr<kiv::Signal> newDoubleSignal(kiv::ObjectManager& manager, const kiv::Set* run = nullptr) {
    auto signal = std::make_unique<kiv::Signal>(manager);
    if (run) {
        const int runID = run->getID();
        signal->setParentSetID(&runID);
    }
    long typeID = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
    const std::unique_ptr<kiv::ObjectRef> type =
        manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
    signal->setDataType(*type);
    return signal;
}

// The chunks of the samples in chunks of perChunk points (the last one may be
// shorter), each as createChunkObjects takes it.
template <class Write>
void forEachChunk(const SampleSeries& s, std::uint32_t perChunk, Write&& write) {
    std::int32_t chunk = 0;
    for (std::uint64_t first = 0; first < s.size(); first += perChunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(perChunk, s.size() - first));
        kiv::ChunkObjectsInput block;
        block.chunkNum = ++chunk;
        block.numPoints = n;
        block.times = s.times.data() + first;
        block.startTime = block.times[0];
        block.endTime = block.times[n - 1];
        block.values = s.values.data() + first;
        block.valueBytes = n * sizeof(double);
        write(block);
    }
}

// A new signal of doubles holding the samples with explicit times, in chunks
// of perChunk points, written in one transaction.
inline std::unique_ptr<kiv::Signal> makeDoubleSignal(kiv::ObjectManager& manager, const SampleSeries& s,
                                                     std::uint32_t perChunk) {
    auto signal = newDoubleSignal(manager);
    manager.runSafeTransaction([&] {
        forEachChunk(s, perChunk, [&](const kiv::ChunkObjectsInput& block) {
            kiv::createChunkObjects(manager, *signal->getImplObjectRef(), block);
        });
    });
    return signal;
}

// Seconds to read all chunks of the signal, touching every double.
inline double readAllData(kiv::Signal& signal, kiv::Signal::DataList& data, kiv::Signal::TimeList& times,
                          double& sink) {
    return PairedRounds::seconds([&] {
        signal.getAllData(data, times, true);
        for (std::size_t i = 0; i < data.size(); ++i) sink += touch(data[i]) + touch(times[i]);
    });
}

// The raw peer: one table of chunk rows with an index on the signal, written
// by one prepared insert and read by ordered selects into lists of its own.
class RawChunkStore {
public:
    // The chunks of the last read, in chunk order.
    std::vector<std::vector<double>> times, values;

    // timeIndexes adds the time indexes the repository keeps on its chunks,
    // which window reads need; they are left out elsewhere, as they slow
    // every insert.
    explicit RawChunkStore(const std::filesystem::path& file, bool timeIndexes = false) {
        check(sqlite3_open_v2(file.string().c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr));
        // The library's connection pragmas, so the peer runs under the same.
        for (const char* p : {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                              "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096", "PRAGMA cache_size=2000"})
            exec(p);
        exec(
            "CREATE TABLE samplechunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL, points INTEGER NOT NULL,"
            " first REAL, last REAL, times BLOB, vals BLOB)");
        exec("CREATE INDEX samplechunk_signal ON samplechunk(signal)");
        if (timeIndexes) {
            exec("CREATE INDEX samplechunk_first ON samplechunk(signal, first)");
            exec("CREATE INDEX samplechunk_last ON samplechunk(signal, last)");
        }
        insert_ = prepare("INSERT INTO samplechunk(signal, points, first, last, times, vals) VALUES(?, ?, ?, ?, ?, ?)");
        selectAll_ = prepare("SELECT points, first, last, times, vals FROM samplechunk WHERE signal = ? ORDER BY id");
        selectWindow_ =
            prepare("SELECT times, vals FROM samplechunk WHERE signal = ?1 AND first <= ?3 AND last >= ?2 ORDER BY id");
        remove_ = prepare("DELETE FROM samplechunk WHERE signal = ?");
        selectValues_ = prepare("SELECT id, vals FROM samplechunk WHERE signal = ? ORDER BY id");
        updateValues_ = prepare("UPDATE samplechunk SET vals = ? WHERE id = ?");
    }
    ~RawChunkStore() {
        for (sqlite3_stmt* s : {insert_, selectAll_, selectWindow_, remove_, selectValues_, updateValues_})
            sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    RawChunkStore(const RawChunkStore&) = delete;
    RawChunkStore& operator=(const RawChunkStore&) = delete;

    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

    // One chunk row of n samples.
    void writeChunk(int signal, const double* t, const double* v, std::uint32_t n) {
        const int bytes = static_cast<int>(n * sizeof(double));
        sqlite3_bind_int(insert_, 1, signal);
        sqlite3_bind_int(insert_, 2, static_cast<int>(n));
        sqlite3_bind_double(insert_, 3, t[0]);
        sqlite3_bind_double(insert_, 4, t[n - 1]);
        sqlite3_bind_blob(insert_, 5, t, bytes, SQLITE_STATIC);
        sqlite3_bind_blob(insert_, 6, v, bytes, SQLITE_STATIC);
        check(sqlite3_step(insert_));
        sqlite3_reset(insert_);
    }

    // The first count samples in chunks of perChunk, in one transaction.
    void write(int signal, const SampleSeries& s, std::uint64_t count, std::uint32_t perChunk) {
        exec("BEGIN");
        for (std::uint64_t first = 0; first < count; first += perChunk) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(perChunk, count - first));
            writeChunk(signal, s.times.data() + first, s.values.data() + first, n);
        }
        exec("COMMIT");
    }

    void clear(int signal) {
        sqlite3_bind_int(remove_, 1, signal);
        check(sqlite3_step(remove_));
        sqlite3_reset(remove_);
    }

    // Rewrites the value blob of each chunk of the signal as convert(bytes,
    // out) makes it, in one transaction: what a type change does to a signal.
    template <class F>
    void rewriteValues(int signal, F&& convert) {
        exec("BEGIN");
        std::vector<std::pair<sqlite3_int64, std::vector<char>>> rewritten;
        sqlite3_bind_int(selectValues_, 1, signal);
        while (sqlite3_step(selectValues_) == SQLITE_ROW) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(selectValues_, 1));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(selectValues_, 1));
            rewritten.emplace_back(sqlite3_column_int64(selectValues_, 0), std::vector<char>());
            convert(bytes, size, rewritten.back().second);
        }
        sqlite3_reset(selectValues_);
        for (const auto& row : rewritten) {
            sqlite3_bind_blob(updateValues_, 1, row.second.data(), static_cast<int>(row.second.size()), SQLITE_STATIC);
            sqlite3_bind_int64(updateValues_, 2, row.first);
            check(sqlite3_step(updateValues_));
            sqlite3_reset(updateValues_);
        }
        exec("COMMIT");
    }

    // Seconds to read the signal's chunks into the lists, touching every double.
    double read(int signal, double& sink) {
        return PairedRounds::seconds([&] {
            sqlite3_bind_int(selectAll_, 1, signal);
            std::size_t n = 0;
            for (; sqlite3_step(selectAll_) == SQLITE_ROW; ++n) {
                if (n == times.size()) {
                    times.emplace_back();
                    values.emplace_back();
                }
                copyInto(times[n], selectAll_, 3);
                copyInto(values[n], selectAll_, 4);
                sink += touch(times[n]) + touch(values[n]);
            }
            sqlite3_reset(selectAll_);
            times.resize(n);
            values.resize(n);
        });
    }

    // Calls f(times, values) on each chunk of the signal that meets [t0, t1],
    // in chunk order; the two vectors are the store's, reused from chunk to
    // chunk.
    template <class F>
    void eachChunkIn(int signal, double t0, double t1, F&& f) {
        sqlite3_bind_int(selectWindow_, 1, signal);
        sqlite3_bind_double(selectWindow_, 2, t0);
        sqlite3_bind_double(selectWindow_, 3, t1);
        while (sqlite3_step(selectWindow_) == SQLITE_ROW) {
            copyInto(windowTimes_, selectWindow_, 0);
            copyInto(windowValues_, selectWindow_, 1);
            f(windowTimes_, windowValues_);
        }
        sqlite3_reset(selectWindow_);
    }

private:
    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // A statement kept until the store closes.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        return s;
    }
    static void copyInto(std::vector<double>& to, sqlite3_stmt* row, int column) {
        const void* data = sqlite3_column_blob(row, column);
        to.resize(static_cast<std::size_t>(sqlite3_column_bytes(row, column)) / sizeof(double));
        if (!to.empty()) std::memcpy(to.data(), data, to.size() * sizeof(double));
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* selectAll_ = nullptr;
    sqlite3_stmt* selectWindow_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    sqlite3_stmt* selectValues_ = nullptr;
    sqlite3_stmt* updateValues_ = nullptr;
    std::vector<double> windowTimes_, windowValues_;
};

}  // namespace kivbench
