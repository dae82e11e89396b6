// Runs that come from a parallel worker's own database, and byte totals.
//
// copyRunFromWorker: a finished worker run of 1,000 signals × 10,000 doubles
// (chunks of 1,000 points, explicit times) copied from the worker's database
// file into a fresh client database file, beside a raw SQLite copy of the same
// rows and blobs (a signal table and a chunk table of times and values
// blobs) from one database file into a fresh second one, row by row through
// prepared statements, in one transaction. Making and dropping the fresh
// target is not timed.
//
// getTotalNumBytesInRuns over 100 runs of 10 signals × 10 chunks: with the
// stored totals (Arg 0) and with every total missing, so each run is
// recounted and stored (Arg 1); the raw peer reads the same run, signal and
// chunk rows of its own tables. Rounds alternate.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <intl/convert.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "SampleStores.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace {

namespace fs = std::filesystem;

// Two benchmarks, each pairing a library fixture with a bare SQLite fixture that holds the same
// number of runs, signals and chunks. A benchmark builds both fixtures once, then hands
// PairedRounds one closure per side that returns the seconds of a round. The copy fixtures keep
// their source database open and make the client file anew for every round. The totals fixtures
// keep one database through all rounds, so what one round stores is seen by the next unless it is
// zeroed first. All database files lie in the folder of dir(), and both copy fixtures write the
// same sample series.
constexpr int kSignals = 1000;
constexpr std::uint32_t kPointsPerSignal = 10000;
// Gives 10,000 / 1,000 = 10 chunks per signal, so a raw copy moves 10,000 chunk rows, each with
// two blobs of 1,000 × 8 = 8,000 bytes.
constexpr std::uint32_t kPerChunk = 1000;
// Differs from the 4242 of the client, since both managers are open at the same time during a
// copy.
constexpr std::int64_t kWorkerInstance = 9001;
constexpr int kRounds = 6;

kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("worker_copy_bench_");
    return d;
}

const kivbench::SampleSeries& samples() {
    static kivbench::SampleSeries s(kPointsPerSignal);
    return s;
}

std::unique_ptr<kiv::ObjectManager> openManager(const std::string& file, std::int64_t instance, bool fresh) {
    // Statics are destroyed in reverse order of construction, so touching the folder first keeps
    // it alive longer than any static the next call creates.
    dir();
    kiv::KIVInstance::getInstance();
    // Must come before the manager opens the file. Removing a file that does not exist is no
    // error, so the first round needs no special case.
    if (fresh) fs::remove(dir().path / file);
    auto manager = std::make_unique<kiv::ObjectManager>();
    // The file and the instance id are set before initializeObjectManager, whose arguments carry
    // neither.
    manager->setCustomRepositoryLocation(intl::to_ustring((dir().path / file).string()), false);
    manager->setInstanceID(static_cast<std::uint64_t>(instance));
    manager->initializeObjectManager(std::string(), std::string());
    return manager;
}

// ---- a small raw SQLite database of the peer ----

class RawDb {
public:
    explicit RawDb(const fs::path& file) {
        check(sqlite3_open_v2(file.string().c_str(), &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr));
        // The library's connection pragmas, so the peer runs under the same.
        for (const char* p : {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                              "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096", "PRAGMA cache_size=2000"})
            exec(p);
    }
    // Statements go first: with one still alive, sqlite3_close_v2 would put off the real close and
    // keep the file open.
    ~RawDb() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    // A copy would finalize the same statements and close the same handle a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
    // A statement kept until the database closes.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
        // Reached only after a successful prepare, so the list holds nothing but usable
        // statements. Callers borrow the pointer and must not finalize it.
        statements_.push_back(s);
        return s;
    }
    // For statements that return no rows: one step runs them to the end. The reset readies the
    // statement for new bindings but does not clear the old ones.
    void step(sqlite3_stmt* s) {
        check(sqlite3_step(s));
        sqlite3_reset(s);
    }
    // Every id column here is an INTEGER PRIMARY KEY, which SQLite makes the rowid, so this is the
    // id of the row inserted last on this connection.
    sqlite3_int64 lastId() const { return sqlite3_last_insert_rowid(db_); }
    // The message belongs to the latest failed call on the connection, so check the code before
    // making another call.
    void check(int rc) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// The path, after removing what a run before left there.
