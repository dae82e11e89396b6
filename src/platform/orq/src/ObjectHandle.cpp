/*
 * Carries out property and collection operations on stored objects. An ObjectHandle holds just an
 * id and an optional class; each property call first checks the property against that class, then
 * passes the id and the property record to the repository that owns the property. A
 * CollectionHandle turns its operations into SQL on the member table, with the owner's id bound to
 * the back reference column. Type checks and null-owner checks come before any statement is run.
 */
#include <orq/CollectionHandle.hpp>
#include <orq/Conditions.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>

#include "Errors.hpp"
#include "RepositoryImpl.hpp"
#include "SqlBuild.hpp"

namespace orq {

namespace {

// The class a property operation runs on: the handle's, or the property's
// for a handle made without one.
const detail::PropertyRecord& propertyFor(const detail::ClassRecord* cls, const PropertyHandle& property,
                                          const char* operation) {
    const detail::PropertyRecord* p = property.record();
    if (!p) detail::emptyHandle(operation);
    // Classes are compared by record address. A handle without a class skips this test, and the
    // property alone then decides which table is used.
    if (cls && p->owner != cls) {
        detail::raise(msgid::orqstore::WrongClass, {p->name, cls->name},
                      "property " + p->name + " is not a property of " + cls->name);
    }
    p->owner->repo->usable(p->owner);
    return *p;
}

}  // namespace

// Untyped core of the read: out pairs a destination with its type, and the repository does the
// conversion.
void ObjectHandle::readProperty(const PropertyHandle& property, detail::MutableRef out) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    p.owner->repo->readProperty(id_, p, out);
}

void ObjectHandle::getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                                    std::int32_t& size) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    // A null buffer counts as capacity 0 whatever the caller passed, so nothing can be written
    // through it.
    size = static_cast<std::int32_t>(p.owner->repo->readBuffer(id_, p, buffer ? capacity : 0, buffer));
}

void ObjectHandle::getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                                    std::uint32_t& size) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    size = p.owner->repo->readBuffer(id_, p, buffer ? capacity : 0, buffer);
}

std::uint32_t ObjectHandle::readBlobRange(const PropertyHandle& property, std::uint64_t offset,
                                         std::uint32_t length, void* buffer) const {
    const auto& p = propertyFor(cls_, property, "readBlobRange");
    return p.owner->repo->readBlobRange(id_, p, offset, length, buffer);
}

void ObjectHandle::writeBlobRange(const PropertyHandle& property, std::uint64_t offset, const void* data,
                                  std::uint32_t length) const {
    const auto& p = propertyFor(cls_, property, "writeBlobRange");
    p.owner->repo->writeBlobRange(id_, p, offset, data, length);
}

void ObjectHandle::writeBlobWithZeroTail(const PropertyHandle& property, const void* data, std::uint32_t length,
                                         std::uint32_t size) const {
    const auto& p = propertyFor(cls_, property, "writeBlobWithZeroTail");
    p.owner->repo->writeBlobWithZeroTail(id_, p, data, length, size);
}

void ObjectHandle::writeProperty(const PropertyHandle& property, detail::ValueRef value) const {
    const auto& p = propertyFor(cls_, property, "setPropertyValue");
    p.owner->repo->writeProperty(id_, p, value);
}

void ObjectHandle::setPropertyValue(const PropertyHandle& property, const char* text) const {
    // A null pointer is stored as an empty string. The copy must outlive the write, because
    // sourceRef is given its address.
    std::string s(text ? text : "");
    writeProperty(property, detail::sourceRef(&s));
}

void ObjectHandle::setPropertyValueLegacy(const PropertyHandle& property, const ConstValue& value) const {
    // Passes the whole variant by address; it goes through the same checks and the same write path
    // as a typed value.
    writeProperty(property, detail::sourceRef(&value));
}

void ObjectHandle::deleteObject() const {
    // Without a property at hand, the class record is the only way to the repository, so a handle
    // without a class can't go on.
    if (!cls_) detail::emptyHandle("deleteObject");
    cls_->repo->deleteObject(id_, cls_);
}

bool ObjectHandle::exists() const {
    if (!cls_) detail::emptyHandle("exists");
    // Id 0 stands for no object and is answered without a query.
    return id_ != 0 && cls_->repo->exists(id_, cls_);
}

// CollectionHandle
//
// A collection keeps no rows of its own: its members are the objects of the
// member class whose back reference (the property's inverse) names the
// owner. So a child made by setting only its back reference is a member, and
// a member belongs to at most one owner through that reference.

