/*
 * Forwards store operations to a RepositoryImpl, which holds the connection, the parsed schema,
 * the cached statements and the transaction depth. UTF-16 paths become UTF-8 on the way in.
 * Searches run here as a Query with a single result slot. Transactions and object creation need an
 * open repository; begin, commit and rollback share one depth counter, so nested levels become
 * savepoints.
 */
#include <orq/Repository.hpp>
#include <orq/Query.hpp>
#include <rowvault/Utf.hpp>

#include "Errors.hpp"
#include "RepositoryImpl.hpp"
#include "SqlBuild.hpp"

namespace orq {

Repository::Repository() : impl_(std::make_unique<detail::RepositoryImpl>(*this)) {}
// Destroying the implementation closes the connection, which rolls back a transaction still open.
Repository::~Repository() = default;

// The implementation closes the current connection before it loads the new schema, so a failed
// open leaves the repository closed.
void Repository::open(const std::u16string& location, const std::u16string& schemaPath,
                      const OpenOptions& options) {
    impl_->open(rowvault::utf::toUtf8(location), rowvault::utf::toUtf8(schemaPath), options);
}

void Repository::open(const std::string& location, const std::string& schemaPath,
                      const OpenOptions& options) {
    impl_->open(location, schemaPath, options);
}

void Repository::open(const std::u16string& location, const std::string& schemaPath,
                      const OpenOptions& options) {
    impl_->open(rowvault::utf::toUtf8(location), schemaPath, options);
}

void Repository::open(const std::string& location, const std::u16string& schemaPath,
                      const OpenOptions& options) {
    impl_->open(location, rowvault::utf::toUtf8(schemaPath), options);
}

void Repository::close() { impl_->close(); }
bool Repository::isOpen() const { return impl_->isOpen(); }
const std::string& Repository::location() const { return impl_->conn().location(); }

// Closed gives an empty handle. Closing retires the schema instead of destroying it, because older
// handles still point into its records.
SchemaHandle Repository::metamodel() const {
    return SchemaHandle(impl_->isOpen() ? impl_->schema() : nullptr);
}

DataModel& Repository::defaultDataModel() { return impl_->model(); }
rowvault::Database& Repository::getDB() { return impl_->conn().database(); }

void Repository::setTraceCallback(TraceCallback callback, void* context) {
    impl_->conn().setTraceCallback(callback, context);
}

void Repository::setProfileCallback(ProfileCallback callback, void* context) {
    impl_->conn().setProfileCallback(callback, context);
}

void Repository::performDictionaryFunction(const std::function<void()>& body) {
    const int outer = impl_->depth();
    impl_->begin();
    // With outer 1, begin makes the depth 2; a body that opens one more level and throws leaves 3,
    // so two rollbacks run. A failing rollback is swallowed so that the body's exception reaches
    // the caller.
    try {
        body();
    } catch (...) {
        // Levels the body opened and left open on its way out are part of
        // its work: all of them go, down to the caller's level.
        try {
            while (impl_->depth() > outer) impl_->rollback();
        } catch (...) {
        }
        throw;
    }
    impl_->commit();
}

void Repository::beginTransaction() { impl_->begin(); }
void Repository::commitTransaction() { impl_->commit(); }
void Repository::rollbackTransaction() { impl_->rollback(); }
int Repository::transactionDepth() const { return impl_->depth(); }
std::uint64_t Repository::rollbackCount() const { return impl_->rollbackCount(); }

// Yields 0 outside a transaction, where other connections may write between calls.
std::uint64_t Repository::changeStamp(const ClassHandle& cls) {
    if (!cls.record()) detail::emptyHandle("changeStamp");
    return impl_->changeStamp(*cls.record());
}

ObjectHandle Repository::createObject(const ClassHandle& cls) {
    // Checked first, so a closed repository is reported even for an empty handle.
    if (!impl_->isOpen()) impl_->notOpen(cls.record());
    if (!cls.record()) detail::emptyHandle("createObject");
    return impl_->createObject(cls.record());
}

// No row is looked up here; objectExists tells whether there is one.
ObjectHandle Repository::getObjectRef(std::int32_t id, const ClassHandle& cls) const {
    return ObjectHandle(id, cls.record());
}

bool Repository::objectExists(const ObjectHandle& object) const { return object.exists(); }

void Repository::findObjects(const ClassHandle& cls, std::vector<ObjectHandle>& out) {
    findObjects(cls, Conditions(), out);
}

void Repository::findObjects(const ClassHandle& cls, const Conditions& conditions,
                             std::vector<ObjectHandle>& out) {
    if (!impl_->isOpen()) impl_->notOpen(cls.record());
    if (!cls.record()) detail::emptyHandle("findObjects");
    Query q(*this);
    ObjectHandle h;
    // Each fetched row overwrites h, so the loop below stores a copy per row.
    q.addResultObject(cls, &h, 0);
    for (const auto& t : conditions.terms()) {
        if (t.kind != detail::ConditionTerm::Kind::AnyOf && t.slot != 0) {
            detail::raise(msgid::orqstore::InvalidQuery, {"slot " + std::to_string(t.slot)},
                          "only slot 0 can take conditions here");
        }
    }
    q.addConstraints(conditions);
    // Cleared only once the conditions are accepted: a rejected one leaves the caller's vector as
    // it was.
    out.clear();
    auto c = q.execute();
    while (c.getNextResult()) out.push_back(h);
}

void Repository::deleteObject(const ObjectHandle& object) { object.deleteObject(); }

detail::RepositoryImpl& Repository::impl() const { return *impl_; }

}  // namespace orq
