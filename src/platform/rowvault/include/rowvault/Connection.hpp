#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include <kivexport/Export.hpp>
#include <rowvault/Database.hpp>
#include <rowvault/FileUse.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace rowvault {

using TraceCallback = void (*)(void* context, const char* statement);
using ProfileCallback = void (*)(void* context, const char* statement, std::uint64_t elapsedNs);

namespace detail {

// One SQLite connection with its cache of prepared statements (prepared once,
// persistent, keyed by their SQL text) and the mapping of SQLite failures to
// message ids. Used by one thread at a time.
class KIV_EXPORT Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // location: a file path (UTF-8) or "file::memory:" with an optional
    // "?cache=shared"; no other URI is accepted. A file stays marked as in
    // use (FileUse.hpp) while the connection is open.
    void open(const std::string& location, bool create, bool readOnly, std::uint32_t busyTimeoutMs);
    // Finalizes every statement (leases of this generation become inert).
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }
    const std::string& location() const { return location_; }
    // Bumped by every close: a lease or a statement pointer from an older
    // generation must not be touched.
    std::uint64_t generation() const { return generation_; }

    // A cached statement for this SQL text, prepared on first use. While
    // checked out it belongs to the caller; checkin resets it and keeps it.
    sqlite3_stmt* checkout(const std::string& sql);
    void checkin(const std::string& sql, sqlite3_stmt* stmt);
    // A persistent statement the caller owns (finalize with finalize()).
    sqlite3_stmt* prepare(const std::string& sql, bool persistent = true);
    void finalize(sqlite3_stmt* stmt);

    // Steps once: true for a row, false when done; failures throw.
    bool step(sqlite3_stmt* stmt);
    // Runs a statement to its end (see Database::executeStatement).
    void execute(const std::string& sql, bool keepPrepared);

    // Throws the exception for an SQLite result code, with the connection's
    // message text.
    [[noreturn]] void fail(int rc) const;
    void check(int rc) const {
        if (rc != 0) fail(rc);
    }

    void setTraceCallback(TraceCallback cb, void* context);
    void setProfileCallback(ProfileCallback cb, void* context);

    Database& database() { return database_; }

    std::uint64_t preparedCount() const { return preparedCount_; }
    // Grows with every statement run through Database (SQL the object layer
    // did not write, which may change any row).
    std::uint64_t outsideStatements() const { return outsideStatements_; }
    void noteOutsideStatement() { ++outsideStatements_; }
    static constexpr std::size_t kMaxIdleTexts = 512;

private:
    void installTrace();
    static int traceThunk(unsigned mask, void* self, void* p, void* x);

    sqlite3* db_ = nullptr;
    std::string location_;
    FileKey inUse_{0, 0};  // the file database this connection holds in use
    std::uint64_t generation_ = 1;
    std::uint64_t preparedCount_ = 0;
    std::uint64_t outsideStatements_ = 0;
    // Idle statements by text, the texts in order of last use: the cache
    // keeps the most recent texts only, so queries whose text varies (lists
    // of ids of every length) cannot make it grow without end.
    struct Idle {
        std::vector<sqlite3_stmt*> stmts;
        std::list<std::string>::iterator use;
    };
    std::unordered_map<std::string, Idle> idle_;
    std::list<std::string> uses_;
    TraceCallback trace_ = nullptr;
    void* traceContext_ = nullptr;
    ProfileCallback profile_ = nullptr;
    void* profileContext_ = nullptr;
    Database database_;
};

// Throws the message-id exception for an SQLite result code and text.
[[noreturn]] KIV_EXPORT void throwSqliteError(int rc, const std::string& message, const std::string& location);

// A cached statement checked out for the lifetime of the lease.
class StatementLease {
public:
    StatementLease() = default;
    StatementLease(Connection& c, std::string sql)
        : conn_(&c), sql_(std::move(sql)), stmt_(c.checkout(sql_)), generation_(c.generation()) {}
    ~StatementLease() { release(); }
    StatementLease(StatementLease&& o) noexcept { *this = std::move(o); }
    StatementLease& operator=(StatementLease&& o) noexcept {
        if (this != &o) {
            release();
            conn_ = o.conn_;
            sql_ = std::move(o.sql_);
            stmt_ = o.stmt_;
            generation_ = o.generation_;
            o.stmt_ = nullptr;
        }
        return *this;
    }
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;

    sqlite3_stmt* get() const { return valid() ? stmt_ : nullptr; }
    bool valid() const { return stmt_ && conn_ && conn_->generation() == generation_; }
    const std::string& sql() const { return sql_; }
    void release() {
        if (valid()) conn_->checkin(sql_, stmt_);
        stmt_ = nullptr;
    }

private:
    Connection* conn_ = nullptr;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    std::uint64_t generation_ = 0;
};

}  // namespace detail
}  // namespace rowvault
