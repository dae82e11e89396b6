/*
 * Inserts, updates and deletes the rows of one class. The builder, updater and deleter are thin
 * fronts that pass their calls to a WriterImpl of their own. Callers first bind sources and add
 * conditions, which are only recorded; the create, modify or delete call then checks that the
 * repository is usable, prepares SQL if bindings, conditions or the table epoch changed, binds the
 * values and runs it. Sources are read again on each run, so a caller can change a bound variable
 * and run again without new SQL.
 */
#include <orq/BulkDeleter.hpp>
#include <orq/ObjectBuilder.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Repository.hpp>

#include "Errors.hpp"
#include "RepositoryImpl.hpp"
#include "SqlBuild.hpp"

namespace orq {

namespace detail {

// The shared state of builders, updaters and deleters: the class, the bound
// sources, the conditions and the prepared statements (rebuilt only when the
// set of bound properties or conditions changes).
class WriterImpl {
public:
    // Making a writer checks nothing: an empty class (or a closed repository)
    // is refused when the writer is used, by each operation's usable().
    WriterImpl(const ClassHandle& cls, Repository& repo) : repo_(&repo.impl()), cls_(cls) {}

    RepositoryImpl& repo() { return *repo_; }
    const ClassRecord* cls() const { return cls_.record(); }
    const ClassHandle& handle() const { return cls_; }

    // Keeps the pointer to the caller's variable, not its value, so the variable must live until
    // the last run that uses it. The property must belong to exactly this writer's class.
    void bind(const PropertyHandle& property, ValueRef source) {
        if (!cls()) emptyHandle("setPropertyValueSource");
        const PropertyRecord* p = property.record();
        if (!p) emptyHandle("setPropertyValueSource");
        if (p->owner != cls()) {
            raise(msgid::orqstore::WrongClass, {p->name, cls()->name},
                  "property " + p->name + " is not a property of " + cls()->name);
        }
        if (!source.ptr) emptyHandle("setPropertyValueSource (null variable)");
        checkSource(*p, source.type);
        // A property has one entry at most, so no column appears twice in the SQL. Binding it
        // again keeps its position and, if the type is the same, the prepared statement too.
        for (auto& s : sources_) {
            if (s.first == p) {
                if (s.second.type != source.type) dirty_ = true;
                s.second = source;
                return;
            }
        }
        sources_.emplace_back(p, source);
        dirty_ = true;
    }

    // A property that is not bound is ignored, and so is an empty handle, because bind stores no
    // null record.
    void unbind(const PropertyHandle& property) {
        for (auto it = sources_.begin(); it != sources_.end(); ++it) {
            if (it->first == property.record()) {
                sources_.erase(it);
                dirty_ = true;
                return;
            }
        }
    }

    void unbindAll() {
        // With nothing bound the SQL would not change, so the prepared statement is kept.
        if (!sources_.empty()) dirty_ = true;
        sources_.clear();
    }

    // The term is not checked here: a wrong slot or class raises when whereSql builds the text.
    // Terms add up, joined by AND.
    void addTerm(ConditionTerm t) {
        terms_.push_back(std::move(t));
        dirty_ = true;
    }

    // INSERT INTO t("#id", bound...) VALUES(?, ...)
    ObjectHandle create() {
        RepositoryImpl& r = *repo_;
        r.usable(cls());
        ImplicitTransaction txn(r);
        // Comes before the epoch test so that a change of epoch made in this call is noticed
        // below.
        r.beforeWrite(*cls());
        if (dirty_ || !main_.valid() || epoch_ != r.tableEpoch()) {
            // With a and b bound the text is INSERT INTO T("#id", a, b) VALUES(?, ?, ?). With
            // nothing bound it is still valid and inserts the id alone.
            std::string sql = "INSERT INTO " + tableOf(*cls()) + "(\"#id\"";
            std::string values = "VALUES(?";
            for (auto& s : sources_) {
                sql += ", " + s.first->column;
                values += ", ?";
            }
            main_ = rowvault::detail::StatementLease(r.conn(), sql + ") " + values + ")");
            // Cleared only once the lease exists, so a failed prepare is tried again on the next
            // call.
            dirty_ = false;
            epoch_ = r.tableEpoch();
        }
        // Taken after the statement is ready, so a failed prepare uses up no id.
        std::int32_t id = r.allocateId();
        sqlite3_stmt* st = main_.get();
        {
            // The inner block destroys the guard before the commit. Placeholder 1 is the id, so
            // the sources start at 2.
            ResetGuard g(st);
            sqlite3_bind_int64(st, 1, id);
            int idx = 2;
            for (auto& s : sources_) bindValue(st, idx++, *s.first, s.second, false);
            r.conn().step(st);
        }
        // Skipped when a bind or the step throws, and no handle is returned then.
        txn.commit();
        return ObjectHandle(id, cls());
    }

