#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include <orq/DataModel.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Repository.hpp>
#include <rowvault/Connection.hpp>

#include "Convert.hpp"
#include "Schema.hpp"

namespace orq::detail {

class CursorState;

// The state of one open repository: connection, schema, transaction depth, the
// id counter and the statements of the single-object operations.
class RepositoryImpl {
public:
    explicit RepositoryImpl(Repository& owner);
    ~RepositoryImpl();

    void open(const std::string& location, const std::string& schemaPath,
              const RepositoryOpenOptions& options);
    void close();
    bool isOpen() const { return open_; }

    Repository& owner() { return owner_; }
    rowvault::detail::Connection& conn() { return conn_; }
    const SchemaRecord* schema() const { return schema_.get(); }
    DataModel& model() { return model_; }

    // Fails unless the class belongs to the open connection's schema.
    void usable(const ClassRecord* c) const {
        if (!open_ || !c || c->schema->retired) notOpen(c);
    }
    [[noreturn]] void notOpen(const ClassRecord* c) const;

    // Open cursors keep their remaining rows (without their blobs) before
    // the connection changes anything, so their results stay well defined.
    // Without a class the change may touch any table.
    void beforeWrite() {
        changedAll();
        if (!live_.empty()) drainCursors();
    }
    void beforeWrite(const ClassRecord& c) {
        if (c.schema == schema_.get() && c.globalIndex < changed_.size()) {
            changed_[c.globalIndex] = ++clock_;
        } else {
            changedAll();
        }
        if (!live_.empty()) drainCursors();
    }

    // A value read inside a transaction stays valid while the stamp of its
    // class stays the same. 0 outside transactions: another connection may
    // write between them.
    std::uint64_t changeStamp(const ClassRecord& c);
    void registerCursor(CursorState* c) { live_.push_back(c); }
    void unregisterCursor(CursorState* c);

    // Transactions: BEGIN/COMMIT outermost, savepoints inside.
    void begin();
    void commit();
    void rollback();
    int depth() const { return depth_; }
    std::uint64_t rollbackCount() const { return rollbacks_; }

    // The next object id; only inside a transaction.
    std::int32_t allocateId();

    // Single-object operations.
    ObjectHandle createObject(const ClassRecord* c);
    bool exists(std::int32_t id, const ClassRecord* c);
    void deleteObject(std::int32_t id, const ClassRecord* c);
    void readProperty(std::int32_t id, const PropertyRecord& p, MutableRef out);
    std::uint32_t readBuffer(std::int32_t id, const PropertyRecord& p, std::uint32_t capacity,
                             void* buffer);
    void writeProperty(std::int32_t id, const PropertyRecord& p, ValueRef v);
    // Byte ranges of one blob through SQLite's incremental blob I/O.
    std::uint32_t readBlobRange(std::int32_t id, const PropertyRecord& p, std::uint64_t offset,
                                std::uint32_t length, void* buffer);
    void writeBlobRange(std::int32_t id, const PropertyRecord& p, std::uint64_t offset, const void* data,
                        std::uint32_t length);
    void writeBlobWithZeroTail(std::int32_t id, const PropertyRecord& p, const void* data, std::uint32_t length,
                               std::uint32_t size);
    struct BlobRef {
        sqlite3_blob* handle = nullptr;
        bool kept = false;  // owned by the cache, not by the caller
    };

    // Makes the class's table (and its indexes) unless this connection knows
    // it exists. Tables are made on first use, not at open: each CREATE TABLE
    // rereads SQLite's whole schema, so making them all would cost the square
    // of the number of classes.
    void ensureTable(const ClassRecord& c) {
        if (lazyTables_ && c.schema == schema_.get() && !known_[c.globalIndex]) makeTable(c);
    }
    // Changes when a rollback took away tables this connection had made:
    // cached statements naming tables are then built again.
    std::uint64_t tableEpoch() const { return tableEpoch_; }

    // Runs a cached statement that changes rows; returns the rows changed.
    std::uint64_t run(sqlite3_stmt* st);

    // True when SQLite sorts the rows of the statement for its ORDER BY
    // (asked once per statement text).
    bool sortsRows(const std::string& sql);

private:
    struct Hot {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    friend class HotUse;

