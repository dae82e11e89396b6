/*
 * Holds one message argument as exactly one of five variant alternatives and turns it into text
 * when asked. The constructors fold the accepted C++ types into those alternatives: floats widen
 * to double, and integers pass through makeInteger to a 64-bit form. A default argument is an
 * empty 8-bit string, which counts as text and not as a number.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <kivexport/Export.hpp>

namespace textcatalog {

// One argument slot of a message id: 8-bit (UTF-8) text, UTF-16 text, or a number.
class KIV_EXPORT MsgArg {
public:
    using Value = std::variant<std::string, std::u16string, std::int64_t, std::uint64_t, double>;

    MsgArg() : value_(std::string()) {}
    MsgArg(std::string s) : value_(std::move(s)) {}
    MsgArg(std::string_view s) : value_(std::string(s)) {}
    // A null pointer becomes empty text, since std::string cannot be built from null.
    MsgArg(const char* s) : value_(std::string(s ? s : "")) {}
    MsgArg(std::u16string s) : value_(std::move(s)) {}
    MsgArg(std::u16string_view s) : value_(std::u16string(s)) {}
    MsgArg(const char16_t* s) : value_(std::u16string(s ? s : u"")) {}
    MsgArg(double d) : value_(d) {}
    MsgArg(float f) : value_(static_cast<double>(f)) {}
    // Character types are integral too, so a single char or char16_t is stored as its numeric code
    // and prints as digits.
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    MsgArg(I i) : value_(makeInteger(i)) {}

    const Value& value() const { return value_; }

    bool isString() const { return std::holds_alternative<std::string>(value_); }
    bool isUString() const { return std::holds_alternative<std::u16string>(value_); }
    bool isNumber() const { return !isString() && !isUString(); }

    // The argument as it appears in a message text.
    std::u16string toUString() const;
    std::string toString() const;  // UTF-8

    // The variant compares the alternative first and the value second, so MsgArg(1) differs from
    // MsgArg(1u), and "a" differs from u"a".
    bool operator==(const MsgArg& o) const { return value_ == o.value_; }
    bool operator!=(const MsgArg& o) const { return !(*this == o); }

private:
    template <class I>
    static Value makeInteger(I i) {
        if constexpr (std::is_same_v<I, bool>) {
            // is_signed is false for bool, so without this branch true would be stored unsigned
            // and differ from MsgArg(1).
            return Value(std::int64_t(i ? 1 : 0));
        } else if constexpr (std::is_signed_v<I>) {
            return Value(static_cast<std::int64_t>(i));
        } else {
            return Value(static_cast<std::uint64_t>(i));
        }
    }

    Value value_;
};

}  // namespace textcatalog
