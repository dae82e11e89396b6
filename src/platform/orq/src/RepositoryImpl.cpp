#include "RepositoryImpl.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "Errors.hpp"
#include "QueryInternals.hpp"

namespace orq::detail {

namespace {

const char* kMeta = "\"orq#meta\"";
// Changes whenever the table layout itself changes. Layout 1 kept
// collections in tables of their own; those tables may remain in older files
// and are left alone.
const char* kLayout = "orq-layout-2";

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string sqlString(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    out.push_back('\'');
    return out;
}

std::string hexBlob(const void* data, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "X'";
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 15]);
    }
    out.push_back('\'');
    return out;
}

std::string realLiteral(double d) {
    if (std::isnan(d)) return "NULL";
    if (std::isinf(d)) return d > 0 ? "9e999" : "-9e999";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// A column definition; defaults are rendered from the parsed schema values,
// never copied from the file's text.
std::string columnDef(const PropertyRecord& p) {
    std::string d = p.column + " ";
    switch (familyOf(p)) {
    case Family::Integer: return d + "INTEGER NOT NULL DEFAULT " + std::to_string(p.defInt);
    case Family::Real: return d + "REAL DEFAULT " + realLiteral(p.defReal);
    case Family::Text: return d + "TEXT NOT NULL DEFAULT " + sqlString(p.defText);
    case Family::UText:
        return d + "BLOB NOT NULL DEFAULT " + hexBlob(p.defUText.data(), p.defUText.size() * 2);
    case Family::Bytes:
    case Family::HostArray: return d + "BLOB";
    }
    return d;
}

// The declared type (lower case) a property's column is made with.
const char* declaredType(const PropertyRecord& p) {
    switch (familyOf(p)) {
    case Family::Integer: return "integer";
    case Family::Real: return "real";
    case Family::Text: return "text";
    case Family::UText:
    case Family::Bytes:
    case Family::HostArray: return "blob";
    }
    return "";
}

std::string indexName(const ClassRecord& c, const IndexDef& idx) {
    std::string n = c.package->name + "." + c.name + "#";
    for (std::size_t i = 0; i < idx.names.size(); ++i) n += (i ? "+" : "") + idx.names[i];
    return quoteIdent(n);
}

// The shared in-memory database is the one location that is not a file.
bool isFile(const std::string& location) { return location.compare(0, 5, "file:") != 0 && location != ":memory:"; }

// Reading every page of a file costs about as much as reading the file, so
// each file is checked once per process (by its canonical path), at its first
// opening; a file that fails is checked again at the next.
void checkOncePerProcess(rowvault::detail::Connection& conn, const std::string& location) {
    static std::mutex mutex;
    static std::set<std::string> checked;
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::canonical(location, error);
    const std::string key = error ? location : canonical.string();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (checked.count(key)) return;
    }
    conn.database().quickCheck();
    std::lock_guard<std::mutex> lock(mutex);
    checked.insert(key);
}

std::uint64_t fnv(const std::string& s, std::uint64_t h = 1469598103934665603ull) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

// Borrows the cached statement of a single-object operation; a nested use of
// the same one (from a callback) gets a statement of its own.
class HotUse {
public:
    // table: the class the statement names; a cached statement outlives a
    // rollback that took its table away.
    template <class MakeSql>
    HotUse(RepositoryImpl& r, RepositoryImpl::Hot& h, const ClassRecord& table, MakeSql&& makeSql)
        : r_(r), h_(h) {
        r.ensureTable(table);
        if (h.busy) {
            st_ = r.conn_.prepare(makeSql(), false);
            temp_ = true;
        } else {
            if (!h.stmt) h.stmt = r.conn_.prepare(makeSql(), true);
            h.busy = true;
            st_ = h.stmt;
        }
    }
    ~HotUse() {
        sqlite3_reset(st_);
        if (temp_) {
            r_.conn_.finalize(st_);
        } else {
            h_.busy = false;
        }
    }
    sqlite3_stmt* get() const { return st_; }

private:
    RepositoryImpl& r_;
    RepositoryImpl::Hot& h_;
    sqlite3_stmt* st_ = nullptr;
    bool temp_ = false;
};

