// Signal creation, one of the hot paths: signals of a run created with their
// start-up properties, as a logging session creates them, inside one safe
// transaction on the main repository (in-process database file in a folder of
// the run). Reported as signals per second; the creator's rounds run in
// alternation with raw SQLite inserts of the same rows into the library's own
// tables, with its indexes and connection pragmas.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <intl/convert.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <sqlite3.h>

#include "PairedRounds.hpp"
#include "RunFolder.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace {

// Constructed on the first call and shared by both sides, so raw.db lands in the folder object
// that repository() also sets up.
kivbench::RunFolder& dir() {
    static kivbench::RunFolder d("signal_create_bench_");
    return d;
}

kiv::ObjectManager& repository() {
    // The call is made only for its effect: the run folder object must be constructed before the
    // library is first asked for its object manager.
    dir();
    static kiv::ObjectManager* manager =
        kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    return *manager;
}

// Runs body inside one safe transaction, then hands whatever the transaction recorded to
// checkTransactionDiagnostics. Body is taken by const reference, so a mutable lambda would not
// compile here.
template <class Body>
void inTransaction(kiv::ObjectManager& manager, const Body& body) {
    pndiag::util::diagnostics diagnostics;
    manager.safeTransaction(body, diagnostics);
    kiv::checkTransactionDiagnostics(diagnostics);
}

// Signals of one run, each a top-level scalar signal with a name and its run,
// made through the signal's own constructor and setters.
void BM_CreateSignalsOfARun(benchmark::State& state) {
    kiv::ObjectManager& manager = repository();
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The transaction sits inside the timed loop, so its begin and end count towards the time.
        // Each iteration makes a new run and does not remove it here.
        inTransaction(manager, [&] {
            kiv::Set run(manager, true);
            // Kept in a named local because setParentSetID takes a pointer to the id.
            const int runID = run.getID();
            for (int i = 0; i < count; ++i) {
                kiv::Signal signal(manager);
                signal.setParentSetID(&runID);
                signal.setName(u"signal");
            }
        });
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CreateSignalsOfARun)->Arg(1000)->Unit(benchmark::kMillisecond);

// ---- The creator's side ----

struct Ours {
    // Bound before the constructor body runs, which already needs it for its first transaction.
    kiv::ObjectManager& manager = repository();
    std::int64_t doubleType = 0;
    std::int32_t runID = 0;

    // Looks up the type id and makes the one run that all signals of create() belong to. Both must
    // be set before create() is called, since it passes them on with every signal.
    Ours() {
        inTransaction(manager, [&] {
            long id = 0;
            kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::builtInDTypeId::Double, manager, id);
            doubleType = id;
            runID = kiv::Set(manager, true).getID();
        });
        // The tables exist before the raw side copies them.
        create({1}, 1);
    }

    // count signals of the dimensions, in one transaction.
    void create(const std::vector<std::uint64_t>& dims, int count) {
        // Looked up once per call, ahead of the transaction, and reused for all count signals. {1}
        // asks for a scalar, {100, 100} for a matrix.
        kiv::SignalCreationUtil& creator = *kiv::SignalCreationUtil::getCreator(manager);
        // Gathers the results of the whole call and is then dropped; filling it is part of the
        // time measured for this side.
        kiv::SignalCreationUtil::ResultTuples out;
        inTransaction(manager, [&] {
            for (int i = 0; i < count; ++i) {
                creator.createSignal(manager, nullptr, kiv::FIXED_SIZE_DIMS, dims, kiv::REAL_SIGNAL,
                                     kiv::DISCRETE_SAMPLE_TIME, u"m", doubleType, out, 0, runID, u"", false);
            }
        });
    }
};

// Raw's constructor calls this too, so the library's tables are there whichever of the two
// fixtures is asked for first.
Ours& ours() {
    static Ours o;
    return o;
}

// ---- The raw side: the same rows into copies of the library's tables ----

