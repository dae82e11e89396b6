#pragma once
// Owning wrappers over the hx functions: an array is held by harray::array
// until it is placed into a container (release()) or handed to the host
// (to_tessaron).

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>

#include "hostarray/hx.hpp"

namespace harray {

using array = std::unique_ptr<hxArray, THxArrayDeleter>;

// Takes ownership of an array made by an hx function.
inline array adopt(hxArray* a) { return array(a); }

// A 1-by-n char row of the text.
KIV_EXPORT array create(const std::u16string& text);
KIV_EXPORT array create(const std::string& text);
KIV_EXPORT array create(const char* text);
// A double scalar.
KIV_EXPORT array create(double value);

// The characters of a char array (empty for the empty array).
KIV_EXPORT std::u16string to_u16string(const hxArray* a);
KIV_EXPORT std::string to_string(const hxArray* a);

// Hands an array to the host as a result: marks it HX_SCOPE_RETURN and gives
// up ownership.
KIV_EXPORT hxArray* to_tessaron(array&& a);
KIV_EXPORT hxArray* to_tessaron(hxArray* a);

namespace detail {
// A struct array of the given dimensions whose fields, in this order, are
// fieldNames; every field unset.
KIV_EXPORT array do_create_struct(const std::vector<hxSize>& dims, const std::vector<std::string>& fieldNames);
}  // namespace detail

}  // namespace harray