RepositoryImpl::RepositoryImpl(Repository& owner) : owner_(owner), model_(owner) {}

RepositoryImpl::~RepositoryImpl() { close(); }

void RepositoryImpl::notOpen(const ClassRecord* c) const {
    // A closed repository is reported as such, whatever the handle.
    if (!c && open_) emptyHandle("object operation");
    raise(msgid::orqstore::NotOpen, {}, "the repository is not open (or the handle is of a closed connection)");
}

void RepositoryImpl::open(const std::string& location, const std::string& schemaPath,
                          const RepositoryOpenOptions& options) {
    close();
    std::string root = options.installationRoot;
    if (root.empty()) {
        // The installation root holds toolbox/...; without such a folder on
        // the way up, includes are relative to the schema file's folder.
        std::filesystem::path dir = std::filesystem::absolute(schemaPath).parent_path();
        root = dir.string();
        for (auto p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            if (p.filename() == "toolbox") {
                root = p.parent_path().string();
                break;
            }
        }
    }
    std::unique_ptr<SchemaRecord> schema = loadSchema(schemaPath, root);
    schema->repo = this;
    for (auto& c : schema->classes) c.repo = this;

    conn_.open(location, options.createIfMissing != 0, options.readOnly != 0, options.busyTimeoutMs);
    schema_ = std::move(schema);
    open_ = true;
    try {
        // A damaged file is refused before anything reads or writes it.
        if (isFile(location)) checkOncePerProcess(conn_, location);
        known_.assign(schema_->classes.size(), 0);
        // The clock runs on across openings: no stamp of an earlier one matches.
        changed_.assign(schema_->classes.size(), 0);
        changedAll();
        outsideSeen_ = conn_.outsideStatements();
        if (!options.readOnly && options.updateSchema) {
            // The shared in-memory database keeps making every table at open:
            // there a schema change while another connection reads fails at
            // once (shared-cache table locks do not wait).
            lazyTables_ = isFile(location);
            updateTables(options);
            keepIdsAboveStored();
        }
    } catch (...) {
        close();
        throw;
    }
    read_.assign(schema_->properties.size() * 2, Hot());
    write_.assign(schema_->properties.size(), Hot());
    insert_.assign(schema_->classes.size(), Hot());
    delete_.assign(schema_->classes.size(), Hot());
    exists_.assign(schema_->classes.size(), Hot());
    blobs_.assign(schema_->properties.size() * 2, nullptr);
    blobRows_.assign(blobs_.size(), 0);
}

// Rows of a table of another program would be read as objects and its
// columns written with values of another type: such a file is not used.
void RepositoryImpl::refuseConflicts(const ClassRecord& c, const std::map<std::string, ExistingColumn>& columns) {
    const std::string table = c.package->name + "." + c.name;
    auto id = columns.find("#id");
    bool otherKey = false;
    for (const auto& column : columns) {
        if (column.second.primaryKey != 0 && column.first != "#id") otherKey = true;
    }
    if (id == columns.end() || id->second.type != "integer" || id->second.primaryKey != 1 || otherKey) {
        raise(msgid::orqstore::ConflictingTable, {table, std::string("no \"#id\" INTEGER PRIMARY KEY")},
              "the table " + table + " of the file has no \"#id\" INTEGER PRIMARY KEY");
    }
    for (const auto* p : c.props) {
        if (p->multi) continue;
        auto column = columns.find(lower(p->name));
        if (column == columns.end() || column->second.type == declaredType(*p)) continue;
        raise(msgid::orqstore::ConflictingTable, {table, "column " + p->name + " is " + column->second.type},
              "the column " + p->name + " of the table " + table + " has the declared type '" +
                  column->second.type + "', not '" + declaredType(*p) + "'");
    }
}

std::string RepositoryImpl::tableDef(const ClassRecord& c) const {
    std::string t = "CREATE TABLE IF NOT EXISTS " + c.quotedTable + "(\"#id\" INTEGER PRIMARY KEY";
    for (const auto* p : c.props) {
        if (!p->multi) t += ", " + columnDef(*p);
    }
    return t + ")";
}

