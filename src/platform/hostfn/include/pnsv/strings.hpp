#pragma once

#include <string>
#include <vector>

#include <hostarray/hx.hpp>
#include <kivexport/Export.hpp>

// Host string objects.
//
// A string array is an array of host class-system objects (class code 17,
// HX_OPAQUE_CLASS) of the class "string": any dimensions, each element one
// UTF-16 text. The text of element i is that element's object payload, a
// value only the functions below make and read (they recognise it by its
// deleter, so a payload of any other kind is never taken for a text). A
// string scalar is a 1-by-1 string array. Copies (hxDuplicateArray) share the
// texts, which never change.
//
// Message ids raised (component "hostfn:hostfn"): "NotStringScalar",
// "NotStringObject".

// How pnsvGetStringsVectorFromStringObject treats values that are not string objects.
enum CharInterfaceHandleMode : int {
    CHAR_INTERFACE_STRINGS_ONLY = 0,  // only string arrays ("NotStringObject" otherwise)
    CHAR_INTERFACE_ACCEPT_CHAR = 1    // a char array also counts: one text per row
};

// A new 1-by-1 string array, owned by the caller.
KIV_EXPORT hxArray* pnsvCreateStringScalar(const std::u16string& text);
// A new string array of the dimensions; texts in element (column-major)
// order, exactly as many as the dimensions hold ("NotStringObject" otherwise).
KIV_EXPORT hxArray* pnsvCreateStringArray(const std::vector<hxSize>& dims, const std::vector<std::u16string>& texts);

// A string array with exactly one element.
KIV_EXPORT bool pnsvIsStringScalar(const hxArray* value);
// The text of a string scalar ("NotStringScalar" for any other value).
KIV_EXPORT std::u16string pnsvGetUstringFromStringScalar(const hxArray* value);
// The texts of a string array in element order (see the mode for char arrays).
KIV_EXPORT std::vector<std::u16string> pnsvGetStringsVectorFromStringObject(const hxArray* value,
                                                                 CharInterfaceHandleMode mode);

// Marks the array as local to the call in progress (scope HX_SCOPE_LOCAL);
// ownership does not change.
KIV_EXPORT void pnsvSetLocalScope(hxArray* value);
