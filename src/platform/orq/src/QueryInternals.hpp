#pragma once

#include <cstdint>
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

// Columns of one slot read by id after the row is known (blobs of rows that
// SQLite would otherwise sort with their bytes).
struct Fetch {
    int keyColumn = 0;  // the main statement's column holding the slot's id
    std::vector<ResultSpec> results;
    rowvault::detail::StatementLease stmt;
};

// A built statement and its bindings; immutable once built, shared with the
// cursors of its executions.
struct Plan {
    std::string sql;
    std::vector<ResultSpec> results;  // the main statement's columns, in order
    std::vector<Param> params;
    bool hasLimit = false;
    std::vector<Fetch> fetches;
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

template <class Src>
void fillRow(const Src& s, const Plan& plan, rowvault::detail::Connection& conn) {
    fillColumns(s, plan.results);
    for (const Fetch& f : plan.fetches) {
        sqlite3_stmt* st = f.stmt.get();
        if (!st) continue;
        sqlite3_bind_int64(st, 1, s.i64(f.keyColumn));
        struct Reset {
            sqlite3_stmt* st;
            ~Reset() { sqlite3_reset(st); }
        } reset{st};
        // A row deleted since it was ordered leaves its variables alone.
        if (conn.step(st)) fillColumns(ColumnSource{st}, f.results);
    }
}

// One execution of a query: stepping its statement (live), replaying rows
// taken into memory (buffered), or finished.
class CursorState {
public:
    CursorState(RepositoryImpl& repo, sqlite3_stmt* stmt, std::shared_ptr<const Plan> plan);
    ~CursorState();
    CursorState(const CursorState&) = delete;
    CursorState& operator=(const CursorState&) = delete;

    bool next();
    // Takes the remaining rows into memory and lets go of the statement.
    void drain();
    // Ends the execution; later next() calls return false.
    void end();
    bool live() const { return mode_ == Mode::Live; }

private:
    enum class Mode { Live, Buffered, Done };
    void freeRows();

    RepositoryImpl* repo_;
    sqlite3_stmt* stmt_;
    std::shared_ptr<const Plan> plan_;
    Mode mode_ = Mode::Live;
    std::vector<sqlite3_value*> values_;  // buffered rows, column-major per row
    std::size_t columns_ = 0;
    std::size_t pos_ = 0;
};

struct JoinSpec {
    const PropertyRecord* ref = nullptr;
    const ClassRecord* target = nullptr;
    int from = 0;
    int to = 0;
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
    std::shared_ptr<Plan> plan_;
    rowvault::detail::StatementLease stmt_;
    std::weak_ptr<CursorState> live_;
};

}  // namespace orq::detail
