#pragma once

#include <cstdint>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>

namespace orq {

class Conditions;

// The members of one multi-valued reference property of one object: the
// objects of the member class whose back reference (PropertyHandle::inverse)
// names the owner. The collection stores nothing of its own, so setting a
// child's back reference adds it, and changing or clearing it takes it out.
// Read it with ObjectHandle::getPropertyValue(property, collection).
class KIV_EXPORT CollectionHandle {
public:
    CollectionHandle() = default;
    CollectionHandle(const ObjectHandle& owner, const PropertyHandle& property)
        : owner_(owner), property_(property) {}

    const ObjectHandle& owner() const { return owner_; }
    const PropertyHandle& property() const { return property_; }
    bool isEmpty() const { return owner_.isNull() || property_.isEmpty(); }

    // Makes the member's back reference name the owner (taking it from any
    // other owner). Fails with "orq:store:NoSuchObject" for a missing member
    // and with "orq:store:EmptyHandle" for a collection without an owner.
    void push_back(const ObjectHandle& member) const;
    // Clears the member's back reference (to 0) when it names this owner;
    // removing a non-member, a child of another owner included, does nothing.
    void remove(const ObjectHandle& member) const;
    bool contains(const ObjectHandle& member) const;
    std::uint64_t size() const;
    // The members in ascending id order (out is replaced).
    void getObjects(std::vector<ObjectHandle>& out) const;
    // The members that meet every condition (slot 0 is the member class), in
    // ascending id order (out is replaced).
    void findObjects(const Conditions& conditions, std::vector<ObjectHandle>& out) const;

private:
    ObjectHandle owner_;
    PropertyHandle property_;
};

}  // namespace orq