namespace {

// Shared entry check of the collection operations: there must be a property, its class must be
// usable, it must be multi-valued, and the owner, if its class is known, must be of the class that
// declares it. Callers may then follow p.inverse and p.target.
const detail::PropertyRecord& collectionOf(const CollectionHandle& c, const char* operation) {
    const detail::PropertyRecord* p = c.property().record();
    if (!p) detail::emptyHandle(operation);
    p->owner->repo->usable(p->owner);
    if (!p->multi) {
        detail::raise(msgid::orqstore::TypeMismatch, {p->name, "CollectionHandle"},
                      "property " + p->name + " is not a multi-valued reference");
    }
    const detail::ClassRecord* ownerClass = c.owner().classRecord();
    if (ownerClass && ownerClass != p->owner) {
        detail::raise(msgid::orqstore::WrongClass, {p->name, ownerClass->name},
                      "collection " + p->name + " is not a property of " + ownerClass->name);
    }
    return *p;
}

void checkMember(const detail::PropertyRecord& p, const ObjectHandle& member) {
    // A member without a class passes; a known class must be exactly the target class.
    if (member.classRecord() && member.classRecord() != p.target) {
        detail::raise(msgid::orqstore::WrongClass, {p.name, member.getClass().name()},
                      "collection " + p.name + " holds objects of " + p.target->name + ", not " +
                          member.getClass().name());
    }
}

// "FROM member table AS t0 WHERE t0.<inverse> = ?"
std::string membersOf(const detail::PropertyRecord& p) {
    return " FROM " + tableOf(*p.target) + " AS t0 WHERE t0." + p.inverse->column + " = ?";
}

}  // namespace

// Adds a member by setting its back reference to this owner. As there is one such column, a member
// of another owner moves here: with back reference 3, adding it to owner 5 leaves 5 in the column,
// and owner 3 no longer has it.
void CollectionHandle::push_back(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::push_back");
    checkMember(p, member);
    // Without an owner the write would make the member an orphan, not add it.
    if (owner_.isNull()) detail::emptyHandle("CollectionHandle::push_back (no owner)");
    // The write goes to the inverse property, on the member's row; the owner's row is not touched.
    p.owner->repo->writeProperty(member.getID(), *p.inverse, detail::sourceRef(&owner_));
}

// Sets the back reference to 0 instead of deleting the member, which goes on existing without an
// owner.
void CollectionHandle::remove(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::remove");
    if (owner_.isNull()) return;
    auto& r = *p.owner->repo;
    r.beforeWrite(*p.target);
    // Only a member of this owner lets go: a child of another owner keeps it.
    rowvault::detail::StatementLease s(r.conn(), "UPDATE " + tableOf(*p.target) + " SET " + p.inverse->column +
                                                     " = 0 WHERE \"#id\" = ? AND " + p.inverse->column +
                                                     " = ?");
    // The member's id is the first parameter here, the owner's the second. If member 7 names owner
    // 3 and this owner is 5, no row matches and the call changes nothing, without an error.
    sqlite3_bind_int64(s.get(), 1, member.getID());
    sqlite3_bind_int64(s.get(), 2, owner_.getID());
    r.run(s.get());
}

// Asks for one row that has both the owner and the member id, so it doesn't load the collection.
bool CollectionHandle::contains(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::contains");
    if (owner_.isNull()) return false;
    auto& r = *p.owner->repo;
    rowvault::detail::StatementLease s(r.conn(), "SELECT 1" + membersOf(p) + " AND t0.\"#id\" = ?");
    detail::ResetGuard g(s.get());
    // The owner comes first because membersOf already holds the first placeholder; this is the
    // reverse of the order in remove.
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    sqlite3_bind_int64(s.get(), 2, member.getID());
    return r.conn().step(s.get());
}

// Counts in the database on each call, so the result follows back references that were set without
// using the collection.
std::uint64_t CollectionHandle::size() const {
    const auto& p = collectionOf(*this, "CollectionHandle::size");
    if (owner_.isNull()) return 0;
    auto& r = *p.owner->repo;
    rowvault::detail::StatementLease s(r.conn(), "SELECT count(*)" + membersOf(p));
    detail::ResetGuard g(s.get());
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    return r.conn().step(s.get()) ? static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

void CollectionHandle::getObjects(std::vector<ObjectHandle>& out) const {
    // With no conditions the result is every member, replacing what out held, in ascending id
    // order.
    findObjects(Conditions(), out);
}

// Runs a query over the member table alone, with each condition added by AND to the back reference
// test.
void CollectionHandle::findObjects(const Conditions& conditions, std::vector<ObjectHandle>& out) const {
    const auto& p = collectionOf(*this, "CollectionHandle::findObjects");
    auto& r = *p.owner->repo;
    detail::SlotClasses slots;
    // Members are slot 0, the one slot given a class here, and the alias function below answers t0
    // for any slot.
    slots.assign(0, p.target);
    std::vector<detail::Param> params;
    std::string where;
    auto q = [](int) { return std::string("t0"); };
    for (const auto& t : conditions.terms()) {
        where += " AND ";
        detail::appendTerm(where, params, t, slots, q, true);
    }
    // Cleared only after the checks and the building of the terms, so a throw from those leaves
    // the caller's vector as it was.
    out.clear();
    // Checked above even without an owner; a null owner has no members (the
    // objects whose back reference is 0 belong to no one).
    if (owner_.isNull()) return;
    rowvault::detail::StatementLease s(r.conn(),
                                       "SELECT t0.\"#id\"" + membersOf(p) + where + " ORDER BY t0.\"#id\"");
    detail::ResetGuard g(s.get());
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    // Conditions start at 2 since their text follows membersOf, whose placeholder is number 1.
    detail::bindParams(s.get(), 2, params);
    while (r.conn().step(s.get())) {
        // Each handle gets the member class, so later property calls on it are checked against
        // that class.
        out.emplace_back(static_cast<std::int32_t>(sqlite3_column_int64(s.get(), 0)), p.target);
    }
}

}  // namespace orq
