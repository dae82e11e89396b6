/*
 * Runs SQL on one SQLite handle: open prepares the handle, prepare or the idle cache supplies
 * statements, step advances them, and close tears everything down so that open can follow again.
 * Failures in prepare and step end in throwSqliteError, which picks one of four message ids from
 * the result code. Reusable statements travel between checkout and checkin, keyed by their exact
 * SQL text. The file's in-use count is taken after SQLite has opened the file and given back after
 * SQLite has closed it.
 */
#include <rowvault/Connection.hpp>

#include <sqlite3.h>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>
#include <rowvault/rvfile.hpp>

namespace rowvault::detail {

namespace {

// This is SQLite's English description, such as "database is locked" for SQLITE_BUSY, not the
// constant's name.
const char* codeName(int rc) {
    const char* s = sqlite3_errstr(rc);
    return s ? s : "unknown error";
}

}  // namespace

void throwSqliteError(int rc, const std::string& message, const std::string& location) {
    std::string text = message.empty() ? std::string(codeName(rc)) : message;
    std::u16string utext = utf::toUtf16(text);
    // The low byte holds the primary code, so extended codes sort with their family:
    // SQLITE_BUSY_SNAPSHOT is 517, 517 & 0xFF is 5, and that is SQLITE_BUSY.
    switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw pndiag::except::ExceptionWithCauses(rvfile::Corrupt(location, text), utext);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw pndiag::except::ExceptionWithCauses(rvfile::Locked(location, text), utext);
    case SQLITE_CANTOPEN:
        throw pndiag::except::ExceptionWithCauses(rvfile::CannotOpen(location, text), utext);
    default:
        throw pndiag::except::ExceptionWithCauses(rvfile::SqlFailure(codeName(rc), text), utext);
    }
}

Connection::Connection() : database_(*this) {}

Connection::~Connection() { close(); }

void Connection::open(const std::string& location, bool create, bool readOnly,
                      std::uint32_t busyTimeoutMs) {
    // Reopening drops the previous handle and its statements first, so a failed open leaves the
    // connection closed.
    close();
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite does not accept CREATE together with READONLY, so create has no effect on a read-only
    // open.
    if (create && !readOnly) flags |= SQLITE_OPEN_CREATE;
    // One connection serves one thread at a time; the connection mutex would
    // only add cost.
    flags |= SQLITE_OPEN_NOMUTEX;
    if (location.compare(0, 5, "file:") == 0) {
        // The shared in-memory database is the one URI a location may be:
        // other URI parameters (vfs, mode, ...) are not for outside callers.
        if (location != "file::memory:" && location != "file::memory:?cache=shared") {
            throw pndiag::except::ExceptionWithCauses(
                rvfile::CannotOpen(location, "unsupported URI"), u"unsupported URI: " +
                                                                     utf::toUtf16(location));
        }
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(location.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite normally hands back a handle even when opening fails; the message is copied out
        // of it before the close frees it.
        std::string msg = db ? sqlite3_errmsg(db) : codeName(rc);
        sqlite3_close_v2(db);
        if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB) {
            throwSqliteError(rc, msg, location);
        }
        // Every other open failure becomes CannotOpen, even a busy one that throwSqliteError would
        // report as Locked.
        throw pndiag::except::ExceptionWithCauses(rvfile::CannotOpen(location, msg),
                                                  utf::toUtf16(msg + ": " + location));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, static_cast<int>(busyTimeoutMs));
    // Set before the file is held, because close() returns at once on a null db_ and could not
    // clean up if holding throws.
    db_ = db;
    location_ = location;
    // In-memory and temporary databases have no file to hold.
    if (!location.empty() && location != ":memory:" && location.compare(0, 5, "file:") != 0) {
        try {
            inUse_ = holdFileInUse(location);
        } catch (...) {
            close();
            throw;
        }
    }
    // Callbacks survive a reopen: those set earlier are attached to the new handle here.
    installTrace();
}

