#pragma once

#include <kivexport/Export.hpp>
#include <orq/Value.hpp>

struct hxArray_tag;

namespace orq {

// The value a host array stands for: a real scalar of a numeric or logical
// class becomes that number, a character row its UTF-16 text, any other array
// the array itself (borrowed).
KIV_EXPORT ConstValue hostArrayToValue(const hxArray_tag* array);
// A host array owned by the caller holding the value: numbers become scalars
// of their class, texts character rows, time points and UUIDs their text, a
// blob size and NoValue an empty double array. A value holding a host array
// (as read from an "hxarray" property, which gives a new array to its reader)
// hands that very array over instead of copying it.
KIV_EXPORT hxArray_tag* valueToHostArray(const Value& value);

}  // namespace orq
