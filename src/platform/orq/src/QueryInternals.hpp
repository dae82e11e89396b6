#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <orq/Query.hpp>
#include <rowvault/Connection.hpp>

#include "Convert.hpp"
#include "SqlBuild.hpp"

namespace orq::detail {

class RepositoryImpl;

// Where one result column goes.
struct ResultSpec {
    enum class Kind : std::uint8_t { Object, Property, Buffer, Count, Key };
    Kind kind = Kind::Property;
    int slot = 0;
    const PropertyRecord* prop = nullptr;
    const ClassRecord* cls = nullptr;  // Object: the slot's class
    ColExpr expr = ColExpr::Value;
    MutableRef out;
    std::uint32_t capacity = 0;
    void* buffer = nullptr;
    void* count = nullptr;
    CType countType = CType::Int32;
};

// Columns of one slot read by id after the row is known: blobs of rows that
// SQLite would otherwise sort with their bytes, and blobs of the rows a
// cursor keeps once a write comes.
struct Fetch {
    int keyColumn = 0;  // the row's column holding the slot's id
    std::vector<ResultSpec> results;
    std::string sql;
};

// The rows of a statement without their blob columns: each slot's id stands
// in for them and the fetches read them by id.
struct LightForm {
    std::string sql;
    std::vector<ResultSpec> results;
    std::vector<Fetch> fetches;
};

// A built statement and its bindings; immutable once built, shared with the
// cursors of its executions.
struct Plan {
    std::string sql;
    std::vector<ResultSpec> results;  // the main statement's columns, in order
    std::vector<Param> params;
    bool hasLimit = false;
    std::vector<Fetch> fetches;
    // Set when the main statement reads blob columns: the same rows, in the
    // same order, without them.
    std::optional<LightForm> light;
};

// A column source that holds nothing: SQL NULL in every column.
struct NullSource {
    int type(int) const { return SQLITE_NULL; }
    sqlite3_int64 i64(int) const { return 0; }
    double dbl(int) const { return 0; }
    const void* blob(int) const { return nullptr; }
    const unsigned char* text(int) const { return nullptr; }
    int bytes(int) const { return 0; }
};

// Rows copied out of a statement: numbers in place, texts and bytes in one
// arena, so a row costs its bytes and no allocation of its own.
class RowBuffer {
    struct Cell {
        int type = SQLITE_NULL;
        std::uint32_t size = 0;
        sqlite3_int64 i = 0;  // INTEGER: the value; TEXT and BLOB: the arena offset
        double d = 0;
    };

public:
    // Reads a cell as sqlite3_value_* would; the numbers of texts only
    // matter for values the store never writes.
    class Source {
    public:
        Source(const Cell* cells, const char* arena) : c_(cells), arena_(arena) {}
        int type(int k) const { return c_[k].type; }
        sqlite3_int64 i64(int k) const {
            switch (c_[k].type) {
            case SQLITE_INTEGER: return c_[k].i;
            case SQLITE_FLOAT: return fromDouble<sqlite3_int64>(c_[k].d);
            case SQLITE_NULL: return 0;
            default: return std::strtoll(arena_ + c_[k].i, nullptr, 10);
            }
        }
        double dbl(int k) const {
            switch (c_[k].type) {
            case SQLITE_INTEGER: return static_cast<double>(c_[k].i);
            case SQLITE_FLOAT: return c_[k].d;
            case SQLITE_NULL: return 0;
            default: return std::strtod(arena_ + c_[k].i, nullptr);
            }
        }
        const void* blob(int k) const { return bytes(k) ? arena_ + c_[k].i : nullptr; }
        const unsigned char* text(int k) const {
            return hasBytes(k) ? reinterpret_cast<const unsigned char*>(arena_ + c_[k].i) : nullptr;
        }
        int bytes(int k) const { return hasBytes(k) ? static_cast<int>(c_[k].size) : 0; }

    private:
        bool hasBytes(int k) const { return c_[k].type == SQLITE_TEXT || c_[k].type == SQLITE_BLOB; }
        const Cell* c_;
        const char* arena_;
    };

