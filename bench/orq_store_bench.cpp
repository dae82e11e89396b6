// The same work through the orq store and through raw SQLite prepared
// statements, with the ratio orq / raw printed at the end:
//   a) 100,000 objects of a class with 10 properties, one builder, one transaction
//   b) one property of each of them read by id
//   c) queries by an indexed int32 property, each returning 1% of the objects
//   d) 10,000 blobs of 80 KB written, then read back
//   e) one one-row write while a cursor over 10,000 rows with blobs is open
//   f) the whole walk of such a cursor with one write after its first row
//   g) one small object appended per committed transaction
// Both sides journal as the library's file connections do (TRUNCATE);
// --journal=MEMORY|DELETE|TRUNCATE measures another mode.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "ItemModel.hpp"
#include "PairedRounds.hpp"
#include "RatioReporter.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <orq/orq.hpp>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kivbench::ItemValues;
using kivbench::kGroups;
using kivbench::kObjects;
using kivbench::kQueries;

constexpr int kBlobs = 10000;
constexpr int kBlobBytes = 80 * 1024;

const char* kSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<Metamodel metamodelVersion="1">
  <Package name="bench">
    <Class name="Item">
      <Property name="Grp" type="int32"/>
      <Property name="A" type="int32"/>
      <Property name="B" type="int32"/>
      <Property name="C" type="int64"/>
      <Property name="D" type="real64"/>
      <Property name="E" type="real64"/>
      <Property name="Name" type="string"/>
      <Property name="Label" type="ustring"/>
      <Property name="F" type="int32"/>
      <Property name="G" type="uint8"/>
      <Index properties="Grp"/>
    </Class>
    <Class name="Block">
      <Property name="Seq" type="int32"/>
      <Property name="Data" type="blob"/>
    </Class>
  </Package>
</Metamodel>
)";

// The raw side mirrors the tables the store makes.
const char* kRawTables[] = {
    "CREATE TABLE item(id INTEGER PRIMARY KEY, grp INTEGER NOT NULL DEFAULT 0, a INTEGER NOT NULL DEFAULT 0,"
    " b INTEGER NOT NULL DEFAULT 0, c INTEGER NOT NULL DEFAULT 0, d REAL DEFAULT 0.0, e REAL DEFAULT 0.0,"
    " name TEXT NOT NULL DEFAULT '', label BLOB NOT NULL DEFAULT X'', f INTEGER NOT NULL DEFAULT 0,"
    " g INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX item_grp ON item(grp)",
    "CREATE TABLE block(id INTEGER PRIMARY KEY, seq INTEGER NOT NULL DEFAULT 0, data BLOB)",
};

std::string& journalPragma() {
    static std::string pragma = "PRAGMA journal_mode = TRUNCATE";
    return pragma;
}

const char* kPragmas[] = {"PRAGMA synchronous = OFF", "PRAGMA temp_store = MEMORY", "PRAGMA cache_size=2000"};

struct Dir {
    fs::path path;
    Dir() {
        path = fs::temp_directory_path() / ("orq_store_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        std::ofstream(path / "schema.xml") << kSchema;
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& n) const { return (path / n).string(); }
};

Dir& dir() {
    static Dir d;
    return d;
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}


// ---- orq side ----

struct OrqDb {
    orq::Repository repo;
    orq::ClassHandle item, block;
    explicit OrqDb(const std::string& file) {
        fs::remove(file);
        orq::Repository::OpenOptions o;
        o.installationRoot = dir().path.string();
        repo.open(file, dir().file("schema.xml"), o);
        repo.getDB().executeStatement(journalPragma(), false);
        for (const char* p : kPragmas) repo.getDB().executeStatement(p, false);
        auto pkg = repo.metamodel().findPackage("bench");
        item = pkg.findClass("Item");
        block = pkg.findClass("Block");
    }
    orq::PropertyHandle p(const orq::ClassHandle& c, const char* n) { return c.findProperty(n); }