std::vector<std::string> RepositoryImpl::indexDefs(const ClassRecord& c) const {
    std::vector<std::string> out;
    for (const auto& idx : c.indexes) {
        std::string s = "CREATE INDEX IF NOT EXISTS " + indexName(c, idx) + " ON " + c.quotedTable + "(";
        for (std::size_t i = 0; i < idx.props.size(); ++i) s += (i ? ", " : "") + idx.props[i]->column;
        out.push_back(s + ")");
    }
    return out;
}

// The file's class tables are checked (and grown) here; tables of classes
// the file lacks are made on first use (ensureTable).
void RepositoryImpl::updateTables(const RepositoryOpenOptions&) {
    const auto& classes = schema_->classes;
    std::string all = kLayout;
    std::string indexes;
    std::unordered_map<std::string, std::size_t> byTable;  // lower-case table name -> class
    for (const auto& c : classes) {
        all += tableDef(c);
        for (const auto& s : indexDefs(c)) indexes += s;
        byTable.emplace(lower(c.package->name + "." + c.name), c.globalIndex);
    }
    fingerprint_ = static_cast<std::int64_t>(fnv(all + indexes));

    // Reading first: an unchanged database is opened without taking the
    // write lock, so opening never waits for another connection's writer.
    // The fingerprint stands for "every class table the file holds has the
    // layout of this schema".
    auto stored = [this]() -> std::pair<std::int64_t, bool> {
        sqlite3_stmt* q = conn_.prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'orq#meta'", false);
        bool hasMeta = false;
        try {
            hasMeta = conn_.step(q);
        } catch (...) {
            conn_.finalize(q);
            throw;
        }
        conn_.finalize(q);
        if (!hasMeta) return {0, false};
        std::int64_t fp = 0;
        bool hasNext = false;
        rowvault::detail::StatementLease r(conn_, std::string("SELECT key, value FROM ") + kMeta +
                                                      " WHERE key IN ('fingerprint', 'next_id')");
        while (conn_.step(r.get())) {
            std::string key = reinterpret_cast<const char*>(sqlite3_column_text(r.get(), 0));
            if (key == "fingerprint") fp = sqlite3_column_int64(r.get(), 1);
            if (key == "next_id") hasNext = true;
        }
        return {fp, hasNext};
    }();
    // The classes whose tables the file holds.
    auto markStored = [&] {
        rowvault::detail::StatementLease q(conn_, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (conn_.step(q.get())) {
            auto it = byTable.find(lower(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0))));
            if (it != byTable.end()) known_[it->second] = 1;
        }
    };
    if (stored.first == fingerprint_ && stored.second) {
        markStored();
        return;
    }

    begin();
    try {
        exec(std::string("CREATE TABLE IF NOT EXISTS ") + kMeta +
             "(key TEXT PRIMARY KEY, value) WITHOUT ROWID");
        if (stored.first != fingerprint_) {
            // Existing tables and their columns, to add what the schema gained
            // and to refuse a table of a class's name that is not the class's.
            std::map<std::string, std::map<std::string, ExistingColumn>> existing;
            {
                sqlite3_stmt* q = conn_.prepare(
                    "SELECT m.name, p.name, p.type, p.pk FROM sqlite_master AS m, pragma_table_info(m.name) AS p "
                    "WHERE m.type = 'table'",
                    false);
                try {
                    while (conn_.step(q)) {
                        const unsigned char* type = sqlite3_column_text(q, 2);
                        existing[lower(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)))]
                                [lower(reinterpret_cast<const char*>(sqlite3_column_text(q, 1)))] =
                            ExistingColumn{lower(type ? reinterpret_cast<const char*>(type) : ""),
                                           sqlite3_column_int(q, 3)};
                    }
                } catch (...) {
                    conn_.finalize(q);
                    throw;
                }
                conn_.finalize(q);
            }
            for (const auto& c : classes) {
                auto it = existing.find(lower(c.package->name + "." + c.name));
                if (it == existing.end()) {
                    if (lazyTables_) continue;
                    exec(tableDef(c));
                } else {
                    refuseConflicts(c, it->second);
                    for (const auto* p : c.props) {
                        if (p->multi || it->second.count(lower(p->name))) continue;
                        conn_.execute("ALTER TABLE " + c.quotedTable + " ADD COLUMN " + columnDef(*p), false);
                    }
                }
                for (const auto& s : indexDefs(c)) conn_.execute(s, false);
                known_[c.globalIndex] = 1;
            }
            rowvault::detail::StatementLease up(
                conn_, std::string("INSERT OR REPLACE INTO ") + kMeta + "(key, value) VALUES('fingerprint', ?)");
            sqlite3_bind_int64(up.get(), 1, fingerprint_);
            conn_.step(up.get());
        } else {
            markStored();
        }
        exec(std::string("INSERT OR IGNORE INTO ") + kMeta + "(key, value) VALUES('next_id', 1)");
        commit();
    } catch (...) {
        try {
            rollback();
        } catch (...) {
        }
        throw;
    }
}

