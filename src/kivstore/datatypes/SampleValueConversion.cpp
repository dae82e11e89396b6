// Stored sample elements to and from doubles.

#include "kivstore/datatypes/SampleValueConversion.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <fxp/sclScalar.hpp>
#include <limits>
#include <type_traits>

namespace kiv {
namespace {

template <class T>
void widenInto(double* out, const char* bytes, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        // Stored bytes carry no alignment promise.
        T v;
        std::memcpy(&v, bytes + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

// Limits of an integer element as doubles: a value at or beyond one takes
// the type's extreme. Both are exact doubles, so the test itself is exact.
template <class T>
constexpr double upperLimit() {
    // 2^63 and 2^64: the largest 64-bit values have no double of their own.
    return sizeof(T) == 8 ? (std::is_signed<T>::value ? 9223372036854775808.0 : 18446744073709551616.0)
                          : static_cast<double>(std::numeric_limits<T>::max());
}

template <class T>
constexpr double lowerLimit() {
    return static_cast<double>(std::numeric_limits<T>::min());
}

template <class T, bool Round>
double roundedForInteger(double v) {
    if (!Round) return v;
    // Half away from zero once truncated; written without branches (-0.0
    // and NaN come out as the plain comparisons would give them). Adding
    // the double just below one half keeps the sum exact where 0.5 would
    // round it up: 0.49999999999999994 and odd integers beyond 2^52.
    constexpr double justBelowHalf = 0.49999999999999994;
    if (std::is_signed<T>::value) return v + std::copysign(justBelowHalf, v);
    return std::max(v, 0.0) + justBelowHalf;
}

// Up to 32 bits the limits are the type's extremes themselves, so clamping
// in double is the saturation and the loop has no branches. NaN is 0 before
// the clamp, which keeps every cast in range.
template <class T, bool Round>
T clampedInteger(double v) {
    constexpr double upper = upperLimit<T>();
    constexpr double lower = lowerLimit<T>();
    v = roundedForInteger<T, Round>(v);
    v = v == v ? v : 0.0;
    return static_cast<T>(std::min(std::max(v, lower), upper));
}

// The narrowing kernels read doubles from bytes, so that stored doubles
// need no aligned copy first; the load compiles to a plain move.
double doubleAt(const char* in, std::uint64_t i) {
    double v;
    std::memcpy(&v, in + i * sizeof(double), sizeof(double));
    return v;
}

// Whole blocks of a fixed length go through a local array, a loop the
// compiler vectorises; the tail goes one by one.
constexpr std::uint64_t kBlock = 16;

template <class T, class One>
void narrowInBlocks(char* to, const char* in, std::uint64_t count, One one) {
    std::uint64_t i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        T block[kBlock];
        for (std::uint64_t j = 0; j < kBlock; ++j) block[j] = one(doubleAt(in, i + j));
        std::memcpy(to + i * sizeof(T), block, sizeof(block));
    }
    for (; i < count; ++i) {
        const T r = one(doubleAt(in, i));
        std::memcpy(to + i * sizeof(T), &r, sizeof(T));
    }
}

template <class T, bool Round>
void narrowToSmallInteger(char* to, const char* in, std::uint64_t count) {
    narrowInBlocks<T>(to, in, count, [](double v) { return clampedInteger<T, Round>(v); });
}

// 64-bit extremes have no double: values at or beyond 2^63 (2^64) take the
// extreme, the rest convert exactly after truncation.
template <class T, bool Round>
void narrowToWideInteger(char* to, const char* in, std::uint64_t count) {
    constexpr double upper = upperLimit<T>();
    constexpr double lower = lowerLimit<T>();
    for (std::uint64_t i = 0; i < count; ++i) {
        const double v = roundedForInteger<T, Round>(doubleAt(in, i));
        T r;
        if (v != v)
            r = 0;
        else if (v >= upper)
            r = std::numeric_limits<T>::max();
        else if (v <= lower)
            r = std::numeric_limits<T>::min();
        else
            r = static_cast<T>(v);
        std::memcpy(to + i * sizeof(T), &r, sizeof(T));
    }
}

template <class T, bool Round>
void narrowToInteger(char* to, const char* in, std::uint64_t count) {
    if (sizeof(T) < 8)
        narrowToSmallInteger<T, Round>(to, in, count);
    else
        narrowToWideInteger<T, Round>(to, in, count);
}

template <class T>
void narrowToInteger(char* to, const char* in, std::uint64_t count, bool round) {
    if (round)
        narrowToInteger<T, true>(to, in, count);
    else
        narrowToInteger<T, false>(to, in, count);
}

// Finite values beyond the float range saturate; the infinities and NaN
// carry over (the clamp keeps NaN).
float clampedSingle(double v) {
    constexpr double largest = FLT_MAX;
    const double c = std::min(std::max(v, -largest), largest);
    return static_cast<float>((v > DBL_MAX || v < -DBL_MAX) ? v : c);
}

std::size_t builtInElementSize(builtInDTypeId id) {
    switch (id) {
        case Double:
        case Int64:
        case UInt64:
            return 8;
        case Single:
        case Int32:
        case UInt32:
        case String:
            return 4;
        case Int16:
        case UInt16:
            return 2;
        case Int8:
        case UInt8:
        case Boolean:
            return 1;
        default:
            return 0;  // no element of its own
    }
}

// Bytes of one stored element; 0 when there is no rule for it.
std::size_t elementSizeOf(builtInDTypeId id, const sclDataTypeProp* props) {
    return props ? sclDataTypeProp_GetSize(props) : builtInElementSize(id);
}

// The two kernels on arrays the caller has sized: count elements each.
void widenAny(double* out, const char* bytes, builtInDTypeId id, std::uint64_t count, const sclDataTypeProp* props) {
    if (props != nullptr) {
        const std::size_t size = sclDataTypeProp_GetSize(props);
        for (std::uint64_t i = 0; i < count; ++i) out[i] = sclScGetRealWorldValue(nullptr, bytes + i * size, props);
        return;
    }
    switch (id) {
        case Double:
            if (count != 0) std::memcpy(out, bytes, count * sizeof(double));
            break;
        case Single:
            widenInto<float>(out, bytes, count);
            break;
        case Int8:
            widenInto<std::int8_t>(out, bytes, count);
            break;
        case UInt8:
        case Boolean:
            widenInto<std::uint8_t>(out, bytes, count);
            break;
        case Int16:
            widenInto<std::int16_t>(out, bytes, count);
            break;
        case UInt16:
            widenInto<std::uint16_t>(out, bytes, count);
            break;
        case Int32:
            widenInto<std::int32_t>(out, bytes, count);
            break;
        case UInt32:
        case String:
            widenInto<std::uint32_t>(out, bytes, count);
            break;
        case Int64:
            widenInto<std::int64_t>(out, bytes, count);
            break;
        case UInt64:
            widenInto<std::uint64_t>(out, bytes, count);
            break;
        default:
            break;
    }
}

void narrowAny(char* to, const char* in, builtInDTypeId id, std::uint64_t count, const sclDataTypeProp* props,
               bool round) {
    if (props != nullptr) {
        const std::size_t size = sclDataTypeProp_GetSize(props);
        for (std::uint64_t i = 0; i < count; ++i) {
            sclScalarOversized fat{{0, 0}};
            wdnConvertRwvDbl2Fat(nullptr, &fat, props, doubleAt(in, i), SCL_ROUND_NEAREST, 1);
            wdnReformatFat2Thin(to + i * size, &fat, props);
        }
        return;
    }
    switch (id) {
        case Double:
            if (count != 0) std::memcpy(to, in, count * sizeof(double));
            break;
        case Single:
            narrowInBlocks<float>(to, in, count, [](double v) { return clampedSingle(v); });
            break;
        case Boolean:
            for (std::uint64_t i = 0; i < count; ++i) to[i] = doubleAt(in, i) != 0 ? 1 : 0;
            break;
        case Int8:
            narrowToInteger<std::int8_t>(to, in, count, round);
            break;
        case UInt8:
            narrowToInteger<std::uint8_t>(to, in, count, round);
            break;
        case Int16:
            narrowToInteger<std::int16_t>(to, in, count, round);
            break;
        case UInt16:
            narrowToInteger<std::uint16_t>(to, in, count, round);
            break;
        case Int32:
            narrowToInteger<std::int32_t>(to, in, count, round);
            break;
        case UInt32:
        case String:
            narrowToInteger<std::uint32_t>(to, in, count, round);
            break;
        case Int64:
            narrowToInteger<std::int64_t>(to, in, count, round);
            break;
        case UInt64:
            narrowToInteger<std::uint64_t>(to, in, count, round);
            break;
        default:
            break;
    }
}

}  // namespace

void convertDoublesToUInt32(std::vector<char>& out, const std::vector<double>& in, std::uint64_t count, bool round) {
    count = std::min<std::uint64_t>(count, in.size());
    out.resize(count * sizeof(std::uint32_t));
    narrowToInteger<std::uint32_t>(out.data(), reinterpret_cast<const char*>(in.data()), count, round);
}

void convertDoublesToStoredType(std::vector<char>& out, const std::vector<double>& in, builtInDTypeId id,
                                std::uint64_t count, const sclDataTypeProp* props, bool round) {
    const std::size_t size = elementSizeOf(id, props);
    if (size == 0) return;
    count = std::min<std::uint64_t>(count, in.size());
    out.resize(count * size);
    narrowAny(out.data(), reinterpret_cast<const char*>(in.data()), id, count, props, round);
}

void convertStoredValuesToDoubles(std::vector<double>& out, const char* bytes, builtInDTypeId id, std::uint64_t count,
                                  const sclDataTypeProp* props) {
    if (props == nullptr && builtInElementSize(id) == 0) return;
    out.resize(count);
    widenAny(out.data(), bytes, id, count, props);
}

bool convertStoredToStoredType(std::vector<char>& out, const char* bytes, builtInDTypeId from,
                               const sclDataTypeProp* fromProps, builtInDTypeId to, const sclDataTypeProp* toProps,
                               std::uint64_t count, bool round) {
    const std::size_t fromSize = elementSizeOf(from, fromProps);
    const std::size_t toSize = elementSizeOf(to, toProps);
    if (fromSize == 0 || toSize == 0) return false;
    out.resize(count * toSize);
    if (from == Double && fromProps == nullptr) {
        narrowAny(out.data(), bytes, to, count, toProps, round);
        return true;
    }
    // A block of doubles small enough to stay in cache between the two
    // kernels: the array is read once and written once.
    constexpr std::uint64_t kStep = 1024;
    double values[kStep];
    for (std::uint64_t i = 0; i < count; i += kStep) {
        const std::uint64_t n = std::min(kStep, count - i);
        widenAny(values, bytes + i * fromSize, from, n, fromProps);
        narrowAny(out.data() + i * toSize, reinterpret_cast<const char*>(values), to, n, toProps, round);
    }
    return true;
}

}  // namespace kiv
