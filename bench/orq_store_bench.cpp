// The same work through the orq store and through raw SQLite prepared
// statements in alternating rounds, with the min and median ratios orq / raw
// printed at the end:
//   a) 100,000 objects of a class with 10 properties, one builder, one transaction
//   b) one property of each of them read by id
//   c) queries by an indexed int32 property, each returning 1% of the objects
//   d) 10,000 blobs of 80 KB written, then read back
//   e) one one-row write while a cursor over 10,000 rows with blobs is open
//   f) the whole walk of such a cursor with one write after its first row
//   g) one small object appended per committed transaction
//   h) the last 1 KB of 160 KB blobs: range reads against whole-blob reads
//      and against raw incremental blob reads; the same on 2 KB blobs, and
//      a raw blob handle moved between rows against one opened per read
//   i) a signal's 1,000 chunks of 1,000 doubles with their first time and
//      data parts, one statement, every byte copied into per-chunk vectors
// Both sides journal as the library's file connections do (TRUNCATE);
// --journal=MEMORY|DELETE|TRUNCATE measures another mode.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include "ItemModel.hpp"
#include "PairedRounds.hpp"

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

// At 81,920 bytes a blob this is 819,200,000 bytes on each side, so (d) needs well over 1.6 GB of
// temporary space for both databases.
constexpr int kBlobs = 10000;
constexpr int kBlobBytes = 80 * 1024;

// Dir writes this text to schema.xml and each OrqDb opens its store with it. The class and
// property names are looked up as strings further down, and a column or index changed here has to
// be changed in kRawTables too, or the two sides no longer do the same work. Signal has no raw
// table, because the raw side uses plain signal numbers.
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
    <Class name="Signal">
      <Property name="Name" type="string"/>
    </Class>
    <Class name="Chunk">
      <Property name="Signal" type="Signal"/>
      <Property name="NumPoints" type="int32"/>
      <Property name="StartTime" type="real64"/>
      <Property name="EndTime" type="real64"/>
      <Property name="ChunkNum" type="int32"/>
      <Index properties="Signal ChunkNum"/>
      <Index properties="Signal StartTime"/>
      <Index properties="Signal EndTime"/>
    </Class>
    <Class name="TimeChunk">
      <Property name="Chunk" type="Chunk"/>
      <Property name="BlobData" type="blob"/>
      <Property name="EpochBlobData" type="blob"/>
      <Property name="CompressedTimeInc" type="real64"/>
      <Property name="CompressedTimeLen" type="int32"/>
      <Index properties="Chunk"/>
    </Class>
    <Class name="DataChunk">
      <Property name="Chunk" type="Chunk"/>
      <Property name="BlobData" type="blob"/>
      <Property name="Dimensions" type="blob"/>
      <Index properties="Chunk"/>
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
    "CREATE TABLE chunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL DEFAULT 0, numpoints INTEGER NOT NULL"
    " DEFAULT 0, starttime REAL DEFAULT 0.0, endtime REAL DEFAULT 0.0, chunknum INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX chunk_num ON chunk(signal, chunknum)",
    "CREATE INDEX chunk_start ON chunk(signal, starttime)",
    "CREATE INDEX chunk_end ON chunk(signal, endtime)",
    "CREATE TABLE timechunk(id INTEGER PRIMARY KEY, chunk INTEGER NOT NULL DEFAULT 0, blobdata BLOB,"
    " epochblobdata BLOB, compressedtimeinc REAL DEFAULT 0.0, compressedtimelen INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX timechunk_chunk ON timechunk(chunk)",
    "CREATE TABLE datachunk(id INTEGER PRIMARY KEY, chunk INTEGER NOT NULL DEFAULT 0, blobdata BLOB,"
    " dimensions BLOB)",
    "CREATE INDEX datachunk_chunk ON datachunk(chunk)",
};

// Held in a variable because main may replace it. Both database constructors read it when they
// run, so a change reaches only databases opened after it.
std::string& journalPragma() {
    static std::string pragma = "PRAGMA journal_mode = TRUNCATE";
    return pragma;
}

// Applied to both sides alike. With synchronous off SQLite does not wait for the disk, so the
// commits in (g) measure statements and journal handling rather than the drive.
const char* kPragmas[] = {"PRAGMA synchronous = OFF", "PRAGMA temp_store = MEMORY", "PRAGMA cache_size=2000"};

struct Dir {
    fs::path path;
    Dir() {
        // The process id keeps two runs at the same time out of each other's files.
        path = fs::temp_directory_path() / ("orq_store_bench_" + std::to_string(::getpid()));
        fs::create_directories(path);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a store opens it.
        std::ofstream(path / "schema.xml") << kSchema;
    }
    ~Dir() {
        std::error_code ec;
        // The overload with an error code is used because an exception thrown from a destructor
        // would end the program.
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& n) const { return (path / n).string(); }
};

Dir& dir() {
    // Static objects are destroyed in reverse order of their construction. The shared databases
    // call dir() while they are being built, so the folder is finished before them and removed
    // only after they have closed.
    static Dir d;
    return d;
}

