/*
 * Turns a query description into SQL and delivers its rows through a cursor. Query checks its
 * arguments and records results, joins, conditions and orders in QueryImpl, which builds a Plan
 * and a statement on the first execute and again only when the shape or the tables have changed.
 * CursorState steps that statement, and each row goes with the result specs, which carry the
 * caller's variables, to fillRow. Since the statement belongs to the query and is shared by its
 * cursors, an older cursor must first move its remaining rows to a RowBuffer (drain).
 */
#include <algorithm>
#include <functional>
#include <map>

#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "Errors.hpp"
#include "QueryInternals.hpp"
#include "RepositoryImpl.hpp"

namespace orq {

namespace detail {

// RowBuffer

void RowBuffer::append(sqlite3_stmt* st) {
    // Cells of all rows lie in one flat list, columns_ per row, so each column must add exactly
    // one cell, a NULL too.
    for (std::size_t k = 0; k < columns_; ++k) {
        const int col = static_cast<int>(k);
        Cell cell;
        cell.type = sqlite3_column_type(st, col);
        switch (cell.type) {
        case SQLITE_INTEGER: cell.i = sqlite3_column_int64(st, col); break;
        case SQLITE_FLOAT: cell.d = sqlite3_column_double(st, col); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* data = cell.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, col))
                                                        : sqlite3_column_blob(st, col);
            // Asked after the text or blob call, as SQLite requires: fetching the text may convert
            // the value and change its length.
            const int n = sqlite3_column_bytes(st, col);
            // SQLite gives a null pointer for an empty blob as well, so only null with a length
            // above 0 means that memory ran out.
            if (!data && n > 0) throw std::bad_alloc();
            // For text and blobs, i is an offset into arena_, since a pointer would dangle when
            // the arena grows. With an empty arena, "ab" gets offset 0 and size 2; the zero byte
            // follows, so the next value starts at 3.
            cell.i = static_cast<sqlite3_int64>(arena_.size());
            cell.size = static_cast<std::uint32_t>(n);
            if (n > 0) arena_.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
            // Texts are read as C strings too.
            arena_.push_back('\0');
            break;
        }
        default: break;
        }
        cells_.push_back(cell);
    }
    ++rows_;
}

// CursorState

CursorState::CursorState(RepositoryImpl& repo, sqlite3_stmt* stmt, std::shared_ptr<const Plan> plan,
                         rowvault::detail::StatementLease light)
    : repo_(&repo), stmt_(stmt), plan_(std::move(plan)), light_(std::move(light)) {
    // Reads plan_ and not the parameter, which has been moved from. The leases stay in the order
    // of plan_->fetches, which is how fillRow is given both.
    for (const Fetch& f : plan_->fetches) planFetchStmts_.emplace_back(repo_->conn(), f.sql);
}

CursorState::~CursorState() {
    end();
}

// Gives one row per call. Live reads from the shared statement, Buffered from the rows that drain
// saved, and Done keeps answering false, so calls after the end do no harm.
bool CursorState::next() {
    switch (mode_) {
    case Mode::Live: {
        bool row = false;
        try {
            row = repo_->conn().step(stmt_);
        } catch (...) {
            // A failed step ends the cursor before the error leaves, so the statement is reset and
            // the repository no longer lists this cursor.
            end();
            throw;
        }
        if (!row) {
            end();
            return false;
        }
        // Counts the row before it is filled, so a row whose filling throws still counts as given,
        // and drain won't give it again.
        ++delivered_;
        fillRow(ColumnSource{stmt_}, plan_->results, plan_->fetches, planFetchStmts_, repo_->conn());
        return true;
    }
    case Mode::Buffered:
        if (pos_ < rows_.rows()) {
            // The two forms order their columns differently, so buffered rows must be read with
            // the result list, fetches and statements of the form that filled the buffer.
            if (lightRows_) {
                const LightForm& l = *plan_->light;
                fillRow(rows_.row(pos_), l.results, l.fetches, fetchStmts_, repo_->conn());
            } else {
                fillRow(rows_.row(pos_), plan_->results, plan_->fetches, planFetchStmts_, repo_->conn());
            }
            ++pos_;
            return true;
        }
        // Frees the buffer and the fetch statements as soon as the last row has been given, not
        // only on destruction.
        end();
        return false;
    case Mode::Done: return false;
    }
    return false;
}

