/*
 * Checks the conversion of stored sample bytes to doubles, the conversion of doubles to stored
 * bytes, and the one-pass form that goes from one storage type straight to another. Stored data is
 * built and compared as raw byte vectors, so a wrong element width fails just as a wrong value
 * does. A fixed-point descriptor, when one is passed, takes the place of the type id in both
 * directions. The one-pass form has no expected values of its own: it is held against the two
 * separate conversions run one after the other.
 */
#include "kivstore/datatypes/SampleValueConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

// Lays the values out as they sit in memory, in the byte order of the machine, which is the form
// the converters read and write.
template <class T>
Bytes bytesOf(const std::vector<T>& values) {
    Bytes b(values.size() * sizeof(T));
    // An empty vector may hand out a null data pointer, and memcpy must not get one even for a
    // length of zero.
    if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// Most values sit at a limit of their type, so that a wrong sign or width shows at once: the byte
// 255 read as signed would come out as -1, and the string code 4000000000 as a negative number.
TEST(SampleValueConversion, BuiltInElementsWidenToDoubles) {
    struct Case {
        const char* what;
        kiv::builtInDTypeId id;
        Bytes stored;
        std::vector<double> expected;
    };
    // The expected doubles are what the type can give, not always the number written. 0.1f widens
    // to the double nearest the float, which differs from 0.1. The largest uint64,
    // 18446744073709551615, has no double of its own and becomes 2^64, one higher. The smallest
    // int32 is written as -2147483647 - 1 because 2147483648 does not fit an int before the minus
    // is applied.
    const std::vector<Case> cases = {
        {"double", kiv::Double, bytesOf(std::vector<double>{-0.25, 1e300}), {-0.25, 1e300}},
        {"single exactly", kiv::Single, bytesOf(std::vector<float>{0.1f}), {static_cast<double>(0.1f)}},
        {"int8", kiv::Int8, bytesOf(std::vector<std::int8_t>{-128, 127}), {-128, 127}},
        {"uint8", kiv::UInt8, bytesOf(std::vector<std::uint8_t>{255}), {255}},
        {"int16", kiv::Int16, bytesOf(std::vector<std::int16_t>{-32768}), {-32768}},
        {"uint16", kiv::UInt16, bytesOf(std::vector<std::uint16_t>{65535}), {65535}},
        {"int32", kiv::Int32, bytesOf(std::vector<std::int32_t>{-2147483647 - 1}), {-2147483648.0}},
        {"uint32", kiv::UInt32, bytesOf(std::vector<std::uint32_t>{4294967295u}), {4294967295.0}},
        {"boolean bytes", kiv::Boolean, Bytes{0, 1}, {0, 1}},
        {"int64", kiv::Int64, bytesOf(std::vector<std::int64_t>{-(1LL << 53)}), {-9007199254740992.0}},
        {"uint64 unsigned",
         kiv::UInt64,
         bytesOf(std::vector<std::uint64_t>{18446744073709551615ull}),
         {18446744073709551616.0}},
        {"string codes unsigned", kiv::String, bytesOf(std::vector<std::uint32_t>{4000000000u}), {4000000000.0}},
    };
    for (const Case& c : cases) {
        // Three elements are more than any case yields, so the converter has to shrink the output
        // to the count and replace what was there, not append to it.
        std::vector<double> out{99, 99, 99};
        kiv::convertStoredValuesToDoubles(out, c.stored.data(), c.id, c.expected.size(), nullptr);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(SampleValueConversion, TypesWithoutAnElementLeaveTheOutputAlone) {
    // Sixteen bytes would hold the two requested elements even at eight bytes each.
    const Bytes stored(16, 1);
    for (const kiv::builtInDTypeId id : {kiv::Pointer, kiv::Null, kiv::FixedPoint}) {
        // One element against a count of two: a resize, a clear or a write would each change the
        // comparison.
        std::vector<double> out{7};
        kiv::convertStoredValuesToDoubles(out, stored.data(), id, 2, nullptr);
        EXPECT_EQ(out, std::vector<double>{7}) << id;
    }
}

// The id passed below is Int8 although the samples are 16 bits wide. If the id had a say, the
// bytes would be read one at a time and the results would be wrong.
TEST(SampleValueConversion, DescriptorGivesRealWorldValuesWhateverTheId) {
    struct Case {
        const char* what;
        sclDataTypeProp props;
        std::vector<std::uint16_t> stored;
        std::vector<double> expected;
    };
    // The half 0x3555 is 2^-2 * (1 + 341/1024) = 0.333251953125, which is exact as a double, so
    // plain equality works. In the second case the stored 16 gives 16 * 0.125 + 10 = 12.
    const std::vector<Case> cases = {
        {"half", {SCL_MODE_HALF, 1, 16, 5, 0, 1.0, 0.0, 0}, {0x3C00, 0xC000, 0x3555}, {1.0, -2.0, 0.333251953125}},
        // Slope 0.5 * 2^-2, bias 10: stored -8 is 9.
        {"slope and bias", {SCL_MODE_FIXED, 1, 16, 0, -2, 0.5, 10.0, 0}, {0xFFF8, 16}, {9.0, 12.0}},
    };
    for (const Case& c : cases) {
        std::vector<double> out;
        const Bytes stored = bytesOf(c.stored);
        kiv::convertStoredValuesToDoubles(out, stored.data(), kiv::Int8, c.expected.size(), &c.props);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

}  // namespace

namespace {

// Callers name T explicitly, because it fixes how many bytes are expected; a bare literal such as
// 3 would be taken as a four-byte int.
template <class T>
Bytes one(T value) {
    return bytesOf(std::vector<T>{value});
}

// One value with the exact bytes it must become. The round flag matters for integer targets only:
// with it 2.5 becomes 3, without it 2.9 becomes 2. Boolean, single and double cases give the same
// kind of result whatever it says.
struct NarrowCase {
    const char* what;
    kiv::builtInDTypeId id;
    bool round;
    double value;
    Bytes expected;
};

// The test library finds this by argument lookup, so it has to stay in the namespace of
// NarrowCase. Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.what; }

class DoublesToStored : public ::testing::TestWithParam<NarrowCase> {};

// Integer targets round halves away from zero or cut toward zero, and clamp to the limits of the
// type; infinities clamp as well and NaN becomes 0. Boolean asks only whether the value differs
// from zero, so 0.25 and NaN both give 1. Single clamps finite values that are too large but keeps
// infinity.
TEST_P(DoublesToStored, RoundsSaturatesAndTruncatesByType) {
    const NarrowCase& c = GetParam();
    // Seventeen bytes are more than any single element needs, so leftovers from an output that was
    // not cut down to size would be seen.
    Bytes out{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    kiv::convertDoublesToStoredType(out, {c.value}, c.id, 1, nullptr, c.round);
    EXPECT_EQ(out, c.expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN is not equal to itself. It is used here only with integer and boolean targets, whose results
// can be compared; the floating targets get a test of their own with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kMaxFloat = std::numeric_limits<float>::max();

// Several values defeat the shortcut of adding 0.5 and cutting. 0.49999999999999994 + 0.5 rounds
// to 1.0 as a double, yet the answer must be 0. 4503599627370497 is 2^52 + 1, where doubles are 1
// apart, so adding 0.5 is a tie that goes to the even neighbour ...498. At 2^63 the limit check
// matters: the largest int64 itself turns into 2^63 as a double, so a test for "greater than"
// would let the value through to an overflowing cast.
INSTANTIATE_TEST_SUITE_P(
    Kernel, DoublesToStored,
    ::testing::Values(
        NarrowCase{"int8 2.5 rounds up", kiv::Int8, true, 2.5, one<std::int8_t>(3)},
        NarrowCase{"int8 -2.5 rounds away from zero", kiv::Int8, true, -2.5, one<std::int8_t>(-3)},
        NarrowCase{"int8 -0.4 rounds to 0", kiv::Int8, true, -0.4, one<std::int8_t>(0)},
        NarrowCase{"uint8 -0.4 is 0", kiv::UInt8, true, -0.4, one<std::uint8_t>(0)},
        NarrowCase{"int32 just below one half is 0", kiv::Int32, true, 0.49999999999999994, one<std::int32_t>(0)},
        NarrowCase{"int32 just above minus one half is 0", kiv::Int32, true, -0.49999999999999994,
                   one<std::int32_t>(0)},
        NarrowCase{"uint16 just below one half is 0", kiv::UInt16, true, 0.49999999999999994, one<std::uint16_t>(0)},
        NarrowCase{"int64 odd integer beyond 2^52 stays", kiv::Int64, true, 4503599627370497.0,
                   one<std::int64_t>(4503599627370497)},
        NarrowCase{"uint8 -7 is 0", kiv::UInt8, true, -7, one<std::uint8_t>(0)},
        NarrowCase{"uint8 254.5 rounds to 255", kiv::UInt8, true, 254.5, one<std::uint8_t>(255)},
        NarrowCase{"int16 2.9 truncates", kiv::Int16, false, 2.9, one<std::int16_t>(2)},
        NarrowCase{"int16 -2.9 truncates toward zero", kiv::Int16, false, -2.9, one<std::int16_t>(-2)},
        NarrowCase{"int8 300 saturates", kiv::Int8, true, 300, one<std::int8_t>(127)},
        NarrowCase{"uint8 300 saturates", kiv::UInt8, true, 300, one<std::uint8_t>(255)},
        NarrowCase{"int8 127.4 at the limit", kiv::Int8, false, 127.4, one<std::int8_t>(127)},
        NarrowCase{"int8 -128 at the limit", kiv::Int8, false, -128.0, one<std::int8_t>(-128)},
        NarrowCase{"int32 -1e10 saturates", kiv::Int32, true, -1e10, one<std::int32_t>(-2147483647 - 1)},
        NarrowCase{"uint32 5e9 saturates", kiv::UInt32, true, 5e9, one<std::uint32_t>(4294967295u)},
        NarrowCase{"string codes as uint32", kiv::String, true, 6.5, one<std::uint32_t>(7u)},
        NarrowCase{"int64 2^63 saturates", kiv::Int64, false, 9223372036854775808.0,
                   one<std::int64_t>(std::numeric_limits<std::int64_t>::max())},
        NarrowCase{"int64 -2^63 is the minimum", kiv::Int64, false, -9223372036854775808.0,
                   one<std::int64_t>(std::numeric_limits<std::int64_t>::min())},
        NarrowCase{"uint64 1e19 exact", kiv::UInt64, true, 1e19, one<std::uint64_t>(10000000000000000000ull)},
        NarrowCase{"uint64 2e19 saturates", kiv::UInt64, true, 2e19, one<std::uint64_t>(18446744073709551615ull)},
        NarrowCase{"single 1e39 gives the largest float", kiv::Single, true, 1e39, one<float>(kMaxFloat)},
        NarrowCase{"single -1e39 gives the lowest float", kiv::Single, true, -1e39, one<float>(-kMaxFloat)},
        NarrowCase{"single rounds to nearest float", kiv::Single, true, 0.1, one<float>(0.1f)},
        NarrowCase{"single keeps infinity", kiv::Single, true, kInf,
                   one<float>(std::numeric_limits<float>::infinity())},
        NarrowCase{"double unchanged, no rounding", kiv::Double, true, -2.5, one<double>(-2.5)},
        NarrowCase{"double keeps -infinity", kiv::Double, true, -kInf, one<double>(-kInf)},
        NarrowCase{"boolean NaN is 1", kiv::Boolean, true, kNaN, Bytes{1}},
        NarrowCase{"boolean 0.0 is 0", kiv::Boolean, true, 0.0, Bytes{0}},
        NarrowCase{"boolean -0.0 is 0", kiv::Boolean, true, -0.0, Bytes{0}},
        NarrowCase{"boolean 0.25 is 1, no rounding", kiv::Boolean, true, 0.25, Bytes{1}},
        NarrowCase{"boolean infinity is 1", kiv::Boolean, false, kInf, Bytes{1}},
        NarrowCase{"int16 NaN is 0", kiv::Int16, true, kNaN, one<std::int16_t>(0)},
        NarrowCase{"int32 +inf is the maximum", kiv::Int32, true, kInf, one<std::int32_t>(2147483647)},
        NarrowCase{"int32 -inf is the minimum", kiv::Int32, false, -kInf, one<std::int32_t>(-2147483647 - 1)},
        NarrowCase{"uint16 NaN is 0", kiv::UInt16, false, kNaN, one<std::uint16_t>(0)},
        NarrowCase{"uint16 +inf is the maximum", kiv::UInt16, false, kInf, one<std::uint16_t>(65535)},
        NarrowCase{"uint64 -inf is 0", kiv::UInt64, false, -kInf, one<std::uint64_t>(0)},
        NarrowCase{"uint64 NaN is 0", kiv::UInt64, true, kNaN, one<std::uint64_t>(0)},
        NarrowCase{"int64 +inf is the maximum", kiv::Int64, true, kInf,
                   one<std::int64_t>(std::numeric_limits<std::int64_t>::max())}));

// Many bit patterns mean NaN, so the stored bytes are not compared. The value is read back and
// only its being NaN is checked.
TEST(SampleValueConversion, DoubleNaNStaysNaN) {
    for (const kiv::builtInDTypeId id : {kiv::Double, kiv::Single}) {
        Bytes out;
        kiv::convertDoublesToStoredType(out, {kNaN}, id, 1, nullptr, true);
        std::vector<double> back;
        kiv::convertStoredValuesToDoubles(back, out.data(), id, 1, nullptr);
        // Must stop the test here on a wrong size, since back[0] is read next.
        ASSERT_EQ(back.size(), 1u) << id;
        EXPECT_TRUE(std::isnan(back[0])) << id;
    }
}

TEST(SampleValueConversion, TypesWithoutAnElementWriteNothing) {
    for (const kiv::builtInDTypeId id :
         {kiv::Pointer, kiv::Null, kiv::FixedPoint, static_cast<kiv::builtInDTypeId>(77)}) {
        // The single byte must survive as it is: the output is neither cleared nor resized for a
        // type that has no element.
        Bytes out{5};
        kiv::convertDoublesToStoredType(out, {1.0, 2.0}, id, 2, nullptr, true);
        EXPECT_EQ(out, Bytes{5}) << id;
    }
}

TEST(SampleValueConversion, DescriptorWritesTheFixedPointStorageForm) {
    // Slope 0.5 * 2^-2, bias 10: 9 is stored as -8; the value beyond the
    // 16-bit range saturates; rounding is the library's even with round off.
    const sclDataTypeProp props{SCL_MODE_FIXED, 1, 16, 0, -2, 0.5, 10.0, 0};
    Bytes out;
    // The descriptor overrules both the Double id and the round flag. 10.07 gives (10.07 - 10) /
    // 0.125 = 0.56 and is stored as 1, where cutting would have given 0. 1e9 would need about 8e9
    // steps and ends at 0x7FFF.
    kiv::convertDoublesToStoredType(out, {9.0, 12.0, 1e9, 10.07}, kiv::Double, 4, &props, false);
    const std::vector<std::uint16_t> expected{0xFFF8, 16, 0x7FFF, 1};
    EXPECT_EQ(out, bytesOf(expected));
}

TEST(SampleValueConversion, CountIsCappedAtTheInput) {
    Bytes out;
    // Five are asked for but two are given, so the result holds two elements, four bytes, with no
    // zeros added for the rest.
    kiv::convertDoublesToStoredType(out, {1.0, 2.0}, kiv::Int16, 5, nullptr, true);
    EXPECT_EQ(out, bytesOf(std::vector<std::int16_t>{1, 2}));
}

}  // namespace

namespace {

// The one-pass form works in blocks; past a block boundary it must still
// give what the two kernels give.
TEST(SampleValueConversion, OnePassEqualsTheTwoKernelsAcrossBlocks) {
    std::vector<double> source(2500);
    // Runs from -47187.5 to 47149.75 in steps of 37.75. That brings fractions to round, values
    // past both ends of int8, and negatives that the unsigned targets must clamp to 0.
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = (static_cast<double>(i) - 1250.0) * 37.75;
    // Placed well inside the data, so that the NaN rule is compared too. For the single target
    // even the bytes of the NaN must agree.
    source[1500] = std::numeric_limits<double>::quiet_NaN();
    const Bytes stored = bytesOf(source);
    for (const kiv::builtInDTypeId target : {kiv::Single, kiv::Int8, kiv::UInt16, kiv::Int32, kiv::UInt64}) {
        std::vector<double> values;
        Bytes expected, out;
        kiv::convertStoredValuesToDoubles(values, stored.data(), kiv::Double, source.size(), nullptr);
        kiv::convertDoublesToStoredType(expected, values, target, values.size(), nullptr, true);
        ASSERT_TRUE(kiv::convertStoredToStoredType(out, stored.data(), kiv::Double, nullptr, target, nullptr,
                                                   source.size(), true));
        EXPECT_EQ(out, expected) << target;
    }
    // A type without an element on either side, target first and then source, makes the call
    // return false and leave the output as it was.
    Bytes untouched{3};
    EXPECT_FALSE(
        kiv::convertStoredToStoredType(untouched, stored.data(), kiv::Double, nullptr, kiv::Pointer, nullptr, 1, true));
    EXPECT_FALSE(kiv::convertStoredToStoredType(untouched, stored.data(), kiv::FixedPoint, nullptr, kiv::Int8, nullptr,
                                                1, true));
    EXPECT_EQ(untouched, Bytes{3});
}

}  // namespace
