/*
 * Reads a call's output back with a type check. Scalar, text and object readers ask the stored
 * variant for one alternative, while the vector readers fetch the array first and then check its
 * element class before copying.
 */
#include <hostsession/Value.hpp>

#include <cstring>

#include "Errors.hpp"

namespace hostsession {

namespace {

// Matches the alternative exactly and converts nothing: an int32 value read as double is refused,
// and so is an empty one. The reference points into the Value and must not outlive it.
template <class T>
const T& get(const Value::Content& c, const std::string& type, const char* wanted) {
    if (const T* v = std::get_if<T>(&c)) return *v;
    detail::refuse(msgid::session::ValueType, {type, wanted});
}

template <class T>
std::vector<T> elements(hxArray_tag* a, hxClassID cls, const std::string& type, const char* wanted) {
    // The copy below reads raw memory as T, so the class must match exactly; complex and sparse
    // data are not stored as one plain T per element.
    if (!a || hxGetClassID(a) != cls || hxIsComplex(a) || hxIsSparse(a)) {
        detail::refuse(msgid::session::ValueType, {type, wanted});
    }
    std::vector<T> out(hxGetNumberOfElements(a));
    if (!out.empty()) std::memcpy(out.data(), hxGetData(a), out.size() * sizeof(T));
    return out;
}

}  // namespace

const HostObject& Value::object() const { return get<HostObject>(content_, type_, "object"); }

hxArray_tag* Value::array() const {
    if (const auto* o = std::get_if<HostObject>(&content_)) return o->array();
    return get<std::shared_ptr<hxArray_tag>>(content_, type_, "array").get();
}

const std::string& Value::string() const { return get<std::string>(content_, type_, "asciiString"); }
const std::u16string& Value::ustring() const { return get<std::u16string>(content_, type_, "unicodeString"); }
std::int32_t Value::int32() const { return get<std::int32_t>(content_, type_, "int32 scalar"); }
std::uint32_t Value::uint32() const { return get<std::uint32_t>(content_, type_, "uint32 scalar"); }
std::int64_t Value::int64() const { return get<std::int64_t>(content_, type_, "int64 scalar"); }
double Value::real() const { return get<double>(content_, type_, "double scalar"); }
bool Value::logical() const { return get<bool>(content_, type_, "logical scalar"); }

// A value holding no array is refused inside array() as not an "array"; one of another class is
// refused by elements.
std::vector<std::int32_t> Value::int32Vector() const {
    return elements<std::int32_t>(array(), HX_INT32_CLASS, type_, "int32 vector");
}
std::vector<std::uint64_t> Value::uint64Vector() const {
    return elements<std::uint64_t>(array(), HX_UINT64_CLASS, type_, "uint64 vector");
}
std::vector<std::uint8_t> Value::uint8Vector() const {
    return elements<std::uint8_t>(array(), HX_UINT8_CLASS, type_, "uint8 vector");
}
std::vector<double> Value::doubleVector() const {
    return elements<double>(array(), HX_DOUBLE_CLASS, type_, "double vector");
}

}  // namespace hostsession