// Moves a live cursor off the shared statement, keeping the rows not yet given in memory. In any
// other mode it does nothing. If reading fails the cursor is ended, so it can't go on with half
// its rows.
void CursorState::drain() {
    if (mode_ != Mode::Live) return;
    try {
        if (plan_->light) {
            // The light form walks the same rows in the same order (every
            // slot's id is part of the order, so it is total) in the
            // snapshot stmt_ still holds (before its first row nothing has
            // changed since the query ran): the rows already given come
            // first.
            const LightForm& l = *plan_->light;
            sqlite3_stmt* st = light_.get();
            rows_ = RowBuffer(l.results.size());
            for (std::uint64_t seen = 0; repo_->conn().step(st); ++seen) {
                // The light statement starts at the first row, so those already given are skipped.
                // With 5 rows and 2 delivered, seen 0 and 1 are passed over, and 2, 3 and 4 are
                // kept.
                if (seen >= delivered_) rows_.append(st);
            }
            light_.release();
            // Buffered light rows hold ids in place of blobs; these statements look the blobs up
            // as next() reaches each row.
            for (const Fetch& f : l.fetches) fetchStmts_.emplace_back(repo_->conn(), f.sql);
            lightRows_ = true;
        } else {
            // Without a light form the main statement simply goes on from where it stands, so no
            // rows need skipping.
            rows_ = RowBuffer(plan_->results.size());
            while (repo_->conn().step(stmt_)) rows_.append(stmt_);
        }
    } catch (...) {
        end();
        throw;
    }
    // Must follow the reading above, since a reset loses the position. The pointer is dropped, not
    // finalized, because the statement is leased by QueryImpl.
    sqlite3_reset(stmt_);
    stmt_ = nullptr;
    // Reset but kept: a buffer filled from the main statement still uses them in next().
    for (auto& f : planFetchStmts_) sqlite3_reset(f.get());
    repo_->unregisterCursor(this);
    mode_ = Mode::Buffered;
    pos_ = 0;
}

// Can be called in any mode and more than once. Only a live cursor resets the statement and
// unregisters; after drain both are done, and stmt_ may by then serve a newer cursor.
void CursorState::end() {
    if (mode_ == Mode::Live) {
        sqlite3_reset(stmt_);
        stmt_ = nullptr;
        repo_->unregisterCursor(this);
    }
    mode_ = Mode::Done;
    light_.release();
    rows_ = RowBuffer();
    planFetchStmts_.clear();
    fetchStmts_.clear();
}

// QueryImpl

namespace {
// An any-of group counts only if all its members, nested ones included, are on slot 0, because the
// group has to move into the subquery as a whole. An empty group gives false.
bool onSlotZero(const ConditionTerm& t) {
    if (t.kind != ConditionTerm::Kind::AnyOf) return t.slot == 0;
    for (const auto& m : t.members) {
        if (!onSlotZero(m)) return false;
    }
    return !t.members.empty();
}
}  // namespace

QueryImpl::~QueryImpl() {
    // A cursor can outlive its query but steps the query's statement, so it is ended before stmt_
    // is released. live_ is a weak pointer and gives nothing if the cursor is already gone.
    if (auto c = live_.lock()) c->end();
}

// Like the other changes to the query's shape, marks the plan stale; the SQL is built at the next
// execute.
void QueryImpl::addResult(ResultSpec spec, const ClassRecord* cls) {
    results_.push_back(ResultRequest{spec, cls});
    dirty_ = true;
}

void QueryImpl::addTerm(ConditionTerm term) {
    // A kept ObjectIs term is unique per slot: a new one takes the place of the old. Two of them
    // joined by AND could match only if they named the same object, so a query reused for another
    // object would go empty.
    if (term.kind == ConditionTerm::Kind::ObjectIs && term.kept) {
        for (auto& t : terms_) {
            if (t.kind == ConditionTerm::Kind::ObjectIs && t.kept && t.slot == term.slot) {
                t = std::move(term);
                dirty_ = true;
                return;
            }
        }
    }
    terms_.push_back(std::move(term));
    dirty_ = true;
}

void QueryImpl::addJoin(JoinSpec j) {
    joins_.push_back(j);
    dirty_ = true;
}

// Works on the join added last, so it must directly follow a successful addJoin; on an empty list
// back() would be undefined.
void QueryImpl::markLastJoinOptional() {
    joins_.back().optional = true;
    dirty_ = true;
}

// optionalSlot tells which side may be missing. everyMatch selects the plain LEFT JOIN, which
// gives a row for each match, over the form that joins a single object.
void QueryImpl::markLastJoinLeft(int optionalSlot) {
    joins_.back().optional = true;
    joins_.back().everyMatch = true;
    joins_.back().optionalSlotOfLeftJoin = optionalSlot;
    dirty_ = true;
}

