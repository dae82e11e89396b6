#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <hostarray/harray.hpp>
#include <hostsession/HostObject.hpp>
#include <kivexport/Export.hpp>

namespace hostsession {

// One output of a host call, taken over from its slot by the declared type:
//   class names          a HostObject
//   "any", vector types  a host array (owned by the value)
//   "asciiString"        std::string; "unicodeString" std::u16string
//   scalar types         the value
// A pointer slot the method left empty gives an empty value. Reading a value
// as something it is not raises "hcs:session:ValueType".
class KIV_EXPORT Value {
public:
    using Content = std::variant<std::monostate, HostObject, std::shared_ptr<hxArray_tag>, std::string,
                                 std::u16string, std::int32_t, std::uint32_t, std::int64_t, double, bool>;

    Value() = default;
    Value(std::string type, Content content) : type_(std::move(type)), content_(std::move(content)) {}

    // The declared type name of the slot.
    const std::string& type() const { return type_; }
    bool empty() const { return std::holds_alternative<std::monostate>(content_); }
    const Content& content() const { return content_; }

    const HostObject& object() const;
    // The array of an "any", vector or object value, lent.
    hxArray_tag* array() const;
    const std::string& string() const;
    const std::u16string& ustring() const;
    std::int32_t int32() const;
    std::uint32_t uint32() const;
    std::int64_t int64() const;
    double real() const;
    bool logical() const;
    // The elements of a numeric array of exactly the class of T.
    std::vector<std::int32_t> int32Vector() const;
    std::vector<std::uint64_t> uint64Vector() const;
    std::vector<std::uint8_t> uint8Vector() const;
    std::vector<double> doubleVector() const;

private:
    std::string type_;
    Content content_;
};

}  // namespace hostsession
