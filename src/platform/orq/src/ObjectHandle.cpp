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
    if (cls && p->owner != cls) {
        detail::raiseStore("WrongClass", {p->name, cls->name},
                           "property " + p->name + " is not a property of " + cls->name);
    }
    p->owner->repo->usable(p->owner);
    return *p;
}

}  // namespace

void ObjectHandle::readProperty(const PropertyHandle& property, detail::MutableRef out) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    p.owner->repo->readProperty(id_, p, out);
}

void ObjectHandle::getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                                    std::int32_t& size) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    size = static_cast<std::int32_t>(p.owner->repo->readBuffer(id_, p, buffer ? capacity : 0, buffer));
}

void ObjectHandle::getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                                    std::uint32_t& size) const {
    const auto& p = propertyFor(cls_, property, "getPropertyValue");
    size = p.owner->repo->readBuffer(id_, p, buffer ? capacity : 0, buffer);
}

void ObjectHandle::writeProperty(const PropertyHandle& property, detail::ValueRef value) const {
    const auto& p = propertyFor(cls_, property, "setPropertyValue");
    p.owner->repo->writeProperty(id_, p, value);
}

void ObjectHandle::setPropertyValue(const PropertyHandle& property, const char* text) const {
    std::string s(text ? text : "");
    writeProperty(property, detail::sourceRef(&s));
}

void ObjectHandle::setPropertyValueLegacy(const PropertyHandle& property, const ConstValue& value) const {
    writeProperty(property, detail::sourceRef(&value));
}

void ObjectHandle::deleteObject() const {
    if (!cls_) detail::emptyHandle("deleteObject");
    cls_->repo->deleteObject(id_, cls_);
}

bool ObjectHandle::exists() const {
    if (!cls_) detail::emptyHandle("exists");
    return id_ != 0 && cls_->repo->exists(id_, cls_);
}

// CollectionHandle

namespace {

const detail::PropertyRecord& collectionOf(const CollectionHandle& c, const char* operation) {
    const detail::PropertyRecord* p = c.property().record();
    if (!p) detail::emptyHandle(operation);
    p->owner->repo->usable(p->owner);
    return *p;
}

void checkMember(const detail::PropertyRecord& p, const ObjectHandle& member) {
    if (member.classRecord() && member.classRecord() != p.target) {
        detail::raiseStore("WrongClass", {p.name, member.getClass().name()},
                           "collection " + p.name + " holds objects of " + p.target->name + ", not " +
                               member.getClass().name());
    }
}

}  // namespace

void CollectionHandle::push_back(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::push_back");
    checkMember(p, member);
    auto& r = *p.owner->repo;
    r.beforeWrite();
    rowvault::detail::StatementLease s(r.conn(), "INSERT OR IGNORE INTO " + p.linkTable +
                                                     "(owner, member) VALUES(?, ?)");
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    sqlite3_bind_int64(s.get(), 2, member.getID());
    r.run(s.get());
}

void CollectionHandle::remove(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::remove");
    auto& r = *p.owner->repo;
    r.beforeWrite();
    rowvault::detail::StatementLease s(r.conn(), "DELETE FROM " + p.linkTable +
                                                     " WHERE owner = ? AND member = ?");
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    sqlite3_bind_int64(s.get(), 2, member.getID());
    r.run(s.get());
}

bool CollectionHandle::contains(const ObjectHandle& member) const {
    const auto& p = collectionOf(*this, "CollectionHandle::contains");
    auto& r = *p.owner->repo;
    rowvault::detail::StatementLease s(r.conn(), "SELECT 1 FROM " + p.linkTable +
                                                     " WHERE owner = ? AND member = ?");
    detail::ResetGuard g(s.get());
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    sqlite3_bind_int64(s.get(), 2, member.getID());
    return r.conn().step(s.get());
}

std::uint64_t CollectionHandle::size() const {
    const auto& p = collectionOf(*this, "CollectionHandle::size");
    auto& r = *p.owner->repo;
    rowvault::detail::StatementLease s(r.conn(), "SELECT count(*) FROM " + p.linkTable + " WHERE owner = ?");
    detail::ResetGuard g(s.get());
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    return r.conn().step(s.get()) ? static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 0)) : 0;
}

void CollectionHandle::getObjects(std::vector<ObjectHandle>& out) const {
    findObjects(Conditions(), out);
}

void CollectionHandle::findObjects(const Conditions& conditions, std::vector<ObjectHandle>& out) const {
    const auto& p = collectionOf(*this, "CollectionHandle::findObjects");
    auto& r = *p.owner->repo;
    detail::SlotClasses slots;
    slots.assign(0, p.target);
    std::vector<detail::Param> params;
    std::string where;
    auto q = [](int) { return std::string("t0"); };
    for (const auto& t : conditions.terms()) {
        where += " AND ";
        detail::appendTerm(where, params, t, slots, q, true);
    }
    std::string sql = "SELECT t0.\"#id\" FROM " + p.linkTable + " AS l, " + p.target->table +
                      " AS t0 WHERE l.owner = ? AND t0.\"#id\" = l.member" + where +
                      " ORDER BY t0.\"#id\"";
    rowvault::detail::StatementLease s(r.conn(), sql);
    detail::ResetGuard g(s.get());
    sqlite3_bind_int64(s.get(), 1, owner_.getID());
    detail::bindParams(s.get(), 2, params);
    out.clear();
    while (r.conn().step(s.get())) {
        out.emplace_back(static_cast<std::int32_t>(sqlite3_column_int64(s.get(), 0)), p.target);
    }
}

}  // namespace orq