void QueryImpl::addOrder(OrderSpec o) {
    orders_.push_back(o);
    dirty_ = true;
}

void QueryImpl::setLimit(std::optional<std::uint64_t> n) {
    // The value is a bound parameter, so going from 10 to 20 keeps the statement; only adding or
    // removing the limit changes the SQL.
    if (limit_.has_value() != n.has_value()) dirty_ = true;
    limit_ = n;
}

// Compiles the recorded parts into a Plan. It settles each slot's class, checks the optional
// slots, writes the conditions, the tables and the order, then chooses how blobs are read. Members
// are replaced only at the end, after these checks, so a rejected query stays dirty and is checked
// again at the next execute.
void QueryImpl::build() {
    if (!repo_->isOpen()) repo_->notOpen(nullptr);
    SlotClasses slots;
    auto plan = std::make_shared<Plan>();
    bool counting = false;
    for (auto& r : results_) {
        if (r.spec.kind == ResultSpec::Kind::Object) {
            slots.assign(r.spec.slot, r.cls);
        } else if (r.spec.kind != ResultSpec::Kind::Count) {
            slots.assign(r.spec.slot, r.spec.prop->owner);
        } else {
            counting = true;
        }
    }
    for (auto& j : joins_) {
        slots.assign(j.from, j.ref->owner);
        // An explicit target class wins. Otherwise a Reference names its own, and other properties
        // leave it null, to be settled by another part of the query or refused below.
        const ClassRecord* target = j.target ? j.target : (j.ref->type == PropertyType::Reference ? j.ref->target : nullptr);
        slots.assign(j.to, target);
    }
    auto q = [](int slot) { return "t" + std::to_string(slot); };
    auto q0 = [](int) { return std::string("s0"); };
    // An optional slot is joined by its optional join alone, to a slot that
    // is not optional, and has no conditions: one in WHERE would drop the
    // rows it is there to keep.
    std::vector<const JoinSpec*> optionalJoin;
    auto isOptional = [&optionalJoin](int slot) {
        return slot >= 0 && static_cast<std::size_t>(slot) < optionalJoin.size() && optionalJoin[slot];
    };
    for (auto& j : joins_) {
        if (!j.optional) continue;
        const int o = j.optionalSlot();
        if (static_cast<std::size_t>(o) >= optionalJoin.size()) optionalJoin.resize(o + 1, nullptr);
        // Rejects a second optional join for the same slot, as one table alias can have only one
        // LEFT JOIN clause, and a join of a slot to itself.
        if (optionalJoin[o] || j.from == j.to) {
            raise(msgid::orqstore::InvalidQuery, {"optional slot " + std::to_string(o)},
                  "slot " + std::to_string(o) + " of the query has more than one optional join");
        }
        optionalJoin[o] = &j;
    }
    // Runs after all optional slots are known, so the order in which joins were added doesn't
    // matter. For example, a left join that keeps optional slot 1 and fills slot 2 is accepted;
    // one that keeps optional slot 2 and fills slot 1 is refused, as the clause for slot 1 is
    // written first.
    for (auto& j : joins_) {
        // A left join may hang on an optional slot that is joined before it
        // (a lower slot), as its LEFT JOIN clause then comes first.
        const bool bad = !j.optional                  ? isOptional(j.from) || isOptional(j.to)
                         : j.everyMatch              ? isOptional(j.keptSlot()) && j.keptSlot() > j.optionalSlot()
                                                     : isOptional(j.referred());
        if (bad) {
            raise(msgid::orqstore::InvalidQuery, {"optional slot joined again"},
                  "an optional slot of the query is joined by another join");
        }
    }
    // A std::function so that it can call itself for nested groups; one member on an optional slot
    // is enough to refuse the whole group.
    std::function<bool(const ConditionTerm&)> onOptional = [&](const ConditionTerm& t) {
        if (t.kind != ConditionTerm::Kind::AnyOf) return isOptional(t.slot);
        return std::any_of(t.members.begin(), t.members.end(), onOptional);
    };
    for (auto& t : terms_) {
        if (onOptional(t)) {
            raise(msgid::orqstore::InvalidQuery, {"condition on an optional slot"},
                  "a condition names an optional slot of the query");
        }
    }
    std::string where;
    std::vector<Param> params;
    // Inner joins become WHERE terms. They add no parameters, so the placeholders still follow the
    // order of terms_.
    for (auto& j : joins_) {
        if (j.optional) continue;
        if (!where.empty()) where += " AND ";
        if (j.ref->multi) {
            // The member (target slot) names the owner through its back reference.
            where += q(j.to) + "." + j.ref->inverse->column + " = " + q(j.from) + ".\"#id\"";
        } else {
            where += q(j.from) + "." + j.ref->column + " = " + q(j.to) + ".\"#id\"";
        }
    }
    // The same conditions split for the id-order form (below): those on slot
    // 0 alone go into a subquery over slot 0's table.
    std::string outer = where, inner;
    // Each text has its own parameter list, because splitting the terms changes the order of the
    // placeholders.
    std::vector<Param> outerParams, innerParams;
    for (auto& t : terms_) {
        if (!where.empty()) where += " AND ";
        // Each term is rendered twice: here for the plain form, and below into inner or outer. The
        // inner copy uses the alias s0, so that it names the subquery's table and not the outer
        // t0.
        appendTerm(where, params, t, slots, q, false);
        if (onSlotZero(t)) {
            if (!inner.empty()) inner += " AND ";
            appendTerm(inner, innerParams, t, slots, q0, false);
        } else {
            if (!outer.empty()) outer += " AND ";
            appendTerm(outer, outerParams, t, slots, q, false);
        }
    }
    // An order can be the only part that names a slot; registering its class here puts that slot's
    // table into the query.
    for (auto& o : orders_) slots.assign(o.slot, o.prop ? o.prop->owner : o.cls);
    if (slots.cls.empty()) {
        raise(msgid::orqstore::InvalidQuery, {"no class"}, "the query names no class");
    }
    for (std::size_t s = 0; s < slots.cls.size(); ++s) {
        // Slots must be used without gaps: a query on slots 0 and 2 alone fails here for slot 1.
        if (!slots.cls[s]) {
            raise(msgid::orqstore::InvalidQuery, {"slot " + std::to_string(s)},
                  "slot " + std::to_string(s) + " of the query has no class");
        }
        repo_->usable(slots.cls[s]);
    }

    // Result columns, with the slot classes filled in.
    std::vector<ResultSpec> specs;
    for (auto& r : results_) {
        ResultSpec spec = r.spec;
        if (spec.kind == ResultSpec::Kind::Object) spec.cls = slots.cls[spec.slot];
        specs.push_back(spec);
    }
    auto colSql = [&q, &isOptional](const ResultSpec& r) -> std::string {
        switch (r.kind) {
        case ResultSpec::Kind::Object:
        case ResultSpec::Kind::Key: return q(r.slot) + ".\"#id\"";
        case ResultSpec::Kind::Property:
            // A stored NULL real reads as NaN; an unmatched optional slot as 0.
            if (isOptional(r.slot) && familyOf(*r.prop) == Family::Real) {
                return "CASE WHEN " + q(r.slot) + ".\"#id\" IS NULL THEN 0.0 ELSE " +
                       columnExpr(q(r.slot), *r.prop, r.expr) + " END";
            }
            return columnExpr(q(r.slot), *r.prop, r.expr);
        case ResultSpec::Kind::Buffer: return q(r.slot) + "." + r.prop->column;
        case ResultSpec::Kind::Count: return "count(*)";
        }
        return "1";
    };
    // Heavy means that the column reads the content of a blob or host array. Expressions other
    // than Value don't count, even on such a property.
    auto isHeavy = [](const ResultSpec& r) {
        return r.kind == ResultSpec::Kind::Buffer ||
               (r.kind == ResultSpec::Kind::Property && r.expr == ColExpr::Value &&
                (familyOf(*r.prop) == Family::Bytes || familyOf(*r.prop) == Family::HostArray));
    };
    auto selectList = [&colSql](const std::vector<ResultSpec>& cols) {
        std::string list;
        for (const auto& r : cols) list += (list.empty() ? "" : ", ") + colSql(r);
        // A query without results still needs a column, so it selects the constant 1 and can be
        // used to step over matching rows.
        return list.empty() ? std::string("1") : list;
    };
    bool heavy = false;
    for (auto& r : specs) heavy = heavy || isHeavy(r);

    std::string from = " FROM ";
    bool firstTable = true;
    for (std::size_t s = 0; s < slots.cls.size(); ++s) {
        // Optional slots are left out of the comma list and added after it, so that their ON
        // clauses can name the tables listed before them.
        if (isOptional(static_cast<int>(s))) continue;
        from += (firstTable ? "" : ", ") + tableOf(*slots.cls[s]) + " AS " + q(static_cast<int>(s));
        firstTable = false;
    }
    // The first referring object by id, looked up through the index on
    // the referring column (a plain LEFT JOIN would repeat the row once
    // per referring object).
    for (std::size_t s = 0; s < optionalJoin.size(); ++s) {
        // The index in optionalJoin is the slot number, so the clauses are written in ascending
        // slot order, on which the check of chained left joins above relies.
        const JoinSpec* j = optionalJoin[s];
        if (!j) continue;
        const std::string& table = tableOf(*slots.cls[s]);
        const std::string& column = j->ref->multi ? j->ref->inverse->column : j->ref->column;
        const std::string o = q(static_cast<int>(s));
        // With matches 4, 7 and 9 this form gives three rows, while the one below gives a single
        // row, with object 4.
        if (j->everyMatch) {
            const std::string on = j->ref->multi ? q(j->to) + "." + j->ref->inverse->column + " = " + q(j->from) + ".\"#id\""
                                                 : q(j->from) + "." + j->ref->column + " = " + q(j->to) + ".\"#id\"";
            from += " LEFT JOIN " + table + " AS " + o + " ON " + on;
            continue;
        }
        from += " LEFT JOIN " + table + " AS " + o + " ON " + o + ".\"#id\" = (SELECT min(m.\"#id\") FROM " +
                table + " AS m WHERE m." + column + " = " + q(j->referred()) + ".\"#id\")";
    }
    std::string tail;
    // A count gives a single row, so it gets neither an order nor a limit; hasLimit stays false
    // and a limit that was set is not bound.
    if (!counting) {
        std::string order;
        std::vector<bool> idOrdered(slots.cls.size(), false);
        bool lastDesc = false;
        for (auto& o : orders_) {
            order += order.empty() ? "" : ", ";
            if (o.prop) {
                order += q(o.slot) + "." + o.prop->column;
                Family f = familyOf(*o.prop);
                if (o.nocase && f == Family::Text) order += " COLLATE NOCASE";
            } else {
                order += q(o.slot) + ".\"#id\"";
                // Remembers that this slot's id is already a key, so the loop below doesn't add it
                // again.
                idOrdered[o.slot] = true;
            }
            order += o.desc ? " DESC" : " ASC";
            lastDesc = o.desc;
        }
        // Ties (and queries without an order) go by object id, in the
        // direction of the last key: an index on the key columns then gives
        // the whole order, since it holds the ids in that order too.
        // An optional slot's object follows from the others' and adds no key.
        for (std::size_t s = 0; s < slots.cls.size(); ++s) {
            // Two slots ordered by a property of slot 0, descending, give: t0.column DESC,
            // t0."#id" DESC, t1."#id" DESC. Because the ids make the order total, drain can find
            // its place again by counting rows.
            if (idOrdered[s] || isOptional(static_cast<int>(s))) continue;
            order += (order.empty() ? "" : ", ") + q(static_cast<int>(s)) + ".\"#id\"" +
                     (lastDesc ? " DESC" : " ASC");
        }
        tail = " ORDER BY " + order;
        if (limit_) {
            // The last placeholder of the statement in each form, so execute binds the limit after
            // all condition parameters.
            tail += " LIMIT ?";
            plan->hasLimit = true;
        }
    }
    // What follows the select list; the light form shares it, and with it
    // the rows, their order and the parameters.
    std::string body = from + (where.empty() ? "" : " WHERE " + where) + tail;
    // Heavy columns moved to lookups by id, each slot's id in their place.
    auto lightForm = [&](const std::vector<ResultSpec>& cols) {
        LightForm l;
        // Groups the heavy columns by slot, so a row needs one lookup per slot, however many blobs
        // are read from it.
        std::map<int, std::vector<ResultSpec>> deferred;
        for (auto& r : cols) {
            if (isHeavy(r)) {
                deferred[r.slot].push_back(r);
            } else {
                l.results.push_back(r);
            }
        }
        for (auto& [slot, heavyCols] : deferred) {
            Fetch f;
            // The position the key is about to take. With name, blob and size on slot 0, the
            // results become name, size, key, and keyColumn is 2. Moving columns is harmless,
            // since each spec carries its own destination.
            f.keyColumn = static_cast<int>(l.results.size());
            ResultSpec key;
            key.kind = ResultSpec::Kind::Key;
            key.slot = slot;
            l.results.push_back(key);
            f.results = heavyCols;
            f.sql = "SELECT " + selectList(heavyCols) + " FROM " + tableOf(*slots.cls[slot]) + " AS " + q(slot) +
                    " WHERE " + q(slot) + ".\"#id\" = ?";
            l.fetches.push_back(std::move(f));
        }
        l.sql = "SELECT " + selectList(l.results) + body;
        return l;
    };
    std::vector<ResultSpec> mainCols = specs;
    // SQLite's sorter would carry every blob of the rows it orders. Then
    // either the slot 0 ids come from a subquery (walked in ascending order,
    // each row looked up), or the rows are ordered without their blobs and
    // each row's blobs are looked up by id afterwards.
    if (!counting && heavy && repo_->sortsRows("SELECT " + selectList(specs) + body)) {
        bool rewritten = false;
        // The subquery form fits only the default id order, and needs at least one condition on
        // slot 0 to put inside.
        if (orders_.empty() && !inner.empty()) {
            std::string alt = from + " WHERE " + outer + (outer.empty() ? "" : " AND ") +
                              "t0.\"#id\" IN (SELECT s0.\"#id\" FROM " + tableOf(*slots.cls[0]) +
                              " AS s0 WHERE " + inner + ")" + tail;
            // Tried on the real database: the rewrite is taken only if SQLite then reads the rows
            // without sorting; otherwise the blobs are deferred.
            if (!repo_->sortsRows("SELECT " + selectList(specs) + alt)) {
                // lightForm reads body when it is called, so a light form made below also gets
                // this text and the matching parameter order.
                body = alt;
                params = std::move(outerParams);
                // The subquery stands behind the outer conditions, so its values go last. With two
                // outer values and one inner value, the inner one is number 3.
                params.insert(params.end(), innerParams.begin(), innerParams.end());
                rewritten = true;
            }
        }
        if (!rewritten) {
            // Makes the deferred form the main statement. No heavy column is left in mainCols
            // then, so no separate light form is added below.
            LightForm l = lightForm(specs);
            mainCols = std::move(l.results);
            plan->fetches = std::move(l.fetches);
        }
    }
    // A cursor that must keep its rows when a write comes keeps them
    // without the blobs the main statement reads (see CursorState::drain).
    if (!counting && std::any_of(mainCols.begin(), mainCols.end(), isHeavy)) plan->light = lightForm(mainCols);
    plan->sql = "SELECT " + selectList(mainCols) + body;
    plan->results = std::move(mainCols);
    plan->params = std::move(params);
    stmt_.release();
    stmt_ = rowvault::detail::StatementLease(repo_->conn(), plan->sql);
    plan_ = std::move(plan);
    // Set only after the statement has been prepared, so a failure there leads to a new build and
    // not to the use of a stale plan.
    dirty_ = false;
    // Compared in execute, so that the query is rebuilt once the repository's table epoch has
    // moved on.
    epoch_ = repo_->tableEpoch();
}

