#pragma once
// Objects of the host class system held in host arrays (class code 17, one
// payload per element), and the arrays that hold them.

#include <cstddef>
#include <string>
#include <vector>

#include <hcs/COSInterface.hpp>
#include <hostarray/hx.hpp>
#include <kivexport/Export.hpp>

namespace hcs {

class COSClass;
class COSEnum;

// A new array (owned by the caller) of the class, dims m-by-n, holding the
// objects in element order ("hcs:cos:InvalidObjectArray" when their number
// is not m*n or one is of another class or empty).
KIV_EXPORT hxArray_tag* createObjectArray(COSClass& cls, const std::vector<COSInterfacePtr>& objects,
                               hxSize m, hxSize n);
// A 1-by-1 array of one object.
KIV_EXPORT hxArray_tag* createObjectArray(const COSInterfacePtr& object);
// A new m-by-n array of members of an enumeration class, by member name
// ("hcs:cos:NoSuchEnumerationMember", "hcs:cos:NotEnumeration").
KIV_EXPORT hxArray_tag* createEnumerationArray(COSClass& cls, const std::vector<std::string>& memberNames,
                                    hxSize m, hxSize n);

}  // namespace hcs

// True for an array of class-system values (class code 17), whatever their class.
KIV_EXPORT bool omIsHCS(const hxArray_tag* value);
// The interface of element index (an object, or an enumeration member);
// empty for an element without one, an index out of range, or a value that
// holds no class-system objects.
KIV_EXPORT hcs::COSInterfacePtr omGetArrayElement(const hxArray_tag* value, std::size_t index);
// The number of elements of the array of underlying values: the element
// count of an array of class-system values, 0 for anything else.
KIV_EXPORT std::size_t omGetNumberOfElementsInUnderlyingArray(const hxArray_tag* value);
// The underlying value of an enumeration member (borrowed; it lives as long
// as the member's class); null for a member without one.
KIV_EXPORT const hxArray_tag* omGetUnderlyingArray(const hcs::COSEnum* member);
KIV_EXPORT const hxArray_tag* omGetUnderlyingArray(hcs::COSInterface* member);
// The same for a 1-by-1 enumeration array; null for any other value.
KIV_EXPORT const hxArray_tag* omGetUnderlyingArray(const hxArray_tag* value);

// True when value is a non-empty array of members of an enumeration class;
// with requireIntegerValues, only when every member of the class also
// carries a whole-number underlying value.
KIV_EXPORT bool pnIsValidEnumObject(const hxArray_tag* value, bool requireIntegerValues);
