/*
 * Drives doubles through a conversion chain and checks each stage against known values: a double
 * becomes a two-word 128-bit integer, that integer is packed into the storage bytes of a described
 * type, and the bytes are read back as a double. Small helpers wrap the library calls, so a test
 * can start or stop at whichever stage it needs, and the same descriptor has to be passed to each
 * stage. Tables cover rounding, saturation, wrapping and scaling, while two loops run through
 * complete 16-bit ranges. The tests share constants but no mutable state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <fxp/sclScalar.hpp>

namespace {

using u128 = unsigned __int128;

// The real-world value of a stored integer k is k * factor * 2^fixedExponent + bias. For example
// fix(1, 16, -2, 1.5, 10.0) has a slope of 0.375, so a stored 3 stands for 11.125. Nothing is
// validated here, which lets the tests build unusable descriptors too.
sclDataTypeProp fix(int isSigned, int wordLength, int fixedExponent = 0, double factor = 1.0, double bias = 0.0,
                    int mode = SCL_MODE_FIXED, int chunkBits = 0) {
    return sclDataTypeProp{mode, isSigned, wordLength, 0, fixedExponent, factor, bias, chunkBits};
}

const sclDataTypeProp kHalf{SCL_MODE_HALF, 1, 16, 5, 0, 1.0, 0.0, 0};

// Saturation is on by default, so a test of wrapping has to pass 0 explicitly.
sclScalarOversized toFat(const sclDataTypeProp& p, double value, int roundMode = SCL_ROUND_NEAREST,
                         int saturate = 1) {
    // Both words start with a non-zero pattern, so a conversion that leaves a word unwritten
    // cannot pass for a correct zero or sign extension.
    sclScalarOversized fat{{0xAAAAAAAAAAAAAAAAull, 0xAAAAAAAAAAAAAAAAull}};
    wdnConvertRwvDbl2Fat(nullptr, &fat, &p, value, roundMode, saturate);
    return fat;
}

// word[1] is the high half. It is widened before the shift, because shifting a 64-bit value by 64
// is undefined. A negative number comes out negative here if its sign was extended through both
// words.
__int128 fatInteger(const sclScalarOversized& fat) {
    return static_cast<__int128>((u128(fat.word[1]) << 64) | fat.word[0]);
}

// The buffer size comes from the descriptor, and the 0xCC fill makes bytes that the packing step
// skips visible to the comparisons. An unusable descriptor has size 0 and would give an empty
// buffer.
std::vector<unsigned char> toThin(const sclDataTypeProp& p, const sclScalarOversized& fat) {
    std::vector<unsigned char> bytes(sclDataTypeProp_GetSize(&p), 0xCC);
    wdnReformatFat2Thin(bytes.data(), &fat, &p);
    return bytes;
}

double realWorld(const sclDataTypeProp& p, const std::vector<unsigned char>& bytes) {
    return sclScGetRealWorldValue(nullptr, bytes.data(), &p);
}

// The expected integer is a long long, so this table suits results that fit in 64 bits; wider ones
// are compared word by word in a test of their own.
struct StoreCase {
    const char* what;
    sclDataTypeProp props;
    double value;
    long long stored;
};

// Stored integer = (value - bias) / slope, rounded to nearest with ties away
// from zero, saturated to the word length.
TEST(wdnConvertRwvDbl2Fat, RoundsToNearestTiesAwayFromZeroAndSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    // With slope 0.375 and bias 10, the input 10.9375 gives 0.9375 / 0.375 = 2.5 steps and is
    // stored as 3, while 9.0625 gives -2.5 and is stored as -3. A negative slope swaps the ends:
    // at slope -0.5 the input 64 reaches the minimum -128, and -64 would need 128, so it stops at
    // 127. A 1-bit signed type holds just -1 and 0, which is why 1.0 saturates to 0. NaN is stored
    // as 0.
    const std::vector<StoreCase> cases = {
        {"int8 below max", fix(1, 8), 127.4, 127},
        {"int8 tie above max saturates", fix(1, 8), 127.5, 127},
        {"int8 min", fix(1, 8), -128.0, -128},
        {"int8 tie below min saturates", fix(1, 8), -128.5, -128},
        {"int8 positive tie", fix(1, 8), 2.5, 3},
        {"int8 negative tie", fix(1, 8), -2.5, -3},
        {"int8 just below a tie", fix(1, 8), 2.4999999999999996, 2},
        {"int8 far above", fix(1, 8), 1e300, 127},
        {"int8 minus infinity", fix(1, 8), -inf, -128},
        {"int8 plus infinity", fix(1, 8), inf, 127},
        {"int8 NaN", fix(1, 8), std::numeric_limits<double>::quiet_NaN(), 0},
        {"binary point one step", fix(1, 16, -4), 0.0625, 1},
        {"binary point tie", fix(1, 16, -4), 1.03125, 17},
        {"binary point negative tie", fix(1, 16, -4), -1.03125, -17},
        {"binary point max", fix(1, 16, -4), 2047.9375, 32767},
        {"binary point beyond max", fix(1, 16, -4), 2048.0, 32767},
        {"binary point min", fix(1, 16, -4), -2048.0, -32768},
        {"unsigned small negative rounds to 0", fix(0, 8, -3), -0.01, 0},
        {"unsigned negative saturates to 0", fix(0, 8, -3), -1.0, 0},
        {"unsigned max", fix(0, 8, -3), 31.875, 255},
        {"coarse slope", fix(1, 8, 2), 6.0, 2},  // 1.5 steps of 4: tie, away from zero
        {"slope and bias at bias", fix(1, 16, -2, 1.5, 10.0), 10.0, 0},
        {"slope and bias one step", fix(1, 16, -2, 1.5, 10.0), 10.375, 1},
        {"slope and bias tie", fix(1, 16, -2, 1.5, 10.0), 10.9375, 3},
        {"slope and bias negative tie", fix(1, 16, -2, 1.5, 10.0), 9.0625, -3},
        {"negative slope", fix(1, 8, -1, -1.0), 1.0, -2},
        {"negative slope tie", fix(1, 8, -1, -1.0), 0.25, -1},
        {"negative slope saturates at max", fix(1, 8, -1, -1.0), -64.0, 127},
        {"negative slope reaches min", fix(1, 8, -1, -1.0), 64.0, -128},
        {"negative slope saturates at min", fix(1, 8, -1, -1.0), 64.5, -128},
        {"negative bias at bias", fix(0, 8, 0, 1.0, -100.0), -100.0, 0},
        {"negative bias max", fix(0, 8, 0, 1.0, -100.0), 155.0, 255},
        {"negative bias above max", fix(0, 8, 0, 1.0, -100.0), 156.0, 255},
        {"negative bias below min", fix(0, 8, 0, 1.0, -100.0), -101.0, 0},
        {"negative bias tie", fix(0, 8, 0, 1.0, -100.0), -99.5, 1},
        {"1-bit signed", fix(1, 1), -1.0, -1},
        {"1-bit signed saturates", fix(1, 1), 1.0, 0},
        {"12-bit in 16 bits saturates at 2047", fix(1, 12), 5000.0, 2047},
    };
    for (const auto& c : cases) {
        // All 128 bits are compared, so a negative result must be sign-extended beyond its word
        // length to match.
        EXPECT_EQ(fatInteger(toFat(c.props, c.value)), static_cast<__int128>(c.stored)) << c.what;
    }
}

// Without saturation the rounded integer is reduced modulo 2^wordLength and then read with the
// sign of the type.
TEST(wdnConvertRwvDbl2Fat, FloorRoundingAndWrappingOnRequest) {
    const sclDataTypeProp int8 = fix(1, 8);
    EXPECT_EQ(fatInteger(toFat(int8, 2.7, SCL_ROUND_FLOOR)), 2);
    // Floor goes towards minus infinity; cutting off the fraction would give -2 instead.
    EXPECT_EQ(fatInteger(toFat(int8, -2.2, SCL_ROUND_FLOOR)), -3);
    // 130 is above the int8 maximum and wraps to 130 - 256 = -126. In the same way -129 below
    // becomes -129 + 256 = 127.
    EXPECT_EQ(fatInteger(toFat(int8, 130.0, SCL_ROUND_NEAREST, 0)), -126);
    EXPECT_EQ(fatInteger(toFat(int8, 256.0, SCL_ROUND_NEAREST, 0)), 0);
    EXPECT_EQ(fatInteger(toFat(int8, -129.0, SCL_ROUND_NEAREST, 0)), 127);
    // Infinity has no low bits to keep, so wrapping is expected to give 0, where saturation would
    // give 127.
    EXPECT_EQ(fatInteger(toFat(int8, std::numeric_limits<double>::infinity(), SCL_ROUND_NEAREST, 0)), 0);
    // Far beyond 2^128 the wrapped low bits are all zero.
    EXPECT_EQ(fatInteger(toFat(fix(0, 16), 1e300, SCL_ROUND_NEAREST, 0)), 0);
    // 3 * 65536 + 5 leaves a remainder of 5 after division by 2^16.
    EXPECT_EQ(fatInteger(toFat(fix(0, 16), 65536.0 * 3 + 5, SCL_ROUND_NEAREST, 0)), 5);
}

// At these widths the result spans both words, so carries, signs and limits have to be right
// across the 64-bit boundary.
TEST(wdnConvertRwvDbl2Fat, WordLengthsUpTo128Bits) {
    const sclDataTypeProp s128 = fix(1, 128), u128d = fix(0, 128), s100 = fix(1, 100);
    // 1e40 lies beyond 2^127, about 1.7e38, so the result is the largest signed value: every bit
    // set except the top one.
    const sclScalarOversized max = toFat(s128, 1e40);
    EXPECT_EQ(max.word[0], ~0ull);
    EXPECT_EQ(max.word[1], 0x7FFFFFFFFFFFFFFFull);
    const sclScalarOversized min = toFat(s128, -1e40);
    EXPECT_EQ(min.word[0], 0ull);
    EXPECT_EQ(min.word[1], 0x8000000000000000ull);
    const sclScalarOversized minusOne = toFat(s128, -1.0);
    EXPECT_EQ(minusOne.word[0], ~0ull);
    EXPECT_EQ(minusOne.word[1], ~0ull);
    // Doubles from 2^64 up to 2^65 are 2^12 = 4096 apart, so this sum is exact and tests a value
    // with bits in both words.
    const sclScalarOversized big = toFat(s128, std::ldexp(1.0, 64) + 4096.0);  // one double step above 2^64
    EXPECT_EQ(big.word[0], 4096ull);
    EXPECT_EQ(big.word[1], 1ull);
    // 1e39 exceeds 2^128, about 3.4e38, so the unsigned type saturates with all bits set.
    const sclScalarOversized all = toFat(u128d, 1e39);
    EXPECT_EQ(all.word[0], ~0ull);
    EXPECT_EQ(all.word[1], ~0ull);
    EXPECT_EQ(fatInteger(toFat(u128d, -5.0)), 0);
    // 100-bit signed: saturates at 2^99 - 1, the bits above stay sign copies.
    const sclScalarOversized top = toFat(s100, 1e40);
    EXPECT_EQ(top.word[0], ~0ull);
    // Of the 99 magnitude bits, 64 fill the low word and 35 remain for the high word.
    EXPECT_EQ(top.word[1], (1ull << 35) - 1);
    const sclScalarOversized bottom = toFat(s100, -1e40);
    EXPECT_EQ(bottom.word[0], 0ull);
    // The minimum is -2^99: the low 35 bits of the high word are clear, and the sign bit with all
    // its copies above is set.
    EXPECT_EQ(bottom.word[1], ~((1ull << 35) - 1));
}

TEST(wdnReformatFat2Thin, WritesTheContainerSignExtendedInMachineOrder) {
    const sclDataTypeProp s12 = fix(1, 12), u12 = fix(0, 12);
    // A fat value with stray high bits is brought to the word length first.
    const sclScalarOversized fat{{0xFFFFF800ull, 0}};
    // The low 12 bits of 0xFFFFF800 are 0x800. As a signed 12-bit number that is -2048, so the
    // upper four bits of the 16-bit container must be set as well.
    const auto signedBytes = toThin(s12, fat);
    std::int16_t s;
    // Copying the bytes into an integer reads them in the machine's own order and avoids an
    // unaligned or wrongly typed access.
    std::memcpy(&s, signedBytes.data(), 2);
    EXPECT_EQ(s, -2048);
    // The same low bits read as unsigned are 2048, and the container is filled up with zeros.
    const auto unsignedBytes = toThin(u12, fat);
    std::uint16_t u;
    std::memcpy(&u, unsignedBytes.data(), 2);
    EXPECT_EQ(u, 0x800);

    // 80 bits in 32-bit chunks: 12 bytes, least significant chunk first.
    const sclDataTypeProp s80 = fix(1, 80, 0, 1.0, 0.0, SCL_MODE_FIXED, 32);
    const auto bytes = toThin(s80, toFat(s80, -2.0));
    // A fatal check, because the copy below reads 12 bytes and would run past a shorter buffer.
    ASSERT_EQ(bytes.size(), 12u);
    std::uint32_t chunks[3];
    std::memcpy(chunks, bytes.data(), 12);
    EXPECT_EQ(chunks[0], 0xFFFFFFFEu);
    EXPECT_EQ(chunks[1], 0xFFFFFFFFu);
    // Only 16 bits of the third chunk belong to the 80-bit value; the upper 16 are sign copies.
    EXPECT_EQ(chunks[2], 0xFFFFFFFFu);
}

// The bytes are listed in memory order with the least significant first, so {0x00, 0x08} means
// 0x0800 and the multi-byte rows expect a little-endian machine.
struct ReadCase {
    const char* what;
    sclDataTypeProp props;
    std::vector<unsigned char> bytes;
    double value;
};

TEST(sclScGetRealWorldValue, ScalesTheStoredIntegerOfTheWordLength) {
    // Bytes {0xFF, 0xF7} form 0xF7FF, whose low 12 bits are 0x7FF, so the 12-bit type reads 2047
    // whatever the four bits above hold. Bytes {0xFD, 0xFF} are -3, which gives -3 * 0.375 + 10 =
    // 8.875. A boolean byte of 2 reads as 1.0, not 2.0.
    const std::vector<ReadCase> cases = {
        {"int8 min", fix(1, 8), {0x80}, -128.0},
        {"int8 max", fix(1, 8), {0x7F}, 127.0},
        {"uint8 max", fix(0, 8), {0xFF}, 255.0},
        {"uint16 max", fix(0, 16), {0xFF, 0xFF}, 65535.0},
        {"12-bit sign bit", fix(1, 12), {0x00, 0x08}, -2048.0},
        {"bits above the word length are ignored", fix(1, 12), {0xFF, 0xF7}, 2047.0},
        {"binary point one step", fix(1, 16, -4), {0x01, 0x00}, 0.0625},
        {"slope and bias", fix(1, 16, -2, 1.5, 10.0), {0x03, 0x00}, 11.125},
        {"slope and bias negative stored", fix(1, 16, -2, 1.5, 10.0), {0xFD, 0xFF}, 8.875},
        {"negative slope", fix(1, 8, -1, -1.0), {0xFE}, 1.0},
        {"negative bias", fix(0, 8, 0, 1.0, -100.0), {0x00}, -100.0},
        {"boolean", sclDataTypeProp{SCL_MODE_BOOLEAN, 0, 8, 0, 0, 1.0, 0.0, 0}, {0x02}, 1.0},
        {"half", kHalf, {0x00, 0x3C}, 1.0},
    };
    // Exact comparison works here because all the expected values are exact doubles.
    for (const auto& c : cases) EXPECT_EQ(realWorld(c.props, c.bytes), c.value) << c.what;

    // The stored integer is 2^127 - 1, which needs 127 significant bits. A double keeps 53, so the
    // nearest one is 2^127.
    std::vector<unsigned char> top(16, 0xFF);
    top[15] = 0x7F;
    EXPECT_EQ(realWorld(fix(1, 128), top), std::ldexp(1.0, 127));
    // A word length of 0 makes the descriptor unusable, and reading through it is expected to give
    // NaN rather than a number.
    const sclDataTypeProp broken = fix(1, 0);
    const unsigned char zero = 0;
    EXPECT_TRUE(std::isnan(sclScGetRealWorldValue(nullptr, &zero, &broken)));
}

// Every stored integer of a type survives real-world value and back.
TEST(FixedPointRoundTrip, EveryStoredValueOfSixteenBitTypesComesBack) {
    // Each of these types occupies two bytes, which the copy from a 16-bit integer below relies
    // on. The slopes and biases are sums of few powers of two, so the real-world values are exact
    // and the way back meets no rounding error.
    const std::vector<sclDataTypeProp> types = {fix(1, 16, -4), fix(0, 16, 3), fix(1, 16, -2, 1.5, 10.0),
                                                fix(1, 16, -7, -1.25, -3.0), fix(1, 13, 0)};
    for (const auto& p : types) {
        const std::size_t size = sclDataTypeProp_GetSize(&p);
        // For 13 signed bits the range is -4096 to 4095. The shifts are done in long long so that
        // a 16-bit unsigned range also fits.
        const long long lo = p.isSigned ? -(1ll << (p.wordLength - 1)) : 0;
        const long long hi = p.isSigned ? (1ll << (p.wordLength - 1)) - 1 : (1ll << p.wordLength) - 1;
        for (long long k = lo; k <= hi; ++k) {
            std::vector<unsigned char> bytes(size);
            // The conversion keeps the low 16 bits, so a negative k carries its sign into the
            // padding: -4096 becomes 0xF000 for the 13-bit type.
            const auto v16 = static_cast<std::uint16_t>(k);
            std::memcpy(bytes.data(), &v16, size);
            const double rwv = realWorld(p, bytes);
            const auto back = toThin(p, toFat(p, rwv));
            // The padding bits are compared too. The check is fatal, so a broken conversion stops
            // at the first mismatch instead of reporting thousands.
            ASSERT_EQ(std::memcmp(back.data(), bytes.data(), size), 0)
                << "stored " << k << " word length " << p.wordLength << " slope factor " << p.slopeAdjustmentFactor;
        }
    }
}

// A scaled double rounds and saturates like its fixed-point type, yet its storage is an eight-byte
// double that holds the stored integer, not the real-world value.
TEST(FixedPointRoundTrip, ScaledDoubleKeepsTheQuantisedStoredIntegerAsDouble) {
    const sclDataTypeProp sd = fix(1, 8, -2, 1.0, 0.0, SCL_MODE_SCALED_DOUBLE);
    const auto bytes = toThin(sd, toFat(sd, 1.3));  // 5.2 steps of 0.25 round to 5
    double stored;
    std::memcpy(&stored, bytes.data(), 8);
    EXPECT_EQ(stored, 5.0);
    EXPECT_EQ(realWorld(sd, bytes), 1.25);
    // 1000 / 0.25 = 4000 steps exceed the 8-bit limit, so 127 is stored and 31.75 comes back.
    EXPECT_EQ(realWorld(sd, toThin(sd, toFat(sd, 1000.0))), 127 * 0.25);
}

struct HalfCase {
    const char* what;
    double value;
    std::uint16_t bits;
};

TEST(HalfPrecision, NarrowsWithRoundToNearestEven) {
    // Ties go to the even bit pattern here, unlike the fixed-point conversions, where they go away
    // from zero. 65520 is halfway between 65504 and 65536 and becomes infinity. 3 * 2^-25 is 1.5
    // times the smallest subnormal and becomes 2 of them. 2^-14 - 2^-25 is halfway between 0x03FF
    // and 0x0400, so rounding carries into the exponent field.
    const std::vector<HalfCase> cases = {
        {"one", 1.0, 0x3C00},
        {"largest finite", 65504.0, 0x7BFF},
        {"just below the overflow tie", 65519.99, 0x7BFF},
        {"overflow tie goes to infinity", 65520.0, 0x7C00},
        {"smallest subnormal", std::ldexp(1.0, -24), 0x0001},
        {"half the smallest subnormal ties to zero", std::ldexp(1.0, -25), 0x0000},
        {"subnormal tie to even upwards", 3 * std::ldexp(1.0, -25), 0x0002},
        {"smallest normal", std::ldexp(1.0, -14), 0x0400},
        {"subnormal rounding into the smallest normal", std::ldexp(1.0, -14) - std::ldexp(1.0, -25), 0x0400},
        {"tie between 1 and its successor stays even", 1.0 + std::ldexp(1.0, -11), 0x3C00},
        {"tie rounds up to the even successor", 1.0 + 3 * std::ldexp(1.0, -11), 0x3C02},
        {"negative zero", -0.0, 0x8000},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0xFC00},
        {"a third", 1.0 / 3.0, 0x3555},
        {"minus two", -2.0, 0xC000},
    };
    for (const auto& c : cases) EXPECT_EQ(sclHalfFromDouble(c.value), c.bits) << c.what;
    const std::uint16_t nan = sclHalfFromDouble(std::numeric_limits<double>::quiet_NaN());
    // A half is NaN when its exponent bits are all set and its fraction is not zero. The
    // particular fraction bits are left open.
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x03FF, 0);
}

TEST(HalfPrecision, EveryHalfWidensExactlyAndComesBack) {
    // The counter is wider than 16 bits; a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
        const auto bits = static_cast<std::uint16_t>(b);
        const double d = sclHalfToDouble(bits);
        // NaN patterns are checked just for being NaN, since their payload bits need not survive.
        // Infinities and both zeros go on to the exact comparison.
        if ((bits & 0x7C00) == 0x7C00 && (bits & 0x03FF)) {
            ASSERT_TRUE(std::isnan(d)) << b;
            continue;
        }
        ASSERT_EQ(sclHalfFromDouble(d), bits) << b;
    }
    EXPECT_EQ(sclHalfToDouble(0x7BFF), 65504.0);
    EXPECT_EQ(sclHalfToDouble(0x0001), std::ldexp(1.0, -24));
    // Comparing values would not tell -0.0 from 0.0, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(sclHalfToDouble(0x8000)));
}

TEST(FloatingModes, SaturateFiniteOverflowOnRequest) {
    const sclDataTypeProp single{SCL_MODE_SINGLE, 1, 32, 8, 0, 1.0, 0.0, 0};
    // Floating modes keep their bit pattern in the low bits of word[0]; for single precision those
    // are the low 32.
    auto asFloat = [](const sclScalarOversized& fat) {
        float f;
        const auto bits = static_cast<std::uint32_t>(fat.word[0]);
        std::memcpy(&f, &bits, 4);
        return f;
    };
    // 1e39 is finite but above FLT_MAX, about 3.4e38, so saturation clamps it. With saturation off
    // the same input becomes infinity.
    EXPECT_EQ(asFloat(toFat(single, 1e39)), FLT_MAX);
    EXPECT_EQ(asFloat(toFat(single, -1e39)), -FLT_MAX);
    EXPECT_TRUE(std::isinf(asFloat(toFat(single, 1e39, SCL_ROUND_NEAREST, 0))));
    // Saturation concerns finite input: infinity and NaN pass through unchanged, whereas the
    // fixed-point modes turn them into a limit and 0.
    EXPECT_TRUE(std::isinf(asFloat(toFat(single, std::numeric_limits<double>::infinity()))));
    EXPECT_TRUE(std::isnan(asFloat(toFat(single, std::numeric_limits<double>::quiet_NaN()))));

    // 0x7BFF is 65504, the largest finite half; 0xFBFF is its negative and 0x7C00 is infinity.
    EXPECT_EQ(toFat(kHalf, 1e6).word[0], 0x7BFFu);
    EXPECT_EQ(toFat(kHalf, -1e6).word[0], 0xFBFFu);
    EXPECT_EQ(toFat(kHalf, 1e6, SCL_ROUND_NEAREST, 0).word[0], 0x7C00u);
    // 0x2E66 is the half nearest to 0.1, about 0.09998.
    EXPECT_EQ(realWorld(kHalf, toThin(kHalf, toFat(kHalf, 0.1))), sclHalfToDouble(0x2E66));

    const sclDataTypeProp boolean{SCL_MODE_BOOLEAN, 0, 8, 0, 0, 1.0, 0.0, 0};
    // A boolean is 1 for input that does not compare equal to zero. That includes NaN, while -0.0
    // still counts as zero.
    EXPECT_EQ(toFat(boolean, std::numeric_limits<double>::quiet_NaN()).word[0], 1u);
    EXPECT_EQ(toFat(boolean, -0.0).word[0], 0u);
    EXPECT_EQ(toFat(boolean, -3.0).word[0], 1u);
}

TEST(FloatingModes, InvalidDescriptorLeavesFatZeroAndWritesNothing) {
    const sclDataTypeProp broken = fix(1, 200);
    // The helper fills both words with a pattern beforehand, so zeros here show that the
    // conversion cleared them itself.
    EXPECT_EQ(toFat(broken, 5.0).word[0], 0u);
    EXPECT_EQ(toFat(broken, 5.0).word[1], 0u);
    // A single marker byte stands in for the output, because the size of an unusable descriptor is
    // 0 and gives no buffer to inspect.
    unsigned char byte = 0x5A;
    const sclScalarOversized fat{{1, 0}};
    wdnReformatFat2Thin(&byte, &fat, &broken);
    EXPECT_EQ(byte, 0x5A);
}

}  // namespace
