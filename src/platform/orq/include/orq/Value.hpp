#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/variant.hpp>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace orq {

// The empty alternative of a value: nothing stored or nothing given.
struct NoValue {
    bool operator==(const NoValue&) const { return true; }
    bool operator!=(const NoValue&) const { return false; }
    bool operator<(const NoValue&) const { return false; }
};

using Bool = bool;
using TimePoint = boost::posix_time::ptime;
using UUID = boost::uuids::uuid;

// Bytes handed to the store: a count and a borrowed pointer. A view of size 0
// without data writes an empty blob.
struct BlobView {
    std::uint32_t size = 0;
    const void* data = nullptr;

    bool operator==(const BlobView& o) const { return size == o.size && data == o.data; }
    bool operator!=(const BlobView& o) const { return !(*this == o); }
    bool operator<(const BlobView& o) const {
        return size != o.size ? size < o.size : data < o.data;
    }
};

// The size of a stored blob, read without its bytes. The first field is the
// byte count; the others stay 0 (all three 0: no bytes).
struct BlobSize {
    std::uint32_t size = 0;
    std::uint32_t sizeHigh = 0;
    std::uint32_t reserved = 0;

    bool operator==(const BlobSize& o) const {
        return size == o.size && sizeHigh == o.sizeHigh && reserved == o.reserved;
    }
    bool operator!=(const BlobSize& o) const { return !(*this == o); }
    bool operator<(const BlobSize& o) const { return size < o.size; }
};

// Alternative indices of Value and ConstValue (the value kind).
enum class ValueKind : int {
    None = 0,
    Bool = 1,
    Char = 2,
    Int8 = 3,
    Int16 = 4,
    Int32 = 5,
    Int64 = 6,
    UInt8 = 7,
    UInt16 = 8,
    UInt32 = 9,
    UInt64 = 10,
    Float = 11,
    Double = 12,
    String = 13,
    UString = 14,
    TimePoint = 15,
    UUID = 16,
    HostArray = 17,
    Blob = 18,
};

// A value read from the store. A blob reads as its size; a host array reads as
// a new array owned by the caller.
using Value = boost::variant<NoValue, bool, char, std::int8_t, std::int16_t, std::int32_t,
                             std::int64_t, std::uint8_t, std::uint16_t, std::uint32_t,
                             std::uint64_t, float, double, std::string, std::u16string, TimePoint,
                             UUID, hxArray_tag*, BlobSize>;

using ConstValueVariant =
    boost::variant<NoValue, bool, char, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                   std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
                   std::string, std::u16string, TimePoint, UUID, const hxArray_tag*, BlobView>;

// A value given to the store. Same alternatives as Value, with a borrowed host
// array and a blob view. Text literals become strings (not bool).
class KIV_EXPORT ConstValue : public ConstValueVariant {
public:
    ConstValue() = default;
    using ConstValueVariant::ConstValueVariant;
    ConstValue(const char* text) : ConstValueVariant(std::string(text ? text : "")) {}
    ConstValue(const char16_t* text) : ConstValueVariant(std::u16string(text ? text : u"")) {}
    ConstValue(hxArray_tag* array) : ConstValueVariant(static_cast<const hxArray_tag*>(array)) {}
    // A read value as a value to write. A blob size carries no bytes, so it
    // becomes NoValue.
    explicit ConstValue(const Value& v);

    ConstValue(const ConstValue&) = default;
    ConstValue(ConstValue&&) = default;
    ConstValue& operator=(const ConstValue&) = default;
    ConstValue& operator=(ConstValue&&) = default;
    template <class T>
    ConstValue& operator=(T&& v) {
        ConstValueVariant::operator=(ConstValue(std::forward<T>(v)));
        return *this;
    }

    ValueKind kind() const { return static_cast<ValueKind>(which()); }
};

// The value kind (alternative index) of a value.
inline int typeOfValue(const Value& v) { return v.which(); }
inline int typeOfValue(const ConstValue& v) { return v.which(); }

}  // namespace orq