    void createItems() {
        ItemValues v;
        repo.beginTransaction();
        orq::ObjectBuilder b(item, repo);
        b.setPropertyValueSource(p(item, "Grp"), &v.grp);
        b.setPropertyValueSource(p(item, "A"), &v.a);
        b.setPropertyValueSource(p(item, "B"), &v.b);
        b.setPropertyValueSource(p(item, "C"), &v.c);
        b.setPropertyValueSource(p(item, "D"), &v.d);
        b.setPropertyValueSource(p(item, "E"), &v.e);
        b.setPropertyValueSource(p(item, "Name"), &v.name);
        b.setPropertyValueSource(p(item, "Label"), &v.label);
        b.setPropertyValueSource(p(item, "F"), &v.f);
        b.setPropertyValueSource(p(item, "G"), &v.g);
        for (int i = 0; i < kObjects; ++i) {
            v.set(i);
            ids.push_back(b.createObject().getID());
        }
        repo.commitTransaction();
    }
    std::vector<std::int32_t> ids;
};

// ---- raw side ----

struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& file) {
        fs::remove(file);
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db);
        exec(journalPragma().c_str());
        for (const char* p : kPragmas) exec(p);
        for (const char* t : kRawTables) exec(t);
    }
    ~RawDb() { sqlite3_close_v2(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db);
        return s;
    }

    void createItems() {
        ItemValues v;
        exec("BEGIN");
        sqlite3_stmt* s = prepare(
            "INSERT INTO item(grp, a, b, c, d, e, name, label, f, g) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kObjects; ++i) {
            v.set(i);
            sqlite3_bind_int(s, 1, v.grp);
            sqlite3_bind_int(s, 2, v.a);
            sqlite3_bind_int(s, 3, v.b);
            sqlite3_bind_int64(s, 4, v.c);
            sqlite3_bind_double(s, 5, v.d);
            sqlite3_bind_double(s, 6, v.e);
            sqlite3_bind_text(s, 7, v.name.data(), static_cast<int>(v.name.size()), SQLITE_STATIC);
            sqlite3_bind_blob(s, 8, v.label.data(), static_cast<int>(v.label.size() * 2), SQLITE_STATIC);
            sqlite3_bind_int(s, 9, v.f);
            sqlite3_bind_int(s, 10, v.g);
            check(sqlite3_step(s), db);
            sqlite3_reset(s);
            ids.push_back(static_cast<std::int32_t>(sqlite3_last_insert_rowid(db)));
        }
        sqlite3_finalize(s);
        exec("COMMIT");
    }
    std::vector<std::int32_t> ids;
};

// ---- (a) creation ----

