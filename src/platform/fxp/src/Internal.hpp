#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <fxp/sclDataTypeProp.hpp>

// Shared arithmetic of the layer: 128-bit stored integers and the scaling of
// a descriptor. Extended precision keeps slope-and-bias conversions close;
// power-of-two slopes without bias are exact.
namespace fxp_detail {

static_assert(std::numeric_limits<long double>::digits <= 64,
              "integer decomposition assumes an extended mantissa of at most 64 bits");

using u128 = unsigned __int128;
using i128 = __int128;

inline bool isIntegerMode(std::int32_t mode) { return mode == SCL_MODE_FIXED || mode == SCL_MODE_SCALED_DOUBLE; }

inline bool isFloatMode(std::int32_t mode) {
    return mode == SCL_MODE_DOUBLE || mode == SCL_MODE_SINGLE || mode == SCL_MODE_HALF;
}

inline bool hasTrivialScaling(const sclDataTypeProp& p) {
    return p.slopeAdjustmentFactor == 1.0 && p.fixedExponent == 0 && p.bias == 0.0;
}

inline long double slopeOf(const sclDataTypeProp& p) {
    return std::ldexp(static_cast<long double>(p.slopeAdjustmentFactor), p.fixedExponent);
}

inline u128 wordMask(std::int32_t wordLength) {
    return wordLength >= 128 ? ~u128(0) : (u128(1) << wordLength) - 1;
}

// Brings a 128-bit pattern to the word length: the bits above it become
// copies of the sign bit (signed) or zero (unsigned).
inline u128 normalize(u128 v, std::int32_t wordLength, bool isSigned) {
    const u128 mask = wordMask(wordLength);
    v &= mask;
    if (isSigned && wordLength < 128 && ((v >> (wordLength - 1)) & 1)) v |= ~mask;
    return v;
}

inline long double toLongDouble(u128 v, bool isSigned) {
    return isSigned ? static_cast<long double>(static_cast<i128>(v)) : static_cast<long double>(v);
}

// An integral, finite long double modulo 2^128, as a two's complement
// pattern. fmodl and the split at 2^64 are exact.
inline u128 integralToU128Mod(long double r) {
    const bool negative = r < 0;
    long double a = std::fabs(r);
    const long double two64 = std::ldexp(1.0L, 64);
    a = std::fmod(a, two64 * two64);
    const long double hi = std::floor(a / two64);
    const long double lo = a - hi * two64;
    u128 v = (u128(static_cast<std::uint64_t>(hi)) << 64) | u128(static_cast<std::uint64_t>(lo));
    return negative ? ~v + 1 : v;
}

}  // namespace fxp_detail
