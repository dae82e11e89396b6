#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <hostarray/harray.hpp>
#include <hostsession/HostObject.hpp>

namespace hostsession {

// One input of a host call as C++ code writes it. The session turns it into
// the slot form the declared type asks for:
//   class names   a HostObject or an object array of that class (lent)
//   "any"         a host array: lent as it is, or made from the value
//                 (numbers as 1-by-1 arrays of their class, texts as char
//                 rows, vectors as 1-by-n rows); nullptr passes a null array
//   "asciiString", "unicodeString"   a text (8-bit texts are UTF-8) or a char array
//   scalar types  a number or bool (range-checked), or a numeric scalar array
//   vector types  a std::vector of that element type (a 1-by-n row), or any
//                 host array, lent as it is
// Anything else is refused with "hcs:session:ArgumentType".
class Arg {
public:
    using Value = std::variant<std::nullptr_t, HostObject, const hxArray_tag*, std::shared_ptr<hxArray_tag>,
                               std::string, std::u16string, std::int32_t, std::uint32_t, std::int64_t,
                               std::uint64_t, double, bool, std::vector<std::int32_t>,
                               std::vector<std::uint64_t>, std::vector<std::uint8_t>, std::vector<double>>;

    Arg(std::nullptr_t) : v_(nullptr) {}
    Arg(const HostObject& o) : v_(o) {}
    // Lent: the caller keeps the array alive during the call.
    Arg(const hxArray_tag* a) : v_(a) {}
    // Owned by the argument.
    Arg(harray::array a) : v_(std::shared_ptr<hxArray_tag>(std::move(a))) {}
    Arg(const char* s) : v_(std::string(s ? s : "")) {}
    Arg(std::string s) : v_(std::move(s)) {}
    Arg(const char16_t* s) : v_(std::u16string(s ? s : u"")) {}
    Arg(std::u16string s) : v_(std::move(s)) {}
    Arg(std::int32_t x) : v_(x) {}
    Arg(std::uint32_t x) : v_(x) {}
    Arg(std::int64_t x) : v_(x) {}
    Arg(std::uint64_t x) : v_(x) {}
    Arg(double x) : v_(x) {}
    Arg(bool x) : v_(x) {}
    Arg(std::vector<std::int32_t> x) : v_(std::move(x)) {}
    Arg(std::vector<std::uint64_t> x) : v_(std::move(x)) {}
    Arg(std::vector<std::uint8_t> x) : v_(std::move(x)) {}
    Arg(std::vector<double> x) : v_(std::move(x)) {}

    const Value& value() const { return v_; }

private:
    Value v_;
};

}  // namespace hostsession
