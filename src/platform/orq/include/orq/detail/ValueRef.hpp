#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include <orq/Value.hpp>

namespace orq {
class ObjectHandle;
class CollectionHandle;
}  // namespace orq

namespace orq::detail {

// The C++ type behind a bound pointer or a typed read/write.
enum class CType : std::uint8_t {
    Bool,
    Char,
    Int8,
    Int16,
    Int32,
    Int64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Float,
    Double,
    String,
    UString,
    TimePoint,
    UUID,
    BlobView,
    BlobSize,
    Object,      // orq::ObjectHandle (the id counts)
    Value,       // orq::Value (read targets)
    ConstValue,  // orq::ConstValue (sources; the alternative decides)
    HostArray,   // const hxArray_tag* (sources)
    Collection,  // orq::CollectionHandle (read targets)
};

template <class T> struct CTypeOf;
#define ORQ_CTYPE(T, K) template <> struct CTypeOf<T> { static constexpr CType value = CType::K; }
ORQ_CTYPE(bool, Bool);
ORQ_CTYPE(char, Char);
ORQ_CTYPE(std::int8_t, Int8);
ORQ_CTYPE(std::int16_t, Int16);
ORQ_CTYPE(std::int32_t, Int32);
ORQ_CTYPE(std::int64_t, Int64);
ORQ_CTYPE(std::uint8_t, UInt8);
ORQ_CTYPE(std::uint16_t, UInt16);
ORQ_CTYPE(std::uint32_t, UInt32);
ORQ_CTYPE(std::uint64_t, UInt64);
ORQ_CTYPE(float, Float);
ORQ_CTYPE(double, Double);
ORQ_CTYPE(std::string, String);
ORQ_CTYPE(std::u16string, UString);
ORQ_CTYPE(orq::TimePoint, TimePoint);
ORQ_CTYPE(orq::UUID, UUID);
ORQ_CTYPE(orq::BlobView, BlobView);
ORQ_CTYPE(orq::BlobSize, BlobSize);
ORQ_CTYPE(orq::ObjectHandle, Object);
ORQ_CTYPE(orq::Value, Value);
ORQ_CTYPE(orq::ConstValue, ConstValue);
ORQ_CTYPE(const hxArray_tag*, HostArray);
ORQ_CTYPE(orq::CollectionHandle, Collection);
#undef ORQ_CTYPE

template <class T, class = void> struct HasCType : std::false_type {};
template <class T> struct HasCType<T, std::void_t<decltype(CTypeOf<T>::value)>> : std::true_type {};

// Types a value can be taken from (writes, builder and updater sources,
// condition operands).
template <class T> struct IsSource : std::false_type {};
// Types a value can be read into (typed reads, query results).
template <class T> struct IsTarget : std::false_type {};

#define ORQ_SCALAR(T) \
    template <> struct IsSource<T> : std::true_type {}; \
    template <> struct IsTarget<T> : std::true_type {}
ORQ_SCALAR(bool);
ORQ_SCALAR(char);
ORQ_SCALAR(std::int8_t);
ORQ_SCALAR(std::int16_t);
ORQ_SCALAR(std::int32_t);
ORQ_SCALAR(std::int64_t);
ORQ_SCALAR(std::uint8_t);
ORQ_SCALAR(std::uint16_t);
ORQ_SCALAR(std::uint32_t);
ORQ_SCALAR(std::uint64_t);
ORQ_SCALAR(float);
ORQ_SCALAR(double);
ORQ_SCALAR(std::string);
ORQ_SCALAR(std::u16string);
ORQ_SCALAR(orq::TimePoint);
ORQ_SCALAR(orq::UUID);
ORQ_SCALAR(orq::ObjectHandle);
#undef ORQ_SCALAR
template <> struct IsSource<orq::BlobView> : std::true_type {};
template <> struct IsSource<orq::ConstValue> : std::true_type {};
template <> struct IsSource<const hxArray_tag*> : std::true_type {};
template <> struct IsTarget<orq::BlobSize> : std::true_type {};
template <> struct IsTarget<orq::Value> : std::true_type {};
template <> struct IsTarget<orq::CollectionHandle> : std::true_type {};

// A typed pointer without its type: what the store keeps of a binding.
struct ValueRef {
    CType type = CType::Int32;
    const void* ptr = nullptr;
};
struct MutableRef {
    CType type = CType::Int32;
    void* ptr = nullptr;
};

template <class T>
ValueRef sourceRef(const T* p) {
    static_assert(IsSource<T>::value, "orq: unsupported value type");
    return ValueRef{CTypeOf<T>::value, p};
}
template <class T>
MutableRef targetRef(T* p) {
    static_assert(IsTarget<T>::value, "orq: unsupported value type");
    return MutableRef{CTypeOf<T>::value, p};
}

template <class T>
using EnableSource = std::enable_if_t<IsSource<std::remove_cv_t<T>>::value, int>;
template <class T>
using EnableTarget = std::enable_if_t<IsTarget<T>::value, int>;

}  // namespace orq::detail