void a_create_100k_orq(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<OrqDb>(dir().file("a_orq.orq"));
        state.ResumeTiming();
        db->createItems();
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void a_create_100k_raw(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<RawDb>(dir().file("a_raw.db"));
        state.ResumeTiming();
        db->createItems();
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// Populated once and shared by (b) and (c).
OrqDb& orqItems() {
    static std::unique_ptr<OrqDb> db = [] {
        auto d = std::make_unique<OrqDb>(dir().file("items_orq.orq"));
        d->createItems();
        return d;
    }();
    return *db;
}

RawDb& rawItems() {
    static std::unique_ptr<RawDb> db = [] {
        auto d = std::make_unique<RawDb>(dir().file("items_raw.db"));
        d->createItems();
        return d;
    }();
    return *db;
}

// ---- (b) one property of each object by id ----

void b_read_by_id_orq(benchmark::State& state) {
    OrqDb& db = orqItems();
    auto a = db.p(db.item, "A");
    std::int64_t sum = 0;
    db.repo.beginTransaction();
    for (auto _ : state) {
        for (std::int32_t id : db.ids) {
            std::int32_t v = 0;
            db.repo.getObjectRef(id, db.item).getPropertyValue(a, v);
            sum += v;
        }
    }
    db.repo.commitTransaction();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void b_read_by_id_raw(benchmark::State& state) {
    RawDb& db = rawItems();
    sqlite3_stmt* s = db.prepare("SELECT a FROM item WHERE id = ?");
    std::int64_t sum = 0;
    db.exec("BEGIN");
    for (auto _ : state) {
        for (std::int32_t id : db.ids) {
            sqlite3_bind_int64(s, 1, id);
            if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0);
            sqlite3_reset(s);
        }
    }
    db.exec("COMMIT");
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kObjects);
}

// ---- (c) queries by an indexed int32 property ----

void c_query_indexed_orq(benchmark::State& state) {
    OrqDb& db = orqItems();
    orq::Query q(db.repo);
    orq::ObjectHandle h;
    std::int32_t grp = 0, a = 0;
    double d = 0;
    q.addResultObject(db.item, &h);
    q.addResultProperty(db.p(db.item, "A"), &a);
    q.addResultProperty(db.p(db.item, "D"), &d);
    q.addConstraint(db.p(db.item, "Grp"), orq::MatchEqual, &grp);
    std::int64_t rows = 0, sum = 0;
    db.repo.beginTransaction();
    for (auto _ : state) {
        for (int k = 0; k < kQueries; ++k) {
            grp = k * 7 % kGroups;
            auto c = q.execute();
            while (c.getNextResult()) {
                sum += a + h.getID();
                ++rows;
            }
        }
    }
    db.repo.commitTransaction();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(rows);
}

void c_query_indexed_raw(benchmark::State& state) {
    RawDb& db = rawItems();
    sqlite3_stmt* s = db.prepare("SELECT id, a, d FROM item WHERE grp = ?");
    std::int64_t rows = 0, sum = 0;
    db.exec("BEGIN");
    for (auto _ : state) {
        for (int k = 0; k < kQueries; ++k) {
            sqlite3_bind_int(s, 1, k * 7 % kGroups);
            while (sqlite3_step(s) == SQLITE_ROW) {
                double d = sqlite3_column_double(s, 2);
                benchmark::DoNotOptimize(d);
                sum += sqlite3_column_int(s, 1) + sqlite3_column_int(s, 0);
                ++rows;
            }
            sqlite3_reset(s);
        }
    }
    db.exec("COMMIT");
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(rows);
}

// ---- (d) blobs ----

std::vector<char> blobBytes(int size = kBlobBytes) {
    std::vector<char> b(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>(i * 31);
    return b;
}

// Returns the ids of the blocks made.
std::vector<std::int32_t> writeBlobsOrq(OrqDb& db, const std::vector<char>& bytes, int count = kBlobs) {
    std::vector<std::int32_t> made;
    std::int32_t seq = 0;
    orq::BlobView view{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    db.repo.beginTransaction();
    orq::ObjectBuilder b(db.block, db.repo);
    b.setPropertyValueSource(db.p(db.block, "Seq"), &seq);
    b.setPropertyValueSource(db.p(db.block, "Data"), &view);
    for (seq = 0; seq < count; ++seq) made.push_back(b.createObject().getID());
    db.repo.commitTransaction();
    return made;
}

std::vector<std::int32_t> writeBlobsRaw(RawDb& db, const std::vector<char>& bytes, int count = kBlobs) {
    std::vector<std::int32_t> made;
    db.exec("BEGIN");
    sqlite3_stmt* s = db.prepare("INSERT INTO block(seq, data) VALUES(?, ?)");
    for (int seq = 0; seq < count; ++seq) {
        sqlite3_bind_int(s, 1, seq);
        sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        check(sqlite3_step(s), db.db);
        sqlite3_reset(s);
        made.push_back(static_cast<std::int32_t>(sqlite3_last_insert_rowid(db.db)));
    }
    sqlite3_finalize(s);
    db.exec("COMMIT");
    return made;
}

void d_blob_write_orq(benchmark::State& state) {
    auto bytes = blobBytes();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<OrqDb>(dir().file("d_orq.orq"));
        state.ResumeTiming();
        writeBlobsOrq(*db, bytes);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBlobs);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBlobs) * kBlobBytes);
}