void RepositoryImpl::makeTable(const ClassRecord& c) {
    // Made by another connection since open, or kept by a rollback.
    bool exists = false;
    {
        rowvault::detail::StatementLease q(
            conn_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
        const std::string name = c.package->name + "." + c.name;
        sqlite3_bind_text(q.get(), 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        exists = conn_.step(q.get());
    }
    if (!exists) {
        beforeWrite();
        closeBlobs();
        ImplicitTransaction txn(*this);
        exec(tableDef(c));
        for (const auto& s : indexDefs(c)) exec(s);
        // A table made under another schema than the one the file was last
        // checked against makes the next open check the file again.
        rowvault::detail::StatementLease up(
            conn_, std::string("UPDATE ") + kMeta + " SET value = ? WHERE key = 'fingerprint'");
        sqlite3_bind_int64(up.get(), 1, fingerprint_);
        conn_.step(up.get());
        up.release();
        txn.commit();
    }
    know(c.globalIndex);
}

void RepositoryImpl::know(std::size_t cls) {
    known_[cls] = 1;
    if (depth_ > 0) markedInTxn_.push_back(cls);
}

void RepositoryImpl::forgetMarksOfTransaction() {
    // Any rollback (of a savepoint too) drops every mark made inside the
    // transaction; a table that survived is found again by its first use.
    ++rollbacks_;
    if (markedInTxn_.empty()) return;
    for (std::size_t cls : markedInTxn_) known_[cls] = 0;
    markedInTxn_.clear();
    ++tableEpoch_;
}

void RepositoryImpl::keepIdsAboveStored() {
    // One statement for many tables, within SQLite's limit on compound selects.
    constexpr std::size_t kTablesPerStatement = 200;
    std::int64_t highest = 0;
    // Only the tables the file holds: the others hold no ids.
    std::vector<const ClassRecord*> stored;
    for (const auto& c : schema_->classes) {
        if (known_[c.globalIndex]) stored.push_back(&c);
    }
    for (std::size_t first = 0; first < stored.size(); first += kTablesPerStatement) {
        std::string sql = "SELECT max(m) FROM (";
        for (std::size_t i = first; i < std::min(stored.size(), first + kTablesPerStatement); ++i) {
            sql += (i > first ? " UNION ALL " : "") + std::string("SELECT max(\"#id\") AS m FROM ") +
                   stored[i]->quotedTable;
        }
        sql += ")";
        rowvault::detail::StatementLease q(conn_, sql);
        if (conn_.step(q.get())) highest = std::max<std::int64_t>(highest, sqlite3_column_int64(q.get(), 0));
    }
    std::int64_t next = 0;
    {
        rowvault::detail::StatementLease q(conn_, std::string("SELECT value FROM ") + kMeta +
                                                      " WHERE key = 'next_id'");
        if (conn_.step(q.get())) next = sqlite3_column_int64(q.get(), 0);
    }
    // The write lock only when the counter is behind (a file written by
    // someone else, or left by a writer that did not keep it).
    if (next > highest) return;
    ImplicitTransaction txn(*this);
    {
        rowvault::detail::StatementLease up(
            conn_, std::string("UPDATE ") + kMeta + " SET value = max(value, ?) WHERE key = 'next_id'");
        sqlite3_bind_int64(up.get(), 1, highest + 1);
        conn_.step(up.get());
    }
    txn.commit();
}

void RepositoryImpl::close() {
    if (!open_) return;
    changedAll();
    endCursors();
    closeBlobs();
    blobs_.clear();
    blobRows_.clear();
    // An open transaction is rolled back by closing the connection.
    if (depth_ > 0) ++rollbacks_;
    depth_ = 0;
    idLoaded_ = idDirty_ = false;
    sorts_.clear();
    lazyTables_ = false;
    known_.clear();
    markedInTxn_.clear();
    read_.clear();
    write_.clear();
    insert_.clear();
    delete_.clear();
    exists_.clear();
    conn_.close();
    schema_->retired = true;
    retired_.push_back(std::move(schema_));
    open_ = false;
}

void RepositoryImpl::unregisterCursor(CursorState* c) {
    auto it = std::find(live_.begin(), live_.end(), c);
    if (it != live_.end()) live_.erase(it);
}

void RepositoryImpl::drainCursors() {
    // drain() unregisters the cursor.
    while (!live_.empty()) live_.back()->drain();
}

void RepositoryImpl::endCursors() {
    while (!live_.empty()) live_.back()->end();
}

// Transactions

void RepositoryImpl::begin() {
    if (!open_) notOpen(nullptr);
    closeBlobs();
    if (depth_ == 0) {
        // Other connections may have written since the last transaction.
        changedAll();
        exec("BEGIN");
    } else {
        exec("SAVEPOINT \"orq#" + std::to_string(depth_) + "\"");
    }
    ++depth_;
}

void RepositoryImpl::flushIds() {
    if (!idDirty_) return;
    rowvault::detail::StatementLease up(
        conn_, std::string("UPDATE ") + kMeta + " SET value = ? WHERE key = 'next_id'");
    sqlite3_bind_int64(up.get(), 1, nextId_);
    conn_.step(up.get());
    idDirty_ = false;
}

void RepositoryImpl::commit() {
    if (!open_) notOpen(nullptr);
    if (depth_ == 0) {
        raise(msgid::orqstore::Transaction, {"commit"}, "commit without an open transaction");
    }
    closeBlobs();
    if (sqlite3_get_autocommit(conn_.handle())) {
        // SQLite ended the transaction itself (after a failure); nothing to
        // commit.
        changedAll();
        depth_ = 0;
        idLoaded_ = idDirty_ = false;
        forgetMarksOfTransaction();
        raise(msgid::orqstore::Transaction, {"commit"}, "the transaction was rolled back by the database");
    }
    if (depth_ > 1) {
        exec("RELEASE \"orq#" + std::to_string(depth_ - 1) + "\"");
        --depth_;
        return;
    }
    try {
        flushIds();
        exec("COMMIT");
    } catch (...) {
        try {
            beforeWrite();
            if (!sqlite3_get_autocommit(conn_.handle())) exec("ROLLBACK");
        } catch (...) {
        }
        depth_ = 0;
        idLoaded_ = idDirty_ = false;
        forgetMarksOfTransaction();
        throw;
    }
    depth_ = 0;
    markedInTxn_.clear();
    // Another connection may write before our next transaction.
    idLoaded_ = false;
    changedAll();
}

void RepositoryImpl::rollback() {
    if (!open_) notOpen(nullptr);
    if (depth_ == 0) {
        raise(msgid::orqstore::Transaction, {"rollback"}, "rollback without an open transaction");
    }
    beforeWrite();
    closeBlobs();
    forgetMarksOfTransaction();
    if (sqlite3_get_autocommit(conn_.handle())) {
        depth_ = 0;
        idLoaded_ = idDirty_ = false;
        return;
    }
    if (depth_ > 1) {
        std::string sp = "\"orq#" + std::to_string(depth_ - 1) + "\"";
        --depth_;
        exec("ROLLBACK TO " + sp);
        exec("RELEASE " + sp);
        return;
    }
    depth_ = 0;
    idLoaded_ = idDirty_ = false;
    exec("ROLLBACK");
}

std::int32_t RepositoryImpl::allocateId() {
    if (!idLoaded_) {
        rowvault::detail::StatementLease q(conn_, std::string("SELECT value FROM ") + kMeta +
                                                      " WHERE key = 'next_id'");
        nextId_ = conn_.step(q.get()) ? sqlite3_column_int64(q.get(), 0) : 1;
        if (nextId_ < 1) nextId_ = 1;
        idLoaded_ = true;
    }
    if (nextId_ > 0x7FFFFFFF) raise(msgid::orqstore::IdsExhausted, {}, "no object id is left");
    idDirty_ = true;
    return static_cast<std::int32_t>(nextId_++);
}

std::uint64_t RepositoryImpl::changeStamp(const ClassRecord& c) {
    usable(&c);
    if (depth_ == 0 || sqlite3_get_autocommit(conn_.handle())) return 0;
    if (conn_.outsideStatements() != outsideSeen_) {
        outsideSeen_ = conn_.outsideStatements();
        changedAll();
    }
    return std::max(changed_[c.globalIndex], allChanged_);
}

std::uint64_t RepositoryImpl::run(sqlite3_stmt* st) {
    ResetGuard g(st);
    conn_.step(st);
    return static_cast<std::uint64_t>(sqlite3_changes64(conn_.handle()));
}

bool RepositoryImpl::sortsRows(const std::string& sql) {
    auto it = sorts_.find(sql);
    if (it != sorts_.end()) return it->second;
    sqlite3_stmt* st = conn_.prepare("EXPLAIN QUERY PLAN " + sql, false);
    bool sorting = false;
    try {
        while (conn_.step(st)) {
            const unsigned char* detail = sqlite3_column_text(st, 3);
            if (detail && std::strstr(reinterpret_cast<const char*>(detail), "TEMP B-TREE FOR"))
                sorting = true;
        }
    } catch (...) {
        conn_.finalize(st);
        throw;
    }
    conn_.finalize(st);
    sorts_.emplace(sql, sorting);
    return sorting;
}

// Single-object operations

ObjectHandle RepositoryImpl::createObject(const ClassRecord* c) {
    usable(c);
    ImplicitTransaction txn(*this);
    beforeWrite(*c);
    std::int32_t id = allocateId();
    {
        HotUse h(*this, insert_[c->globalIndex], *c,
                 [&] { return "INSERT INTO " + tableOf(*c) + "(\"#id\") VALUES(?)"; });
        sqlite3_bind_int64(h.get(), 1, id);
        conn_.step(h.get());
    }
    txn.commit();
    return ObjectHandle(id, c);
}

bool RepositoryImpl::exists(std::int32_t id, const ClassRecord* c) {
    usable(c);
    HotUse h(*this, exists_[c->globalIndex], *c,
             [&] { return "SELECT 1 FROM " + tableOf(*c) + " WHERE \"#id\" = ?"; });
    sqlite3_bind_int64(h.get(), 1, id);
    return conn_.step(h.get());
}

void RepositoryImpl::deleteObject(std::int32_t id, const ClassRecord* c) {
    usable(c);
    beforeWrite(*c);
    // Collections are views of their members' back references: the row
    // going takes the object out of them, and the children of a deleted
    // owner keep their back references.
    HotUse h(*this, delete_[c->globalIndex], *c,
             [&] { return "DELETE FROM " + tableOf(*c) + " WHERE \"#id\" = ?"; });
    sqlite3_bind_int64(h.get(), 1, id);
    conn_.step(h.get());
}

void RepositoryImpl::readProperty(std::int32_t id, const PropertyRecord& p, MutableRef out) {
    if (out.type == CType::Collection) {
        if (!p.multi) checkTarget(p, out.type);
        *static_cast<CollectionHandle*>(out.ptr) =
            CollectionHandle(ObjectHandle(id, p.owner), PropertyHandle(&p));
        return;
    }
    checkTarget(p, out.type);
    ColExpr e = exprFor(p, out.type);
    HotUse h(*this, read_[p.globalIndex * 2 + (e == ColExpr::Length ? 1 : 0)], *p.owner, [&] {
        return "SELECT " + columnExpr(std::string(), p, e) + " FROM " + tableOf(*p.owner) +
               " WHERE \"#id\" = ?";
    });
    sqlite3_bind_int64(h.get(), 1, id);
    if (conn_.step(h.get())) fill(ColumnSource{h.get()}, 0, p, e, out);
}

std::uint32_t RepositoryImpl::readBuffer(std::int32_t id, const PropertyRecord& p,
                                         std::uint32_t capacity, void* buffer) {
    Family f = familyOf(p);
    if (p.multi || f == Family::Integer || f == Family::Real) checkTarget(p, CType::BlobView);
    HotUse h(*this, read_[p.globalIndex * 2], *p.owner, [&] {
        return "SELECT " + p.column + " FROM " + tableOf(*p.owner) + " WHERE \"#id\" = ?";
    });
    sqlite3_bind_int64(h.get(), 1, id);
    if (!conn_.step(h.get())) return 0;
    return fillBuffer(ColumnSource{h.get()}, 0, capacity, buffer);
}

void RepositoryImpl::writeProperty(std::int32_t id, const PropertyRecord& p, ValueRef v) {
    checkSource(p, v.type);
    beforeWrite(*p.owner);
    HotUse h(*this, write_[p.globalIndex], *p.owner, [&] {
        return "UPDATE " + tableOf(*p.owner) + " SET " + p.column + " = ? WHERE \"#id\" = ?";
    });
    bindValue(h.get(), 1, p, v, false);
    sqlite3_bind_int64(h.get(), 2, id);
    conn_.step(h.get());
    if (sqlite3_changes64(conn_.handle()) == 0) {
        raise(msgid::orqstore::NoSuchObject, {p.owner->name, id},
              "no object " + std::to_string(id) + " of class " + p.owner->name);
    }
}

// Incremental blob I/O

namespace {

void checkBlobProperty(const PropertyRecord& p) {
    if (p.multi || familyOf(p) != Family::Bytes) checkTarget(p, CType::BlobView);
}

}  // namespace

void RepositoryImpl::closeBlobs() {
    for (auto& b : blobs_) {
        if (b) {
            sqlite3_blob_close(b);
            b = nullptr;
        }
    }
    std::fill(blobRows_.begin(), blobRows_.end(), 0);
}

RepositoryImpl::BlobRef RepositoryImpl::blobAt(std::int32_t id, const PropertyRecord& p, bool write) {
    ensureTable(*p.owner);
    const std::size_t slot = p.globalIndex * 2 + (write ? 1 : 0);
    sqlite3_blob*& kept = blobs_[slot];
    int rc = SQLITE_OK;
    if (kept && blobRows_[slot] == id) {
        // Reopening would walk the blob's pages again from its start. A
        // read of no bytes tells whether the row changed since (the handle
        // then has expired and is reopened below).
        char probe = 0;
        if (sqlite3_blob_read(kept, &probe, 0, 0) == SQLITE_OK) return {kept, true};
    }
    blobRows_[slot] = 0;
    if (kept) {
        rc = sqlite3_blob_reopen(kept, id);
        if (rc == SQLITE_OK) {
            blobRows_[slot] = id;
            return {kept, true};
        }
        // A failed reopen aborts the handle for good.
        sqlite3_blob_close(kept);
        kept = nullptr;
    }
    if (rc != SQLITE_ERROR) {
        sqlite3_blob* b = nullptr;
        const std::string table = p.owner->package->name + "." + p.owner->name;
        rc = sqlite3_blob_open(conn_.handle(), "main", table.c_str(), p.name.c_str(), id, write ? 1 : 0, &b);
        if (rc == SQLITE_OK) {
            // Outside a transaction the caller closes it at once: a kept
            // handle would hold the file's read lock.
            if (depth_ > 0) {
                kept = b;
                blobRows_[slot] = id;
            }
            return {b, depth_ > 0};
        }
        if (b) sqlite3_blob_close(b);
    }
    // SQLITE_ERROR: no such table or row, or a NULL (never set) value.
    if (rc != SQLITE_ERROR) conn_.fail(rc);
    return {};
}

// Closes a blob handle that is not kept for reuse.
class BlobUse {
public:
    BlobUse(RepositoryImpl::BlobRef b) : b_(b) {}
    ~BlobUse() {
        if (b_.handle && !b_.kept) sqlite3_blob_close(b_.handle);
    }
    BlobUse(const BlobUse&) = delete;
    BlobUse& operator=(const BlobUse&) = delete;
    sqlite3_blob* get() const { return b_.handle; }

private:
    RepositoryImpl::BlobRef b_;
};

std::uint32_t RepositoryImpl::readBlobRange(std::int32_t id, const PropertyRecord& p, std::uint64_t offset,
                                            std::uint32_t length, void* buffer) {
    checkBlobProperty(p);
    if (length == 0 || !buffer || id == 0) return 0;
    BlobUse use(blobAt(id, p, false));
    sqlite3_blob* b = use.get();
    if (!b) return 0;
    const auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(b));
    if (offset >= size) return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, size - offset));
    const int rc = sqlite3_blob_read(b, buffer, static_cast<int>(n), static_cast<int>(offset));
    if (rc != SQLITE_OK) conn_.fail(rc);
    return n;
}

