#pragma once

// The raw peer of the benchmarks: a read-only SQLite connection on the
// repository file with statements prepared once and kept.

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivbench {

inline void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A UTF-16 text column: the store keeps such texts as blobs of their code
// units.
inline std::u16string textOf(sqlite3_stmt* s, int column) {
    const void* bytes = sqlite3_column_blob(s, column);
    std::u16string text(static_cast<std::size_t>(sqlite3_column_bytes(s, column)) / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], bytes, text.size() * 2);
    return text;
}

// A column's bytes as they are stored (8-bit texts, blobs).
inline std::string bytesOf(sqlite3_stmt* s, int column) {
    const void* bytes = sqlite3_column_blob(s, column);
    const int count = sqlite3_column_bytes(s, column);
    return count > 0 ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(count)) : std::string();
}

class RawDb {
public:
    explicit RawDb(const std::string& file) {
        kivbench::check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr), db_);
    }
    ~RawDb() {
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Finalised with the connection.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        kivbench::check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db_);
        statements_.push_back(s);
        return s;
    }
    void check(int rc) const { kivbench::check(rc, db_); }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

}  // namespace kivbench
