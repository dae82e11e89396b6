/*
 * Checks fixed-point types from two sides: how type rows and their scaling definitions are stored
 * and reused, and how sclDataTypeProp descriptors are made and interpreted. The fixture's wrappers
 * return the id that a DataTypeUtil creator gives, so a repeated call with an equal id proves
 * reuse. A parameter vector gives a type id and a descriptor in one call, and a later test
 * compares that descriptor with one rebuilt from the stored rows. The FixedPointChunks tests open
 * no store, since they work on descriptors alone.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <fxp/sclScalar.hpp>

#include "DataTypeFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace {

using kiv::DataTypeUtil;
namespace strings = kiv::strings;

class FixedPointDataTypes : public kivtest::DataTypeTest {
protected:
    static long unspecified(kiv::ObjectManager& om, const std::string& name, int s, int wl) {
        long id = 0;
        // The 0 is the leading parameter that the checksum test sets to 3. This wrapper and the
        // next two keep it at 0, so their types differ only by the arguments passed in.
        DataTypeUtil::createFixedPointDataType_UnspecifiedScaling(name, 0, s, wl, om, id);
        return id;
    }
    static long binaryPoint(kiv::ObjectManager& om, const std::string& name, int s, int wl, int fl) {
        long id = 0;
        DataTypeUtil::createFixedPointDataType_BinaryPointScaling(name, 0, s, wl, fl, om, id);
        return id;
    }
    static long slopeBias(kiv::ObjectManager& om, const std::string& name, int s, int wl, double f, int e,
                          double b) {
        long id = 0;
        DataTypeUtil::createFixedPointDataType_SlopeBiasScaling(name, 0, s, wl, f, e, b, om, id);
        return id;
    }
    static long half(kiv::ObjectManager& om, const std::string& name) {
        long id = 0;
        DataTypeUtil::createFixedPointDataType_Half(name, om, id);
        return id;
    }
    static std::size_t count(kiv::ObjectManager& om, const std::string& className) {
        return idsOf(om, className).size();
    }
    // Gives the id alone. The caller has to name the class that belongs to the scaling when it
    // reads the definition, because the three scalings are stored in three classes.
    static std::int32_t definitionOf(kiv::ObjectManager& om, long type) {
        return int32(om, type, strings::FK_DataTypeDefinitionID);
    }
};

TEST_F(FixedPointDataTypes, EachScalingIsStoredOncePerContent) {
    kiv::ObjectManager& om = open();
    const long u = unspecified(om, "", 1, 16);
    const long b = binaryPoint(om, "", 1, 16, 4);
    // The slope is 1.5 * 2^-2 = 0.375 and the bias is 10, so a stored integer of 4 stands for 4 *
    // 0.375 + 10 = 11.5.
    const long sb = slopeBias(om, "", 1, 16, 1.5, -2, 10.0);
    EXPECT_EQ(unspecified(om, "", 1, 16), u);
    EXPECT_EQ(binaryPoint(om, "", 1, 16, 4), b);
    EXPECT_EQ(slopeBias(om, "", 1, 16, 1.5, -2, 10.0), sb);
    // Six calls gave three types. The repeated ones added neither a type row nor a definition.
    EXPECT_EQ(count(om, strings::DataType), 3u);
    EXPECT_EQ(count(om, strings::FixedPointUnspecifiedScaling), 1u);
    EXPECT_EQ(count(om, strings::FixedPointBinaryPointScaling), 1u);
    EXPECT_EQ(count(om, strings::FixedPointSlopeBiasScaling), 1u);

    EXPECT_EQ(text(om, u, strings::Classification), "fxp_unspecified_scaling");
    EXPECT_EQ(text(om, b, strings::Classification), "fxp_binary_point_scaling");
    EXPECT_EQ(text(om, sb, strings::Classification), "fxp_slope_bias_scaling");
    std::unique_ptr<kiv::ObjectRef> definition = row(om, definitionOf(om, sb), strings::FixedPointSlopeBiasScaling);
    EXPECT_EQ(definition->getPropertyInt64(strings::InstanceID), 4242);
    EXPECT_EQ(definition->getPropertyInt32(strings::Signedness), 1);
    EXPECT_EQ(definition->getPropertyInt32(strings::WordLength), 16);
    // An exact comparison is fine here: 1.5 and 10.0 have exact binary forms and are stored as
    // doubles.
    EXPECT_EQ(definition->getPropertyReal64(strings::SlopeAdjustmentFactor), 1.5);
    EXPECT_EQ(definition->getPropertyInt32(strings::FixedExponent), -2);
    EXPECT_EQ(definition->getPropertyReal64(strings::Bias), 10.0);
    EXPECT_EQ(int32(om, definitionOf(om, b), strings::FractionLength, strings::FixedPointBinaryPointScaling), 4);
}

// The zlib CRC of the parameters, each least significant byte first, the
// doubles as binary64: 1.5 is 0x3FF8000000000000, 10.0 0x4024000000000000.
TEST_F(FixedPointDataTypes, ChecksumIsTheCrc32OfTheParameterBytes) {
    kiv::ObjectManager& om = open();
    long id = 0;
    DataTypeUtil::createFixedPointDataType_SlopeBiasScaling("", 3, 1, 16, 1.5, -2, 10.0, om, id);
    // 32 bytes: three integers of 4 bytes each (3, 1 and 16), the factor in 8, the exponent -2 as
    // FE FF FF FF, and the bias in 8. The exponent stands between the two doubles, and swapping
    // them would change the checksum.
    const unsigned char bytes[] = {3, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
                                   0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x24, 0x40};
    EXPECT_EQ(int32(om, definitionOf(om, id), strings::CheckSum, strings::FixedPointSlopeBiasScaling),
              static_cast<std::int32_t>(crc32(0L, bytes, sizeof bytes)));
    DataTypeUtil::createFixedPointDataType_BinaryPointScaling("", 0, 0, 8, 3, om, id);
    // Binary point scaling has no doubles, so four integers make 16 bytes. The fraction length
    // goes in as 3, not as the exponent -3.
    const unsigned char binary[] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(int32(om, definitionOf(om, id), strings::CheckSum, strings::FixedPointBinaryPointScaling),
              static_cast<std::int32_t>(crc32(0L, binary, sizeof binary)));
}

TEST_F(FixedPointDataTypes, OtherParametersNameOrInstanceGiveAnotherType) {
    kiv::ObjectManager& om = open();
    const long base = slopeBias(om, "", 1, 16, 1.5, -2, 10.0);
    // One parameter changes at a time, first the bias and then the signedness, so each has to
    // count by itself.
    EXPECT_NE(slopeBias(om, "", 1, 16, 1.5, -2, 10.5), base);
    EXPECT_NE(slopeBias(om, "", 0, 16, 1.5, -2, 10.0), base);
    // The name is no part of the checksum: a second definition with the same one.
    const long named = slopeBias(om, "speed", 1, 16, 1.5, -2, 10.0);
    EXPECT_NE(named, base);
    EXPECT_EQ(text(om, named, strings::Name), "speed");
    EXPECT_EQ(slopeBias(om, "speed", 1, 16, 1.5, -2, 10.0), named);
    EXPECT_EQ(int32(om, definitionOf(om, named), strings::CheckSum, strings::FixedPointSlopeBiasScaling),
              int32(om, definitionOf(om, base), strings::CheckSum, strings::FixedPointSlopeBiasScaling));
    om.setInstanceID(9999);
    EXPECT_NE(slopeBias(om, "", 1, 16, 1.5, -2, 10.0), base);
    // The five are the base, the one with bias 10.5, the unsigned one, the named one and the one
    // made under instance 9999.
    EXPECT_EQ(count(om, strings::FixedPointSlopeBiasScaling), 5u);
}

TEST_F(FixedPointDataTypes, ACopyOfAnEqualDefinitionGoesAndItsTypesMoveToTheKeptOne) {
    kiv::ObjectManager& om = open();
    const long kept = binaryPoint(om, "", 1, 16, 4);
    const std::int32_t keptDefinition = definitionOf(om, kept);
    // A second definition of the same content and instance with its own type row.
    std::unique_ptr<kiv::ObjectRef> copy = om.createObject(strings::FixedPointBinaryPointScaling, false);
    // Instance, signedness, word length, fraction length and checksum all repeat those of the kept
    // definition. If one of the parameters differed, this would be a separate type and would have
    // to stay.
    copy->setPropertyInt64(strings::InstanceID, 4242);
    copy->setPropertyInt32(strings::Signedness, 1);
    copy->setPropertyInt32(strings::WordLength, 16);
    copy->setPropertyInt32(strings::FractionLength, 4);
    copy->setPropertyInt32(strings::CheckSum,
                           int32(om, keptDefinition, strings::CheckSum, strings::FixedPointBinaryPointScaling));
    std::unique_ptr<kiv::ObjectRef> copyType = om.createObject(strings::DataType, false);
    copyType->setPropertyStdString(strings::Classification, "fxp_binary_point_scaling");
    copyType->setPropertyInt32(strings::FK_DataTypeDefinitionID, copy->getObjectID());

    // This request returns the kept type and also folds the copy into it: the copied definition
    // goes, and the type row that used it is pointed at the kept one.
    EXPECT_EQ(binaryPoint(om, "", 1, 16, 4), kept);
    EXPECT_EQ(idsOf(om, strings::FixedPointBinaryPointScaling), std::vector<std::int32_t>{keptDefinition});
    EXPECT_EQ(definitionOf(om, copyType->getObjectID()), keptDefinition);
}

TEST_F(FixedPointDataTypes, AChecksumMatchWithOtherParametersIsNotReused) {
    kiv::ObjectManager& om = open();
    const long wanted = binaryPoint(om, "", 1, 16, 4);
    // Read now, because the definition is reached through the type row that is removed next.
    const std::int32_t checksum =
        int32(om, definitionOf(om, wanted), strings::CheckSum, strings::FixedPointBinaryPointScaling);
    // With its type row gone, the earlier result cannot simply be handed back, and the request
    // below has to search again.
    row(om, wanted)->removeObject();
    // A definition of other parameters that happens to carry the checksum.
    std::unique_ptr<kiv::ObjectRef> impostor = om.createObject(strings::FixedPointBinaryPointScaling, false);
    impostor->setPropertyInt64(strings::InstanceID, 4242);
    // Unsigned with 8 bits, where the wanted type is signed with 16 bits and fraction length 4.
    // Nothing but the checksum, the instance and the class speaks for a match.
    impostor->setPropertyInt32(strings::Signedness, 0);
    impostor->setPropertyInt32(strings::WordLength, 8);
    impostor->setPropertyInt32(strings::CheckSum, checksum);
    std::unique_ptr<kiv::ObjectRef> impostorType = om.createObject(strings::DataType, false);
    impostorType->setPropertyStdString(strings::Classification, "fxp_binary_point_scaling");
    impostorType->setPropertyInt32(strings::FK_DataTypeDefinitionID, impostor->getObjectID());

    const long made = binaryPoint(om, "", 1, 16, 4);
    EXPECT_NE(made, impostorType->getObjectID());
    EXPECT_EQ(int32(om, definitionOf(om, made), strings::WordLength, strings::FixedPointBinaryPointScaling), 16);
    // A definition with other parameters is no copy, so the clean-up that removes equal
    // definitions must leave it in place.
    EXPECT_TRUE(om.findObject(impostor->getObjectID(), strings::FixedPointBinaryPointScaling));
}

TEST_F(FixedPointDataTypes, HalfRowsByName) {
    kiv::ObjectManager& om = open();
    const long unnamed = half(om, "");
    EXPECT_EQ(half(om, ""), unnamed);
    const long named = half(om, "h");
    EXPECT_NE(named, unnamed);
    EXPECT_EQ(half(om, "h"), named);
    EXPECT_EQ(text(om, unnamed, strings::Classification), "Half");
    EXPECT_EQ(text(om, named, strings::Name), "h");
    // A half has no scaling to describe and so refers to no definition. Its rows are told apart by
    // name alone.
    EXPECT_EQ(int32(om, unnamed, strings::FK_DataTypeDefinitionID), 0);
    EXPECT_EQ(count(om, strings::DataType), 2u);
}

bool sameDescriptor(const sclDataTypeProp& a, const sclDataTypeProp& b) {
    // The doubles are compared exactly, which works because both sides carry the values that were
    // given and not results of arithmetic. A NaN in either double would make the result false.
    return a.mode == b.mode && a.isSigned == b.isSigned && a.wordLength == b.wordLength &&
           a.exponentWidth == b.exponentWidth && a.fixedExponent == b.fixedExponent &&
           a.slopeAdjustmentFactor == b.slopeAdjustmentFactor && a.bias == b.bias &&
           a.storageChunkBits == b.storageChunkBits;
}

struct VectorCase {
    std::vector<double> parameters;
    const char* classification;
    // Initialised in the order mode, signedness, word length, exponent width, fixed exponent,
    // slope factor, bias and storage chunk bits.
    sclDataTypeProp props;
};

TEST_F(FixedPointDataTypes, ParameterVectorsGiveTypeAndDescriptor) {
    kiv::ObjectManager& om = open();
    // The first number selects the scaling: 0 is unspecified, 1 binary point, 2 slope and bias.
    // Signedness and word length follow, then the numbers of that scaling. A fraction length of 3
    // becomes the fixed exponent -3, since the lowest bit is worth 2^-3. In the fourth case -2.5
    // is cut to -2 and so gives the exponent 2. The last case has a surplus 99, which is ignored,
    // and the largest word length that is accepted.
    const std::vector<VectorCase> cases = {
        {{0, 1, 16}, "fxp_unspecified_scaling", {0, 1, 16, 0, 0, 1.0, 0.0, 0}},
        {{1, 0, 8, 3}, "fxp_binary_point_scaling", {0, 0, 8, 0, -3, 1.0, 0.0, 0}},
        {{2, 1, 16, 1.5, -2, 10}, "fxp_slope_bias_scaling", {0, 1, 16, 0, -2, 1.5, 10.0, 0}},
        // Truncated toward zero; any non-zero signedness is signed.
        {{1, 7.9, 12.7, -2.5}, "fxp_binary_point_scaling", {0, 1, 12, 0, 2, 1.0, 0.0, 0}},
        {{0, 0, 128, 99}, "fxp_unspecified_scaling", {0, 0, 128, 0, 0, 1.0, 0.0, 0}},
    };
    for (const VectorCase& c : cases) {
        auto result = DataTypeUtil::createFixedPointDataType(c.parameters, om);
        // These two are assertions because the code below reads the row and dereferences the
        // descriptor. A failure ends the whole test, not just this case.
        ASSERT_NE(result.first, 0) << c.classification;
        ASSERT_TRUE(result.second) << c.classification;
        EXPECT_TRUE(sameDescriptor(*result.second, c.props)) << c.classification;
        EXPECT_EQ(text(om, result.first, strings::Classification), c.classification);
        EXPECT_EQ(text(om, result.first, strings::Name), "");
        // Asking again finds the same row.
        EXPECT_EQ(DataTypeUtil::createFixedPointDataType(c.parameters, om).first, result.first);
    }
    // The row keeps the signedness as truncated, 7.9 to 7, while the descriptor for the same
    // vector reduces it to 1.
    EXPECT_EQ(int32(om, definitionOf(om, DataTypeUtil::createFixedPointDataType({1, 7.9, 12.7, -2.5}, om).first),
                    strings::Signedness, strings::FixedPointBinaryPointScaling),
              7);
}

TEST_F(FixedPointDataTypes, VectorsThatNameNoTypeGiveNothingAndMakeNoRow) {
    kiv::ObjectManager& om = open();
    // Neither value may reach a conversion to int: in C++ that conversion is undefined for a
    // double that does not fit, and the same goes for 1e12 below.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The groups are: too few numbers for the chosen scaling, a selector that is fractional or
    // unknown, numbers that are not finite, word lengths outside 1 to 128 after truncation, and
    // scaling numbers that cannot be used. A word length of 0.9 is cut to 0 and refused, while 129
    // is one too many. In the last group a slope factor of 0 would map all integers to the bias,
    // and 2^5000 is beyond the range of a double.
    const std::vector<std::vector<double>> cases = {
        {},
        {0, 1},
        {1, 1, 16},
        {2, 1, 16, 1.5},
        {2, 1, 16, 1.5, -2},
        {3, 1, 16},
        {0.5, 1, 16},
        {-1, 1, 16},
        {nan, 1, 16},
        {0, nan, 16},
        {0, 1, nan},
        {0, 1, inf},
        {0, 1, -16},
        {0, 1, 0},
        {0, 1, 0.9},
        {0, 1, 129},
        {0, 1, 1e12},
        {1, 1, 16, nan},
        {1, 1, 16, -inf},
        {1, 1, 16, 1e10},
        {2, 1, 16, nan, 0, 0},
        {2, 1, 16, 0.0, 0, 0},
        {2, 1, 16, 1.5, 0, inf},
        {2, 1, 16, 1.5, nan, 0},
        {2, 1, 16, 1.5, 5000, 0},
    };
    for (const auto& c : cases) {
        auto result = DataTypeUtil::createFixedPointDataType(c, om);
        EXPECT_EQ(result.first, 0) << ::testing::PrintToString(c);
        EXPECT_FALSE(result.second) << ::testing::PrintToString(c);
    }
    // Counted once after all the vectors, so a single type or definition left by one refused call
    // is enough to fail.
    EXPECT_EQ(count(om, strings::DataType), 0u);
    EXPECT_EQ(count(om, strings::FixedPointUnspecifiedScaling), 0u);
    EXPECT_EQ(count(om, strings::FixedPointBinaryPointScaling), 0u);
    EXPECT_EQ(count(om, strings::FixedPointSlopeBiasScaling), 0u);
}

// The descriptor of a stored type, built as a signal builds it from the
// type row and its definition, converts values like the one handed back.
TEST_F(FixedPointDataTypes, DescriptorsFromStoredRowsRoundTripThroughTheConversions) {
    kiv::ObjectManager& om = open();
    // One vector has a negative slope: -0.5 * 2^1 = -1 with bias -3, so the unsigned 8-bit
    // integers 0 to 255 stand for -3 down to -258. The 40-bit one is wider than 32 bits and has no
    // scaling of its own.
    for (const std::vector<double>& parameters :
         std::vector<std::vector<double>>{{1, 1, 16, 4}, {2, 1, 16, 1.5, -2, 10}, {2, 0, 8, -0.5, 1, -3}, {0, 1, 40}}) {
        auto made = DataTypeUtil::createFixedPointDataType(parameters, om);
        ASSERT_TRUE(made.second);
        const std::string classification = text(om, made.first, strings::Classification);
        // The type row holds an id but not the class it belongs to, so the classification decides
        // where to look for the definition.
        const std::string definitionClass = classification == "fxp_binary_point_scaling"
                                                ? strings::FixedPointBinaryPointScaling
                                            : classification == "fxp_slope_bias_scaling"
                                                ? strings::FixedPointSlopeBiasScaling
                                                : strings::FixedPointUnspecifiedScaling;
        std::unique_ptr<kiv::ObjectRef> d = row(om, definitionOf(om, made.first), definitionClass);
        // Signedness is reduced to 0 or 1, as in the descriptor that was handed back. Exponent 0,
        // factor 1 and bias 0 leave a value unchanged, which is right for unspecified scaling, and
        // the branches below replace them for the other two.
        sclDataTypeProp stored{d->getPropertyInt32(strings::NumericDataType),
                               d->getPropertyInt32(strings::Signedness) != 0 ? 1 : 0,
                               d->getPropertyInt32(strings::WordLength), 0, 0, 1.0, 0.0, 0};
        if (definitionClass == strings::FixedPointBinaryPointScaling) {
            // The sign turns around: fraction length 4 means that the lowest bit is worth 2^-4, or
            // 1/16.
            stored.fixedExponent = -d->getPropertyInt32(strings::FractionLength);
        } else if (definitionClass == strings::FixedPointSlopeBiasScaling) {
            stored.fixedExponent = d->getPropertyInt32(strings::FixedExponent);
            stored.slopeAdjustmentFactor = d->getPropertyReal64(strings::SlopeAdjustmentFactor);
            stored.bias = d->getPropertyReal64(strings::Bias);
        }
        ASSERT_TRUE(sameDescriptor(stored, *made.second)) << classification;

        // The size in bytes of one stored element, used for both buffers that the conversion
        // fills.
        const std::size_t size = sclDataTypeProp_GetSize(&stored);
        // The values include ones that a type cannot hold exactly. With fraction length 4, 7.6
        // lies between 121/16 and 122/16, and 1e9 is far above the upper limit of just under 2048.
        for (double value : {0.0, 1.0, -3.25, 7.6, 1e9, -1e9}) {
            sclScalarOversized fat{{0, 0}};
            wdnConvertRwvDbl2Fat(nullptr, &fat, &stored, value, 1, 1);
            std::vector<unsigned char> bytes(size);
            wdnReformatFat2Thin(bytes.data(), &fat, &stored);
            // The bytes were written with the descriptor rebuilt from the rows and are read with
            // the one handed back. If the two disagreed on scaling, the second pass would give
            // other bytes.
            const double quantised = sclScGetRealWorldValue(nullptr, bytes.data(), made.second.get());
            // A quantised value converts back to the same stored element.
            wdnConvertRwvDbl2Fat(nullptr, &fat, made.second.get(), quantised, 1, 1);
            // The stored bytes are compared and not the real values, because 7.6 need not come
            // back as 7.6. What has to hold is that a value already quantised does not move again.
            std::vector<unsigned char> again(size);
            wdnReformatFat2Thin(again.data(), &fat, made.second.get());
            EXPECT_EQ(again, bytes) << classification << " " << value;
        }
    }
}

TEST(FixedPointChunks, FatBoyFactorCountsTheChunksThatCoverAValue) {
    struct Case {
        sclDataTypeProp props;
        int factor;
    };
    // The last field is the chunk size in bits, and 0 counts as 64. The factor is the storage size
    // divided by the chunk size, so the same 80 bits take two chunks of 64 or three of 32. A value
    // of 32 bits or less, a scaled double and a word length without storage give 1.
    const std::vector<Case> cases = {
        {{0, 1, 64, 0, 0, 1.0, 0.0, 32}, 2},   // 8 bytes in 32-bit chunks
        {{0, 1, 33, 0, 0, 1.0, 0.0, 0}, 1},    // 8 bytes in 64-bit chunks
        {{0, 1, 32, 0, 0, 1.0, 0.0, 32}, 1},   // below 33 bits
        {{0, 1, 80, 0, 0, 1.0, 0.0, 0}, 2},    // 16 bytes in 64-bit chunks
        {{0, 1, 80, 0, 0, 1.0, 0.0, 32}, 3},   // 12 bytes in 32-bit chunks
        {{0, 0, 128, 0, 0, 1.0, 0.0, 32}, 4},
        {{1, 1, 128, 0, 0, 1.0, 0.0, 32}, 1},  // scaled double
        {{0, 1, 200, 0, 0, 1.0, 0.0, 0}, 1},   // no storage at all
    };
    for (const Case& c : cases) EXPECT_EQ(DataTypeUtil::getFatBoyFactor(&c.props), c.factor) << c.props.wordLength;
    // A missing descriptor is answered with 1 here, while getFixedPointBaseType raises an error
    // for it.
    EXPECT_EQ(DataTypeUtil::getFatBoyFactor(nullptr), 1);
}

TEST(FixedPointChunks, BaseTypeByModeSignednessWordLengthAndChunks) {
    struct Case {
        sclDataTypeProp props;
        hxClassID classId;
    };
    // Mode 5 with exponent width 5 and 16 bits is a half and is carried as uint16, even though it
    // is signed. Otherwise the word length is rounded up to 8, 16, 32 or 64 bits, so 5 gives
    // uint8, 12 gives int16 and 17 gives uint32. Values that need several chunks take the unsigned
    // type of the chunk whatever their sign: 80 bits give uint64, and 40 bits in 32-bit chunks
    // give uint32.
    const std::vector<Case> cases = {
        {{5, 1, 16, 5, 0, 1.0, 0.0, 0}, HX_UINT16_CLASS},
        {{5, 1, 16, 0, 0, 1.0, 0.0, 0}, HX_INT16_CLASS},  // a half of other parameters falls through
        {{1, 1, 16, 0, 0, 1.0, 0.0, 0}, HX_DOUBLE_CLASS},
        {{0, 1, 8, 0, 0, 1.0, 0.0, 0}, HX_INT8_CLASS},
        {{0, 0, 5, 0, 0, 1.0, 0.0, 0}, HX_UINT8_CLASS},
        {{0, 1, 12, 0, 0, 1.0, 0.0, 0}, HX_INT16_CLASS},
        {{0, 0, 16, 0, 0, 1.0, 0.0, 0}, HX_UINT16_CLASS},
        {{0, 1, 32, 0, 0, 1.0, 0.0, 0}, HX_INT32_CLASS},
        {{0, 0, 17, 0, 0, 1.0, 0.0, 0}, HX_UINT32_CLASS},
        {{0, 1, 40, 0, 0, 1.0, 0.0, 0}, HX_INT64_CLASS},
        {{0, 0, 40, 0, 0, 1.0, 0.0, 0}, HX_UINT64_CLASS},
        {{0, 1, 80, 0, 0, 1.0, 0.0, 0}, HX_UINT64_CLASS},
        {{0, 1, 40, 0, 0, 1.0, 0.0, 32}, HX_UINT32_CLASS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DataTypeUtil::getFixedPointBaseType(&c.props), c.classId)
            << c.props.mode << "/" << c.props.isSigned << "/" << c.props.wordLength;
}

TEST(FixedPointChunks, BaseTypeWithoutADescriptorIsAnInternalError) {
    // The error id is compared in full, so a change to its text breaks this test.
    EXPECT_EQ(kivtest::raisedId([] { DataTypeUtil::getFixedPointBaseType(nullptr); }),
              "kivstore:kvr:InternalError");
}

}  // namespace