    void drainCursors();
    void endCursors();
    // The property's blob handle pointed at the object's row, or null when
    // the row holds no bytes (no table, no row, never set).
    BlobRef blobAt(std::int32_t id, const PropertyRecord& p, bool write);
    // Open blob handles count as statements in progress: SQLite refuses to
    // commit, roll back, open or release a savepoint or change the schema
    // while one is open for writing, and a read handle keeps its read lock.
    void closeBlobs();
    struct ExistingColumn {
        std::string type;  // declared type, lower case
        int primaryKey;    // position in the primary key, 0 when not part of it
    };
    void updateTables(const RepositoryOpenOptions& options);
    std::string tableDef(const ClassRecord& c) const;
    std::vector<std::string> indexDefs(const ClassRecord& c) const;
    void makeTable(const ClassRecord& c);
    void know(std::size_t cls);
    // A rollback undoes the tables made inside the transaction.
    void forgetMarksOfTransaction();
    void refuseConflicts(const ClassRecord& c, const std::map<std::string, ExistingColumn>& columns);
    // Ids are unique across classes: the counter is raised above every id a
    // class table holds, whatever wrote the file.
    void keepIdsAboveStored();
    void flushIds();
    void exec(const std::string& sql) { conn_.execute(sql, true); }
    void changedAll() { allChanged_ = ++clock_; }

    Repository& owner_;
    rowvault::detail::Connection conn_;
    std::unique_ptr<SchemaRecord> schema_;
    std::vector<std::unique_ptr<SchemaRecord>> retired_;
    DataModel model_;
    bool open_ = false;
    int depth_ = 0;
    bool idLoaded_ = false;
    bool idDirty_ = false;
    std::int64_t nextId_ = 0;
    std::vector<Hot> read_;    // per property: value, then length (2 per property)
    std::vector<Hot> write_;   // per property
    std::vector<Hot> insert_;  // per class
    std::vector<Hot> delete_;  // per class
    std::vector<Hot> exists_;  // per class
    // Per property: a read handle, then a read-write handle, kept only
    // inside a transaction and reused there with sqlite3_blob_reopen.
    std::vector<sqlite3_blob*> blobs_;
    // The row each kept handle points at: a handle still on its row is used
    // as it is, so its cursor keeps its place in the blob's page chain.
    std::vector<std::int32_t> blobRows_;
    std::vector<CursorState*> live_;
    std::unordered_map<std::string, bool> sorts_;
    bool lazyTables_ = false;
    std::vector<char> known_;               // per class: its table exists
    std::vector<std::size_t> markedInTxn_;  // classes marked inside the open transaction
    std::uint64_t tableEpoch_ = 0;
    std::uint64_t rollbacks_ = 0;
    std::int64_t fingerprint_ = 0;
    // Change stamps: a clock ticked by every write, the tick of each class's
    // last write, and the tick after which every class counts as changed
    // (transaction ends, rollbacks, SQL run through the Database).
    std::uint64_t clock_ = 0;
    std::vector<std::uint64_t> changed_;  // per class
    std::uint64_t allChanged_ = 0;
    std::uint64_t outsideSeen_ = 0;
};

// The quoted table name of a class, for a statement about to name it.
inline const std::string& tableOf(const ClassRecord& c) {
    c.repo->ensureTable(c);
    return c.quotedTable;
}

// Begins a transaction when none is open, so that operations needing one
// (ids, several statements) are atomic outside a caller's transaction too.
class ImplicitTransaction {
public:
    explicit ImplicitTransaction(RepositoryImpl& r) : r_(r), mine_(r.depth() == 0) {
        if (mine_) r_.begin();
    }
    void commit() {
        if (mine_) {
            mine_ = false;
            r_.commit();
        }
    }
    ~ImplicitTransaction() {
        if (mine_) {
            try {
                r_.rollback();
            } catch (...) {
            }
        }
    }
    ImplicitTransaction(const ImplicitTransaction&) = delete;
    ImplicitTransaction& operator=(const ImplicitTransaction&) = delete;

private:
    RepositoryImpl& r_;
    bool mine_;
};

// Resets a statement when leaving a scope, so it holds no locks.
class ResetGuard {
public:
    explicit ResetGuard(sqlite3_stmt* st) : st_(st) {}
    ~ResetGuard() {
        if (st_) sqlite3_reset(st_);
    }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    sqlite3_stmt* st_;
};

}  // namespace orq::detail