void check(int rc, sqlite3* db) {
    // Row and done are successes of sqlite3_step. The message is the connection's latest one, so
    // check has to follow the failing call with no other call on that connection in between.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}


// ---- orq side ----

struct OrqDb {
    orq::Repository repo;
    orq::ClassHandle item, block;
    explicit OrqDb(const std::string& file) {
        // A file left by an earlier round is removed, so each OrqDb starts empty even where rounds
        // reuse one file name.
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
        // The builder is given the addresses of v's fields once. Each v.set(i) then changes the
        // fields in place and createObject picks up the new values, so v has to stay where it is
        // for as long as b is used.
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
    // Ids in the order of creation; reading by id in (b) follows this order.
    std::vector<std::int32_t> ids;
};

// ---- raw side ----

struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const std::string& file) {
        fs::remove(file);
        // NOMUTEX drops the connection's own locking, so a RawDb may be used by one thread at a
        // time only.
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                              nullptr),
              db);
        exec(journalPragma().c_str());
        for (const char* p : kPragmas) exec(p);
        for (const char* t : kRawTables) exec(t);
    }
    // The v2 form accepts a connection that still has unfinalized statements and frees it once the
    // last of them is gone.
    ~RawDb() { sqlite3_close_v2(db); }
    void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and run many times. The
        // caller owns the result and has to finalize it.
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
            // SQLITE_STATIC makes SQLite read the string in place, without a copy. That holds
            // because v changes only at the top of the next pass, after the step and the reset.
            sqlite3_bind_text(s, 7, v.name.data(), static_cast<int>(v.name.size()), SQLITE_STATIC);
            // The label is counted in units of two bytes while SQLite wants bytes, hence the
            // doubling: 10 units are bound as 20 bytes.
            sqlite3_bind_blob(s, 8, v.label.data(), static_cast<int>(v.label.size() * 2), SQLITE_STATIC);
            sqlite3_bind_int(s, 9, v.f);
            sqlite3_bind_int(s, 10, v.g);
            check(sqlite3_step(s), db);
            sqlite3_reset(s);
            // The ids are collected inside the measured work on this side as well, so both sides
            // carry the same bookkeeping.
            ids.push_back(static_cast<std::int32_t>(sqlite3_last_insert_rowid(db)));
        }
        sqlite3_finalize(s);
        exec("COMMIT");
    }
    std::vector<std::int32_t> ids;
};

// ---- (a) creation ----

// Each round makes its objects in a database of its own.
void a_create_100k(benchmark::State& state) {
    // The first lambda given to secondsOnFresh opens a database and the second fills it. One file
    // name per side is enough for all rounds, because the constructors delete what the round
    // before left.
    kivbench::PairedRounds::run(
        state, "a_create_100k", 6,
        [] {
            return kivbench::PairedRounds::secondsOnFresh(
                [] { return std::make_unique<OrqDb>(dir().file("a_orq.orq")); }, [](OrqDb& db) { db.createItems(); });
        },
        [] {
            return kivbench::PairedRounds::secondsOnFresh(
                [] { return std::make_unique<RawDb>(dir().file("a_raw.db")); }, [](RawDb& db) { db.createItems(); });
        });
}

// Populated once and shared by (b) and (c).
OrqDb& orqItems() {
    // The lambda runs on the first call only. The benchmarks that share this database only read
    // it, and one that wrote to it would change the data for those that run after it.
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

void b_read_by_id(benchmark::State& state) {
    OrqDb& orq = orqItems();
    RawDb& raw = rawItems();
    auto a = orq.p(orq.item, "A");
    sqlite3_stmt* s = raw.prepare("SELECT a FROM item WHERE id = ?");
    std::int64_t sum = 0;
    // Both transactions stay open over all rounds. Without them each single read would take and
    // release the file lock, and that cost would hide the cost of the lookup.
    orq.repo.beginTransaction();
    raw.exec("BEGIN");
    kivbench::PairedRounds::run(
        state, "b_read_by_id", 20,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (std::int32_t id : orq.ids) {
                    std::int32_t v = 0;
                    orq.repo.getObjectRef(id, orq.item).getPropertyValue(a, v);
                    // Both sides add what they read to sum, which is handed to DoNotOptimize at
                    // the end, so the compiler cannot drop the reads.
                    sum += v;
                }
            });
        },
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (std::int32_t id : raw.ids) {
                    sqlite3_bind_int64(s, 1, id);
                    if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0);
                    // A statement that has returned a row has to be reset before the next id can
                    // be bound; otherwise the bind fails and the old id stays.
                    sqlite3_reset(s);
                }
            });
        });
    raw.exec("COMMIT");
    orq.repo.commitTransaction();
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(sum);
}

// ---- (c) queries by an indexed int32 property ----

