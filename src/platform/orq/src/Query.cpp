#include <map>

#include <orq/Query.hpp>
#include <orq/Repository.hpp>

#include "Errors.hpp"
#include "QueryInternals.hpp"
#include "RepositoryImpl.hpp"

namespace orq {

namespace detail {

// CursorState

CursorState::CursorState(RepositoryImpl& repo, sqlite3_stmt* stmt, std::shared_ptr<const Plan> plan)
    : repo_(&repo), stmt_(stmt), plan_(std::move(plan)), columns_(plan_->results.size()) {}

CursorState::~CursorState() {
    end();
}

void CursorState::freeRows() {
    for (sqlite3_value* v : values_) sqlite3_value_free(v);
    values_.clear();
    values_.shrink_to_fit();
}

bool CursorState::next() {
    switch (mode_) {
    case Mode::Live: {
        bool row = false;
        try {
            row = repo_->conn().step(stmt_);
        } catch (...) {
            end();
            throw;
        }
        if (!row) {
            end();
            return false;
        }
        fillRow(ColumnSource{stmt_}, *plan_, repo_->conn());
        return true;
    }
    case Mode::Buffered:
        if (columns_ == 0 ? pos_ < values_.size() : pos_ * columns_ < values_.size()) {
            fillRow(RowSource{values_.data() + pos_ * columns_}, *plan_, repo_->conn());
            ++pos_;
            return true;
        }
        end();
        return false;
    case Mode::Done: return false;
    }
    return false;
}

void CursorState::drain() {
    if (mode_ != Mode::Live) return;
    try {
        // A query without result columns still has rows; one null marks each.
        while (repo_->conn().step(stmt_)) {
            if (columns_ == 0) {
                values_.push_back(nullptr);
                continue;
            }
            for (std::size_t i = 0; i < columns_; ++i) {
                sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(stmt_, static_cast<int>(i)));
                if (!v) throw std::bad_alloc();
                values_.push_back(v);
            }
        }
    } catch (...) {
        end();
        throw;
    }
    sqlite3_reset(stmt_);
    stmt_ = nullptr;
    repo_->unregisterCursor(this);
    mode_ = Mode::Buffered;
    pos_ = 0;
}

void CursorState::end() {
    if (mode_ == Mode::Live) {
        sqlite3_reset(stmt_);
        stmt_ = nullptr;
        repo_->unregisterCursor(this);
    }
    mode_ = Mode::Done;
    freeRows();
}

// QueryImpl

namespace {
bool onSlotZero(const ConditionTerm& t) {
    if (t.kind != ConditionTerm::Kind::AnyOf) return t.slot == 0;
    for (const auto& m : t.members) {
        if (!onSlotZero(m)) return false;
    }
    return !t.members.empty();
}
}  // namespace

QueryImpl::~QueryImpl() {
    if (auto c = live_.lock()) c->end();
}

void QueryImpl::addResult(ResultSpec spec, const ClassRecord* cls) {
    results_.push_back(ResultRequest{spec, cls});
    dirty_ = true;
}

void QueryImpl::addTerm(ConditionTerm term) {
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

void QueryImpl::addOrder(OrderSpec o) {
    orders_.push_back(o);
    dirty_ = true;
}

void QueryImpl::setLimit(std::optional<std::uint64_t> n) {
    if (limit_.has_value() != n.has_value()) dirty_ = true;
    limit_ = n;
}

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
        const ClassRecord* target = j.target ? j.target : (j.ref->type == PropertyType::Reference ? j.ref->target : nullptr);
        slots.assign(j.to, target);
    }
    auto q = [](int slot) { return "t" + std::to_string(slot); };
    auto q0 = [](int) { return std::string("s0"); };
    std::string where;
    std::vector<Param> params;
    for (auto& j : joins_) {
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
    std::vector<Param> outerParams, innerParams;
    for (auto& t : terms_) {
        if (!where.empty()) where += " AND ";
        appendTerm(where, params, t, slots, q, false);
        if (onSlotZero(t)) {
            if (!inner.empty()) inner += " AND ";
            appendTerm(inner, innerParams, t, slots, q0, false);
        } else {
            if (!outer.empty()) outer += " AND ";
            appendTerm(outer, outerParams, t, slots, q, false);
        }
    }
    for (auto& o : orders_) slots.assign(o.slot, o.prop ? o.prop->owner : o.cls);
    if (slots.cls.empty()) {
        raiseStore("InvalidQuery", {"no class"}, "the query names no class");
    }
    for (std::size_t s = 0; s < slots.cls.size(); ++s) {
        if (!slots.cls[s]) {
            raiseStore("InvalidQuery", {"slot " + std::to_string(s)},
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
    auto colSql = [&q](const ResultSpec& r) -> std::string {
        switch (r.kind) {
        case ResultSpec::Kind::Object:
        case ResultSpec::Kind::Key: return q(r.slot) + ".\"#id\"";
        case ResultSpec::Kind::Property: return columnExpr(q(r.slot), *r.prop, r.expr);
        case ResultSpec::Kind::Buffer: return q(r.slot) + "." + r.prop->column;
        case ResultSpec::Kind::Count: return "count(*)";
        }
        return "1";
    };
    auto isHeavy = [](const ResultSpec& r) {
        return r.kind == ResultSpec::Kind::Buffer ||
               (r.kind == ResultSpec::Kind::Property && r.expr == ColExpr::Value &&
                (familyOf(*r.prop) == Family::Bytes || familyOf(*r.prop) == Family::HostArray));
    };
    auto selectList = [&colSql](const std::vector<ResultSpec>& cols) {
        std::string list;
        for (const auto& r : cols) list += (list.empty() ? "" : ", ") + colSql(r);
        return list.empty() ? std::string("1") : list;
    };
    bool heavy = false;
    for (auto& r : specs) heavy = heavy || isHeavy(r);

    std::string from = " FROM ";
    for (std::size_t s = 0; s < slots.cls.size(); ++s) {
        from += (s ? ", " : "") + slots.cls[s]->table + " AS " + q(static_cast<int>(s));
    }
    std::string tail;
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
                idOrdered[o.slot] = true;
            }
            order += o.desc ? " DESC" : " ASC";
            lastDesc = o.desc;
        }
        // Ties (and queries without an order) go by object id, in the
        // direction of the last key: an index on the key columns then gives
        // the whole order, since it holds the ids in that order too.
        for (std::size_t s = 0; s < slots.cls.size(); ++s) {
            if (idOrdered[s]) continue;
            order += (order.empty() ? "" : ", ") + q(static_cast<int>(s)) + ".\"#id\"" +
                     (lastDesc ? " DESC" : " ASC");
        }
        tail = " ORDER BY " + order;
        if (limit_) {
            tail += " LIMIT ?";
            plan->hasLimit = true;
        }
    }
    std::string sql = "SELECT " + selectList(specs) + from + (where.empty() ? "" : " WHERE " + where) + tail;
    plan->results = specs;
    // SQLite's sorter would carry every blob of the rows it orders. Then
    // either the slot 0 ids come from a subquery (walked in ascending order,
    // each row looked up), or the rows are ordered without their blobs and
    // each row's blobs are looked up by id afterwards.
    if (!counting && heavy && repo_->sortsRows(sql)) {
        bool rewritten = false;
        if (orders_.empty() && !inner.empty()) {
            std::string alt = "SELECT " + selectList(specs) + from + " WHERE " + outer +
                              (outer.empty() ? "" : " AND ") + "t0.\"#id\" IN (SELECT s0.\"#id\" FROM " +
                              slots.cls[0]->table + " AS s0 WHERE " + inner + ")" + tail;
            if (!repo_->sortsRows(alt)) {
                sql = alt;
                params = std::move(outerParams);
                params.insert(params.end(), innerParams.begin(), innerParams.end());
                rewritten = true;
            }
        }
        if (!rewritten) {
            std::vector<ResultSpec> light;
            std::map<int, std::vector<ResultSpec>> deferred;
            for (auto& r : specs) {
                if (isHeavy(r)) {
                    deferred[r.slot].push_back(r);
                } else {
                    light.push_back(r);
                }
            }
            for (auto& [slot, cols] : deferred) {
                Fetch f;
                f.keyColumn = static_cast<int>(light.size());
                ResultSpec key;
                key.kind = ResultSpec::Kind::Key;
                key.slot = slot;
                light.push_back(key);
                f.results = cols;
                f.stmt = rowvault::detail::StatementLease(
                    repo_->conn(), "SELECT " + selectList(cols) + " FROM " + slots.cls[slot]->table + " AS " +
                                       q(slot) + " WHERE " + q(slot) + ".\"#id\" = ?");
                plan->fetches.push_back(std::move(f));
            }
            sql = "SELECT " + selectList(light) + from + (where.empty() ? "" : " WHERE " + where) + tail;
            plan->results = std::move(light);
        }
    }
    plan->sql = sql;
    plan->params = std::move(params);
    stmt_.release();
    stmt_ = rowvault::detail::StatementLease(repo_->conn(), sql);
    plan_ = std::move(plan);
    dirty_ = false;
}

std::shared_ptr<CursorState> QueryImpl::execute() {
    if (auto c = live_.lock()) {
        if (c->live()) c->drain();
    }
    if (!repo_->isOpen()) repo_->notOpen(nullptr);
    if (dirty_ || !stmt_.valid()) build();
    sqlite3_stmt* st = stmt_.get();
    sqlite3_reset(st);
    int next = bindParams(st, 1, plan_->params);
    if (plan_->hasLimit) {
        std::uint64_t n = *limit_;
        sqlite3_bind_int64(st, next, n > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                             : static_cast<sqlite3_int64>(n));
    }
    auto cs = std::make_shared<CursorState>(*repo_, st, plan_);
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

bool Query::Cursor::getNextResult() { return state_ && state_->next(); }

// Query

Query::Query(Repository& repository) : impl_(std::make_unique<detail::QueryImpl>(repository.impl())) {}
Query::~Query() = default;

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
    if (out.type == detail::CType::Collection) {
        detail::raiseStore("TypeMismatch", {p->name, "CollectionHandle"},
                           "a query cannot give a collection");
    }
    detail::checkTarget(*p, out.type);
    detail::ResultSpec spec;
    spec.kind = detail::ResultSpec::Kind::Property;
    spec.slot = slot;
    spec.prop = p;
    spec.expr = detail::exprFor(*p, out.type);
    spec.out = out;
    impl_->addResult(spec, nullptr);
}

namespace {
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
    t.members = anyOf.terms();
    impl_->addTerm(std::move(t));
}

void Query::addConstraints(const Conditions& conditions) {
    for (const auto& t : conditions.terms()) impl_->addTerm(t);
}

Query& Query::addTerm(detail::ConditionTerm term) {
    impl_->addTerm(std::move(term));
    return *this;
}

void Query::addSubObjectConstraint(const PropertyHandle& reference, const ClassHandle& targetClass,
                                   int referencingSlot, int targetSlot) {
    const detail::PropertyRecord* p = reference.record();
    if (!p) detail::emptyHandle("addSubObjectConstraint");
    if (detail::familyOf(*p) != detail::Family::Integer) {
        detail::raiseStore("InvalidQuery", {p->name}, "property " + p->name + " holds no object ids");
    }
    if (p->type == PropertyType::Reference && targetClass.record() && targetClass.record() != p->target) {
        detail::raiseStore("WrongClass", {p->name, targetClass.name()},
                           "property " + p->name + " refers to " + p->target->name + ", not " +
                               targetClass.name());
    }
    impl_->addJoin(detail::JoinSpec{p, targetClass.record(), referencingSlot, targetSlot});
}

void Query::setOrderByProperty(const PropertyHandle& property, SortOrder order, bool caseInsensitive,
                               int slot) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle("setOrderByProperty");
    if (p->multi) {
        detail::raiseStore("InvalidQuery", {p->name}, "cannot order by a multi-valued property");
    }
    impl_->addOrder(detail::OrderSpec{slot, p, nullptr, order == Descending, caseInsensitive});
}

void Query::setOrderByObjectID(const ClassHandle& cls, SortOrder order, int slot) {
    if (!cls.record()) detail::emptyHandle("setOrderByObjectID");
    impl_->addOrder(detail::OrderSpec{slot, nullptr, cls.record(), order == Descending, false});
}

void Query::setLimit(std::uint64_t maxRows) { impl_->setLimit(maxRows); }
void Query::clearLimit() { impl_->setLimit(std::nullopt); }

Query::Cursor Query::execute() { return Cursor(impl_->execute()); }

}  // namespace orq
