/*
 * Converts between real-world doubles and stored elements laid out by a descriptor: fixed-point
 * integers, scaled doubles, booleans and double, single or half floats. Writing takes two steps:
 * wdnConvertRwvDbl2Fat scales, rounds and limits the value into a two-word pattern, then
 * wdnReformatFat2Thin packs that pattern into the element's own bytes. The pattern carries no
 * type, so both steps need the same descriptor. sclScGetRealWorldValue goes the other way in one
 * call, undoing the scaling. No state is kept between calls.
 */
#include <fxp/sclScalar.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Internal.hpp"

using namespace fxp_detail;

namespace {

// Round to nearest, ties to even, of a value whose fraction is exact.
double roundHalfEven(double q) {
    // Compares the fraction with one half instead of adding 0.5, so a tie is seen exactly: 2.5
    // gives 2 and 3.5 gives 4.
    const double floorQ = std::floor(q);
    const double fraction = q - floorQ;
    if (fraction > 0.5) return floorQ + 1.0;
    if (fraction < 0.5) return floorQ;
    return std::fmod(floorQ, 2.0) == 0.0 ? floorQ : floorQ + 1.0;
}

// (value - bias) / slope; exact when the slope is a power of two and there
// is no bias.
long double storedScale(double value, const sclDataTypeProp& p) {
    // Without slope adjustment or bias, only the exponent changes: with fixedExponent -3, 0.75
    // becomes 6.
    if (p.slopeAdjustmentFactor == 1.0 && p.bias == 0.0)
        return std::ldexp(static_cast<long double>(value), -p.fixedExponent);
    return std::ldexp((static_cast<long double>(value) - p.bias) / p.slopeAdjustmentFactor, -p.fixedExponent);
}

// Inverse of storedScale: the bias is added last because it is in real-world units, not stored
// steps. With fixedExponent -3 and no bias, 6 gives 0.75 again.
long double realWorld(long double stored, const sclDataTypeProp& p) {
    return std::ldexp(stored * p.slopeAdjustmentFactor, p.fixedExponent) + p.bias;
}

// Scales, rounds, then saturates or wraps to the word length. NaN gives 0, and each mode other
// than SCL_ROUND_FLOOR rounds halves away from zero. For a signed 8-bit word with trivial scaling,
// 200 saturates to 127 but wraps to -56 (pattern 0xC8).
u128 storedInteger(double value, const sclDataTypeProp& p, int roundMode, bool saturate) {
    if (std::isnan(value)) return 0;
    const bool isSigned = p.isSigned != 0;
    const std::int32_t wl = p.wordLength;
    const long double q = storedScale(value, p);
    const long double r = roundMode == SCL_ROUND_FLOOR ? std::floor(q) : std::round(q);
    if (saturate) {
        // Both limits are powers of two, exact in long double.
        const long double upper = std::ldexp(1.0L, isSigned ? wl - 1 : wl);   // first value above the range
        const long double lower = isSigned ? -std::ldexp(1.0L, wl - 1) : 0.0L;  // lowest value of the range
        // Infinities are caught by these two comparisons as well. The largest value is built with
        // integers, since 2^127 - 1 does not fit a 64-bit mantissa.
        if (r >= upper) return isSigned ? (u128(1) << (wl - 1)) - 1 : wordMask(wl);
        if (r < lower) return isSigned ? normalize(u128(1) << (wl - 1), wl, true) : 0;
    } else if (std::isinf(r)) {
        // An infinity has no remainder modulo 2^128, and integralToU128Mod needs a finite
        // argument.
        return 0;
    }
    return normalize(integralToU128Mod(r), wl, isSigned);
}

// Starting from zero leaves the bytes past a narrower float clear. On a little-endian machine the
// float's bits are then the low ones, which the narrowing casts in wdnReformatFat2Thin pick up.
template <typename Float>
std::uint64_t bitsOf(Float f) {
    static_assert(sizeof(Float) <= sizeof(std::uint64_t), "one word");
    std::uint64_t bits = 0;
    std::memcpy(&bits, &f, sizeof f);
    return bits;
}

// Reads the integer container of a stored element (chunks least significant
// first, each in machine order).
u128 readContainer(const unsigned char* p, std::size_t size, std::int32_t chunkBits) {
    // The result is zero-extended; the caller must run normalize to get the sign and drop padding
    // bits. memcpy lets the element sit at an unaligned address.
    switch (size) {
        case 1: return p[0];
        case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
        case 8: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
        default: break;
    }
    u128 v = 0;
    const std::size_t chunkBytes = static_cast<std::size_t>(chunkBits) / 8;
    // A 12-byte element with 32-bit chunks is read in three rounds, shifted by 0, 32 and 64 bits.
    for (std::size_t i = 0; i * chunkBytes < size; ++i) {
        u128 chunk;
        if (chunkBytes == 4) {
            std::uint32_t c;
            std::memcpy(&c, p + i * 4, 4);
            chunk = c;
        } else {
            std::uint64_t c;
            std::memcpy(&c, p + i * 8, 8);
            chunk = c;
        }
        v |= chunk << (i * static_cast<std::size_t>(chunkBits));
    }
    return v;
}

// Mirror of readContainer. Padding bits are written as they stand in v, so v must already be
// normalized for them to hold copies of the sign or zeros.
void writeContainer(unsigned char* p, std::size_t size, std::int32_t chunkBits, u128 v) {
    switch (size) {
        case 1: { auto c = static_cast<std::uint8_t>(v); std::memcpy(p, &c, 1); return; }
        case 2: { auto c = static_cast<std::uint16_t>(v); std::memcpy(p, &c, 2); return; }
        case 4: { auto c = static_cast<std::uint32_t>(v); std::memcpy(p, &c, 4); return; }
        case 8: { auto c = static_cast<std::uint64_t>(v); std::memcpy(p, &c, 8); return; }
        default: break;
    }
    const std::size_t chunkBytes = static_cast<std::size_t>(chunkBits) / 8;
    for (std::size_t i = 0; i * chunkBytes < size; ++i) {
        const u128 chunk = v >> (i * static_cast<std::size_t>(chunkBits));
        if (chunkBytes == 4) {
            auto c = static_cast<std::uint32_t>(chunk);
            std::memcpy(p + i * 4, &c, 4);
        } else {
            auto c = static_cast<std::uint64_t>(chunk);
            std::memcpy(p + i * 8, &c, 8);
        }
    }
}

}  // namespace