// Starts a run and returns its cursor without reading a row. Only one cursor at a time can be live
// on the statement.
std::shared_ptr<CursorState> QueryImpl::execute() {
    if (auto c = live_.lock()) {
        // The earlier cursor must save its rows before the statement is reset or rebuilt, or it
        // would lose them.
        if (c->live()) c->drain();
    }
    if (!repo_->isOpen()) repo_->notOpen(nullptr);
    if (dirty_ || !stmt_.valid() || epoch_ != repo_->tableEpoch()) build();
    // Used for the main and the light statement alike, as both share the text behind the select
    // list and thus the placeholders.
    auto bind = [this](sqlite3_stmt* st) {
        int next = bindParams(st, 1, plan_->params);
        if (plan_->hasLimit) {
            // Reads the limit now, so a value changed since the plan was built takes effect.
            // hasLimit guarantees that there is one.
            std::uint64_t n = *limit_;
            // SQLite binds signed 64-bit integers; a larger limit is cut to INT64_MAX, where a
            // plain cast would turn it negative, which SQLite takes as no limit.
            sqlite3_bind_int64(st, next, n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                                 : static_cast<sqlite3_int64>(n));
        }
    };
    sqlite3_stmt* st = stmt_.get();
    // SQLite refuses to bind to a statement that is in the middle of its rows.
    sqlite3_reset(st);
    bind(st);
    // Bound now, while the condition values are those of this execution;
    // stepped only if a write comes while the cursor is live.
    rowvault::detail::StatementLease light;
    if (plan_->light) {
        light = rowvault::detail::StatementLease(repo_->conn(), plan_->light->sql);
        bind(light.get());
    }
    // Shares the plan, so a later build, which installs a new one, doesn't change the result list
    // this cursor reads with.
    auto cs = std::make_shared<CursorState>(*repo_, st, plan_, std::move(light));
    // Lets the repository reach the cursor by raw pointer; drain and end take it off again, and
    // the destructor calls end.
    repo_->registerCursor(cs.get());
    live_ = cs;
    return cs;
}

}  // namespace detail

