#pragma once

#include <cstdint>
#include <vector>

#include <orq/ObjectHandle.hpp>
#include <orq/PropertyHandle.hpp>

namespace orq {

class Conditions;

// The members of one multi-valued reference property of one object (a set:
// an object is a member at most once). Read it with
// ObjectHandle::getPropertyValue(property, collection).
class CollectionHandle {
public:
    CollectionHandle() = default;
    CollectionHandle(const ObjectHandle& owner, const PropertyHandle& property)
        : owner_(owner), property_(property) {}

    const ObjectHandle& owner() const { return owner_; }
    const PropertyHandle& property() const { return property_; }
    bool isEmpty() const { return owner_.isNull() || property_.isEmpty(); }

    // Adds a member; adding one twice keeps one link.
    void push_back(const ObjectHandle& member) const;
    // Removes a member; removing a non-member does nothing.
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
