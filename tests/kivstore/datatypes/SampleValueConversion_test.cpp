#include "kivstore/datatypes/SampleValueConversion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;

template <class T>
Bytes bytesOf(const std::vector<T>& values) {
    Bytes b(values.size() * sizeof(T));
    if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
    return b;
}

TEST(SampleValueConversion, BuiltInElementsWidenToDoubles) {
    struct Case {
        const char* what;
        kiv::builtInDTypeId id;
        Bytes stored;
        std::vector<double> expected;
    };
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
        std::vector<double> out{99, 99, 99};
        kiv::convertStoredValuesToDoubles(out, c.stored.data(), c.id, c.expected.size(), nullptr);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(SampleValueConversion, TypesWithoutAnElementLeaveTheOutputAlone) {
    const Bytes stored(16, 1);
    for (const kiv::builtInDTypeId id : {kiv::Pointer, kiv::Null, kiv::FixedPoint}) {
        std::vector<double> out{7};
        kiv::convertStoredValuesToDoubles(out, stored.data(), id, 2, nullptr);
        EXPECT_EQ(out, std::vector<double>{7}) << id;
    }
}

TEST(SampleValueConversion, DescriptorGivesRealWorldValuesWhateverTheId) {
    struct Case {
        const char* what;
        sclDataTypeProp props;
        std::vector<std::uint16_t> stored;
        std::vector<double> expected;
    };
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