// The sign is applied last, so 0x8000 gives -0.0. A NaN comes back as the quiet NaN of double,
// without its payload.
double sclHalfToDouble(std::uint16_t bits) {
    const int exponent = (bits >> 10) & 0x1F;
    const int fraction = bits & 0x3FF;
    double v;
    if (exponent == 0) {
        v = std::ldexp(static_cast<double>(fraction), -24);
    } else if (exponent == 0x1F) {
        v = fraction ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    } else {
        // 1024 restores the implicit leading bit, and 25 is the exponent bias 15 plus the 10
        // fraction bits: 0x3C00 gives 1024 * 2^-10 = 1.
        v = std::ldexp(static_cast<double>(fraction + 1024), exponent - 25);
    }
    return (bits & 0x8000) ? -v : v;
}

// Scaling by a power of two puts the half's last place at the units digit, so roundHalfEven does
// the only rounding. Too large a magnitude becomes infinity; clamping is left to the caller.
std::uint16_t sclHalfFromDouble(double value) {
    const std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return static_cast<std::uint16_t>(sign | 0x7E00);
    const double a = std::fabs(value);
    if (std::isinf(a)) return static_cast<std::uint16_t>(sign | 0x7C00);
    if (a < std::ldexp(1.0, -14)) {
        // Subnormal steps of 2^-24; rounding up to 1024 lands on the smallest normal.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(roundHalfEven(std::ldexp(a, 24))));
    }
    int k = 0;
    std::frexp(a, &k);
    const int exponent = k - 1;  // a lies in [2^exponent, 2^(exponent+1))
    if (exponent > 15) return static_cast<std::uint16_t>(sign | 0x7C00);
    // A significand rounded up to 2048 carries into the exponent by itself.
    const auto significand = static_cast<std::uint32_t>(roundHalfEven(std::ldexp(a, 10 - exponent)));
    // Must be an addition, so that the carry reaches the exponent: 65520 scales to 2047.5, rounds
    // to 2048 and gives 0x7C00, infinity, while 65504 gives 0x7BFF.
    const std::uint32_t bits = (static_cast<std::uint32_t>(exponent + 15) << 10) + significand - 1024;
    if (bits >= 0x7C00) return static_cast<std::uint16_t>(sign | 0x7C00);
    return static_cast<std::uint16_t>(sign | bits);
}

// A null element or an invalid descriptor yields NaN, so a caller cannot tell these from a stored
// NaN.
double sclScGetRealWorldValue(sclBlockProperties* /*context*/, const void* stored, const sclDataTypeProp* props) {
    if (!stored || !sclDataTypeProp_IsValid(props)) return std::numeric_limits<double>::quiet_NaN();
    const sclDataTypeProp& p = *props;
    const auto* bytes = static_cast<const unsigned char*>(stored);
    const bool plain = p.slopeAdjustmentFactor == 1.0 && p.fixedExponent == 0 && p.bias == 0.0;
    switch (p.mode) {
        case SCL_MODE_FIXED: {
            const u128 v = normalize(readContainer(bytes, sclDataTypeProp_GetSize(props), sclDataTypeProp_GetChunkSize(props)),
                                     p.wordLength, p.isSigned != 0);
            return static_cast<double>(realWorld(toLongDouble(v, p.isSigned != 0), p));
        }
        case SCL_MODE_BOOLEAN:
            return bytes[0] != 0 ? 1.0 : 0.0;
        default: break;
    }
    double d;
    if (p.mode == SCL_MODE_SINGLE) {
        float f;
        std::memcpy(&f, bytes, sizeof f);
        d = f;
    } else if (p.mode == SCL_MODE_HALF) {
        std::uint16_t h;
        std::memcpy(&h, bytes, sizeof h);
        d = sclHalfToDouble(h);
    } else {
        // Double and scaled double share this read; for the latter, d holds the stored integer as
        // a double and realWorld applies the slope and bias.
        std::memcpy(&d, bytes, sizeof d);
    }
    // Plain formats are returned as stored, keeping -0.0.
    return plain ? d : static_cast<double>(realWorld(d, p));
}