void d_blob_write_raw(benchmark::State& state) {
    auto bytes = blobBytes();
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<RawDb>(dir().file("d_raw.db"));
        state.ResumeTiming();
        writeBlobsRaw(*db, bytes);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBlobs);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBlobBytes) * kBlobs);
}

void d_blob_read_orq(benchmark::State& state) {
    OrqDb db(dir().file("dr_orq.orq"));
    writeBlobsOrq(db, blobBytes());
    std::vector<char> buf(kBlobBytes);
    std::uint32_t got = 0;
    std::int32_t seq = 0;
    orq::Query q(db.repo);
    q.addResultProperty(db.p(db.block, "Seq"), &seq);
    q.addResultProperty(db.p(db.block, "Data"), kBlobBytes, buf.data(), &got);
    std::int64_t bytes = 0;
    db.repo.beginTransaction();
    for (auto _ : state) {
        auto c = q.execute();
        while (c.getNextResult()) bytes += got + (buf[got - 1] & 1);
    }
    db.repo.commitTransaction();
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kBlobs);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBlobBytes) * kBlobs);
}

void d_blob_read_raw(benchmark::State& state) {
    RawDb db(dir().file("dr_raw.db"));
    writeBlobsRaw(db, blobBytes());
    std::vector<char> buf(kBlobBytes);
    sqlite3_stmt* s = db.prepare("SELECT seq, data FROM block");
    std::int64_t bytes = 0;
    db.exec("BEGIN");
    for (auto _ : state) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            int seq = sqlite3_column_int(s, 0);
            benchmark::DoNotOptimize(seq);
            const void* p = sqlite3_column_blob(s, 1);
            int n = sqlite3_column_bytes(s, 1);
            std::memcpy(buf.data(), p, static_cast<std::size_t>(n));
            bytes += n + (buf[n - 1] & 1);
        }
        sqlite3_reset(s);
    }
    db.exec("COMMIT");
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kBlobs);
    state.SetBytesProcessed(state.iterations() * std::int64_t(kBlobBytes) * kBlobs);
}

// ---- (e, f) writes while a cursor over blobs is open ----

constexpr int kCursorRows = 10000;
constexpr int kCursorBlobBytes = 16 * 1024;

// A cursor over every block (its number and bytes), on each side, with the
// one-row write both sides make while it is open. Each side works inside one
// transaction of its own, so a write costs no commit.
struct CursorPair {
    OrqDb orq{dir().file("e_orq.orq")};
    RawDb raw{dir().file("e_raw.db")};
    std::vector<std::int32_t> orqIds, rawIds;
    orq::Query q{orq.repo};
    orq::PropertyHandle seqProp;
    std::int32_t seq = 0;
    std::uint32_t got = 0;
    std::vector<char> buf = std::vector<char>(kCursorBlobBytes);
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* update = nullptr;
    int writes = 0;
    std::int64_t sink = 0;

    CursorPair() {
        auto bytes = blobBytes(kCursorBlobBytes);
        orqIds = writeBlobsOrq(orq, bytes, kCursorRows);
        rawIds = writeBlobsRaw(raw, bytes, kCursorRows);
        seqProp = orq.p(orq.block, "Seq");
        q.addResultProperty(seqProp, &seq);
        q.addResultProperty(orq.p(orq.block, "Data"), kCursorBlobBytes, buf.data(), &got);
        select = raw.prepare("SELECT seq, data FROM block ORDER BY id");
        update = raw.prepare("UPDATE block SET seq = ? WHERE id = ?");
        orq.repo.beginTransaction();
        raw.exec("BEGIN");
    }
    ~CursorPair() {
        orq.repo.commitTransaction();
        raw.exec("COMMIT");
        sqlite3_finalize(select);
        sqlite3_finalize(update);
    }