// Query::Cursor

Query::Cursor::Cursor() = default;
Query::Cursor::Cursor(std::shared_ptr<detail::CursorState> state) : state_(std::move(state)) {}
Query::Cursor::Cursor(Cursor&&) noexcept = default;
Query::Cursor& Query::Cursor::operator=(Cursor&&) noexcept = default;
Query::Cursor::~Cursor() = default;

// A default-constructed or moved-from cursor has no state and reports no rows.
bool Query::Cursor::getNextResult() { return state_ && state_->next(); }

// Query

Query::Query(Repository& repository) : impl_(std::make_unique<detail::QueryImpl>(repository.impl())) {}
Query::~Query() = default;

// Keeps the address of out, so the variable must live as long as rows are fetched. The class also
// settles which table the slot stands for.
void Query::addResultObject(const ClassHandle& cls, ObjectHandle* out, int slot) {
    if (!cls.record()) detail::emptyHandle("addResultObject");
    if (!out) detail::emptyHandle("addResultObject (null variable)");
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Object;
    spec.slot = slot;
    spec.out = detail::MutableRef{detail::CType::Object, out};
    impl_->addResult(spec, cls.record());
}

void Query::addResult(const PropertyHandle& property, detail::MutableRef out, int slot) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle("addResultProperty");
    if (!out.ptr) detail::emptyHandle("addResultProperty (null variable)");
    // A collection has no column of its own to select, so it is refused before the general type
    // check.
    if (out.type == detail::CType::Collection) {
        detail::raise(msgid::orqstore::TypeMismatch, {p->name, "CollectionHandle"},
                      "a query cannot give a collection");
    }
    detail::checkTarget(*p, out.type);
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Property;
    spec.slot = slot;
    spec.prop = p;
    // The SQL expression depends on the variable's type as well as on the property, so it is fixed
    // here, where both are known.
    spec.expr = detail::exprFor(*p, out.type);
    spec.out = out;
    impl_->addResult(spec, nullptr);
}