    // UPDATE t SET bound... WHERE "#id" = ?
    void modify(const ObjectHandle& object) {
        RepositoryImpl& r = *repo_;
        r.usable(cls());
        // A handle without a class record passes and is matched by its id alone. The check comes
        // before the early return, so a wrong class raises even with nothing bound.
        if (object.classRecord() && object.classRecord() != cls()) {
            raise(msgid::orqstore::WrongClass, {object.getClass().name(), cls()->name},
                  "object " + std::to_string(object.getID()) + " is not of class " + cls()->name);
        }
        // An UPDATE needs at least one assignment. The object's existence is not checked in this
        // case.
        if (sources_.empty()) return;
        r.beforeWrite(*cls());
        if (dirty_ || !main_.valid() || epoch_ != r.tableEpoch()) {
            main_ = rowvault::detail::StatementLease(r.conn(), "UPDATE " + tableOf(*cls()) + " SET " +
                                                                   assignments() + " WHERE \"#id\" = ?");
            dirty_ = false;
            epoch_ = r.tableEpoch();
        }
        sqlite3_stmt* st = main_.get();
        int idx = 1;
        for (auto& s : sources_) bindValue(st, idx++, *s.first, s.second, false);
        sqlite3_bind_int64(st, idx, object.getID());
        // SQLite counts a row that an UPDATE matches even when the new values equal the old, so an
        // unchanged row is not reported as missing.
        if (r.run(st) == 0) {
            raise(msgid::orqstore::NoSuchObject, {cls()->name, object.getID()},
                  "no object " + std::to_string(object.getID()) + " of class " + cls()->name);
        }
    }

    // UPDATE t SET bound... WHERE conditions
    std::uint64_t modifyWhere() {
        RepositoryImpl& r = *repo_;
        r.usable(cls());
        // Returns before whereSql, so with nothing bound the conditions are not checked either.
        if (sources_.empty()) return 0;
        r.beforeWrite(*cls());
        if (dirty_ || !main_.valid() || epoch_ != r.tableEpoch()) {
            std::string where = whereSql();
            main_ = rowvault::detail::StatementLease(
                r.conn(), "UPDATE " + tableOf(*cls()) + " SET " + assignments() + where);
            dirty_ = false;
            epoch_ = r.tableEpoch();
        }
        sqlite3_stmt* st = main_.get();
        int idx = 1;
        for (auto& s : sources_) bindValue(st, idx++, *s.first, s.second, false);
        // SET comes before WHERE in the text, so the conditions continue where the sources end:
        // after two sources they start at 3.
        bindParams(st, idx, params_);
        return r.run(st);
    }

    // DELETE FROM t WHERE conditions. Collections need no work of their own:
    // they are views of their members' back references.
    std::uint64_t deleteWhere() {
        RepositoryImpl& r = *repo_;
        r.usable(cls());
        r.beforeWrite(*cls());
        if (dirty_ || !main_.valid() || epoch_ != r.tableEpoch()) {
            // Without terms this is empty, and the DELETE then removes every row of the table.
            std::string where = whereSql();
            main_ = rowvault::detail::StatementLease(r.conn(), "DELETE FROM " + tableOf(*cls()) + where);
            dirty_ = false;
            epoch_ = r.tableEpoch();
        }
        bindParams(main_.get(), 1, params_);
        return r.run(main_.get());
    }

private:
    // Gives "a = ?, b = ?" in the order of sources_, which the binding loops follow too. Callers
    // return early when nothing is bound.
    std::string assignments() const {
        std::string a;
        for (auto& s : sources_) a += (a.empty() ? "" : ", ") + s.first->column + " = ?";
        return a;
    }