fs::path fresh(const fs::path& file) {
    fs::remove(file);
    return file;
}

// The peer's tables of signals and of chunks with their time and value blobs.
void createSampleTables(RawDb& db) {
    db.exec("CREATE TABLE signal(id INTEGER PRIMARY KEY, run INTEGER NOT NULL, size INTEGER NOT NULL)");
    db.exec("CREATE INDEX signal_run ON signal(run)");
    // The columns from first to vals may be null, as RawTotals fills only signal, num and points.
    db.exec(
        "CREATE TABLE chunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL, num INTEGER NOT NULL,"
        " points INTEGER NOT NULL, first REAL, last REAL, times BLOB, vals BLOB)");
    // Lets the copy and the recount find a signal's chunks without scanning the whole table. The
    // copy's target has the same index, so its upkeep is part of the timed inserts.
    db.exec("CREATE INDEX chunk_signal ON chunk(signal)");
}

// ---- copyRunFromWorker ----

struct OurWorker {
    std::unique_ptr<kiv::ObjectManager> manager = openManager("worker.orq", kWorkerInstance, true);
    int runID = 0;

    OurWorker() {
        kiv::Set run(*manager, true);
        runID = run.getID();
        manager->runSafeTransaction([&] {
            for (int i = 0; i < kSignals; ++i) {
                std::unique_ptr<kiv::Signal> signal = kivbench::newDoubleSignal(*manager, &run);
                forEachChunk(samples(), kPerChunk, [&](const kiv::ChunkObjectsInput& block) {
                    kiv::createChunkObjects(*manager, *signal->getImplObjectRef(), block);
                });
            }
        });
    }

    double copy() {
        // The first closure makes the target, the second is the work done on it. As the maker
        // removes client.orq, no copy meets rows of an earlier round.
        return kivbench::PairedRounds::secondsOnFresh(
            [] { return openManager("client.orq", 4242, true); },
            [&](kiv::ObjectManager& client) {
                // Both databases in a transaction, as the worker import runs it.
                manager->runSafeTransaction([&] {
                    // The client's transaction is the inner one, so it ends before the worker's
                    // does.
                    client.runSafeTransaction([&] {
                        int streaming = 0;
                        std::vector<std::int32_t> checked;
                        // A result of 0 is turned into an exception, or a round that copied
                        // nothing would pass as a very fast one.
                        if (kiv::Set::copyRunFromWorker(client, *manager, runID, streaming, u"Task1", checked) == 0)
                            throw std::runtime_error("nothing was copied");
                    });
                });
            });
    }
};

struct RawWorker {
    RawDb source{fresh(dir().path / "raw_worker.db")};
    static constexpr int kRun = 1;

    RawWorker() {
        createSampleTables(source);
        sqlite3_stmt* signal = source.prepare("INSERT INTO signal(run, size) VALUES(?, 8)");
        sqlite3_stmt* chunk = source.prepare(
            "INSERT INTO chunk(signal, num, points, first, last, times, vals) VALUES(?, ?, ?, ?, ?, ?, ?)");
        // Without this, each of the 1,000 signal and 10,000 chunk inserts would be a transaction
        // of its own.
        source.exec("BEGIN");
        for (int i = 0; i < kSignals; ++i) {
            sqlite3_bind_int(signal, 1, kRun);
            source.step(signal);
            // Must be read before the chunk inserts below, which change the last id.
            const sqlite3_int64 id = source.lastId();
            forEachChunk(samples(), kPerChunk, [&](const kiv::ChunkObjectsInput& block) {
                const int bytes = static_cast<int>(block.numPoints * sizeof(double));
                sqlite3_bind_int64(chunk, 1, id);
                sqlite3_bind_int(chunk, 2, block.chunkNum);
                sqlite3_bind_int(chunk, 3, static_cast<int>(block.numPoints));
                sqlite3_bind_double(chunk, 4, block.startTime);
                sqlite3_bind_double(chunk, 5, block.endTime);
                // SQLITE_STATIC lets SQLite read the caller's memory without copying it. That
                // holds because the step below runs while the block is still valid.
                sqlite3_bind_blob(chunk, 6, block.times, bytes, SQLITE_STATIC);
                sqlite3_bind_blob(chunk, 7, block.values, bytes, SQLITE_STATIC);
                source.step(chunk);
            });
        }
        source.exec("COMMIT");
        selectSignals_ = source.prepare("SELECT id, size FROM signal WHERE run = ? ORDER BY id");
        selectChunks_ =
            source.prepare("SELECT num, points, first, last, times, vals FROM chunk WHERE signal = ? ORDER BY id");
    }