void Query::addResultProperty(const PropertyHandle& property, BlobView* out, int slot) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle("addResultProperty");
    if (!out) detail::emptyHandle("addResultProperty (null variable)");
    // The only results with a BlobView destination come from here, and just for single-valued
    // properties of the Bytes family.
    if (p->multi || detail::familyOf(*p) != detail::Family::Bytes) {
        detail::raise(msgid::orqstore::TypeMismatch, {p->name, "BlobView"},
                      "property " + p->name + " is not a blob");
    }
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Property;
    spec.slot = slot;
    spec.prop = p;
    spec.expr = detail::ColExpr::Value;
    spec.out = detail::MutableRef{detail::CType::BlobView, out};
    impl_->addResult(spec, nullptr);
}

namespace {
// Common part of the two buffer overloads, which differ only in the type of the count variable;
// countType records it, as count itself is a void pointer.
detail::ResultSpec bufferSpec(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                              void* count, detail::CType countType, int slot) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle("addResultProperty");
    if (!count) detail::emptyHandle("addResultProperty (null count)");
    detail::Family f = detail::familyOf(*p);
    if (p->multi || f == detail::Family::Integer || f == detail::Family::Real) {
        detail::checkTarget(*p, detail::CType::BlobView);
    }
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Buffer;
    spec.slot = slot;
    spec.prop = p;
    // A null buffer gets capacity 0, as in ObjectHandle::getPropertyValue; the count variable is
    // still required.
    spec.capacity = buffer ? capacity : 0;
    spec.buffer = buffer;
    spec.count = count;
    spec.countType = countType;
    return spec;
}
}  // namespace