    explicit RowBuffer(std::size_t columns = 0) : columns_(columns) {}
    // Copies the statement's current row.
    void append(sqlite3_stmt* st);
    std::size_t rows() const { return rows_; }
    Source row(std::size_t r) const { return Source(cells_.data() + r * columns_, arena_.data()); }

private:
    std::size_t columns_;
    std::size_t rows_ = 0;
    std::vector<Cell> cells_;
    std::string arena_;
};

template <class Src>
void fillColumns(const Src& s, const std::vector<ResultSpec>& results) {
    int c = 0;
    for (const ResultSpec& r : results) {
        switch (r.kind) {
        case ResultSpec::Kind::Key: break;
        case ResultSpec::Kind::Object:
            *static_cast<ObjectHandle*>(r.out.ptr) =
                ObjectHandle(static_cast<std::int32_t>(s.i64(c)), r.cls);
            break;
        case ResultSpec::Kind::Property: fill(s, c, *r.prop, r.expr, r.out); break;
        case ResultSpec::Kind::Buffer: {
            std::uint32_t n = fillBuffer(s, c, r.capacity, r.buffer);
            if (r.countType == CType::Int32) {
                *static_cast<std::int32_t*>(r.count) = static_cast<std::int32_t>(n);
            } else {
                *static_cast<std::uint32_t*>(r.count) = n;
            }
            break;
        }
        case ResultSpec::Kind::Count: {
            auto n = s.i64(c);
            if (r.countType == CType::Int32) {
                *static_cast<std::int32_t*>(r.out.ptr) = static_cast<std::int32_t>(n);
            } else if (r.countType == CType::Int64) {
                *static_cast<std::int64_t*>(r.out.ptr) = n;
            } else {
                *static_cast<std::uint64_t*>(r.out.ptr) = static_cast<std::uint64_t>(n);
            }
            break;
        }
        }
        ++c;
    }
}

// Fills the results of one row: its own columns, then what each fetch reads
// by id (stmts holds the fetches' statements, in order).
template <class Src>
void fillRow(const Src& s, const std::vector<ResultSpec>& results, const std::vector<Fetch>& fetches,
             const std::vector<rowvault::detail::StatementLease>& stmts, rowvault::detail::Connection& conn) {
    fillColumns(s, results);
    for (std::size_t i = 0; i < fetches.size(); ++i) {
        const Fetch& f = fetches[i];
        sqlite3_stmt* st = stmts[i].get();
        bool found = false;
        if (st) {
            // Reset here, not after the row: a BlobView result points into
            // the statement's row until the cursor moves on.
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, s.i64(f.keyColumn));
            try {
                found = conn.step(st);
            } catch (...) {
                sqlite3_reset(st);
                throw;
            }
            if (found) fillColumns(ColumnSource{st}, f.results);
        }
        // A row deleted since it was ordered (or kept), or a closed
        // connection, gives no bytes rather than the previous row's.
        if (!found) fillColumns(NullSource{}, f.results);
    }
}

// One execution of a query: stepping its statement (live), replaying rows
// kept in memory (buffered), or finished.
class CursorState {
public:
    // light: the plan's light form, bound with the values stmt was bound
    // with (or an empty lease when the plan has none).
    CursorState(RepositoryImpl& repo, sqlite3_stmt* stmt, std::shared_ptr<const Plan> plan,
                rowvault::detail::StatementLease light);
    ~CursorState();
    CursorState(const CursorState&) = delete;
    CursorState& operator=(const CursorState&) = delete;

    bool next();
    // Keeps the remaining rows (without their blob columns) and lets go of
    // the statement.
    void drain();
    // Ends the execution; later next() calls return false.
    void end();
    bool live() const { return mode_ == Mode::Live; }

private:
    enum class Mode { Live, Buffered, Done };

    RepositoryImpl* repo_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<const Plan> plan_;
    rowvault::detail::StatementLease light_;
    Mode mode_ = Mode::Live;
    std::uint64_t delivered_ = 0;  // rows given while live
    RowBuffer rows_;
    bool lightRows_ = false;  // rows_ holds the light form's columns
    // The statements of the plan's fetches and of the light form's, one per
    // fetch, each the cursor's own: the row of each stays until the next.
    std::vector<rowvault::detail::StatementLease> planFetchStmts_;
    std::vector<rowvault::detail::StatementLease> fetchStmts_;
    std::size_t pos_ = 0;
};

struct JoinSpec {
    const PropertyRecord* ref = nullptr;
    const ClassRecord* target = nullptr;
    int from = 0;
    int to = 0;
    // Keeps the rows without a referring object and joins the first
    // (lowest id) of them: the referring slot is optional.
    bool optional = false;
    // A plain left join (addLeftJoin): the optional slot may be either side
    // and joins every matching object, so a referring side repeats the row.
    bool everyMatch = false;
    int optionalSlotOfLeftJoin = -1;
    // The slot whose objects hold the id of the other's (the referring
    // side: the reference's owner, or a collection's members).
    int referring() const { return ref->multi ? to : from; }
    int referred() const { return ref->multi ? from : to; }
    int optionalSlot() const { return everyMatch ? optionalSlotOfLeftJoin : referring(); }
    int keptSlot() const { return optionalSlot() == from ? to : from; }
};

struct OrderSpec {
    int slot = 0;
    const PropertyRecord* prop = nullptr;  // null: the object id
    const ClassRecord* cls = nullptr;
    bool desc = false;
    bool nocase = false;
};

struct ResultRequest {
    ResultSpec spec;
    const ClassRecord* cls = nullptr;  // Object results
};

class QueryImpl {
public:
    explicit QueryImpl(RepositoryImpl& repo) : repo_(&repo) {}
    ~QueryImpl();

    void addResult(ResultSpec spec, const ClassRecord* cls);
    void addTerm(ConditionTerm term);
    void addJoin(JoinSpec j);
    void markLastJoinOptional();
    void markLastJoinLeft(int optionalSlot);
    void addOrder(OrderSpec o);
    void setLimit(std::optional<std::uint64_t> n);
    std::shared_ptr<CursorState> execute();

private:
    void build();

    RepositoryImpl* repo_;
    std::vector<ResultRequest> results_;
    std::vector<ConditionTerm> terms_;
    std::vector<JoinSpec> joins_;
    std::vector<OrderSpec> orders_;
    std::optional<std::uint64_t> limit_;
    bool dirty_ = true;
    std::uint64_t epoch_ = 0;  // the repository's table epoch the plan was built in
    std::shared_ptr<Plan> plan_;
    rowvault::detail::StatementLease stmt_;
    std::weak_ptr<CursorState> live_;
};

}  // namespace orq::detail
