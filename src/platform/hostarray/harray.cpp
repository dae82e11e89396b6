/*
 * Wraps the hx functions for callers that use std strings and array objects. The create functions
 * put a newly made hxArray into an array, and to_tessaron releases it again, marked with the
 * return scope.
 */
#include "hostarray/harray.hpp"

namespace harray {

array create(const std::u16string& text) { return array(hxCreateString_UTF16(text)); }

array create(const std::string& text) { return array(hxCreateString(text)); }

array create(const char* text) { return array(hxCreateString(text)); }

array create(double value) { return array(hxCreateDoubleScalar(value)); }

std::u16string to_u16string(const hxArray* a) { return hxArrayToStdU16String(a); }

std::string to_string(const hxArray* a) { return hxArrayToStdString(a); }

hxArray* to_tessaron(array&& a) { return to_tessaron(a.release()); }

hxArray* to_tessaron(hxArray* a) {
    // Null is passed through, because hxSetArrayScope throws on it.
    if (a) hxSetArrayScope(a, HX_SCOPE_RETURN);
    return a;
}

namespace detail {

array do_create_struct(const std::vector<hxSize>& dims, const std::vector<std::string>& fieldNames) {
    // These pointers borrow from fieldNames, which outlives the call; hxCreateStructArray stores
    // its own copies of the names.
    std::vector<const char*> names;
    names.reserve(fieldNames.size());
    for (const auto& n : fieldNames) names.push_back(n.c_str());
    return array(hxCreateStructArray(dims.size(), dims.data(), static_cast<int>(names.size()), names.data()));
}

}  // namespace detail
}  // namespace harray
