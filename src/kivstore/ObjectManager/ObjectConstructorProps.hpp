#pragma once

#include <string>
#include <utility>

namespace kiv {

// The type of the value a PropertySpec points to. Any other value stands
// for an object reference, so the type holds every int.
enum ObjectConstructorPropType : int {
    PropInt32 = 0,
    PropInt64 = 1,
    PropReal64 = 2,
    PropStdString = 3,
    PropUString = 4,
    PropBlob = 5,       // orq::BlobView
    PropObjectRef = 6,  // orq::ObjectHandle; so is every value not listed here
    PropUInt8 = 7,
    PropUInt32 = 8,
    PropUInt64 = 9,
};

// One entry of the initial values of a new object: the value is read through
// the pointer when the object is built, so it must live until then.
struct PropertySpec {
    PropertySpec(std::string propertyName, const void* valuePointer, ObjectConstructorPropType valueType)
        : name(std::move(propertyName)), value(valuePointer), type(valueType) {}

    std::string name;
    const void* value;
    ObjectConstructorPropType type;
};

}  // namespace kiv