void check(int rc, sqlite3* db) {
    // Accepts the three success codes so that one helper serves open, prepare, exec and step. The
    // message is copied into the exception, so it outlives later calls on db.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// The order is a contract with row(), which binds by position: #id is parameter 1, DataTypeID 2,
// and so on to BlockSubPath at 25. A column added or moved here needs the same change there.
const char* const kSignalColumns[] = {
    "DataTypeID",     "DimensionMode",       "Dimensions", "SamplingMode", "TimeAlignmentMethod",
    "WasNonExpanded", "FK_Parent",           "Complexity", "SampleTimeContinuity", "InterpSetting",
    "SignalSourceID", "HasDataHierarchy",    "Channel",    "SourceType",   "FK_SetID",
    "UnitsChecksum",  "IsImagPartOfComplex", "LazyExpand", "HasChildren",  "InstanceID",
    "LineStyle",      "LineWidth",           "Color",      "BlockSubPath",
};

// Owns its connection and two prepared statements. Signal and source rows draw their ids from the
// one counter nextID, which is not reset between rounds, so rows of later rounds never collide
// with those already in the tables.
struct Raw {
    sqlite3* db = nullptr;
    sqlite3_stmt* signal = nullptr;
    sqlite3_stmt* source = nullptr;
    std::int64_t nextID = 1;

    Raw() {
        const std::string library = intl::to_string(ours().manager.getDatabaseLocation());
        const std::string file = (dir().path / "raw.db").string();
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db);
        // Set before any table is created, because SQLite fixes the page size once the database
        // file has content.
        for (const char* pragma : {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                                   "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096", "PRAGMA cache_size=2000"}) {
            exec(pragma);
        }
        // The tables and indexes exactly as the library made them.
        sqlite3* from = nullptr;
        check(sqlite3_open_v2(library.c_str(), &from, SQLITE_OPEN_READONLY, nullptr), from);
        sqlite3_stmt* q = nullptr;
        // Descending type order puts each table before its indexes, which could not be created
        // without it. Indexes that SQLite makes itself for constraints have a null sql and are
        // skipped; the copied table statement brings them back.
        check(sqlite3_prepare_v2(from,
                                 "SELECT sql FROM sqlite_master WHERE tbl_name IN ('kiv.Signal', 'kiv.SignalSource') "
                                 "AND sql IS NOT NULL ORDER BY type DESC",
                                 -1, &q, nullptr),
              from);
        std::vector<std::string> ddl;
        while (sqlite3_step(q) == SQLITE_ROW) ddl.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
        sqlite3_close_v2(from);
        // Two tables give at least two statements, so fewer means that a table is missing.
        if (ddl.size() < 2) throw std::runtime_error("the library's signal tables were not found");
        for (const std::string& statement : ddl) exec(statement.c_str());

        // Builds one placeholder per column, 25 with #id. The quotes make kiv.Signal a single
        // table name; unquoted, SQLite would read kiv as a schema.
        std::string sql = "INSERT INTO \"kiv.Signal\"(\"#id\"";
        std::string values = "VALUES(?";
        for (const char* column : kSignalColumns) {
            sql += std::string(", \"") + column + "\"";
            values += ", ?";
        }
        signal = prepare(sql + ") " + values + ")");
        source = prepare("INSERT INTO \"kiv.SignalSource\"(\"#id\") VALUES(?)");
    }
    ~Raw() {
        // Statements are finalized before their connection is closed.
        sqlite3_finalize(signal);
        sqlite3_finalize(source);
        sqlite3_close_v2(db);
    }

    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and reused many times.
        check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db);
        return s;
    }

    // One Signal row with the values the creator writes.
    void row(std::int32_t dims0, std::int32_t dims1, std::int32_t parent, std::int32_t sourceID,
             std::int32_t channel0, std::int32_t channel1, std::int32_t hasChildren) {
        static const double color[3] = {0, 0.447, 0.741};
        const std::int32_t dims[2] = {dims0, dims1};
        const std::int32_t channel[2] = {channel0, channel1};
        // A zero second dimension means one dimension: a scalar stores 4 bytes, a 100 x 100 matrix
        // 8. The channel blob uses the same length.
        const int dimsBytes = dims1 ? 8 : 4;
        sqlite3_stmt* s = signal;
        int i = 1;
        sqlite3_bind_int64(s, i++, nextID++);
        sqlite3_bind_int(s, i++, 7);
        sqlite3_bind_int(s, i++, 0);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the local arrays must
        // live until the step below. Every parameter is bound anew on each call, so no stale
        // pointer is read later.
        sqlite3_bind_blob(s, i++, dims, dimsBytes, SQLITE_STATIC);
        sqlite3_bind_text(s, i++, "SAMPLE_BASED", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, i++, "union", -1, SQLITE_STATIC);
        sqlite3_bind_int(s, i++, 1);
        sqlite3_bind_int(s, i++, parent);
        sqlite3_bind_int(s, i++, 0);
        sqlite3_bind_int(s, i++, 1);
        sqlite3_bind_text(s, i++, "zoh", -1, SQLITE_STATIC);
        sqlite3_bind_int(s, i++, sourceID);
        sqlite3_bind_int(s, i++, 0);
        // Channels count from 1, so 0 marks a row without one, a scalar or the matrix itself. It
        // gets an empty blob, not NULL.
        if (channel0) {
            sqlite3_bind_blob(s, i++, channel, dimsBytes, SQLITE_STATIC);
        } else {
            sqlite3_bind_zeroblob(s, i++, 0);
        }
        sqlite3_bind_int(s, i++, 0);
        sqlite3_bind_int(s, i++, 3);
        sqlite3_bind_int(s, i++, 0x1234);
        sqlite3_bind_int(s, i++, 0);
        sqlite3_bind_int(s, i++, 0);
        sqlite3_bind_int(s, i++, hasChildren);
        sqlite3_bind_int64(s, i++, 4242);
        sqlite3_bind_int(s, i++, 0);
        sqlite3_bind_int(s, i++, 1);
        sqlite3_bind_blob(s, i++, color, sizeof(color), SQLITE_STATIC);
        sqlite3_bind_text(s, i++, "", 0, SQLITE_STATIC);
        check(sqlite3_step(s), db);
        // Without the reset, the binds of the next call would be refused as misuse.
        sqlite3_reset(s);
    }

    // Inserts a source row and returns its id for the signal rows that refer to it.
    std::int32_t newSource() {
        const std::int64_t id = nextID++;
        sqlite3_bind_int64(source, 1, id);
        check(sqlite3_step(source), db);
        sqlite3_reset(source);
        return static_cast<std::int32_t>(id);
    }

    void scalars(int count) {
        exec("BEGIN");
        // newSource() is evaluated before row() takes its own id, so from nextID 1 the sources get
        // 1, 3, 5 and the signals 2, 4, 6. One transaction covers them all, as in create().
        for (int i = 0; i < count; ++i) row(1, 0, 0, newSource(), 0, 0, 0);
        exec("COMMIT");
    }

    // The matrix row and one leaf per channel, column-major.
    void matrix(std::int32_t rows, std::int32_t columns) {
        exec("BEGIN");
        const std::int32_t sourceID = newSource();
        // Reads the id that the next row() call will take, so the leaves can name it as parent. No
        // other insert may come between. From nextID 1, the source is 1, the matrix 2 and the
        // leaves 3 to 10002.
        const std::int32_t matrixID = static_cast<std::int32_t>(nextID);
        row(rows, columns, 0, sourceID, 0, 0, 1);
        for (std::int32_t c = 1; c <= columns; ++c) {
            for (std::int32_t r = 1; r <= rows; ++r) row(rows, columns, matrixID, sourceID, r, c, 0);
        }
        exec("COMMIT");
    }
};

