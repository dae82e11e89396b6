#pragma once

#include <cstdint>

#include <fxp/sclDataTypeProp.hpp>
#include <kivexport/Export.hpp>

// Values of fixed-point types: stored elements to real-world doubles, and
// real-world doubles to stored elements through an oversized value.

// The oversized ("fat") form of one value. Modes 0 and 1: the stored integer
// as a 128-bit two's complement number, word[0] the low half. Modes 2, 3, 4
// and 5: the bit pattern of the stored element in word[0], word[1] zero.
struct sclScalarOversized {
    std::uint64_t word[2];
};

// Rounding of wdnConvertRwvDbl2Fat for modes 0 and 1.
enum sclRoundMode : int {
    SCL_ROUND_FLOOR = 0,    // toward minus infinity
    SCL_ROUND_NEAREST = 1   // to the nearest stored integer, ties away from zero
};

// Real-world value of the stored element at `stored` (sclDataTypeProp_GetSize
// bytes). Bits beyond the word length are ignored. A null or invalid
// descriptor gives NaN. The context may be null.
KIV_EXPORT double sclScGetRealWorldValue(sclBlockProperties* context, const void* stored, const sclDataTypeProp* props);

// Converts a real-world value into the oversized form of the type.
// Modes 0 and 1: stored = (value - bias) / slope, rounded by roundMode
// (SCL_ROUND_FLOOR, any other value rounds to nearest), then, when saturate
// is non-zero, clamped to the range of the word length, else wrapped modulo
// 2^wordLength. NaN gives 0; infinities saturate, or give 0 when wrapping.
// Modes 2, 3, 5: the scaled value rounded to the nearest value of the format,
// ties to even; finite values beyond the format's range give the largest
// finite value when saturate is non-zero, else an infinity; NaN stays NaN.
// Mode 4: 1 for any value other than zero (NaN included), else 0.
// A null or invalid descriptor leaves *fat zero.
KIV_EXPORT void wdnConvertRwvDbl2Fat(sclBlockProperties* context, sclScalarOversized* fat, const sclDataTypeProp* props,
                          double value, int roundMode, int saturate);

// Writes the oversized value as one stored element (sclDataTypeProp_GetSize
// bytes) at `stored`; integers are first brought to the word length (sign- or
// zero-extended from its top bit). Nothing is written for an invalid
// descriptor.
KIV_EXPORT void wdnReformatFat2Thin(void* stored, const sclScalarOversized* fat, const sclDataTypeProp* props);

// IEEE 754 binary16 conversions: exact widening, and narrowing with round to
// nearest, ties to even (overflow gives an infinity, NaN stays NaN).
KIV_EXPORT double sclHalfToDouble(std::uint16_t bits);
KIV_EXPORT std::uint16_t sclHalfFromDouble(double value);