    // Every signal row of the run and every chunk row of each, into the
    // target under new ids.
    void copyInto(RawDb& target) {
        // Prepared anew for each copy, because statements belong to one connection and every round
        // has a new target.
        sqlite3_stmt* signal = target.prepare("INSERT INTO signal(run, size) VALUES(?, ?)");
        sqlite3_stmt* chunk = target.prepare(
            "INSERT INTO chunk(signal, num, points, first, last, times, vals) VALUES(?, ?, ?, ?, ?, ?, ?)");
        target.exec("BEGIN");
        sqlite3_bind_int(selectSignals_, 1, kRun);
        std::vector<std::pair<sqlite3_int64, int>> signals;
        while (sqlite3_step(selectSignals_) == SQLITE_ROW) {
            signals.emplace_back(sqlite3_column_int64(selectSignals_, 0), sqlite3_column_int(selectSignals_, 1));
        }
        // Needed before the next round: SQLite refuses to bind a statement that was stepped and
        // not reset.
        sqlite3_reset(selectSignals_);
        for (const auto& s : signals) {
            sqlite3_bind_int(signal, 1, kRun);
            sqlite3_bind_int(signal, 2, s.second);
            target.step(signal);
            // The chunks must point to the id given by the target, not to s.first, which is valid
            // only in the source.
            const sqlite3_int64 copy = target.lastId();
            sqlite3_bind_int64(selectChunks_, 1, s.first);
            while (sqlite3_step(selectChunks_) == SQLITE_ROW) {
                sqlite3_bind_int64(chunk, 1, copy);
                // Columns count from 0 and parameters from 1, and parameter 1 is the new signal
                // id. So columns 0 to 3 go to parameters 2 to 5, and the blobs in columns 4 and 5
                // to parameters 6 and 7.
                for (int c = 0; c < 4; ++c) sqlite3_bind_value(chunk, c + 2, sqlite3_column_value(selectChunks_, c));
                for (int c = 4; c < 6; ++c) {
                    // SQLITE_TRANSIENT makes SQLite copy the bytes while binding, as the column
                    // pointer ends when selectChunks_ moves on.
                    sqlite3_bind_blob(chunk, c + 2, sqlite3_column_blob(selectChunks_, c),
                                      sqlite3_column_bytes(selectChunks_, c), SQLITE_TRANSIENT);
                }
                target.step(chunk);
            }
            // Without the reset the next signal's id could not be bound.
            sqlite3_reset(selectChunks_);
        }
        target.exec("COMMIT");
    }

    double copy() {
        return kivbench::PairedRounds::secondsOnFresh(
            [] {
                fs::remove(dir().path / "raw_client.db");
                auto target = std::make_unique<RawDb>(dir().path / "raw_client.db");
                // The tables are made in the first closure, so only the reads, inserts and commit
                // of copyInto are measured.
                createSampleTables(*target);
                return target;
            },
            [&](RawDb& target) { copyInto(target); });
    }

private:
    // Both are borrowed from source, which finalizes them when it closes.
    sqlite3_stmt* selectSignals_ = nullptr;
    sqlite3_stmt* selectChunks_ = nullptr;
};

