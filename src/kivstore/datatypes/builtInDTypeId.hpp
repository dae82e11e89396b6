#pragma once

#include <cstdint>

namespace kiv {

// Ids of the built-in sample types, as they travel through storage, value
// conversion and host conversion. 9 to 9999 are not used.
enum builtInDTypeId : std::int32_t {
    Double = 0,
    Single = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Boolean = 8,
    Int64 = 10000,
    UInt64 = 10001,
    Pointer = 10002,
    String = 10003,
    Null = 10004,        // no type, or a name the type-name table does not list
    FixedPoint = 10005   // fixed-point and half types
};

}  // namespace kiv
