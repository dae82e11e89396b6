#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Value.hpp>
#include <orq/detail/Records.hpp>
#include <orq/detail/ValueRef.hpp>

namespace orq {

// One stored object: its 32-bit id (0: none) and its class. Ids are unique
// across the classes of a repository and rise with creation. A handle does not
// check that its object exists; reads of a missing object leave the output as
// it was, writes to it fail with "orq:store:NoSuchObject".
//
// Every read and write runs at once on the repository of the handle's class,
// inside whatever transaction is open there.
class KIV_EXPORT ObjectHandle {
public:
    ObjectHandle() = default;
    ObjectHandle(std::int32_t id, const detail::ClassRecord* cls) : id_(id), cls_(cls) {}

    std::int32_t getID() const { return id_; }
    std::int32_t getObjectID() const { return id_; }
    bool isNull() const { return id_ == 0; }
    ClassHandle getClass() const { return ClassHandle(cls_); }

    // Typed read of one property: numbers into any number type, texts into
    // std::string (UTF-8) or std::u16string, blobs as BlobSize, any property
    // as Value, references also as ObjectHandle, multi-valued references as
    // CollectionHandle. A number never set reads as 0.
    template <class T, detail::EnableTarget<T> = 0>
    void getPropertyValue(const PropertyHandle& property, T& out) const {
        readProperty(property, detail::targetRef(&out));
    }
    // Bounded read of a blob's (or a text's) bytes: at most capacity bytes go
    // to buffer; size receives the number of bytes delivered.
    void getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                          std::int32_t& size) const;
    void getPropertyValue(const PropertyHandle& property, std::uint32_t capacity, void* buffer,
                          std::uint32_t& size) const;

    // Byte ranges of a blob property, read and written in place without
    // moving the whole blob (SQLite still walks the blob's overflow pages
    // from its start up to the range). The read copies at most length bytes
    // from offset into buffer and returns the bytes delivered: fewer at the
    // blob's end, 0 past it, for an empty or never-set blob and for a missing
    // object. The write never grows the blob: a range beyond the stored bytes
    // fails with "orq:store:BlobRange", a missing object with
    // "orq:store:NoSuchObject", both before anything is written. Other
    // properties fail with "orq:store:TypeMismatch".
    std::uint32_t readBlobRange(const PropertyHandle& property, std::uint64_t offset, std::uint32_t length,
                                void* buffer) const;
    void writeBlobRange(const PropertyHandle& property, std::uint64_t offset, const void* data,
                        std::uint32_t length) const;
    // Replaces a blob by one of size bytes whose first length bytes are data
    // and the rest zeros, so that later range writes can fill the tail in
    // place. length beyond size fails with "orq:store:BlobRange", a missing
    // object with "orq:store:NoSuchObject", both before anything is written.
    void writeBlobWithZeroTail(const PropertyHandle& property, const void* data, std::uint32_t length,
                               std::uint32_t size) const;

    // Typed write of one property. Numbers convert to the property's number
    // type; texts convert between 8-bit and UTF-16; a blob takes a BlobView; a
    // reference takes an ObjectHandle or an id. Other combinations fail with
    // "orq:store:TypeMismatch" before anything is written.
    template <class T, detail::EnableSource<T> = 0>
    void setPropertyValue(const PropertyHandle& property, const T& value) const {
        writeProperty(property, detail::sourceRef(&value));
    }
    void setPropertyValue(const PropertyHandle& property, const char* text) const;
    // Writes any value; also bool, char, time points and UUIDs where the
    // property can hold them. NoValue fails with "orq:store:TypeMismatch".
    void setPropertyValueLegacy(const PropertyHandle& property, const ConstValue& value) const;

    // Deletes the object; it leaves every collection it was a member of.
    // Objects that refer to it (its children included) are left as they are.
    // Deleting a missing object does nothing.
    void deleteObject() const;
    bool exists() const;

    const detail::ClassRecord* classRecord() const { return cls_; }

    // Handles compare by id: ids are unique across the classes of a
    // repository, and a reference read from an id-holding property carries
    // no class. Handles of different repositories are not comparable.
    bool operator==(const ObjectHandle& o) const { return id_ == o.id_; }
    bool operator!=(const ObjectHandle& o) const { return id_ != o.id_; }
    bool operator<(const ObjectHandle& o) const { return id_ < o.id_; }

private:
    void readProperty(const PropertyHandle& property, detail::MutableRef out) const;
    void writeProperty(const PropertyHandle& property, detail::ValueRef value) const;

    std::int32_t id_ = 0;
    const detail::ClassRecord* cls_ = nullptr;
};

}  // namespace orq

template <>
struct std::hash<orq::ObjectHandle> {
    std::size_t operator()(const orq::ObjectHandle& h) const noexcept {
        return std::hash<std::int32_t>()(h.getID());
    }
};
