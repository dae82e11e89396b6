#pragma once

#include <hcs/COSInternedBase.hpp>

namespace hcs {

// A handle on one data type of the class system, named by its id: one of
// the signature type names ("any", "double scalar", ...) or a class name.
// Empty when it names no type.
class COSDataTypePtr {
public:
    COSDataTypePtr() = default;
    explicit COSDataTypePtr(COSInternedBase id) : id_(id) {}

    // The id text; null for the empty handle.
    const char* getID() const { return id_.c_str(); }
    COSInternedBase getInternedID() const { return id_; }
    explicit operator bool() const { return !id_.empty(); }

    friend bool operator==(COSDataTypePtr a, COSDataTypePtr b) { return a.id_ == b.id_; }
    friend bool operator!=(COSDataTypePtr a, COSDataTypePtr b) { return a.id_ != b.id_; }

private:
    COSInternedBase id_;
};

}  // namespace hcs
