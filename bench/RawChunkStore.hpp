#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "PairedRounds.hpp"

namespace kivbench {

// The library's connection pragmas, so the raw peer runs under the same.
inline const char* const kLibraryPragmas[] = {"PRAGMA journal_mode = TRUNCATE", "PRAGMA synchronous = OFF",
                                              "PRAGMA temp_store = MEMORY", "PRAGMA page_size=4096",
                                              "PRAGMA cache_size=2000"};

inline void checkSqlite(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The samples the benchmarks write: times step ms apart, values cycling
// through a few hundred levels.
struct SampleSeries {
    std::vector<double> times, values;
    explicit SampleSeries(std::uint64_t n, double step = 0.001) : times(n), values(n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            times[i] = static_cast<double>(i) * step;
            values[i] = static_cast<double>(i % 997) * 0.25;
        }
    }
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

// The raw SQLite chunk store the sample benchmarks measure against: one
// table of chunk rows (signal, points, first and last time, times blob,
// values blob), written by one prepared insert and read by one ordered
// select into lists of its own.
struct RawChunkStore {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* remove = nullptr;
    std::vector<std::vector<double>> times, values;

    explicit RawChunkStore(const std::filesystem::path& file) {
        checkSqlite(sqlite3_open_v2(file.string().c_str(), &db,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
                    db);
        for (const char* p : kLibraryPragmas) exec(p);
        exec(
            "CREATE TABLE samplechunk(id INTEGER PRIMARY KEY, signal INTEGER NOT NULL, points INTEGER NOT NULL,"
            " first REAL, last REAL, times BLOB, vals BLOB)");
        exec("CREATE INDEX samplechunk_signal ON samplechunk(signal)");
        prepare("INSERT INTO samplechunk(signal, points, first, last, times, vals) VALUES(?, ?, ?, ?, ?, ?)", insert);
        prepare("SELECT points, first, last, times, vals FROM samplechunk WHERE signal = ? ORDER BY id", select);
        prepare("DELETE FROM samplechunk WHERE signal = ?", remove);
    }
    ~RawChunkStore() {
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_finalize(remove);
        sqlite3_close_v2(db);
    }
    RawChunkStore(const RawChunkStore&) = delete;
    RawChunkStore& operator=(const RawChunkStore&) = delete;

    void exec(const char* sql) { checkSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

    // One chunk row of n samples.
    void writeChunk(int signal, const double* t, const double* v, std::uint32_t n) {
        const int bytes = static_cast<int>(n * sizeof(double));
        sqlite3_bind_int(insert, 1, signal);
        sqlite3_bind_int(insert, 2, static_cast<int>(n));
        sqlite3_bind_double(insert, 3, t[0]);
        sqlite3_bind_double(insert, 4, t[n - 1]);
        sqlite3_bind_blob(insert, 5, t, bytes, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 6, v, bytes, SQLITE_STATIC);
        checkSqlite(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }

    // count samples in chunks of perChunk, in one transaction.
    void write(int signal, const double* t, const double* v, std::uint64_t count, std::uint32_t perChunk) {
        exec("BEGIN");
        for (std::uint64_t first = 0; first < count; first += perChunk) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(perChunk, count - first));
            writeChunk(signal, t + first, v + first, n);
        }
        exec("COMMIT");
    }

    void clear(int signal) {
        sqlite3_bind_int(remove, 1, signal);
        checkSqlite(sqlite3_step(remove), db);
        sqlite3_reset(remove);
    }

    // Seconds to read the signal's chunks into the lists, touching every double.
    double read(int signal, double& sink) {
        return PairedRounds::seconds([&] {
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

private:
    void prepare(const char* sql, sqlite3_stmt*& st) {
        checkSqlite(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), db);
    }
    static void copyInto(std::vector<double>& to, const void* data, int bytes) {
        to.resize(static_cast<std::size_t>(bytes) / sizeof(double));
        if (!to.empty()) std::memcpy(to.data(), data, to.size() * sizeof(double));
    }
};

}  // namespace kivbench