    // Builds the text and refills params_ to match it; the two are only valid together.
    std::string whereSql() {
        SlotClasses slots;
        // Slot 0 is fixed to the writer's class first, so a term on another class raises
        // WrongClass.
        slots.assign(0, cls());
        // Without this a rebuild would keep the old entries: one term built twice would leave two
        // params for one "?".
        params_.clear();
        std::string where;
        const std::string table = tableOf(*cls());
        // UPDATE and DELETE name a single table without an alias, so the table name itself is the
        // qualifier and the slot is ignored.
        auto qual = [&table](int) { return table; };
        for (auto& t : terms_) {
            if (!where.empty()) where += " AND ";
            appendTerm(where, params_, t, slots, qual, true);
        }
        return where.empty() ? std::string() : " WHERE " + where;
    }

    // Not owned: the repository must outlive the writer.
    RepositoryImpl* repo_;
    ClassHandle cls_;
    // Their order sets both the column order and the placeholder numbers.
    std::vector<std::pair<const PropertyRecord*, ValueRef>> sources_;
    std::vector<ConditionTerm> terms_;
    std::vector<Param> params_;
    // Starts true so that the first run builds its statement.
    bool dirty_ = true;
    std::uint64_t epoch_ = 0;  // the repository's table epoch main_ was built in
    rowvault::detail::StatementLease main_;
};

}  // namespace detail

// ObjectBuilder

ObjectBuilder::ObjectBuilder(const ClassHandle& cls, Repository& repository)
    : impl_(std::make_unique<detail::WriterImpl>(cls, repository)) {}
// Defaulted here, where WriterImpl is a complete type, as deleting impl_ requires.
ObjectBuilder::~ObjectBuilder() = default;
void ObjectBuilder::bind(const PropertyHandle& property, detail::ValueRef source) { impl_->bind(property, source); }
void ObjectBuilder::clearPropertyValueSource(const PropertyHandle& property) { impl_->unbind(property); }
void ObjectBuilder::clearPropertyValueSources() { impl_->unbindAll(); }
ObjectHandle ObjectBuilder::createObject() { return impl_->create(); }
const ClassHandle& ObjectBuilder::getClass() const { return impl_->handle(); }

// ObjectUpdater

ObjectUpdater::ObjectUpdater(const ClassHandle& cls, Repository& repository)
    : impl_(std::make_unique<detail::WriterImpl>(cls, repository)) {}
ObjectUpdater::~ObjectUpdater() = default;
void ObjectUpdater::bind(const PropertyHandle& property, detail::ValueRef source) { impl_->bind(property, source); }
void ObjectUpdater::clearPropertyValueSource(const PropertyHandle& property) { impl_->unbind(property); }
void ObjectUpdater::modifyObject(const ObjectHandle& object) { impl_->modify(object); }
// The whole group becomes one term: its members are joined by OR, and the group by AND with the
// other conditions.
void ObjectUpdater::addConstraint(const AnyOfCondition& anyOf) {
    detail::ConditionTerm t;
    t.kind = detail::ConditionTerm::Kind::AnyOf;
    t.members = anyOf.terms();
    impl_->addTerm(std::move(t));
}
std::uint64_t ObjectUpdater::modifyObjects() { return impl_->modifyWhere(); }
const ClassHandle& ObjectUpdater::getClass() const { return impl_->handle(); }
ObjectUpdater& ObjectUpdater::addTerm(detail::ConditionTerm term) {
    impl_->addTerm(std::move(term));
    return *this;
}

// BulkDeleter

BulkDeleter::BulkDeleter(const ClassHandle& cls, DataModel& model)
    : impl_(std::make_unique<detail::WriterImpl>(cls, model.repository())) {}
BulkDeleter::BulkDeleter(const ClassHandle& cls, Repository& repository)
    : impl_(std::make_unique<detail::WriterImpl>(cls, repository)) {}
BulkDeleter::~BulkDeleter() = default;
// An empty group still counts as a condition: it gives WHERE 0 and deletes nothing, whereas no
// condition at all deletes every row.
void BulkDeleter::addConstraint(const AnyOfCondition& anyOf) {
    detail::ConditionTerm t;
    t.kind = detail::ConditionTerm::Kind::AnyOf;
    t.members = anyOf.terms();
    impl_->addTerm(std::move(t));
}
std::uint64_t BulkDeleter::deleteObjects() { return impl_->deleteWhere(); }
const ClassHandle& BulkDeleter::getClass() const { return impl_->handle(); }
BulkDeleter& BulkDeleter::addTerm(detail::ConditionTerm term) {
    impl_->addTerm(std::move(term));
    return *this;
}

}  // namespace orq