void RepositoryImpl::writeBlobRange(std::int32_t id, const PropertyRecord& p, std::uint64_t offset,
                                    const void* data, std::uint32_t length) {
    checkBlobProperty(p);
    if (length > 0 && !data) emptyHandle("writeBlobRange (null data)");
    beforeWrite(*p.owner);
    // The write and its handle's close commit together, as other writes do.
    ImplicitTransaction txn(*this);
    std::uint64_t size = 0;
    {
        BlobUse use(id == 0 ? BlobRef() : blobAt(id, p, true));
        sqlite3_blob* b = use.get();
        if (b) {
            size = static_cast<std::uint64_t>(sqlite3_blob_bytes(b));
        } else if (id == 0 || !exists(id, p.owner)) {
            raise(msgid::orqstore::NoSuchObject, {p.owner->name, id},
                  "no object " + std::to_string(id) + " of class " + p.owner->name);
        }
        if (offset > size || length > size - offset) {
            raise(msgid::orqstore::BlobRange, {p.name, offset, length, size},
                  "the " + std::to_string(length) + " bytes at offset " + std::to_string(offset) + " of blob " +
                      p.name + " reach beyond its " + std::to_string(size) + " stored bytes");
        }
        if (length > 0) {
            const int rc = sqlite3_blob_write(b, data, static_cast<int>(length), static_cast<int>(offset));
            if (rc != SQLITE_OK) conn_.fail(rc);
        }
    }
    txn.commit();
}