void c_query_indexed(benchmark::State& state) {
    OrqDb& orq = orqItems();
    RawDb& raw = rawItems();
    // The query is built once and works through addresses: execute takes the value of grp, and
    // each getNextResult fills h, a and d. These variables therefore have to outlive q.
    orq::Query q(orq.repo);
    orq::ObjectHandle h;
    std::int32_t grp = 0, a = 0;
    double d = 0;
    q.addResultObject(orq.item, &h);
    q.addResultProperty(orq.p(orq.item, "A"), &a);
    q.addResultProperty(orq.p(orq.item, "D"), &d);
    q.addConstraint(orq.p(orq.item, "Grp"), orq::MatchEqual, &grp);
    sqlite3_stmt* s = raw.prepare("SELECT id, a, d FROM item WHERE grp = ?");
    std::int64_t sum = 0;
    orq.repo.beginTransaction();
    raw.exec("BEGIN");
    kivbench::PairedRounds::run(
        state, "c_query_indexed", 100,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (int k = 0; k < kQueries; ++k) {
                    // Steps of 7 spread the queries over the groups: k = 0, 1, 2 asks for groups
                    // 0, 7, 14, and the remainder keeps the number below kGroups. The raw side
                    // uses the same expression, so both ask for the same groups in the same order.
                    grp = k * 7 % kGroups;
                    auto c = q.execute();
                    while (c.getNextResult()) sum += a + h.getID();
                }
            });
        },
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                for (int k = 0; k < kQueries; ++k) {
                    sqlite3_bind_int(s, 1, k * 7 % kGroups);
                    while (sqlite3_step(s) == SQLITE_ROW) {
                        // Column d is fetched although the sum does not use it, because the
                        // store's query delivers it too.
                        double rd = sqlite3_column_double(s, 2);
                        benchmark::DoNotOptimize(rd);
                        sum += sqlite3_column_int(s, 1) + sqlite3_column_int(s, 0);
                    }
                    sqlite3_reset(s);
                }
            });
        });
    raw.exec("COMMIT");
    orq.repo.commitTransaction();
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(sum);
}

// ---- (d) blobs ----

std::vector<char> blobBytes(int size = kBlobBytes) {
    std::vector<char> b(static_cast<std::size_t>(size));
    // The pattern repeats every 256 bytes, since 31 is odd and the product is cut to one byte: i =
    // 9 gives 279, stored as 23. It depends on nothing but the size, so both sides store the same
    // bytes.
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>(i * 31);
    return b;
}

// Returns the ids of the blocks made.
std::vector<std::int32_t> writeBlobsOrq(OrqDb& db, const std::vector<char>& bytes, int count = kBlobs) {
    std::vector<std::int32_t> made;
    std::int32_t seq = 0;
    // The view only points at bytes, which the caller keeps alive and unchanged until all objects
    // are made.
    orq::BlobView view{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    db.repo.beginTransaction();
    orq::ObjectBuilder b(db.block, db.repo);
    b.setPropertyValueSource(db.p(db.block, "Seq"), &seq);
    b.setPropertyValueSource(db.p(db.block, "Data"), &view);
    // seq is the loop counter and also the builder's source for Seq, so the rows get 0 to count -
    // 1. A counter declared inside the loop would leave 0 in each of them.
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
        // The same buffer is bound for each row without a copy; it belongs to the caller and does
        // not change during the loop.
        sqlite3_bind_blob(s, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        check(sqlite3_step(s), db.db);
        sqlite3_reset(s);
        // The rowid is read right after its own insert, because the next insert on this connection
        // replaces it.
        made.push_back(static_cast<std::int32_t>(sqlite3_last_insert_rowid(db.db)));
    }
    sqlite3_finalize(s);
    db.exec("COMMIT");
    return made;
}

// Each round writes its blobs into a database of its own.
void d_blob_write(benchmark::State& state) {
    // The bytes are made once before the rounds, so generating them costs neither side anything.
    const auto bytes = blobBytes();
    kivbench::PairedRounds::run(
        state, "d_blob_write", 4,
        [&] {
            return kivbench::PairedRounds::secondsOnFresh(
                [] { return std::make_unique<OrqDb>(dir().file("d_orq.orq")); },
                [&](OrqDb& db) { writeBlobsOrq(db, bytes); });
        },
        [&] {
            return kivbench::PairedRounds::secondsOnFresh(
                [] { return std::make_unique<RawDb>(dir().file("d_raw.db")); },
                [&](RawDb& db) { writeBlobsRaw(db, bytes); });
        });
}

void d_blob_read(benchmark::State& state) {
    OrqDb orq(dir().file("dr_orq.orq"));
    RawDb raw(dir().file("dr_raw.db"));
    // Both databases are filled before the first round, so only reading is timed.
    writeBlobsOrq(orq, blobBytes());
    writeBlobsRaw(raw, blobBytes());
    std::vector<char> orqBuf(kBlobBytes), rawBuf(kBlobBytes);
    std::uint32_t got = 0;
    std::int32_t seq = 0;
    orq::Query q(orq.repo);
    q.addResultProperty(orq.p(orq.block, "Seq"), &seq);
    // The store copies each blob into orqBuf, which holds up to kBlobBytes, and leaves its length
    // in got. No blob written here is larger than that.
    q.addResultProperty(orq.p(orq.block, "Data"), kBlobBytes, orqBuf.data(), &got);
    sqlite3_stmt* s = raw.prepare("SELECT seq, data FROM block");
    std::int64_t bytes = 0;
    orq.repo.beginTransaction();
    raw.exec("BEGIN");
    kivbench::PairedRounds::run(
        state, "d_blob_read", 10,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                auto c = q.execute();
                while (c.getNextResult()) bytes += got + (orqBuf[got - 1] & 1);
            });
        },
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                while (sqlite3_step(s) == SQLITE_ROW) {
                    // The number is read and kept from being optimized away, as the store's query
                    // delivers Seq with each row.
                    int rawSeq = sqlite3_column_int(s, 0);
                    benchmark::DoNotOptimize(rawSeq);
                    const void* p = sqlite3_column_blob(s, 1);
                    int n = sqlite3_column_bytes(s, 1);
                    // The pointer from SQLite is valid only until the next step or reset, so the
                    // bytes are copied first. The copy also matches the one the store makes into
                    // its own buffer.
                    std::memcpy(rawBuf.data(), p, static_cast<std::size_t>(n));
                    // Touching the last copied byte, at index 81,919, makes the copy count as
                    // used. This needs a blob of at least one byte.
                    bytes += n + (rawBuf[n - 1] & 1);
                }
                // After the last row the statement has to be rewound, so that the next round reads
                // from the first row again.
                sqlite3_reset(s);
            });
        });
    raw.exec("COMMIT");
    orq.repo.commitTransaction();
    sqlite3_finalize(s);
    benchmark::DoNotOptimize(bytes);
}