void Query::addResultProperty(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                              std::uint32_t* count, int slot) {
    impl_->addResult(bufferSpec(property, capacity, buffer, count, detail::CType::UInt32, slot), nullptr);
}

void Query::addResultProperty(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                              std::int32_t* count, int slot) {
    impl_->addResult(bufferSpec(property, capacity, buffer, count, detail::CType::Int32, slot), nullptr);
}

namespace {
// Needs neither a property nor a class. The counted table has to be named by another part of the
// query, or build refuses it.
detail::ResultSpec countSpec(void* out, detail::CType t) {
    if (!out) detail::emptyHandle("addResultCount (null variable)");
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Count;
    spec.out = detail::MutableRef{t, out};
    spec.countType = t;
    return spec;
}
}  // namespace

void Query::addResultCount(std::int32_t* count) { impl_->addResult(countSpec(count, detail::CType::Int32), nullptr); }
void Query::addResultCount(std::int64_t* count) { impl_->addResult(countSpec(count, detail::CType::Int64), nullptr); }
void Query::addResultCount(std::uint64_t* count) { impl_->addResult(countSpec(count, detail::CType::UInt64), nullptr); }

void Query::addConstraint(const AnyOfCondition& anyOf) {
    detail::ConditionTerm t;
    t.kind = detail::ConditionTerm::Kind::AnyOf;
    // The members go in as one term, so the group stands as a single condition beside the others,
    // which are joined by AND.
    t.members = anyOf.terms();
    impl_->addTerm(std::move(t));
}

