// Reading a whole signal back: getAllData of a signal of 10 M doubles with
// explicit times, in chunks of 1,000 and of 10,000 points, beside a raw
// SQLite chunk store holding the same bytes (one table of chunk rows: signal,
// points, first and last time, times blob, values blob) read by one ordered
// select. Both sides copy each chunk into a list entry of their own and touch
// every double; both run under the library's pragmas. Rounds alternate.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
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
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace {

constexpr std::uint32_t kPoints = 10000000;
constexpr double kStep = 0.001;

// The library's connection pragmas.
const char* const kPragmas[] = {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                                "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096", "PRAGMA cache_size=2000"};

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("sample_read_bench_");
    return d;
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

struct Samples {
    std::vector<double> times = std::vector<double>(kPoints), values = std::vector<double>(kPoints);
    Samples() {
        for (std::uint32_t i = 0; i < kPoints; ++i) {
            times[i] = i * kStep;
            values[i] = static_cast<double>(i % 997) * 0.25;
        }
    }
};

const Samples& samples() {
    static Samples s;
    return s;
}

double touch(const std::vector<char>& bytes) {
    const std::size_t n = bytes.size() / sizeof(double);
    const auto* v = reinterpret_cast<const double*>(bytes.data());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i];
    return sum;
}

double touch(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) sum += x;
    return sum;
}

// ---- ours ----

kiv::ObjectManager& repository() {
    dir();
    static kiv::ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    return *manager;
}

struct OurSignal {
    std::unique_ptr<kiv::Signal> signal;
    kiv::Signal::DataList data;
    kiv::Signal::TimeList times;

    explicit OurSignal(std::uint32_t perChunk) {
        kiv::ObjectManager& manager = repository();
        signal = std::make_unique<kiv::Signal>(manager);
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
        const std::unique_ptr<kiv::ObjectRef> type =
            manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
        signal->setDataType(*type);
        const Samples& s = samples();
        manager.runSafeTransaction([&] {
            for (std::uint32_t c = 0; c * perChunk < kPoints; ++c) {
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
    }

    double read(double& sink) {
        return kivbench::PairedRounds::seconds([&] {
            signal->getAllData(data, times, true);
            for (std::size_t i = 0; i < data.size(); ++i) sink += touch(data[i]) + touch(times[i]);
        });
    }
};

// ---- raw SQLite ----

struct RawStore {
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    std::vector<std::vector<double>> times, values;

    RawStore() {
        const std::string file = (dir().path / "raw.db").string();
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db);
        for (const char* p : kPragmas) exec(p);
        exec("CREATE TABLE samplechunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL, points INTEGER NOT NULL,"
             " first REAL, last REAL, times BLOB, vals BLOB)");
        exec("CREATE INDEX samplechunk_signal ON samplechunk(signal)");
        check(sqlite3_prepare_v3(db, "SELECT points, first, last, times, vals FROM samplechunk WHERE signal = ? ORDER BY id",
                                 -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr),
              db);
    }
    ~RawStore() {
        sqlite3_finalize(select);
        sqlite3_close_v2(db);
    }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

    void write(int signal, std::uint32_t perChunk) {
        const Samples& s = samples();
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO samplechunk(signal, points, first, last, times, vals)"
                                     " VALUES(?, ?, ?, ?, ?, ?)",
                                 -1, &insert, nullptr),
              db);
        exec("BEGIN");
        const int bytes = static_cast<int>(perChunk * sizeof(double));
        for (std::uint32_t c = 0; c * perChunk < kPoints; ++c) {
            const double* t = s.times.data() + c * perChunk;
            sqlite3_bind_int(insert, 1, signal);
            sqlite3_bind_int(insert, 2, static_cast<int>(perChunk));
            sqlite3_bind_double(insert, 3, t[0]);
            sqlite3_bind_double(insert, 4, t[perChunk - 1]);
            sqlite3_bind_blob(insert, 5, t, bytes, SQLITE_STATIC);
            sqlite3_bind_blob(insert, 6, s.values.data() + c * perChunk, bytes, SQLITE_STATIC);
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        exec("COMMIT");
        sqlite3_finalize(insert);
    }

    static void copyInto(std::vector<double>& to, const void* data, int bytes) {
        to.resize(static_cast<std::size_t>(bytes) / sizeof(double));
        if (!to.empty()) std::memcpy(to.data(), data, to.size() * sizeof(double));
    }

    double read(int signal, double& sink) {
        return kivbench::PairedRounds::seconds([&] {
            sqlite3_bind_int(select, 1, signal);
            std::size_t n = 0;
            for (; sqlite3_step(select) == SQLITE_ROW; ++n) {
                if (n == times.size()) {
                    times.emplace_back();
                    values.emplace_back();
                }
                copyInto(times[n], sqlite3_column_blob(select, 3), sqlite3_column_bytes(select, 3));
                copyInto(values[n], sqlite3_column_blob(select, 4), sqlite3_column_bytes(select, 4));
                sink += touch(times[n]) + touch(values[n]);
            }
            sqlite3_reset(select);
            times.resize(n);
            values.resize(n);
        });
    }
};

RawStore& raw() {
    static RawStore store;
    return store;
}

// Both sides read the same chunks, byte for byte.
bool same(const OurSignal& ours, const RawStore& peer) {
    if (ours.data.size() != peer.values.size()) return false;
    for (std::size_t i = 0; i < ours.data.size(); ++i) {
        const std::vector<char>& v = ours.data[i];
        if (ours.times[i] != peer.times[i] || v.size() != peer.values[i].size() * sizeof(double) ||
            (!v.empty() && std::memcmp(v.data(), peer.values[i].data(), v.size()) != 0))
            return false;
    }
    return true;
}

void allDataOfTenMillionDoubles(benchmark::State& state) {
    const auto perChunk = static_cast<std::uint32_t>(state.range(0));
    const int rawSignal = static_cast<int>(perChunk);
    OurSignal ours(perChunk);
    raw().write(rawSignal, perChunk);
    double sink = 0;
    kivbench::PairedRounds::run(
        state, "getAllData/" + std::to_string(perChunk), 10, [&] { return ours.read(sink); },
        [&] { return raw().read(rawSignal, sink); });
    benchmark::DoNotOptimize(sink);
    // Times and values of every round of both sides.
    state.SetBytesProcessed(state.iterations() * 10 * 2 * 2 * static_cast<std::int64_t>(kPoints) *
                            static_cast<std::int64_t>(sizeof(double)));
    if (!same(ours, raw())) state.SkipWithError("the two sides read different chunks");
}
BENCHMARK(allDataOfTenMillionDoubles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Time ratios ours / raw: at most 1.25 is a speed of at least 0.8 of raw.
    kivbench::PairedRounds::print("ours", "raw");
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}