// ---- (e, f) writes while a cursor over blobs is open ----

constexpr int kCursorRows = 10000;
// 10,000 rows of 16,384 bytes make about 164 MB on each side, much more than the page cache set
// above can hold.
constexpr int kCursorBlobBytes = 16 * 1024;

// A cursor over every block (its number and bytes), on each side, with the
// one-row write both sides make while it is open. Each side works inside one
// transaction of its own, so a write costs no commit.
struct CursorPair {
    // Members are built in the order of declaration, and q needs orq.repo, so orq has to stay
    // above it. q also keeps the addresses of seq, got and buf's storage: buf must not be resized,
    // and a copy of this struct would still write into the original.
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
    // Both sides count up the same number, which serves as the new value and also picks the row.
    // The first write therefore goes to index 1, not to the row at index 0.
    int writes = 0;
    std::int64_t sink = 0;

    CursorPair() {
        auto bytes = blobBytes(kCursorBlobBytes);
        orqIds = writeBlobsOrq(orq, bytes, kCursorRows);
        rawIds = writeBlobsRaw(raw, bytes, kCursorRows);
        seqProp = orq.p(orq.block, "Seq");
        q.addResultProperty(seqProp, &seq);
        q.addResultProperty(orq.p(orq.block, "Data"), kCursorBlobBytes, buf.data(), &got);
        // The order is that of the primary key, so SQLite walks the table directly. The update
        // changes only seq, which has no index here, so a write cannot move a row within the walk.
        select = raw.prepare("SELECT seq, data FROM block ORDER BY id");
        update = raw.prepare("UPDATE block SET seq = ? WHERE id = ?");
        // Begun only now, because filling the blocks above opened and committed transactions of
        // its own on both sides.
        orq.repo.beginTransaction();
        raw.exec("BEGIN");
    }
    ~CursorPair() {
        // Both transactions end and the statements are finalized in this body, which runs before
        // the members are destroyed and so before raw closes its connection.
        orq.repo.commitTransaction();
        raw.exec("COMMIT");
        sqlite3_finalize(select);
        sqlite3_finalize(update);
    }

    void writeOrq() {
        ++writes;
        // The remainder wraps after 10,000 writes, so the index stays valid whatever the number of
        // rounds.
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
        // The blob must fit kCursorBlobBytes; both sides fill the same buffer, so they pay for the
        // same copy.
        std::memcpy(buf.data(), p, got);
        sink += seq + got;
    }
};

