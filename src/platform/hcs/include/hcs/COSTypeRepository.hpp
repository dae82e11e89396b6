#pragma once

#include <functional>

#include <hcs/COSDataTypePtr.hpp>
#include <hcs/COSInternedBase.hpp>
#include <hcs/COSValue.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

// Turns one value of a source data type into a new value of a target type.
// A result that is a host array or a string object belongs to the caller.
using COSConversion = std::function<COSValue(COSValue)>;

// The process-wide table of conversions between data types.
//
// Built in: every signature type name to "any": scalars become 1-by-1 host
// arrays of their class ("logical scalar" a logical one), "asciiString" and
// "unicodeString" character arrays, "any", the vector types and class names
// (object arrays) a copy of the array. A null source value converts to an
// empty double array.
class KIV_EXPORT COSTypeRepository {
public:
    // The data type named id (empty for an empty id).
    static COSDataTypePtr getDataType(COSInternedBase id);
    // The conversion from a value of type fromTypeID to toType; an empty
    // function when there is none.
    static COSConversion getConversion(COSInternedBase toType, const char* fromTypeID);
    static COSConversion getConversion(COSInternedBase toType, COSDataTypePtr fromType);
    // Adds or replaces a conversion.
    static void addConversion(COSInternedBase toType, COSInternedBase fromType, COSConversion conversion);
};

}  // namespace hcs