Raw& raw() {
    static Raw r;
    return r;
}

// Divides the two time counters by the signals made per round, so it must come after
// PairedRounds::run; a counter not yet set would read as 0.
void perSignal(benchmark::State& state, double signals) {
    state.counters["ours_us_per_signal"] = state.counters["ours_us"].value / signals;
    state.counters["peer_us_per_signal"] = state.counters["peer_us"].value / signals;
}

// Top-level scalar signals of one run through the creator, against the
// same Signal and SignalSource rows inserted raw.
void BM_CreateSignalScalarsVsRaw(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // Both fixtures are built before the rounds start, which keeps their set-up out of the
    // measured times.
    Ours& o = ours();
    Raw& r = raw();
    // Fewer rounds for larger counts keep the total time in bounds: 15 at 1,000, 7 at 10,000 and 3
    // at 100,000.
    const int rounds = count >= 100000 ? 3 : count >= 10000 ? 7 : 15;
    kivbench::PairedRounds::run(
        state, "scalars x" + std::to_string(count), rounds,
        [&] { return kivbench::PairedRounds::seconds([&] { o.create({1}, count); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { r.scalars(count); }); });
    perSignal(state, count);
}
BENCHMARK(BM_CreateSignalScalarsVsRaw)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One 100 x 100 matrix: the matrix row and its 10,000 channel leaves.
void BM_CreateSignalMatrixVsRaw(benchmark::State& state) {
    Ours& o = ours();
    Raw& r = raw();
    kivbench::PairedRounds::run(
        state, "matrix 100x100", 7,
        [&] { return kivbench::PairedRounds::seconds([&] { o.create({100, 100}, 1); }); },
        [&] { return kivbench::PairedRounds::seconds([&] { r.matrix(100, 100); }); });
    // 100 x 100 leaves plus the matrix row itself.
    perSignal(state, 10001);
}
BENCHMARK(BM_CreateSignalMatrixVsRaw)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Printed after all benchmarks have run, since the table needs their rounds.
    kivbench::PairedRounds::print("creator", "raw");
    benchmark::Shutdown();
    // Comes last because the fixtures hold references to the library's object manager, which the
    // benchmarks use until they end.
    kiv::KIVInstance::getInstance()->uninit();
    return 0;
}
