#include <rowvault/Connection.hpp>
#include <rowvault/Database.hpp>

#include <sqlite3.h>

#include <cctype>
#include <cstdio>

#include <pndiag/except/ExceptionWithCauses.hpp>
#include <rowvault/Utf.hpp>
#include <rowvault/rvfile.hpp>

namespace rowvault {

void Database::executeStatement(const std::string& sql, bool keepPrepared) {
    // Noted before running, so a statement that throws has been noted too.
    connection_->noteOutsideStatement();
    connection_->execute(sql, keepPrepared);
}

std::string Database::pragmaValue(const std::string& name) {
    bool valid = !name.empty() && name.size() <= 64;
    for (char c : name) valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!valid) {
        throw pndiag::except::ExceptionWithCauses(rvfile::SqlFailure("invalid pragma name", name),
                                                  utf::toUtf16("invalid pragma name: " + name));
    }
    sqlite3_stmt* statement = connection_->prepare("PRAGMA " + name, false);
    std::string value;
    try {
        if (connection_->step(statement)) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            // The text belongs to the statement, so it is copied before finalize. A NULL column
            // leaves the value empty.
            if (text) value = reinterpret_cast<const char*>(text);
        }
    } catch (...) {
        connection_->finalize(statement);
        throw;
    }
    connection_->finalize(statement);
    return value;
}

void Database::quickCheck() {
    const std::string result = pragmaValue("quick_check");
    if (result != "ok") detail::throwSqliteError(SQLITE_CORRUPT, "quick_check: " + result, connection_->location());
}

void Database::copyTo(const std::string& path) {
    // A journal left next to an old file would be played into the copy.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    sqlite3* target = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", connection_->handle(), "main");
        if (backup == nullptr) {
            rc = sqlite3_errcode(target);
        } else {
            // All pages in one step; a busy source is retried by the step.
            do {
                rc = sqlite3_backup_step(backup, -1);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(10);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            const int finished = sqlite3_backup_finish(backup);
            // SQLITE_DONE gives way to the result of finish, which is SQLITE_OK on success; an
            // earlier step error is kept.
            if (rc == SQLITE_DONE) rc = finished;
        }
    }
    // Backup errors are recorded on the target handle, so the message is taken before that handle
    // closes.
    const std::string message = target != nullptr ? sqlite3_errmsg(target) : "out of memory";
    const int closed = sqlite3_close(target);
    if (rc == SQLITE_OK) rc = closed;
    if (rc != SQLITE_OK) detail::throwSqliteError(rc, "backup: " + message, path);
}

}  // namespace rowvault
