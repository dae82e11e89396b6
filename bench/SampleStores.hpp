#pragma once

// The two chunk stores the sample benchmarks compare: a signal of doubles in
// the library's repository, and a raw SQLite table of chunk rows (signal,
// points, first and last time, times blob, values blob) under the library's
// connection pragmas. Both get the same samples in the same chunks.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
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
struct Samples {
    std::vector<double> times, values;
    Samples(std::uint32_t n, double step) : times(n), values(n) {
        for (std::uint32_t i = 0; i < n; ++i) {
            times[i] = i * step;
            values[i] = static_cast<double>(i % 997) * 0.25;
        }
    }
    std::uint32_t size() const { return static_cast<std::uint32_t>(times.size()); }
};

// A new signal of doubles holding the samples with explicit times, in chunks
// of perChunk points (the count must divide evenly), written in one transaction.
inline std::unique_ptr<kiv::Signal> makeDoubleSignal(kiv::ObjectManager& manager, const Samples& s,
                                                     std::uint32_t perChunk) {
    auto signal = std::make_unique<kiv::Signal>(manager);
    long typeID = 0;
    kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
    const std::unique_ptr<kiv::ObjectRef> type =
        manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
    signal->setDataType(*type);
    manager.runSafeTransaction([&] {
        for (std::uint32_t c = 0; c * perChunk < s.size(); ++c) {
            kiv::ChunkObjectsInput block;
            block.chunkNum = static_cast<std::int32_t>(c + 1);
            block.numPoints = perChunk;
            block.times = s.times.data() + c * perChunk;
            block.startTime = block.times[0];
            block.endTime = block.times[perChunk - 1];
            block.values = s.values.data() + c * perChunk;
            block.valueBytes = perChunk * sizeof(double);
            kiv::createChunkObjects(manager, *signal->getImplObjectRef(), block);
        }
    });
    return signal;
}

// The raw peer: one table of chunk rows with an index on the signal.
class RawChunkStore {
public:
    explicit RawChunkStore(const std::string& file) {
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr));
        // The library's connection pragmas.
        for (const char* p : {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                              "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096", "PRAGMA cache_size=2000"})
            exec(p);
        exec(
            "CREATE TABLE samplechunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL, points INTEGER NOT NULL,"
            " first REAL, last REAL, times BLOB, vals BLOB)");
        exec("CREATE INDEX samplechunk_signal ON samplechunk(signal)");
    }
    ~RawChunkStore() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close_v2(db);
    }
    RawChunkStore(const RawChunkStore&) = delete;
    RawChunkStore& operator=(const RawChunkStore&) = delete;

    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

    // A statement kept until the store closes.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        statements_.push_back(s);
        return s;
    }

    // The samples as chunk rows of the signal, in one transaction.
    void write(int signal, const Samples& s, std::uint32_t perChunk) {
        sqlite3_stmt* insert =
            prepare("INSERT INTO samplechunk(signal, points, first, last, times, vals) VALUES(?, ?, ?, ?, ?, ?)");
        exec("BEGIN");
        const int bytes = static_cast<int>(perChunk * sizeof(double));
        for (std::uint32_t c = 0; c * perChunk < s.size(); ++c) {
            const double* t = s.times.data() + c * perChunk;
            sqlite3_bind_int(insert, 1, signal);
            sqlite3_bind_int(insert, 2, static_cast<int>(perChunk));
            sqlite3_bind_double(insert, 3, t[0]);
            sqlite3_bind_double(insert, 4, t[perChunk - 1]);
            sqlite3_bind_blob(insert, 5, t, bytes, SQLITE_STATIC);
            sqlite3_bind_blob(insert, 6, s.values.data() + c * perChunk, bytes, SQLITE_STATIC);
            check(sqlite3_step(insert));
            sqlite3_reset(insert);
        }
        exec("COMMIT");
    }

    static void copyInto(std::vector<double>& to, const void* data, int bytes) {
        to.resize(static_cast<std::size_t>(bytes) / sizeof(double));
        if (!to.empty()) std::memcpy(to.data(), data, to.size() * sizeof(double));
    }

    sqlite3* db = nullptr;

private:
    std::vector<sqlite3_stmt*> statements_;
};

}  // namespace kivbench