void copyRunOfAThousandSignals(benchmark::State& state) {
    OurWorker ours;
    RawWorker raw;
    kivbench::PairedRounds::run(
        state, "copyRunFromWorker", kRounds, [&] { return ours.copy(); }, [&] { return raw.copy(); });
    // Times and values of every round of both sides.
    state.SetBytesProcessed(state.iterations() * kRounds * 2 * 2 * kSignals *
                            static_cast<std::int64_t>(kPointsPerSignal) * static_cast<std::int64_t>(sizeof(double)));
}
// A fixed count keeps the framework from adding iterations to fill its minimum time; the repeats
// come from kRounds.
BENCHMARK(copyRunOfAThousandSignals)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- getTotalNumBytesInRuns ----

constexpr int kRuns = 100;
constexpr int kSignalsPerRun = 10;
constexpr int kChunksPerSignal = 10;
// Makes 10 × 10 × 100 = 10,000 points per run and 1,000,000 over all runs.
constexpr std::uint32_t kChunkPoints = 100;

struct OurTotals {
    std::unique_ptr<kiv::ObjectManager> manager = openManager("totals.orq", 4242, true);
    std::vector<int> runIDs;

    OurTotals() {
        const kivbench::SampleSeries s(kChunkPoints * kChunksPerSignal);
        for (int r = 0; r < kRuns; ++r) {
            kiv::Set run(*manager, false);
            runIDs.push_back(run.getID());
            manager->runSafeTransaction([&] {
                for (int i = 0; i < kSignalsPerRun; ++i) {
                    std::unique_ptr<kiv::Signal> signal = kivbench::newDoubleSignal(*manager, &run);
                    // The same 8 that the peer keeps in the size column of its signal rows.
                    signal->getImplObjectRef()->setPropertyInt32(kiv::strings::CompositeDataSize, 8);
                    forEachChunk(s, kChunkPoints, [&](const kiv::ChunkObjectsInput& block) {
                        kiv::createChunkObjects(*manager, *signal->getImplObjectRef(), block);
                    });
                }
            });
        }
    }

    // Has to run before every recounted round, since a recount stores its totals and the next
    // round would then just read them.
    void forgetTotals() {
        manager->runSafeTransaction([&] {
            for (const int id : runIDs) {
                manager->findObject(id, kiv::strings::DataSet)->setPropertyInt64(kiv::strings::TotalNumBytesWritten, 0);
            }
        });
    }

    // Returns the seconds and hands the total back through sum. The zeroing stays outside the
    // timed closure.
    double total(bool recount, std::uint64_t& sum) {
        if (recount) forgetTotals();
        return kivbench::PairedRounds::seconds([&] { sum = kiv::Set::getTotalNumBytesInRuns(runIDs, *manager); });
    }
};

struct RawTotals {
    RawDb db{fresh(dir().path / "raw_totals.db")};
    std::vector<int> runIDs;
    sqlite3_stmt* selectRuns = nullptr;
    sqlite3_stmt* recountRun = nullptr;
    sqlite3_stmt* storeTotal = nullptr;
    sqlite3_stmt* forget = nullptr;

    RawTotals() {
        createSampleTables(db);
        db.exec("CREATE TABLE run(id INTEGER PRIMARY KEY, bytes INTEGER NOT NULL)");
        sqlite3_stmt* run = db.prepare("INSERT INTO run(bytes) VALUES(0)");
        sqlite3_stmt* signal = db.prepare("INSERT INTO signal(run, size) VALUES(?, 8)");
        sqlite3_stmt* chunk = db.prepare("INSERT INTO chunk(signal, num, points) VALUES(?, ?, ?)");
        db.exec("BEGIN");
        for (int r = 0; r < kRuns; ++r) {
            db.step(run);
            runIDs.push_back(static_cast<int>(db.lastId()));
            for (int i = 0; i < kSignalsPerRun; ++i) {
                sqlite3_bind_int(signal, 1, runIDs.back());
                db.step(signal);
                const sqlite3_int64 id = db.lastId();
                for (int c = 0; c < kChunksPerSignal; ++c) {
                    sqlite3_bind_int64(chunk, 1, id);
                    sqlite3_bind_int(chunk, 2, c + 1);
                    sqlite3_bind_int(chunk, 3, static_cast<int>(kChunkPoints));
                    db.step(chunk);
                }
            }
        }
        db.exec("COMMIT");
        // Reads every run without a filter; total() picks the wanted ones in memory.
        selectRuns = db.prepare("SELECT id, bytes FROM run");
        // Yields one row per chunk, so 10 × 10 = 100 rows for each run.
        recountRun =
            db.prepare("SELECT s.size, c.points FROM signal s JOIN chunk c ON c.signal = s.id WHERE s.run = ?");
        storeTotal = db.prepare("UPDATE run SET bytes = ? WHERE id = ?");
        forget = db.prepare("UPDATE run SET bytes = 0");
    }

