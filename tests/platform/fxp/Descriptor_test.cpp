/*
 * Checks what can be worked out from a type descriptor alone, without converting a value: its
 * storage size, its chunk size, whether one type can hold the values of another, and its printed
 * name. Each test hands descriptors built by one helper, or shared constants for the floating and
 * boolean modes, to a query function and compares the answer with a table. Unusable descriptors
 * run through all of these areas except chunk size, and the expected answer is then a neutral one:
 * size 0, false or an empty name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fxp/sclDataTypeProp.hpp>

namespace {

// The slope of the type is factor * 2^fixedExponent. Values are passed on unchecked, so that zero
// word lengths, unknown modes or NaN slopes reach the functions under test.
sclDataTypeProp fix(int isSigned, int wordLength, int fixedExponent = 0, double factor = 1.0, double bias = 0.0,
                    int mode = SCL_MODE_FIXED, int chunkBits = 0) {
    return sclDataTypeProp{mode, isSigned, wordLength, 0, fixedExponent, factor, bias, chunkBits};
}

const sclDataTypeProp kDouble{SCL_MODE_DOUBLE, 1, 64, 11, 0, 1.0, 0.0, 0};
const sclDataTypeProp kSingle{SCL_MODE_SINGLE, 1, 32, 8, 0, 1.0, 0.0, 0};
const sclDataTypeProp kHalf{SCL_MODE_HALF, 1, 16, 5, 0, 1.0, 0.0, 0};
const sclDataTypeProp kBoolean{SCL_MODE_BOOLEAN, 0, 8, 0, 0, 1.0, 0.0, 0};

// An expected size of 0 means that the descriptor is unusable.
struct SizeCase {
    const char* what;
    sclDataTypeProp props;
    std::size_t size;
};

TEST(sclDataTypeProp, StorageSizeFollowsWordLengthChunksAndMode) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Up to 64 bits the size is the next of 1, 2, 4 or 8 bytes, so 17 bits take 4. Above that,
    // whole chunks are counted: 65 bits need two 64-bit chunks (16 bytes) but three 32-bit ones
    // (12 bytes), and 97 bits need four of the latter. A scaled double takes 8 bytes whatever its
    // word length. An exponent of 2000 is refused because 2^2000 is beyond the range of a double.
    const std::vector<SizeCase> cases = {
        {"1 bit", fix(0, 1), 1},
        {"8 bits", fix(1, 8), 1},
        {"9 bits", fix(1, 9), 2},
        {"16 bits", fix(0, 16), 2},
        {"17 bits", fix(1, 17), 4},
        {"33 bits", fix(1, 33), 8},
        {"64 bits", fix(0, 64), 8},
        {"64 bits, 32-bit chunks", fix(0, 64, 0, 1.0, 0.0, SCL_MODE_FIXED, 32), 8},
        {"65 bits", fix(1, 65), 16},
        {"128 bits", fix(1, 128), 16},
        {"65 bits, 32-bit chunks", fix(1, 65, 0, 1.0, 0.0, SCL_MODE_FIXED, 32), 12},
        {"96 bits, 32-bit chunks", fix(1, 96, 0, 1.0, 0.0, SCL_MODE_FIXED, 32), 12},
        {"97 bits, 32-bit chunks", fix(1, 97, 0, 1.0, 0.0, SCL_MODE_FIXED, 32), 16},
        {"scaled double", fix(1, 16, -3, 1.0, 0.0, SCL_MODE_SCALED_DOUBLE), 8},
        {"double", kDouble, 8},
        {"single", kSingle, 4},
        {"boolean", kBoolean, 1},
        {"half", kHalf, 2},
        {"word length 0", fix(1, 0), 0},
        {"word length 129", fix(1, 129), 0},
        {"negative word length", fix(1, -8), 0},
        {"unknown mode", fix(1, 16, 0, 1.0, 0.0, 6), 0},
        {"zero slope", fix(1, 16, 0, 0.0), 0},
        {"NaN slope", fix(1, 16, 0, nan), 0},
        {"infinite bias", fix(1, 16, 0, 1.0, std::numeric_limits<double>::infinity()), 0},
        {"slope beyond double", fix(1, 16, 2000), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sclDataTypeProp_GetSize(&c.props), c.size) << c.what;
    EXPECT_EQ(sclDataTypeProp_GetSize(nullptr), 0u);
}

// A request for 16 is not honoured: it falls back to 64, as do the default 0 and a null
// descriptor.
TEST(sclDataTypeProp, ChunkSizeIs32OnlyWhenAsked) {
    const sclDataTypeProp d0 = fix(1, 80), d32 = fix(1, 80, 0, 1.0, 0.0, SCL_MODE_FIXED, 32),
                          d16 = fix(1, 80, 0, 1.0, 0.0, SCL_MODE_FIXED, 16);
    EXPECT_EQ(sclDataTypeProp_GetChunkSize(&d0), 64);
    EXPECT_EQ(sclDataTypeProp_GetChunkSize(&d32), 32);
    EXPECT_EQ(sclDataTypeProp_GetChunkSize(&d16), 64);
    EXPECT_EQ(sclDataTypeProp_GetChunkSize(nullptr), 64);
}

// The target, the type that has to do the holding, comes first, in the same order as the arguments
// of the call.
struct SupersetCase {
    const char* what;
    sclDataTypeProp target;
    sclDataTypeProp source;
    bool holds;
};

TEST(sclDataTypeSupersetsDataType, TargetMustHoldEverySourceValueExactly) {
    // Between fixed-point types, each source value must lie on the target's grid and within its
    // range. The grid with slope 0.375 and bias 10 holds bias 10.375, one step up, but not 10.1.
    // The 9-bit target with steps of 1/16 ends at 15.9375 and cannot hold 31.75. Negating int8
    // needs +128, which int8 lacks. A floating target must cover all significant bits and the
    // exponent range; a slope factor of 1.5 or a bias is refused even where the single values
    // would fit a double.
    const std::vector<SupersetCase> cases = {
        {"int16 holds int8", fix(1, 16), fix(1, 8), true},
        {"int8 lacks int16", fix(1, 8), fix(1, 16), false},
        {"int16 holds uint8", fix(1, 16), fix(0, 8), true},
        {"int8 lacks uint8", fix(1, 8), fix(0, 8), false},
        {"uint16 lacks int8", fix(0, 16), fix(1, 8), false},
        {"int128 holds int64", fix(1, 128), fix(1, 64), true},
        {"int128 lacks uint128", fix(1, 128), fix(0, 128), false},
        {"uint128 holds uint127", fix(0, 128), fix(0, 127), true},
        {"finer grid holds coarser", fix(1, 16, -4), fix(1, 8, -2), true},
        {"coarser grid lacks finer", fix(1, 16, -2), fix(1, 8, -4), false},
        {"finer grid too short", fix(1, 9, -4), fix(1, 8, -2), false},
        {"slope and bias grid, shifted by one step", fix(1, 16, -2, 1.5, 10.0), fix(1, 8, -1, 1.5, 10.375), true},
        {"bias off the grid", fix(1, 16, -2, 1.5, 10.0), fix(1, 8, -1, 1.5, 10.1), false},
        {"negative slope mirrors int8 into int16", fix(1, 16, 0, -1.0), fix(1, 8), true},
        {"negative slope mirror of int8 overflows int8", fix(1, 8, 0, -1.0), fix(1, 8), false},
        {"uint8 holds boolean", fix(0, 8), kBoolean, true},
        {"boolean holds unsigned 1-bit", kBoolean, fix(0, 1), true},
        {"boolean lacks int8", kBoolean, fix(1, 8), false},
        {"half-step bias lacks boolean", fix(1, 8, 0, 1.0, 0.5), kBoolean, false},
        {"double holds int32", kDouble, fix(1, 32), true},
        {"double holds int54 (53 magnitude bits)", kDouble, fix(1, 54), true},
        {"double lacks int64", kDouble, fix(1, 64), false},
        {"double lacks uint54", kDouble, fix(0, 54), false},
        {"single holds int16", kSingle, fix(1, 16), true},
        {"single lacks int32", kSingle, fix(1, 32), false},
        {"half holds int8", kHalf, fix(1, 8), true},
        {"half holds uint8", kHalf, fix(0, 8), true},
        {"half lacks int16", kHalf, fix(1, 16), false},
        {"half lacks steps below its subnormals", kHalf, fix(1, 8, -25), false},
        {"half holds steps of its smallest subnormal", kHalf, fix(1, 8, -24), true},
        {"half lacks values beyond 65504", kHalf, fix(0, 8, 9), false},
        {"double lacks a non-binary slope", kDouble, fix(1, 8, 0, 1.5), false},
        {"double lacks a biased type", kDouble, fix(1, 8, 0, 1.0, 1.0), false},
        {"double holds boolean", kDouble, kBoolean, true},
        {"double holds single", kDouble, kSingle, true},
        {"single holds half", kSingle, kHalf, true},
        {"single lacks double", kSingle, kDouble, false},
        {"half lacks single", kHalf, kSingle, false},
        {"int32 lacks double", fix(1, 32), kDouble, false},
        {"double holds double", kDouble, kDouble, true},
        {"scaled double compares as its grid", fix(1, 16, 0, 1.0, 0.0, SCL_MODE_SCALED_DOUBLE), fix(1, 8), true},
    };
    for (const auto& c : cases) EXPECT_EQ(sclDataTypeSupersetsDataType(&c.target, &c.source), c.holds) << c.what;
}

// The third check compares an unusable descriptor with itself: being identical is not enough, so
// validity has to be settled before any shortcut for equal types.
TEST(sclDataTypeSupersetsDataType, NullOrInvalidDescriptorsHoldNothing) {
    const sclDataTypeProp int8 = fix(1, 8), broken = fix(1, 0);
    EXPECT_FALSE(sclDataTypeSupersetsDataType(nullptr, &int8));
    EXPECT_FALSE(sclDataTypeSupersetsDataType(&int8, nullptr));
    EXPECT_FALSE(sclDataTypeSupersetsDataType(&broken, &broken));
    EXPECT_FALSE(sclDataTypeSupersetsDataType(&int8, &broken));
}

struct NameCase {
    sclDataTypeProp props;
    const char* name;
};

TEST(sclDataTypeNameCreate, NamesEachKindOfType) {
    // The third number of the short form is the negated exponent, so -5 prints as 5 and 2 as -2.
    // Once a slope factor or bias is present, the form lists factor, exponent and bias instead,
    // and the exponent keeps its sign. A scaled double is spelled out even where the fixed-point
    // type would be called int8. A single with a factor of 2 no longer counts as plain "single".
    const std::vector<NameCase> cases = {
        {kDouble, "double"},
        {kSingle, "single"},
        {kBoolean, "boolean"},
        {kHalf, "half"},
        {fix(1, 8), "int8"},
        {fix(0, 32), "uint32"},
        {fix(1, 64), "int64"},
        {fix(1, 16, -5), "fixdef(1,16,5)"},
        {fix(0, 12), "fixdef(0,12,0)"},
        {fix(0, 8, 2), "fixdef(0,8,-2)"},
        {fix(1, 16, -2, 1.5, 10.0), "fixdef(1,16,1.5,-2,10)"},
        {fix(1, 16, 0, -0.25, -3.5), "fixdef(1,16,-0.25,0,-3.5)"},
        {fix(1, 16, -5, 1.0, 0.0, SCL_MODE_SCALED_DOUBLE), "scaledfixdef(1,16,5)"},
        {fix(1, 8, 0, 1.0, 0.0, SCL_MODE_SCALED_DOUBLE), "scaledfixdef(1,8,0)"},
        {sclDataTypeProp{SCL_MODE_SINGLE, 1, 32, 8, 0, 2.0, 0.0, 0}, "singlefixdef(2,0,0)"},
        {fix(1, 0), ""},
    };
    sclBlockProperties block;
    for (const auto& c : cases) {
        char buffer[SCL_DATATYPE_NAME_MAX];
        // The fill removes stray zero bytes, so the string ends in the right place just when the
        // function writes its own terminator.
        std::memset(buffer, 'x', sizeof buffer);
        const int n = sclDataTypeNameCreate(block, buffer, &c.props);
        EXPECT_EQ(std::string(buffer), c.name);
        // The returned length leaves out the terminator, and is 0 for an unusable descriptor.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.name))) << c.name;
    }
}

TEST(sclDataTypeNameCreate, LongestNameFitsTheBuffer) {
    // Long digits, three-digit exponents, minus signs and the longest prefix are combined to
    // stretch the name. With an exponent near -2^30 the slope underflows to zero, so this
    // descriptor is itself unusable and serves the failure check below.
    const sclDataTypeProp extreme = fix(1, 128, std::numeric_limits<int>::min() / 2 + 1,
                                        -1.2345678901234567e-300, -1.2345678901234567e+300,
                                        SCL_MODE_SCALED_DOUBLE);
    // The slope underflows: a lesser exponent that still gives a double slope.
    sclDataTypeProp usable = extreme;
    // 1.23e-300 * 2^-20 is about 1.2e-306, still a normal non-zero double, so the descriptor
    // becomes valid.
    usable.fixedExponent = -20;
    sclBlockProperties block;
    char buffer[SCL_DATATYPE_NAME_MAX];
    const int n = sclDataTypeNameCreate(block, buffer, &usable);
    EXPECT_GT(n, 0);
    // Strictly less, because the terminator needs a place in the buffer as well.
    EXPECT_LT(static_cast<std::size_t>(n), SCL_DATATYPE_NAME_MAX);
    EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(n));
    // The buffer still holds the long name at this point, so the empty string found after the two
    // failing calls shows that the old text was cleared.
    EXPECT_EQ(sclDataTypeNameCreate(block, buffer, &extreme), 0);
    EXPECT_EQ(sclDataTypeNameCreate(block, buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");
}

}  // namespace
