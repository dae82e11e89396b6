#pragma once

#include <orq/Value.hpp>

struct hxArray_tag;

namespace orq {

// The value a host array stands for: a real scalar of a numeric or logical
// class becomes that number, a character row its UTF-16 text, any other array
// the array itself (borrowed).
ConstValue hostArrayToValue(const hxArray_tag* array);
// A new host array (owned by the caller) holding the value. A blob size gives
// an empty double array; NoValue gives an empty double array.
hxArray_tag* valueToHostArray(const Value& value);

}  // namespace orq