    double total(bool recount, std::uint64_t& sum) {
        // No transaction is open here, so this single UPDATE commits by itself before the clock
        // starts.
        if (recount) db.step(forget);
        return kivbench::PairedRounds::seconds([&] {
            // Opened inside the timed closure, so the commit of newly stored totals is measured
            // too.
            db.exec("BEGIN");
            const std::unordered_set<int> wanted(runIDs.begin(), runIDs.end());
            std::vector<int> unknown;
            sum = 0;
            while (sqlite3_step(selectRuns) == SQLITE_ROW) {
                const int id = sqlite3_column_int(selectRuns, 0);
                const sqlite3_int64 bytes = sqlite3_column_int64(selectRuns, 1);
                if (wanted.count(id) == 0) continue;
                // A stored value below 1 stands for a total not yet known.
                if (bytes >= 1) {
                    sum += static_cast<std::uint64_t>(bytes);
                } else {
                    // Only noted here: the recount updates the run table, which must not change
                    // under the scan still reading it.
                    unknown.push_back(id);
                }
            }
            sqlite3_reset(selectRuns);
            for (const int id : unknown) {
                std::uint64_t bytes = 0;
                sqlite3_bind_int(recountRun, 1, id);
                while (sqlite3_step(recountRun) == SQLITE_ROW) {
                    // Each point counts its value size plus 8, so a chunk of 100 points gives (8 +
                    // 8) × 100 = 1,600 bytes and a run 160,000. The casts come before the
                    // multiplication to keep it in 64 bits.
                    bytes += (static_cast<std::uint64_t>(sqlite3_column_int(recountRun, 0)) + 8) *
                             static_cast<std::uint64_t>(sqlite3_column_int(recountRun, 1));
                }
                sqlite3_reset(recountRun);
                sqlite3_bind_int64(storeTotal, 1, static_cast<sqlite3_int64>(bytes));
                sqlite3_bind_int(storeTotal, 2, id);
                db.step(storeTotal);
                sum += bytes;
            }
            db.exec("COMMIT");
        });
    }
};

void byteTotalsOfAHundredRuns(benchmark::State& state) {
    const bool recount = state.range(0) != 0;
    OurTotals ours;
    RawTotals raw;
    std::uint64_t ourSum = 0;
    std::uint64_t rawSum = 0;
    kivbench::PairedRounds::run(
        state, recount ? "byteTotals/recount" : "byteTotals/stored", 20, [&] { return ours.total(recount, ourSum); },
        [&] { return raw.total(recount, rawSum); });
    // Every round overwrites both sums, so this compares those of the last one. With these
    // constants the raw side arrives at 100 × 160,000 = 16,000,000 bytes.
    if (ourSum != rawSum) state.SkipWithError("the two sides count different totals");
}
// The two arguments are separate calls, each building both fixtures again from removed files, so
// no totals pass from one to the other.
BENCHMARK(byteTotalsOfAHundredRuns)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace

// The labels stand in the order of the closures given to PairedRounds::run, the library first and
// raw SQLite second.
int main(int argc, char** argv) {
    // Time ratios ours / raw: at most 2 is a speed of at least 0.5 of raw.
    return kivbench::runPairedBenchmarks(argc, argv, "ours", "raw");
}