// The words are cleared first, so an invalid descriptor leaves zeros and only the fixed mode ever
// sets the upper word. The rounding mode matters only for the two integer modes.
void wdnConvertRwvDbl2Fat(sclBlockProperties* /*context*/, sclScalarOversized* fat, const sclDataTypeProp* props,
                          double value, int roundMode, int saturate) {
    if (!fat) return;
    fat->word[0] = 0;
    fat->word[1] = 0;
    if (!sclDataTypeProp_IsValid(props)) return;
    const sclDataTypeProp& p = *props;
    const bool plain = p.slopeAdjustmentFactor == 1.0 && p.fixedExponent == 0 && p.bias == 0.0;
    switch (p.mode) {
        case SCL_MODE_FIXED: {
            const u128 v = storedInteger(value, p, roundMode, saturate != 0);
            fat->word[0] = static_cast<std::uint64_t>(v);
            fat->word[1] = static_cast<std::uint64_t>(v >> 64);
            return;
        }
        case SCL_MODE_SCALED_DOUBLE: {
            // Rounds and limits exactly as the fixed mode does, then keeps the integer as a
            // double: with fixedExponent -2, 1.3 scales to 5.2 and is stored as 5.0, which reads
            // back as 1.25.
            const u128 v = storedInteger(value, p, roundMode, saturate != 0);
            fat->word[0] = bitsOf(static_cast<double>(toLongDouble(v, p.isSigned != 0)));
            return;
        }
        case SCL_MODE_BOOLEAN:
            fat->word[0] = value != 0.0 ? 1 : 0;  // NaN compares unequal: 1
            return;
        default: break;
    }
    const long double scaled = plain ? static_cast<long double>(value) : storedScale(value, p);
    const bool finiteInput = std::isfinite(value);
    if (p.mode == SCL_MODE_DOUBLE) {
        double d = static_cast<double>(scaled);
        // Saturation clamps only an overflow of a finite input; an infinity passed in stays
        // infinite.
        if (saturate && finiteInput && std::isinf(d)) d = std::copysign(DBL_MAX, d);
        fat->word[0] = bitsOf(d);
    } else if (p.mode == SCL_MODE_SINGLE) {
        float f = static_cast<float>(scaled);
        if (saturate && finiteInput && std::isinf(f)) f = std::copysign(FLT_MAX, f);
        fat->word[0] = bitsOf(f);
    } else {
        std::uint16_t h = sclHalfFromDouble(static_cast<double>(scaled));
        // The mask drops the sign for the test, and 0x7BFF is 65504, the largest finite half:
        // 70000 gives 65504 here, or infinity without saturation.
        if (saturate && finiteInput && (h & 0x7FFF) == 0x7C00) h = static_cast<std::uint16_t>((h & 0x8000) | 0x7BFF);
        fat->word[0] = h;
    }
}

// On a null pointer or an invalid descriptor the destination is left untouched.
void wdnReformatFat2Thin(void* stored, const sclScalarOversized* fat, const sclDataTypeProp* props) {
    if (!stored || !fat || !sclDataTypeProp_IsValid(props)) return;
    auto* bytes = static_cast<unsigned char*>(stored);
    const sclDataTypeProp& p = *props;
    switch (p.mode) {
        case SCL_MODE_FIXED: {
            // Normalizing again fills the padding whatever the upper bits of the words hold: a
            // signed 12-bit 0x800 goes into a two-byte container as 0xF800.
            const u128 v = normalize((u128(fat->word[1]) << 64) | fat->word[0], p.wordLength, p.isSigned != 0);
            writeContainer(bytes, sclDataTypeProp_GetSize(props), sclDataTypeProp_GetChunkSize(props), v);
            return;
        }
        case SCL_MODE_BOOLEAN:
            bytes[0] = fat->word[0] != 0 ? 1 : 0;
            return;
        case SCL_MODE_SINGLE: {
            auto bits = static_cast<std::uint32_t>(fat->word[0]);
            std::memcpy(bytes, &bits, sizeof bits);
            return;
        }
        case SCL_MODE_HALF: {
            auto bits = static_cast<std::uint16_t>(fat->word[0]);
            std::memcpy(bytes, &bits, sizeof bits);
            return;
        }
        default:  // double and scaled double
            std::memcpy(bytes, &fat->word[0], sizeof(std::uint64_t));
            return;
    }
}
