#include <fxp/sclDataTypeProp.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <boost/multiprecision/cpp_int.hpp>

#include "Internal.hpp"

using namespace fxp_detail;
// 512 bits hold every product of a ratio below 2^129 and a 128-bit stored
// integer, plus an offset below 2^258.
using BigInt = boost::multiprecision::int512_t;

namespace {

bool scalingIsUsable(const sclDataTypeProp& p) {
    if (!std::isfinite(p.slopeAdjustmentFactor) || p.slopeAdjustmentFactor == 0.0) return false;
    if (!std::isfinite(p.bias)) return false;
    // Real-world values are doubles: a slope that is no double is no scaling.
    const double slope = std::ldexp(p.slopeAdjustmentFactor, p.fixedExponent);
    return std::isfinite(slope) && slope != 0.0;
}

// The set {slope * k + bias : kMin <= k <= kMax} of an integer type; a
// boolean is the unsigned 1-bit grid of slope 1.
struct Grid {
    long double slope;
    long double bias;
    BigInt kMin;
    BigInt kMax;
};

BigInt powerOfTwo(unsigned bits) { return BigInt(1) << bits; }

Grid gridOf(std::int32_t wordLength, bool isSigned, long double slope, long double bias) {
    Grid g{slope, bias, 0, 0};
    if (isSigned) {
        g.kMin = -powerOfTwo(static_cast<unsigned>(wordLength - 1));
        g.kMax = powerOfTwo(static_cast<unsigned>(wordLength - 1)) - 1;
    } else {
        g.kMax = powerOfTwo(static_cast<unsigned>(wordLength)) - 1;
    }
    return g;
}

Grid gridOf(const sclDataTypeProp& p) {
    if (p.mode == SCL_MODE_BOOLEAN) return gridOf(1, false, 1.0L, 0.0L);
    return gridOf(p.wordLength, p.isSigned != 0, slopeOf(p), p.bias);
}

bool isIntegral(long double x) { return std::isfinite(x) && x == std::trunc(x); }

// Exact integer of an integral long double.
BigInt toBigInt(long double x) {
    const bool negative = x < 0;
    int exponent = 0;
    const long double m = std::frexp(std::fabs(x), &exponent);
    const int digits = std::numeric_limits<long double>::digits;
    BigInt v(static_cast<std::uint64_t>(std::ldexp(m, digits)));
    const int shift = exponent - digits;
    if (shift >= 0) {
        v <<= static_cast<unsigned>(shift);
    } else {
        v >>= static_cast<unsigned>(-shift);
    }
    return negative ? BigInt(-v) : v;
}

// Target grid holds source grid when each source value slope_s*k + bias_s is
// slope_t*j + bias_t for an integer j = r*k + o inside the target's range.
bool gridHoldsGrid(const Grid& target, const Grid& source) {
    const long double r = source.slope / target.slope;
    if (!isIntegral(r) || r * target.slope != source.slope) return false;
    const long double biasGap = source.bias - target.bias;
    const long double o = biasGap / target.slope;
    if (!isIntegral(o) || o * target.slope != biasGap) return false;
    // A ratio of 2^129 or more spreads two neighbouring source values wider
    // than any target range; an offset of 2^258 or more moves every value out.
    if (std::fabs(r) >= std::ldexp(1.0L, 129) || std::fabs(o) >= std::ldexp(1.0L, 258)) return false;
    const BigInt R = toBigInt(r);
    const BigInt O = toBigInt(o);
    const BigInt a = R * source.kMin + O;
    const BigInt b = R * source.kMax + O;
    return std::min(a, b) >= target.kMin && std::max(a, b) <= target.kMax;
}

struct FloatFormat {
    int rank;
    int precision;
    int minExponent;  // of the smallest normal value
    int maxExponent;
};

FloatFormat formatOf(std::int32_t mode) {
    switch (mode) {
        case SCL_MODE_HALF: return {0, 11, -14, 15};
        case SCL_MODE_SINGLE: return {1, 24, -126, 127};
        default: return {2, 53, -1022, 1023};
    }
}

// A floating-point format holds every k * 2^e of an integer type without
// bias when the magnitude fits its precision, the finest step is no finer
// than its smallest subnormal, and the largest magnitude stays finite.
bool floatHoldsInteger(const FloatFormat& f, const sclDataTypeProp& s) {
    if (s.mode == SCL_MODE_BOOLEAN) return true;
    if (s.bias != 0.0) return false;
    int factorExponent = 0;
    const double m = std::frexp(s.slopeAdjustmentFactor, &factorExponent);
    // Only a power-of-two slope (of either sign) puts the values on binary steps.
    if (std::fabs(m) != 0.5) return false;
    const long long e = static_cast<long long>(s.fixedExponent) + factorExponent - 1;
    const int magnitudeBits = s.isSigned ? s.wordLength - 1 : s.wordLength;
    return magnitudeBits <= f.precision && e >= f.minExponent - (f.precision - 1) &&
           e + s.wordLength - 1 <= f.maxExponent;
}

bool sameValues(const sclDataTypeProp& a, const sclDataTypeProp& b) {
    if (a.mode != b.mode) return false;
    if (a.mode == SCL_MODE_BOOLEAN) return true;
    if (isIntegerMode(a.mode) && (a.isSigned != 0) != (b.isSigned != 0)) return false;
    if (isIntegerMode(a.mode) && a.wordLength != b.wordLength) return false;
    return a.slopeAdjustmentFactor == b.slopeAdjustmentFactor && a.fixedExponent == b.fixedExponent &&
           a.bias == b.bias;
}

const char* floatName(std::int32_t mode) {
    switch (mode) {
        case SCL_MODE_DOUBLE: return "double";
        case SCL_MODE_SINGLE: return "single";
        case SCL_MODE_HALF: return "half";
        default: return "boolean";
    }
}

}  // namespace

