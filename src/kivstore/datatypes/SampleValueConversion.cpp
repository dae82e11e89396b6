// Stored sample elements to and from doubles.

#include "kivstore/datatypes/SampleValueConversion.hpp"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <fxp/sclScalar.hpp>
#include <limits>
#include <type_traits>

namespace kiv {
namespace {

template <class T>
void widen(std::vector<double>& out, const char* bytes, std::uint64_t count) {
    out.resize(count);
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

template <class T>
void narrowToInteger(std::vector<char>& out, const double* in, std::uint64_t count, bool round) {
    constexpr double upper = upperLimit<T>();
    constexpr double lower = lowerLimit<T>();
    constexpr T most = std::numeric_limits<T>::max();
    constexpr T least = std::numeric_limits<T>::min();
    out.resize(count * sizeof(T));
    char* to = out.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        double v = in[i];
        if (round) {
            if (std::is_signed<T>::value)
                v += v < 0 ? -0.5 : 0.5;
            else
                v = v < 0 ? 0.0 : v + 0.5;
        }
        // Every branch keeps the cast inside the type's range; NaN fails
        // every comparison and is caught first.
        T r;
        if (v != v)
            r = 0;
        else if (v >= upper)
            r = most;
        else if (v <= lower)
            r = least;
        else
            r = static_cast<T>(v);
        std::memcpy(to + i * sizeof(T), &r, sizeof(T));
    }
}

void narrowToSingle(std::vector<char>& out, const double* in, std::uint64_t count) {
    out.resize(count * sizeof(float));
    char* to = out.data();
    for (std::uint64_t i = 0; i < count; ++i) {
        const double v = in[i];
        // Finite values beyond the float range saturate; the infinities and
        // NaN carry over.
        float r;
        if (v >= FLT_MAX && v <= DBL_MAX)
            r = FLT_MAX;
        else if (v <= -FLT_MAX && v >= -DBL_MAX)
            r = -FLT_MAX;
        else
            r = static_cast<float>(v);
        std::memcpy(to + i * sizeof(float), &r, sizeof(float));
    }
}

void narrowToBoolean(std::vector<char>& out, const double* in, std::uint64_t count) {
    out.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = in[i] != 0 ? 1 : 0;
}

void narrowToFixedPoint(std::vector<char>& out, const double* in, std::uint64_t count, const sclDataTypeProp* props) {
    const std::size_t size = sclDataTypeProp_GetSize(props);
    out.resize(count * size);
    for (std::uint64_t i = 0; i < count; ++i) {
        sclScalarOversized fat{{0, 0}};
        wdnConvertRwvDbl2Fat(nullptr, &fat, props, in[i], SCL_ROUND_NEAREST, 1);
        wdnReformatFat2Thin(out.data() + i * size, &fat, props);
    }
}

}  // namespace

void convertDoublesToUInt32(std::vector<char>& out, const std::vector<double>& in, std::uint64_t count, bool round) {
    narrowToInteger<std::uint32_t>(out, in.data(), std::min<std::uint64_t>(count, in.size()), round);
}

void convertDoublesToStoredType(std::vector<char>& out, const std::vector<double>& in, builtInDTypeId id,
                                std::uint64_t count, const sclDataTypeProp* props, bool round) {
    count = std::min<std::uint64_t>(count, in.size());
    const double* v = in.data();
    if (props != nullptr) {
        narrowToFixedPoint(out, v, count, props);
        return;
    }
    switch (id) {
        case Double:
            out.resize(count * sizeof(double));
            if (count != 0) std::memcpy(out.data(), v, count * sizeof(double));
            break;
        case Single:
            narrowToSingle(out, v, count);
            break;
        case Boolean:
            narrowToBoolean(out, v, count);
            break;
        case Int8:
            narrowToInteger<std::int8_t>(out, v, count, round);
            break;
        case UInt8:
            narrowToInteger<std::uint8_t>(out, v, count, round);
            break;
        case Int16:
            narrowToInteger<std::int16_t>(out, v, count, round);
            break;
        case UInt16:
            narrowToInteger<std::uint16_t>(out, v, count, round);
            break;
        case Int32:
            narrowToInteger<std::int32_t>(out, v, count, round);
            break;
        case UInt32:
        case String:
            convertDoublesToUInt32(out, in, count, round);
            break;
        case Int64:
            narrowToInteger<std::int64_t>(out, v, count, round);
            break;
        case UInt64:
            narrowToInteger<std::uint64_t>(out, v, count, round);
            break;
        default:
            break;
    }
}

void convertStoredValuesToDoubles(std::vector<double>& out, const char* bytes, builtInDTypeId id, std::uint64_t count,
                                  const sclDataTypeProp* props) {
    if (props != nullptr) {
        const std::size_t size = sclDataTypeProp_GetSize(props);
        out.resize(count);
        for (std::uint64_t i = 0; i < count; ++i) out[i] = sclScGetRealWorldValue(nullptr, bytes + i * size, props);
        return;
    }
    switch (id) {
        case Double:
            widen<double>(out, bytes, count);
            break;
        case Single:
            widen<float>(out, bytes, count);
            break;
        case Int8:
            widen<std::int8_t>(out, bytes, count);
            break;
        case UInt8:
        case Boolean:
            widen<std::uint8_t>(out, bytes, count);
            break;
        case Int16:
            widen<std::int16_t>(out, bytes, count);
            break;
        case UInt16:
            widen<std::uint16_t>(out, bytes, count);
            break;
        case Int32:
            widen<std::int32_t>(out, bytes, count);
            break;
        case UInt32:
        case String:
            widen<std::uint32_t>(out, bytes, count);
            break;
        case Int64:
            widen<std::int64_t>(out, bytes, count);
            break;
        case UInt64:
            widen<std::uint64_t>(out, bytes, count);
            break;
        default:
            break;
    }
}

}  // namespace kiv