void e_write_cursor_open(benchmark::State& state) {
    CursorPair pair;
    kivbench::PairedRounds::run(
        state, "e_write_cursor_open", 20,
        [&] {
            // The cursor is opened and moved to its first row outside the timing. It lives until
            // the lambda returns, so it is still open while the write is timed.
            auto c = pair.q.execute();
            c.getNextResult();
            return kivbench::PairedRounds::seconds([&] { pair.writeOrq(); });
        },
        [&] {
            // check also accepts the end of the rows, so the read that follows relies on the table
            // holding at least one.
            check(sqlite3_step(pair.select), pair.raw.db);
            pair.readRaw();
            double t = kivbench::PairedRounds::seconds([&] { pair.writeRaw(); });
            // The statement is rewound after the time was taken; the next round needs it at the
            // start again.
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
                // Here opening the cursor is timed too, since the whole walk is the subject: the
                // first row, one write, then the remaining 9,999 rows.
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
                // Having reached the end, the statement is reset so that the next round can walk
                // it anew.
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
    // Only a is given, so the other columns take the defaults of the table, and the index on grp
    // gets an entry for 0 with each row.
    sqlite3_stmt* insert = raw.prepare("INSERT INTO item(a) VALUES(?)");
    kivbench::PairedRounds::run(
        state, "g_append_committed", 20,
        [&] {
            return kivbench::PairedRounds::seconds([&] {
                // Each of the 200 objects has a transaction of its own, so a round times 200
                // commits. The databases are kept between rounds, so later rounds append to a
                // larger table.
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

// ---- (h) a window at the end of large blobs ----

constexpr int kWindowBytes = 1024;

// Blobs on both sides, each side inside a transaction of its own, as the
// readers read.
struct WindowPair {
    // Declared first because the sizes of orq's neighbour whole and of the blobs come from it, and
    // members are initialized in this order. It has to be at least kWindowBytes, or the offset of
    // the window turns negative.
    const int blobSize;
    OrqDb orq;
    RawDb raw;
    std::vector<std::int32_t> orqIds, rawIds;
    orq::PropertyHandle data;
    std::vector<char> window = std::vector<char>(kWindowBytes), whole = std::vector<char>(blobSize);
    sqlite3_blob* blob = nullptr;  // the raw side's, moved from row to row
    std::int64_t sink = 0;

    WindowPair(int blobs, int size, const std::string& name)
        : blobSize(size), orq(dir().file(name + ".orq")), raw(dir().file(name + ".db")) {
        const auto bytes = blobBytes(blobSize);
        orqIds = writeBlobsOrq(orq, bytes, blobs);
        rawIds = writeBlobsRaw(raw, bytes, blobs);
        data = orq.p(orq.block, "Data");
        orq.repo.beginTransaction();
        raw.exec("BEGIN");
        // Opened read-only (the 0) on the first row. SQLite expires such a handle when its row is
        // modified, so nothing may write to the blocks while this pair is in use.
        check(sqlite3_blob_open(raw.db, "main", "block", "data", rawIds.front(), 0, &blob), raw.db);
    }
    ~WindowPair() {
        // The handle is closed before the commit and before raw closes its connection.
        sqlite3_blob_close(blob);
        raw.exec("COMMIT");
        orq.repo.commitTransaction();
    }

    double orqWindows() {
        return kivbench::PairedRounds::seconds([&] {
            for (std::int32_t id : orqIds) {
                // The window is the last 1,024 bytes: with blobs of 163,840 bytes the read starts
                // at offset 162,816, with those of 2,048 at offset 1,024.
                sink += orq.repo.getObjectRef(id, orq.block)
                            .readBlobRange(data, blobSize - kWindowBytes, kWindowBytes, window.data());
                sink += window[kWindowBytes - 1];
            }
        });
    }
    double orqWholeBlobs() {
        return kivbench::PairedRounds::seconds([&] {
            for (std::int32_t id : orqIds) {
                std::uint32_t got = 0;
                orq.repo.getObjectRef(id, orq.block).getPropertyValue(data, blobSize, whole.data(), got);
                // From the full 163,840 bytes only those from offset 162,816 on are kept, so this
                // side ends with the same window as the range read.
                std::memcpy(window.data(), whole.data() + got - kWindowBytes, kWindowBytes);
                sink += got + window[kWindowBytes - 1];
            }
        });
    }
    double rawWindows(bool reopen) {
        return kivbench::PairedRounds::seconds([&] {
            for (std::int32_t id : rawIds) {
                // b starts as the shared handle. With reopen set it is moved to the next row and
                // stays open for later calls. Otherwise the open below puts a new handle into b,
                // which is closed again after the read, and the shared one is left alone.
                sqlite3_blob* b = blob;
                if (reopen) {
                    check(sqlite3_blob_reopen(b, id), raw.db);
                } else {
                    check(sqlite3_blob_open(raw.db, "main", "block", "data", id, 0, &b), raw.db);
                }
                check(sqlite3_blob_read(b, window.data(), kWindowBytes, blobSize - kWindowBytes), raw.db);
                if (!reopen) sqlite3_blob_close(b);
                sink += kWindowBytes + window[kWindowBytes - 1];
            }
        });
    }
};

// 200 blobs of 160 KB: 40 overflow pages each, walked up to the window.
WindowPair& windowPair() {
    static WindowPair pair(200, 160 * 1024, "h_large");
    return pair;
}

// 2,000 blobs of 2 KB, each on its row's page: the handle's cost shows.
WindowPair& smallWindowPair() {
    static WindowPair pair(2000, 2 * 1024, "h_small");
    return pair;
}

void h_window_vs_whole_blob(benchmark::State& state) {
    WindowPair& p = windowPair();
    // Both sides go through the store here, so the ratio shows what a range read gains over
    // fetching the whole blob.
    kivbench::PairedRounds::run(
        state, "h_window_vs_whole_blob", 20, [&] { return p.orqWindows(); }, [&] { return p.orqWholeBlobs(); });
}

void h_window_vs_raw_window(benchmark::State& state) {
    WindowPair& p = windowPair();
    // The raw side moves one handle from row to row, so the ratio shows what the store adds to an
    // incremental read.
    kivbench::PairedRounds::run(
        state, "h_window_vs_raw_window", 20, [&] { return p.orqWindows(); }, [&] { return p.rawWindows(true); });
}

void h_small_window_vs_raw_window(benchmark::State& state) {
    WindowPair& p = smallWindowPair();
    // The same comparison as on the large blobs, but with little data per row to walk, so the cost
    // of each call weighs more.
    kivbench::PairedRounds::run(
        state, "h_small_window_vs_raw", 20, [&] { return p.orqWindows(); }, [&] { return p.rawWindows(true); });
}

// Whether moving one handle beats opening one per read (raw on both sides).
void h_raw_reopen_vs_open(benchmark::State& state) {
    WindowPair& p = smallWindowPair();
    kivbench::PairedRounds::run(
        state, "h_raw_reopen_vs_open", 20, [&] { return p.rawWindows(true); }, [&] { return p.rawWindows(false); });
}

// ---- (i) a signal's chunks with their parts in one statement ----

constexpr int kChunks = 1000;
// Each time part and each data part is 1,000 doubles, or 8,000 bytes.
constexpr int kPointsPerChunk = 1000;

// What a reader keeps of each chunk.
struct ChunkRead {
    std::int32_t id = 0, points = 0, num = 0;
    double start = 0, end = 0;
    std::vector<double> times;
    std::vector<char> values;
};

void copyInto(std::vector<double>& to, const void* data, std::uint32_t size) {
    // Only whole doubles are kept: 8,004 bytes would give 1,000 values and leave 4 bytes out. The
    // vector keeps its memory from round to round, so repeated reads of the same chunks need no
    // new allocation.
    to.resize(size / sizeof(double));
    // SQLite returns a null pointer for a blob that is NULL or empty, and memcpy must not be given
    // one even for zero bytes. The vector is then simply empty.
    if (size) std::memcpy(to.data(), data, to.size() * sizeof(double));
}
void copyInto(std::vector<char>& to, const void* data, std::uint32_t size) {
    to.resize(size);
    if (size) std::memcpy(to.data(), data, size);
}

// Two signals whose chunks were written in turns, as a run writes them; the
// first signal's are read.
struct ChunkPair {
    OrqDb orq{dir().file("i_orq.orq")};
    RawDb raw{dir().file("i_raw.db")};
    orq::ClassHandle signal, chunk, timeChunk, dataChunk;
    orq::ObjectHandle holder;
    std::int64_t rawHolder = 0;

    ChunkPair() {
        auto pkg = orq.repo.metamodel().findPackage("bench");
        signal = pkg.findClass("Signal");
        chunk = pkg.findClass("Chunk");
        timeChunk = pkg.findClass("TimeChunk");
        dataChunk = pkg.findClass("DataChunk");
        std::vector<double> times(kPointsPerChunk), values(kPointsPerChunk);
        // The view points into the vector's storage. times and values are only overwritten in
        // place and never resized, so the two views made from them below stay right for all
        // chunks.
        const auto blobOf = [](const std::vector<double>& v) {
            return orq::BlobView{static_cast<std::uint32_t>(v.size() * sizeof(double)), v.data()};
        };

        orq.repo.beginTransaction();
        orq::ObjectHandle owner;
        std::int32_t points = kPointsPerChunk, num = 0;
        double start = 0, end = 0;
        orq::ObjectHandle made;
        orq::BlobView timeBlob = blobOf(times), valueBlob = blobOf(values);
        // The three builders are bound to the local variables above, so the loop only has to set
        // these and create the objects.
        orq::ObjectBuilder chunks(chunk, orq.repo), timeParts(timeChunk, orq.repo), dataParts(dataChunk, orq.repo);
        chunks.setPropertyValueSource(chunk.findProperty("Signal"), &owner);
        chunks.setPropertyValueSource(chunk.findProperty("NumPoints"), &points);
        chunks.setPropertyValueSource(chunk.findProperty("StartTime"), &start);
        chunks.setPropertyValueSource(chunk.findProperty("EndTime"), &end);
        chunks.setPropertyValueSource(chunk.findProperty("ChunkNum"), &num);
        // Both part builders take their chunk from made, so it has to hold the new chunk before
        // either of them runs.
        timeParts.setPropertyValueSource(timeChunk.findProperty("Chunk"), &made);
        timeParts.setPropertyValueSource(timeChunk.findProperty("BlobData"), &timeBlob);
        dataParts.setPropertyValueSource(dataChunk.findProperty("Chunk"), &made);
        dataParts.setPropertyValueSource(dataChunk.findProperty("BlobData"), &valueBlob);
        const orq::ObjectHandle signals[] = {orq.repo.createObject(signal), orq.repo.createObject(signal)};
        holder = signals[0];

        raw.exec("BEGIN");
        sqlite3_stmt* rawChunk = raw.prepare(
            "INSERT INTO chunk(signal, numpoints, starttime, endtime, chunknum) VALUES(?, ?, ?, ?, ?)");
        sqlite3_stmt* rawTime = raw.prepare("INSERT INTO timechunk(chunk, blobdata) VALUES(?, ?)");
        sqlite3_stmt* rawData = raw.prepare("INSERT INTO datachunk(chunk, blobdata) VALUES(?, ?)");
        // Raw signals are just the numbers 1 and 2, bound as s + 1 below. Number 1 belongs to s =
        // 0, the signal that holder refers to on the store's side.
        rawHolder = 1;
        // num is counter and builder source in one, and chunk numbers start at 1.
        for (num = 1; num <= kChunks; ++num) {
            // The two signals take turns, so their rows are interleaved: on the raw side the first
            // signal gets the chunk ids 1, 3, 5 up to 1999. A reader of one signal thus has to
            // skip the other's rows.
            for (int s = 0; s < 2; ++s) {
                for (int k = 0; k < kPointsPerChunk; ++k) {
                    // For num = 2 the times run from 1000 to 1999. The values then begin at 500
                    // for the first signal and 500.5 for the second, so chunks read from the wrong
                    // signal would differ in the comparison.
                    times[k] = (num - 1) * kPointsPerChunk + k;
                    values[k] = times[k] * 0.5 + s;
                }
                start = times.front();
                end = times.back();
                owner = signals[s];
                // The chunk comes first, because the two parts refer to it through made.
                made = chunks.createObject();
                timeParts.createObject();
                dataParts.createObject();

                sqlite3_bind_int(rawChunk, 1, s + 1);
                sqlite3_bind_int(rawChunk, 2, points);
                sqlite3_bind_double(rawChunk, 3, start);
                sqlite3_bind_double(rawChunk, 4, end);
                sqlite3_bind_int(rawChunk, 5, num);
                check(sqlite3_step(rawChunk), raw.db);
                sqlite3_reset(rawChunk);
                // Saved before the parts are inserted, since each of those inserts changes the
                // last rowid of the connection.
                const sqlite3_int64 id = sqlite3_last_insert_rowid(raw.db);
                for (auto [st, v] : {std::pair{rawTime, &times}, std::pair{rawData, &values}}) {
                    sqlite3_bind_int64(st, 1, id);
                    sqlite3_bind_blob(st, 2, v->data(), static_cast<int>(v->size() * sizeof(double)), SQLITE_STATIC);
                    check(sqlite3_step(st), raw.db);
                    sqlite3_reset(st);
                }
            }
        }
        // The statements are finalized once all rows are in; the reading side prepares its own.
        for (sqlite3_stmt* st : {rawChunk, rawTime, rawData}) sqlite3_finalize(st);
        raw.exec("COMMIT");
        orq.repo.commitTransaction();
    }
};

// The chunk query of each side, both sides inside a transaction of their own.
struct ChunkReads {
    ChunkPair pair;
    // Both readers store row i at index i without a bounds check, so a query may return at most
    // kChunks rows.
    std::vector<ChunkRead> ours = std::vector<ChunkRead>(kChunks), peer = std::vector<ChunkRead>(kChunks);
    // Built from the repository inside pair, so pair has to be declared before it.
    orq::Query q{pair.orq.repo};
    orq::ObjectHandle c;
    ChunkRead row;
    // The blobs arrive as views, not copies; readOurs copies their bytes out before it moves the
    // cursor on.
    orq::BlobView times, values;
    sqlite3_stmt* optionalSelect = nullptr;
    sqlite3_stmt* innerSelect = nullptr;
    std::int64_t sink = 0;

    ChunkReads() {
        // Slot 0 the chunk, 1 its first time part, 2 its first data part.
        q.addResultObject(pair.chunk, &c);
        q.addResultProperty(pair.chunk.findProperty("NumPoints"), &row.points);
        q.addResultProperty(pair.chunk.findProperty("StartTime"), &row.start);
        q.addResultProperty(pair.chunk.findProperty("EndTime"), &row.end);
        q.addResultProperty(pair.chunk.findProperty("ChunkNum"), &row.num);
        q.addResultProperty(pair.timeChunk.findProperty("BlobData"), &times, 1);
        q.addResultProperty(pair.dataChunk.findProperty("BlobData"), &values, 2);
        // The constraint takes the address of the holder inside pair, which lives as long as the
        // query.
        q.addObjectConstraint(pair.chunk.findProperty("Signal"), true, &pair.holder, 0);
        q.addOptionalSubObjectConstraint(pair.timeChunk.findProperty("Chunk"), pair.chunk, 1, 0);
        q.addOptionalSubObjectConstraint(pair.dataChunk.findProperty("Chunk"), pair.chunk, 2, 0);

        // The peer runs the statement the store builds (the chunk ids from the
        // index on Signal, walked in id order, so no sorter carries the blobs),
        // then an inner join, which costs the least but drops chunks without
        // parts.
        const std::string columns =
            "SELECT c.id, c.numpoints, c.starttime, c.endtime, c.chunknum, t.blobdata, d.blobdata FROM chunk AS c";
        // min(id) picks the first part of a chunk, so a chunk with several parts still gives one
        // row. A chunk without parts gives one row with NULL blobs, which the copying turns into
        // empty vectors.
        const std::string optionalParts =
            " LEFT JOIN timechunk AS t ON t.id = (SELECT min(id) FROM timechunk WHERE chunk = c.id)"
            " LEFT JOIN datachunk AS d ON d.id = (SELECT min(id) FROM datachunk WHERE chunk = c.id)";
        // The leading WHERE or AND is left out, because the first statement needs one and the
        // second the other.
        const std::string inSignal = " c.id IN (SELECT id FROM chunk WHERE signal = ?) ORDER BY c.id";
        optionalSelect = pair.raw.prepare((columns + optionalParts + " WHERE" + inSignal).c_str());
        // This join returns a row for each pairing of a time part with a data part. ChunkPair
        // writes exactly one of each per chunk, so the result is again 1,000 rows.
        innerSelect = pair.raw.prepare(
            (columns + ", timechunk AS t, datachunk AS d WHERE t.chunk = c.id AND d.chunk = c.id AND" + inSignal).c_str());
        // By now ChunkPair has committed its own transactions on both sides, so these can start.
        pair.orq.repo.beginTransaction();
        pair.raw.exec("BEGIN");
    }

    double readOurs() {
        return kivbench::PairedRounds::seconds([&] {
            std::size_t i = 0;
            for (auto cur = q.execute(); cur.getNextResult(); ++i) {
                // The rows are taken in the order the query delivers them, and the comparison with
                // the peer relies on that being the order of the chunk ids.
                ChunkRead& r = ours[i];
                r.id = c.getID();
                r.points = row.points;
                r.start = row.start;
                r.end = row.end;
                r.num = row.num;
                copyInto(r.times, times.data, times.size);
                copyInto(r.values, values.data, values.size);
            }
            // Using the last value of the last chunk keeps the copies from being dropped. It needs
            // all 1,000 chunks to have been read with a data part that is not empty.
            sink += static_cast<std::int64_t>(i) + ours.back().values.back();
        });
    }

    double readPeer(sqlite3_stmt* select) {
        return kivbench::PairedRounds::seconds([&] {
            // The statement was reset at the end of the round before, so the signal can be bound
            // again.
            sqlite3_bind_int64(select, 1, pair.rawHolder);
            std::size_t i = 0;
            for (; sqlite3_step(select) == SQLITE_ROW; ++i) {
                ChunkRead& r = peer[i];
                r.id = sqlite3_column_int(select, 0);
                r.points = sqlite3_column_int(select, 1);
                r.start = sqlite3_column_double(select, 2);
                r.end = sqlite3_column_double(select, 3);
                r.num = sqlite3_column_int(select, 4);
                // The blob is fetched before its length is asked for, and copied before the next
                // step makes the pointer invalid.
                const void* t = sqlite3_column_blob(select, 5);
                copyInto(r.times, t, static_cast<std::uint32_t>(sqlite3_column_bytes(select, 5)));
                const void* v = sqlite3_column_blob(select, 6);
                copyInto(r.values, v, static_cast<std::uint32_t>(sqlite3_column_bytes(select, 6)));
            }
            sqlite3_reset(select);
            sink += static_cast<std::int64_t>(i) + peer.back().values.back();
        });
    }

    ~ChunkReads() {
        // The commits and finalizes happen in this body, before pair is destroyed and closes both
        // databases.
        pair.raw.exec("COMMIT");
        pair.orq.repo.commitTransaction();
        sqlite3_finalize(optionalSelect);
        sqlite3_finalize(innerSelect);
    }

    // Both sides read the same chunks.
    bool same() const {
        // Both vectors have kChunks entries, so one index serves both. Times, values and chunk
        // numbers are compared; ids are not, as each database hands out its own.
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (ours[i].times != peer[i].times || ours[i].values != peer[i].values || ours[i].num != peer[i].num)
                return false;
        }
        return true;
    }
};

ChunkReads& chunkReads() {
    // Shared by both (i) benchmarks, so the chunks are written only once. peer holds the rows of
    // whichever raw statement ran last.
    static ChunkReads reads;
    return reads;
}

void i_chunks_vs_same_sql(benchmark::State& state) {
    ChunkReads& r = chunkReads();
    kivbench::PairedRounds::run(
        state, "i_chunks_vs_same_sql", 10, [&] { return r.readOurs(); }, [&] { return r.readPeer(r.optionalSelect); });
    // Checked after the rounds, so the comparison is in none of the times. A difference marks the
    // benchmark as failed instead of letting its ratio stand unnoticed.
    if (!r.same()) state.SkipWithError("the two sides read different chunks");
}

void i_chunks_vs_inner_join(benchmark::State& state) {
    ChunkReads& r = chunkReads();
    kivbench::PairedRounds::run(
        state, "i_chunks_vs_inner_join", 10, [&] { return r.readOurs(); }, [&] { return r.readPeer(r.innerSelect); });
    // Since each chunk has both parts, the inner join has to give the same chunks as the store's
    // query.
    if (!r.same()) state.SkipWithError("the two sides read different chunks");
}

// One iteration each, because the repetition is done by the rounds inside; more iterations would
// run the whole set of rounds again.
BENCHMARK(a_create_100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(b_read_by_id)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(c_query_indexed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(d_blob_write)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(d_blob_read)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(e_write_cursor_open)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(f_walk_with_one_write)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(g_append_committed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(h_window_vs_whole_blob)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(h_window_vs_raw_window)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(h_small_window_vs_raw_window)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(h_raw_reopen_vs_open)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(i_chunks_vs_same_sql)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(i_chunks_vs_inner_join)->Unit(benchmark::kMillisecond)->Iterations(1);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows. Arguments that are neither those nor
    // the journal flag are passed over without a message.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--journal=";
        // Compares the first 10 characters, so --journal=DELETE leaves DELETE as the mode, and a
        // shorter argument simply does not match.
        if (arg.compare(0, flag.size(), flag) != 0) continue;
        const std::string mode = arg.substr(flag.size());
        // The mode is pasted into the SQL text below, so only these three words get through; an
        // empty one is refused as well.
        if (mode != "MEMORY" && mode != "DELETE" && mode != "TRUNCATE") {
            std::fprintf(stderr, "unknown journal mode %s\n", mode.c_str());
            return 1;
        }
        // No database is open yet, as they are all created inside the benchmarks, so the new mode
        // reaches each of them. If the flag is given twice, the last one counts.
        journalPragma() = "PRAGMA journal_mode = " + mode;
    }
    benchmark::RunSpecifiedBenchmarks();
    kivbench::PairedRounds::print("orq", "raw");
    benchmark::Shutdown();
    return 0;
}