void Connection::close() {
    if (!db_) return;
    // Clearing the cache only forgets the pointers; the loop below finalizes idle statements along
    // with those checked out.
    idle_.clear();
    uses_.clear();
    // Statements still checked out (by queries or builders that outlive the
    // connection) are finalized here; their leases see the new generation.
    while (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    // Must follow the SQLite close: releasing the last hold closes a descriptor, which drops the
    // process's fcntl locks on that file.
    releaseFileInUse(inUse_);
    inUse_ = FileKey{0, 0};
    ++generation_;
}

// The caller owns the returned statement. persistent tells SQLite that it will be kept and reused.
sqlite3_stmt* Connection::prepare(const std::string& sql, bool persistent) {
    if (!db_) {
        throw pndiag::except::ExceptionWithCauses(
            rvfile::SqlFailure("not open", "the database is not open"),
            u"the database is not open");
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        fail(rc);
    }
    ++preparedCount_;
    return stmt;
}

void Connection::finalize(sqlite3_stmt* stmt) {
    // Once closed there is nothing to free, since close() has finalized every statement of the
    // handle.
    if (stmt && db_) sqlite3_finalize(stmt);
}

sqlite3_stmt* Connection::checkout(const std::string& sql) {
    auto it = idle_.find(sql);
    if (it != idle_.end() && !it->second.stmts.empty()) {
        sqlite3_stmt* s = it->second.stmts.back();
        // The entry stays even when its list runs empty, and a second checkout of the same text
        // then prepares another statement.
        it->second.stmts.pop_back();
        return s;
    }
    return prepare(sql, true);
}

void Connection::checkin(const std::string& sql, sqlite3_stmt* stmt) {
    if (!stmt || !db_) return;
    sqlite3_reset(stmt);
    auto it = idle_.find(sql);
    if (it == idle_.end()) {
        uses_.push_front(sql);
        it = idle_.emplace(sql, Idle{{}, uses_.begin()}).first;
    } else {
        // Each cached text has one node in uses_, most recent first. splice moves the node without
        // invalidating the iterator kept in Idle.
        uses_.splice(uses_.begin(), uses_, it->second.use);
    }
    it->second.stmts.push_back(stmt);
    // The limit counts texts, not statements: three idle statements of one text count once. The
    // text just returned is at the front, so older ones go first.
    while (idle_.size() > kMaxIdleTexts) {
        auto old = idle_.find(uses_.back());
        for (sqlite3_stmt* s : old->second.stmts) sqlite3_finalize(s);
        idle_.erase(old);
        uses_.pop_back();
    }
}

bool Connection::step(sqlite3_stmt* stmt) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own code; reset so it does not hold locks.
    int err = sqlite3_extended_errcode(db_);
    // Code and message are read before the reset, which may change what the handle reports. The
    // statement is not finalized here; that stays with its holder.
    std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt);
    throwSqliteError(err ? err : rc, msg, location_);
}

void Connection::execute(const std::string& sql, bool keepPrepared) {
    if (keepPrepared) {
        StatementLease lease(*this, sql);
        while (step(lease.get())) {
        }
        return;
    }
    // No lease owns this statement, so both the normal and the throwing exit finalize it.
    sqlite3_stmt* stmt = prepare(sql, false);
    try {
        while (step(stmt)) {
        }
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
}

void Connection::fail(int rc) const {
    std::string msg = db_ ? sqlite3_errmsg(db_) : codeName(rc);
    int code = db_ ? sqlite3_extended_errcode(db_) : rc;
    // When the handle recorded no error, the caller's code is used, so the exception does not
    // carry SQLITE_OK.
    if (code == SQLITE_OK) code = rc;
    throwSqliteError(code, msg, location_);
}

void Connection::setTraceCallback(TraceCallback cb, void* context) {
    trace_ = cb;
    traceContext_ = context;
    installTrace();
}

void Connection::setProfileCallback(ProfileCallback cb, void* context) {
    profile_ = cb;
    profileContext_ = context;
    installTrace();
}

void Connection::installTrace() {
    if (!db_) return;
    // SQLite keeps one trace registration per handle, so both callbacks share it and each change
    // installs the combined mask again; a zero mask turns tracing off.
    unsigned mask = (trace_ ? SQLITE_TRACE_STMT : 0u) | (profile_ ? SQLITE_TRACE_PROFILE : 0u);
    sqlite3_trace_v2(db_, mask, mask ? &Connection::traceThunk : nullptr, this);
}

int Connection::traceThunk(unsigned mask, void* self, void* p, void* x) {
    auto* c = static_cast<Connection*>(self);
    if (mask == SQLITE_TRACE_STMT && c->trace_) {
        const char* text = static_cast<const char*>(x);
        // Statements of triggers arrive as "-- ..." comments; report the
        // statement text itself.
        if (!text || (text[0] == '-' && text[1] == '-')) text = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        c->trace_(c->traceContext_, text ? text : "");
    } else if (mask == SQLITE_TRACE_PROFILE && c->profile_) {
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        // For a profile event x points to the elapsed time in nanoseconds; for a statement event
        // it is the text.
        auto ns = *static_cast<sqlite3_int64*>(x);
        c->profile_(c->profileContext_, text ? text : "", static_cast<std::uint64_t>(ns));
    }
    return 0;
}

}  // namespace rowvault::detail