void Query::addConstraints(const Conditions& conditions) {
    // Each condition becomes a term of its own, so the rule in QueryImpl::addTerm that replaces
    // kept ObjectIs terms applies to them too.
    for (const auto& t : conditions.terms()) impl_->addTerm(t);
}

Query& Query::addTerm(detail::ConditionTerm term) {
    impl_->addTerm(std::move(term));
    return *this;
}

// Joins two slots through a property that holds object ids. If a check fails, nothing is added to
// the query.
void Query::addSubObjectConstraint(const PropertyHandle& reference, const ClassHandle& targetClass,
                                   int referencingSlot, int targetSlot) {
    const detail::PropertyRecord* p = reference.record();
    if (!p) detail::emptyHandle("addSubObjectConstraint");
    if (detail::familyOf(*p) != detail::Family::Integer) {
        detail::raise(msgid::orqstore::InvalidQuery, {p->name}, "property " + p->name + " holds no object ids");
    }
    // Only a typed Reference fixes its target, so only there can a given class be wrong; another
    // integer property takes the class the caller names.
    if (p->type == PropertyType::Reference && targetClass.record() && targetClass.record() != p->target) {
        detail::raise(msgid::orqstore::WrongClass, {p->name, targetClass.name()},
                      "property " + p->name + " refers to " + p->target->name + ", not " +
                          targetClass.name());
    }
    impl_->addJoin(detail::JoinSpec{p, targetClass.record(), referencingSlot, targetSlot, false});
}

void Query::addOptionalSubObjectConstraint(const PropertyHandle& reference, const ClassHandle& targetClass,
                                           int referencingSlot, int targetSlot) {
    addSubObjectConstraint(reference, targetClass, referencingSlot, targetSlot);
    // Marks the join that the line above has just added; if that call throws, no older join is
    // marked by mistake.
    impl_->markLastJoinOptional();
}

void Query::addLeftJoin(const PropertyHandle& reference, const ClassHandle& targetClass, int referencingSlot,
                        int targetSlot, int optionalSlot) {
    // Checked before the join is added, so a refused call doesn't leave an inner join behind.
    if (optionalSlot != referencingSlot && optionalSlot != targetSlot) {
        detail::raise(msgid::orqstore::InvalidQuery, {"optional slot " + std::to_string(optionalSlot)},
                      "the optional slot of a left join is neither of its slots");
    }
    addSubObjectConstraint(reference, targetClass, referencingSlot, targetSlot);
    impl_->markLastJoinLeft(optionalSlot);
}

// Orders are applied in the order of the calls, the first being the main key. caseInsensitive
// matters only for text properties; build ignores it for others.
void Query::setOrderByProperty(const PropertyHandle& property, SortOrder order, bool caseInsensitive,
                               int slot) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle("setOrderByProperty");
    if (p->multi) {
        detail::raise(msgid::orqstore::InvalidQuery, {p->name}, "cannot order by a multi-valued property");
    }
    impl_->addOrder(detail::OrderSpec{slot, p, nullptr, order == Descending, caseInsensitive});
}

void Query::setOrderByObjectID(const ClassHandle& cls, SortOrder order, int slot) {
    if (!cls.record()) detail::emptyHandle("setOrderByObjectID");
    // Records the class instead of a property, which build takes as an order by the slot's id.
    impl_->addOrder(detail::OrderSpec{slot, nullptr, cls.record(), order == Descending, false});
}

void Query::setLimit(std::uint64_t maxRows) { impl_->setLimit(maxRows); }
// Removing the limit changes the SQL, so the next execute builds the statement anew.
void Query::clearLimit() { impl_->setLimit(std::nullopt); }

Query::Cursor Query::execute() { return Cursor(impl_->execute()); }

}  // namespace orq
