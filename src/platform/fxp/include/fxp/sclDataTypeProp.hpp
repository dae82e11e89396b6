#pragma once

#include <cstddef>
#include <cstdint>

#include <kivexport/Export.hpp>

// Type descriptors of the fixed-point library: what one stored element of a
// numeric type is and how its stored form maps to a real-world value.
//
// Real-world value = slope * stored + bias, where
// slope = slopeAdjustmentFactor * 2^fixedExponent.
//
// Storage of mode 0 (integer or fixed point), in the machine's byte order:
// word lengths up to 8, 16, 32 and 64 bits take 1, 2, 4 and 8 bytes; longer
// ones (up to 128 bits) take whole storage chunks (storageChunkBits, 64 when
// 0), least significant chunk first. Values are sign- or zero-extended to
// the whole container. Mode 1 (scaled double) keeps the rounded and
// saturated stored integer of the same fixed-point type in a binary64. Modes
// 2, 3 and 5 keep binary64, binary32 and binary16 values; mode 4 one byte
// holding 0 or 1.

enum sclDataTypeMode : std::int32_t {
    SCL_MODE_FIXED = 0,
    SCL_MODE_SCALED_DOUBLE = 1,
    SCL_MODE_DOUBLE = 2,
    SCL_MODE_SINGLE = 3,
    SCL_MODE_BOOLEAN = 4,
    SCL_MODE_HALF = 5
};

// Longest word length of an integer or fixed-point type, in bits.
constexpr std::int32_t SCL_MAX_WORD_LENGTH = 128;

struct sclDataTypeProp {
    std::int32_t mode;           // sclDataTypeMode
    std::int32_t isSigned;       // 1 signed, 0 unsigned
    std::int32_t wordLength;     // bits
    std::int32_t exponentWidth;  // 5 half, 8 single, 11 double, 0 otherwise
    std::int32_t fixedExponent;  // power-of-two exponent of the slope
    double slopeAdjustmentFactor;
    double bias;
    // Bits per storage chunk of word lengths above 64 and of the chunk count
    // of values above 32 bits: 32, or 64 (also for 0 and any other value).
    std::int32_t storageChunkBits;
};

// Whether the descriptor names a type this library can store: a known mode;
// for modes 0 and 1 a word length of 1 to 128 bits; a finite, non-zero slope
// and a finite bias (modes 0, 1, 2, 3 and 5). Null is not valid.
bool sclDataTypeProp_IsValid(const sclDataTypeProp* props);

// Bytes of one stored element; 0 for a null or invalid descriptor.
KIV_EXPORT std::size_t sclDataTypeProp_GetSize(const sclDataTypeProp* props);

// Bits per storage chunk: 32 or 64 (64 for a null descriptor).
KIV_EXPORT std::int32_t sclDataTypeProp_GetChunkSize(const sclDataTypeProp* props);

// Whether every real-world value of the source type is exactly a value of
// the target type. Identical valid descriptors always are; modes 0 and 1
// compare by their value grids; a floating-point type holds an integer or
// fixed-point type only for power-of-two slopes without bias whose values
// fit its precision and exponent range. Null or invalid descriptors: false.
KIV_EXPORT bool sclDataTypeSupersetsDataType(const sclDataTypeProp* target, const sclDataTypeProp* source);

// Naming context of the caller's block. The layer keeps no settings in it.
struct sclBlockProperties {};

// Room sclDataTypeNameCreate needs in its buffer, terminating zero included.
constexpr std::size_t SCL_DATATYPE_NAME_MAX = 128;

// Writes the type's name into buffer (at least SCL_DATATYPE_NAME_MAX bytes)
// and answers its length. Names: "double", "single", "boolean", "half";
// "int8" ... "uint64" for whole 8, 16, 32 and 64-bit integers; otherwise
// "fixdef(signed,wordLength,fractionLength)" for power-of-two slopes without
// bias and "fixdef(signed,wordLength,slopeAdjustmentFactor,fixedExponent,
// bias)" for the rest; scaled doubles are prefixed "scaled" and scaled
// floating-point types name their format before "fixdef(F,E,B)". A null or
// invalid descriptor gives the empty text.
KIV_EXPORT int sclDataTypeNameCreate(sclBlockProperties& block, char* buffer, const sclDataTypeProp* props);