bool sclDataTypeProp_IsValid(const sclDataTypeProp* props) {
    if (!props) return false;
    switch (props->mode) {
        case SCL_MODE_FIXED:
        case SCL_MODE_SCALED_DOUBLE:
            return props->wordLength >= 1 && props->wordLength <= SCL_MAX_WORD_LENGTH && scalingIsUsable(*props);
        case SCL_MODE_DOUBLE:
        case SCL_MODE_SINGLE:
        case SCL_MODE_HALF:
            return scalingIsUsable(*props);
        case SCL_MODE_BOOLEAN:
            return true;
        default:
            return false;
    }
}

std::int32_t sclDataTypeProp_GetChunkSize(const sclDataTypeProp* props) {
    return props && props->storageChunkBits == 32 ? 32 : 64;
}

std::size_t sclDataTypeProp_GetSize(const sclDataTypeProp* props) {
    if (!sclDataTypeProp_IsValid(props)) return 0;
    switch (props->mode) {
        case SCL_MODE_FIXED: {
            const std::int32_t wl = props->wordLength;
            if (wl <= 8) return 1;
            if (wl <= 16) return 2;
            if (wl <= 32) return 4;
            if (wl <= 64) return 8;
            const std::int32_t chunk = sclDataTypeProp_GetChunkSize(props);
            return static_cast<std::size_t>((wl + chunk - 1) / chunk * chunk / 8);
        }
        case SCL_MODE_SCALED_DOUBLE:
        case SCL_MODE_DOUBLE: return 8;
        case SCL_MODE_SINGLE: return 4;
        case SCL_MODE_HALF: return 2;
        default: return 1;  // boolean
    }
}

bool sclDataTypeSupersetsDataType(const sclDataTypeProp* target, const sclDataTypeProp* source) {
    if (!sclDataTypeProp_IsValid(target) || !sclDataTypeProp_IsValid(source)) return false;
    const sclDataTypeProp& t = *target;
    const sclDataTypeProp& s = *source;
    if (sameValues(t, s)) return true;

    const bool sourceIsGrid = isIntegerMode(s.mode) || s.mode == SCL_MODE_BOOLEAN;
    if (isIntegerMode(t.mode) || t.mode == SCL_MODE_BOOLEAN) {
        return sourceIsGrid && gridHoldsGrid(gridOf(t), gridOf(s));
    }
    // Floating-point target: only its plain format counts.
    if (!hasTrivialScaling(t)) return false;
    const FloatFormat tf = formatOf(t.mode);
    if (isFloatMode(s.mode)) return hasTrivialScaling(s) && formatOf(s.mode).rank <= tf.rank;
    return floatHoldsInteger(tf, s);
}

int sclDataTypeNameCreate(sclBlockProperties& /*block*/, char* buffer, const sclDataTypeProp* props) {
    if (!buffer) return 0;
    buffer[0] = '\0';
    if (!sclDataTypeProp_IsValid(props)) return 0;
    const sclDataTypeProp& p = *props;
    const bool plain = hasTrivialScaling(p);
    const int isSigned = p.isSigned != 0 ? 1 : 0;
    int n = 0;
    if (p.mode == SCL_MODE_BOOLEAN || (isFloatMode(p.mode) && plain)) {
        n = std::snprintf(buffer, SCL_DATATYPE_NAME_MAX, "%s", floatName(p.mode));
    } else if (isFloatMode(p.mode)) {
        n = std::snprintf(buffer, SCL_DATATYPE_NAME_MAX, "%sfixdef(%.17g,%d,%.17g)", floatName(p.mode),
                          p.slopeAdjustmentFactor, p.fixedExponent, p.bias);
    } else {
        const char* prefix = p.mode == SCL_MODE_SCALED_DOUBLE ? "scaled" : "";
        const std::int32_t wl = p.wordLength;
        if (p.mode == SCL_MODE_FIXED && plain && (wl == 8 || wl == 16 || wl == 32 || wl == 64)) {
            n = std::snprintf(buffer, SCL_DATATYPE_NAME_MAX, "%sint%d", isSigned ? "" : "u", wl);
        } else if (p.slopeAdjustmentFactor == 1.0 && p.bias == 0.0) {
            n = std::snprintf(buffer, SCL_DATATYPE_NAME_MAX, "%sfixdef(%d,%d,%lld)", prefix, isSigned, wl,
                              -static_cast<long long>(p.fixedExponent));
        } else {
            n = std::snprintf(buffer, SCL_DATATYPE_NAME_MAX, "%sfixdef(%d,%d,%.17g,%d,%.17g)", prefix, isSigned, wl,
                              p.slopeAdjustmentFactor, p.fixedExponent, p.bias);
        }
    }
    return std::min<int>(std::max(n, 0), static_cast<int>(SCL_DATATYPE_NAME_MAX) - 1);
}
