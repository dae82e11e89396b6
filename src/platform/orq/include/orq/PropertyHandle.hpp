#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <kivexport/Export.hpp>
#include <orq/detail/Records.hpp>

namespace orq {

class ClassHandle;

// The type of a property as the schema declares it.
enum class PropertyType : int {
    Int32,
    Int64,
    Real64,
    String,    // 8-bit text
    UString,   // UTF-16 text
    UInt8,
    UInt32,
    UInt64,
    Blob,
    HostArray, // a host array, stored in serialised form
    Reference, // the id of an object of another class
};

// One property of a schema class. An empty handle names no property; name()
// and typeName() of it are empty.
class KIV_EXPORT PropertyHandle {
public:
    PropertyHandle() = default;
    explicit PropertyHandle(const detail::PropertyRecord* r) : rec_(r) {}

    bool isEmpty() const { return rec_ == nullptr; }
    explicit operator bool() const { return rec_ != nullptr; }

    const std::string& name() const;
    // "int32", "int64", "real64", "string", "ustring", "uint8", "uint32",
    // "uint64", "blob", "hxarray", or the referenced class name.
    const std::string& typeName() const;
    PropertyType type() const;
    // True for references to a class, single or multi-valued.
    bool typeIsClass() const;
    // True for a multi-valued reference (read it as a CollectionHandle).
    bool isMultiValued() const;
    // Of a multi-valued reference: the single reference of the member class
    // that names the owner (the member's property named after the owner's
    // class, or the one the schema's "inverse" attribute names). The
    // collection's members are exactly the objects whose inverse names the
    // owner. Empty for other properties.
    PropertyHandle inverse() const;
    // The class a reference names; empty for other types.
    ClassHandle referencedClass() const;
    // The class that has this property.
    ClassHandle owningClass() const;
    // The schema default as text, as written in the schema (empty when none).
    const std::string& defaultText() const;

    const detail::PropertyRecord* record() const { return rec_; }

    bool operator==(const PropertyHandle& o) const { return rec_ == o.rec_; }
    bool operator!=(const PropertyHandle& o) const { return rec_ != o.rec_; }
    bool operator<(const PropertyHandle& o) const { return std::less<const void*>()(rec_, o.rec_); }

private:
    const detail::PropertyRecord* rec_ = nullptr;
};

}  // namespace orq

template <>
struct std::hash<orq::PropertyHandle> {
    std::size_t operator()(const orq::PropertyHandle& h) const noexcept {
        return std::hash<const void*>()(h.record());
    }
};