    void writeOrq() {
        ++writes;
        orq.repo.getObjectRef(orqIds[writes % kCursorRows], orq.block).setPropertyValue(seqProp, writes);
    }
    void writeRaw() {
        ++writes;
        sqlite3_bind_int(update, 1, writes);
        sqlite3_bind_int(update, 2, rawIds[writes % kCursorRows]);
        check(sqlite3_step(update), raw.db);
        sqlite3_reset(update);
    }
    // The raw side's row, read as the cursor reads it.
    void readRaw() {
        seq = sqlite3_column_int(select, 0);
        const void* p = sqlite3_column_blob(select, 1);
        got = static_cast<std::uint32_t>(sqlite3_column_bytes(select, 1));
        std::memcpy(buf.data(), p, got);
        sink += seq + got;
    }
};

void e_write_cursor_open(benchmark::State& state) {
    CursorPair pair;
    kivbench::PairedRounds::run(
        state, "e_write_cursor_open", 20,
        [&] {
            auto c = pair.q.execute();
            c.getNextResult();
            return kivbench::PairedRounds::seconds([&] { pair.writeOrq(); });
        },
        [&] {
            check(sqlite3_step(pair.select), pair.raw.db);
            pair.readRaw();
            double t = kivbench::PairedRounds::seconds([&] { pair.writeRaw(); });
            sqlite3_reset(pair.select);
            return t;
        });
}

void f_walk_with_one_write(benchmark::State& state) {
    CursorPair pair;
    kivbench::PairedRounds::run(
        state, "f_walk_with_one_write", 10,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                auto c = pair.q.execute();
                c.getNextResult();
                pair.writeOrq();
                while (c.getNextResult()) pair.sink += pair.seq + pair.got;
            });
        },
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                check(sqlite3_step(pair.select), pair.raw.db);
                pair.readRaw();
                pair.writeRaw();
                while (sqlite3_step(pair.select) == SQLITE_ROW) pair.readRaw();
                sqlite3_reset(pair.select);
            });
        });
    benchmark::DoNotOptimize(pair.sink);
}

// ---- (g) small committed appends ----

constexpr int kAppends = 200;

void g_append_committed(benchmark::State& state) {
    OrqDb orq(dir().file("g_orq.orq"));
    RawDb raw(dir().file("g_raw.db"));
    auto a = orq.p(orq.item, "A");
    sqlite3_stmt* insert = raw.prepare("INSERT INTO item(a) VALUES(?)");
    kivbench::PairedRounds::run(
        state, "g_append_committed", 20,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (std::int32_t i = 0; i < kAppends; ++i) {
                    orq.repo.beginTransaction();
                    orq.repo.createObject(orq.item).setPropertyValue(a, i);
                    orq.repo.commitTransaction();
                }
            });
        },
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (int i = 0; i < kAppends; ++i) {
                    raw.exec("BEGIN");
                    sqlite3_bind_int(insert, 1, i);
                    check(sqlite3_step(insert), raw.db);
                    sqlite3_reset(insert);
                    raw.exec("COMMIT");
                }
            });
        });
    sqlite3_finalize(insert);
}

BENCHMARK(a_create_100k_orq)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(a_create_100k_raw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(b_read_by_id_orq)->Unit(benchmark::kMillisecond);
BENCHMARK(b_read_by_id_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(c_query_indexed_orq)->Unit(benchmark::kMillisecond);
BENCHMARK(c_query_indexed_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(d_blob_write_orq)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(d_blob_write_raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(d_blob_read_orq)->Unit(benchmark::kMillisecond);
BENCHMARK(d_blob_read_raw)->Unit(benchmark::kMillisecond);
BENCHMARK(e_write_cursor_open)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(f_walk_with_one_write)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(g_append_committed)->Unit(benchmark::kMillisecond)->Iterations(1);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--journal=";
        if (arg.compare(0, flag.size(), flag) != 0) continue;
        const std::string mode = arg.substr(flag.size());
        if (mode != "MEMORY" && mode != "DELETE" && mode != "TRUNCATE") {
            std::fprintf(stderr, "unknown journal mode %s\n", mode.c_str());
            return 1;
        }
        journalPragma() = "PRAGMA journal_mode = " + mode;
    }
    kivbench::RatioReporter reporter("orq", "raw");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    kivbench::PairedRounds::print("orq", "raw");
    benchmark::Shutdown();
    return 0;
}