void RepositoryImpl::writeBlobWithZeroTail(std::int32_t id, const PropertyRecord& p, const void* data,
                                           std::uint32_t length, std::uint32_t size) {
    checkBlobProperty(p);
    if (length > 0 && !data) emptyHandle("writeBlobWithZeroTail (null data)");
    if (length > size) {
        raise(msgid::orqstore::BlobRange, {p.name, 0, length, size},
              "the " + std::to_string(length) + " bytes of blob " + p.name + " do not fit its " +
                  std::to_string(size) + " bytes");
    }
    beforeWrite(*p.owner);
    // The zeroed blob and its first bytes commit together.
    ImplicitTransaction txn(*this);
    {
        // The property's own update statement, bound to a zeroed blob: SQLite
        // makes the bytes without a buffer of that size.
        HotUse h(*this, write_[p.globalIndex], *p.owner, [&] {
            return "UPDATE " + tableOf(*p.owner) + " SET " + p.column + " = ? WHERE \"#id\" = ?";
        });
        sqlite3_bind_zeroblob64(h.get(), 1, size);
        sqlite3_bind_int64(h.get(), 2, id);
        conn_.step(h.get());
        if (sqlite3_changes64(conn_.handle()) == 0) {
            raise(msgid::orqstore::NoSuchObject, {p.owner->name, id},
                  "no object " + std::to_string(id) + " of class " + p.owner->name);
        }
    }
    if (length > 0) {
        BlobUse use(blobAt(id, p, true));
        const int rc = sqlite3_blob_write(use.get(), data, static_cast<int>(length), 0);
        if (rc != SQLITE_OK) conn_.fail(rc);
    }
    txn.commit();
}

}  // namespace orq::detail
